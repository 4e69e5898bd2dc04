#pragma once
// Files of the application package, named by "ms-appx:///" addresses and read from
// the install folder ("ms-appx:///Assets/Logo.png" is <install>/Assets/Logo.png).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tavorin::services {

inline constexpr std::string_view package_scheme = "ms-appx:///";

class PackageFiles {
 public:
  explicit PackageFiles(std::filesystem::path install_folder) : root_(std::move(install_folder)) {}

  const std::filesystem::path& install_folder() const { return root_; }

  // The file an address names. Anything that could leave the install folder (".."
  // segments, absolute or empty segments, backslashes, NUL) is refused, as is an
  // address of another scheme. A "#fragment" (a font family) is not part of the path.
  Result<std::filesystem::path> resolve(std::string_view address) const;

  // The whole file, at most `max_bytes` long.
  Result<std::vector<std::uint8_t>> read(std::string_view address,
                                         std::uint64_t max_bytes = 64u << 20) const;

 private:
  std::filesystem::path root_;
};

// The install folder of a program: the folder holding its executable.
std::filesystem::path program_folder();

}  // namespace tavorin::services
