#pragma once
// The "nearest" answer of an offline match: the nearest bot, the nearest bot that can
// fight, the nearest unopened loot spot, counts, and the world props that are damaged
// or destroyed. Distances are measured across the ground.

#include <string>

#include "common/json.hpp"
#include "match/solo.hpp"

namespace tavorin::match {

std::string nearby_world_json(const SoloMatch& match);

// Alive, on the ground over the height map, and holding a loaded gun in some slot.
bool bot_can_fight(const SoloMatch& match, const BotState& bot);

// "chest", "ammo_box" or "pickup".
json::Value item_kind_json(protocol::ItemKind kind);

}  // namespace tavorin::match
