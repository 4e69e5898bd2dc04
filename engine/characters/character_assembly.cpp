/*
 * Turns the loaded animations and meshes in the asset store into posed meshes, one set per frame
 * of each pose-table row, keyed by pose, frame and piece. The assembly call walks the table,
 * gathers a row's inputs, works out what is still unbaked, and bakes frame by frame until its
 * vertex budget is spent. A row cut short is parked in the store and resumed by the next call, so
 * callers repeat the call while the store says the bake is unfinished. Skin baking also records
 * hand corrections in the store, which are looked up later per outfit.
 */
#include "characters/character_assembly.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "characters/characters.hpp"
#include "characters/custom_cosmetics.hpp"
#include "characters/equipment_catalog.hpp"
#include "characters/pose_table.hpp"
#include "characters/skinning.hpp"
#include "base/text.hpp"
#include "import/skeletal.hpp"

namespace tavorin::characters {

namespace {

constexpr std::string_view relaxed_idle_path = "/game/animation/game/mainplayer/poses/medium/male/m_nowep_relaxed";
constexpr uint8_t glide_pose = 3;
constexpr uint8_t riding_glide_pose = 13;
constexpr uint8_t umbrella_glide_pose = 15;
constexpr uint8_t looping_jump_pose = 76;
// A vertex counts towards a glider handle when its weight on the handle bone is above this.
constexpr uint8_t handle_weight_threshold = 100;
// Handle vertices lie within this height of the lowest one.
constexpr float handle_height_band = 8;
// The apex sample runs through this many seconds of its animation.
constexpr float apex_sample_span = 0.08f;

const import::AnimSequenceData* loaded_animation(const CharacterAssetStore& store, std::string_view path) {
  auto found = store.animations.find(std::string(path));
  // An entry can be present and still hold no animation; that case and a missing entry both give
  // null.
  return found != store.animations.end() && found->second ? &*found->second : nullptr;
}

// The largest float less than the length. The sample times capped with it stay strictly inside the
// animation.
float below(float length) { return std::nextafter(length, -std::numeric_limits<float>::infinity()); }

bool usable_length(float length) { return std::isfinite(length) && length > 0; }

// Where the jump-up pose is sampled for the apex blend, and where the fall.
float jump_up_time(float length, uint32_t frames) {
  // Samples five frames in, or at the last frame of a shorter row. A 1 s animation gives 0.5 for
  // 10 frames, and 2/3 for 3 frames because frames - 1 is then the smaller number.
  if (!usable_length(length) || frames < 2) return 0;
  return std::min(length * float(std::min<uint32_t>(frames - 1, 5)) / float(frames), below(length));
}
// The fall is sampled one frame in: 0.1 for a 1 s animation of 10 frames. An unusable length or a
// single frame gives 0.
float jump_fall_time(float length, uint32_t frames) {
  if (!usable_length(length) || frames < 2) return 0;
  return std::min(length / float(frames), below(length));
}

float frame_time(uint8_t pose, float length, uint32_t frames, uint32_t frame) {
  if (!usable_length(length) || frames < 2) return 0;
  // Full swings spread their frames over the whole length, while other poses stop one step short
  // of the end. With 5 frames over 1 s, a swing samples 0, 0.25, 0.5, 0.75 and just under 1;
  // another pose samples 0, 0.2, 0.4, 0.6 and 0.8. The early return for fewer than two frames also
  // keeps steps from being 0.
  const uint32_t steps = is_full_swing_pose(pose) ? frames - 1 : frames;
  return std::min(length * float(frame) / float(steps), below(length));
}

BoneTransformMap posed_bone_map(const import::SkeletalMeshData& mesh, const PoseMap& pose) {
  return bone_transform_map(mesh.bones, bone_component_pose(mesh.bones, pose));
}

const Equipment* riding_glider(std::string_view path) {
  for (const Equipment& glider : custom_cosmetics().gliders) {
    if (glider.riding && glider.mesh == path) return &glider;
  }
  return nullptr;
}

bool is_umbrella(std::string_view path) {
  // A path counts either as the umbrella mesh itself or as a virtual glider item whose mesh is
  // that one.
  if (path == umbrella_mesh) return true;
  const EquipmentItem* item = find_virtual_equipment(path);
  return item && item->kind == "glider" && item->mesh == umbrella_mesh;
}

bool is_custom_offhand(std::string_view path) {
  for (const Equipment& pickaxe : custom_cosmetics().pickaxes) {
    if (pickaxe.offhand == path) return true;
  }
  return false;
}

// The inputs one row's frames share.
struct RowInputs {
  // The animation pointers refer into the store, so these inputs are gathered anew in each
  // assembly call and are not kept with a row that is left part-way.
  uint8_t pose = 0;
  uint32_t frames = 1;
  const import::AnimSequenceData* own = nullptr;
  const import::AnimSequenceData* base = nullptr;  // additive codes
  std::optional<PoseMap> jump_up, jump_fall;      // apex codes
  const import::AnimSequenceData* relaxed = nullptr;
};

PoseMap frame_pose(const CharacterAssetStore& store, const RowInputs& row, uint32_t frame) {
  const std::vector<import::SkeletonBone>& bones = *store.skeleton_bones;
  const float t = frame_time(row.pose, row.own->sequence_length, row.frames, frame);
  // Without a base the row is a plain animation and one sample is the whole pose. With a base, the
  // row's own animation is only a layer, and the rest of the function builds the base and the
  // layer separately before combining them.
  if (!row.base) return sample_pose_with_arm_source(row.pose, *row.own, bones, t, row.relaxed);
  float base_time = 0;
  if (row.pose == looping_jump_pose && row.base->sequence_length > 0) {
    // The looping jump can run longer than its base, so the time wraps by the base's own length:
    // 1.3 s over a 0.5 s base samples it at 0.3 s. Other additive poses hold the base at time 0.
    base_time = std::fmod(t, row.base->sequence_length);
  }
  PoseMap base = sample_animation_pose(*row.base, bones, base_time);
  PoseMap layer;
  if (row.jump_up && row.jump_fall) {
    // An apex row passes through three poses: jump-up, apex, fall. As u runs from 0 to 1, s runs
    // from 0 to 2; the first half blends jump-up and apex by s, the second apex and fall by s - 1.
    // With 5 frames, frame 1 has s = 0.5 and blends the first pair by 0.5, frame 2 has s = 1, and
    // frame 3 has s = 1.5 and blends the second pair by 0.5.
    const float u = row.frames >= 2 ? float(frame) / float(row.frames - 1) : 0;
    const float s = 2 * u;
    PoseMap apex = sample_animation_pose(*row.own, bones, apex_sample_span * s);
    layer = u <= 0.5f ? blend_pose_maps(*row.jump_up, apex, s) : blend_pose_maps(std::move(apex), *row.jump_fall, s - 1);
  } else {
    layer = sample_animation_pose(*row.own, bones, t);
  }
  return apply_additive_layer(bones, std::move(base), layer);
}

// The gliders a row bakes, among those not baked yet: the glide pose fits the plain
// gliders between the hands, the riding pose bakes the riding ones, the umbrella pose
// the umbrellas; other rows bake none.
std::vector<std::string> row_gliders(const CharacterAssetStore& store, uint8_t pose) {
  std::vector<std::string> paths;
  for (const auto& [path, mesh] : store.glider_meshes) {
    // Baked gliders are remembered by path alone, unlike held items and skins, which are
    // remembered by path and pose. Once one row has baked a glider, no other row does so again.
    if (store.baked_gliders.contains(path)) continue;
    const bool riding = riding_glider(path) != nullptr, umbrella = is_umbrella(path);
    if ((pose == glide_pose && !riding && !umbrella) || (pose == riding_glide_pose && riding) ||
        (pose == umbrella_glide_pose && umbrella)) {
      paths.push_back(path);
    }
  }
  return paths;
}

// The held items a row bakes: those shown in the pose and not baked in it yet.
std::vector<std::string> row_held_items(const CharacterAssetStore& store, uint8_t pose) {
  std::vector<std::string> paths;
  for (const auto& [path, mesh] : store.held_meshes) {
    if (held_item_in_pose(pose, path) && !store.baked_held.contains({path, pose})) paths.push_back(path);
  }
  return paths;
}

// Row lists hold paths and can outlive a call, so a mesh may be gone by the time its path is
// looked up; null lets the bakers skip it.
const import::SkeletalMeshData* mesh_in(const SkeletalMeshMap& meshes, const std::string& path) {
  auto found = meshes.find(path);
  return found != meshes.end() ? &found->second : nullptr;
}

// Bakes the row's gliders in one frame, noting in `baked` each that gave a mesh.
void bake_gliders(const CharacterAssetStore& store, const RowInputs& row, uint32_t frame,
                  const BoneTransformMap& body, std::span<const std::string> gliders, std::set<std::string>& baked,
                  std::vector<PosedMesh>& out) {
  auto append = [&](const std::string& path, import::MeshArrays mesh) {
    // Keyed under the glide code whichever of the three rows bakes it, so a lookup need not know
    // the kind of glider: frame 2 of a riding glider is also "pose/3/2/glider" followed by its
    // path.
    out.push_back({pose_mesh_key(glide_pose, frame, "glider" + path), std::move(mesh)});
    baked.insert(path);
  };
  if (row.pose == glide_pose) {
    auto right = body.find("hand_r"), left = body.find("hand_l");
    // The plain gliders hang between both hands, so a body lacking either bone bakes none of them,
    // and they stay pending.
    if (right == body.end() || left == body.end()) return;
    for (const std::string& path : gliders) {
      const import::SkeletalMeshData* mesh = mesh_in(store.glider_meshes, path);
      if (!mesh) continue;
      const auto points = glider_handle_points(*mesh);
      if (!points) continue;
      // The order of both pairs matters: the first handle point is the mean of the negative X side
      // and is listed against the right hand, the second against the left. Swapping one pair alone
      // would turn the glider round.
      auto fitted = fit_mesh_to_segment(*mesh, *points, {right->second.translation, left->second.translation});
      if (fitted) append(path, std::move(*fitted));
    }
  } else if (row.pose == riding_glide_pose) {
    for (const std::string& path : gliders) {
      const import::SkeletalMeshData* mesh = mesh_in(store.glider_meshes, path);
      // Riding gliders are packed with their stored positions and normals, so their geometry is
      // the same in each frame; it is still emitted per frame to keep the keys uniform.
      if (mesh) append(path, import::pack_skinned_mesh(*mesh, mesh->positions, mesh->normals));
    }
  } else if (row.pose == umbrella_glide_pose) {
    auto right = body.find("hand_r");
    const import::AnimSequenceData* umbrella = loaded_animation(store, umbrella_skydive_path);
    if (right == body.end() || !umbrella) return;
    for (const std::string& path : gliders) {
      const import::SkeletalMeshData* mesh = mesh_in(store.glider_meshes, path);
      if (!mesh) continue;
      // The umbrella's own animation is stretched over the row's frames, whatever its length: 2 s
      // over 10 frames advances 0.2 s per frame and ends at 1.8 s.
      const float time = umbrella->sequence_length * float(frame) / float(row.frames);
      auto posed = pose_weapon_at_handle(*mesh, *umbrella, time, right->second.translation);
      if (posed) append(path, std::move(*posed));
    }
  }
}

// Bakes the row's held items in one frame, noting in `baked` each that gave a mesh.
void bake_held_items(const CharacterAssetStore& store, uint8_t pose, uint32_t frame, const BoneTransformMap& body,
                     std::span<const std::string> held, std::set<std::string>& baked, std::vector<PosedMesh>& out) {
  const auto right = hand_socket_transform(store, body, HandSide::right);
  // The right hand is the default attachment, so without it nothing is baked in this frame, custom
  // offhand items included.
  if (!right) return;
  for (const std::string& path : held) {
    const import::SkeletalMeshData* mesh = mesh_in(store.held_meshes, path);
    if (!mesh) continue;
    std::optional<BoneTransform> attachment = right;
    if (is_custom_offhand(path)) {
      attachment = hand_socket_transform(store, body, HandSide::left);
      if (!attachment) continue;
    }
    // The turn has no translation and is composed inside the attachment, so the item rotates about
    // its own origin before it is moved to the hand.
    const BoneTransform turn{rotator_rotation(custom_offhand_rotation(path)), {0, 0, 0}};
    out.push_back({pose_mesh_key(pose, frame, "held" + path),
                   transform_mesh_rigid(*mesh, compose_bone_transform(*attachment, turn))});
    baked.insert(path);
  }
}

const import::SkeletalMeshData* store_mesh(const CharacterAssetStore& store, std::string_view path) {
  // The default head and body live outside the part meshes, so their paths are resolved first.
  // This lets a skin part name the default body as its owner.
  if (path == default_head_mesh_path) return store.default_head ? &*store.default_head : nullptr;
  if (path == default_body_mesh_path) return store.default_body ? &*store.default_body : nullptr;
  auto found = store.part_meshes.find(std::string(path));
  return found != store.part_meshes.end() ? &found->second : nullptr;
}

// One skin part in one frame; false when something it needs is missing.
bool bake_skin_part(CharacterAssetStore& store, const std::string& part_path, const CharacterPartDefinition& part,
                    uint8_t pose, uint32_t frame, const PoseMap& pose_map, const BoneTransformMap& body,
                    std::vector<PosedMesh>& out) {
  const import::SkeletalMeshData* mesh = store_mesh(store, part.mesh_path);
  if (!mesh) return false;
  import::MeshArrays posed;
  const std::optional<std::string> owner = part_owner_body_mesh(part_path);
  // A part without an owner is a body in its own right: it is skinned by its own skeleton, and its
  // hand correction is recorded. An owned part follows its owner's posed bones instead, either by
  // bone overrides or, when it names a socket, as a rigid piece fixed there.
  if (!owner) {
    const BoneTransformMap part_bones = posed_bone_map(*mesh, pose_map);
    // Recorded by mesh path rather than part path, so parts that share a mesh share one entry per
    // pose and frame. The prune function has to merge their wanted codes for the same reason.
    store.hand_retargets.insert_or_assign(HandRetargetKey{part.mesh_path, pose, frame},
                                          hand_retarget_transforms(store, body, part_bones));
    posed = skin_mesh_in_pose(*mesh, pose_map);
  } else {
    const import::SkeletalMeshData* owner_mesh = store_mesh(store, *owner);
    if (!owner_mesh) return false;
    const BoneTransformMap owner_bones = posed_bone_map(*owner_mesh, pose_map);
    if (!part.attach_socket) {
      posed = skin_mesh_with_bone_overrides(*mesh, owner_bones);
    } else {
      // Two lookups place the piece: the socket names a bone, and the owner's posed skeleton gives
      // that bone's transform. Either one missing fails the part for this frame.
      auto socket = store.skeleton_sockets.find(*part.attach_socket);
      if (socket == store.skeleton_sockets.end()) return false;
      auto bone = owner_bones.find(socket->second.bone);
      if (bone == owner_bones.end()) return false;
      posed = transform_mesh_rigid(*mesh, compose_bone_transform(bone->second, socket->second.transform));
    }
  }
  // Overrides match slots by index and stop at the shorter list. An empty override keeps the
  // mesh's own slot, so an empty one followed by a name changes only slot 1 of a three-slot mesh.
  for (size_t i = 0; i < part.material_overrides.size() && i < posed.slot_names.size(); ++i) {
    if (part.material_overrides[i]) posed.slot_names[i] = *part.material_overrides[i];
  }
  out.push_back({pose_mesh_key(pose, frame, "skin" + part_path), std::move(posed)});
  return true;
}

// The row's inputs, or none when the row is filtered out or an animation it needs is
// missing.
std::optional<RowInputs> row_inputs(const CharacterAssetStore& store, const PoseAnimation& row) {
  const uint8_t c = row.pose;
  // With a set of lobby codes, exactly those codes pass, additive ones included. Without one, the
  // plain codes pass and the additive ones are left out.
  if (store.lobby_pose_codes ? !store.lobby_pose_codes->contains(c) : is_additive_pose(c)) return std::nullopt;
  if (store.animations.empty()) return std::nullopt;
  RowInputs inputs{.pose = c, .frames = row.frames, .own = loaded_animation(store, row.path)};
  if (!inputs.own) return std::nullopt;
  if (is_additive_pose(c)) {
    // An additive row needs an animation stored as additive and a loaded base to lay it over;
    // otherwise the row is skipped and can be tried again in a later call.
    if (!inputs.own->additive) return std::nullopt;
    inputs.base = loaded_animation(store, pose_animation(*additive_base_pose(c)).path);
    if (!inputs.base) return std::nullopt;
  }
  if (const auto apex = apex_blend(c)) {
    const PoseAnimation& up_row = pose_animation(apex->from);
    const PoseAnimation& fall_row = pose_animation(apex->to);
    const import::AnimSequenceData* up = loaded_animation(store, up_row.path);
    const import::AnimSequenceData* fall = loaded_animation(store, fall_row.path);
    if (!up || !fall) return std::nullopt;
    const auto& bones = *store.skeleton_bones;
    // Both poses are sampled at fixed times, so they are computed once per row here instead of
    // once per frame.
    inputs.jump_up = sample_animation_pose(*up, bones, jump_up_time(up->sequence_length, up_row.frames));
    inputs.jump_fall = sample_animation_pose(*fall, bones, jump_fall_time(fall->sequence_length, fall_row.frames));
  }
  // Optional, unlike the animations above: a missing relaxed idle stays null and does not drop the
  // row.
  inputs.relaxed = loaded_animation(store, relaxed_idle_path);
  return inputs;
}

}  // namespace

std::string pose_mesh_key(uint8_t pose, uint32_t frame, std::string_view piece) {
  // Asked for every drawn character and held item of every frame: one allocation.
  char numbers[24];
  // Three characters hold the largest pose code, 255. The frame needs at most ten digits, and its
  // limit leaves a byte free for the closing slash.
  char* end = std::to_chars(numbers, numbers + 3, unsigned(pose)).ptr;
  *end++ = '/';
  end = std::to_chars(end, numbers + sizeof numbers - 1, frame).ptr;
  *end++ = '/';
  std::string key;
  // The 5 is the length of "pose/", which makes the reservation exact: pose 3, frame 12 and piece
  // "body" give "pose/3/12/body", 5 + 5 + 4 = 14 characters.
  key.reserve(5 + size_t(end - numbers) + piece.size());
  key += "pose/";
  key.append(numbers, end);
  key += piece;
  return key;
}

// Finds where the hands hold a glider: takes the vertices bound to the bone named "handles", keeps
// the lowest band of them, splits that by the sign of X, and returns the mean of each side,
// negative X first.
std::optional<std::array<Vec3, 2>> glider_handle_points(const import::SkeletalMeshData& mesh) {
  // The bone count stands for "not found", since no bone has that index.
  size_t handle = mesh.bones.size();
  for (size_t i = 0; i < mesh.bones.size(); ++i) {
    if (mesh.bones[i].name.size() == 7 && lowercase_ascii(mesh.bones[i].name) == "handles") {
      handle = i;
      break;
    }
  }
  if (handle == mesh.bones.size() || handle > 255) return std::nullopt;
  std::vector<Vec3> points;
  const size_t vertices = mesh.positions.size() / 3;
  for (size_t v = 0; v < vertices; ++v) {
    bool bound = false;
    // Each vertex has eight influence slots. Arrays shorter than the vertex count end the scan
    // early, leaving the vertex unbound rather than reading past them.
    for (size_t slot = v * 8; slot < v * 8 + 8; ++slot) {
      if (slot >= mesh.bone_indices.size() || slot >= mesh.bone_weights.size()) break;
      // One slot has to pass the threshold by itself; weights are not added up, so two slots of 60
      // on the handle bone do not count.
      if (mesh.bone_indices[slot] == handle && mesh.bone_weights[slot] > handle_weight_threshold) bound = true;
    }
    const Vec3 p{mesh.positions[3 * v], mesh.positions[3 * v + 1], mesh.positions[3 * v + 2]};
    // A non-finite coordinate would spoil the minimum and the means below, so such a vertex is
    // dropped here.
    if (bound && std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) points.push_back(p);
  }
  if (points.empty()) return std::nullopt;
  float z_min = points.front()[2];
  for (const Vec3& p : points) z_min = std::min(z_min, p[2]);
  Vec3 sums[2]{{0, 0, 0}, {0, 0, 0}};
  size_t counts[2]{0, 0};
  for (const Vec3& p : points) {
    // The band is inclusive at the top: with the lowest vertex at 10, heights up to 18 stay. An X
    // of exactly 0 goes to the second side.
    if (p[2] > z_min + handle_height_band) continue;
    const int side = p[0] < 0 ? 0 : 1;
    for (int i = 0; i < 3; ++i) sums[side][i] += p[i];
    ++counts[side];
  }
  // Both grips are required, which also keeps the divisions below from dividing by zero.
  if (!counts[0] || !counts[1]) return std::nullopt;
  std::array<Vec3, 2> means;
  for (int side = 0; side < 2; ++side) {
    for (int i = 0; i < 3; ++i) means[side][i] = sums[side][i] / float(counts[side]);
  }
  return means;
}

HandRetarget hand_retarget_transforms(const CharacterAssetStore& store, const BoneTransformMap& body,
                                      const BoneTransformMap& part) {
  HandRetarget retarget;
  for (HandSide side : {HandSide::right, HandSide::left}) {
    // The result undoes the plain body's hand and then applies the part's, so it carries something
    // placed at the body's hand over to the part's hand. A side whose socket is not found in both
    // skeletons stays unset, without affecting the other side.
    const auto body_hand = hand_socket_transform(store, body, side);
    const auto part_hand = hand_socket_transform(store, part, side);
    if (!body_hand || !part_hand) continue;
    (side == HandSide::right ? retarget.right : retarget.left) =
        compose_bone_transform(*part_hand, invert_bone_transform(*body_hand));
  }
  return retarget;
}

std::optional<BoneTransform> outfit_hand_retarget(const CharacterAssetStore& store,
                                                  std::optional<std::string_view> outfit, uint8_t pose,
                                                  uint32_t frame, HandSide side) {
  const auto parts = outfit_meshes(outfit);
  if (!parts) return std::nullopt;
  for (std::string_view part_path : *parts) {
    // Owned parts never record a correction, so only the outfit's ownerless parts are looked up.
    if (part_owner_body_mesh(part_path)) continue;
    auto part = store.part_definitions.find(std::string(part_path));
    if (part == store.part_definitions.end()) continue;
    auto retarget = store.hand_retargets.find(HandRetargetKey{part->second.mesh_path, pose, frame});
    if (retarget == store.hand_retargets.end()) continue;
    // The first recorded part decides. If its entry has no value for this side, the answer is
    // empty and later parts are not tried.
    return side == HandSide::right ? retarget->second.right : retarget->second.left;
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, const CharacterPartDefinition*>> pending_skin_parts(
    const CharacterAssetStore& store, uint8_t pose) {
  std::vector<std::pair<std::string, const CharacterPartDefinition*>> pending;
  for (const auto& [path, part] : store.part_definitions) {
    if (store.baked_skins.contains({path, pose})) continue;
    // No wanted table means each unbaked part is wanted; with a table, a part absent from it is
    // not.
    if (store.wanted_skin_codes) {
      auto wanted = store.wanted_skin_codes->find(path);
      if (wanted == store.wanted_skin_codes->end() || !wanted->second.contains(pose)) continue;
    }
    // The pointer refers to the definition inside the store, so it must not be kept beyond changes
    // to that entry.
    pending.emplace_back(path, &part);
  }
  return pending;
}

void prune_hand_retargets(CharacterAssetStore& store, const std::map<std::string, std::set<uint8_t>>& wanted) {
  // The codes each skin mesh is still wanted in, merged over the parts that share it;
  // a part whose definition has not arrived has no mesh yet and keeps nothing.
  std::map<std::string, std::set<uint8_t>> meshes;
  for (const auto& [part_path, codes] : wanted) {
    auto part = store.part_definitions.find(part_path);
    if (part == store.part_definitions.end()) continue;
    // Merging matters when parts share a mesh: codes 3 from one and 76 from another must both
    // survive, or pruning would discard a correction the other part still uses.
    meshes[part->second.mesh_path].insert(codes.begin(), codes.end());
  }
  std::erase_if(store.hand_retargets, [&meshes](const auto& entry) {
    const auto& [mesh_path, pose, frame] = entry.first;
    auto found = meshes.find(mesh_path);
    return found == meshes.end() || !found->second.contains(pose);
  });
}

namespace {

using RowInProgress = CharacterAssetStore::RowInProgress;

// What the row bakes, or none when nothing of it is pending.
std::optional<RowInProgress> pending_row(const CharacterAssetStore& store, uint8_t pose) {
  RowInProgress row{.pose = pose, .body = !store.baked_body_codes.contains(pose)};
  // Only the paths are kept, because a row may wait in the store between calls while definitions
  // change; the baker looks them up again.
  for (const auto& [path, part] : pending_skin_parts(store, pose)) row.skins.push_back(path);
  row.held = row_held_items(store, pose);
  row.gliders = row_gliders(store, pose);
  if (!row.body && row.held.empty() && row.gliders.empty() && row.skins.empty()) return std::nullopt;
  return row;
}

uint64_t vertex_count(const std::vector<PosedMesh>& meshes, size_t from) {
  uint64_t vertices = 0;
  for (size_t i = from; i < meshes.size(); ++i) vertices += meshes[i].mesh.positions.size() / 3;
  return vertices;
}

// Bakes the row's frames from `row.next_frame` on. Stops after a frame once `budget`
// vertices have been baked and more frames remain; true once the last frame is done.
bool bake_row_frames(CharacterAssetStore& store, const RowInputs& inputs, RowInProgress& row, uint64_t& budget,
                     std::vector<PosedMesh>& out) {
  std::vector<std::pair<std::string, const CharacterPartDefinition*>> skins;
  // A definition removed since the row began is skipped, and its part is not marked as baked
  // unless an earlier frame already produced it.
  for (const std::string& path : row.skins) {
    if (auto part = store.part_definitions.find(path); part != store.part_definitions.end()) {
      skins.emplace_back(path, &part->second);
    }
  }
  for (; row.next_frame < inputs.frames; ++row.next_frame) {
    // Checked before a frame, so a frame is never split and the budget may be overshot. With 1000
    // vertices and frames of 600, two frames are baked, 1200 in all, before the row stops. Running
    // out on the last frame still counts as finished, because the loop ends first.
    if (budget == 0) return false;
    const uint32_t k = row.next_frame;
    const size_t first = out.size();
    const PoseMap pose = frame_pose(store, inputs, k);
    // Needed even when the body itself is already baked: gliders, held items and hand corrections
    // are all placed against the default body's bones.
    const BoneTransformMap body_bones = posed_bone_map(*store.default_body, pose);
    bake_gliders(store, inputs, k, body_bones, row.gliders, row.gliders_baked, out);
    bake_held_items(store, row.pose, k, body_bones, row.held, row.held_baked, out);
    if (row.body) {
      out.push_back({pose_mesh_key(row.pose, k, "body"), skin_mesh_in_pose(*store.default_body, pose)});
      out.push_back({pose_mesh_key(row.pose, k, "head"), skin_mesh_with_bone_overrides(*store.default_head, body_bones)});
    }
    for (const auto& [path, part] : skins) {
      if (bake_skin_part(store, path, *part, row.pose, k, pose, body_bones, out)) row.skins_baked.insert(path);
    }
    // Clamped at 0, since the budget is unsigned and the last frame can cost more than is left.
    budget -= std::min(budget, vertex_count(out, first));
  }
  // Marks are set only after the last frame, so an unfinished row never looks baked. Gliders, held
  // items and skins that gave no mesh are left out and stay pending for a later call.
  store.baked_body_codes.insert(row.pose);
  for (const std::string& path : row.skins_baked) store.baked_skins.emplace(path, row.pose);
  for (const std::string& path : row.held_baked) store.baked_held.emplace(path, row.pose);
  store.baked_gliders.insert(row.gliders_baked.begin(), row.gliders_baked.end());
  return true;
}

}  // namespace

std::vector<PosedMesh> assemble_cosmetic_character(CharacterAssetStore& store, uint64_t vertex_budget) {
  // Without these three nothing can be posed, so the call returns before touching the parked row
  // or the flags.
  if (!store.default_body || !store.default_head || !store.skeleton_bones) return {};
  std::vector<PosedMesh> out;
  // At least one frame is baked per call, however small the budget.
  uint64_t budget = std::max<uint64_t>(vertex_budget, 1);
  store.bake_unfinished = false;
  // A row left part-way is finished first, as it began, while its animations stay.
  if (std::optional<RowInProgress> row = std::exchange(store.row_in_progress, std::nullopt)) {
    // The row has already been taken out of the store. If its inputs are gone, its progress is
    // dropped, and the table walk starts it again from its first frame once they return.
    const std::optional<RowInputs> inputs = row_inputs(store, pose_animation(row->pose));
    if (inputs && !bake_row_frames(store, *inputs, *row, budget, out)) {
      store.row_in_progress = std::move(row);
      store.bake_unfinished = true;
      return out;
    }
  }
  for (const PoseAnimation& table_row : pose_animations()) {
    const std::optional<RowInputs> inputs = row_inputs(store, table_row);
    if (!inputs) continue;
    // Recorded before the pending check, so a row with nothing left to bake still has its length
    // refreshed.
    store.pose_lengths.insert_or_assign(table_row.pose, inputs->own->sequence_length);
    std::optional<RowInProgress> row = pending_row(store, table_row.pose);
    if (!row) continue;
    if (!bake_row_frames(store, *inputs, *row, budget, out)) {
      // A row can be parked before its first frame, when the previous row used up the budget
      // exactly at its end.
      store.row_in_progress = std::move(row);
      store.bake_unfinished = true;
      return out;
    }
  }
  // Reached only when the walk gets through the table. Rows skipped for missing animations do not
  // prevent it, so the flag speaks for the assets present in this call.
  store.assembled = true;
  return out;
}

}  // namespace tavorin::characters
