#pragma once
// Static meshes: the StaticMesh export of a package turned into the vertex, index and
// section lists that streaming packs for the GPU and for colliders, and the small
// readers the skeletal mesh importer shares (bulk arrays, half floats, vertex colours).
//
// Only what the engine draws is read: level of detail 0, texture coordinate channel 0
// and the normal of the tangent basis. Nothing in the file is trusted; any size or
// count that disagrees with the data makes the whole mesh absent, without a text.

#include <cstdint>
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

// An IEEE half-precision value. Every exponent-31 value is an infinity of its sign:
// the meshes carry no NaN, and none is produced.
float half_to_float(uint16_t half);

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
