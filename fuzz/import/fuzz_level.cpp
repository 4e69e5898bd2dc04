// One package through the level importer, the cache import (as whatever its classes
// make it, and as a sub-level that foundations placed twice) and the building-prop
// import: first while the packages its objects name are missing, then once they are
// known to be missing, so that every object resolves or is dropped.
//
// Input: the header file, its export data and its bulk data joined, then the bulk
// data's length as a little-endian u32 (package_input.hpp).
#include <cstddef>
#include <cstdint>

#include "import/levels.hpp"
#include "import/cache_import.hpp"
#include "import/building_props.hpp"
#include "package_input.hpp"

using namespace tavorin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto package = import::fuzzing::package_from_input(data, size);
  if (!package) return 0;
  import::AssetCache cache;
  import::import_world(cache, "/Game/Maps/Fuzz", *package);
  import::import_package_into_cache(cache, "/Game/Fuzz/Package", &*package);

  archive::Transform turned;
  turned.set_axis(0, {0, 1, 0});
  turned.set_axis(1, {-1, 0, 0});
  turned.set_translation({1000, -2000, 30});
  cache.world_placements["/game/fuzz/sub"] = {archive::identity_transform, turned};
  import::import_package_into_cache(cache, "/Game/Fuzz/Sub", &*package);

  size_t seen = 0;
  auto first = import::import_building_props(cache);
  seen += first.resolved.size();
  for (const auto& needed : first.needed) cache.known_paths.insert(needed.package_path);
  // The import takes each path out of the pending set, so it walks a copy.
  const auto pending = cache.pending_paths;
  for (const auto& path : pending) import::import_package_into_cache(cache, path, nullptr);
  auto second = import::import_building_props(cache);
  seen += second.resolved.size() + second.needed.size() + cache.level_objects.size();

  for (const auto& [key, actor] : cache.actor_templates) {
    seen += import::mesh_of_class(cache, key).text.size();
  }
  for (const auto& [path, rows] : cache.curve_tables) {
    for (const auto& [row, keys] : rows) seen += import::evaluate_rich_curve(keys, 1.0f).has_value();
  }
  import::import_package_into_cache(cache, "/Game/Fuzz/Package", nullptr);
  return seen == SIZE_MAX ? 1 : 0;
}
