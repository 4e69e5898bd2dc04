#pragma once
// The local player's side of an offline match: its per-frame tick (look, movement, key
// actions, building, editing, firing, then the match tick and its messages), the
// collision instances of the match's building pieces, and whom the camera follows.

#include <cstdint>
#include <optional>
#include <string>

#include "match/solo.hpp"

namespace tavorin::match {

// A toast stays this long past its time.
inline constexpr float toast_lifetime = 3.0f;
// At most this many toasts are kept; adding one drops the oldest beyond it.
inline constexpr size_t toast_limit = 4;
// Holding the trigger in build mode places at most one piece per this many seconds.
inline constexpr float build_spacing = 0.15f;
// A confirmed edit reaches a piece this far away, measured across the ground.
inline constexpr float edit_reach = 1200;
// What one piece costs of its material.
inline constexpr uint32_t piece_cost = 10;

// Advances the local player, then the whole match and its bots, by dt.
void tick_local_player(SoloMatch& match, const player::MatchInput& input, float dt, float fov);

// The bot to follow once the local player is out (its actor id), or none.
std::optional<uint32_t> spectated_bot(const SoloMatch& match);

// Adds a toast at the time, keeping the newest four.
void push_toast(SoloMatch& match, float time, std::string text);

// Gives the piece the collision shape of its current edits.
void refresh_piece_collision(SoloMatch& match, uint32_t piece_id);

// Takes every piece of the match out of the shared collision world and forgets the
// match's prop damage; runs before a match is dropped.
void release_match_collision(SoloMatch& match);

}  // namespace tavorin::match
