#pragma once
// Reference versions, in single precision, of the lobby's lighting (the black-body
// colour, light shapes, specular and clear-coat response, the fixed and pad lights, the
// sky's irradiance), its pad material and its effects' motions and fades. The lights
// are kept here as the tables they are, so that the shader's light-by-light calls are
// held against an independent statement of them.

#include <cstdint>
#include <glm/glm.hpp>
#include <span>
#include <vector>

namespace tavorin::render::shading_reference {

// The lobby stands this far from its own coordinates in the world.
inline constexpr glm::vec3 lobby_offset{0.0f, 300000.0f, 0.0f};

// What the lobby's lighting reads of the frame uniform.
struct LobbyFrame {
  float pads_shown = 0.0f;  // eye.w: pads below this index are on
  float hovered = -1.0f;    // lobby_lights.x: the hovered pad, within 0.5
  glm::vec3 sun{0.0f, 0.0f, 1.0f};
};

struct SurfaceResponse {
  glm::vec3 diffuse{0.0f};
  glm::vec3 specular{0.0f};
  glm::vec3 view{0.0f};
  float roughness = 1.0f;
  float coat = 0.0f;
  bool enabled = false;
};

glm::vec3 lobby_light_color(glm::vec3 c);
glm::vec3 lobby_temperature(float kelvin);

// Light shapes; positions in the lobby's own coordinates, angles in degrees.
glm::vec3 lobby_local_light(glm::vec3 world, glm::vec3 normal, glm::vec3 position, float radius, float intensity,
                            glm::vec3 color);
glm::vec3 lobby_spot_light(glm::vec3 world, glm::vec3 normal, glm::vec3 position, glm::vec2 rotation, float radius,
                           float intensity, float inner, float outer, glm::vec3 color);

glm::vec3 lobby_microfacet_specular(glm::vec3 n, glm::vec3 v, glm::vec3 l, float roughness, glm::vec3 f0);
glm::vec3 lobby_light_response(const SurfaceResponse& response, glm::vec3 n, glm::vec3 l);

// One light of the lobby: a point light when `spot` is false (rotation and cone unused).
struct LobbyLight {
  bool spot = false;
  glm::vec3 position{0.0f};
  glm::vec2 rotation{0.0f};
  float radius = 0.0f;
  float intensity = 0.0f;
  float inner = 0.0f;
  float outer = 0.0f;
  glm::vec3 color{0.0f};
};

// The seventeen fixed lights.
const std::vector<LobbyLight>& lobby_fixed_lights();
// The six lights of pad 0..3, placed, with the hovered intensities when `hovered`.
std::vector<LobbyLight> lobby_pad_lights(int pad, bool hovered);
glm::vec3 lobby_pad_origin(int pad);
glm::vec3 lobby_helper_point(glm::vec3 local, int pad);
bool lobby_helper_hovered(const LobbyFrame& f, int pad);
bool lobby_helper_active(const LobbyFrame& f, int pad);

// One light on a surface through the response.
glm::vec3 lobby_surface_light_of(const LobbyLight& light, const SurfaceResponse& response, glm::vec3 world,
                                 glm::vec3 n);
// Every light that is on, summed; divided by pi for a disabled response.
glm::vec3 lobby_surface_lighting(const LobbyFrame& f, const SurfaceResponse& response, glm::vec3 world, glm::vec3 n);

glm::vec3 lobby_sky_diffuse(glm::vec3 n);

// 1 when the pad nearest to `world` across the ground is hovered.
float lobby_pad_hovered(const LobbyFrame& f, glm::vec3 world);

// Table lookups of the pad's colour bytes (2144) and the sky's horizon coordinates
// (592): an index past the table reads its last entry.
float pad_color_byte(std::span<const uint8_t> table, uint32_t index);
float sky_horizon_at(std::span<const float> table, uint32_t index);

// The pad material.
glm::vec3 native_pad_normal(glm::vec2 rg, float green);
struct PadMaterial {
  glm::vec3 base{0.0f};
  glm::vec3 emission{0.0f};
  glm::vec3 surface{0.0f};  // metalness, specular level, roughness
  float coat = 0.0f;
};
PadMaterial native_pad_material(glm::vec3 base, glm::vec3 emission, glm::vec4 mask, glm::vec2 colors, float occupied,
                                float selected, float mouseover, float gradient, float nv);
SurfaceResponse lobby_pad_response(const PadMaterial& pad, glm::vec3 view);
// Sky, moon (fully visible) and every lobby light on the pad.
glm::vec3 lobby_pad_light(const LobbyFrame& f, const SurfaceResponse& response, glm::vec3 world, glm::vec3 normal);
glm::vec3 lobby_environment_brdf(glm::vec3 specular, float roughness, float nv);

// Effects.
glm::vec3 native_candle_position(glm::vec3 world, glm::vec3 n, glm::vec2 uv, glm::vec3 pivot, float t);
glm::vec3 native_ghost_position(glm::vec3 world, float t);
glm::vec2 native_moon_uv(glm::vec2 uv, float t);
glm::vec2 native_sky_twist(glm::vec2 uv, float speed, float size, float phase, float t);
// The soft-depth gap: `scene` the distance target's texel, `distance` the fragment's
// eye distance, `clip_w` the fragment's clip-space w.
float lobby_depth_gap(float scene, float distance, float clip_w, float default_gap);
// A ground fog card's fade before its density, and a glow card's opacity.
float ground_fog_fade(float facing, float distance, float gap);
float candle_glow_alpha(glm::vec2 uv, float elapsed, float gap);

}  // namespace tavorin::render::shading_reference
