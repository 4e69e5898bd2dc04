/*
 * Turns the Matinee cinematic of a parsed package into a list of figures with time-sorted keys.
 * The read goes from the matinee export to its data export for the length, then through the group
 * infos to the tracks of a group and to its first actor, whose component names the mesh and
 * material. A group can be passed over without harm to the others, or can end the whole read. Keys
 * are assigned after the last group, so a skipped figure uses up no name. The property readers at
 * the end answer a missing property with none or an empty value, and their callers pick the
 * default.
 */
#include "characters/lobby_sequence.hpp"

#include <algorithm>
#include <cmath>

#include "base/text.hpp"
#include "common/float_order.hpp"
#include "import/object_reads.hpp"

namespace tavorin::characters {

namespace {

using archive::Package;
using archive::PackageExport;
using archive::PropertyMap;
using archive::PropertyValue;

// What reading one group comes to: a figure, nothing (the group is passed over), or
// the end of the whole read.
enum class GroupOutcome { kept, skipped, failed };

// Package indices count exports from 1, so index 1 is exports[0] and an index equal to
// exports.size() is the last one accepted. Zero and negative indices give null.
const PackageExport* export_at(const Package& package, int32_t package_index) {
  if (package_index <= 0 || size_t(package_index) > package.exports.size()) return nullptr;
  return &package.exports[size_t(package_index) - 1];
}

// The first export of that object name whose class object has that name.
const PackageExport* find_export(const Package& package, std::string_view name, std::string_view class_name) {
  for (const PackageExport& entry : package.exports) {
    // The cheap name comparison stands first, so the class is looked up just for exports that
    // already match by name.
    if (entry.object_name == name && archive::export_class_view(package, entry) == class_name) return &entry;
  }
  return nullptr;
}

const std::vector<PropertyMap>* struct_list(const PropertyMap& map, std::string_view name) {
  const PropertyValue* value = map.find(name);
  return value ? value->as_struct_list() : nullptr;
}

const std::vector<int32_t>* object_list(const PropertyMap& map, std::string_view name) {
  const PropertyValue* value = map.find(name);
  return value ? value->as_object_list() : nullptr;
}

std::optional<int32_t> object_property(const PropertyMap& map, std::string_view name) {
  const PropertyValue* value = map.find(name);
  return value ? value->as_object() : std::nullopt;
}

// A missing property and one that holds no bool both count as false.
bool bool_property(const PropertyMap& map, std::string_view name) {
  const PropertyValue* value = map.find(name);
  return value && value->as_bool().value_or(false);
}

// Not below 0; NaN gives 0 as well.
float at_least_zero(float value) { return value > 0 ? value : 0.0f; }

// The sort is stable, so keys with the same time keep the order of the map's list.
template <class T, class Time>
void sort_by_time(std::vector<T>& list, Time time) {
  std::stable_sort(list.begin(), list.end(),
                   [&](const T& a, const T& b) { return float_order_less(time(a), time(b)); });
}

void read_visibility_track(const PropertyMap& track, std::vector<VisibilityKey>& keys) {
  const std::vector<PropertyMap>* elements = struct_list(track, "VisibilityTrack");
  if (!elements) return;
  // A longer list is cut to its first 1024 elements, while read_curve gives up a curve that is too
  // long. The bound counts elements looked at, not keys made.
  const size_t count = std::min(elements->size(), sequence_key_limit);
  for (size_t i = 0; i < count; ++i) {
    const PropertyMap& element = (*elements)[i];
    const PropertyValue* action = element.find("Action");
    const std::string* name = action ? action->as_name() : nullptr;
    // An element with another action, or none, leaves no key and does not end the read.
    if (!name || (*name != "EVTA_Show" && *name != "EVTA_Hide")) continue;
    keys.push_back({float_property(element, "Time").value_or(0), *name == "EVTA_Show"});
  }
}

void read_animation_track(const Package& package, const PropertyMap& track, std::vector<AnimControlKey>& keys,
                          std::unordered_set<std::string>& asset_paths) {
  const std::vector<PropertyMap>* elements = struct_list(track, "AnimSeqs");
  if (!elements) return;
  const size_t count = std::min(elements->size(), sequence_key_limit);
  for (size_t i = 0; i < count; ++i) {
    const PropertyMap& element = (*elements)[i];
    std::optional<std::string> animation = imported_path_property(package, element, "AnimSeq");
    if (!animation) continue;
    // Copied into the set before the move below takes the string. The set belongs to the whole
    // sequence, so the path stays in it even when read_group later skips this figure.
    asset_paths.insert(*animation);
    AnimControlKey key;
    key.animation = std::move(*animation);
    key.start_time = float_property(element, "StartTime").value_or(0);
    // A missing or non-finite rate becomes 1, but a negative one becomes 0: a rate of -2 is stored
    // as 0, not as 2.
    key.play_rate = at_least_zero(float_property(element, "AnimPlayRate").value_or(1));
    key.start_offset = at_least_zero(float_property(element, "AnimStartOffset").value_or(0));
    key.end_offset = at_least_zero(float_property(element, "AnimEndOffset").value_or(0));
    key.looping = bool_property(element, "bLooping");
    key.reverse = bool_property(element, "bReverse");
    keys.push_back(std::move(key));
  }
}

// The tracks of a group, at most the first 32 references of its list.
void read_tracks(const Package& package, const std::vector<int32_t>& tracks, LobbySequenceActor& actor,
                 std::unordered_set<std::string>& asset_paths) {
  const size_t count = std::min(tracks.size(), sequence_track_limit);
  for (size_t i = 0; i < count; ++i) {
    const PackageExport* entry = export_at(package, tracks[i]);
    if (!entry) continue;
    std::optional<PropertyMap> track = sequence_export_properties(package, tracks[i]);
    // A track that does not parse is passed over; it fails neither the group nor the sequence.
    if (!track) continue;
    const std::string_view type = archive::export_class_view(package, *entry);
    // A move track replaces both curves, so the last one in the list wins, even with empty curves.
    // Visibility and animation tracks append instead, so the limit of 1024 holds per track: 32
    // animation tracks could give one figure 32768 keys.
    if (type == "InterpTrackMove") {
      actor.position = read_curve(*track, "PosTrack");
      actor.rotation = read_curve(*track, "EulerTrack");
    } else if (type == "InterpTrackVisibility") {
      read_visibility_track(*track, actor.visibility);
    } else if (type == "InterpTrackAnimControl") {
      read_animation_track(package, *track, actor.animation, asset_paths);
    }
  }
}

// The first check that does not pass decides the outcome. A missing name, group export, actor
// list, material list or track list skips the group; an empty actor or material list, or an actor,
// component, mesh or material that cannot be resolved, fails the read. The figure is added at the
// very end, but asset paths are already added while the tracks are read.
GroupOutcome read_group(const Package& package, const PropertyMap& info, LobbySequence& sequence) {
  const PropertyValue* object_name = info.find("ObjectName");
  const std::string* group_name = object_name ? object_name->as_name() : nullptr;
  if (!group_name) return GroupOutcome::skipped;
  // An info is tied to its group by name alone, so two infos with the same name read the tracks of
  // the same group.
  const PackageExport* group_export = find_interp_group(package, *group_name);
  if (!group_export) return GroupOutcome::skipped;
  std::optional<PropertyMap> group = archive::export_properties(package, *group_export);
  if (!group) return GroupOutcome::failed;

  const std::vector<int32_t>* actors = object_list(info, "Actors");
  if (!actors) return GroupOutcome::skipped;
  if (actors->empty()) return GroupOutcome::failed;
  const int32_t actor_index = actors->front();
  std::optional<PropertyMap> actor_properties = sequence_export_properties(package, actor_index);
  if (!actor_properties) return GroupOutcome::failed;

  // The component must be an export of this package, as its properties are read from here; a
  // reference to an import gives none and fails the read.
  std::optional<int32_t> component_index = object_property(*actor_properties, "SkeletalMeshComponent");
  std::optional<PropertyMap> component =
      component_index ? sequence_export_properties(package, *component_index) : std::nullopt;
  if (!component) return GroupOutcome::failed;
  std::optional<std::string> mesh = imported_path_property(package, *component, "SkeletalMesh");
  if (!mesh) return GroupOutcome::failed;
  const std::vector<int32_t>* materials = object_list(*component, "OverrideMaterials");
  if (!materials) return GroupOutcome::skipped;
  if (materials->empty()) return GroupOutcome::failed;
  std::string material = lower_object_path(package, materials->front());
  // Empty when the first material is a null reference or an export, since lower_object_path
  // accepts imports alone.
  if (material.empty()) return GroupOutcome::failed;

  LobbySequenceActor actor;
  // export_at cannot give null here, because the actor's properties were read through the same
  // index above.
  actor.name = export_at(package, actor_index)->object_name;
  actor.mesh = std::move(*mesh);
  actor.material = std::move(material);
  // The scale is taken whole or not at all: one non-finite component puts all three back to 1.
  actor.scale = vector_property(*component, "RelativeScale3D").value_or(SequenceVector{1, 1, 1});

  const std::vector<int32_t>* tracks = object_list(*group, "InterpTracks");
  if (!tracks) return GroupOutcome::skipped;
  read_tracks(package, *tracks, actor, sequence.asset_paths);
  // Sorted once all tracks are in, because several tracks may have appended to the same list. The
  // position and rotation curves already come sorted from read_curve.
  sort_by_time(actor.animation, [](const AnimControlKey& key) { return key.start_time; });
  sort_by_time(actor.visibility, [](const VisibilityKey& key) { return key.time; });
  // A figure needs a place and an animation; it may do without rotation and visibility keys.
  if (actor.position.empty() || actor.animation.empty()) return GroupOutcome::skipped;
  sequence.actors.push_back(std::move(actor));
  return GroupOutcome::kept;
}

// Each figure's key from its lower-cased name; a name met again takes the first free
// "#n" from 2 on, so no two figures share a baked mesh or a pose.
void assign_keys(std::vector<LobbySequenceActor>& actors) {
  std::unordered_set<std::string> taken;
  for (LobbySequenceActor& actor : actors) {
    const std::string base = std::string(sequence_key_prefix) + lowercase_ascii(actor.name);
    std::string key = base;
    // The search tests the taken keys instead of counting names, because an actor may itself be
    // called "guard#2". For "guard#2", "Guard", "guard" the third finds "#2" taken and ends in
    // "guard#3".
    for (size_t n = 2; taken.contains(key); ++n) key = base + "#" + std::to_string(n);
    taken.insert(key);
    actor.key = std::move(key);
  }
}

}  // namespace

std::optional<PropertyMap> sequence_export_properties(const Package& package, int32_t package_index) {
  const PackageExport* entry = export_at(package, package_index);
  if (!entry) return std::nullopt;
  return archive::export_properties(package, *entry);
}

const PackageExport* find_interp_group(const Package& package, std::string_view name) {
  return find_export(package, name, "InterpGroup");
}

std::string lower_object_path(const Package& package, int32_t package_index) {
  // The empty string stands for "no path"; imported_path_property turns it into none, and
  // read_group tests for it directly.
  if (package_index >= 0) return {};
  return import::lower_package_path(archive::object_path(package, package_index));
}

std::optional<std::string> imported_path_property(const Package& package, const PropertyMap& map,
                                                  std::string_view name) {
  std::optional<int32_t> index = object_property(map, name);
  if (!index) return std::nullopt;
  std::string path = lower_object_path(package, *index);
  if (path.empty()) return std::nullopt;
  return path;
}

std::optional<float> float_property(const PropertyMap& map, std::string_view name) {
  const PropertyValue* value = map.find(name);
  std::optional<float> number = value ? value->as_float() : std::nullopt;
  // Treating NaN and infinity as missing lets a caller's value_or cover damaged numbers as well as
  // absent ones.
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

std::optional<SequenceVector> vector_property(const PropertyMap& map, std::string_view name) {
  const PropertyValue* value = map.find(name);
  const SequenceVector* vector = value ? value->as_vector() : nullptr;
  if (!vector || !std::all_of(vector->begin(), vector->end(), [](float v) { return std::isfinite(v); })) {
    return std::nullopt;
  }
  return *vector;
}

std::vector<CurvePoint> read_curve(const PropertyMap& map, std::string_view name) {
  const PropertyValue* value = map.find(name);
  const PropertyMap* curve = value ? value->as_struct() : nullptr;
  const std::vector<PropertyMap>* elements = curve ? struct_list(*curve, "Points") : nullptr;
  // A curve of 1025 points comes back empty, and an empty position curve then makes read_group
  // skip the figure.
  if (!elements || elements->size() > sequence_key_limit) return {};
  std::vector<CurvePoint> points;
  points.reserve(elements->size());
  for (const PropertyMap& element : *elements) {
    CurvePoint point;
    // Points with unreadable fields are kept with zeros in their place, so the number of points
    // equals the number of elements.
    point.in_val = float_property(element, "InVal").value_or(0);
    point.out_val = vector_property(element, "OutVal").value_or(SequenceVector{});
    point.arrive_tangent = vector_property(element, "ArriveTangent").value_or(SequenceVector{});
    point.leave_tangent = vector_property(element, "LeaveTangent").value_or(SequenceVector{});
    const PropertyValue* mode = element.find("InterpMode");
    if (const std::string* text = mode ? mode->as_name() : nullptr) point.interp_mode = *text;
    points.push_back(std::move(point));
  }
  sort_by_time(points, [](const CurvePoint& point) { return point.in_val; });
  return points;
}

std::optional<LobbySequence> read_lobby_sequence(const Package& package) {
  const PackageExport* matinee = find_export(package, lobby_matinee_name, "MatineeActor");
  if (!matinee) return std::nullopt;
  std::optional<PropertyMap> properties = archive::export_properties(package, *matinee);
  if (!properties || properties->empty()) return std::nullopt;
  // The figures loop in the lobby whatever else the cinematic says; one that is not
  // made to loop is not the lobby's.
  const PropertyValue* looping = properties->find("bLooping");
  // An empty optional is unequal to true, so a property of another kind is refused along with
  // false.
  if (!looping || looping->as_bool() != true) return std::nullopt;
  std::optional<int32_t> data_index = object_property(*properties, "MatineeData");
  std::optional<PropertyMap> data = data_index ? sequence_export_properties(package, *data_index) : std::nullopt;
  if (!data) return std::nullopt;
  const float length = float_property(*data, "InterpLength").value_or(0);
  // A missing length arrives as 0 and is refused; exactly 3600 seconds is accepted.
  if (!(length > 0 && length <= max_sequence_seconds)) return std::nullopt;
  const std::vector<PropertyMap>* groups = struct_list(*properties, "GroupActorInfos");
  if (!groups || groups->size() > sequence_group_limit) return std::nullopt;

  LobbySequence sequence;
  for (const PropertyMap& info : *groups) {
    // One failed group discards the figures read before it too, as they live in the local
    // sequence.
    if (read_group(package, info, sequence) == GroupOutcome::failed) return std::nullopt;
  }
  if (sequence.actors.empty()) return std::nullopt;
  assign_keys(sequence.actors);
  sequence.length = length;
  return sequence;
}

}  // namespace tavorin::characters
