#pragma once
// Admin commands of an offline match: "word" or "word:argument" texts that change the
// local player or the match at once (teleports, flight, god mode, items, eliminating
// every bot) or report on it. A successful reply is also shown as a toast.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "match/solo.hpp"

namespace tavorin::match {

// The reply text, or the error text of a command that changed nothing.
Result<std::string> run_admin_command(SoloMatch& match, std::string_view text);

// Eliminates every bot still alive as by the player; the number eliminated.
uint32_t eliminate_all_bots(MatchWorld& world, player::PlayerState& player);

}  // namespace tavorin::match
