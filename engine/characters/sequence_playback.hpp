#pragma once
// Playing the lobby sequence back: where each figure stands, how it is turned, whether
// it shows and how far into which animation it is at a point of the looping sequence;
// the posed meshes baked from that whenever a figure's animation frame changes; and the
// sequence's own asset store, filled as the streamer delivers its meshes, animations
// and skeletons.
//
// Poses advance at 30 frames a second at most: a figure whose (animation, frame) did
// not change since its last bake is not skinned again. Built without floating-point
// contraction, like every pose, so a sequence plays back the same on every build.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/package.hpp"
#include "characters/character_assets.hpp"
#include "common/draw_list.hpp"
#include "characters/lobby_sequence.hpp"
#include "import/mesh.hpp"
#include "import/skeletal.hpp"

namespace tavorin::characters {

// Baked poses are sampled at this rate.
inline constexpr float sequence_frames_per_second = 30;
// Animation times stay just below an animation's end, where sampling would wrap.
inline constexpr float animation_end_factor = 0.9999999f;

using SequenceBasis = std::array<SequenceVector, 3>;

// One figure at one point of the sequence. The views point into the sequence.
struct SequenceActorState {
  std::string_view name;
  std::string_view key;        // the figure's baked mesh key
  std::string_view mesh;       // its skeletal mesh path
  std::string_view animation;  // the active key's animation path
  SequenceBasis basis{};       // rows: the drawn basis vectors, scaled
  SequenceVector position{0, 0, 0};
  float animation_time = 0;    // seconds into the animation
  bool visible = true;
};

// A freshly skinned figure mesh and the key it is registered under.
struct BakedSequencePose {
  std::string key;
  import::MeshArrays mesh;
};

// The point of the sequence at the lobby clock: the clock (never below 0) modulo the
// length. None for a clock that is not finite and before a sequence was read.
std::optional<float> sequence_time(const LobbySequence& sequence, float clock);

// The curve's value at t: the first point's before it, constant, linear or cubic
// Hermite (tangents scaled by the gap) between the points around it, the last point's
// after it; (0, 0, 0) for no points.
SequenceVector evaluate_curve(std::span<const CurvePoint> points, float t);

// The drawn basis of Euler angles in degrees (x roll, y pitch, z yaw), each row scaled
// by the matching axis of `scale`.
SequenceBasis euler_basis(const SequenceVector& degrees, const SequenceVector& scale);

// The assets a figure is posed from. The characters' store, when given, serves what the
// sequence has not loaded itself: the player skeleton and the player animations it
// holds, which the streamer does not deliver twice.
struct SequenceAssets {
  const LobbySequence& sequence;
  const CharacterAssetStore* characters = nullptr;
  // The animation at the path with its skeleton's path; none while it is not loaded.
  std::optional<std::pair<const import::AnimSequenceData*, std::string_view>> animation(std::string_view path) const;
  // The bones of the skeleton at the path; none while it is not loaded.
  const std::vector<import::SkeletonBone>* skeleton(std::string_view path) const;
};

// The figure at sequence time t; none before its first animation key (or for NaN).
std::optional<SequenceActorState> actor_state_at(const LobbySequenceActor& actor, float t,
                                                 const SequenceAssets& assets);
// Every figure that has a state at t, in figure order.
std::vector<SequenceActorState> sequence_animations_at(const SequenceAssets& assets, float t);

// One instance per visible figure at the lobby clock whose baked mesh `draws` can draw
// now, standing where the sequence puts it in the lobby (moved by the lobby's offset),
// white, with batches counted from `first_instance`. A figure that cannot be drawn yet
// takes no instance; none at all for a clock that is not finite or before a sequence.
DrawList sequence_instances(const SequenceAssets& assets, float lobby_clock, uint32_t first_instance,
                            const MeshDrawsFn& draws);

// The figures whose pose changed at the lobby clock, skinned anew; their pose cache
// entries follow. Figures that are hidden, or whose mesh, animation or skeleton has not
// arrived, are passed over.
std::vector<BakedSequencePose> bake_lobby_sequence_poses(LobbySequence& sequence, float clock,
                                                         const CharacterAssetStore* characters = nullptr);

// --- The sequence's assets ---

// The distinct mesh paths of the figures, in figure order.
std::vector<std::string> sequence_asset_paths(const LobbySequence& sequence);
// The override material of the first figure drawing exactly that mesh path.
std::optional<std::string> sequence_actor_asset(const LobbySequence& sequence, std::string_view mesh_path);
// Keeps a figure mesh under the path, replacing an earlier one.
void store_sequence_asset(LobbySequence& sequence, std::string_view path, import::SkeletalMeshData mesh);
// Keeps a delivered skeleton, or an animation with the skeleton it names (which then
// joins the asset paths); a package that is neither, or an animation that names no
// skeleton, is let go.
void store_animation_package(LobbySequence& sequence, std::string_view path, const archive::Package& package);
// The bytes of the stored meshes' arrays and animations' keys.
uint64_t sequence_asset_bytes(const LobbySequence& sequence);

}  // namespace tavorin::characters
