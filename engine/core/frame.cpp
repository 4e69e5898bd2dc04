#include "core/frame.hpp"

#include "common/clock.hpp"
#include "render/targets.hpp"

namespace tavorin::core {

// The frame step advances the subsystems that exist; rendering arrives with the
// graphics layer, so nothing is drawn or presented yet.
void render_frame(const Shared<render::Renderer>& renderer, const Shared<InputState>& input,
                  float dt, uint32_t width, uint32_t height) {
  (void)dt;
  (void)input.borrow();
  double started = engine_clock_ms();
  auto r = renderer.borrow_mut();
  // The targets follow the drawable size; the graphics layer failing to make them is
  // a fault of the frame.
  if (auto resized = render::resize_render_targets(*r, width, height); !resized) throw Fault(resized.error());
  r->frames += 1;
  if (auto presented = render::present_frame(*r); !presented) throw Fault(presented.error());
  r->step_ms = engine_clock_ms() - started;
}

}  // namespace tavorin::core
