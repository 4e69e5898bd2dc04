/*
 * Turns the renderer's camera, sun, lobby and terrain state into the uniform record and sends it
 * to the GPU. write_frame_uniform drives a frame: it first refreshes the shadow matrix kept in
 * r.frame, then frame_uniform reads that matrix with the rest, without changing the renderer, and
 * the bytes go out in one write. lobby_night decides both the sun direction and the night factor,
 * so lighting and shadows agree on the sun.
 */
#include "render/frame_uniform.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/clock.hpp"
#include "common/vec3.hpp"
#include "render/builtin_meshes.hpp"
#include "render/renderer.hpp"
#include "render/targets.hpp"

namespace tavorin::render {

// Yaw 0 and pitch 0 look along +x, with +y to the right and +z up. Clip z is the constant near
// distance and clip w the distance along f, so with a near distance of 10 a point 1000 ahead gets
// depth 0.01 and one on the near plane gets 1.
Mat4 view_proj(const Vec3& eye, float yaw, float pitch, float fov, float near_distance, float aspect) {
  const float y = yaw * radians_per_degree;
  const float p = pitch * radians_per_degree;
  const Vec3 f = {std::cos(p) * std::cos(y), std::cos(p) * std::sin(y), std::sin(p)};
  const Vec3 r = {-std::sin(y), std::cos(y), 0};
  const Vec3 u = {-std::sin(p) * std::cos(y), -std::sin(p) * std::sin(y), std::cos(p)};
  const float t = 1.0f / std::tan(fov * radians_per_degree / 2);
  // The negated test also replaces NaN, which 0 / 0 gives for a surface with neither width nor
  // height.
  if (!(aspect > 0.001f)) aspect = 0.001f;
  const float s = t / aspect;
  return {s * r[0], t * u[0], 0, f[0],  //
          s * r[1], t * u[1], 0, f[1],  //
          s * r[2], t * u[2], 0, f[2],  //
          -s * dot(r, eye), -t * dot(u, eye), near_distance, -dot(f, eye)};
}

Mat4 view_proj(const Vec3& eye, float yaw, float pitch, float fov, float near_distance, uint32_t width,
               uint32_t height) {
  return view_proj(eye, yaw, pitch, fov, near_distance, float(width) / float(height));
}

bool lobby_night(const Renderer& r) { return r.lobby_shown && !r.lobby_variant && !r.preview_mode; }

// The stored viewport is in fractions of the surface: {0.5, 0, 0.5, 1} on 1920 x 1080 gives {960,
// 0, 960, 1080}.
std::array<float, 4> preview_viewport_pixels(const Renderer& r) {
  const auto& v = r.preview_viewport;
  const float w = float(r.surface_config.width);
  const float h = float(r.surface_config.height);
  return {v[0] * w, v[1] * h, v[2] * w, v[3] * h};
}

namespace {

Vec3 sun_direction_of(const Renderer& r) { return lobby_night(r) ? lobby_sun : match_sun; }

}  // namespace

void update_sun_shadow(Renderer& r) {
  const Vec3 eye = {r.camera.x, r.camera.y, r.camera.z};
  if (auto shadow = sun_shadow_matrix(eye, sun_direction_of(r))) r.frame.shadow_view_proj = *shadow;
}

Frame frame_uniform(const Renderer& r, double clock_seconds) {
  const Vec3 eye = {r.camera.x, r.camera.y, r.camera.z};
  const uint32_t width = r.surface_config.width;
  const uint32_t height = r.surface_config.height;
  const bool night = lobby_night(r);
  const Vec3 sun_direction = sun_direction_of(r);
  // match_sun is about 0.9975 long, so its z of 0.9 becomes about 0.902 once divided.
  const float sun_length = std::sqrt(dot(sun_direction, sun_direction));
  float aspect = float(width) / float(height);
  if (r.preview_mode) {
    const auto viewport = preview_viewport_pixels(r);
    // The max keeps a viewport of no height from dividing by zero.
    aspect = viewport[2] / std::max(viewport[3], 1.0f);
  }

  Frame f;
  f.view_proj = view_proj(eye, r.camera.yaw, r.camera.pitch, r.camera.fov, r.camera.near_distance, aspect);
  f.eye = {eye[0], eye[1], eye[2], float(r.lobby_helpers)};
  f.sun = {sun_direction[0] / sun_length, sun_direction[1] / sun_length, sun_direction[2] / sun_length,
           r.lobby_shown ? r.lobby_clock : float(clock_seconds)};
  // x is the sea level: the ground and scene shading measure heights from it (the sand
  // line, the fog's height). The storm's base height would move the beaches and the fog
  // to wherever the storm wall stands.
  f.params = {r.sea_level, 120000.0f, night ? 1.0f : 0.0f, 0.0f};
  f.overlay = r.frame.overlay_rect;
  f.storm = {r.storm[0], r.storm[1], r.storm[2], r.storm[3]};
  f.ground = r.frame.ground;
  f.shadow_view_proj = r.frame.shadow_view_proj;
  const bool shadows = r.sun_shadows && !r.lobby_variant && !r.preview_mode;
  f.shadow_params = {shadows ? 1.0f : 0.0f, 1.0f / float(shadow_map_size), float(width), float(height)};
  f.paint = r.frame.paint;
  // The painted layers show only once all three are uploaded.
  if (r.landscape_layer_mask != 7 || !(r.frame.ground[0] > 0)) f.paint[3] = 0;
  f.lobby_lights = {float(r.selected_pad), 0, 0, 0};
  return f;
}

// The span points into the given frame and copies nothing, so the frame must outlive it.
std::span<const uint8_t> frame_bytes(const Frame& frame) {
  return {reinterpret_cast<const uint8_t*>(&frame), sizeof frame};
}

Status write_frame_uniform(Renderer& r) {
  update_sun_shadow(r);
  const Frame frame = frame_uniform(r, engine_clock_ms() / 1000.0);
  return r.queue.write_buffer(r.frame.buffer, 0, frame_bytes(frame));
}

}  // namespace tavorin::render
