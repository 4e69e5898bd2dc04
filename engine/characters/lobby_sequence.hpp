#pragma once
// The lobby map's character sequence as plain records: the figures that walk, turn and
// appear behind the player's character, read from the Matinee cinematic of the lobby
// map. Each figure is a skeletal mesh with a movement curve, visibility keys and
// animation keys over a looping length in seconds. Reading works on the parsed package
// alone (its export table and tagged properties); playing the sequence back and the
// assets it loads are sequence_playback.hpp's.
//
// Nothing of a damaged or unusual map is trusted: every list is walked within a fixed
// bound, every number must be finite, and a read that breaks one of the map's rules
// gives no sequence at all (the lobby then simply shows no figures).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/package.hpp"
#include "archive/properties.hpp"
#include "import/anim.hpp"
#include "import/skeletal.hpp"

namespace tavorin::characters {

// The lobby map stands this far along y from the world origin: where the engine places
// it, and what every lobby figure and pad is moved by.
inline constexpr float lobby_offset_y = 300000;

// The lobby map's cinematic.
inline constexpr std::string_view lobby_matinee_name = "MatineeActor_Halloween";

// Bounds of what one sequence may hold.
inline constexpr size_t sequence_group_limit = 32;     // groups of the cinematic
inline constexpr size_t sequence_track_limit = 32;     // track references read per group
inline constexpr size_t sequence_key_limit = 1024;     // curve points, visibility and animation keys
inline constexpr float max_sequence_seconds = 3600;

// Baked figure meshes live in the streamer's registry under keys with this prefix.
inline constexpr std::string_view sequence_key_prefix = "lobby-sequence/";

using SequenceVector = std::array<float, 3>;

// One point of a curve over the sequence's time.
struct CurvePoint {
  std::string interp_mode = "CIM_Linear";
  float in_val = 0;  // seconds
  SequenceVector out_val{0, 0, 0};
  SequenceVector arrive_tangent{0, 0, 0};
  SequenceVector leave_tangent{0, 0, 0};
  friend bool operator==(const CurvePoint&, const CurvePoint&) = default;
};

struct VisibilityKey {
  float time = 0;  // seconds
  bool visible = true;
  friend bool operator==(const VisibilityKey&, const VisibilityKey&) = default;
};

// One animation played from a point of the sequence on.
struct AnimControlKey {
  std::string animation;  // lower-case package path
  float start_time = 0;   // seconds
  float play_rate = 1;    // never negative
  float start_offset = 0; // seconds into the animation, never negative
  float end_offset = 0;   // seconds cut from its end, never negative
  bool looping = false;
  bool reverse = false;
  friend bool operator==(const AnimControlKey&, const AnimControlKey&) = default;
};

// One figure: the first actor of one group of the cinematic.
struct LobbySequenceActor {
  std::string name;      // the actor's object name, as written
  // "lobby-sequence/{name in ASCII lower case}", made distinct with "#2", "#3", ...
  // when figures share a name, so that each has its own baked mesh and pose.
  std::string key;
  std::string mesh;      // lower-case package path of the skeletal mesh
  std::string material;  // lower-case package path of its first override material
  std::vector<CurvePoint> position;  // world position in the lobby map, sorted by time
  std::vector<CurvePoint> rotation;  // degrees: x roll, y pitch, z yaw; sorted; may be empty
  std::vector<VisibilityKey> visibility;  // sorted by time
  std::vector<AnimControlKey> animation;  // sorted by start time
  SequenceVector scale{1, 1, 1};
};

// An animation of the sequence with the lower-case path of the skeleton it is read
// against.
struct SequenceAnimation {
  import::AnimSequenceData animation;
  std::string skeleton_path;
};

// The last pose baked for a figure.
struct SequencePose {
  std::string animation;
  uint32_t frame = 0;
  friend bool operator==(const SequencePose&, const SequencePose&) = default;
};

struct LobbySequence {
  std::vector<LobbySequenceActor> actors;  // in the cinematic's group order, at most 32
  // The lower-case package paths the sequence loads as animation assets: every
  // animation its keys name (also those of figures that were dropped), and the
  // skeletons of the animations that arrived.
  std::unordered_set<std::string> asset_paths;
  // Filled as assets arrive, by lower-case package path.
  std::unordered_map<std::string, import::SkeletonData> skeletons;
  std::unordered_map<std::string, SequenceAnimation> animations;
  std::unordered_map<std::string, import::SkeletalMeshData> meshes;
  // Figure key -> the pose its baked mesh shows.
  std::unordered_map<std::string, SequencePose> pose_cache;
  float length = 0;  // seconds; 0 < length <= 3600 once read
};

// The sequence of the lobby map's cinematic; none when the map breaks one of its rules
// or keeps no figure.
std::optional<LobbySequence> read_lobby_sequence(const archive::Package& package);

// --- Readers of one parsed package, as the sequence reader uses them ---

// The tagged properties of export n - 1 for package index n > 0; none for other
// indices and for properties that do not parse.
std::optional<archive::PropertyMap> sequence_export_properties(const archive::Package& package,
                                                               int32_t package_index);
// The first export, in table order, of that object name whose class object (import or
// export) is named "InterpGroup".
const archive::PackageExport* find_interp_group(const archive::Package& package, std::string_view name);
// The lower-case package path of an import; empty for anything else.
std::string lower_object_path(const archive::Package& package, int32_t package_index);
// The lower-case package path of the import that an object property names; none when
// the property is missing, of another kind, or names no import.
std::optional<std::string> imported_path_property(const archive::Package& package, const archive::PropertyMap& map,
                                                  std::string_view name);
// The value of a float property when it is finite; none otherwise.
std::optional<float> float_property(const archive::PropertyMap& map, std::string_view name);
// The value of a vector property when all three floats are finite; none otherwise.
std::optional<SequenceVector> vector_property(const archive::PropertyMap& map, std::string_view name);
// The points of a curve struct's "Points" (at most 1024), sorted stably by time in the
// total order of floats; empty for a missing or mistyped property or too many points.
std::vector<CurvePoint> read_curve(const archive::PropertyMap& map, std::string_view name);

}  // namespace tavorin::characters
