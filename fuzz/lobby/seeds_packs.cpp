// Seeds for fuzz_packs: whole packs of flat textures as compressed blobs, and the
// opening bytes of each inflated pack (magic, counts, flags, level headers).
#include <string>

#include "fuzz_input.hpp"
#include "lobby-data/lobby_pack_writer.hpp"
#include "seed_writer.hpp"

using tavorin::lobby::fuzzing::write_seed;

// Builds one pack for each decoder of fuzz_packs and writes it in both input forms: compressed
// whole, and cut short as inflated bytes that the target wraps itself. That gives four seeds a
// pack, twelve in all. The folder must exist beforehand; a failed write leaves the others to go on
// and turns the exit code to 1.
int main(int argc, char** argv) {
  using namespace tavorin::lobby_data;
  using tavorin::lobby::fuzzing::fuzz_input;
  using tavorin::lobby::fuzzing::mode_inflated;
  if (argc != 2) return 2;
  const std::filesystem::path folder(argv[1]);

  // The coordinates never decrease: 0 first, 1 last and 0.5 between.
  std::vector<float> coordinates(592, 0.5f);
  coordinates.front() = 0.0f;
  coordinates.back() = 1.0f;
  std::vector<uint8_t> colors(2144, 0);
  // Sets the first byte of each group of four to 255, the last at index 2140, and leaves the other
  // three at 0.
  for (size_t i = 0; i < 2143; i += 4) colors[i] = 255;
  const std::vector<PackTexture> fog{flat_texture(32, 6, 0, {1, 2, 3, 4}), flat_texture(1024, 9, 1, {5, 6, 7, 8}),
                                     flat_texture(1024, 9, 3, {9, 9, 9, 9})};
  const std::vector<PackTexture> platform{flat_texture(1024, 9, std::nullopt, {128, 128, 255, 255}),
                                          flat_texture(1024, 9, std::nullopt, {1, 1, 1, 1}),
                                          flat_texture(32, 6, std::nullopt, {0, 0, 0, 0})};
  const std::vector<PackTexture> sky{flat_texture(256, 9, 0, {1, 1, 1, 1}), flat_texture(2048, 1, 0, {0, 0, 0, 255}),
                                     flat_texture(32, 6, 0, {2, 2, 2, 2}), flat_texture(512, 10, 1, {3, 3, 3, 3}),
                                     flat_texture(512, 8, 1, {4, 4, 4, 4})};
  // The order of packs and names must match the switch in fuzz_packs, where 0 is fog, 1 the
  // platform and 2 the sky, because the index becomes the mode byte.
  const std::vector<uint8_t> packs[] = {fog_pack_bytes(fog), platform_pack_bytes(colors, platform),
                                        sky_pack_bytes(coordinates, sky)};
  const char* names[] = {"fog", "platform", "sky"};
  bool ok = true;
  for (uint8_t choice = 0; choice < 3; ++choice) {
    const auto& pack = packs[choice];
    const std::string name = names[choice];
    ok &= write_seed(folder, name + "-blob", fuzz_input(choice, zlib_compress(pack, 9)));
    // Taking the first bytes of a span requires that many to be there, so each pack must hold at
    // least 4200 bytes.
    for (size_t length : {size_t(64), size_t(2400), size_t(4200)}) {
      // For the sky the mode byte is 0x80 | 2 = 0x82: the high bit asks for wrapping, and the low
      // bits still give 2.
      ok &= write_seed(folder, name + "-opening-" + std::to_string(length),
                       fuzz_input(mode_inflated | choice, std::span(pack).first(length)));
    }
  }
  return ok ? 0 : 1;
}
