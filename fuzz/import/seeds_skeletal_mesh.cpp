// Writes the seed corpus of the skeletal mesh fuzz target: small skinned strips in
// every layout the importer tells apart, and the character content's head.
#include <cstdio>
#include <string>

#include "fixtures/character_writer.hpp"
#include "fixtures/skeletal_writer.hpp"
#include "package_input.hpp"

using namespace tavorin;

// Starts each seed from a two-influence-width family of strip meshes and changes its layout
// through one running number, variant, which also names the file. The three nested loops give
// eight strips, 0 to 7, and the character head makes the ninth seed. Each goes through save, which
// packs it under the same package path, so only the seed's file name tells them apart.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seeds_skeletal_mesh FOLDER\n");
    return 2;
  }
  std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);
  int written = 0;
  auto save = [&](const std::string& name, const fixtures::SkeletalMeshSpec& spec) {
    auto files = fixtures::skeletal_mesh_package("Game/SK_Seed", spec);
    written += import::fuzzing::write_package_seed(folder, name, files);
  };
  int variant = 0;
  for (uint32_t influences : {4u, 8u}) {
    for (uint8_t index_size : {uint8_t(2), uint8_t(4)}) {
      for (bool full : {false, true}) {
        auto spec = fixtures::bone_strip_mesh(2, influences);
        spec.index_size = index_size;
        spec.full_precision_uvs = full;
        // The innermost loop flips full each time, so odd variants pair full precision UVs with no
        // guid and two LODs, and even ones the reverse. The channel count cycles through 0, 1 and
        // 2.
        spec.uv_channels = uint32_t(variant % 3);
        spec.object_guid = variant % 2 == 0;
        spec.lod_count = 1 + uint32_t(variant % 2);
        // Positions are three floats per vertex, so this gives one colour to each vertex.
        if (variant % 3 == 1) spec.colours.assign(spec.positions.size() / 3, 0x80402010u);
        // Variant 5 gets no colours from the line above, as 5 % 3 is 2.
        if (variant == 5) spec.colour_strip_bit = true;
        save("strip" + std::to_string(variant++), spec);
      }
    }
  }
  save("head", fixtures::character_head_mesh());
  std::printf("wrote %d seeds\n", written);
  return 0;
}
