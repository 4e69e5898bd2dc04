#include "characters/equipment_catalog.hpp"

#include <gtest/gtest.h>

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
