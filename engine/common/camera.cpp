/*
 * Turns yaw and pitch into a unit vector; yaw 90 and pitch 0 give about (0, 1, 0).
 */
#include "common/camera.hpp"

#include <cmath>

#include "common/vec3.hpp"

namespace tavorin {

Vec3 view_direction(float yaw_degrees, float pitch_degrees) {
  float yaw = yaw_degrees * radians_per_degree;
  float pitch = pitch_degrees * radians_per_degree;
  return {std::cos(yaw) * std::cos(pitch), std::sin(yaw) * std::cos(pitch), std::sin(pitch)};
}

}  // namespace tavorin
