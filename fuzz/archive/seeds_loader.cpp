// Writes the seed corpus of the loader fuzz target: one archive per file, holding
// packages of every shape the loader tells apart (maps with kept and dropped exports,
// meshes with bulk data, both header kinds), blocks of other sizes than 64 KiB, and
// export data whose size field claims far more than its blocks hold.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/build_writer.hpp"

using namespace tavorin::fixtures;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seeds_loader FOLDER\n");
    return 2;
  }
  std::filesystem::path folder(argv[1]);
  // The sample build: a map, meshes, textures and a patch archive, one seed each.
  write_sample_build_archives(folder);

  BuildArchive shapes{"shapes.pak", {}, {}};
  shapes.layout.block_sizes = {16384, 131072, 32768};
  add_package_files(shapes.files, single_export_package("Maps/Island", "Material", 0x40001, true), true);
  auto crate = single_export_package("Props/Crate", "StaticMesh", 3000);
  crate.bulk_name = "Props/Crate.ubulk";
  crate.bulk = std::vector<uint8_t>(2000, 7);
  add_package_files(shapes.files, crate, false);
  auto twin = single_export_package("Props/Twin", "World", 10, true);
  shapes.files.push_back({content_entry_name(twin.header_name), twin.header, true, false});
  add_package_files(shapes.files, single_export_package("Props/Twin", "StaticMesh", 10), true);

  BuildArchive claims{"claims.pak", {}, {}};
  add_package_files(claims.files, single_export_package("Props/Short", "StaticMesh", 5000), true);
  claims.files[1].claimed_size = claims.files[1].data.size() + 1;
  add_package_files(claims.files, single_export_package("Props/Huge", "StaticMesh", 5000), true);
  claims.files[3].claimed_size = uint64_t(1) << 30;

  write_archives(folder, {shapes, claims, oversized_map_archive("bomb.pak")});
  std::printf("wrote the loader seeds\n");
  return 0;
}
