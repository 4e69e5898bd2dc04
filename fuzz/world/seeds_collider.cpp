// Writes the collider fuzz target's seed corpus: the fixture island's meshes and the
// damaged meshes, each with segments through and around it.
#include <string>
#include <vector>

#include "collision_input.hpp"
#include "fixtures/island_props.hpp"
#include "seed_writer.hpp"

using tavorin::world::fuzzing::Writer;

namespace {

// Lays out what the collider target reads: a u16 count and the floats, a u16 count and the
// indices, then 24 bytes a segment. Each count shares its loop's limit of 65535; if they differed,
// everything after would be read from the wrong place.
std::vector<uint8_t> input(const std::vector<float>& positions,
                           const std::vector<uint32_t>& indices) {
  Writer w;
  w.u16(uint16_t(std::min<size_t>(positions.size(), 65535)));
  for (size_t i = 0; i < positions.size() && i < 65535; ++i) w.f32(positions[i]);
  w.u16(uint16_t(std::min<size_t>(indices.size(), 65535)));
  for (size_t i = 0; i < indices.size() && i < 65535; ++i) w.u32(indices[i]);
  // Segments through the box of the first vertices, along each axis and slanted.
  float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  // At most 1000 vertices count, and a trailing partial one is skipped. The bounds start at 0, so
  // the box always holds the origin; a NaN coordinate loses both comparisons and changes nothing.
  for (size_t i = 0; i + 2 < positions.size() && i < 3000; i += 3) {
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], positions[i + size_t(k)]);
      hi[k] = std::max(hi[k], positions[i + size_t(k)]);
    }
  }
  // Halved before adding because the sum can overflow: two bounds of 3e38 give 3e38 here, while
  // their float sum is infinite.
  const float mid[3] = {lo[0] / 2 + hi[0] / 2, lo[1] / 2 + hi[1] / 2, lo[2] / 2 + hi[2] / 2};
  for (int k = 0; k < 3; ++k) {
    float a[3] = {mid[0], mid[1], mid[2]}, b[3] = {mid[0], mid[1], mid[2]};
    a[k] = lo[k] - 10;
    b[k] = hi[k] + 10;
    for (float f : a) w.f32(f);
    for (float f : b) w.f32(f);
  }
  for (float f : {lo[0] - 5, lo[1] - 5, hi[2] + 5, hi[0] + 5, hi[1] + 5, lo[2] - 5}) w.f32(f);
  return w.bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  tavorin::world::fuzzing::SeedFolder seeds(argv[1]);
  for (const auto& mesh : tavorin::fixtures::island_prop_meshes()) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole path.
    std::string name = mesh.path.substr(mesh.path.rfind('/') + 1);
    seeds.write("mesh-" + name, input(mesh.positions, mesh.indices));
  }
  int n = 0;
  for (const auto& mesh : tavorin::fixtures::damaged_prop_meshes()) {
    seeds.write("damaged-" + std::to_string(n++), input(mesh.positions, mesh.indices));
  }
  return seeds.exit_code();
}
