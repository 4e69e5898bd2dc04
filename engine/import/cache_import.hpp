#pragma once
// The import of the packages streaming loads for the caches.

#include <string_view>

#include "archive/package.hpp"
#include "import/asset_cache.hpp"

namespace tavorin::import {

// Imports one package that streaming loaded for the caches, or notes that the load of
// `package_path` found nothing (`package` null). What the package is follows from its
// export classes: a sub-level placed by foundations, a static mesh, a curve table, a
// material, building texture data, a small texture, or blueprint classes.
void import_package_into_cache(AssetCache& cache, std::string_view package_path, const archive::Package* package);

}  // namespace tavorin::import
