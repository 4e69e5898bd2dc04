#include "common/camera.hpp"

#include <cmath>

namespace tavorin {

std::array<float, 3> view_direction(float yaw_degrees, float pitch_degrees) {
  constexpr float radians_per_degree = 0.017453292f;
  float yaw = yaw_degrees * radians_per_degree;
  float pitch = pitch_degrees * radians_per_degree;
  return {std::cos(yaw) * std::cos(pitch), std::sin(yaw) * std::cos(pitch), std::sin(pitch)};
}

}  // namespace tavorin
