#pragma once
// The "hud" answer of an offline match: one JSON object with the local player's
// health, weapon, inventory, building and edit state, the bus, the storm, the feed,
// toasts, who is spectated and how the match ended for the player.

#include <string>

#include "match/solo.hpp"

namespace tavorin::match {

std::string hud_state_json(const SoloMatch& match);

}  // namespace tavorin::match
