#pragma once
// Mesh arrays from fuzz input, shared by the mesh target and its seed writer. Layout:
//   byte 0: flags (bit 0: the slot is wanted; bit 1: a foliage path; bit 2: raw floats)
//   byte 1: vertex count; byte 2: section count (low 3 bits); byte 3: how many
//           vertices have normals, UVs and colours (three 2-bit shares of the count)
//   per section 5 bytes: material slot (signed byte), first index (u16 little-endian),
//           triangle count (u16 little-endian)
//   per vertex 3 position values: one signed byte x 10 each, or with bit 2 four bytes
//           read as a float
//   then normals (3 signed bytes / 100), UVs (2 bytes / 64) and colours (4 bytes) for
//   the vertices that have them, and every byte left is an index.
// Input that runs out early gives shorter lists.

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "import/mesh.hpp"

namespace tavorin::stream::fuzzing {

struct MeshInput {
  import::MeshArrays arrays;
  bool wanted = false;
  bool foliage = false;
};

inline MeshInput mesh_from_input(std::span<const uint8_t> data) {
  MeshInput in;
  size_t at = 0;
  auto more = [&](size_t n) { return at + n <= data.size(); };
  auto byte = [&]() { return data[at++]; };
  if (!more(4)) return in;
  const uint8_t flags = byte();
  const uint32_t vertices = byte();
  const uint32_t sections = byte() & 7u;
  const uint8_t shares = byte();
  in.wanted = flags & 1;
  in.foliage = flags & 2;
  const bool raw = flags & 4;
  auto share = [&](int shift) { return vertices * ((shares >> shift) & 3u) / 3; };
  for (uint32_t s = 0; s < sections && more(5); ++s) {
    import::MeshSection section;
    section.material_index = uint32_t(int32_t(int8_t(byte())));
    section.first_index = byte();
    section.first_index |= uint32_t(byte()) << 8;
    section.triangle_count = byte();
    section.triangle_count |= uint32_t(byte()) << 8;
    in.arrays.sections.push_back(section);
  }
  for (uint32_t v = 0; v < 3 * vertices; ++v) {
    if (raw) {
      if (!more(4)) break;
      float f;
      std::memcpy(&f, data.data() + at, 4);
      at += 4;
      in.arrays.positions.push_back(f);
    } else {
      if (!more(1)) break;
      in.arrays.positions.push_back(float(int8_t(byte())) * 10);
    }
  }
  for (uint32_t v = 0; v < 3 * share(0) && more(1); ++v) in.arrays.normals.push_back(float(int8_t(byte())) / 100);
  for (uint32_t v = 0; v < 2 * share(2) && more(1); ++v) in.arrays.uvs.push_back(float(byte()) / 64);
  for (uint32_t v = 0; v < share(4) && more(4); ++v) {
    uint32_t c;
    std::memcpy(&c, data.data() + at, 4);
    at += 4;
    in.arrays.colours.push_back(c);
  }
  while (more(1)) in.arrays.indices.push_back(byte());
  in.arrays.slot_names = {"/Game/M/M_A.M_A", "/Game/M/M_B.M_B"};
  return in;
}

}  // namespace tavorin::stream::fuzzing
