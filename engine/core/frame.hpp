#pragma once
// The render driver: one step of the whole engine, then the frame's passes.

#include <cstdint>

#include "common/cell.hpp"
#include "common/input.hpp"
#include "render/renderer.hpp"

namespace tavorin::core {

void render_frame(const Shared<render::Renderer>& renderer, const Shared<InputState>& input,
                  float dt, uint32_t width, uint32_t height);

}  // namespace tavorin::core
