#pragma once
// Mounting a build folder's archives.

#include <string>

#include "archive/remote.hpp"
#include "common/cell.hpp"
#include "common/result.hpp"

namespace tavorin::archive {

// Mounts the build's archives and starts the archive-reader threads. Until mounting
// lands it mounts nothing: the loader it returns behaves as an empty build.
Result<Shared<PackageLoader>> mount_build_paks(const std::string& build_folder,
                                               const std::string& build_version);

}  // namespace tavorin::archive
