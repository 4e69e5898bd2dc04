// Writes the seed corpus of the mesh fuzz target: the writer's shapes in every layout
// the importer tells apart.
#include <cstdio>
#include <string>

#include "fixtures/mesh_writer.hpp"
#include "package_input.hpp"

using namespace tavorin;

// Saves eight boxes, one for each combination of tangent precision, UV precision and index width,
// then four other shapes, the last a default spec with nothing filled in.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seeds_mesh FOLDER\n");
    return 2;
  }
  std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);
  int written = 0;
  auto save = [&](const std::string& name, const fixtures::MeshSpec& spec) {
    auto files = fixtures::static_mesh_package("Game/SM_Seed", spec);
    written += import::fuzzing::write_package_seed(folder, name, files);
  };
  // Counts the boxes from 0 to 7 and varies the remaining fields. The innermost loop flips wide,
  // so odd variants are the wide ones: variant 5 has wide indices, 3 UV channels, 2 LODs, 2
  // sockets and no GUID.
  int variant = 0;
  for (bool high : {false, true}) {
    for (bool full : {false, true}) {
      for (bool wide : {false, true}) {
        auto spec = fixtures::box_mesh(1, 2, 3);
        spec.high_precision_tangents = high;
        spec.full_precision_uvs = full;
        spec.wide_indices = wide;
        spec.uv_channels = 1 + uint32_t(variant % 3);
        spec.lod_count = 1 + uint32_t(variant % 2);
        spec.socket_count = uint32_t(variant % 3);
        spec.object_guid = variant % 2 == 0;
        // Only variants 1 and 5 have colours, one a vertex; positions holds three floats for each.
        if (variant % 4 == 1) spec.colours.assign(spec.positions.size() / 3, 0x80402010u);
        save("box" + std::to_string(variant++), spec);
      }
    }
  }
  save("cylinder", fixtures::cylinder_mesh(10, 20, 6));
  save("rock", fixtures::rock_mesh(10, 4, 6, 2));
  save("tree", fixtures::tree_mesh(100));
  save("empty", fixtures::MeshSpec{});
  std::printf("wrote %d seeds\n", written);
  return 0;
}
