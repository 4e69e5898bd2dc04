/*
 * Turns package addresses into paths under the install folder and reads the files they name.
 * `read` goes through `resolve` first, so an address that is refused never reaches the disk.
 */
#include "services/package_files.hpp"

#include <unistd.h>

#include "base/file.hpp"

namespace tavorin::services {

Result<std::filesystem::path> PackageFiles::resolve(std::string_view address) const {
  if (address.substr(0, package_scheme.size()) != package_scheme) {
    return fail("not a package address: " + std::string(address));
  }
  std::string_view rest = address.substr(package_scheme.size());
  if (auto fragment = rest.find('#'); fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  if (rest.empty()) return fail("the package address names no file");
  std::filesystem::path path = root_;
  std::size_t start = 0;
  // The `<=` lets a trailing slash show up as an empty segment: for "Assets/" the second pass
  // starts at 7, the length, and is refused. "Logo.png" ends at 8, so start becomes 9 and the loop
  // stops.
  while (start <= rest.size()) {
    std::size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view segment = rest.substr(start, end - start);
    // The explicit length of 2 keeps the NUL in the search set; a plain literal would end at it.
    if (segment.empty() || segment == "." || segment == ".." ||
        segment.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
      return fail("the package address leaves the package: " + std::string(address));
    }
    path /= std::string(segment);
    start = end + 1;
  }
  return path;
}

Result<std::vector<std::uint8_t>> PackageFiles::read(std::string_view address,
                                                     std::uint64_t max_bytes) const {
  std::filesystem::path path;
  TAVORIN_TRY(path, resolve(address));
  auto bytes = read_whole_file(path.string(), max_bytes);
  if (!bytes) return fail(std::string(address) + ": " + bytes.error());
  return bytes;
}

std::filesystem::path program_folder() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  // When the link cannot be read, the working directory stands in for the program's folder.
  if (error) return std::filesystem::current_path();
  return self.parent_path();
}

}  // namespace tavorin::services
