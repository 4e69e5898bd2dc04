// Writes the seed corpus of the import helpers' fuzz target: components with
// attachment chains and prop attributes, curve tables, materials, building texture
// data, a map with streaming levels and block-compressed mip chains.
#include <cstdio>
#include <filesystem>
#include <string>

#include "fixtures/package_writer.hpp"
#include "fixtures/scene_writer.hpp"
#include "fixtures/texture_writer.hpp"
#include "package_input.hpp"

using namespace tavorin::fixtures;

// Builds small packages in memory with the fixture writers and hands each to the local save, which
// writes it into the folder given as the only argument and adds the result to the count printed at
// the end. The seeds do not depend on each other, except that the second curve table is the first
// one changed and written again. Among the ordinary values sit edge cases such as null references,
// a row without keys, an all-zero rotation and absent mip payloads.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seeds_scene FOLDER\n");
    return 2;
  }
  std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);
  int written = 0;
  auto save = [&](const std::string& name, const WrittenPackage& files) {
    written += tavorin::import::fuzzing::write_package_seed(folder, name, files);
  };

  std::vector<ComponentTransformSpec> chain;
  for (int i = 0; i < 10; ++i) {
    // Each component names the next one by its one-based number, so the links point forwards:
    // component 0 names 2, component 8 names 10, and component 9 has 0, which ends the chain.
    chain.push_back({.location = std::array<float, 3>{float(i), 0, 0},
                     .rotation = std::array<float, 3>{10.0f * float(i), 90, 0},
                     .scale = std::array<float, 3>{1, 2, 1},
                     .attach_parent = i + 1 < 10 ? i + 2 : 0});
  }
  save("component_chain", component_package(chain).write());

  PackageWriter props;
  int32_t type = add_engine_class(props, "StaticMeshComponent");
  int32_t rock = add_asset_import(props, "StaticMesh", "/Game/Rocks/SM_Rock");
  int32_t material = add_asset_import(props, "Material", "/Game/Rocks/M_Rock");
  for (int i = 0; i < 3; ++i) {
    auto list = props.properties();
    // Here the links point backwards: prop 1 names export 1, which is Prop_0, prop 2 names export
    // 2, and the first prop has 0 for no parent.
    write_component_transform(list, {.location = std::array<float, 3>{1, 2, 3}, .attach_parent = i > 0 ? i : 0});
    // The two flags are varied apart: prop 0 is visible and not hidden, prop 1 only loses visible,
    // and prop 2 stays visible but is hidden.
    write_visibility(list, {.visible = i != 1, .hidden = i == 2});
    write_prop_attributes(list, {.category = "Athena", .subcategory = "Rock_" + std::to_string(i),
                                 .resource_type = "EFortResourceType::Stone", .can_be_damaged = true});
    // In Unreal's package indices these are an import, a null reference and the first export,
    // which here is a prop and not a material.
    const int32_t overrides[] = {material, 0, 1};
    list.object("StaticMesh", rock).object_array("OverrideMaterials", overrides).end();
    props.add_export({.class_index = type, .object_name = "Prop_" + std::to_string(i), .data = list.bytes()});
  }
  save("props", props.write());

  CurveTableSpec table;
  CurveKeyBytes key;
  key.value = 100;
  table.rows = {{"Athena.Rock.FortHealthSet.MaxHealth", {key, key}}, {"NoKeys", {}, false}};
  save("curve_table", curve_table_package(table).write());
  table.guid = false;
  // This name differs from the first row's only in letter case, so a lookup that ignores case
  // finds two candidates. The earlier rows are still in the table.
  table.rows.push_back({"athena.rock.forthealthset.maxhealth", {key}});
  save("curve_table_repeated", curve_table_package(table).write());

  MaterialSpec base;
  base.textures = {"T_Rock_N", "T_Rock_Mask", "T_Rock_D"};
  save("material", material_package(base, "M_Rock").write());
  MaterialSpec instance;
  instance.class_name = "MaterialInstanceConstant";
  instance.parent_material = "/Game/Rocks/M_Rock";
  // Unlike the base, the instance lists no mask, and its T_Wood has no _D ending.
  instance.textures = {"T_Wood_N", "T_Wood"};
  save("material_instance", material_package(instance, "MI_Wood").write());
  save("building_texture_data", building_texture_data_package("/Game/T/T_Wall_D", "/Game/T/T_Wall_N").write());

  PackageWriter map;
  // The first level has no transform. The second turns 90 degrees about z, its rotation read as x,
  // y, z, w, and is also moved and doubled in size. The third has a quaternion of length zero,
  // which is no rotation and cannot be normalised, and a path without the object name after a dot.
  const StreamingLevelSpec levels[] = {
      {.world_asset = "/Game/Maps/A.A", .level_transform = false},
      {.class_name = "LevelStreamingDynamic",
       .world_asset = "/Game/Maps/B.B",
       .rotation = std::array<float, 4>{0, 0, 0.7071068f, 0.7071068f},
       .translation = std::array<float, 3>{1, 2, 3},
       .scale = std::array<float, 3>{2, 2, 2}},
      {.world_asset = "/Game/Maps/C", .rotation = std::array<float, 4>{0, 0, 0, 0}},
  };
  add_streaming_levels(map, levels);
  save("streaming_levels", map.write("Maps/Island", true));

  // Mip chains: whole, with a hole, and in the two block formats.
  for (auto format : {TextureFormat::dxt1, TextureFormat::dxt5}) {
    for (bool hole : {false, true}) {
      TextureSpec spec;
      spec.image = pattern_image(32, 16, 3);
      spec.format = format;
      spec.place = MipPlace::bulk_file;
      // The first mip's payload is present and the second's is missing, so the gap comes after a
      // usable mip.
      if (hole) spec.places = {MipPlace::bulk_file, MipPlace::bulk_missing};
      save(std::string("chain_") + pixel_format_name(format) + (hole ? "_hole" : ""), texture_package("T/T_Chain", spec));
    }
  }

  std::printf("wrote %d seeds\n", written);
  return 0;
}
