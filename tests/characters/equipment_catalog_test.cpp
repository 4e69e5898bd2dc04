/*
 * Checks the built-in pickaxes and gliders and the lookups that go over them by id, mesh path or
 * virtual path. The table of expected items pins content and order, and the last test relies on
 * that order when it compares an address with an index. Two tests install custom items in the
 * store of the running thread, which the mesh lookups consult before the built-in list. They use
 * no fixture, so each has to clear the store itself before it ends, or its items would reach the
 * next test.
 */
#include "characters/equipment_catalog.hpp"

#include <gtest/gtest.h>

#include "characters/custom_cosmetics.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tavorin::characters;

// The rows are sorted by the part of the id after the colon, with pickaxes and gliders mixed. A
// row added in the middle shifts the ones behind it, and with them the index 30 that the last test
// uses.
TEST(EquipmentCatalog, HoldsTheBuiltInItemsInOrder) {
  constexpr const char* chute = "/game/gadgets/assets/vindertech_gliderchute/meshes/sk_m_vindertech_gliderchute";
  constexpr const char* umbrella = "/game/gadgets/assets/vindertech_umbrella/meshes/sk_vindertech_umbella";
  const struct {
    const char* kind;
    const char* template_id;
    const char* name;
    const char* mesh;
    const char* material;  // empty: none
  } rows[] = {
      {"pickaxe", "AthenaPickaxe:BoltonPickaxe", "Close Shave", "/game/weapons/fort_melee/meshes/sk_pickaxe_warthog", ""},
      {"glider", "AthenaGlider:DefaultGlider", "Glider", chute, ""},
      {"pickaxe", "AthenaPickaxe:DefaultPickaxe", "Pickaxe", "/game/weapons/fort_melee/meshes/sk_pick", ""},
      {"glider", "AthenaGlider:Duo_Umbrella", "Duo Umbrella", umbrella, ""},
      {"glider", "AthenaGlider:FounderGlider", "Founder's Glider", chute, "/game/gadgets/assets/vindertech_gliderchute/materials/mi_vindertech_gliderchuteb"},
      {"glider", "AthenaGlider:FounderUmbrella", "Founder's Umbrella", umbrella, "/game/gadgets/assets/vindertech_umbrella/materials/mi_vindertech_umbrellab"},
      {"glider", "AthenaGlider:Glider_Bold", "Modern", chute, "/game/gadgets/assets/vindertech_gliderchute/materials/mi_vindertech_gliderchute_bold"},
      {"glider", "AthenaGlider:Glider_Flames", "Hot Rod", chute, "/game/gadgets/assets/vindertech_gliderchute/materials/mi_vindertech_gliderchute_flames"},
      {"glider", "AthenaGlider:Glider_FlowerPOwer", "Petunia", chute, "/game/gadgets/assets/vindertech_gliderchute/materials/mi_vindertech_gliderchute_flowerpower"},
      {"glider", "AthenaGlider:Glider_MiG", "Raptor", chute, "/game/gadgets/assets/vindertech_gliderchute/materials/mi_vindertech_gliderchute_mig"},
      {"glider", "AthenaGlider:Glider_Military", "Warthog", chute, "/game/gadgets/assets/vindertech_gliderchute/materials/mi_vindertech_gliderchute_military"},
      {"glider", "AthenaGlider:Glider_Prismatic", "Prismatic", chute, "/game/gadgets/assets/vindertech_gliderchute/materials/mi_vindertech_gliderchute_prismatic"},
      {"glider", "AthenaGlider:Glider_RoadTrip", "Roadtrip", chute, "/game/gadgets/assets/vindertech_gliderchute/materials/mi_vindertech_gliderchute_roadtrip"},
      {"glider", "AthenaGlider:Glider_Stealth", "Stealth", chute, "/game/gadgets/assets/vindertech_gliderchute/materials/mi_vindertech_gliderchute_stealthbomber"},
      {"glider", "AthenaGlider:Glider_Venom", "Wasp", chute, "/game/gadgets/assets/vindertech_gliderchute/materials/mi_vindertech_gliderchute_venom"},
      {"glider", "AthenaGlider:Glider_Voyager", "Voyager", chute, "/game/gadgets/assets/vindertech_gliderchute/materials/mi_vindertech_gliderchute_voyager"},
      {"glider", "AthenaGlider:Glider_Warthog", "Mako", chute, "/game/gadgets/assets/vindertech_gliderchute/materials/mi_vindertech_gliderchute_warthog"},
      {"pickaxe", "AthenaPickaxe:HalloweenScythe", "Reaper", "/game/weapons/fort_melee/meshes/sk_scythe", ""},
      {"pickaxe", "AthenaPickaxe:HappyPickaxe", "Lucky", "/game/weapons/fort_melee/meshes/sk_pickaxe_smiley", ""},
      {"pickaxe", "AthenaPickaxe:Pickaxe_Deathvalley", "Death Valley", "/game/weapons/fort_melee/meshes/sk_pickaxe_skull", ""},
      {"pickaxe", "AthenaPickaxe:Pickaxe_Flamingo", "Pink Flamingo", "/game/weapons/fort_melee/meshes/sk_pickaxe_flamingo", ""},
      {"pickaxe", "AthenaPickaxe:Pickaxe_Lockjaw", "Lockjaw", "/game/weapons/fort_melee/meshes/sk_pickaxe_postapacolyptic", ""},
      {"glider", "AthenaGlider:PreSeasonGlider", "Rainbow Glider", umbrella, ""},
      {"glider", "AthenaGlider:PreSeasonGlider_Elite", "Rainbow Glider Elite", umbrella, ""},
      {"pickaxe", "AthenaPickaxe:SickleBatPickaxe", "Batsickle", "/game/weapons/fort_melee/meshes/pickaxe_batsickle", ""},
      {"pickaxe", "AthenaPickaxe:SkiIcePickaxe", "Cliffhanger", "/game/weapons/fort_melee/meshes/sk_pickaxe_icepick", ""},
      {"glider", "AthenaGlider:Solo_Umbrella", "The Umbrella", umbrella, ""},
      {"pickaxe", "AthenaPickaxe:SpikyPickaxe", "Spiky", "/game/weapons/fort_melee/meshes/sk_pickaxe_spikes", ""},
      {"glider", "AthenaGlider:Squad_Umbrella", "Squad Umbrella", umbrella, ""},
      {"glider", "AthenaGlider:Umbrella_Bronze", "The Umbrella", umbrella, "/game/gadgets/assets/vindertech_umbrella/materials/mi_vindertech_umbrella_bronze"},
      {"glider", "AthenaGlider:Umbrella_Gold", "The Umbrella", umbrella, "/game/gadgets/assets/vindertech_umbrella/materials/mi_vindertech_umbrella_gold"},
      {"glider", "AthenaGlider:Umbrella_Platinum", "The Umbrella", umbrella, "/game/gadgets/assets/vindertech_umbrella/materials/mi_vindertech_umbrella_platinum"},
      {"glider", "AthenaGlider:Umbrella_Silver", "The Umbrella", umbrella, "/game/gadgets/assets/vindertech_umbrella/materials/mi_vindertech_umbrella_silver"},
  };
  auto items = equipment_catalog();
  // Has to stop the test on a mismatch, because the loop below indexes the rows with positions of
  // the catalogue and could run past their end.
  ASSERT_EQ(items.size(), std::size(rows));
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& row = rows[i];
    EXPECT_EQ(items[i].kind, row.kind) << i;
    EXPECT_EQ(items[i].template_id, row.template_id) << i;
    EXPECT_EQ(items[i].name, row.name) << i;
    EXPECT_EQ(items[i].mesh, row.mesh) << i;
    // The first character of an empty string is the terminating zero, so an empty material expects
    // an empty list and not a list with one empty path.
    EXPECT_EQ(items[i].materials, *row.material ? std::vector<std::string>{row.material} : std::vector<std::string>{})
        << i;
  }
  int virtual_paths = 0;
  // Adds 1 for each item whose path differs from its mesh. Of the 33 items 10 are pickaxes and 23
  // gliders; 17 gliders have a material of their own and 5 umbrellas have none but still get a
  // virtual path, which gives 22.
  for (const auto& item : items) virtual_paths += equipment_mesh_path(item) != item.mesh;
  EXPECT_EQ(virtual_paths, 22) << "every glider but the default one";
}

TEST(EquipmentCatalog, FindsGlidersByTheirVirtualPath) {
  struct Case {
    const char* path;
    const char* template_id;  // null: none
  };
  // A virtual path is a fixed folder followed by the lowercased name part of the id. It is
  // compared exactly, so mixed case finds nothing, nor does the folder alone. The default glider
  // and the default pickaxe answer with their real mesh and have no such path.
  const Case cases[] = {
      {"/game/tavorin/equipment/glider_flowerpower", "AthenaGlider:Glider_FlowerPOwer"},
      {"/game/tavorin/equipment/solo_umbrella", "AthenaGlider:Solo_Umbrella"},  // the umbrella always is virtual
      {"/game/tavorin/equipment/founderglider", "AthenaGlider:FounderGlider"},
      {"/game/tavorin/equipment/Glider_FlowerPOwer", nullptr},
      {"/game/tavorin/equipment/", nullptr},
      {"/game/tavorin/equipment", nullptr},
      {"/game/tavorin/equipment/defaultglider", nullptr},
      {"/game/tavorin/equipment/defaultpickaxe", nullptr},
      {"/game/weapons/fort_melee/meshes/sk_pick", nullptr},
  };
  for (const auto& c : cases) {
    const EquipmentItem* item = find_virtual_equipment(c.path);
    if (c.template_id == nullptr) {
      EXPECT_EQ(item, nullptr) << c.path;
    } else {
      // ASSERT and not EXPECT, since the next line reads through the pointer.
      ASSERT_NE(item, nullptr) << c.path;
      EXPECT_EQ(item->template_id, c.template_id);
    }
  }
}

TEST(EquipmentMesh, CustomFirstThenTheBuiltInCatalogue) {
  Catalog custom;
  Equipment pickaxe;
  pickaxe.template_id = "AthenaPickaxe:Mine";
  pickaxe.mesh = "/game/mine/pick";
  pickaxe.offhand = "/game/mine/left";
  // Copies the first pickaxe with its mesh and then drops the off-hand, so the two differ only in
  // id and in being held in one or two hands.
  Equipment plain = pickaxe;
  plain.template_id = "AthenaPickaxe:Plain";
  plain.offhand.reset();
  Equipment glider;
  glider.template_id = "AthenaGlider:Kite";
  glider.mesh = "/game/mine/kite";
  custom.pickaxes = {pickaxe, plain};
  custom.gliders = {glider};
  install_custom_cosmetics(custom);

  // The flag says which kind is wanted, and an id of the other kind gives none even though the
  // item exists. The founder and solo gliders answer with their virtual path, the default items
  // with their real mesh. Custom ids ignore case throughout, prefix included, as the row ending in
  // MINE shows.
  const struct {
    const char* id;
    bool glider;
    const char* mesh;  // null: none
  } table[] = {
      {"AthenaGlider:DefaultGlider", true, "/game/gadgets/assets/vindertech_gliderchute/meshes/sk_m_vindertech_gliderchute"},
      {"athenaglider:founderglider", true, "/game/tavorin/equipment/founderglider"},
      {"AthenaGlider:Solo_Umbrella", true, "/game/tavorin/equipment/solo_umbrella"},
      {"AthenaPickaxe:defaultpickaxe", false, "/game/weapons/fort_melee/meshes/sk_pick"},
      {"athenapickaxe:DefaultPickaxe", false, nullptr},  // the prefix keeps its case
      {"AthenaGlider:DefaultGlider", false, nullptr},
      {"AthenaPickaxe:DefaultPickaxe", true, nullptr},
      {"athenapickaxe:MINE", false, "/game/mine/pick"},
      {"AthenaGlider:kite", true, "/game/mine/kite"},
      {"AthenaGlider:Kite", false, nullptr},
  };
  for (const auto& row : table) {
    auto mesh = equipment_mesh(row.id, row.glider);
    if (row.mesh == nullptr) {
      EXPECT_FALSE(mesh) << row.id;
    } else {
      // value_or turns an unexpected none into a readable mismatch instead of reading an empty
      // optional.
      EXPECT_EQ(mesh.value_or("(none)"), row.mesh) << row.id;
    }
  }
  EXPECT_EQ(custom_pickaxe_offhand("AthenaPickaxe:MINE").value_or("(none)"), "/game/mine/left");
  EXPECT_FALSE(custom_pickaxe_offhand("AthenaPickaxe:Plain")) << "held in one hand";
  EXPECT_FALSE(custom_pickaxe_offhand("AthenaPickaxe:DefaultPickaxe"));
  // Reached even when a row fails, because the checks above are all EXPECT and do not leave the
  // test.
  clear_custom_cosmetics();
  EXPECT_FALSE(equipment_mesh("AthenaPickaxe:Mine", false));
}

TEST(IsPickaxeMesh, CustomMeshesAndOffhandsAndPlainBuiltInPickaxes) {
  Catalog custom;
  Equipment pickaxe;
  pickaxe.template_id = "AthenaPickaxe:Mine";
  pickaxe.mesh = "/game/mine/pick";
  pickaxe.offhand = "/game/mine/left";
  custom.pickaxes = {pickaxe};
  Equipment glider;
  glider.template_id = "AthenaGlider:Kite";
  glider.mesh = "/game/mine/kite";
  custom.gliders = {glider};
  install_custom_cosmetics(custom);
  const struct {
    const char* path;
    bool pickaxe;
  } table[] = {
      {"/game/mine/pick", true},
      {"/game/mine/left", true},
      {"/game/weapons/fort_melee/meshes/sk_pick", true},  // built in, its own materials
      {"/game/mine/kite", false},
      {"/game/gadgets/assets/vindertech_gliderchute/meshes/sk_m_vindertech_gliderchute", false},
      {"/game/Mine/Pick", false},
  };
  // Either hand's custom mesh counts, and so does a built-in pickaxe's mesh while custom items are
  // installed. Paths compare exactly, so the row with capitals gives false although its letters
  // match.
  for (const auto& row : table) EXPECT_EQ(is_pickaxe_mesh(row.path), row.pickaxe) << row.path;
  clear_custom_cosmetics();
  EXPECT_FALSE(is_pickaxe_mesh("/game/mine/pick"));
}

TEST(EquipmentCatalog, IsBuiltOnceWhateverThreadComesFirst) {
  // Sized before the threads start, so the elements never move and each thread writes only its own
  // one without a lock.
  std::vector<const EquipmentItem*> seen(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&seen, i] { seen[i] = find_virtual_equipment("/game/tavorin/equipment/umbrella_gold"); });
  }
  for (auto& t : threads) t.join();
  // Equal addresses mean the threads saw one and the same list. Four nulls would pass here too,
  // which is why the next line asks for an item.
  for (const auto* item : seen) EXPECT_EQ(item, seen[0]);
  ASSERT_NE(seen[0], nullptr);
  // Umbrella_Gold is the 31st row of the table in the first test, so its index is 30.
  EXPECT_EQ(seen[0], &equipment_catalog()[30]);
}

}  // namespace
