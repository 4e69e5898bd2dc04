#pragma once
// Reference versions, in single precision and in the same order of operations, of the
// scene module's instance transform of normals, its material normal and its fog.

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

// Daylight fog over a colour; unchanged at night.
glm::vec3 fogged(const DaylightFrame& f, bool night, glm::vec3 color, glm::vec3 world, float amount);

// The spotlight strength of an instance tint: 0 up to 1, full from 1.7.
float spotlight(glm::vec3 tint);

}  // namespace tavorin::render::shading_reference
