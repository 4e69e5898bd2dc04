/*
 * Keeps the character store supplied and measured. A package answered for an animation path is
 * read either as the player skeleton, with its bones and sockets, or as an animation sequence, and
 * a failed read is recorded too. The sockets kept that way later tell where a held item hangs in a
 * posed body; before the skeleton arrives, the plain hand bone stands in for them. The path list
 * is built once from the pose table, and the byte counts are sums over array lengths.
 */
#include "characters/character_assets.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "archive/properties.hpp"
#include "characters/pose_table.hpp"
#include "characters/sequence_playback.hpp"
#include "base/text.hpp"
#include "common/vec3.hpp"

namespace tavorin::characters {

namespace {

std::vector<std::string_view> distinct_animation_paths() {
  std::vector<std::string_view> paths{player_skeleton_path, umbrella_skydive_path};
  for (const PoseAnimation& row : pose_animations()) {
    const std::string_view path = row.path;
    // The search keeps the first occurrence, so a row that repeats one of the two leading paths or
    // an earlier row adds nothing. The list outlives this call as views, so the text behind the
    // rows must outlive it too.
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
  }
  return paths;
}

}  // namespace

const std::vector<std::string_view>& character_animation_paths() {
  static const std::vector<std::string_view> paths = distinct_animation_paths();
  return paths;
}

bool is_character_animation_path(std::string_view path) {
  const auto& paths = character_animation_paths();
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

}  // namespace tavorin::characters

namespace tavorin::characters {

namespace {

// The store counts its meshes' colours too.
uint64_t stored_mesh_bytes(const import::SkeletalMeshData& mesh) {
  return skeletal_mesh_bytes(mesh) + 4 * uint64_t(mesh.colours.size());
}

uint64_t map_bytes(const SkeletalMeshMap& meshes) {
  uint64_t total = 0;
  for (const auto& [path, mesh] : meshes) total += stored_mesh_bytes(mesh);
  return total;
}

}  // namespace

uint64_t skeletal_mesh_bytes(const import::SkeletalMeshData& mesh) {
  // The first size is widened so that the sum is taken in 64 bits. For example, 9 position, 9
  // normal, 6 texture coordinate and 3 index entries give 4 * 27 = 108 bytes, and 24 skin bytes
  // bring that to 132.
  return 4 * (uint64_t(mesh.positions.size()) + mesh.normals.size() + mesh.uvs.size() + mesh.indices.size()) +
         mesh.bone_indices.size() + mesh.bone_weights.size();
}

uint64_t animation_key_bytes(const import::AnimSequenceData& animation) {
  uint64_t total = 0;
  for (const import::AnimTrack& track : animation.tracks) {
    total += 16 * uint64_t(track.rotation_keys.size()) + 12 * uint64_t(track.translation_keys.size());
    // Key times are optional per track. A track with 10 timed rotation keys and one untimed
    // translation key counts 160 + 40 + 12 = 212 bytes.
    if (track.rotation_key_times) total += 4 * uint64_t(track.rotation_key_times->size());
    if (track.translation_key_times) total += 4 * uint64_t(track.translation_key_times->size());
  }
  return total;
}

uint64_t character_asset_bytes(const std::optional<LobbySequence>& sequence, const CharacterAssetStore& store) {
  uint64_t total = map_bytes(store.part_meshes) + map_bytes(store.held_meshes) + map_bytes(store.glider_meshes);
  for (const auto& [path, animation] : store.animations) {
    // An entry without a sequence marks a failed read and adds nothing.
    if (animation) total += animation_key_bytes(*animation);
  }
  if (store.default_body) total += stored_mesh_bytes(*store.default_body);
  if (store.default_head) total += stored_mesh_bytes(*store.default_head);
  if (sequence) total += sequence_asset_bytes(*sequence);
  return total;
}

void add_player_animation_asset(CharacterAssetStore& store, std::string_view path, const archive::Package* package) {
  if (path == player_skeleton_path) {
    std::optional<import::SkeletonData> skeleton = package ? import::import_skeleton(*package) : std::nullopt;
    // Set on every answer, so a later good package clears an earlier failure, and a later bad one
    // also drops the bones kept before.
    store.skeleton_failed = !skeleton;
    if (skeleton) {
      store.skeleton_bones = std::move(skeleton->bones);
    } else {
      store.skeleton_bones.reset();
    }
    // Read apart from the bones: a package whose skeleton does not import can still give sockets,
    // while a null package empties them.
    store.skeleton_sockets = package ? read_skeleton_sockets(*package) : SocketMap{};
    return;
  }
  std::optional<import::AnimSequenceData> sequence;
  if (package) {
    if (auto imported = import::import_anim_sequence(*package)) sequence = std::move(*imported);
  }
  // Stored even when empty, since the entry's presence is what tells an answered path from one
  // still awaited. A later answer for the path replaces it.
  store.animations.insert_or_assign(std::string(path), std::move(sequence));
}

// Multiplies out three half-angle rotations, the cosine part last. A yaw of 90 alone gives about
// (0, 0, 0.707, 0.707), while a pitch or roll of 90 alone gives -0.707 in the second or first
// component: those two turn the negative way about their axes.
Quat rotator_rotation(const std::array<float, 3>& pitch_yaw_roll) {
  constexpr float half_radians_per_degree = radians_per_degree * 0.5f;
  const float p = pitch_yaw_roll[0] * half_radians_per_degree;
  const float y = pitch_yaw_roll[1] * half_radians_per_degree;
  const float r = pitch_yaw_roll[2] * half_radians_per_degree;
  const float sp = std::sin(p), cp = std::cos(p);
  const float sy = std::sin(y), cy = std::cos(y);
  const float sr = std::sin(r), cr = std::cos(r);
  return {cr * sp * sy - sr * cp * cy, -cr * sp * cy - sr * cp * sy, cr * cp * sy - sr * sp * cy,
          cr * cp * cy + sr * sp * sy};
}

SocketMap read_skeleton_sockets(const archive::Package& package) {
  SocketMap sockets;
  for (const archive::PackageExport& entry : package.exports) {
    if (archive::export_class_view(package, entry) != "SkeletalMeshSocket") continue;
    const auto block = archive::parse_property_block(package, archive::export_data(package, entry));
    if (!block) continue;
    const archive::PropertyMap& properties = block->properties;
    const archive::PropertyValue* name = properties.find("SocketName");
    const archive::PropertyValue* bone = properties.find("BoneName");
    // Both names are required, as the socket name is the key and the bone name is what the pose is
    // searched by.
    if (!name || !name->as_name() || !bone || !bone->as_name()) continue;
    SkeletonSocket socket{.bone = lowercase_ascii(*bone->as_name())};
    if (const archive::PropertyValue* location = properties.find("RelativeLocation"); location && location->as_vector()) {
      socket.transform.translation = *location->as_vector();
    }
    // Without a rotation the zero angles give the identity (0, 0, 0, 1).
    std::array<float, 3> angles{0, 0, 0};
    if (const archive::PropertyValue* rotation = properties.find("RelativeRotation"); rotation && rotation->as_vector()) {
      angles = *rotation->as_vector();
    }
    socket.transform.rotation = rotator_rotation(angles);
    sockets.insert_or_assign(lowercase_ascii(*name->as_name()), std::move(socket));
  }
  return sockets;
}

std::optional<BoneTransform> hand_socket_transform(const CharacterAssetStore& store, const BoneTransformMap& pose,
                                                   HandSide side) {
  const bool left = side == HandSide::left;
  const SocketMap& sockets = store.skeleton_sockets;
  auto socket = sockets.find(left ? "weapon_l" : "weapon_r");
  // Tried only when the weapon socket is absent. A weapon socket whose bone is not posed goes
  // straight on to the hand bone below.
  if (socket == sockets.end()) socket = sockets.find(left ? "lefthand" : "righthand");
  if (socket != sockets.end()) {
    // Socket bones were lower-cased when read, so the pose's keys must be lower-case for this to
    // match.
    if (auto bone = pose.find(socket->second.bone); bone != pose.end()) {
      return compose_bone_transform(bone->second, socket->second.transform);
    }
  }
  if (auto hand = pose.find(left ? "hand_l" : "hand_r"); hand != pose.end()) return hand->second;
  return std::nullopt;
}

}  // namespace tavorin::characters
