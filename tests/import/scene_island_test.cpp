// The synthetic island imported whole, as streaming imports it: every map level, then
// the sub-levels that foundations place and the packages that waiting objects need,
// until nothing new arrives. What comes out is held against the island's manifest.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/load.hpp"
#include "archive/mount.hpp"
#include "archive/properties.hpp"
#include "fixtures/build_writer.hpp"
#include "fixtures/island_writer.hpp"
#include "import/object_reads.hpp"
#include "import/levels.hpp"
#include "import/cache_import.hpp"
#include "import/building_props.hpp"
#include "parse_written.hpp"
#include "test_folder.hpp"

namespace tavorin::import {
namespace {

using archive::Package;
using fixtures::IslandManifest;
using fixtures::IslandPlacement;

// A package of the build by lower-case virtual path and request kind; none when the
// build does not hold it.
using Load = std::function<std::optional<Package>(const std::string& path, uint8_t kind)>;

// What a run leaves behind: the cache all packages went into, the placements resolved over all
// passes, and the number of rounds that asked for packages. The final pass, which wants nothing,
// is not counted.
struct IslandImport {
  AssetCache cache;
  std::vector<ResolvedPlacement> resolved;
  size_t rounds = 0;
};

// Repeats until nothing changes: resolve what the cache now allows, collect the paths still
// lacking, load them, and start again. It can end only because a path that has been tried counts
// as known, whether or not it was found.
IslandImport import_island(const IslandManifest& manifest, const Load& load) {
  IslandImport out;
  AssetCache& cache = out.cache;
  for (const auto& level : manifest.map_levels) {
    const std::string path = lowercase_ascii(level);
    auto package = load(path, archive::load_map);
    // A map that does not load is passed over without a failure here; the comparison with the
    // manifest shows the loss.
    if (package) import_world(cache, path, *package);
  }
  for (;;) {
    auto props = import_building_props(cache);
    // Each pass hands over the placements it could finish, and the rest wait in the cache, so
    // results are added up over the passes.
    std::move(props.resolved.begin(), props.resolved.end(), std::back_inserter(out.resolved));
    // Sub-levels come as level requests, what waiting objects need as cache requests.
    std::map<std::string, uint8_t> wanted;
    // emplace keeps the first entry, so a path wanted both as a level and by a waiting object is
    // requested as a level. Lower case makes the path comparable with known_paths.
    for (const auto& path : cache.pending_paths) wanted.emplace(lowercase_ascii(path), archive::load_map);
    for (const auto& [path, placements] : cache.world_placements) wanted.emplace(path, archive::load_map);
    for (const auto& needed : props.needed) wanted.emplace(needed.package_path, archive::load_cache_package);
    // Without this, packages already tried would be wanted again in each pass and the loop would
    // not end.
    std::erase_if(wanted, [&](const auto& entry) { return cache.known_paths.contains(entry.first); });
    if (wanted.empty()) break;
    ++out.rounds;
    for (const auto& [path, kind] : wanted) {
      auto package = load(path, kind);
      // A null package still has to be passed on: it records that the path was looked up and is
      // missing.
      import_package_into_cache(cache, path, package ? &*package : nullptr);
    }
  }
  return out;
}

// Judged on each axis by itself and not by distance, with a little room for float error.
bool near(const std::array<float, 3>& a, const std::array<float, 3>& b) {
  for (size_t i = 0; i < 3; ++i) {
    if (std::abs(a[i] - b[i]) > 0.05f) return false;
  }
  return true;
}

// Paths, overrides, name, state and health must match exactly, and an absent name differs from an
// empty one. Only the time offset and the position have a tolerance.
bool same_placement(const ResolvedPlacement& actual, const IslandPlacement& expected) {
  return actual.mesh_package == expected.mesh && actual.overrides == expected.overrides &&
         actual.texture_data_package == expected.texture_data && actual.name == expected.name &&
         actual.attributes_state == expected.attributes_state && actual.health == expected.health &&
         std::abs(actual.time_offset - expected.time_offset) < 0.01f &&
         near(actual.transform.translation(), expected.position);
}

// Used in failure messages only; a dash stands for a placement without a name.
std::string describe(const IslandPlacement& p) {
  return p.mesh + " at " + std::to_string(p.position[0]) + ", " + std::to_string(p.position[1]) + ", " +
         std::to_string(p.position[2]) + " named " + p.name.value_or("-") + " state " +
         std::to_string(p.attributes_state);
}

// Every placement the manifest lists came out once, and nothing else did.
void expect_placements(const std::vector<ResolvedPlacement>& resolved, const IslandManifest& manifest) {
  // Equal totals, together with a separate match for each expected placement below, leave no room
  // for extra ones.
  EXPECT_EQ(resolved.size(), manifest.placements.size());
  // Candidates by mesh and 100-unit cell, so that each expected placement finds its own.
  std::map<std::tuple<std::string, int, int>, std::vector<size_t>> cells;
  // floor keeps the cells even across zero: -50 falls in cell -1 and 50 in cell 0, where a plain
  // cast would put both in 0.
  auto cell = [](float v) { return int(std::floor(v / 100)); };
  for (size_t i = 0; i < resolved.size(); ++i) {
    const auto& t = resolved[i].transform.translation();
    // Height is not part of the key; same_placement compares it later.
    cells[{resolved[i].mesh_package, cell(t[0]), cell(t[1])}].push_back(i);
  }
  // A resolved placement can answer for one expected placement only, so two identical entries in
  // the manifest need two results.
  std::vector<bool> taken(resolved.size(), false);
  size_t missing = 0;
  for (const auto& expected : manifest.placements) {
    bool found = false;
    // The position tolerance can carry a match over a cell border: 99.99 lies in cell 0 and 100.02
    // in cell 1. The neighbouring cells are therefore searched too.
    for (int dx = -1; dx <= 1 && !found; ++dx) {
      for (int dy = -1; dy <= 1 && !found; ++dy) {
        auto it = cells.find({expected.mesh, cell(expected.position[0]) + dx, cell(expected.position[1]) + dy});
        if (it == cells.end()) continue;
        for (size_t i : it->second) {
          if (!taken[i] && same_placement(resolved[i], expected)) {
            // The break leaves only the innermost loop; found, tested in the conditions of the
            // outer two, ends those.
            taken[i] = found = true;
            break;
          }
        }
      }
    }
    // Each miss is counted, but only the first five are printed, so a broad failure stays
    // readable.
    if (!found && ++missing <= 5) ADD_FAILURE() << "not resolved: " << describe(expected);
  }
  EXPECT_EQ(missing, 0u);
}

void expect_island(const IslandImport& island, const IslandManifest& manifest) {
  const AssetCache& cache = island.cache;
  EXPECT_TRUE(cache.level_objects.empty()) << "nothing waits once every package has arrived";
  expect_placements(island.resolved, manifest);

  // Templates, with their chains, parts and health rows.
  EXPECT_EQ(cache.actor_templates.size(), manifest.templates.size());
  for (const auto& t : manifest.templates) {
    auto it = cache.actor_templates.find(t.key);
    // Asserted because the iterator is dereferenced next; a failure skips the rest of this helper.
    ASSERT_NE(it, cache.actor_templates.end()) << t.key;
    EXPECT_EQ(it->second.parent, t.parent) << t.key;
    EXPECT_EQ(it->second.mesh, t.mesh) << t.key;
    EXPECT_EQ(it->second.parts.size(), t.parts) << t.key;
  }
  // at throws if the health table was never imported, which the test framework reports as a
  // failure.
  const auto& rows = cache.curve_tables.at(std::string(health_table_path));
  EXPECT_EQ(rows.size(), manifest.health_rows.size());
  for (const auto& [row, health] : manifest.health_rows) {
    EXPECT_EQ(evaluate_rich_curve(rows.at(row), 1.0f), health) << row;
  }

  // Foundations placed each sub-level as often as the manifest says.
  for (const auto& [level, count] : manifest.sub_levels) {
    EXPECT_EQ(cache.world_placements.at(level).size(), count) << level;
  }
  // Each listed level has been found above, so equal sizes rule out any the manifest does not
  // name.
  EXPECT_EQ(cache.world_placements.size(), manifest.sub_levels.size());

  // The gaps, and nothing else, are missing.
  const std::set<std::string> assets(manifest.assets.begin(), manifest.assets.end());
  const std::set<std::string> gap_meshes(manifest.gaps.meshes.begin(), manifest.gaps.meshes.end());
  for (const auto& p : island.resolved) {
    // Fails both ways: for a mesh that is missing without being a listed gap, and for a listed gap
    // that is present after all.
    EXPECT_EQ(assets.contains(p.mesh_package), !gap_meshes.contains(p.mesh_package)) << p.mesh_package;
    for (const auto& material : p.overrides) {
      // Override lists can have empty entries, which name no material to look up.
      if (material) {
        EXPECT_TRUE(assets.contains(*material)) << *material;
      }
    }
    if (p.texture_data_package) {
      EXPECT_TRUE(assets.contains(*p.texture_data_package)) << *p.texture_data_package;
    }
  }
  for (const auto& blueprint : manifest.gaps.blueprints) {
    EXPECT_FALSE(assets.contains(blueprint));
    EXPECT_TRUE(cache.known_paths.contains(blueprint)) << "asked for, and found missing";
  }
  for (const auto& texture : manifest.gaps.textures) EXPECT_FALSE(assets.contains(texture));
}

// Unlike parse_written, this passes a failed parse back, so the caller can report which path it
// was.
std::optional<Package> parse_files(const fixtures::WrittenPackage& files) {
  return archive::parse_package_summary(files.header, files.exports, files.bulk);
}

TEST(Island, SmallIslandImportsWhole) {
  auto build = fixtures::island_build({.seed = 7, .size = fixtures::IslandSize::small});
  std::map<std::string, const fixtures::WrittenPackage*> packages;
  // The map points into build.packages, which must stay alive and unchanged while the map is in
  // use.
  for (const auto& p : build.packages) packages[p.path] = &p.files;
  auto island = import_island(build.manifest, [&](const std::string& path, uint8_t) -> std::optional<Package> {
    auto it = packages.find(path);
    // A path the build lacks is a normal answer and not a failure, because the island has gaps on
    // purpose. A package that is there but does not parse is a failure.
    if (it == packages.end()) return std::nullopt;
    auto package = parse_files(*it->second);
    EXPECT_TRUE(package) << path;
    return package;
  });
  expect_island(island, build.manifest);
  EXPECT_EQ(build.manifest.map_levels.size(), 35u);
  EXPECT_EQ(build.manifest.gaps.dropped_objects, 1u);
  EXPECT_GE(island.rounds, 3u) << "sub-levels, classes, then their parents";

  // Every material the meshes and placements name is written, with the textures it names
  // except the missing one.
  std::set<std::string> textures;
  const std::set<std::string> gap_textures(build.manifest.gaps.textures.begin(), build.manifest.gaps.textures.end());
  for (const auto& p : build.packages) {
    auto package = parse_files(p.files);
    ASSERT_TRUE(package) << p.path;
    // Each package in chunk 1 must import as a static mesh.
    if (p.chunk == 1) {
      auto mesh = import_static_mesh(*package);
      ASSERT_TRUE(mesh) << p.path;
      for (const auto& slot : mesh->slot_names)
        EXPECT_TRUE(packages.contains(lowercase_ascii(object_package_path(slot)))) << slot;
    }
    for (int32_t index : texture2d_imports(*package)) {
      // The object part is cut off and the rest lower-cased to match the map's keys, so
      // /Game/A/T_X.T_X is looked up as /game/a/t_x.
      std::string texture = lowercase_ascii(object_package_path(archive::object_path(*package, index)));
      // Exactly one of the two must hold: a texture is either written or a listed gap.
      EXPECT_NE(packages.contains(texture), gap_textures.contains(texture)) << texture;
    }
  }

  // The same seed writes the same bytes; another seed another island.
  auto again = fixtures::island_build({.seed = 7, .size = fixtures::IslandSize::small});
  // The sizes must agree before the loop indexes both lists together.
  ASSERT_EQ(again.packages.size(), build.packages.size());
  for (size_t i = 0; i < build.packages.size(); ++i) {
    // Compared as a single condition, so a mismatch prints the package's path and not its bytes.
    EXPECT_TRUE(again.packages[i].files.header == build.packages[i].files.header &&
                again.packages[i].files.exports == build.packages[i].files.exports)
        << build.packages[i].path;
  }
  auto other = fixtures::island_build({.seed = 8, .size = fixtures::IslandSize::small});
  EXPECT_FALSE(near(other.manifest.placements[0].position, build.manifest.placements[0].position));
}

TEST(Island, DemoBuildImportsWholeFromItsArchives) {
  // Declared first and so destroyed last, after the reader and the mounted set that use its files.
  tavorin::testing::TestFolder folder;
  const IslandManifest manifest = fixtures::write_sample_build_archives(folder.path());
  auto mounted = archive::mount_pak_set(folder.string());
  ASSERT_TRUE(mounted) << mounted.error();
  EXPECT_TRUE(mounted->warnings.empty());
  for (const auto& asset : manifest.assets) EXPECT_TRUE(mounted->paks->mounts.paths.contains(asset)) << asset;
  archive::PakReader reader(mounted->paks);
  auto island = import_island(manifest, [&](const std::string& path, uint8_t kind) -> std::optional<Package> {
    auto package = archive::load_package(reader, {path, 0, 0, kind}, {});
    // load_package has two layers: an error, or a success whose optional is empty when there is no
    // package. Only an error fails the test. The message, with its call to error(), is evaluated
    // only on failure.
    EXPECT_TRUE(package) << path << ": " << package.error();
    return package ? std::move(*package) : std::nullopt;
  });
  expect_island(island, manifest);
  EXPECT_GE(manifest.placements.size(), 2000u);
  EXPECT_GE(manifest.foliage_instances, 1000u);

  auto load = [&](const std::string& path) {
    auto package = archive::load_package(reader, {path, 0, 1, archive::load_cache_package}, {});
    // Stricter than the loader above: a missing package throws too, so callers can use the result
    // directly.
    if (!package || !*package) throw std::runtime_error(path + " does not load");
    return std::move(**package);
  };
  // The island's map streams the other 34 levels, each where it was built.
  auto levels = import_level_streaming(load("/game/athena/maps/athena_terrain"));
  ASSERT_EQ(levels.size(), 34u);
  for (size_t i = 0; i < levels.size(); ++i) {
    // The manifest lists one level ahead of the streamed ones, so streamed level 0 is entry 1 and
    // level 33 is entry 34.
    EXPECT_EQ(levels[i].level_path, manifest.map_levels[i + 1]);
    EXPECT_EQ(levels[i].transform, archive::identity_transform);
  }
  // Beside the island, the sample build's own meshes, materials and texture data.
  EXPECT_TRUE(import_static_mesh(load("/game/props/crate")));
  // Packages are requested in lower case, but the chosen texture's path comes back with its
  // capitals.
  EXPECT_EQ(pick_base_color_texture(load("/game/props/materials/m_crate")), "/Game/Textures/T_Crate_D.T_Crate_D");
  EXPECT_EQ(pick_base_color_texture(load("/game/props/materials/mi_barrel")), "/Game/Textures/T_Barrel_D.T_Barrel_D");
  EXPECT_EQ(pick_base_color_texture(load("/game/rocks/m_rock")), "/Game/Textures/T_Rock_BaseColor.T_Rock_BaseColor");
  EXPECT_EQ(pick_base_color_texture(load("/game/trees/m_tree")), "/Game/Trees/T_Leaves.T_Leaves");
  // The textures the materials choose are there to stream.
  auto crate = import_texture_export(load("/game/textures/t_crate_d"), 4096, true);
  ASSERT_TRUE(crate);
  EXPECT_EQ(crate->mips.size(), 5u);  // 64 down to 4
  EXPECT_EQ(import_texture_export(load("/game/textures/t_rock_basecolor"), 4096, true)->format,
            CompressedTexture::dxt5);
  EXPECT_EQ(import_small_texture(load("/game/textures/t_barrel_d"))->height, 32u);
  AssetCache cache;
  auto texture_data = load("/game/building/btd_crate");
  import_package_into_cache(cache, "/Game/Building/BTD_Crate", &texture_data);
  // The path went in with capitals and is found in lower case, so the import itself normalises the
  // key.
  EXPECT_EQ(cache.building_texture_cache.at("/game/building/btd_crate"), "/Game/Textures/T_Crate_D.T_Crate_D");
}

}  // namespace
}  // namespace tavorin::import
