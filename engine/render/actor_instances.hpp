#pragma once
// Actor instance assembly: players, bots, what they hold, gliders, loot and the bus,
// drawn from the match state rather than streamed.
//
// Until posed characters and item meshes are drawn here, every actor, loot container,
// pick-up and the bus is a tinted box of the unit cube.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/draw_list.hpp"
#include "protocol/protocol.hpp"

namespace tavorin::render {

// The instances of the actors and items of a match at time `time` (seconds). `flags`
// bit 0 leaves out the actor `viewer`.
DrawList build_world_instances(const std::vector<protocol::Actor>& actors,
                               const std::vector<protocol::Item>& items,
                               std::optional<uint32_t> viewer, uint32_t flags,
                               const InstanceLookups& lookups, float time);
// The same with the bus, when one is given.
DrawList build_world_instances(const std::vector<protocol::Actor>& actors,
                               const std::vector<protocol::Item>& items,
                               std::optional<uint32_t> viewer, uint32_t flags,
                               const std::optional<BusPose>& bus, const InstanceLookups& lookups,
                               float time);

// The lobby character's idle pose for an outfit: 11 for a female body, else 5.
uint8_t lobby_pose_code(const std::optional<std::string>& outfit);

}  // namespace tavorin::render
