// Writes the seed corpus of the decoder fuzz target: blocks of a small image in each
// block format, at sizes that are and are not block multiples.
#include <cstdio>
#include <string>

#include "fixtures/texture_writer.hpp"
#include "package_input.hpp"

using namespace tavorin;
using fixtures::TextureFormat;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seeds_decoders FOLDER\n");
    return 2;
  }
  std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);
  int written = 0;
  const std::pair<uint8_t, TextureFormat> formats[] = {
      {0, TextureFormat::dxt1}, {1, TextureFormat::dxt5}, {2, TextureFormat::bc5}};
  for (const auto& [selector, format] : formats) {
    for (uint16_t size : {uint16_t(4), uint16_t(6), uint16_t(16)}) {
      auto blocks = fixtures::encode_pixels(fixtures::pattern_image(size, size, size), format);
      std::vector<uint8_t> input = {selector, uint8_t(size), 0, uint8_t(size), 0};
      input.insert(input.end(), blocks.begin(), blocks.end());
      written += import::fuzzing::write_seed(
          folder, std::string(fixtures::pixel_format_name(format)) + "_" + std::to_string(size) + ".bin", input);
    }
  }
  std::printf("wrote %d seeds\n", written);
  return 0;
}
