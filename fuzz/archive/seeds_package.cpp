// Writes the seed corpus of the package fuzz target: sample packages for every summary
// layout the reader tells apart, as header and export data joined into one file.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fixtures/package_writer.hpp"

using namespace tavorin::fixtures;

// Builds 46 packages in three groups and saves each as a seed of its own: 36 from the grid of
// legacy and file versions, 8 from export entry sizes with and without a depends offset, and 2
// from nested property lists. It takes exactly one argument; with another count it returns 2
// before writing anything.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seeds_package FOLDER\n");
    return 2;
  }
  std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);
  int written = 0;
  auto save = [&](const std::string& name, const WrittenPackage& files) {
    std::ofstream out(folder / (name + ".bin"), std::ios::binary);
    // The header goes first with the export data right behind it, because the fuzz target cuts the
    // joined bytes at the summary's total header size.
    out.write(reinterpret_cast<const char*>(files.header.data()), std::streamsize(files.header.size()));
    out.write(reinterpret_cast<const char*>(files.exports.data()), std::streamsize(files.exports.size()));
    ++written;
  };
  for (int32_t legacy : {-1, -3, -4, -5, -6, -7}) {
    for (int32_t version : {0, 440, 459, 503, 504, 510}) {
      PackageLayout layout;
      layout.legacy_version = legacy;
      layout.file_version = version;
      // The entry size follows the version: 503 gets 96 bytes, 504 and 510 get 104.
      layout.export_entry_size = version >= 504 ? 104 : 96;
      save("legacy" + std::to_string(-legacy) + "_version" + std::to_string(version),
           sample_package(layout, 2).write());
    }
  }
  for (uint32_t entry_size : {96u, 100u, 104u, 112u}) {
    for (bool depends : {true, false}) {
      PackageLayout layout;
      layout.export_entry_size = entry_size;
      layout.depends_offset = depends;
      save("entry" + std::to_string(entry_size) + (depends ? "" : "_nodepends"), sample_package(layout, 3).write());
    }
  }
  // Deep nesting, up to the limit and beyond it.
  for (int depth : {8, 70}) {
    PackageWriter writer;
    // The list grows from the inside out. Each pass wraps the finished list in a new one, so depth
    // 8 gives eight Child structures around Leaf.
    auto list = writer.properties();
    list.integer("Leaf", depth).end();
    for (int i = 0; i < depth; ++i) {
      auto outer = writer.properties();
      outer.structure("Child", "Nested", list).end();
      list = outer;
    }
    ExportEntry entry;
    entry.object_name = "Deep";
    entry.data = list.bytes();
    writer.add_export(entry);
    save("nested" + std::to_string(depth), writer.write());
  }
  std::printf("wrote %d seeds\n", written);
  return 0;
}
