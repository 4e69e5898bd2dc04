#pragma once
// Writes seed files for the world fuzz targets into the folder given to a seed program.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tavorin::world::fuzzing {

class SeedFolder {
 public:
  explicit SeedFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}

  void write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(folder_ / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write the seed %s\n", name.c_str());
      failed_ = true;
    }
  }
  int exit_code() const { return failed_ ? 1 : 0; }

 private:
  std::filesystem::path folder_;
  bool failed_ = false;
};

}  // namespace tavorin::world::fuzzing
