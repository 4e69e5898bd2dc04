// Writes the seed corpus of the map image target: small minimaps with their white
// grid in each format the map image decodes, the grass, and a format it refuses.
#include <cstdio>
#include <string>

#include "../import/package_input.hpp"
#include "fixtures/texture_writer.hpp"

using namespace tavorin;
using fixtures::MipPlace;
using fixtures::TextureFormat;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seeds_map_look FOLDER\n");
    return 2;
  }
  std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);
  int written = 0;
  auto save = [&](const std::string& name, const fixtures::RgbaImage& image, TextureFormat format, MipPlace place) {
    fixtures::TextureSpec spec;
    spec.image = image;
    spec.format = format;
    spec.places = {place};
    auto files = fixtures::texture_package("Athena/HUD/Minimap/MinimapAthena", spec);
    written += import::fuzzing::write_package_seed(folder, name, files);
  };
  save("minimap_bgra", fixtures::minimap_image(32), TextureFormat::b8g8r8a8, MipPlace::export_file);
  save("minimap_dxt1", fixtures::minimap_image(32), TextureFormat::dxt1, MipPlace::bulk_file);
  save("minimap_small", fixtures::minimap_image(12), TextureFormat::b8g8r8a8, MipPlace::inline_payload);
  save("grass_dxt1", fixtures::grass_image(16), TextureFormat::dxt1, MipPlace::export_file);
  save("minimap_dxt5", fixtures::minimap_image(16), TextureFormat::dxt5, MipPlace::inline_payload);
  save("minimap_bc5", fixtures::minimap_image(16), TextureFormat::bc5, MipPlace::inline_payload);
  std::printf("wrote %d seeds\n", written);
  return 0;
}
