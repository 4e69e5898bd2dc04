#pragma once
// Reference versions, in single precision and in the same order of operations, of the
// scene module's instance transform of normals, its material normal, its fog and its
// streamed ground and water planes.

#include <glm/glm.hpp>

#include "render/shading_reference/daylight.hpp"

namespace tavorin::render::shading_reference {

// The instance transform of a mesh normal: through the basis's cofactor rows, flipped
// back for a mirrored basis, unrotated for a degenerate one; not normalised.
glm::vec3 instance_normal(glm::vec3 ax, glm::vec3 ay, glm::vec3 az, glm::vec3 n);

// A unit normal, or straight up when `v` is too short to have a direction.
glm::vec3 unit_normal(glm::vec3 v);

// The tangent-space detail a surface-normal texel gives (rgba in 0..1).
glm::vec3 material_detail(glm::vec4 texel);

// The detail applied in the frame of the screen derivatives of world and uv.
struct ScreenDerivatives {
  glm::vec3 dx{0.0f}, dy{0.0f};
  glm::vec2 uv_dx{0.0f}, uv_dy{0.0f};
};
glm::vec3 mapped_material_normal(glm::vec3 normal, const ScreenDerivatives& d, glm::vec3 detail);

// The shading normal of a material surface whose surface-normal texture reads `texel`.
glm::vec3 material_normal(glm::vec4 texel, glm::vec3 normal, const ScreenDerivatives& d);

// Daylight fog over a colour; unchanged at night.
glm::vec3 fogged(const DaylightFrame& f, bool night, glm::vec3 color, glm::vec3 world, float amount);

// What the streamed ground reads besides the daylight: the frame's ground settings and
// minimap placement, and one texel for each texture it samples, as 1 x 1 textures give
// at every position. The landscape paint and the sun's shadow are off.
struct GroundSetting {
  glm::vec4 ground{0.0f};                      // grass strength, detail tile size, cliff strength, relief bits
  glm::vec4 overlay{0.0f, 0.0f, 1.0f, 0.0f};  // minimap origin x, y, size, on
  glm::vec3 overlay_texel{0.0f};
  glm::vec4 detail_texel{0.0f};
  glm::vec3 cliff_texel{0.0f};
  glm::vec2 grass_normal_texel{0.0f};  // red and green
  glm::vec2 cliff_normal_texel{0.0f};
};

// The colour of a landscape component streamed as a mesh, before display encoding:
// procedural ground under the minimap, grass detail and cliff rock, tilted by the grass
// relief (weighted by what the rock leaves) and the cliff relief, lit, under the
// instance tint, storm-tinted and fogged by day. A normal too short to have a
// direction is taken as straight up.
glm::vec3 streamed_ground_color(const DaylightFrame& f, const GroundSetting& g, glm::vec3 world, glm::vec3 normal,
                                glm::vec3 tint);

// The colour of a water plane, before display encoding: the sea, storm-tinted and fogged.
glm::vec3 water_plane_color(const DaylightFrame& f, bool night, glm::vec3 world);

// The spotlight strength of an instance tint: 0 up to 1, full from 1.7.
float spotlight(glm::vec3 tint);

}  // namespace tavorin::render::shading_reference
