#include "archive/remote.hpp"

namespace tavorin::archive {

Result<std::optional<PackageFiles>> read_asset_now(const Shared<PackageLoader>& loader,
                                                    const std::string& path) {
  (void)loader.borrow();
  (void)path;
  return std::optional<PackageFiles>{};  // an empty build holds no asset
}

}  // namespace tavorin::archive
