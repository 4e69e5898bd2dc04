#pragma once
// The "hud" and "nearest" answers of an online match, and what they share with the
// player's input: the nearest loot spot within reach.

#include <cstddef>
#include <optional>
#include <string>

#include "online/connection.hpp"
#include "online/online_match.hpp"

namespace tavorin::online {

// The index in the view's items of the nearest unopened item within reach (less than
// 500 units in height, at most 300 across) that the player can see; the earlier item
// on equal distance. None when nothing qualifies.
std::optional<std::size_t> nearest_reachable_item(const OnlineMatch& match);

// "Open chest", "Open ammo box" or "Pick up <item name>" for the nearest reachable
// item; none unless the player is alive on the ground and an item is in reach.
std::optional<std::string> online_interaction_prompt(const OnlineMatch& match);

// The hud document: one compact JSON object with its keys in byte order.
std::string match_hud_json(const OnlineMatch& match);

// The nearest document: the player's feet, the nearest other living actor, the
// players left and the number of loot spots.
std::string nearest_query_json(const OnlineMatch& match);

// The online document of a join: the connection's state, first error text and address,
// and what the welcome told (match id, mode, team, the local id), the server's last
// error and the seconds until the bus departs (null once it has, or while unknown).
std::string online_join_json(const OnlineSession& session, const OnlineMatch& match);

}  // namespace tavorin::online
