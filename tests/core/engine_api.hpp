#pragma once
// Loads libtavorin_engine.so by file name and resolves the six functions by name,
// the way the launcher does, plus small helpers for tests that drive it.

#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/build_writer.hpp"
#include "fixtures/height_map.hpp"
#include "gpu/panel.h"
#include "test_folder.hpp"
#include "test_panel.hpp"

namespace tavorin::testing {

struct EngineApi {
  void* library = nullptr;
  uint32_t (*start)(void*, uint32_t, uint32_t, const char*, const char*, char*, uint32_t) = nullptr;
  int32_t (*frame)(double, const float*, const float*) = nullptr;
  void (*resize)(uint32_t, uint32_t) = nullptr;
  uint32_t (*query)(const char*, char*, uint32_t) = nullptr;
  uint32_t (*command)(const char*, char*, uint32_t) = nullptr;
  void (*stop)() = nullptr;

  static EngineApi& get() {
    static EngineApi api = load();
    return api;
  }

  std::string ask(const char* key) const {
    std::vector<char> buffer(64);
    uint32_t length = query(key, buffer.data(), static_cast<uint32_t>(buffer.size()));
    if (length >= buffer.size()) {
      buffer.resize(length + 1);
      query(key, buffer.data(), static_cast<uint32_t>(buffer.size()));
    }
    return std::string(buffer.data());
  }

 private:
  template <class F>
  static void bind(void* library, F& fn, const char* name) {
    fn = reinterpret_cast<F>(dlsym(library, name));
    if (fn == nullptr) throw std::runtime_error(std::string("missing export ") + name);
  }

  static EngineApi load() {
    EngineApi api;
    api.library = dlopen(TAVORIN_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (api.library == nullptr) throw std::runtime_error(dlerror());
    bind(api.library, api.start, "tavorin_engine_start");
    bind(api.library, api.frame, "tavorin_engine_frame");
    bind(api.library, api.resize, "tavorin_engine_resize");
    bind(api.library, api.query, "tavorin_engine_query");
    bind(api.library, api.command, "tavorin_engine_command");
    bind(api.library, api.stop, "tavorin_engine_stop");
    return api;
  }
};

// A fresh build folder, removed when the object goes.
struct BuildFolder {
  TestFolder folder;
  const std::filesystem::path& path = folder.path();

  void write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    folder.write(name, bytes);
  }

  void write_height_map() const {
    write("heights-1.8.1.bin", fixtures::height_map_file(fixtures::island_height_map(16, 1000)));
  }

  // A few small archives with packages: the engine refuses a build without any.
  void write_archives() const { fixtures::write_sample_build_archives(path); }
};

// The library with a fresh build folder (a height map and archives) for each test; the
// engine is stopped after it.
class EngineTest : public ::testing::Test {
 protected:
  EngineApi& api = EngineApi::get();
  BuildFolder build;

  void SetUp() override {
    build.write_height_map();
    build.write_archives();
  }
  void TearDown() override { api.stop(); }
};

}  // namespace tavorin::testing
