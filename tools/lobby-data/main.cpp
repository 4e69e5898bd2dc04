// Writes the six lobby backdrop blobs into the folder named on the command line.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "lobby-data/lobby_content.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tavorin-lobby-data OUTPUT_FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder(argv[1]);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  for (const auto& file : tavorin::lobby_data::lobby_blob_files()) {
    // Written beside the target and renamed, so an interrupted run never leaves a
    // half-written blob that the build would take as up to date.
    const auto path = folder / file.name;
    const auto partial = folder / (file.name + ".partial");
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(file.bytes.data()), std::streamsize(file.bytes.size()));
      if (!out) {
        std::fprintf(stderr, "tavorin-lobby-data: cannot write %s\n", partial.c_str());
        return 1;
      }
    }
    std::filesystem::rename(partial, path, error);
    if (error) {
      std::fprintf(stderr, "tavorin-lobby-data: cannot write %s: %s\n", path.c_str(), error.message().c_str());
      return 1;
    }
  }
  return 0;
}
