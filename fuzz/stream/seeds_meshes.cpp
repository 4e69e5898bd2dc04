// Writes the seed corpus of the mesh registration fuzz target (layout in
// mesh_input.hpp): a bumpy grid in two sections with every attribute, the same as
// foliage and as a wanted mesh, raw floats with NaN and infinities, an index past the
// vertices, and sections that run past the indices.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void u16(Bytes& out, uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); }

// A grid of side x side vertices with two sections over its triangles.
Bytes grid(uint8_t flags, uint32_t side, bool raw) {
  const uint32_t n = side * side;
  const uint32_t triangles = 2 * (side - 1) * (side - 1);
  Bytes out = {flags, uint8_t(n), 2, 0xFF};  // all three shares full
  out.push_back(0);
  u16(out, 0);
  u16(out, triangles / 2);
  out.push_back(uint8_t(-1));
  u16(out, 3 * (triangles / 2));
  u16(out, triangles - triangles / 2);
  for (uint32_t j = 0; j < side; ++j) {
    for (uint32_t i = 0; i < side; ++i) {
      const float p[3] = {float(i) * 3, float(j) * 3, std::sin(float(i + j))};
      for (float f : p) {
        if (raw) {
          uint8_t b[4];
          std::memcpy(b, &f, 4);
          out.insert(out.end(), b, b + 4);
        } else {
          out.push_back(uint8_t(int8_t(f)));
        }
      }
    }
  }
  for (uint32_t v = 0; v < n; ++v) out.insert(out.end(), {uint8_t(10 * (v % 5)), 0, 99});
  for (uint32_t v = 0; v < n; ++v) out.insert(out.end(), {uint8_t(v * 7), uint8_t(v * 3)});
  for (uint32_t v = 0; v < n; ++v) out.insert(out.end(), {uint8_t(v), 2, 3, 255});
  for (uint32_t j = 0; j + 1 < side; ++j) {
    for (uint32_t i = 0; i + 1 < side; ++i) {
      const uint32_t a = j * side + i;
      out.insert(out.end(), {uint8_t(a), uint8_t(a + 1), uint8_t(a + side), uint8_t(a + 1), uint8_t(a + side + 1),
                             uint8_t(a + side)});
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seeds_meshes FOLDER\n");
    return 2;
  }
  std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);
  std::vector<Bytes> seeds = {grid(0, 8, false), grid(2, 8, false), grid(1, 6, false), grid(4, 5, true)};
  // Raw floats with a NaN and both infinities in the first vertices.
  Bytes odd = grid(4, 4, true);
  const float specials[3] = {std::nanf(""), INFINITY, -INFINITY};
  std::memcpy(odd.data() + 4 + 10, specials, sizeof specials);
  seeds.push_back(odd);
  // An index at the vertex count inside a section.
  Bytes bad = grid(0, 4, false);
  bad[bad.size() - 20] = 16;
  seeds.push_back(bad);
  // Sections that run past the indices.
  Bytes long_sections = grid(0, 4, false);
  long_sections[7] = 0xFF;
  long_sections[12] = 0xFF;
  seeds.push_back(long_sections);
  bool ok = true;
  for (size_t i = 0; i < seeds.size(); ++i) {
    std::ofstream out(folder / ("mesh_" + std::to_string(i) + ".bin"), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(seeds[i].data()), std::streamsize(seeds[i].size()));
    ok = ok && bool(out);
  }
  return ok ? 0 : 1;
}
