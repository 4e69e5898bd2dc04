// Seeds for fuzz_reflection: a whole pack of one value as a compressed blob, and
// opening bytes of the inflated pack up to the second level.
#include <string>

#include "fuzz_input.hpp"
#include "lobby-data/lobby_pack_writer.hpp"
#include "seed_writer.hpp"

int main(int argc, char** argv) {
  using namespace tavorin::lobby_data;
  using namespace tavorin::lobby::fuzzing;
  if (argc != 2) return 2;
  const std::filesystem::path folder(argv[1]);
  std::vector<std::vector<uint8_t>> levels;
  for (uint32_t i = 0; i < 9; ++i) {
    const size_t edge = 256u >> i;
    std::vector<uint8_t> texels(edge * edge * 48);
    for (size_t p = 0; p < texels.size(); p += 2) {
      const uint16_t half = half_from_float(0.25f * float(p % 8));
      texels[p] = uint8_t(half);
      texels[p + 1] = uint8_t(half >> 8);
    }
    levels.push_back(std::move(texels));
  }
  const auto pack = reflection_pack_bytes(levels);
  bool ok = write_seed(folder, "blob", fuzz_input(0, zlib_compress(pack, 9)));
  for (size_t length : {size_t(32), size_t(600)}) {
    ok &= write_seed(folder, "opening-" + std::to_string(length), fuzz_input(mode_inflated, std::span(pack).first(length)));
  }
  return ok ? 0 : 1;
}
