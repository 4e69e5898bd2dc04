/*
 * Prints bone trees and animation tracks as text. The skeleton command takes the bones from
 * whichever importer succeeds and passes them to one tree printer. The animation command imports
 * the sequence first, then reads the same export again at a lower level, because it also prints
 * the skeleton reference and the key format of each track part. Those later steps build on each
 * other: the property block tells where the compressed header starts, and the header gives the
 * offsets into the track data.
 */
#include "package/character.hpp"

#include <vector>

#include "archive/properties.hpp"
#include "common/bytes.hpp"
#include "base/text.hpp"
#include "package/files.hpp"

namespace tavorin::tools {

namespace {

const char* mode_name(uint8_t mode) {
  switch (mode) {
    case import::retarget_animation: return "Animation";
    case import::retarget_skeleton: return "Skeleton";
    case import::retarget_animation_scaled: return "AnimationScaled";
    case import::retarget_animation_relative: return "AnimationRelative";
    // The mode is a plain byte, so values outside the four known ones can arrive and still need a
    // text.
    default: return "unknown";
  }
}

// One key list of a track: its length, the format of the part it came from and
// whether it carries key times.
std::string describe_keys(size_t count, int32_t offset, std::span<const uint8_t> placed, bool timed) {
  // A negative offset means the track has no such part, whatever the key count says.
  if (offset < 0) return "none";
  std::string out = std::to_string(count) + (count == 1 ? " key" : " keys");
  // The importer read the same header, so it is there.
  if (uint64_t(offset) + 4 <= placed.size()) {
    // The format is read from the first four bytes of the part, little-endian.
    out += " format " + std::to_string(import::anim_key_format(load_le<uint32_t>(placed.data() + offset)));
  }
  if (timed) out += " with times";
  return out;
}

}  // namespace

std::string describe_bone_tree(std::span<const import::SkeletonBone> bones) {
  std::string out = "bones " + std::to_string(bones.size()) + "\n";
  std::vector<std::vector<size_t>> children(bones.size());
  std::vector<size_t> roots;
  for (size_t i = 0; i < bones.size(); ++i) {
    const int32_t parent = bones[i].parent;
    // Accepting only a parent with a lower index rules out cycles. With parents -1, 0, 0 and 5,
    // bone 3 becomes a root, since 5 is not below 3; the same test keeps the index inside
    // children.
    if (parent >= 0 && size_t(parent) < i) {
      children[size_t(parent)].push_back(i);
    } else {
      roots.push_back(i);
    }
  }
  // Depth first, children in index order; every bone is reached once, from its parent.
  std::vector<std::pair<size_t, size_t>> stack;  // bone, depth
  // The stack gives back the last item first, so roots and children are pushed in reverse to come
  // out in index order. With parents -1, 0, 0 and 1 the lines are bones 0, 1, 3, 2 at depths 0, 1,
  // 2, 1. An explicit stack also keeps a long bone chain from deepening the call stack.
  for (auto r = roots.rbegin(); r != roots.rend(); ++r) stack.push_back({*r, 0});
  while (!stack.empty()) {
    auto [bone, depth] = stack.back();
    stack.pop_back();
    const auto& b = bones[bone];
    out += std::string(2 * depth, ' ') + std::to_string(bone) + " " + debug_quoted(b.name) + " translation " +
           number(b.ref_translation[0]) + " " + number(b.ref_translation[1]) + " " + number(b.ref_translation[2]) +
           " mode " + mode_name(b.retarget_mode) + "\n";
    for (auto c = children[bone].rbegin(); c != children[bone].rend(); ++c) stack.push_back({*c, depth + 1});
  }
  return out;
}

Result<std::string> skeleton_command(const std::filesystem::path& header_path) {
  auto package = read_package_file(header_path);
  if (!package) return fail(package.error());
  // A package without an importable skeleton is tried as a skeletal mesh; both carry the same bone
  // type.
  if (auto skeleton = import::import_skeleton(*package)) return describe_bone_tree(skeleton->bones);
  if (auto mesh = import::import_skeletal_mesh(*package)) return describe_bone_tree(mesh->bones);
  return fail(header_path.string() + " holds no skeleton or skeletal mesh that imports");
}

Result<std::string> anim_command(const std::filesystem::path& header_path) {
  auto package = read_package_file(header_path);
  if (!package) return fail(package.error());
  auto sequence = import::import_anim_sequence(*package);
  if (!sequence) return fail(header_path.string() + ": " + sequence.error());

  // The import succeeded, so each of these reads again what it read.
  const auto* entry = archive::find_export_of_class(*package, "AnimSequence");
  const auto data = archive::export_data(*package, *entry);
  // The block is needed for its length as well as its values: the compressed header follows
  // directly after the properties.
  auto block = archive::parse_property_block(*package, data);
  if (!block) return fail(header_path.string() + ": unreadable properties");
  std::string skeleton = "none";
  if (const auto* value = block->properties.find("Skeleton")) {
    // Only negative indices, which refer to imports, are resolved; a reference to an export of
    // this package, or an empty one, prints as none.
    if (auto ref = value->as_object(); ref && *ref < 0) skeleton = debug_quoted(archive::object_path(*package, *ref));
  }
  auto header = import::read_compressed_anim_header(data, block->bytes_consumed);
  if (!header) return fail(header_path.string() + ": " + header.error());
  // The track offsets index the placed data, not the raw byte stream, so describe_keys must be
  // given this result.
  auto placed = import::place_track_data(header->byte_stream, header->track_offsets, header->scale_offsets,
                                         header->strip_size, sequence->frame_count);
  if (!placed) return fail(header_path.string() + ": the per-track data does not fit its offsets");

  std::string out = "skeleton " + skeleton + "\n";
  out += "frames " + std::to_string(sequence->frame_count) + "\n";
  out += "length " + number(sequence->sequence_length) + "\n";
  out += std::string("additive ") + (sequence->additive ? "yes" : "no") + "\n";
  out += "retarget source " + (sequence->retarget_source ? debug_quoted(*sequence->retarget_source) : "none") + "\n";
  out += "tracks " + std::to_string(sequence->tracks.size()) + "\n";
  for (size_t j = 0; j < sequence->tracks.size(); ++j) {
    const auto& track = sequence->tracks[j];
    // track_offsets holds two entries per track, translation first and rotation second: track 3
    // uses entries 6 and 7. The line prints rotation first, so the two lookups run in the opposite
    // order to the storage.
    out += "track " + std::to_string(j) + " bone " + std::to_string(track.bone_index) + " rotation " +
           describe_keys(track.rotation_keys.size(), header->track_offsets[2 * j + 1], *placed,
                         track.rotation_key_times.has_value()) +
           " translation " +
           describe_keys(track.translation_keys.size(), header->track_offsets[2 * j], *placed,
                         track.translation_key_times.has_value()) +
           "\n";
  }
  return out;
}

}  // namespace tavorin::tools
