#pragma once
// The admin aim assist that both kinds of match give a shot: it bends the shot toward
// the nearest candidate point within the weapon's range and 15 degrees of the view.
// Each match brings its own candidates (the offline match its visible bots, the online
// match the opponents of its newest snapshot in sight); the cone search is the same.

#include <optional>
#include <span>

#include "common/vec3.hpp"

namespace tavorin::player {

inline constexpr float aim_assist_half_angle = 15;

// The nearest point within the range and the cone around the direction.
std::optional<Vec3> find_target_in_cone(Vec3 origin, Vec3 direction, std::span<const Vec3> points,
                                         float range, float half_angle_degrees);

// The aim assist: the unit direction from the origin to the target that
// `find_target_in_cone` picks within the range and `aim_assist_half_angle` of the
// direction; the direction unchanged when none qualifies.
Vec3 assisted_direction(Vec3 origin, Vec3 direction, std::span<const Vec3> points, float range);

}  // namespace tavorin::player
