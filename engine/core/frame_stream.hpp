#pragma once
// The frame's part in world streaming, run last in the step while the renderer has a
// streamer: the focus points along the bus route, the drive (the readers' replies
// applied, new requests planned and sent, at most ten times a second), the camera
// test, the queued GPU jobs, and the world lists rebuilt when something changed.

#include <array>
#include <cstdint>
#include <optional>

#include "common/camera.hpp"
#include "core/frame_services.hpp"
#include "render/renderer.hpp"

namespace tavorin::core {

// At most this many load requests are out with the readers at once.
inline constexpr uint64_t max_requests_in_flight = 24;
// The drive runs at most this often.
inline constexpr double drive_interval_ms = 100;
// Without a change the world lists are rebuilt at most this often.
inline constexpr double lists_interval_ms = 1000.0 / 6;

// The whole streaming part of one frame step: the focus points, then the rest.
void stream_world(render::Renderer& renderer, FrameServices& services);

// The drive when it is due, the camera test, the GPU jobs within the frame's
// allowance, and the world lists when a job ran, the camera moved, or a sixth of a
// second passed since their last rebuild.
void advance_streaming(render::Renderer& renderer);

// The points streaming also looks from: three along the bus route, over the terrain,
// while the local player is still on or waiting for the bus; none in the lobby.
void place_focus_points(render::Renderer& renderer, FrameServices& services);

// One drive at engine clock `now`: the replies taken and applied, the renderer's own
// GPU bytes handed to the budget, requests planned within the in-flight limit and
// sent, and the first-mesh and settled times recorded when they are reached.
void drive_streaming(render::Renderer& renderer, double now);

// Whether the view differs from the one the world lists were built for: moved more
// than 64 units, turned by about a degree, another field of view or aspect ratio.
bool camera_moved(const std::optional<render::Renderer::StreamedView>& streamed, const ViewCamera& camera,
                  float aspect);

// The drawable's width over its height.
float surface_aspect(const render::Renderer& renderer);

// Rebuilds "world instances" (what the camera sees) and "shadow world instances"
// (what lies near it) and remembers the view they were built for.
void rebuild_world_lists(render::Renderer& renderer, double now, float aspect);

}  // namespace tavorin::core
