#pragma once
// Static meshes: the StaticMesh export of a package turned into the vertex, index and
// section lists that streaming packs for the GPU and for colliders, and the small
// readers the skeletal mesh importer shares (bulk arrays, half floats, vertex colours).
//
// Only what the engine draws is read: level of detail 0, texture coordinate channel 0
// and the normal of the tangent basis. Nothing in the file is trusted; any size or
// count that disagrees with the data makes the whole mesh absent, without a text.

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/package.hpp"

namespace tavorin::import {

struct MeshSection {
  uint32_t material_index = 0;  // into the slot names
  uint32_t first_index = 0;     // position in the index list of the first index
  uint32_t triangle_count = 0;
  friend bool operator==(const MeshSection&, const MeshSection&) = default;
};

// With N vertices: positions and normals hold 3N values, UVs 2N, colours N or none;
// every index is below N.
struct MeshArrays {
  std::vector<float> positions;   // x, y, z per vertex
  std::vector<float> normals;     // x, y, z per vertex, about -1..1, not renormalised
  std::vector<float> uvs;         // u, v of texture coordinate channel 0
  std::vector<uint32_t> colours;  // bytes R, G, B, A in memory order, one per vertex or none
  std::vector<uint32_t> indices;  // three per triangle
  std::vector<MeshSection> sections;
  // One per material slot: the package index of the slot's material, 0 for none.
  // Posed copies of skinned meshes hold -1 per slot.
  std::vector<int32_t> slot_material_refs;
  // Material object paths, selected by the sections' material indices.
  std::vector<std::string> slot_names;
};

std::optional<MeshArrays> import_static_mesh(const archive::Package& package);

// A bulk array as stored: i32 element size, i32 element count (negative ones count as
// 0), then count x size bytes.
struct BulkArray {
  uint32_t element_size = 0;
  uint32_t count = 0;
  std::span<const uint8_t> bytes;  // count x element size bytes
};

// Reads a bulk array's header and takes its bytes, advancing the cursor past them.
// Absent when the header or the bytes pass the end of the data; the cursor has then
// moved past whatever part of the header it read.
std::optional<BulkArray> read_bulk_array(archive::ByteCursor& cursor);

struct WidenedIndices {
  std::vector<uint32_t> indices;
  uint32_t largest = 0;  // 0 for no indices; compared with the vertex count by the importers
};

// Indices stored as u32 (`wide`) or u16, little-endian, widened to u32. Absent when the
// bytes are not a whole number of indices.
std::optional<WidenedIndices> widen_indices(std::span<const uint8_t> bytes, bool wide);

// A normal component stored as an unsigned byte b, standing for b / 127.5 - 1. Looked
// up rather than divided: vertex loops call it three times a vertex.
inline constexpr std::array<float, 256> normal_byte_values = [] {
  std::array<float, 256> table{};
  for (int b = 0; b < 256; ++b) table[size_t(b)] = float(b) / 127.5f - 1.0f;
  return table;
}();
inline float normal_from_byte(uint8_t b) { return normal_byte_values[b]; }

// An IEEE half-precision value. Every exponent-31 value is an infinity of its sign:
// the meshes carry no NaN, and none is produced. Inline: vertex loops of both mesh
// importers call it twice a vertex.
inline float half_to_float(uint16_t half) {
  const uint32_t sign = uint32_t(half & 0x8000) << 16;
  const uint32_t exponent = (half >> 10) & 0x1F;
  const uint32_t mantissa = half & 0x3FF;
  uint32_t bits;
  if (exponent == 0) {
    // Subnormal halves (and zero): mantissa x 2^-24, exact in single precision.
    float magnitude = float(mantissa) * 0x1p-24f;
    std::memcpy(&bits, &magnitude, 4);
    bits |= sign;
  } else if (exponent == 31) {
    bits = sign | 0x7F800000u;
  } else {
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  }
  float out;
  std::memcpy(&out, &bits, 4);
  return out;
}

// Vertex colours are stored as the bytes B, G, R, A; the result holds R, G, B, A in
// memory order.
uint32_t reorder_colour_bytes(std::span<const uint8_t, 4> stored);

// One name per slot, in slot order: the object path of the slot's material when it is
// an import, the empty text otherwise.
std::vector<std::string> static_slot_names(std::span<const int32_t> slot_material_refs,
                                           const archive::Package& package);

// The object path of every Material and MaterialInstanceConstant import, in import
// table order: the slot names of a mesh whose slots name no imported material.
std::vector<std::string> material_import_paths(const archive::Package& package);

}  // namespace tavorin::import
