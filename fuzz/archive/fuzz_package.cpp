// Package headers and tagged properties from untrusted bytes. The input is a header file
// followed by its export data, the way they join into one file: the summary's total
// header size says where the header ends.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/package.hpp"
#include "archive/properties.hpp"

using namespace tavorin::archive;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto whole = parse_package_summary(std::vector<uint8_t>(data, data + size), {}, {});
  if (!whole) return 0;
  size_t split = size;
  if (whole->total_header_size > 0 && uint64_t(whole->total_header_size) < size) {
    split = size_t(whole->total_header_size);
  }
  auto package = parse_package_summary(std::vector<uint8_t>(data, data + split),
                                       std::vector<uint8_t>(data + split, data + size), {});
  if (!package) return 0;
  size_t seen = 0;
  for (size_t i = 0; i < package->imports.size(); ++i) {
    seen += object_path(*package, -int32_t(i) - 1).size();
  }
  for (const auto& entry : package->exports) {
    seen += export_class_name(*package, entry).size();
    seen += object_path(*package, entry.class_index).size();
    auto block = parse_property_block(*package, export_data(*package, entry));
    if (block) seen += block->properties.size();
  }
  // Tagged lists also start at places no export names.
  ByteCursor cursor(package->export_bytes);
  if (auto list = read_properties(*package, cursor)) seen += list->size();
  return seen == SIZE_MAX ? 1 : 0;
}
