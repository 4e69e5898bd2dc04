#pragma once
// Text dumps of packages: summary, names, imports, exports with their class and
// object path, each export's tagged properties, and for a material the base colour
// texture import chooses, for a map its streaming levels with their transforms.

#include <filesystem>
#include <string>
#include <string_view>

#include "archive/component_transform.hpp"
#include "archive/package.hpp"
#include "base/result.hpp"

namespace tavorin::tools {

std::string dump_package(const archive::Package& package);

// Texts from a package may hold anything: quoted, control characters escaped.
std::string quote_text(std::string_view text);

// "x axis (..) y axis (..) z axis (..) translation (..)".
std::string transform_text(const archive::Transform& transform);

// "streaming levels N" and a line per entry: the level's path and transform.
std::string streaming_levels_text(const archive::Package& package);

// Reads FILE (.uasset or .umap) with the .uexp and .ubulk files beside it, when they
// exist, and dumps the package.
Result<std::string> dump_package_file(const std::filesystem::path& header_path);

}  // namespace tavorin::tools
