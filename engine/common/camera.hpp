#pragma once
// The camera the frame is drawn from: position in world units (z up), yaw and pitch in
// degrees (yaw 0 looks along +x and 90 along +y, positive pitch looks up), the vertical
// field of view in degrees and the near distance of the projection.

#include <array>

#include "common/vec3.hpp"

namespace tavorin {

struct ViewCamera {
  float x = 0, y = 0, z = 0;
  float yaw = 0;
  float pitch = -20;
  float fov = 70;
  float near_distance = 10;
};

// (cos yaw cos pitch, sin yaw cos pitch, sin pitch) for angles in degrees.
Vec3 view_direction(float yaw_degrees, float pitch_degrees);

}  // namespace tavorin
