#pragma once
// The per-frame uniform `Frame` that all three shader modules read at group 0 binding
// 0, the camera matrix it carries, and the sun shadow matrix kept between frames. The
// resources of group 0 are made in frame_resources.

#include <array>
#include <cstdint>
#include <span>

#include "base/result.hpp"
#include "common/vec3.hpp"
#include "gpu/gpu.hpp"

namespace tavorin::render {

struct Renderer;

using tavorin::Vec3;
using Vec4 = std::array<float, 4>;
using Mat4 = std::array<float, 16>;  // column-major, as WGSL's mat4x4 is stored

inline constexpr Mat4 identity_matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// 272 bytes of 32-bit floats, every member 16-byte aligned, so nothing pads.
struct Frame {
  Mat4 view_proj;
  Vec4 eye;           // camera position; w the lobby helper slots shown
  Vec4 sun;           // unit vector towards the sun; w the animation time in seconds
  Vec4 params;        // sea level, fog distance scale, lobby night factor, encode sRGB
  Vec4 overlay;       // minimap origin x, y, size, on
  Vec4 storm;         // centre x, y, radius, on
  Vec4 ground;        // grass strength, detail tile size, cliff strength, relief bits
  Mat4 shadow_view_proj;
  Vec4 shadow_params; // on, shadow texel size, drawable width, height
  Vec4 paint;         // landscape paint origin x, y, size, strength
  Vec4 lobby_lights;  // highlighted lobby helper, -1 for none
};
static_assert(sizeof(Frame) == 272);

inline constexpr uint64_t frame_uniform_bytes = sizeof(Frame);

// The sun outside the lobby and in it, before normalisation.
inline constexpr Vec3 match_sun = {0.35f, 0.25f, 0.9f};
inline constexpr Vec3 lobby_sun = {0.18995488f, -0.9612748f, 0.19966947f};

// World to clip space of a camera at `eye` (yaw and pitch in degrees, vertical field
// of view in degrees, near distance) for a drawable of width x height: reversed depth
// with the far plane at infinity, so depth is near / distance along the view axis. An
// aspect ratio not above 0.001 counts as 0.001.
Mat4 view_proj(const Vec3& eye, float yaw, float pitch, float fov, float near_distance, uint32_t width,
               uint32_t height);
// The same for an aspect ratio (width over height).
Mat4 view_proj(const Vec3& eye, float yaw, float pitch, float fov, float near_distance, float aspect);


// The lobby's night look (its sun, lighting, depth pass and post chain): the lobby is
// shown, and neither its backdrop alone nor the locker preview. Being shown is not
// enough: the backdrop and the preview draw the locker's character against a background
// of their own, lit by day, which the night sun and the lobby's post chain would darken.
bool lobby_night(const Renderer& renderer);

// The locker preview's viewport in pixels of the surface: x, y, width, height.
std::array<float, 4> preview_viewport_pixels(const Renderer& renderer);

// Makes the sun shadow matrix of this frame's camera and sun, and keeps it in the frame
// resources; a camera or sun that gives none keeps the last one made.
void update_sun_shadow(Renderer& renderer);

// What the frame driver writes this frame, from the renderer's fields and the sun
// shadow matrix last kept; `clock_seconds` is the engine clock, the animation time
// outside the lobby.
Frame frame_uniform(const Renderer& renderer, double clock_seconds);

// The record's bytes, as the queue writes them.
std::span<const uint8_t> frame_bytes(const Frame& frame);

// This frame's sun shadow matrix, then one 272-byte queue write of its uniform.
Status write_frame_uniform(Renderer& renderer);

}  // namespace tavorin::render
