#include "import/cache_import.hpp"

#include <algorithm>

#include "import/levels.hpp"
#include "import/object_reads.hpp"
#include "import/templates.hpp"

namespace tavorin::import {

namespace {

using archive::Package;
using archive::PackageExport;
using detail::imported_object_path;

bool any_export_of_class(const Package& package, std::string_view name) {
  return archive::find_export_of_class(package, name) != nullptr;
}

std::optional<std::string> building_texture_diffuse(const Package& package) {
  const PackageExport* entry = archive::find_export_of_class(package, "BuildingTextureData");
  if (!entry) return std::nullopt;
  auto properties = archive::export_properties(package, *entry);
  if (!properties) return std::nullopt;
  return imported_object_path(package, *properties, "Diffuse");
}

// What a package that is not a mesh or a curve table holds, by the classes it exports.
enum class PackageRole { material, building_texture, small_texture, blueprints };

PackageRole package_role(const Package& package) {
  // A blueprint package may carry its own materials; they are not the package's role.
  if (any_export_of_class(package, "BlueprintGeneratedClass")) {
    return any_export_of_class(package, "BuildingTextureData") ? PackageRole::building_texture
                                                               : PackageRole::blueprints;
  }
  if (any_export_of_class(package, "Material") || any_export_of_class(package, "MaterialInstanceConstant")) {
    return PackageRole::material;
  }
  if (any_export_of_class(package, "BuildingTextureData")) return PackageRole::building_texture;
  if (any_export_of_class(package, "Texture2D")) return PackageRole::small_texture;
  return PackageRole::blueprints;
}

}  // namespace

void import_package_into_cache(AssetCache& cache, std::string_view package_path, const Package* package) {
  std::string key = lowercase_ascii(package_path);
  cache.known_paths.insert(key);
  std::erase_if(cache.pending_paths, [&](const std::string& pending) { return lowercase_ascii(pending) == key; });

  if (!package) {
    // A failed load answers "nothing here" without overwriting what an earlier load found.
    cache.mesh_cache.try_emplace(key, std::nullopt);
    cache.material_cache.try_emplace(key, std::nullopt);
    cache.building_texture_cache.try_emplace(key, std::nullopt);
    cache.texture_cache.try_emplace(key, std::nullopt);
    return;
  }

  if (auto placed = cache.world_placements.find(key); placed != cache.world_placements.end()) {
    // A sub-level stands wherever foundations put it. The actor import may add sub-level
    // placements of its own, so it walks a copy.
    const std::vector<Transform> placements = placed->second;
    for (size_t i = 0; i < placements.size(); ++i) {
      const size_t before = cache.level_objects.size();
      import_actor_components(cache, *package, placements[i]);
      // Every replay makes as many records as the first: room for the rest is made once.
      if (i == 0) {
        const size_t made = cache.level_objects.size() - before;
        cache.level_objects.reserve(cache.level_objects.size() + made * (placements.size() - 1));
      }
    }
    return;
  }

  if (any_export_of_class(*package, "StaticMesh")) {
    auto mesh = import_static_mesh(*package);
    std::optional<uint32_t> number;
    if (mesh) {
      number = uint32_t(cache.meshes.size());
      cache.meshes.emplace_back(std::string(package_path), std::move(*mesh));
      cache.mesh_lists.emplace_back();
    }
    cache.mesh_cache.insert_or_assign(std::move(key), number);
    return;
  }

  if (auto rows = archive::read_curve_table(*package)) {
    cache.curve_tables.insert_or_assign(std::move(key), std::move(*rows));
    return;
  }

  switch (package_role(*package)) {
    case PackageRole::material:
      cache.material_cache.insert_or_assign(std::move(key), pick_base_color_texture(*package));
      return;
    case PackageRole::building_texture:
      cache.building_texture_cache.insert_or_assign(std::move(key), building_texture_diffuse(*package));
      return;
    case PackageRole::small_texture: {
      std::optional<uint32_t> number;
      if (auto image = import_small_texture(*package)) {
        number = uint32_t(cache.small_textures.size());
        cache.small_textures.push_back(std::move(*image));
      }
      cache.texture_cache.insert_or_assign(std::move(key), number);
      return;
    }
    case PackageRole::blueprints:
      import_actor_templates(cache, package_path, *package);
      return;
  }
}

}  // namespace tavorin::import
