#pragma once
// The input of the import fuzz targets: one package's three files in one byte string,
// header, export data and bulk data in that order, then the bulk data's length as four
// little-endian bytes. The summary's total header size says where the header ends.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "archive/package.hpp"

namespace tavorin::import::fuzzing {

inline std::optional<archive::Package> package_from_input(const uint8_t* data, size_t size) {
  size_t bulk_size = 0;
  if (size >= 4) {
    bulk_size = size_t(data[size - 4]) | size_t(data[size - 3]) << 8 | size_t(data[size - 2]) << 16 |
                size_t(data[size - 1]) << 24;
    size -= 4;
    if (bulk_size > size) bulk_size = size;
  }
  const size_t files_size = size - bulk_size;
  auto whole = archive::parse_package_summary(std::vector<uint8_t>(data, data + files_size), {}, {});
  if (!whole) return std::nullopt;
  size_t split = files_size;
  if (whole->total_header_size > 0 && uint64_t(whole->total_header_size) < files_size) {
    split = size_t(whole->total_header_size);
  }
  return archive::parse_package_summary(std::vector<uint8_t>(data, data + split),
                                        std::vector<uint8_t>(data + split, data + files_size),
                                        std::vector<uint8_t>(data + files_size, data + files_size + bulk_size));
}

inline std::vector<uint8_t> input_from_files(const std::vector<uint8_t>& header, const std::vector<uint8_t>& exports,
                                             const std::vector<uint8_t>& bulk) {
  std::vector<uint8_t> out(header);
  out.insert(out.end(), exports.begin(), exports.end());
  out.insert(out.end(), bulk.begin(), bulk.end());
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(bulk.size() >> (8 * i)));
  return out;
}

inline bool write_seed(const std::filesystem::path& folder, const std::string& name,
                       const std::vector<uint8_t>& bytes) {
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) std::fprintf(stderr, "cannot write the seed %s\n", name.c_str());
  return bool(out);
}

// A package's three files (anything with `header`, `exports` and `bulk`) as the seed
// `name`.bin.
template <class Files>
bool write_package_seed(const std::filesystem::path& folder, const std::string& name, const Files& files) {
  return write_seed(folder, name + ".bin", input_from_files(files.header, files.exports, files.bulk));
}

}  // namespace tavorin::import::fuzzing
