#include "import/mesh.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "archive/properties.hpp"

namespace tavorin::import {

namespace {

using archive::ByteCursor;
using archive::NameRef;
using archive::Package;

using archive::guid_bytes;
constexpr uint64_t name_bytes = 8;
constexpr uint64_t section_bytes = 28;

// ---------------------------------------------------------------------------------
// Material slots. The slot list is found by its own small walk over the tags rather
// than through the property map: the map keeps struct arrays only when every element
// reads, and a mesh whose slot list is damaged should still keep the slots it has.

struct WalkTag {
  NameRef name;
  NameRef type;
  NameRef inner_type;  // ArrayProperty, SetProperty
  int32_t size = 0;
};

// One tag header of the walk; none at "None" and at anything that does not read. The
// struct GUID and the has-GUID byte are always expected, as the build's packages carry
// them. Inside slot elements only the types the elements use carry extras.
std::optional<WalkTag> read_walk_tag(const Package& package, ByteCursor& cursor, bool in_element) {
  WalkTag tag;
  auto name = archive::read_name_ref(package, cursor);
  if (!name || name->is("None")) return std::nullopt;
  tag.name = *name;
  auto type = archive::read_name_ref(package, cursor);
  auto size = cursor.read_i32();
  if (!type || !size || !cursor.read_i32()) return std::nullopt;  // array index dropped
  tag.type = *type;
  tag.size = *size;
  if (tag.type.is("StructProperty")) {
    if (!archive::read_name_ref(package, cursor) || !cursor.skip(guid_bytes)) return std::nullopt;
  } else if (tag.type.is("BoolProperty")) {
    if (!cursor.skip(1)) return std::nullopt;
  } else if (tag.type.is("ByteProperty") || tag.type.is("EnumProperty")) {
    if (!archive::read_name_ref(package, cursor)) return std::nullopt;
  } else if (tag.type.is("ArrayProperty") || (!in_element && tag.type.is("SetProperty"))) {
    auto inner = archive::read_name_ref(package, cursor);
    if (!inner) return std::nullopt;
    tag.inner_type = *inner;
  } else if (!in_element && tag.type.is("MapProperty")) {
    if (!archive::read_name_ref(package, cursor) || !archive::read_name_ref(package, cursor)) return std::nullopt;
  }
  auto has_guid = cursor.read_u8();
  if (!has_guid) return std::nullopt;
  if (*has_guid == 1 && cursor.remaining() >= guid_bytes) cursor.skip(guid_bytes);
  return tag;
}

// Steps over a value by its declared size; a negative size counts as 0, so the walk
// only ever moves forward. A value that runs past the data leaves the cursor at the
// end, where the next read fails.
void step_over_value(ByteCursor& cursor, uint64_t value_start, int32_t size) {
  uint64_t end = value_start + uint64_t(std::max(size, 0));
  if (!cursor.seek(end)) cursor.seek(cursor.size());
}

// The slot list of a StaticMaterials value, read from the value's first byte.
std::vector<int32_t> read_slot_list(const Package& package, ByteCursor cursor) {
  std::vector<int32_t> refs;
  auto count = cursor.read_i32();
  if (!count || *count <= 0) return refs;
  // The inner tag: name, type, size, array index, struct name, struct GUID, has-GUID.
  bool inner_read = archive::read_name_ref(package, cursor) && archive::read_name_ref(package, cursor) &&
                    cursor.skip(8) && archive::read_name_ref(package, cursor) && cursor.skip(guid_bytes + 1);
  if (!inner_read) cursor.seek(cursor.size());
  // Every element of a sound list ends with an 8-byte "None", so no sound list counts
  // more elements than that; a larger count cannot build an outsized list.
  uint64_t elements = std::min<uint64_t>(uint64_t(*count), cursor.remaining() / name_bytes);
  for (uint64_t i = 0; i < elements; ++i) {
    int32_t ref = 0;
    while (auto tag = read_walk_tag(package, cursor, true)) {
      uint64_t value_start = cursor.position();
      if (tag->name.is("MaterialInterface") && tag->type.is("ObjectProperty")) {
        if (auto value = ByteCursor(cursor.bytes(), value_start).read_i32()) ref = *value;
      }
      step_over_value(cursor, value_start, tag->size);
    }
    refs.push_back(ref);
  }
  return refs;
}

// The slot material refs of a mesh, from a walk over its tags from the export start.
// A walk that ends early keeps what it found.
std::vector<int32_t> walk_material_slots(const Package& package, std::span<const uint8_t> data) {
  std::vector<int32_t> refs;
  ByteCursor cursor(data);
  while (auto tag = read_walk_tag(package, cursor, false)) {
    uint64_t value_start = cursor.position();
    if (tag->name.is("StaticMaterials") && tag->type.is("ArrayProperty") && tag->inner_type.is("StructProperty")) {
      refs = read_slot_list(package, ByteCursor(data, value_start));
    }
    step_over_value(cursor, value_start, tag->size);
  }
  return refs;
}

// ---------------------------------------------------------------------------------
// Native data.

// One pass over the tangent-and-UV elements, specialised by the two precision flags
// so the loop carries no per-vertex branches on them.
template <bool high_precision, bool full_precision>
void decode_vertices(const uint8_t* element, uint64_t stride, uint64_t count, float* normals, float* uvs) {
  constexpr size_t uv_at = high_precision ? 16 : 8;
  for (uint64_t i = 0; i < count; ++i, element += stride, normals += 3, uvs += 2) {
    if constexpr (high_precision) {
      normals[0] = float(load_le<int16_t>(element + 8)) / 32767.0f;
      normals[1] = float(load_le<int16_t>(element + 10)) / 32767.0f;
      normals[2] = float(load_le<int16_t>(element + 12)) / 32767.0f;
    } else {
      normals[0] = normal_from_byte(element[4]);
      normals[1] = normal_from_byte(element[5]);
      normals[2] = normal_from_byte(element[6]);
    }
    if constexpr (full_precision) {
      uvs[0] = load_le<float>(element + uv_at);
      uvs[1] = load_le<float>(element + uv_at + 4);
    } else {
      uvs[0] = half_to_float(load_le<uint16_t>(element + uv_at));
      uvs[1] = half_to_float(load_le<uint16_t>(element + uv_at + 2));
    }
  }
}

bool skip_i32_list(ByteCursor& cursor) {
  auto count = cursor.read_i32();
  return count && cursor.skip(4 * uint64_t(std::max(*count, 0)));
}

bool read_sections(ByteCursor& cursor, std::vector<MeshSection>& sections) {
  auto count = cursor.read_i32();
  if (!count) return false;
  uint64_t n = uint64_t(std::max(*count, 0));
  if (n > cursor.remaining() / section_bytes) return false;
  sections.reserve(size_t(n));
  for (uint64_t i = 0; i < n; ++i) {
    MeshSection section;
    section.material_index = *cursor.read_u32();  // fits: checked above
    section.first_index = *cursor.read_u32();
    section.triangle_count = *cursor.read_u32();
    cursor.skip(16);  // vertex range, collision and shadow flags
    sections.push_back(section);
  }
  return true;
}

// The native data after the tagged properties, up to and including the indices.
bool read_native(ByteCursor& cursor, MeshArrays& mesh) {
  if (!archive::skip_object_guid(cursor) || !cursor.skip(2)) return false;  // strip flags
  auto cooked = cursor.read_u32();
  if (!cooked || *cooked == 0) return false;
  // Body setup and navigation collision references, lighting GUID, sockets.
  if (!cursor.skip(4 + 4 + guid_bytes) || !skip_i32_list(cursor)) return false;
  auto lod_count = cursor.read_i32();
  if (!lod_count || *lod_count < 1) return false;
  if (!cursor.skip(2) || !read_sections(cursor, mesh.sections)) return false;
  if (!cursor.skip(4 + 4)) return false;  // maximum deviation, position stride

  auto vertex_count = cursor.read_u32();
  if (!vertex_count) return false;
  const uint32_t n = *vertex_count;
  auto positions = read_bulk_array(cursor);
  if (!positions || positions->count != n || positions->bytes.size() != 12 * uint64_t(n)) return false;

  if (!cursor.skip(2)) return false;  // vertex buffer strip flags
  auto uv_channels = cursor.read_u32();
  if (!uv_channels || *uv_channels == 0 || !cursor.skip(4)) return false;  // vertex stride dropped
  auto vertices = cursor.read_u32();
  auto full_precision = cursor.read_u32();
  auto high_precision = cursor.read_u32();
  if (!vertices || *vertices != n || !full_precision || !high_precision) return false;
  auto tangents = read_bulk_array(cursor);
  if (!tangents || tangents->count != n) return false;
  const uint64_t stride = (*high_precision ? 16 : 8) + uint64_t(*uv_channels) * (*full_precision ? 8 : 4);
  // Compared by division: N x stride can pass 64 bits while the span cannot.
  const uint64_t span = tangents->bytes.size();
  if (span % stride != 0 || span / stride != n) return false;

  if (!cursor.skip(2)) return false;  // colour buffer strip flags
  auto colour_stride = cursor.read_u32();
  auto colour_vertices = cursor.read_u32();
  if (!colour_stride || !colour_vertices) return false;
  std::span<const uint8_t> colour_bytes;
  if (*colour_vertices != 0) {
    if (*colour_stride != 4 || *colour_vertices != n) return false;
    auto colours = read_bulk_array(cursor);
    if (!colours || colours->count != n || colours->bytes.size() != 4 * uint64_t(n)) return false;
    colour_bytes = colours->bytes;
  }

  auto wide_indices = cursor.read_u32();
  if (!wide_indices) return false;
  auto indices = read_bulk_array(cursor);
  if (!indices) return false;
  auto widened = widen_indices(indices->bytes, *wide_indices != 0);
  if (!widened || (!widened->indices.empty() && widened->largest >= n)) return false;
  mesh.indices = std::move(widened->indices);

  // Everything is checked; the lists are filled once each.
  mesh.positions.resize(3 * size_t(n));
  if (n != 0) std::memcpy(mesh.positions.data(), positions->bytes.data(), positions->bytes.size());
  mesh.normals.resize(3 * size_t(n));
  mesh.uvs.resize(2 * size_t(n));
  const uint8_t* first = tangents->bytes.data();
  float* normals = mesh.normals.data();
  float* uvs = mesh.uvs.data();
  if (*high_precision) {
    if (*full_precision) {
      decode_vertices<true, true>(first, stride, n, normals, uvs);
    } else {
      decode_vertices<true, false>(first, stride, n, normals, uvs);
    }
  } else if (*full_precision) {
    decode_vertices<false, true>(first, stride, n, normals, uvs);
  } else {
    decode_vertices<false, false>(first, stride, n, normals, uvs);
  }
  if (!colour_bytes.empty()) {
    mesh.colours.resize(n);
    for (uint32_t i = 0; i < n; ++i)
      mesh.colours[i] = reorder_colour_bytes(colour_bytes.subspan(4 * size_t(i)).first<4>());
  }
  return true;
}

// Widens indices of `width` bytes, keeping the largest in the same pass.
template <size_t width>
uint32_t convert_indices(std::span<const uint8_t> bytes, std::vector<uint32_t>& out) {
  size_t count = bytes.size() / width;
  out.resize(count);
  const uint8_t* p = bytes.data();
  uint32_t* dest = out.data();
  uint32_t largest = 0;
  for (size_t i = 0; i < count; ++i, p += width) {
    uint32_t index = width == 4 ? load_le<uint32_t>(p) : load_le<uint16_t>(p);
    dest[i] = index;
    largest = std::max(largest, index);
  }
  return largest;
}

}  // namespace

std::optional<WidenedIndices> widen_indices(std::span<const uint8_t> bytes, bool wide) {
  WidenedIndices out;
  if (bytes.size() % (wide ? 4 : 2) != 0) return std::nullopt;
  out.largest = wide ? convert_indices<4>(bytes, out.indices) : convert_indices<2>(bytes, out.indices);
  return out;
}

std::optional<BulkArray> read_bulk_array(ByteCursor& cursor) {
  auto element_size = cursor.read_i32();
  if (!element_size) return std::nullopt;
  auto count = cursor.read_i32();
  if (!count) return std::nullopt;
  BulkArray out;
  out.element_size = uint32_t(std::max(*element_size, 0));
  out.count = uint32_t(std::max(*count, 0));
  // Both are below 2^31, so the product fits in 64 bits.
  auto bytes = cursor.read_bytes(uint64_t(out.element_size) * out.count);
  if (!bytes) return std::nullopt;
  out.bytes = *bytes;
  return out;
}

uint32_t reorder_colour_bytes(std::span<const uint8_t, 4> stored) {
  return uint32_t(stored[2]) | uint32_t(stored[1]) << 8 | uint32_t(stored[0]) << 16 | uint32_t(stored[3]) << 24;
}

std::vector<std::string> static_slot_names(std::span<const int32_t> slot_material_refs, const Package& package) {
  std::vector<std::string> names;
  names.reserve(slot_material_refs.size());
  for (int32_t ref : slot_material_refs) names.push_back(ref < 0 ? archive::object_path(package, ref) : std::string());
  return names;
}

std::vector<std::string> material_import_paths(const Package& package) {
  std::vector<std::string> paths;
  for (size_t i = 0; i < package.imports.size(); ++i) {
    const auto& class_name = package.imports[i].class_name;
    if (class_name == "Material" || class_name == "MaterialInstanceConstant") {
      paths.push_back(archive::object_path(package, -int32_t(i) - 1));
    }
  }
  return paths;
}

std::optional<MeshArrays> import_static_mesh(const Package& package) {
  const auto* mesh_export = archive::find_export_of_class(package, "StaticMesh");
  if (mesh_export == nullptr) return std::nullopt;
  auto data = archive::export_data(package, *mesh_export);
  ByteCursor cursor(data);
  // The map is dropped: the native data starts where the tagged list ends.
  if (!archive::read_properties(package, cursor)) return std::nullopt;

  MeshArrays mesh;
  if (!read_native(cursor, mesh)) return std::nullopt;
  mesh.slot_material_refs = walk_material_slots(package, data);
  mesh.slot_names = static_slot_names(mesh.slot_material_refs, package);
  // Meshes whose slots name no imported material take the package's materials in
  // table order instead.
  bool any_named = std::any_of(mesh.slot_names.begin(), mesh.slot_names.end(),
                               [](const std::string& name) { return !name.empty(); });
  if (!any_named) mesh.slot_names = material_import_paths(package);
  return mesh;
}

}  // namespace tavorin::import
