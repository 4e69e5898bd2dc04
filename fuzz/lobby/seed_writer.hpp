#pragma once
// Writes seed files for the lobby fuzz targets into the folder given to a seed program.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tavorin::lobby::fuzzing {

inline bool write_seed(const std::filesystem::path& folder, const std::string& name,
                       const std::vector<uint8_t>& bytes) {
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) std::fprintf(stderr, "cannot write the seed %s\n", name.c_str());
  return bool(out);
}

}  // namespace tavorin::lobby::fuzzing
