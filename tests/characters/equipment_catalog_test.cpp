#include "characters/equipment_catalog.hpp"

#include <gtest/gtest.h>

#include "characters/custom_cosmetics.hpp"

#include <algorithm>
#include <thread>
#include <vector>

namespace {

using namespace tavorin::characters;

TEST(EquipmentCatalog, HoldsTheBuiltInItemsInOrder) {
  auto items = equipment_catalog();
  ASSERT_EQ(items.size(), 33u);
  EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const auto& i) { return i.kind == "pickaxe"; }), 10);
  EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const auto& i) { return !i.materials.empty(); }), 17);
  EXPECT_EQ(items[0].template_id, "AthenaPickaxe:BoltonPickaxe");
  EXPECT_EQ(items[32].template_id, "AthenaGlider:Umbrella_Silver");
  int virtual_paths = 0;
  for (const auto& item : items) virtual_paths += equipment_mesh_path(item) != item.mesh;
  EXPECT_EQ(virtual_paths, 22) << "every glider but the default one";
}

TEST(EquipmentCatalog, FindsGlidersByTheirVirtualPath) {
  struct Case {
    const char* path;
    const char* template_id;  // null: none
  };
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
  Equipment plain = pickaxe;
  plain.template_id = "AthenaPickaxe:Plain";
  plain.offhand.reset();
  Equipment glider;
  glider.template_id = "AthenaGlider:Kite";
  glider.mesh = "/game/mine/kite";
  custom.pickaxes = {pickaxe, plain};
  custom.gliders = {glider};
  install_custom_cosmetics(custom);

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
      EXPECT_EQ(mesh.value_or("(none)"), row.mesh) << row.id;
    }
  }
  EXPECT_EQ(custom_pickaxe_offhand("AthenaPickaxe:MINE").value_or("(none)"), "/game/mine/left");
  EXPECT_FALSE(custom_pickaxe_offhand("AthenaPickaxe:Plain")) << "held in one hand";
  EXPECT_FALSE(custom_pickaxe_offhand("AthenaPickaxe:DefaultPickaxe"));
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
  for (const auto& row : table) EXPECT_EQ(is_pickaxe_mesh(row.path), row.pickaxe) << row.path;
  clear_custom_cosmetics();
  EXPECT_FALSE(is_pickaxe_mesh("/game/mine/pick"));
}

TEST(EquipmentCatalog, IsBuiltOnceWhateverThreadComesFirst) {
  std::vector<const EquipmentItem*> seen(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = find_virtual_equipment("/game/tavorin/equipment/umbrella_gold"); });
  }
  for (auto& t : threads) t.join();
  for (const auto* item : seen) EXPECT_EQ(item, seen[0]);
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0], &equipment_catalog()[30]);
}

}  // namespace
