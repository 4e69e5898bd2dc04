#include "import/skeletal.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "archive/properties.hpp"
#include "common/bytes.hpp"
#include "base/text.hpp"
#include "common/vec3.hpp"

namespace tavorin::import {

namespace {

using archive::ByteCursor;
using archive::Package;

constexpr uint64_t transform_bytes = 40;       // rotation x, y, z, w, translation, scale
constexpr uint64_t bone_info_bytes = 12;       // name and parent index
constexpr uint64_t name_map_entry_bytes = 12;  // name and bone index
constexpr uint64_t material_slot_bytes = 36;   // reference, slot name, UV data
constexpr uint64_t section_min_bytes = 60;     // a section with an empty bone map

// A stored transform: rotation x, y, z, w, then translation, then scale.
struct StoredTransform {
  std::array<float, 4> rotation;
  Vec3 translation;
  Vec3 scale;
};

// Reads one 40-byte transform; the caller has checked that it fits.
StoredTransform read_transform(ByteCursor& cursor) {
  auto bytes = *cursor.read_bytes(transform_bytes);
  StoredTransform t;
  const uint8_t* p = bytes.data();
  for (auto& v : t.rotation) v = load_le<float>(p), p += 4;
  for (auto& v : t.translation) v = load_le<float>(p), p += 4;
  for (auto& v : t.scale) v = load_le<float>(p), p += 4;
  return t;
}

// A count of records that must all lie in the bytes left: absent when they cannot.
// Negative counts are 0.
std::optional<uint64_t> records_that_fit(ByteCursor& cursor, uint64_t record_bytes) {
  auto count = cursor.read_i32();
  if (!count) return std::nullopt;
  uint64_t n = uint64_t(std::max(*count, 0));
  if (n > cursor.remaining() / record_bytes) return std::nullopt;
  return n;
}

// ---------------------------------------------------------------------------------
// Skeletons.

// A TranslationRetargetingMode text: the part after its last "::", by exact name.
std::optional<uint8_t> retargeting_mode_named(std::string_view text) {
  if (auto colons = text.rfind("::"); colons != std::string_view::npos) text.remove_prefix(colons + 2);
  if (text == "Animation") return retarget_animation;
  if (text == "Skeleton") return retarget_skeleton;
  if (text == "AnimationScaled") return retarget_animation_scaled;
  if (text == "AnimationRelative") return retarget_animation_relative;
  return std::nullopt;
}

// The modes of a BoneTree list, one element per bone. Other kinds of BoneTree value are
// ignored and the bones keep the modes their names gave them.
bool apply_bone_tree(const archive::PropertyMap& properties, std::vector<SkeletonBone>& bones) {
  if (properties.empty()) return true;
  const auto* tree = properties.find("BoneTree");
  const auto* elements = tree ? tree->as_struct_list() : nullptr;
  if (elements == nullptr) return true;
  if (elements->size() != bones.size()) return false;
  for (size_t j = 0; j < elements->size(); ++j) {
    std::string_view text = "Animation";
    if (const auto* mode = (*elements)[j].find("TranslationRetargetingMode")) {
      const auto* name = mode->as_name();
      if (name == nullptr) return false;
      text = *name;
    }
    auto value = retargeting_mode_named(text);
    if (!value) return false;
    bones[j].retarget_mode = *value;
  }
  return true;
}

bool retarget_value_sound(float v) { return std::isfinite(v) && std::fabs(v) <= max_retarget_magnitude; }

// The named poses that retargeting reads, after the reference skeleton.
bool read_retarget_sources(const Package& package, ByteCursor& cursor, std::vector<SkeletonBone>& bones) {
  auto sources = cursor.read_u32();
  if (!sources || *sources > max_retarget_sources) return false;
  for (uint32_t s = 0; s < *sources; ++s) {
    auto key = archive::read_name(package, cursor);
    if (!key || !archive::read_name_ref(package, cursor)) return false;  // the pose's own name is dropped
    std::string source = lowercase_ascii(*key);
    auto poses = cursor.read_u32();
    if (!poses || *poses > max_retarget_poses || *poses > cursor.remaining() / transform_bytes) return false;
    for (uint32_t j = 0; j < *poses; ++j) {
      StoredTransform t = read_transform(cursor);
      bool sound = std::all_of(t.rotation.begin(), t.rotation.end(), retarget_value_sound) &&
                   std::all_of(t.translation.begin(), t.translation.end(), retarget_value_sound) &&
                   std::all_of(t.scale.begin(), t.scale.end(), retarget_value_sound);
      if (!sound) return false;
      if (j < bones.size()) {
        bones[j].source_translations.insert_or_assign(source, t.translation);
        bones[j].source_rotations.insert_or_assign(source, t.rotation);
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------
// Skeletal meshes.

bool skip_counted(ByteCursor& cursor, uint64_t element_bytes) {
  auto count = cursor.read_i32();
  return count && cursor.skip(uint64_t(std::max(*count, 0)) * element_bytes);
}

std::optional<SkinnedSection> read_section(ByteCursor& cursor) {
  SkinnedSection section;
  if (!cursor.skip(2)) return std::nullopt;  // strip flags
  auto material = cursor.read_u16();
  auto base_index = cursor.read_u32();
  auto triangles = cursor.read_u32();
  if (!material || !base_index || !triangles || !cursor.skip(16)) return std::nullopt;
  auto base_vertex = cursor.read_u32();
  auto bones = cursor.read_i32();
  if (!base_vertex || !bones) return std::nullopt;
  auto map = cursor.read_bytes(2 * uint64_t(std::max(*bones, 0)));
  if (!map) return std::nullopt;
  auto vertices = cursor.read_u32();
  if (!vertices || !cursor.skip(4 + 16)) return std::nullopt;
  section.bone_map.resize(map->size() / 2);
  for (size_t i = 0; i < section.bone_map.size(); ++i) section.bone_map[i] = load_le<uint16_t>(map->data() + 2 * i);
  section.base_index = *base_index;
  section.triangle_count = *triangles;
  section.base_vertex_index = *base_vertex;
  section.vertex_count = *vertices;
  section.material_index = *material;
  return section;
}

struct VertexLayout {
  uint32_t uv_channels = 0;
  bool full_precision_uvs = false;
  std::span<const uint8_t> elements;
  uint64_t stride = 0;
  uint32_t count = 0;
};

// Table of the vertex buffer: its layout flags and elements.
std::optional<VertexLayout> read_vertices(ByteCursor& cursor) {
  VertexLayout layout;
  if (!cursor.skip(4 + 2)) return std::nullopt;  // unused, strip flags
  auto channels = cursor.read_u32();
  auto full = cursor.read_u32();
  if (!channels || !full || !cursor.skip(24)) return std::nullopt;
  auto vertices = read_bulk_array(cursor);
  if (!vertices) return std::nullopt;
  layout.uv_channels = *channels;
  layout.full_precision_uvs = *full != 0;
  layout.stride = uint64_t(std::max<uint32_t>(*channels, 1)) * (layout.full_precision_uvs ? 8 : 4) + 20;
  if (vertices->element_size != layout.stride) return std::nullopt;
  layout.elements = vertices->bytes;
  layout.count = vertices->count;
  return layout;
}

template <bool full_precision>
void decode_skinned_vertices(const VertexLayout& layout, SkeletalMeshData& mesh) {
  const uint8_t* element = layout.elements.data();
  float* positions = mesh.positions.data();
  float* normals = mesh.normals.data();
  float* uvs = mesh.uvs.data();
  for (uint32_t i = 0; i < layout.count; ++i, element += layout.stride, positions += 3, normals += 3, uvs += 2) {
    // Bytes 4 to 6 are the second tangent vector: the normal.
    normals[0] = normal_from_byte(element[4]);
    normals[1] = normal_from_byte(element[5]);
    normals[2] = normal_from_byte(element[6]);
    std::memcpy(positions, element + 8, 12);
    if constexpr (full_precision) {
      std::memcpy(uvs, element + 20, 8);
    } else {
      uvs[0] = half_to_float(load_le<uint16_t>(element + 20));
      uvs[1] = half_to_float(load_le<uint16_t>(element + 22));
    }
  }
}

struct SkinWeights {
  std::span<const uint8_t> elements;
  uint32_t element_size = 0;  // 8 or 16: half bone numbers, half weights
};

std::optional<SkinWeights> read_skin_weights(ByteCursor& cursor, uint32_t vertex_count) {
  if (!cursor.skip(2 + 4 + 4)) return std::nullopt;  // strip flags and two unused fields
  auto weights = read_bulk_array(cursor);
  if (!weights || (weights->element_size != 8 && weights->element_size != 16) || weights->count != vertex_count) {
    return std::nullopt;
  }
  return SkinWeights{weights->bytes, weights->element_size};
}

// The colour buffer after the skin weights. Absent when it breaks its rules; an empty
// span when the mesh has no colours.
std::optional<std::span<const uint8_t>> read_colours(ByteCursor& cursor, uint32_t vertex_count) {
  auto strip = cursor.read_u8();
  if (!strip || !cursor.skip(1)) return std::nullopt;
  auto stride = cursor.read_i32();
  auto count = cursor.read_i32();
  if (!stride || !count || *stride < 0 || *count < 0) return std::nullopt;
  // A buffer stripped from the cooked data, or an empty one, leaves the mesh uncoloured.
  if ((*strip & 2) != 0 || *count == 0) return std::span<const uint8_t>();
  auto element_size = cursor.read_i32();
  auto elements = cursor.read_i32();
  if (!element_size || !elements || *element_size < 0 || *elements < 0) return std::nullopt;
  if (uint32_t(*count) != vertex_count || *stride != 4 || *element_size != 4 || uint32_t(*elements) != vertex_count) {
    return std::nullopt;
  }
  return cursor.read_bytes(4 * uint64_t(vertex_count));
}

bool has_vertex_colours(const Package& package, std::span<const uint8_t> data, bool& has) {
  auto block = archive::parse_property_block(package, data);
  if (!block) return false;
  const auto* flag = block->properties.find("bHasVertexColors");
  has = flag && flag->as_bool().value_or(false);
  return true;
}

// One section's vertices: each influence's bone through the section's bone map, looked
// up in a table of every byte value, and its weight as stored.
template <uint32_t per_vertex>
void fill_section(const SkinnedSection& section, const uint8_t* weights, SkeletalMeshData& mesh) {
  // Bone indices are one byte wide: a map entry above 255 keeps its low byte; a local
  // number beyond the map names bone 0.
  std::array<uint8_t, 256> bone_of{};
  for (size_t local = 0; local < std::min<size_t>(section.bone_map.size(), 256); ++local) {
    bone_of[local] = uint8_t(section.bone_map[local]);
  }
  const uint64_t end = uint64_t(section.base_vertex_index) + section.vertex_count;
  for (uint64_t v = section.base_vertex_index; v < end; ++v) {
    const uint8_t* element = weights + v * 2 * per_vertex;
    uint8_t* bones = mesh.bone_indices.data() + v * skin_influence_slots;
    for (uint32_t j = 0; j < per_vertex; ++j) bones[j] = bone_of[element[j]];
    std::memcpy(mesh.bone_weights.data() + v * skin_influence_slots, element + per_vertex, per_vertex);
  }
}

// Each vertex's influences through the bone map of the section that covers it; the
// later section wins where two overlap.
void fill_influences(const std::vector<SkinnedSection>& sections, const SkinWeights& weights,
                     SkeletalMeshData& mesh) {
  for (const auto& section : sections) {
    if (weights.element_size == 16) {
      fill_section<8>(section, weights.elements.data(), mesh);
    } else {
      fill_section<4>(section, weights.elements.data(), mesh);
    }
  }
}

}  // namespace

std::optional<std::vector<SkeletonBone>> read_reference_skeleton(const Package& package, ByteCursor& cursor) {
  auto count = cursor.read_i32();
  if (!count || *count > max_skeleton_bones) return std::nullopt;
  const uint64_t bone_count = uint64_t(std::max(*count, 0));
  if (bone_count > cursor.remaining() / bone_info_bytes) return std::nullopt;
  std::vector<SkeletonBone> bones(bone_count);
  for (auto& bone : bones) {
    auto name = archive::read_name(package, cursor);
    if (!name) return std::nullopt;
    auto parent = cursor.read_i32();
    if (!parent) return std::nullopt;
    bone.name = std::move(*name);
    bone.parent = *parent;
    bone.retarget_mode = lowercase_ascii(bone.name) == "root" ? retarget_animation : retarget_skeleton;
  }
  auto poses = records_that_fit(cursor, transform_bytes);
  if (!poses) return std::nullopt;
  for (uint64_t j = 0; j < *poses; ++j) {
    StoredTransform t = read_transform(cursor);
    if (j < bones.size()) {
      bones[j].ref_rotation = t.rotation;
      bones[j].ref_translation = t.translation;
      bones[j].ref_scale = t.scale;
    }
  }
  auto names = records_that_fit(cursor, name_map_entry_bytes);
  if (!names) return std::nullopt;
  for (uint64_t i = 0; i < *names; ++i) {
    if (!archive::read_name_ref(package, cursor) || !cursor.skip(4)) return std::nullopt;
  }
  return bones;
}

std::optional<SkeletonData> import_skeleton(const Package& package) {
  const auto* entry = archive::find_export_of_class(package, "Skeleton");
  if (entry == nullptr) return std::nullopt;
  ByteCursor cursor(archive::export_data(package, *entry));
  auto properties = archive::read_properties(package, cursor);
  if (!properties || !archive::skip_object_guid(cursor)) return std::nullopt;
  auto bones = read_reference_skeleton(package, cursor);
  if (!bones || !apply_bone_tree(*properties, *bones)) return std::nullopt;
  if (!read_retarget_sources(package, cursor, *bones)) return std::nullopt;
  return SkeletonData{std::move(*bones)};
}

std::optional<SkeletalHeader> read_skeletal_header(const Package& package, std::span<const uint8_t> data) {
  ByteCursor cursor(data);
  if (!archive::read_properties(package, cursor) || !archive::skip_object_guid(cursor)) return std::nullopt;
  if (!cursor.skip(2 + 28)) return std::nullopt;  // strip flags, imported bounds
  auto slots = records_that_fit(cursor, material_slot_bytes);
  if (!slots) return std::nullopt;
  SkeletalHeader header;
  header.material_refs.reserve(*slots);
  for (uint64_t i = 0; i < *slots; ++i) {
    int32_t ref = *cursor.read_i32();  // fits: the records were counted against the bytes
    // The slot's own name is not kept; slots are named by their materials.
    if (!archive::read_name_ref(package, cursor) || !cursor.skip(24)) return std::nullopt;
    header.material_refs.push_back(ref);
  }
  auto bones = read_reference_skeleton(package, cursor);
  if (!bones) return std::nullopt;
  header.bones = std::move(*bones);
  header.position = cursor.position();
  return header;
}

std::optional<SkeletalLod> read_skeletal_lod(std::span<const uint8_t> data, uint64_t position) {
  ByteCursor cursor(data);
  if (!cursor.seek(position)) return std::nullopt;
  auto lods = cursor.read_i32();
  if (!lods || *lods < 1 || !cursor.skip(2)) return std::nullopt;
  auto sections = records_that_fit(cursor, section_min_bytes);
  if (!sections) return std::nullopt;
  SkeletalLod lod;
  for (uint64_t i = 0; i < *sections; ++i) {
    auto section = read_section(cursor);
    if (!section) return std::nullopt;
    lod.sections.push_back(std::move(*section));
  }
  auto index_size = cursor.read_u8();
  if (!index_size) return std::nullopt;
  auto indices = read_bulk_array(cursor);
  if (!indices) return std::nullopt;
  // Compared with the vertex count once the vertices are read.
  auto widened = widen_indices(indices->bytes, *index_size == 4);
  if (!widened) return std::nullopt;
  lod.indices = std::move(widened->indices);
  lod.largest_index = widened->largest;
  // Index lists the engine does not draw with, and fields it does not use.
  if (!skip_counted(cursor, 2) || !cursor.skip(8) || !skip_counted(cursor, 2) || !skip_counted(cursor, 4) ||
      !cursor.skip(4)) {
    return std::nullopt;
  }
  lod.position = cursor.position();
  return lod;
}

std::optional<SkeletalMeshData> import_skeletal_mesh(const Package& package) {
  const auto* entry = archive::find_export_of_class(package, "SkeletalMesh");
  if (entry == nullptr) return std::nullopt;
  const auto data = archive::export_data(package, *entry);
  auto header = read_skeletal_header(package, data);
  if (!header) return std::nullopt;
  auto lod = read_skeletal_lod(data, header->position);
  if (!lod) return std::nullopt;

  ByteCursor cursor(data, lod->position);
  auto vertices = read_vertices(cursor);
  if (!vertices) return std::nullopt;
  const uint32_t n = vertices->count;
  auto weights = read_skin_weights(cursor, n);
  if (!weights) return std::nullopt;
  bool coloured = false;
  if (!has_vertex_colours(package, data, coloured)) return std::nullopt;
  std::span<const uint8_t> colour_bytes;
  if (coloured) {
    auto colours = read_colours(cursor, n);
    if (!colours) return std::nullopt;
    colour_bytes = *colours;
  }
  // Indices reach the streamer's index reduction and the GPU: every one must name a
  // vertex, as in static meshes.
  if (!lod->indices.empty() && lod->largest_index >= n) return std::nullopt;
  for (const auto& section : lod->sections) {
    if (uint64_t(section.base_vertex_index) + section.vertex_count > n) return std::nullopt;
  }

  SkeletalMeshData mesh;
  mesh.bones = std::move(header->bones);
  mesh.positions.resize(3 * size_t(n));
  mesh.normals.resize(3 * size_t(n));
  mesh.uvs.resize(2 * size_t(n));
  if (vertices->full_precision_uvs) {
    decode_skinned_vertices<true>(*vertices, mesh);
  } else {
    decode_skinned_vertices<false>(*vertices, mesh);
  }
  if (!colour_bytes.empty()) {
    mesh.colours.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
      mesh.colours[i] = reorder_colour_bytes(colour_bytes.subspan(4 * size_t(i)).first<4>());
    }
  }
  mesh.indices = std::move(lod->indices);
  mesh.bone_indices.assign(skin_influence_slots * size_t(n), 0);
  mesh.bone_weights.assign(skin_influence_slots * size_t(n), 0);
  fill_influences(lod->sections, *weights, mesh);
  mesh.influences_per_vertex = uint8_t(weights->element_size / 2);
  mesh.sections = std::move(lod->sections);
  mesh.slot_names = skeletal_slot_names(header->material_refs, package);
  return mesh;
}

MeshArrays pack_skinned_mesh(const SkeletalMeshData& mesh, std::vector<float> positions, std::vector<float> normals) {
  MeshArrays out;
  out.positions = std::move(positions);
  out.normals = std::move(normals);
  out.uvs = mesh.uvs;
  out.colours = mesh.colours;
  out.indices = mesh.indices;
  out.sections.reserve(mesh.sections.size());
  for (const auto& section : mesh.sections) {
    out.sections.push_back({section.material_index, section.base_index, section.triangle_count});
  }
  out.slot_material_refs.assign(mesh.slot_names.size(), -1);
  out.slot_names = mesh.slot_names;
  return out;
}

}  // namespace tavorin::import
