// Writes the height-map fuzz target's seed corpus.
#include <string>
#include <vector>

#include "fixtures/height_map.hpp"
#include "seed_writer.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  tavorin::world::fuzzing::SeedFolder seeds(argv[1]);
  using namespace tavorin::fixtures;
  seeds.write("flat-2x2", height_map_file({}));
  seeds.write("island-16", height_map_file(island_height_map(16, 100)));
  HeightMapSpec holes;
  holes.columns = 5;
  holes.rows = 3;
  holes.height = [](uint32_t c, uint32_t r) -> std::optional<int16_t> {
    if ((c + r) % 2) return std::nullopt;
    return int16_t(c * 100 - 300);
  };
  seeds.write("holes-5x3", height_map_file(holes));
  auto truncated = height_map_file(island_height_map(4, 10));
  truncated.resize(30);
  seeds.write("truncated", truncated);
  // Finite origin and step whose far edge leaves the float range.
  HeightMapSpec far;
  far.origin_x = far.origin_y = -3e38f;
  far.step = 3e36f;
  far.columns = far.rows = 257;
  seeds.write("far-edge-257", height_map_file(far));
  // A denormal step under steep slopes: the slopes pass the float range.
  HeightMapSpec steep;
  steep.step = 6e-39f;
  steep.columns = 5;
  steep.rows = 3;
  steep.height = [](uint32_t c, uint32_t r) { return std::optional<int16_t>(int16_t((c + r) % 2 ? -13000 : 100)); };
  seeds.write("denormal-step", height_map_file(steep));
  return seeds.exit_code();
}
