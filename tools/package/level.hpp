#pragma once
// `package level`: what the level importer makes of a World package: its actor records,
// foliage instances, the blueprint templates its objects need, the sub-levels its
// foundations place, and its streaming levels.

#include <filesystem>
#include <string>
#include <string_view>

#include "archive/package.hpp"
#include "base/result.hpp"

namespace tavorin::tools {

// The level imported as the map level at `level_path`.
std::string describe_level(const archive::Package& package, std::string_view level_path);

// Reads FILE (.umap) with the files beside it and describes the level, named after the
// file.
Result<std::string> level_command(const std::filesystem::path& header_path);

}  // namespace tavorin::tools
