/*
 * Shades scene surfaces step by step: transforms a mesh normal, bends it by a texture's detail,
 * and colours ground and water under storm tint and fog. The ground and water functions share one
 * ending, in which the storm tint goes on before the fog so that the haze itself stays untinted.
 * The functions keep no state; what they need of the frame comes in as arguments.
 */
#include "render/shading_reference/scene.hpp"

#include <algorithm>
#include <cmath>

namespace tavorin::render::shading_reference {

glm::vec3 instance_normal(glm::vec3 ax, glm::vec3 ay, glm::vec3 az, glm::vec3 n) {
  // Cofactors equal the inverse transpose times the determinant, so no division is needed. With ax
  // doubled in length, the normal (1, 1, 0) becomes (1, 2, 0), still perpendicular to the
  // stretched surface.
  const glm::vec3 cx = glm::cross(ay, az);
  const glm::vec3 cy = glm::cross(az, ax);
  const glm::vec3 cz = glm::cross(ax, ay);
  const float determinant = glm::dot(ax, cx);
  if (std::abs(determinant) > 0.00000001f) {
    const float sign = determinant > 0.0f ? 1.0f : -1.0f;
    return (cx * n.x + cy * n.y + cz * n.z) * sign;
  }
  return n;
}

glm::vec3 unit_normal(glm::vec3 v) {
  // The test is on the squared length, so the cut-off is a length of 0.0001.
  return glm::dot(v, v) > 0.00000001f ? glm::normalize(v) : glm::vec3(0.0f, 0.0f, 1.0f);
}

glm::vec3 material_detail(glm::vec4 s) {
  const glm::vec3 rgb = glm::vec3(s) * 2.0f - 1.0f;
  // Alpha is the strength of the detail: 0 gives the flat normal, 1 the texel's own vector. The
  // result need not have unit length, as mapped_material_normal normalises at the end.
  glm::vec3 detail = glm::vec3(0.0f, 0.0f, 1.0f) * (1.0f - s.a) + rgb * s.a;
  // An alpha of 128/255 marks a two-channel normal: blue is ignored and z is rebuilt from x and y.
  // The max keeps the root real when x and y are already longer than 1.
  if (std::abs(s.a - 128.0f / 255.0f) < 0.001f) {
    const glm::vec2 xy = glm::vec2(s) * 2.0f - 1.0f;
    detail = glm::normalize(glm::vec3(xy, std::sqrt(std::max(1.0f - glm::dot(xy, xy), 0.0f))));
  }
  return detail;
}

glm::vec3 mapped_material_normal(glm::vec3 normal, const ScreenDerivatives& d, glm::vec3 detail) {
  const glm::vec3 n = unit_normal(normal);
  const float area = d.uv_dx.x * d.uv_dy.y - d.uv_dx.y * d.uv_dy.x;
  // The sign stands in for dividing by the area, since lengths are normalised away later. A zero
  // area makes both tangents zero, and the plain normal is returned below.
  const float orientation = area > 0.0f ? 1.0f : (area < 0.0f ? -1.0f : 0.0f);
  glm::vec3 tangent = (d.dx * d.uv_dy.y - d.dy * d.uv_dx.y) * orientation;
  tangent = tangent - n * glm::dot(n, tangent);
  const glm::vec3 bitangent = (d.dy * d.uv_dx.x - d.dx * d.uv_dy.x) * orientation;
  if (glm::dot(tangent, tangent) <= 1e-20f || glm::dot(bitangent, bitangent) <= 1e-20f) return n;
  const glm::vec3 t = glm::normalize(tangent);
  const glm::vec3 across = glm::cross(n, t);
  // Mirrored texture coordinates turn the bitangent against the cross product, and this sign
  // follows it so that green still tilts the right way.
  const float handedness = glm::dot(across, bitangent) >= 0.0f ? 1.0f : -1.0f;
  const glm::vec3 mapped = t * detail.x + across * handedness * detail.y + n * detail.z;
  if (glm::dot(mapped, mapped) <= 0.00000001f) return n;
  return glm::normalize(mapped);
}

glm::vec3 material_normal(glm::vec4 texel, glm::vec3 normal, const ScreenDerivatives& d) {
  return mapped_material_normal(normal, d, material_detail(texel));
}

glm::vec3 fogged(const DaylightFrame& f, bool night, glm::vec3 color, glm::vec3 world, float amount) {
  if (night) return color;
  const glm::vec3 to_world = world - f.eye;
  // The lower bound keeps the division finite when the point is at the eye.
  const glm::vec3 direction = to_world / std::max(glm::length(to_world), 0.001f);
  const float t = daylight_fog_amount(f, world) * amount;
  return color * (1.0f - t) + daylight_haze(f, direction) * t;
}

glm::vec3 streamed_ground_color(const DaylightFrame& f, const GroundSetting& g, glm::vec3 world, glm::vec3 normal,
                                glm::vec3 tint) {
  glm::vec3 n = unit_normal(normal);
  // 0 on flat ground, 1 on a vertical wall; 45 degrees gives about 0.29. It is taken before the
  // relief tilts n, so the relief cannot change the choice of material.
  const float slope = 1.0f - n.z;
  const float height = world.z - f.sea_level;
  // Sand below the ground, grass or rock colour by the slope.
  glm::vec3 base = mix(glm::vec3(0.30f, 0.50f, 0.20f), glm::vec3(0.46f, 0.43f, 0.38f), smoothstep(0.2f, 0.45f, slope));
  base = mix(glm::vec3(0.78f, 0.72f, 0.52f), base, smoothstep(40.0f, 300.0f, height));
  // The minimap, where it is on and covers the point.
  const glm::vec2 overlay_uv = glm::vec2(world.y - g.overlay.y, g.overlay.x - world.x) / g.overlay.z;
  const bool covered = overlay_uv.x >= 0.0f && overlay_uv.y >= 0.0f && overlay_uv.x <= 1.0f && overlay_uv.y <= 1.0f;
  const float inside = covered ? g.overlay.w : 0.0f;
  // The procedural colour is decoded to linear here because the minimap texel is mixed in
  // undecoded. Later blends work on this linear base.
  base = mix(linear_color(base), g.overlay_texel, inside);
  // Grass detail on the flatter land near the camera, only where the minimap is green.
  const float near = 1.0f - smoothstep(6000.0f, 24000.0f, glm::distance(world, f.eye));
  const float land = smoothstep(40.0f, 300.0f, height);
  const float green = smoothstep(0.0f, 0.06f, base.g - std::max(base.r, base.b));
  // Off the minimap the green test drops out and slope and height alone decide.
  const float grass = (1.0f - smoothstep(0.12f, 0.38f, slope)) * land * mix(1.0f, green, inside);
  const float luminance = glm::dot(base, glm::vec3(0.2126f, 0.7152f, 0.0722f));
  // The grass takes over the base's brightness within limits: a luminance of 0.16 leaves the texel
  // unchanged.
  const glm::vec3 grass_color = glm::vec3(g.detail_texel) * std::clamp(luminance / 0.16f, 0.65f, 1.35f);
  base = mix(base, grass_color, g.ground.x * grass * near * g.detail_texel.a * 0.85f);
  // Cliff rock on the slopes, projected on the three axis planes.
  glm::vec3 weights(std::pow(std::abs(n.x), 4.0f), std::pow(std::abs(n.y), 4.0f), std::pow(std::abs(n.z), 4.0f));
  // The fourth power favours the plane the surface faces most; dividing by the sum keeps the
  // rock's brightness steady.
  weights = weights / std::max(weights.x + weights.y + weights.z, 0.0001f);
  const glm::vec3 rock = g.cliff_texel * weights.x + g.cliff_texel * weights.y + g.cliff_texel * weights.z;
  const float rock_weight = smoothstep(0.12f, 0.42f, slope) * land * g.ground.z;
  base = mix(base, rock, rock_weight);
  // The relief of the grass and cliff normal maps, by their bits of ground.w.
  const unsigned flags = unsigned(g.ground.w);
  const glm::vec2 grass_detail = g.grass_normal_texel * 2.0f - 1.0f;
  const glm::vec2 cliff = g.cliff_normal_texel * 2.0f - 1.0f;
  const glm::vec3 relief =
      glm::vec3(grass_detail, 0.0f) * (float(flags & 1u) * (1.0f - rock_weight)) +
      (glm::vec3(0.0f, cliff) * weights.x + glm::vec3(cliff.x, 0.0f, cliff.y) * weights.y +
       glm::vec3(cliff, 0.0f) * weights.z) *
          (float((flags >> 1u) & 1u) * rock_weight);
  // Removing the part along n lets the relief tilt the normal without lengthening it first; the
  // tilt fades out with distance like the grass.
  n = glm::normalize(n + (relief - n * glm::dot(n, relief)) * near * 0.65f);
  // Ambient light runs from 0.18 facing down to 0.40 facing up, and the sun adds up to 0.65.
  const float light = 0.18f + 0.22f * (n.z * 0.5f + 0.5f) + 0.65f * std::max(glm::dot(n, f.sun), 0.0f);
  return fogged(f, false, storm_tinted(f, base * light * tint, world), world, 1.0f);
}

glm::vec3 water_plane_color(const DaylightFrame& f, bool night, glm::vec3 world) {
  return fogged(f, night, storm_tinted(f, daylight_water(f, world), world), world, 1.0f);
}

float spotlight(glm::vec3 tint) {
  // The brightest channel decides: a tint of (1.35, 1, 1) gives 0.5.
  return std::clamp((std::max(tint.r, std::max(tint.g, tint.b)) - 1.0f) / 0.7f, 0.0f, 1.0f);
}

}  // namespace tavorin::render::shading_reference
