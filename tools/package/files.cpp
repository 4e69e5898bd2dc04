/*
 * Loads a package from up to three loose files and parses them as one. The header must exist,
 * while a missing sibling counts as empty data. The byte buffers are moved into the parser, so
 * they cannot be used after that call.
 */
#include "package/files.hpp"

#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace tavorin::tools {

namespace {

Result<std::vector<uint8_t>> read_file(const std::filesystem::path& path, bool required) {
  std::error_code ec;
  // The error_code overload does not throw; if the check itself fails, the file is treated as
  // absent.
  if (!required && !std::filesystem::exists(path, ec)) return std::vector<uint8_t>{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("could not read " + path.string());
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching the end is normal here, so only bad(), a real read error, counts as failure.
  if (in.bad()) return fail("could not read " + path.string());
  return bytes;
}

}  // namespace

Result<archive::Package> read_package_file(const std::filesystem::path& header_path) {
  auto header = read_file(header_path, true);
  if (!header) return fail(header.error());
  auto sibling = [&](const char* extension) {
    // replace_extension changes the path in place, so it works on a copy: maps/a.umap gives
    // maps/a.uexp.
    auto path = header_path;
    return path.replace_extension(extension);
  };
  auto exports = read_file(sibling(".uexp"), false);
  if (!exports) return fail(exports.error());
  auto bulk = read_file(sibling(".ubulk"), false);
  if (!bulk) return fail(bulk.error());
  auto package = archive::parse_package_summary(std::move(*header), std::move(*exports), std::move(*bulk));
  if (!package) return fail(header_path.string() + " is not a package");
  return std::move(*package);
}

}  // namespace tavorin::tools
