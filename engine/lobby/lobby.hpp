#pragma once
// The lobby scene between matches: the player's character and up to three others on
// their pads, with an emote the player may be playing.
//
// Placing the characters, pads and light rings comes with the lobby scene; until then
// the lobby draws nothing of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/draw_list.hpp"
#include "protocol/protocol.hpp"

namespace tavorin::lobby {

struct LobbyEmote {
  bool playing = false;
  float start = 0;  // on the lobby clock, seconds
  uint8_t pose = 0;
};

// The instances of the lobby characters, the pads and the pad light rings.
DrawList build_lobby_instances(const InstanceLookups& lookups, float lobby_clock,
                               const std::optional<std::string>& outfit,
                               const std::optional<std::string>& pickaxe,
                               const std::optional<std::string>& glider, const LobbyEmote& emote,
                               const std::vector<protocol::Actor>& others,
                               std::optional<int32_t> selected_pad);

}  // namespace tavorin::lobby
