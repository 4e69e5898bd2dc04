// The demo host: writes a synthetic build folder, loads the engine library by file
// name, starts it on that build, drives frames at a simulated 60 Hz with an idle
// gamepad, prints what the launcher would read once a second (mounting and loading
// show in the "loading" and "stats" answers), then stops the engine. Like the
// launcher, it reaches the engine only through the six exported functions.

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/build_writer.hpp"
#include "fixtures/height_map.hpp"
#include "gpu/panel.h"

namespace {

struct Engine {
  uint32_t (*start)(void*, uint32_t, uint32_t, const char*, const char*, char*, uint32_t);
  int32_t (*frame)(double, const float*, const float*);
  void (*resize)(uint32_t, uint32_t);
  uint32_t (*query)(const char*, char*, uint32_t);
  uint32_t (*command)(const char*, char*, uint32_t);
  void (*stop)();
};

template <class F>
bool bind(void* library, F& fn, const char* name) {
  fn = reinterpret_cast<F>(dlsym(library, name));
  return fn != nullptr;
}

std::string ask(const Engine& engine, const char* key) {
  std::vector<char> buffer(256);
  uint32_t length = engine.query(key, buffer.data(), uint32_t(buffer.size()));
  if (length >= buffer.size()) {
    buffer.resize(length + 1);
    engine.query(key, buffer.data(), uint32_t(buffer.size()));
  }
  return buffer.data();
}

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The synthetic build: the island's height map and its archives. Returns what the
// archives hold.
tavorin::fixtures::IslandManifest write_build(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  write_file(folder / "heights-1.8.1.bin",
             tavorin::fixtures::height_map_file(tavorin::fixtures::island_height_map(257, 500)));
  return tavorin::fixtures::write_sample_build_archives(folder);
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path build = argc > 1 ? argv[1] : "demo-build";
  double seconds = 30;
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
  }
  auto island = write_build(build);
  std::printf("demo: synthetic build in %s with %zu packages, %zu placements over %zu levels\n", build.c_str(),
              island.assets.size(), island.placements.size(), island.map_levels.size());

  auto exe_folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  auto library_path = exe_folder / "libtavorin_engine.so";
  void* library = dlopen(library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "demo: cannot load the engine: %s\n", dlerror());
    return 1;
  }
  Engine engine{};
  if (!bind(library, engine.start, "tavorin_engine_start") ||
      !bind(library, engine.frame, "tavorin_engine_frame") ||
      !bind(library, engine.resize, "tavorin_engine_resize") ||
      !bind(library, engine.query, "tavorin_engine_query") ||
      !bind(library, engine.command, "tavorin_engine_command") ||
      !bind(library, engine.stop, "tavorin_engine_stop")) {
    std::fprintf(stderr, "demo: the engine library lacks one of its six functions\n");
    return 1;
  }

  std::vector<uint8_t> image(size_t(1280) * 720 * 4);
  tavorin_gpu_panel panel = {TAVORIN_GPU_PANEL_MAGIC, TAVORIN_GPU_PANEL_VERSION};
  panel.pixels = image.data();
  panel.pixels_capacity = image.size();
  char error[1024];
  const char* settings = R"({"name":"Demo","sensitivity":1.5,"invert_y":false,"view_distance":60000})";
  if (engine.start(&panel, 1280, 720, build.c_str(), settings, error, sizeof error) != 0) {
    std::fprintf(stderr, "demo: the engine did not start: %s\n", error);
    return 1;
  }
  std::printf("demo: engine started\n");

  const float axes[4] = {0, 0, 0, 0};
  const float buttons[17] = {};
  const double dt = 1.0 / 60.0;
  const int frames = int(seconds * 60);
  int32_t result = 0;
  for (int i = 1; i <= frames; ++i) {
    result = engine.frame(dt, axes, buttons);
    if (result < 0) {
      std::fprintf(stderr, "demo: the engine failed: %s\n", ask(engine, "error").c_str());
      return 1;
    }
    if (i % 60 == 0) {
      std::printf("demo: %3d s frame result %d, loading \"%s\"\n", i / 60, result,
                  ask(engine, "loading").c_str());
      std::printf("demo: stats %s\n", ask(engine, "stats").c_str());
    }
  }
  engine.stop();
  std::printf("demo: engine stopped after %d frames (last result %d)\n", frames, result);
  return 0;
}
