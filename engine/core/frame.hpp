#pragma once
// The frame: the export's body (engine_frame), the render driver (render_frame) and
// the step that advances the whole engine by one display frame (step_frame).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/cell.hpp"
#include "common/draw_list.hpp"
#include "common/input.hpp"
#include "core/frame_services.hpp"
#include "render/renderer.hpp"

namespace tavorin::core {

// NaN and infinities count as 0; everything else is clamped to 0..0.25 seconds.
double clamp_frame_step(double dt);

// Hands the frame's gamepad to the engine, renders one frame and tells the launcher
// where the engine is: -1 without an engine, 0 loading, 1 ready, 2 ready in a match.
// `dt` is already clamped.
int32_t engine_frame(double dt, std::vector<float> axes, std::vector<float> buttons,
                     FrameServices& services = engine_services());

// One display frame: the step, then the frame's passes. Borrows both cells for writing
// for the whole frame.
void render_frame(const Shared<render::Renderer>& renderer, const Shared<InputState>& input,
                  float dt, uint32_t width, uint32_t height,
                  FrameServices& services = engine_services());

// Advances the engine by one frame, in this order: input; the running online or solo
// match with its camera and instance lists, or else the free camera; the lobby while it
// is shown; the frame rate estimate and frame counter; the online session's messages;
// the characters streaming must provide; then streaming. Everything it produces is
// left in the renderer for the passes and the queries.
void step_frame(render::Renderer& renderer, InputState& input, float dt, FrameServices& services);

// The lookups and the pose-duration table handed to instance builders. Each lookup
// borrows the renderer's streamer for reading while it runs, and answers none without
// one.
InstanceLookups frame_lookups(const render::Renderer& renderer);

// A match storm as the storm wall and the frame uniform take it.
std::optional<StormCircle> storm_circle(const std::optional<protocol::StormView>& storm);

// Uploads a list into one of the renderer's instance slots; the graphics layer failing
// to take it is a fault of the frame.
void upload_slot(render::Renderer& renderer, render::InstanceSlot& slot, const std::string& label, DrawList list);

// Uploads the actor list; the translucent list becomes the storm wall alone, and the
// storm values of the frame uniform follow the storm.
void upload_scene_instances(render::Renderer& renderer, DrawList actors,
                            const std::optional<StormCircle>& storm);

// Uploads the storm wall followed by the translucent list; the storm values stay.
void upload_translucent_instances(render::Renderer& renderer, const DrawList& translucent,
                                  const std::optional<StormCircle>& storm);

// The lobby camera for a horizontal view range (fractions of the screen): the
// character framed in the visible part, or the whole-screen framing for a range that
// is reversed, out of 0..1 or not a number.
ViewCamera lobby_camera(const std::array<float, 2>& view_range);

}  // namespace tavorin::core
