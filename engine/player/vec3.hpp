#pragma once
// The match's bridge from its vectors to the collision world's point record; the vector
// helpers and angle factors themselves are common/vec3.hpp.

#include "common/vec3.hpp"
#include "player/player.hpp"
#include "world/terrain.hpp"

namespace tavorin::match {

// The same point as the collision world's record.
inline world::Point3 point(Vec3 v) { return {v[0], v[1], v[2]}; }

}  // namespace tavorin::match
