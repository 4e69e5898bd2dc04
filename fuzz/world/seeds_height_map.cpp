// Writes the height-map fuzz target's seed corpus.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/height_map.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::filesystem::path out(argv[1]);
  auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream file(out / name, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  };
  using namespace tavorin::fixtures;
  write("flat-2x2", height_map_file({}));
  write("island-16", height_map_file(island_height_map(16, 100)));
  HeightMapSpec holes;
  holes.columns = 5;
  holes.rows = 3;
  holes.height = [](uint32_t c, uint32_t r) -> std::optional<int16_t> {
    if ((c + r) % 2) return std::nullopt;
    return int16_t(c * 100 - 300);
  };
  write("holes-5x3", height_map_file(holes));
  auto truncated = height_map_file(island_height_map(4, 10));
  truncated.resize(30);
  write("truncated", truncated);
  return 0;
}
