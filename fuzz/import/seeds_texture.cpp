// Writes the seed corpus of the texture fuzz target: every pixel format, and payloads
// in every place a mip can be stored (and missing), in small textures.
#include <cstdio>
#include <string>

#include "fixtures/texture_writer.hpp"
#include "package_input.hpp"

using namespace tavorin;
using fixtures::MipPlace;
using fixtures::TextureFormat;

// Crosses five pixel formats with three payload places for fifteen seeds, each named after its
// pair, such as dxt1_ubulk. A last seed gathers the places that hold no payload. The save lambda
// packs every spec under one package path and adds the result to the printed count, so the seed
// name has to be unique for files not to replace each other.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seeds_texture FOLDER\n");
    return 2;
  }
  std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);
  int written = 0;
  auto save = [&](const std::string& name, const fixtures::TextureSpec& spec) {
    auto files = fixtures::texture_package("Game/T_Seed", spec);
    written += import::fuzzing::write_package_seed(folder, name, files);
  };
  const std::pair<const char*, TextureFormat> formats[] = {{"g8", TextureFormat::g8},
                                                           {"bgra", TextureFormat::b8g8r8a8},
                                                           {"dxt1", TextureFormat::dxt1},
                                                           {"dxt5", TextureFormat::dxt5},
                                                           {"bc5", TextureFormat::bc5}};
  const std::pair<const char*, MipPlace> places[] = {
      {"inline", MipPlace::inline_payload}, {"uexp", MipPlace::export_file}, {"ubulk", MipPlace::bulk_file}};
  for (const auto& [format_name, format] : formats) {
    for (const auto& [place_name, place] : places) {
      fixtures::TextureSpec spec;
      // Both sides are multiples of four, so the block formats cover the image with whole 4 x 4
      // blocks, four by two of them, and the sides differ so that swapped width and height show.
      spec.image = fixtures::pattern_image(16, 8, 1);
      spec.format = format;
      spec.places = {place};
      save(std::string(format_name) + "_" + place_name, spec);
    }
  }
  // The format is not set, so this seed keeps the spec's default.
  fixtures::TextureSpec odd;
  odd.image = fixtures::pattern_image(16, 16, 2);
  // The first three entries have no payload to read, so a reader has to pass over them to reach
  // the fourth, in the bulk file.
  odd.places = {MipPlace::unused, MipPlace::bulk_missing, MipPlace::export_missing, MipPlace::bulk_file};
  odd.bulk_padding = 4096;
  odd.object_guid = true;
  save("odd_places", odd);
  std::printf("wrote %d seeds\n", written);
  return 0;
}
