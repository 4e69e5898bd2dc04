#pragma once
// The pose animation table: which animation each pose code is baked from, with how many
// frames and at which playback rate, and the fixed classes of pose codes (additive jump
// layers with the base pose under each, the jump-apex blends, the full swings, and which
// held items are baked into which pose).

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>

namespace tavorin::characters {

struct CharacterAssetStore;

struct PoseAnimation {
  std::string_view path;  // lower-case virtual path of the animation sequence
  uint32_t frames = 1;    // frames baked, at least 1
  float rate = 1;         // playback rate when a frame is chosen for drawing
  uint8_t pose = 0;       // the pose code the row serves
};

inline constexpr size_t pose_animation_count = 36;

// In the order characters are baked; every pose code stands in at most one row.
std::span<const PoseAnimation, pose_animation_count> pose_animations();

// The row of a pose code; the relaxed idle (row 0) for codes without one.
const PoseAnimation& pose_animation(uint8_t pose);

// Jump layers added onto a base pose.
inline constexpr std::array<uint8_t, 9> additive_pose_codes = {40, 41, 48, 49, 56, 57, 76, 84, 85};
bool is_additive_pose(uint8_t pose);
// The pose an additive code is layered onto; none for other codes.
std::optional<uint8_t> additive_base_pose(uint8_t pose);

// The jump apex blends from the jump up to the fall.
struct ApexBlend {
  uint8_t from = 0;
  uint8_t to = 0;
};
std::optional<ApexBlend> apex_blend(uint8_t pose);

// Swings whose frames spread over frames - 1 steps, so the last frame ends the swing.
inline constexpr std::array<uint8_t, 3> full_swing_pose_codes = {14, 28, 37};
bool is_full_swing_pose(uint8_t pose);

// The pickaxe mesh drawn when a pickaxe names none of its own.
inline constexpr std::string_view default_pickaxe_mesh = "/game/weapons/fort_melee/meshes/sk_pick";

// Whether the store holds what a bake needs: the default body and head, the player
// skeleton and an answer for the animation of every pose code to bake (all but the
// additive ones when the store names no codes).
bool pose_animations_loaded(const CharacterAssetStore& store);

// The two emotes: the dance and the short one, each played once for its own length.
inline constexpr uint8_t dance_emote_pose = 12;
inline constexpr uint8_t short_emote_pose = 38;
inline constexpr bool is_emote_pose(uint8_t pose) { return pose == dance_emote_pose || pose == short_emote_pose; }
// The seconds an emote plays before it ends by itself; 0 for any other pose.
inline constexpr float emote_seconds(uint8_t pose) {
  return pose == dance_emote_pose ? 6.8333335f : pose == short_emote_pose ? 2.5666666f : 0.0f;
}

// The player's emote in the lobby: whether it plays, since when on the lobby clock and in
// which pose. The renderer keeps it, the frame step ends it and the lobby draws it.
struct LobbyEmote {
  bool playing = false;
  float start = 0;  // on the lobby clock, seconds
  uint8_t pose = 0;
};

// Which baked frame of the pose an actor shows `time` seconds into it: the emotes 12
// and 38 play once, every other pose loops, its phase shifted by the actor id. The
// length of the animation is the measured one in `lengths` when that is a positive
// finite number, else the emote's own or one second.
uint32_t pose_frame_index(uint8_t pose, float time, uint32_t actor_id, const std::map<uint8_t, float>& lengths);

// Whether a held weapon or pickaxe mesh is baked into the pose.
bool held_item_in_pose(uint8_t pose, std::string_view mesh_path);

}  // namespace tavorin::characters
