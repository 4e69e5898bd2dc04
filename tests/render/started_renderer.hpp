#pragma once
// Shared by the renderer's tests: renderers started on the test adapters, made once
// per profile and size in a test program, since a start uploads the whole lobby.

#include <map>
#include <stdexcept>
#include <string>
#include <tuple>

#include "common/cell.hpp"
#include "fixtures/adapter_profiles.hpp"
#include "fixtures/height_map.hpp"
#include "gpu/panel.h"
#include "render/renderer.hpp"

namespace tavorin::render::test_renderers {

inline void* test_panel() {
  static tavorin_gpu_panel panel = {TAVORIN_GPU_PANEL_MAGIC, TAVORIN_GPU_PANEL_VERSION};
  return &panel;
}

inline gpu::HeadlessOptions profile(const std::string& name) {
  if (name == "full") return fixtures::full_adapter();
  if (name == "fallback") return fixtures::fallback_adapter();
  if (name == "small") return fixtures::small_adapter();
  if (name == "no surface") return fixtures::no_surface_adapter();
  throw std::invalid_argument("no adapter profile " + name);
}

// A start on the profile's adapter, over a small island unless another height map is given.
inline Result<std::pair<Shared<Renderer>, Shared<InputState>>> start(const std::string& name, uint32_t width,
                                                                     uint32_t height,
                                                                     std::span<const uint8_t> height_map = {}) {
  static const std::vector<uint8_t> island = fixtures::height_map_file(fixtures::island_height_map(16, 1000));
  if (height_map.empty()) height_map = island;
  return create_gpu_on(gpu::create_headless_instance(profile(name)), test_panel(), width, height, height_map);
}

// The renderer of one profile and size, started on first use.
inline Shared<Renderer> started(const std::string& name, uint32_t width, uint32_t height) {
  static std::map<std::tuple<std::string, uint32_t, uint32_t>, Shared<Renderer>> made;
  auto& renderer = made[{name, width, height}];
  if (!renderer) {
    auto result = start(name, width, height);
    if (!result) throw std::runtime_error(result.error());
    renderer = result->first;
  }
  return renderer;
}

}  // namespace tavorin::render::test_renderers
