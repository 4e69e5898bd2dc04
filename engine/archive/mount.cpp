#include "archive/mount.hpp"

namespace tavorin::archive {

Result<Shared<PackageLoader>> mount_build_paks(const std::string& build_folder,
                                               const std::string& build_version) {
  (void)build_folder;
  (void)build_version;
  return Shared<PackageLoader>::make();
}

}  // namespace tavorin::archive
