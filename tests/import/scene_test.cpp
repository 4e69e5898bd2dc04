/*
 * Checks the readers that turn parsed packages into scene data: visibility, prop attributes,
 * material overrides, streaming levels, base colour textures and texture mips, along with the path
 * and name rules they lean on. Most tests describe a package with the fixture writers, turn it
 * into bytes, parse those and hand the resulting Package or property map to an import function.
 * Negative object indices stand for imports, positive ones for exports and 0 for nothing, and many
 * expected values depend on the order in which the fixtures add entries. Input that does not read
 * is expected to give an absent or default result, not an exception.
 */
#include "import/object_reads.hpp"
#include "import/levels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "archive/mount.hpp"
#include "archive/remote.hpp"
#include "fixtures/build_writer.hpp"
#include "fixtures/package_writer.hpp"
#include "fixtures/scene_writer.hpp"
#include "fixtures/texture_writer.hpp"
#include "import/texture.hpp"
#include "parse_written.hpp"
#include "test_folder.hpp"

namespace tavorin::import {
namespace {

using archive::CurveKey;
using archive::identity_transform;
using archive::Package;
using archive::PropertyKind;
using archive::PropertyMap;
using archive::PropertyValue;
using fixtures::ExportEntry;
using fixtures::PackageWriter;
using fixtures::PropAttributeSpec;
using fixtures::StreamingLevelSpec;
using fixtures::VisibilitySpec;
using Vec3 = std::array<float, 3>;

// Goes through written bytes instead of filling a Package by hand, so the importers get their
// tables exactly as the parser lays them out.
Package parse_package(const PackageWriter& writer) { return testing::parse_written(writer.write()); }

// The properties one write function gives, read back.
template <class Write>
PropertyMap properties_of(Write write) {
  PackageWriter writer;
  auto list = writer.properties();
  write(list);
  // The list has to be closed before its bytes are copied into the export.
  list.end();
  ExportEntry entry;
  entry.object_name = "Object";
  entry.data = list.bytes();
  writer.add_export(entry);
  auto package = parse_package(writer);
  auto block = archive::parse_property_block(package, archive::export_data(package, package.exports[0]));
  // The ASSERT macros return without a value and cannot be used in a function that returns a map,
  // so a broken fixture throws and fails the test that way.
  if (!block) throw std::runtime_error("fixture properties do not read");
  // The move is needed because a member of a local object is not moved implicitly on return.
  return std::move(block->properties);
}

void expect_close(const Vec3& actual, const Vec3& expected) {
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5f) << "component " << i;
}

TEST(AssetKeys, LowerCasingTouchesOnlyAsciiLetters) {
  // The literal is split because B and C are hex digits and would otherwise be read as part of the
  // escape. The two bytes of the non-ASCII letter must come back unchanged.
  EXPECT_EQ(lowercase_ascii("\xC3\x84" "BC"), "\xC3\x84" "bc");  // ÄBC gives Äbc
  EXPECT_EQ(lowercase_ascii("/Game/Props/SM_Rock_01.SM_Rock_01"), "/game/props/sm_rock_01.sm_rock_01");
  // The explicit length keeps the zero byte inside the string. It must not end the conversion, so
  // the Z behind it is lowered too.
  EXPECT_EQ(lowercase_ascii(std::string("A\0Z", 3)), std::string("a\0z", 3));
}

TEST(AssetCacheBytes, CountsCurveTablesAndHealthKeys) {
  AssetCache cache;
  EXPECT_EQ(asset_cache_bytes(cache), 0u);

  // One table whose key text holds 30 bytes, with rows of 10- and 12-byte names and key
  // lists with room for 3 and 0 keys.
  std::string key = "/game/balance";
  // The path is 13 characters long but counts as 30, since the table key is measured by what it
  // has allocated. The check below stops the test on a library that rounds the reservation up,
  // where the total of 224 would not hold.
  key.reserve(30);
  ASSERT_EQ(key.capacity(), 30u);
  archive::CurveTableRows rows;
  std::vector<CurveKey> three;
  three.reserve(3);
  // Moving keeps the reserved room, so this empty list still counts 3 keys of 20 bytes each. The
  // number of keys held does not matter.
  rows.emplace("row_name_a", std::move(three));
  rows.emplace("row_name_bcd", std::vector<CurveKey>{});
  cache.curve_tables.emplace(std::move(key), std::move(rows));
  EXPECT_EQ(asset_cache_bytes(cache), 224u);  // 30 + (56 + 10 + 60) + (56 + 12 + 0)

  // Templates count their health key's text; those without one count nothing.
  ActorTemplate with_key;
  with_key.attributes.attribute_key = "athena.rock_large.forthealthset.maxhealth";
  // Read from the string itself, because the amount allocated is up to the library.
  const uint64_t key_bytes = with_key.attributes.attribute_key->capacity();
  cache.actor_templates.emplace("/game/props/rock.rock_c", with_key);
  cache.actor_templates.emplace("/game/props/tree.tree_c", ActorTemplate{});
  // The total grows by the health key alone: neither the templates' own paths nor the template
  // without a key add anything.
  EXPECT_EQ(asset_cache_bytes(cache), 224u + key_bytes);
}

TEST(Visibility, OnlyBoolFlagsHide) {
  struct Case {
    const char* what;
    VisibilitySpec spec;
    bool hidden;
  };
  // One flag that hides is enough, and another that says shown does not cancel it: hidden false
  // with hidden in game true is still hidden.
  const Case cases[] = {
      {"no flags", {}, false},
      {"visible", {.visible = true}, false},
      {"not visible", {.visible = false}, true},
      {"hidden in game", {.hidden_in_game = true}, true},
      {"hidden", {.hidden = true}, true},
      {"hidden false, hidden in game true", {.hidden_in_game = true, .hidden = false}, true},
      {"every flag saying shown", {.visible = true, .hidden_in_game = false, .hidden = false}, false},
  };
  for (const auto& c : cases) {
    auto map = properties_of([&](auto& p) {
      // An unrelated property comes first, so the reader has to find the flags by name and not by
      // position.
      p.integer("Other", 1);
      fixtures::write_visibility(p, c.spec);
    });
    EXPECT_EQ(actor_is_hidden(map), c.hidden) << c.what;
  }
  EXPECT_FALSE(actor_is_hidden(PropertyMap{}));
  // As bools both values would hide the actor. Stored as integers they count as missing, and an
  // actor without flags is shown.
  auto as_int = properties_of([](auto& p) { p.integer("bVisible", 0).integer("bHidden", 1); });
  EXPECT_FALSE(actor_is_hidden(as_int));
}

TEST(Visibility, StaticMeshOfAVisibleComponent) {
  PackageWriter writer;
  int32_t type = fixtures::add_engine_class(writer, "StaticMeshComponent");
  int32_t rock = fixtures::add_asset_import(writer, "StaticMesh", "/Game/Rocks/SM_Rock");
  // Each call adds one export of the same class, so the order of the calls below gives the
  // positions that the checks use.
  auto add = [&](auto write) {
    auto list = writer.properties();
    write(list);
    list.end();
    ExportEntry entry;
    entry.class_index = type;
    entry.object_name = "Component";
    entry.data = list.bytes();
    writer.add_export(entry);
  };
  // The mesh is referred to by a negative import index, the form that can be turned into a path.
  add([&](auto& p) { p.object("StaticMesh", rock); });                        // 0
  add([&](auto& p) { p.object("StaticMesh", rock).boolean("bHidden", true); });  // 1
  add([&](auto& p) { p.object("StaticMesh", 1); });                            // 2: an export
  add([&](auto& p) { p.integer("StaticMesh", rock); });                        // 3: not a reference
  add([&](auto& p) { p.object("StaticMesh", 0); });                            // 4
  add([](auto&) {});                                                           // 5: empty
  auto package = parse_package(writer);
  EXPECT_EQ(visible_static_mesh(package, 0), "/Game/Rocks/SM_Rock.SM_Rock");
  // There are six exports, so 6 is the first position past the end and 1000 is far beyond it. Both
  // must give nothing rather than read out of bounds.
  for (size_t position : {1, 2, 3, 4, 5, 6, 1000}) {
    EXPECT_FALSE(visible_static_mesh(package, position)) << position;
  }
  package.export_bytes.assign(3, 0xFF);  // data that does not read
  EXPECT_FALSE(visible_static_mesh(package, 0));
}

TEST(PropAttributes, KeyResourceAndDamage) {
  struct Case {
    const char* what;
    PropAttributeSpec spec;
    std::optional<std::string> key;
    uint8_t resource_state;
    uint8_t resource_kind;
    uint8_t can_be_damaged;
  };
  constexpr uint8_t set = PropAttributes::resource_set, none = PropAttributes::resource_none,
                    unset = PropAttributes::resource_unset;
  // The key needs both category and subcategory, and either one alone gives none. A resource type
  // is judged by what follows its last scope, whatever its case, so A::B::Wood is wood. An unknown
  // name such as Gold leaves the resource unset, while None is recorded as a state of its own.
  // Where the rows write 2 for damage, the spec leaves that flag out.
  const Case cases[] = {
      {"nothing", {}, std::nullopt, unset, 0, PropAttributes::damage_unset},
      {"key", {.category = "Athena", .subcategory = "Rock_Large"}, "athena.rock_large.forthealthset.maxhealth",
       unset, 0, PropAttributes::damage_unset},
      {"stone", {.resource_type = "EResource::Stone"}, std::nullopt, set, uint8_t(ResourceKind::stone), 2},
      {"stone without a scope", {.resource_type = "Stone"}, std::nullopt, set, uint8_t(ResourceKind::stone), 2},
      {"gold", {.resource_type = "EResource::Gold"}, std::nullopt, unset, 0, 2},
      {"none", {.resource_type = "EResource::None"}, std::nullopt, none, 0, 2},
      {"two scopes", {.resource_type = "A::B::Wood"}, std::nullopt, set, uint8_t(ResourceKind::wood), 2},
      {"metal in capitals", {.resource_type = "EFortResourceType::METAL"}, std::nullopt, set,
       uint8_t(ResourceKind::metal), 2},
      {"damaged", {.can_be_damaged = true}, std::nullopt, unset, 0, PropAttributes::damage_true},
      {"not damaged", {.can_be_damaged = false}, std::nullopt, unset, 0, PropAttributes::damage_false},
      {"category alone", {.category = "Athena", .resource_type = "EResource::Wood", .can_be_damaged = true},
       std::nullopt, set, uint8_t(ResourceKind::wood), PropAttributes::damage_true},
      {"subcategory alone", {.subcategory = "Rock"}, std::nullopt, unset, 0, 2},
  };
  for (const auto& c : cases) {
    auto map = properties_of([&](auto& p) {
      p.integer("Unrelated", 3);
      fixtures::write_prop_attributes(p, c.spec);
    });
    auto attributes = read_prop_attributes(map);
    // Names the case in a failure of any of the four checks below, which carry no text of their
    // own.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(attributes.attribute_key, c.key);
    EXPECT_EQ(attributes.resource_state, c.resource_state);
    EXPECT_EQ(attributes.resource_kind, c.resource_kind);
    EXPECT_EQ(attributes.can_be_damaged, c.can_be_damaged);
  }
  EXPECT_EQ(read_prop_attributes(PropertyMap{}), PropAttributes{});
  // Values of other kinds count as missing.
  auto odd = properties_of([](auto& p) {
    // Each value would count if it had the expected kind. Comparing the whole struct with a
    // default one shows that none of them leaked into a field.
    p.string("ResourceType", "Wood").integer("bCanBeDamaged", 1).integer("AttributeInitKey", 4);
  });
  EXPECT_EQ(read_prop_attributes(odd), PropAttributes{});
}

TEST(ObjectPaths, PackagePartAndFoundations) {
  // The path is cut at the first dot or colon, whichever comes first: /Game/A:B.C ends before the
  // colon, and a path that starts with a dot has an empty package part.
  const std::pair<const char*, const char*> packages[] = {
      {"/Game/Maps/Athena_Terrain", "/Game/Maps/Athena_Terrain"},
      {"/Game/Props/Tree.Tree_C:StaticMeshComponent0", "/Game/Props/Tree"},
      {"/Game/Props/Tree.Tree_C", "/Game/Props/Tree"},
      {"/Game/A:B.C", "/Game/A"},
      {".Leading", ""},
      {"", ""},
      {"/Game/\xC3\xA9t\xC3\xA9.x", "/Game/\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& [path, expected] : packages) EXPECT_EQ(object_package_path(path), expected) << path;

  // The class name is what follows the dot. It counts as a foundation if it starts with LF_ or
  // holds "foundation" in any case. The lf_dir folder does not matter, because the name there is
  // House_C, and "lf" lacks the underscore.
  const std::pair<const char*, bool> classes[] = {
      {"/Game/Building/LF_Athena_16x16.LF_Athena_16x16_C", true},
      {"/Game/Props/Sm_Foundation_Plate.Sm_Foundation_Plate_C", true},
      {"/Game/lf_dir/House.House_C", false},
      {"LF_", true},
      {"lf", false},
      {"/Game/X.BuildingFOUNDATION_C", true},
      {"LF_Thing", true},         // no dot: the whole path is the name
      {"/Game/LF_Thing", false},  // ... and it starts with the folder
      {"", false},
  };
  for (const auto& [path, foundation] : classes) EXPECT_EQ(is_foundation_class(path), foundation) << path;
}

TEST(StreamingLevels, PathsAndTransforms) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  // Half the square root of two is the sine and cosine of 45 degrees. A quaternion of (0, 0, h, h)
  // is therefore a quarter turn about Z.
  constexpr float h = 0.7071068f;
  // Eleven entries of which three are skipped, so the indices into levels below no longer match
  // this list: levels[7] is the last one. A class counts by the start of its name, so
  // LevelStreamingDynamic is taken and LevelStreamin, one letter short, is not.
  const StreamingLevelSpec specs[] = {
      {.world_asset = "/Game/Maps/Sub.Sub", .level_transform = false},
      {.world_asset = "/Game/Maps/Turned.Turned", .rotation = std::array<float, 4>{0, 0, h, h}, .scale = Vec3{2, 2, 2}},
      {.class_name = "LevelStreamingDynamic",
       .world_asset = "/Game/Maps/Flat",
       .rotation = std::array<float, 4>{0, 0, 0, 0},
       .translation = Vec3{100, 200, 300},
       .scale = Vec3{1, 2, 3}},
      {.world_asset = "/Game/Maps/NaN", .rotation = std::array<float, 4>{nan, 0, 0, 1}, .scale = Vec3{2, 2, 2}},
      {.world_asset = "/Game/Maps/Inf", .rotation = std::array<float, 4>{inf, 0, 0, 1}, .scale = Vec3{2, 2, 2}},
      {.world_asset = "/Game/Maps/Large", .rotation = std::array<float, 4>{1e30f, 0, 0, 0}},
      {.world_asset = "/Game/Maps/EmptyTransform"},
      {.world_asset = ".NoPackage"},                                          // skipped
      {.world_asset = ""},                                                    // skipped
      {.class_name = "LevelStreamin", .world_asset = "/Game/Maps/Short"},     // skipped
      {.class_name = "LevelStreaming", .world_asset = "/Game/Maps/Base"},
  };
  PackageWriter map;
  fixtures::add_streaming_levels(map, specs);
  auto package = parse_package(map);
  auto levels = import_level_streaming(package);

  std::vector<std::string> paths;
  for (const auto& level : levels) paths.push_back(level.level_path);
  // The levels keep the order of the exports, and each path loses its object name, so Sub.Sub
  // becomes Sub.
  EXPECT_EQ(paths, (std::vector<std::string>{"/Game/Maps/Sub", "/Game/Maps/Turned", "/Game/Maps/Flat", "/Game/Maps/NaN",
                                             "/Game/Maps/Inf", "/Game/Maps/Large", "/Game/Maps/EmptyTransform",
                                             "/Game/Maps/Base"}));
  ASSERT_EQ(levels.size(), 8u);
  EXPECT_EQ(levels[0].transform, identity_transform);
  // The quarter turn sends X to Y and Y to minus X, and the scale of 2 then gives each axis its
  // length.
  expect_close(levels[1].transform.axis(0), {0, 2, 0});
  expect_close(levels[1].transform.axis(1), {-2, 0, 0});
  // A quaternion of all zeros has no length to divide by and counts as no rotation, so the axes
  // are just the scale and can be compared exactly.
  EXPECT_EQ(levels[2].transform, (make_transform({1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {100, 200, 300})));
  // A quaternion without a usable length is no rotation; the scale still holds.
  EXPECT_EQ(levels[3].transform, (make_transform({2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 0, 0})));
  EXPECT_EQ(levels[4].transform, (make_transform({2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 0, 0})));
  // Half a turn about X, however long the quaternion is written.
  EXPECT_EQ(levels[5].transform, (make_transform({1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {0, 0, 0})));
  EXPECT_EQ(levels[6].transform, identity_transform);
}

TEST(StreamingLevels, EntriesThatDoNotReadAreSkipped) {
  PackageWriter map;
  const StreamingLevelSpec good[] = {{.world_asset = "/Game/Maps/A.A"}, {.world_asset = "/Game/Maps/B.B"}};
  fixtures::add_streaming_levels(map, good);
  int32_t type = fixtures::add_engine_class(map, "LevelStreamingKismet");
  auto as_name = map.properties();
  // The path is stored as a name property under the expected property name. A value of the wrong
  // kind counts as missing, so the entry is skipped.
  as_name.name_value("WorldAsset", "/Game/Maps/C.C").end();
  ExportEntry entry;
  entry.class_index = type;
  entry.object_name = "AsName";
  entry.data = as_name.bytes();
  map.add_export(entry);
  entry.object_name = "Broken";
  // Three bytes do not form a property list. The entry must be left out without spoiling the
  // levels around it.
  entry.data = {1, 2, 3};
  map.add_export(entry);
  auto package = parse_package(map);
  package.exports[1].class_index = 0;  // no class: not a streaming entry
  auto levels = import_level_streaming(package);
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].level_path, "/Game/Maps/A");
}

TEST(Overrides, ImportsBecomePathsAndTheRestAbsent) {
  PackageWriter writer;
  int32_t type = fixtures::add_engine_class(writer, "StaticMeshComponent");  // imports 0 and 1
  fixtures::add_asset_import(writer, "Material", "/Game/Materials/M_Rock");   // imports 2 and 3
  (void)type;
  auto package = parse_package(writer);
  // An index of -n means import n - 1, so -3 is the package import and gives the bare package
  // path, while -4 is the material inside it and gives package and object. The index 0 and the
  // export index 2 are absent. An import past the end, -99, gives an empty string that is present,
  // which callers have to tell apart from an absent slot.
  const int32_t indices[] = {-3, 0, 2, -4, -99};
  const std::vector<std::optional<std::string>> expected{"/Game/Materials/M_Rock", std::nullopt, std::nullopt,
                                                         "/Game/Materials/M_Rock.M_Rock", ""};
  EXPECT_EQ(object_paths_of_list(package, indices), expected);

  PropertyMap map;
  // Absent slots stay in the list here as well, so that each material keeps its slot number.
  map.set("OverrideMaterials", PropertyValue::of<PropertyKind::object_list>(std::vector<int32_t>{-3, 0, 2}));
  EXPECT_EQ(read_override_materials(package, &map),
            (std::vector<std::optional<std::string>>{"/Game/Materials/M_Rock", std::nullopt, std::nullopt}));
  // A single integer under the same property name is not an object list. The result is an empty
  // list, the same as for a missing property or a null map.
  map.set("OverrideMaterials", PropertyValue::of<PropertyKind::integer>(-3));
  EXPECT_TRUE(read_override_materials(package, &map).empty());
  EXPECT_TRUE(read_override_materials(package, nullptr).empty());
  PropertyMap empty;
  EXPECT_TRUE(read_override_materials(package, &empty).empty());
}

TEST(BaseColour, ChosenByNameInTwoPasses) {
  struct Case {
    std::vector<std::string> textures;
    std::optional<std::string> chosen;
  };
  // The first pass takes the first texture whose name speaks for colour, even if it also carries a
  // normal map suffix, so T_Brick_BaseColor_N wins over T_Brick_D. If there is none, the second
  // pass takes the first name without a mark of another use: T_Fabric_Normal is passed over and
  // T_Fabric_Pattern is chosen before T_Fabric_Tint. When every name has such a mark, nothing is
  // chosen.
  const Case cases[] = {
      {{"T_Rock_N", "T_Rock_D"}, "T_Rock_D"},
      {{"T_Wood_N", "T_Wood_Mask", "T_Wood"}, "T_Wood"},
      {{"T_Metal_N"}, std::nullopt},
      {{"T_Grass_Normal_Color"}, "T_Grass_Normal_Color"},
      {{}, std::nullopt},
      {{"T_Brick_BaseColor_N", "T_Brick_D"}, "T_Brick_BaseColor_N"},  // first candidate that passes
      {{"T_Roof_Albedo"}, "T_Roof_Albedo"},
      {{"T_Car_BC"}, "T_Car_BC"},
      {{"T_Car_COL"}, "T_Car_COL"},
      {{"T_A_AO", "T_A_H", "T_A_Rough", "T_A_Emissive", "T_A_Spec", "T_A_Height", "T_A_Noise", "T_A_S", "T_A_M",
        "T_A_R", "T_A_E"},
       std::nullopt},
      {{"T_Fabric_Normal", "T_Fabric_Pattern", "T_Fabric_Tint"}, "T_Fabric_Pattern"},
  };
  for (const auto& c : cases) {
    fixtures::MaterialSpec spec;
    spec.textures = c.textures;
    // Both material classes must give the same choice, and the parent material, also a reference,
    // must not turn up among the textures.
    for (const char* type : {"Material", "MaterialInstanceConstant"}) {
      spec.class_name = type;
      spec.parent_material = "/Game/Materials/M_Base";
      auto package = parse_package(fixtures::material_package(spec, "M_Test"));
      std::optional<std::string> expected;
      if (c.chosen) expected = "/Game/Textures/" + *c.chosen + "." + *c.chosen;
      EXPECT_EQ(pick_base_color_texture(package), expected) << (c.textures.empty() ? "" : c.textures[0]) << " " << type;
      EXPECT_EQ(texture2d_imports(package).size(), c.textures.size());
    }
  }
}

TEST(BaseColour, OnlyTexture2DImportsAreCandidates) {
  PackageWriter writer;
  fixtures::add_engine_class(writer, "Material");
  // The cube texture's name ends in _D and would win the first pass, so choosing another texture
  // shows that the import's class is checked before its name.
  fixtures::add_asset_import(writer, "TextureCube", "/Game/Textures/T_Sky_D");
  fixtures::add_asset_import(writer, "Texture2D", "/Game/Textures/T_Stone_N");
  fixtures::add_asset_import(writer, "Texture2D", "/Game/Textures/T_Stone");
  auto package = parse_package(writer);
  // Each call adds two imports, the package or outer first. The class takes 0 and 1 and the cube 2
  // and 3, so the two textures sit at 5 and 7, which are written as -6 and -8.
  EXPECT_EQ(texture2d_imports(package), (std::vector<int32_t>{-6, -8}));
  EXPECT_EQ(pick_base_color_texture(package), "/Game/Textures/T_Stone.T_Stone");
}

TEST(MeshClasses, HarvestByTheFirstWordFound) {
  // The order of the word lists decides. Cliff and landscape names give nothing even with wood or
  // car in them, and wood is tried before stone, so SM_Rock_Fence is wood. The bed word counts
  // only where the name begins with SM_Bed, so Old_SM_Bed gives nothing. Blog is wood because it
  // contains "log".
  const std::pair<const char*, std::optional<ResourceKind>> cases[] = {
      {"/Game/Athena/Environments/Cliffs/SM_Cliff_Wood_01", std::nullopt},
      {"/Game/Props/SM_Rock_Fence", ResourceKind::wood},
      {"/Game/Props/SM_Carpet", ResourceKind::metal},  // "car": the lists match substrings
      {"/Game/Props/SM_Blog_Sign", ResourceKind::wood},
      {"/Game/Props/SM_Bed_01", ResourceKind::wood},
      {"/Game/Props/Old_SM_Bed", std::nullopt},
      {"/Game/Props/SM_Boulder", ResourceKind::stone},
      {"/GAME/PROPS/SM_FRIDGE", ResourceKind::metal},
      {"/Game/Props/SM_Landscape_Car", std::nullopt},
      {"/Game/Props/SM_Lamp", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(harvest_class_from_name(path), kind) << path;
}

TEST(MeshClasses, SolidUnlessVegetationDecalCloudOrEffects) {
  // An unmatched path is solid, and so is an empty one. Words also match inside longer ones, which
  // makes SM_Plantation_House not solid, but the letters fx inside SM_Fxture are not enough.
  const std::pair<const char*, bool> cases[] = {
      {"/Game/Effects/FX/SM_Spark", false},      {"/Game/Props/SM_Ivy_Wall", false},
      {"/Game/Props/SM_Fxture", true},           {"/Game/Props/SM_Plantation_House", false},
      {"/Game/Props/SM_Rock", true},             {"/Game/Sky/SM_CLOUD_01", false},
      {"/Game/Decals/SM_Decal_Crack", false},    {"/Game/Props/SM_Fern", false},
      {"", true},
  };
  for (const auto& [path, solid] : cases) EXPECT_EQ(mesh_is_solid(path), solid) << path;
}

// --- Textures ---

using fixtures::MipPlace;
using fixtures::TextureFormat;
using fixtures::TextureSpec;

Package texture_of(const TextureSpec& spec) {
  return testing::parse_written(fixtures::texture_package("Textures/T_Test", spec));
}

// The places apply to the mips from the largest down, and mips beyond that list go to the bulk
// file. A list of one missing place therefore removes the largest mip and leaves the others
// readable.
TextureSpec chain_spec(uint32_t width, uint32_t height, TextureFormat format, std::vector<MipPlace> places = {}) {
  TextureSpec spec;
  spec.image = fixtures::pattern_image(width, height, width + height);
  spec.format = format;
  spec.place = MipPlace::bulk_file;
  spec.places = std::move(places);
  return spec;
}

std::vector<std::pair<uint32_t, uint32_t>> sizes_of(const CompressedTexture& texture) {
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  for (const auto& mip : texture.mips) sizes.emplace_back(mip.width, mip.height);
  return sizes;
}

TEST(CompressedTextures, ChainsDownToASideBelowEight) {
  using Sizes = std::vector<std::pair<uint32_t, uint32_t>>;
  auto spec = chain_spec(64, 32, TextureFormat::dxt1);
  auto texture = import_texture_export(texture_of(spec), 4096, true);
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->format, CompressedTexture::dxt1);
  // The chain includes the first mip with a side below 8 and ends there, so 8 x 4 is the last and
  // 4 x 2 is not taken.
  EXPECT_EQ(sizes_of(*texture), (Sizes{{64, 32}, {32, 16}, {16, 8}, {8, 4}}));
  // The blocks are the stored ones, not decoded.
  auto images = fixtures::mip_chain(spec.image);
  // The expected blocks are encoded afresh from the same image, so a chain with the right sizes
  // but swapped or re-encoded data would fail.
  for (size_t i = 0; i < texture->mips.size(); ++i) {
    EXPECT_EQ(texture->mips[i].blocks, fixtures::encode_pixels(images[i], TextureFormat::dxt1)) << i;
  }

  struct Case {
    const char* what;
    TextureSpec spec;
    uint64_t limit;
    bool skip_missing;
    std::optional<Sizes> sizes;
    uint8_t format = CompressedTexture::dxt1;
  };
  const MipPlace bulk = MipPlace::bulk_file, missing = MipPlace::bulk_missing;
  // A gap behind the first usable mip ends the chain: with 16 x 8 missing, 8 x 4 is not taken
  // either. A missing largest mip is passed over or refuses the whole texture, depending on the
  // flag. The chain can mix storage places, as the inline case does with three of them. A 6 x 6
  // texture is no whole number of 4 x 4 blocks and is refused, as are formats other than DXT1 and
  // DXT5.
  const Case cases[] = {
      {"16 x 8 missing", chain_spec(64, 32, TextureFormat::dxt1, {bulk, bulk, missing}), 4096, true,
       Sizes{{64, 32}, {32, 16}}},
      {"largest missing, passed over", chain_spec(64, 32, TextureFormat::dxt1, {missing}), 4096, true,
       Sizes{{32, 16}, {16, 8}, {8, 4}}},
      {"largest missing, not passed over", chain_spec(64, 32, TextureFormat::dxt1, {missing}), 64, false,
       std::nullopt},
      {"within a limit", chain_spec(64, 32, TextureFormat::dxt1), 32, false, Sizes{{32, 16}, {16, 8}, {8, 4}}},
      {"dxt5", chain_spec(32, 32, TextureFormat::dxt5), 4096, false, Sizes{{32, 32}, {16, 16}, {8, 8}, {4, 4}},
       CompressedTexture::dxt5},
      {"stored inline", chain_spec(16, 16, TextureFormat::dxt1, {MipPlace::inline_payload, MipPlace::export_file}),
       4096, false, Sizes{{16, 16}, {8, 8}, {4, 4}}},
      {"6 x 6", chain_spec(6, 6, TextureFormat::dxt1), 4096, true, std::nullopt},
      {"4 x 4", chain_spec(4, 4, TextureFormat::dxt1), 4096, true, Sizes{{4, 4}}},
      {"g8", chain_spec(16, 16, TextureFormat::g8), 4096, true, std::nullopt},
      {"bc5", chain_spec(16, 16, TextureFormat::bc5), 4096, true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = import_texture_export(texture_of(c.spec), c.limit, c.skip_missing);
    ASSERT_EQ(result.has_value(), c.sizes.has_value()) << c.what;
    if (!result) continue;
    EXPECT_EQ(sizes_of(*result), *c.sizes) << c.what;
    EXPECT_EQ(result->format, c.format) << c.what;
  }

  // A texture stored without its smaller mips has nothing to add to its largest.
  auto single = chain_spec(32, 32, TextureFormat::dxt1);
  single.mip_count = 1;
  EXPECT_EQ(sizes_of(*import_texture_export(texture_of(single), 4096, true)), (Sizes{{32, 32}}));
}

TEST(CompressedTextures, BlocksMustMatchTheSides) {
  // Data one block short, and one with a name of another format.
  auto spec = chain_spec(16, 16, TextureFormat::dxt1, {MipPlace::inline_payload});
  spec.mip_count = 1;
  auto package = texture_of(spec);
  // The same data is accepted under its own name first, so the refusals below come from the
  // changed format name.
  ASSERT_TRUE(import_texture_export(package, 4096, true));
  spec.format_name = "PF_DXT3";
  EXPECT_FALSE(import_texture_export(texture_of(spec), 4096, true));
  // A 16 x 16 image has 16 blocks. DXT1 stores 8 bytes for each, 128 in all, while DXT5 needs 16
  // for each, 256 in all.
  spec.format_name = "PF_DXT5";  // DXT1 blocks under the DXT5 name: half the bytes it needs
  EXPECT_FALSE(import_texture_export(texture_of(spec), 4096, true));
  // A package without exports gives no texture and must not be indexed.
  EXPECT_FALSE(import_texture_export(Package{}, 4096, true));
}

TEST(TextureEntryPoints, DecodedWithinALimit) {
  auto spec = chain_spec(256, 256, TextureFormat::dxt1);
  auto package = texture_of(spec);
  auto small = import_small_texture(package);
  ASSERT_TRUE(small);
  // The full mip is 256 wide, so the small version is the next one down, the same pixels that a
  // limit of 128 gives.
  EXPECT_EQ(small->width, 128u);
  EXPECT_EQ(small->height, 128u);
  EXPECT_EQ(small->pixels, import_texture2d(package, 128, true)->pixels);
  auto any = import_texture2d_any(package, 64);
  ASSERT_TRUE(any);
  EXPECT_EQ(any->width, 64u);
  // Decoded pixels take four bytes each, whatever the stored format.
  EXPECT_EQ(any->pixels.size(), 64u * 64u * 4u);

  // A mip within the limit that the package does not hold: passed over, or refused.
  auto holed = texture_of(chain_spec(256, 256, TextureFormat::dxt1, {MipPlace::bulk_file, MipPlace::bulk_missing}));
  EXPECT_EQ(import_texture2d_any(holed, 128)->width, 64u);
  EXPECT_EQ(import_texture2d_limited(holed, 128, true)->width, 64u);
  EXPECT_FALSE(import_texture2d_limited(holed, 128, false));
  // The missing 128 mip does not matter here, because the first mip within the limit is present.
  EXPECT_EQ(import_texture2d_limited(holed, 256, false)->width, 256u);
  // Decoding accepts 6 x 6, which import_texture_export refuses, since decoded pixels need not
  // fill whole blocks.
  EXPECT_EQ(import_small_texture(texture_of(chain_spec(6, 6, TextureFormat::dxt1)))->width, 6u);
  EXPECT_FALSE(import_small_texture(texture_of(chain_spec(2, 2, TextureFormat::dxt1))));  // below 4
}

}  // namespace
}  // namespace tavorin::import
