#pragma once
// The opponents the local player can see, as aim points: for the aim assist of the
// online match. Sight is tested by the caller's collision world, passed in as a
// function, since collision sits above the protocol records.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "protocol/protocol.hpp"

namespace tavorin::protocol {

// Whether nothing blocks the straight line from `eye` to `point`.
using LineOfSight = std::function<bool(const Vec3& eye, const Vec3& point)>;

// Aim points sit this far above an actor's reported position (its body centre).
inline constexpr float aim_point_raise_units = 36;

// The next opponent's aim point, advancing the cursor past it; none at the end. An
// opponent is alive, not the local player, and a bot or on another team; when a sight
// test is given the line from the eye to its aim point must also be clear.
std::optional<Vec3> next_visible_actor(ActorCursor& cursor, std::uint32_t you, std::uint32_t team,
                                       const LineOfSight& sight, const Vec3& eye);

// Every such aim point of the list, in list order.
std::vector<Vec3> collect_visible_targets(std::span<const Actor> actors, std::uint32_t you, std::uint32_t team,
                                          const LineOfSight& sight, const Vec3& eye);

}  // namespace tavorin::protocol
