#pragma once
// The lobby scene between matches: the player's character on the first of five round
// pads, up to three other characters on the next ones, the glow and light ring of
// every occupied pad, and the single preview character of the locker. Nothing is kept
// between frames: the characters, their ready checks and the instances are made anew
// by every call.
//
// Characters are ordinary match actors drawn from meshes baked per pose and frame
// ("pose/{code}/{frame}/body", ".../head", ".../skin{part path}"); a character whose
// meshes are not baked yet is left out until they are. The renderer draws them: the
// frame step hands its actor drawing in, so the lobby decides only who stands where,
// when a character is ready and the pads. The backdrop behind them (ground fog, sky,
// the platform's textures) is made at engine start in engine/lobby_backdrop.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "characters/pose_table.hpp"
#include "common/draw_list.hpp"
#include "protocol/protocol.hpp"

namespace tavorin::lobby {

// The player's emote, which the renderer keeps and the lobby draws.
using characters::LobbyEmote;

// One pad in the lobby map's coordinates (the map stands 300000 units along y).
struct LobbyPad {
  float x = 0, y = 0, z = 0;
  float yaw = 0;  // degrees
};

// The player's pad first, then the pads of the other characters, then a spare one.
inline constexpr std::array<LobbyPad, 5> lobby_pads = {{
    {-6.0f, 125413.0f, 3.0f, 0.0f},
    {126.5f, 125311.0f, 4.0f, 10.0f},
    {-126.1f, 125303.0f, 4.0f, -5.0f},
    {257.9f, 125199.0f, 4.0f, 15.0f},
    {359.1f, 125139.0f, 4.0f, 0.0f},
}};

inline constexpr std::string_view pad_mesh = "/game/ui/foundation/lobby/meshes/sm_lobby_character_pad";
inline constexpr std::string_view pad_ring_mesh = "/game/ui/foundation/lobby/meshes/sm_lobby_character_pad_light_ring";

// How many other characters the lobby shows beside the player's.
inline constexpr size_t lobby_other_limit = 3;

// What the lobby draws characters with, handed in by the frame step: the renderer's
// actor drawing (every actor in its pose at the clock, animation frames chosen by
// `pose_frame_index`) and the idle pose code of an outfit.
struct CharacterDrawing {
  std::function<DrawList(std::span<const protocol::Actor> actors, float clock)> draw;
  std::function<uint8_t(const std::optional<std::string>& outfit)> lobby_pose;
};

// The lobby's characters, pads and light rings. `others` beyond the first three are
// not shown; pads are lit for the player and every given other (drawn or not); a ring
// marks every lit pad and the highlighted one.
DrawList build_lobby_instances(const InstanceLookups& lookups, const CharacterDrawing& drawing, float clock,
                               const std::optional<std::string>& outfit, const std::optional<std::string>& pickaxe,
                               const std::optional<std::string>& glider, const LobbyEmote& emote,
                               std::span<const protocol::Actor> others, std::optional<int32_t> highlighted_pad);

// The locker's preview character in the outfit, standing where the player stands
// without anything in hand; empty until all of its meshes are baked. No lobby glow.
DrawList character_preview_instances(const InstanceLookups& lookups, const CharacterDrawing& drawing, float clock,
                                     const std::optional<std::string>& outfit);

// Whether the character's meshes in its pose and frame can be drawn now: every skin
// part of an outfit with parts (in its pose, else in the neutral pose's first frame),
// or the baked body and head (else the default body and head).
bool character_pose_meshes_ready(const protocol::Actor& actor, const MeshDrawsFn& mesh_draws, float clock,
                                 const PoseDurations& lengths, const WeaponKindFn& weapon_kind);

// Whether every part's "pose/{pose}/{frame}/skin{part}" can be drawn; true for none.
bool skin_pose_keys(std::span<const std::string_view> parts, const MeshDrawsFn& mesh_draws, uint8_t pose,
                    uint32_t frame);

// The frame of a pose's animation shown `time` seconds in, as every character is drawn.
using characters::pose_frame_index;

}  // namespace tavorin::lobby
