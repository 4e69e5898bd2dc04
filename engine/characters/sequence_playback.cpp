/*
 * Plays a looping lobby sequence. The clock is wrapped into sequence time, and for that time each
 * actor gets its running animation key, visibility, position and basis. Two consumers share these
 * states: sequence_instances turns them into draw instances, and bake_lobby_sequence_poses skins
 * the meshes whose animation or frame has changed since their last bake. The store functions fill
 * the maps that baking reads; an actor whose mesh, animation or skeleton isn't there yet is
 * skipped without a cache entry, so a later call picks it up.
 */
#include "characters/sequence_playback.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "characters/pose.hpp"
#include "characters/skinning.hpp"
#include "common/vec3.hpp"
#include "import/anim.hpp"
#include "import/object_reads.hpp"

namespace tavorin::characters {

namespace {

// The largest frame number a float can give below 2^32.
constexpr float last_float_frame = 4294967040.0f;

// The last element, searching from the end, whose time is at most t; none for NaN.
template <class T, class Time>
const T* last_at_or_before(const std::vector<T>& list, float t, Time time) {
  // With elements in ascending time, the first hit from the end is the latest one begun. Of equal
  // times the later element wins: for times 0, 2, 2, 5 and t = 2 it is the third.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (time(*it) <= t) return &*it;
  }
  return nullptr;
}

// The range checks come first because converting a float outside the range of uint32_t is
// undefined; the negated comparison sends NaN to 0 too.
uint32_t saturating_frame(float value) {
  if (!(value >= 0)) return 0;
  if (value > last_float_frame) return UINT32_MAX;
  return uint32_t(value);
}

float animation_length(const SequenceAssets& assets, std::string_view path) {
  // An animation that isn't stored counts as length 0, which leaves key_animation_time no span to
  // play.
  auto found = assets.animation(path);
  return found ? found->first->sequence_length : 0.0f;
}

// How far into its animation the key is, t seconds into the sequence.
float key_animation_time(const AnimControlKey& key, float t, float length) {
  // Take length 4, both offsets 0.5, start_time 2 and rate 1. The span is 3, and at t = 9 the
  // played time is 7. Looping gives position 1 and time 1.5, or 2.5 in reverse; without looping
  // the position stops at 3, time 3.5, before the end cap.
  float span = length - key.start_offset - key.end_offset;
  if (!(span > 0)) span = 0;  // NaN too
  const float played = (t - key.start_time) * key.play_rate;
  float pos;
  if (span > 0 && key.looping) {
    pos = std::fmod(played, span);
    // A play rate so large that the played time overflows still lands somewhere in
    // the loop: the same product, wide enough not to overflow.
    if (!std::isfinite(pos)) {
      pos = float(std::fmod(double(t - key.start_time) * double(key.play_rate), double(span)));
    }
    // fmod keeps the sign of the played time, so a negative play rate lands below 0: -1 in a span
    // of 3 becomes 2.
    if (pos < 0) pos += span;
  } else {
    // A looping key with an empty span comes here as well, since fmod by 0 would give NaN.
    pos = std::min(played, span);
  }
  if (key.reverse) pos = span - pos;
  float time = key.start_offset + pos;
  if (!std::isnan(length)) time = std::min(time, animation_end_factor * length);
  // An animation without a finite length gives no finite place in it: the key's start.
  return std::isfinite(time) ? time : key.start_offset;
}

float finite_or_limit(double value) {
  constexpr double most = std::numeric_limits<float>::max();
  return float(std::clamp(value, -most, most));
}

}  // namespace

std::optional<std::pair<const import::AnimSequenceData*, std::string_view>> SequenceAssets::animation(
    std::string_view path) const {
  // The sequence's own animations win over the characters' ones. The pointer and path returned
  // refer to stored data, so don't keep them across a store_animation_package call for the same
  // path.
  if (auto found = sequence.animations.find(std::string(path)); found != sequence.animations.end()) {
    return std::pair{&found->second.animation, std::string_view(found->second.skeleton_path)};
  }
  // The characters read every animation of theirs against the player skeleton.
  if (characters) {
    auto found = characters->animations.find(std::string(path));
    if (found != characters->animations.end() && found->second) {
      return std::pair{&*found->second, player_skeleton_path};
    }
  }
  return std::nullopt;
}

const std::vector<import::SkeletonBone>* SequenceAssets::skeleton(std::string_view path) const {
  if (auto found = sequence.skeletons.find(std::string(path)); found != sequence.skeletons.end()) {
    return &found->second.bones;
  }
  if (characters && path == player_skeleton_path && characters->skeleton_bones) return &*characters->skeleton_bones;
  return nullptr;
}

std::optional<float> sequence_time(const LobbySequence& sequence, float clock) {
  // The negated test turns away a NaN length along with 0 and negative ones. With length 30, clock
  // 65 gives 5, and a negative clock gives 0.
  if (!std::isfinite(clock) || !(sequence.length > 0)) return std::nullopt;
  return std::fmod(std::max(clock, 0.0f), sequence.length);
}

SequenceVector evaluate_curve(std::span<const CurvePoint> points, float t) {
  if (points.empty()) return {0, 0, 0};
  if (t < points.front().in_val) return points.front().out_val;
  size_t i = 0;
  if (t >= points.front().in_val) {
    // Points must ascend by in_val. The test above ensures that the first point is not after t, so
    // the result lies past begin and subtracting 1 can't wrap. Of points with equal in_val the
    // last one starts the segment.
    auto after = std::upper_bound(points.begin(), points.end(), t,
                                  [](float value, const CurvePoint& point) { return value < point.in_val; });
    i = size_t(after - points.begin()) - 1;
  }
  const CurvePoint& from = points[i];
  if (i + 1 == points.size()) return from.out_val;
  const CurvePoint& to = points[i + 1];
  const float gap = to.in_val - from.in_val;
  // The left point's mode governs the whole segment. Testing the gap first keeps the division
  // below from dividing by zero.
  if (!(gap > 0) || from.interp_mode == "CIM_Constant") return from.out_val;
  const float a = std::clamp((t - from.in_val) / gap, 0.0f, 1.0f);
  SequenceVector out{};
  if (from.interp_mode == "CIM_Linear") {
    for (size_t k = 0; k < 3; ++k) {
      out[k] = from.out_val[k] + a * (to.out_val[k] - from.out_val[k]);
      // Points near the ends of the float range overflow their difference; the same
      // blend in double precision stays between them.
      if (!std::isfinite(out[k])) {
        out[k] = finite_or_limit(double(from.out_val[k]) + double(a) * (double(to.out_val[k]) - double(from.out_val[k])));
      }
    }
    return out;
  }
  // Any other mode is a cubic Hermite curve. Tangents are slopes per unit of in_val, hence the
  // factor gap. With zero tangents and a = 0.25, h00 is 0.84375 and h01 is 0.15625, so going from
  // 10 to 30 gives 13.125 where linear gives 15.
  const float a2 = a * a, a3 = a2 * a;
  const float h00 = 2 * a3 - 3 * a2 + 1;
  const float h10 = a3 - 2 * a2 + a;
  const float h01 = 3 * a2 - 2 * a3;
  const float h11 = a3 - a2;
  for (size_t k = 0; k < 3; ++k) {
    out[k] = h00 * from.out_val[k] + h10 * gap * from.leave_tangent[k] + h01 * to.out_val[k] +
             h11 * gap * to.arrive_tangent[k];
    // A huge gap times a tangent overflows (and times a zero weight gives NaN): the
    // same curve in double precision, held at the float range's ends.
    if (!std::isfinite(out[k])) {
      const double g = double(to.in_val) - double(from.in_val);
      out[k] = finite_or_limit(double(h00) * from.out_val[k] + double(h10) * g * from.leave_tangent[k] +
                               double(h01) * to.out_val[k] + double(h11) * g * to.arrive_tangent[k]);
    }
  }
  return out;
}

SequenceBasis euler_basis(const SequenceVector& degrees, const SequenceVector& scale) {
  const float roll = degrees[0] * radians_per_degree;
  const float pitch = degrees[1] * radians_per_degree;
  const float yaw = degrees[2] * radians_per_degree;
  const float sr = std::sin(roll), cr = std::cos(roll);
  const float sp = std::sin(pitch), cp = std::cos(pitch);
  const float sy = std::sin(yaw), cy = std::cos(yaw);
  const auto [sx, sy_scale, sz] = scale;
  // Each row is the image of one local axis, multiplied by that axis's scale. A yaw of 90 degrees
  // alone at scale 1 sends x to (0, 1, 0) and y to (-1, 0, 0).
  return {{{cp * cy * sx, cp * sy * sx, sp * sx},
           {(sr * sp * cy - cr * sy) * sy_scale, (sr * sp * sy + cr * cy) * sy_scale, -sr * cp * sy_scale},
           {-(cr * sp * cy + sr * sy) * sz, (cy * sr - cr * sp * sy) * sz, cr * cp * sz}}};
}

std::optional<SequenceActorState> actor_state_at(const LobbySequenceActor& actor, float t,
                                                 const SequenceAssets& assets) {
  const AnimControlKey* key =
      last_at_or_before(actor.animation, t, [](const AnimControlKey& k) { return k.start_time; });
  // Until its first animation key begins an actor has no state, so it is neither drawn nor baked.
  if (!key) return std::nullopt;
  SequenceActorState state;
  state.name = actor.name;
  state.key = actor.key;
  state.mesh = actor.mesh;
  state.animation = key->animation;
  if (const VisibilityKey* shown = last_at_or_before(actor.visibility, t, [](const VisibilityKey& k) { return k.time; })) {
    state.visible = shown->visible;
  }
  state.animation_time = key_animation_time(*key, t, animation_length(assets, key->animation));
  state.position = evaluate_curve(actor.position, t);
  state.basis = euler_basis(evaluate_curve(actor.rotation, t), actor.scale);
  return state;
}

std::vector<SequenceActorState> sequence_animations_at(const SequenceAssets& assets, float t) {
  std::vector<SequenceActorState> states;
  for (const LobbySequenceActor& actor : assets.sequence.actors) {
    // Hidden actors are included; both callers test visible themselves.
    if (auto state = actor_state_at(actor, t, assets)) states.push_back(*state);
  }
  return states;
}

DrawList sequence_instances(const SequenceAssets& assets, float lobby_clock, uint32_t first_instance,
                            const MeshDrawsFn& draws) {
  DrawList out;
  const std::optional<float> t = sequence_time(assets.sequence, lobby_clock);
  if (!t) return out;
  for (const SequenceActorState& figure : sequence_animations_at(assets, *t)) {
    if (!figure.visible || figure.mesh.empty()) continue;
    // The index passed is the slot the instance appended below will take, so it must be read
    // before appending. Skipping a figure without batches before that point leaves no gap in the
    // numbering.
    std::optional<std::vector<DrawBatch>> batches = draws(figure.key, first_instance + out.instance_count(), 1);
    if (!batches) continue;
    const auto& [x, y, z] = figure.position;
    append_instance(out.instances, MeshInstance{.ax = figure.basis[0],
                                                .ay = figure.basis[1],
                                                .az = figure.basis[2],
                                                .at = {x, y + lobby_offset_y, z},
                                                .tint = {1, 1, 1, 1},
                                                .material_time_offset = 0});
    out.batches.insert(out.batches.end(), batches->begin(), batches->end());
  }
  return out;
}

std::vector<BakedSequencePose> bake_lobby_sequence_poses(LobbySequence& sequence, float clock,
                                                         const CharacterAssetStore* characters) {
  std::vector<BakedSequencePose> baked;
  const std::optional<float> t = sequence_time(sequence, clock);
  if (!t) return baked;
  const SequenceAssets assets{sequence, characters};
  for (const SequenceActorState& state : sequence_animations_at(assets, *t)) {
    if (!state.visible) continue;
    auto mesh = sequence.meshes.find(std::string(state.mesh));
    if (mesh == sequence.meshes.end()) continue;
    auto animation = assets.animation(state.animation);
    if (!animation) continue;
    const std::vector<import::SkeletonBone>* bones = assets.skeleton(animation->second);
    if (!bones) continue;
    const uint32_t frame = saturating_frame(std::floor(state.animation_time * sequence_frames_per_second));
    const SequencePose pose{std::string(state.animation), frame};
    auto cached = sequence.pose_cache.find(std::string(state.key));
    // Within one frame the pose can't change, so the costly sampling and skinning are skipped.
    if (cached != sequence.pose_cache.end() && cached->second == pose) continue;
    const import::AnimSequenceData& sampled = *animation->first;
    // Sampling at the frame's own time rather than the exact one makes the result depend only on
    // what the cache compares. The cap matters because sample_animation_pose wraps its time by the
    // sequence length.
    const float time =
        std::min(float(frame) / sequence_frames_per_second, animation_end_factor * sampled.sequence_length);
    const PoseMap bone_pose = sample_animation_pose(sampled, *bones, time);
    baked.push_back({std::string(state.key), skin_mesh_in_pose(mesh->second, bone_pose)});
    // Recorded only after a bake. The same pose isn't returned again while it stays cached, so the
    // caller must keep the mesh it was given.
    sequence.pose_cache.insert_or_assign(std::string(state.key), pose);
  }
  return baked;
}

std::vector<std::string> sequence_asset_paths(const LobbySequence& sequence) {
  std::vector<std::string> paths;
  std::unordered_set<std::string_view> seen;
  for (const LobbySequenceActor& actor : sequence.actors) {
    if (seen.insert(actor.mesh).second) paths.push_back(actor.mesh);
  }
  return paths;
}

std::optional<std::string> sequence_actor_asset(const LobbySequence& sequence, std::string_view mesh_path) {
  for (const LobbySequenceActor& actor : sequence.actors) {
    // When actors share a mesh, the first one's material stands for all of them.
    if (actor.mesh == mesh_path) return actor.material;
  }
  return std::nullopt;
}

void store_sequence_asset(LobbySequence& sequence, std::string_view path, import::SkeletalMeshData mesh) {
  sequence.meshes.insert_or_assign(std::string(path), std::move(mesh));
}

void store_animation_package(LobbySequence& sequence, std::string_view path, const archive::Package& package) {
  if (std::optional<import::SkeletonData> skeleton = import::import_skeleton(package)) {
    sequence.skeletons.insert_or_assign(std::string(path), std::move(*skeleton));
    return;
  }
  auto animation = import::import_anim_sequence(package);
  if (!animation) return;
  for (size_t i = 0; i < package.imports.size(); ++i) {
    if (package.imports[i].class_name != "Skeleton") continue;
    // Package references to imports are negative and start at -1, so import 2 is -3. The path is
    // lower-cased, and the skeleton must be stored under that same form for
    // SequenceAssets::skeleton to find it.
    std::string skeleton_path = import::lower_package_path(archive::object_path(package, -int32_t(i) - 1));
    // Copies the path, so this has to come before the move in the next statement.
    sequence.asset_paths.insert(skeleton_path);
    sequence.animations.insert_or_assign(std::string(path),
                                         SequenceAnimation{std::move(*animation), std::move(skeleton_path)});
    return;
  }
}

uint64_t sequence_asset_bytes(const LobbySequence& sequence) {
  uint64_t total = 0;
  for (const auto& [path, mesh] : sequence.meshes) total += skeletal_mesh_bytes(mesh);
  // Adds only key data for animations; skeletons and the pose cache aren't counted.
  for (const auto& [path, animation] : sequence.animations) total += animation_key_bytes(animation.animation);
  return total;
}

}  // namespace tavorin::characters
