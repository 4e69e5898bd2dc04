// Writes the seed corpus of the level fuzz target: packages of every kind the small
// synthetic island holds (map levels, a placed sub-level, blueprint classes, the health
// table, a material, building texture data, a texture, a mesh), and levels with damaged
// foliage data.
#include <cstdio>
#include <set>
#include <string>

#include "fixtures/island_writer.hpp"
#include "fixtures/world_writer.hpp"
#include "package_input.hpp"

using namespace tavorin;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seeds_level FOLDER\n");
    return 2;
  }
  std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);
  int written = 0;
  auto save = [&](const std::string& name, const fixtures::WrittenPackage& files) {
    written += import::fuzzing::write_package_seed(folder, name, files);
  };

  // One mesh, one package of each other folder, and the levels that hold the foundations, the level's
  // own class, the gaps, and a class whose construction script adds parts.
  auto island = fixtures::island_build({.seed = 3, .size = fixtures::IslandSize::small});
  const std::set<std::string> chosen = {"/game/athena/maps/athena_terrain",
                                        "/game/athena/maps/landscape/athena_terrain_ls_01",
                                        "/game/athena/maps/poi/athena_poi_bridge_001",
                                        "/game/athena/maps/poi/athena_poi_bridge_002",
                                        "/game/athena/maps/poi/athena_poi_bridge_003",
                                        "/game/building/props/bp_statue_01"};
  std::set<std::string> folders;
  for (const auto& p : island.packages) {
    const std::string parent = p.path.substr(0, p.path.rfind('/'));
    const bool other_level = p.chunk == 0 && !parent.ends_with("/buildings");
    const std::string group = p.chunk == 1 ? "meshes" : parent;
    if (!chosen.contains(p.path) && (other_level || !folders.insert(group).second)) continue;
    std::string name = p.path.substr(1);
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    save(name, p.files);
  }

  // Foliage data the importer must refuse, and a level of every actor shape.
  auto foliage_level = [&](const std::string& name, auto change) {
    fixtures::FoliageSpec foliage;
    foliage.mesh = "/Game/Foliage/SM_Grass";
    foliage.guid = true;
    foliage.instances = {fixtures::instance_matrix(30, 1.5f, {1, 2, 3}), fixtures::instance_matrix(0, 1, {4, 5, 6})};
    change(foliage);
    fixtures::WorldSpec world;
    world.foliage = {foliage};
    save(name, fixtures::world_package(world).write("Game/Maps/Foliage", true));
  };
  foliage_level("foliage_84_byte_records", [](fixtures::FoliageSpec& f) { f.element_size = 84; });
  foliage_level("foliage_count_3277", [](fixtures::FoliageSpec& f) { f.stored_count = 3277; });
  foliage_level("foliage_last_column_half", [](fixtures::FoliageSpec& f) { f.instances[1][15] = 0.5f; });
  std::printf("wrote %d seeds\n", written);
  return 0;
}
