#pragma once
// The character store that the world streamer keeps: the assets characters are baked
// from, the pose codes they are baked in, and whether they have been baked once; and
// the list of animation assets the streamer asks for when the default body is wanted.
//
// The skeleton, animations, part meshes and baked skins join the store with character
// assembly; what the streamer itself reads and writes today is here.

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace tavorin::characters {

// The player skeleton every character animation is read against.
inline constexpr std::string_view player_skeleton_path =
    "/game/characters/player/male/male_avg_base/fortnite_m_avg_player_skeleton";

struct CharacterAssetStore {
  // The pose codes characters are baked in; none outside the lobby until the frame
  // step hands over the codes of the characters it draws.
  std::optional<std::set<uint8_t>> lobby_pose_codes;
  // Set once the characters have been baked.
  bool baked = false;
};

// The lobby map's camera-and-character sequence. It is read from the lobby map once
// the lobby sequence streams; until then the streamer holds none.
struct LobbySequence {};

// The bytes of the mesh arrays and animation keys that the sequence and the store hold.
// Neither holds any before character assembly and the lobby sequence arrive.
uint64_t character_asset_bytes(const std::optional<LobbySequence>& sequence, const CharacterAssetStore& store);

// The player skeleton, the umbrella skydive animation, then each distinct animation of
// the pose table in table order. Views into constant text.
const std::vector<std::string_view>& character_animation_paths();

}  // namespace tavorin::characters
