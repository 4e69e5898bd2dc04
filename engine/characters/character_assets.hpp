#pragma once
// The character store that the world streamer keeps: the assets characters are baked
// from, the pose codes they are baked in, and whether they have been baked once; and
// the list of animation assets the streamer asks for when the default body is wanted.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/package.hpp"
#include "characters/lobby_sequence.hpp"
#include "characters/pose.hpp"
#include "characters/skinning.hpp"
#include "import/anim.hpp"
#include "import/skeletal.hpp"

namespace tavorin::characters {

// The player skeleton every character animation is read against.
inline constexpr std::string_view player_skeleton_path =
    "/game/characters/player/male/male_avg_base/fortnite_m_avg_player_skeleton";

// The animation the umbrella glider is opened and held with.
inline constexpr std::string_view umbrella_skydive_path =
    "/game/animation/game/mainplayer/parachute/medium/female/skydive_parachute_umbrella";

// The default character's meshes, worn when an outfit names none of its own.
inline constexpr std::string_view default_body_mesh_path = "/game/athena/heroes/meshes/bodies/sk_m_med_soldier_04_ath";
inline constexpr std::string_view default_head_mesh_path = "/game/athena/heroes/meshes/heads/sk_m_med_head_01_ath";

// The most material slots a custom character part may override (slots 0..63).
inline constexpr size_t part_material_slot_limit = 64;

// One custom character part: the skeletal mesh it draws, its material overrides by
// slot, and the socket it hangs from.
struct CharacterPartDefinition {
  std::string mesh_path;  // lower-case package path
  // Per material slot, the lower-case package path of the override material; slots
  // without an override are none. At most `part_material_slot_limit` entries.
  std::vector<std::optional<std::string>> material_overrides;
  std::optional<std::string> attach_socket;  // ASCII-lower-cased
  friend bool operator==(const CharacterPartDefinition&, const CharacterPartDefinition&) = default;
};

// An attachment point of the player skeleton: a bone and a transform relative to it.
struct SkeletonSocket {
  std::string bone;  // ASCII-lower-cased
  BoneTransform transform;
  friend bool operator==(const SkeletonSocket&, const SkeletonSocket&) = default;
};

// Lower-cased socket name -> socket.
using SocketMap = std::unordered_map<std::string, SkeletonSocket>;

// Which hand an item hangs from.
enum class HandSide : uint8_t { right = 0, left = 1 };

// Per body-type part, pose and frame: what moves an item held by the default body's
// hand to the part's hand, right then left; none for a side either body lacks.
struct HandRetarget {
  std::optional<BoneTransform> right;
  std::optional<BoneTransform> left;
  friend bool operator==(const HandRetarget&, const HandRetarget&) = default;
};
// (part mesh path, pose code, frame).
using HandRetargetKey = std::tuple<std::string, uint8_t, uint32_t>;

// Skeletal meshes by lower-case mesh path.
using SkeletalMeshMap = std::unordered_map<std::string, import::SkeletalMeshData>;

struct CharacterAssetStore {
  // The default body and head, replaced when loaded again.
  std::optional<import::SkeletalMeshData> default_body;
  std::optional<import::SkeletalMeshData> default_head;
  SkeletalMeshMap part_meshes;
  SkeletalMeshMap held_meshes;  // pickaxes and weapons
  SkeletalMeshMap glider_meshes;
  // Custom character part path -> its definition: the skin parts characters are baked
  // with.
  std::unordered_map<std::string, CharacterPartDefinition> part_definitions;
  // The player skeleton's bones, once it has loaded; `skeleton_failed` tells a skeleton
  // whose package was answered but could not be read from one still on its way.
  std::optional<std::vector<import::SkeletonBone>> skeleton_bones;
  bool skeleton_failed = false;
  // The player skeleton's sockets, replaced with the skeleton.
  SocketMap skeleton_sockets;
  // Lower-case animation path -> its sequence; present without one when the package was
  // answered but could not be read.
  std::unordered_map<std::string, std::optional<import::AnimSequenceData>> animations;

  // The pose codes characters are baked in; none outside the lobby until the frame
  // step hands over the codes of the characters it draws.
  std::optional<std::set<uint8_t>> lobby_pose_codes;
  // Part path -> the pose codes it is wanted in; none wants every part in every code.
  std::optional<std::map<std::string, std::set<uint8_t>>> wanted_skin_codes;

  // What has been baked, so that each bake does only what is missing.
  std::set<uint8_t> baked_body_codes;
  std::set<std::pair<std::string, uint8_t>> baked_skins;  // (part path, pose code)
  std::set<std::pair<std::string, uint8_t>> baked_held;   // (mesh path, pose code)
  std::set<std::string> baked_gliders;
  // The length in seconds of each baked pose's animation, for picking frames.
  std::map<uint8_t, float> pose_lengths;
  std::map<HandRetargetKey, HandRetarget> hand_retargets;
  // Set once the characters have been baked.
  bool assembled = false;

  // A pose row that a bake with a vertex budget left part-way: the next bake carries on
  // at `next_frame` with what the row was baking when it started, and records the row
  // as baked once its last frame is done.
  struct RowInProgress {
    uint8_t pose = 0;
    uint32_t next_frame = 0;
    bool body = false;
    std::vector<std::string> held;     // mesh paths
    std::vector<std::string> gliders;  // mesh paths
    std::vector<std::string> skins;    // part paths
    // What gave at least one frame so far.
    std::set<std::string> held_baked, gliders_baked, skins_baked;
  };
  std::optional<RowInProgress> row_in_progress;
  // Set while a bake stopped at its budget with more to do.
  bool bake_unfinished = false;
};

// Keeps the player skeleton (with its sockets) or a player animation; `package` null
// when it could not be read, which marks the asset failed.
void add_player_animation_asset(CharacterAssetStore& store, std::string_view path, const archive::Package* package);

// The rotation of a pitch, yaw, roll rotator in degrees.
Quat rotator_rotation(const std::array<float, 3>& pitch_yaw_roll);

// Every "SkeletalMeshSocket" export of the package, by lower-cased socket name; a later
// socket of one name replaces an earlier one, and unreadable sockets are passed over.
SocketMap read_skeleton_sockets(const archive::Package& package);

// Where an item held in that hand hangs in the pose (lower-cased bone name -> component
// transform): the weapon socket, else the hand socket, composed into its bone; the hand
// bone itself when neither is there or its bone is not posed; none without the hand.
std::optional<BoneTransform> hand_socket_transform(const CharacterAssetStore& store, const BoneTransformMap& pose,
                                                   HandSide side);

// The bytes of one skeletal mesh's arrays as a lobby sequence counts them: 4 per
// position, normal, texture coordinate and index, 1 per skin byte; colours are left
// out.
uint64_t skeletal_mesh_bytes(const import::SkeletalMeshData& mesh);
// The bytes of an animation's keys: 16 per rotation key, 12 per translation key, 4 per
// key time.
uint64_t animation_key_bytes(const import::AnimSequenceData& animation);

// The bytes of the mesh arrays and animation keys that the sequence and the store hold.
uint64_t character_asset_bytes(const std::optional<LobbySequence>& sequence, const CharacterAssetStore& store);

// The player skeleton, the umbrella skydive animation, then each distinct animation of
// the pose table in table order. Views into constant text.
const std::vector<std::string_view>& character_animation_paths();
// Whether the path is one of those.
bool is_character_animation_path(std::string_view path);

}  // namespace tavorin::characters
