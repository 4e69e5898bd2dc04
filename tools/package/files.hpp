#pragma once
// Reading a package from loose files, as a build's archives store them: the header
// file with the export data (.uexp) and bulk data (.ubulk) files beside it.

#include <filesystem>
#include <string>

#include "archive/package.hpp"
#include "base/result.hpp"
#include "base/text.hpp"

namespace tavorin::tools {

// Reads FILE (.uasset or .umap) and the .uexp and .ubulk files beside it, when they
// exist, and parses the package. Fails with "could not read {}" or "{} is not a package".
Result<archive::Package> read_package_file(const std::filesystem::path& header_path);

// A float as the tool prints it: the shortest text that reads back as the same float.
inline std::string number(float v) { return format_shortest(v); }

}  // namespace tavorin::tools
