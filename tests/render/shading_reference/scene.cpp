#include "render/shading_reference/scene.hpp"

#include <algorithm>
#include <cmath>

namespace tavorin::render::shading_reference {

glm::vec3 instance_normal(glm::vec3 ax, glm::vec3 ay, glm::vec3 az, glm::vec3 n) {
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
  return glm::dot(v, v) > 0.00000001f ? glm::normalize(v) : glm::vec3(0.0f, 0.0f, 1.0f);
}

glm::vec3 material_detail(glm::vec4 s) {
  const glm::vec3 rgb = glm::vec3(s) * 2.0f - 1.0f;
  glm::vec3 detail = glm::vec3(0.0f, 0.0f, 1.0f) * (1.0f - s.a) + rgb * s.a;
  if (std::abs(s.a - 128.0f / 255.0f) < 0.001f) {
    const glm::vec2 xy = glm::vec2(s) * 2.0f - 1.0f;
    detail = glm::normalize(glm::vec3(xy, std::sqrt(std::max(1.0f - glm::dot(xy, xy), 0.0f))));
  }
  return detail;
}

glm::vec3 mapped_material_normal(glm::vec3 normal, const ScreenDerivatives& d, glm::vec3 detail) {
  const glm::vec3 n = unit_normal(normal);
  const float area = d.uv_dx.x * d.uv_dy.y - d.uv_dx.y * d.uv_dy.x;
  const float orientation = area > 0.0f ? 1.0f : (area < 0.0f ? -1.0f : 0.0f);
  glm::vec3 tangent = (d.dx * d.uv_dy.y - d.dy * d.uv_dx.y) * orientation;
  tangent = tangent - n * glm::dot(n, tangent);
  const glm::vec3 bitangent = (d.dy * d.uv_dx.x - d.dx * d.uv_dy.x) * orientation;
  if (glm::dot(tangent, tangent) <= 1e-20f || glm::dot(bitangent, bitangent) <= 1e-20f) return n;
  const glm::vec3 t = glm::normalize(tangent);
  const glm::vec3 across = glm::cross(n, t);
  const float handedness = glm::dot(across, bitangent) >= 0.0f ? 1.0f : -1.0f;
  const glm::vec3 mapped = t * detail.x + across * handedness * detail.y + n * detail.z;
  if (glm::dot(mapped, mapped) <= 0.00000001f) return n;
  return glm::normalize(mapped);
}

glm::vec3 fogged(const DaylightFrame& f, bool night, glm::vec3 color, glm::vec3 world, float amount) {
  if (night) return color;
  const glm::vec3 to_world = world - f.eye;
  const glm::vec3 direction = to_world / std::max(glm::length(to_world), 0.001f);
  const float t = daylight_fog_amount(f, world) * amount;
  return color * (1.0f - t) + daylight_haze(f, direction) * t;
}

float spotlight(glm::vec3 tint) {
  return std::clamp((std::max(tint.r, std::max(tint.g, tint.b)) - 1.0f) / 0.7f, 0.0f, 1.0f);
}

}  // namespace tavorin::render::shading_reference
