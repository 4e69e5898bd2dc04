#pragma once
// Reference versions, in single precision and in the same order of operations, of the
// daylight functions the terrain and scene modules share and of the terrain module's
// sky, sea and backdrop. The shader tests hold the GPU's answers against these, and
// these against the numbers the shading is built around.

#include <functional>

#include <glm/glm.hpp>

namespace tavorin::render::shading_reference {

// What the daylight functions read of the frame uniform.
struct DaylightFrame {
  glm::vec3 eye{0.0f};
  glm::vec3 sun{0.0f, 0.0f, 1.0f};  // unit vector towards the sun
  float time = 0.0f;                // sun.w
  float sea_level = 0.0f;           // params.x
  float fog_scale = 120000.0f;      // params.y
  bool encode = false;              // params.w above 0.5
  glm::vec4 storm{0.0f};            // centre x, y, radius, on
};

// WGSL's smoothstep and mix, in the same steps.
float smoothstep(float low, float high, float x);
float mix(float a, float b, float t);
glm::vec3 mix(glm::vec3 a, glm::vec3 b, float t);

glm::vec3 linear_color(glm::vec3 c);
glm::vec3 display_color(glm::vec3 c, bool encode);

glm::vec3 daylight_haze(const DaylightFrame& f, glm::vec3 d);
float daylight_fog_amount(const DaylightFrame& f, glm::vec3 world);
glm::vec3 daylight_water(const DaylightFrame& f, glm::vec3 world);
float storm_outside(const DaylightFrame& f, glm::vec3 world);
// The storm's purple tint on a lit colour outside the circle.
glm::vec3 storm_tinted(const DaylightFrame& f, glm::vec3 color, glm::vec3 world);

float cloud_noise(glm::vec2 p);
// The sun's disk alone: 0 outside about 1.9 degrees, 1 within about 1.15.
float sun_disk(float sun_dot);
glm::vec3 daylight_sky(const DaylightFrame& f, glm::vec3 d);

// The sun's shadow: `projected` is the shadow projection of the pushed-out point;
// `lookup` answers the comparison lookup (0 or 1, or a filtered value) at a map
// position for a reference depth. Outside the map's inner border or its depth range,
// or with shadows off, the answer is exactly 1 without any lookup.
struct ShadowLookup {
  bool on = true;             // shadow_params.x at 0.5 or more
  float texel = 1.0f / 2048;  // shadow_params.y
  std::function<float(glm::vec2 uv, float reference)> lookup;
};
glm::vec4 sun_shadow_position(const glm::mat4& shadow_view_proj, glm::vec3 world, glm::vec3 normal);
float sun_visibility(const ShadowLookup& shadow, glm::vec4 projected);

// The terrain module's ground and sea colour with every texture it samples zero, the
// minimap overlay, landscape paint and relief off, and shadows off: what is left are
// the module's own constants (grass, rock, sand and sea colours, their slope and height
// ranges, the light's weights, the storm tint and the fog). `cliff_strength` is
// ground.z; the black cliff texture then darkens the slopes by the rock weight.
glm::vec3 terrain_color_untextured(const DaylightFrame& f, float cliff_strength, glm::vec3 world, glm::vec3 normal,
                                   float water);

// The locker backdrop at a pixel position for a drawable size.
glm::vec3 locker_color(glm::vec2 size, glm::vec2 pixel);

}  // namespace tavorin::render::shading_reference
