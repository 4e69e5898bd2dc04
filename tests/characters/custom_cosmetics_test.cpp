// The per-thread store and the custom equipment and outfit lookups.
#include "characters/custom_cosmetics.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "characters/equipment_catalog.hpp"

namespace {

using namespace tavorin::characters;

// Without a third argument the off-hand stays empty, which makes a one-handed pickaxe or a glider.
// Both kinds share this type; only the catalogue list an item is put in makes it one or the other.
Equipment item(std::string id, std::string mesh, std::optional<std::string> offhand = std::nullopt) {
  Equipment e;
  e.template_id = std::move(id);
  e.name = "Item";
  e.mesh = std::move(mesh);
  e.offhand = std::move(offhand);
  return e;
}

// Installs the same catalogue before each test and clears it after. The store belongs to one
// thread, which works here because SetUp, the test body and TearDown run on the same thread.
class CustomCosmeticsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    Catalog catalog;
    catalog.schema = 1;
    catalog.build = "1.8.1";
    Equipment twin = item("AthenaPickaxe:Twin", "/game/p/twin_right", "/game/p/twin_left");
    twin.offhand_rotation = {-90, 0, 180};
    // The order matters. The second and third ids differ only in case, so a lookup by id stops at
    // the one-handed item, while the fourth collides with a built-in pickaxe once case is ignored.
    catalog.pickaxes = {
        twin,
        item("AthenaPickaxe:Plain", "/game/p/plain"),
        item("AthenaPickaxe:PLAIN", "/game/p/second_plain", "/game/p/never_reached"),
        item("AthenaPickaxe:defaultpickaxe", "/game/p/my_default"),
    };
    Equipment ridden = item("AthenaGlider:Board", "/game/g/board");
    ridden.riding = true;
    // The last glider borrows the mesh of the built-in default glider, so a later test can tell
    // whether the answer for that path comes from the custom list.
    catalog.gliders = {ridden, item("AthenaGlider:Kite", "/game/g/kite"),
                       item("AthenaGlider:Chute", "/game/gadgets/assets/vindertech_gliderchute/meshes/sk_m_vindertech_gliderchute")};
    Outfit outfit;
    outfit.template_id = "AthenaCharacter:Mine";
    outfit.female = true;
    Outfit shadowed = outfit;
    // Has the same name part as the first outfit once case is ignored, under another prefix. Being
    // later in the list, it must not be the one found.
    shadowed.template_id = "Other:MINE";
    shadowed.female = false;
    catalog.outfits = {outfit, shadowed};
    install_custom_cosmetics(catalog);
  }
  void TearDown() override { clear_custom_cosmetics(); }
};

TEST_F(CustomCosmeticsStore, AnswersTheCustomLookups) {
  EXPECT_EQ(custom_pickaxe_offhand("athenapickaxe:TWIN"), "/game/p/twin_left");
  EXPECT_EQ(custom_pickaxe_offhand("AthenaPickaxe:Plain"), std::nullopt) << "the first pickaxe with the id answers";
  EXPECT_EQ(custom_pickaxe_offhand("AthenaPickaxe:Nothing"), std::nullopt);

  EXPECT_EQ(custom_offhand_rotation("/game/p/twin_left"), (std::array<float, 3>{-90.0f, 0.0f, 180.0f}));
  EXPECT_EQ(custom_offhand_rotation("/game/p/twin_right"), (std::array<float, 3>{0, 0, 0})) << "off-hand paths only";
  EXPECT_EQ(custom_offhand_rotation("/game/P/twin_left"), (std::array<float, 3>{0, 0, 0})) << "paths compare exactly";

  const struct {
    const char* path;
    bool custom_pickaxe;
    bool dual_wield;
  } meshes[] = {
      {"/game/p/twin_right", true, true},    {"/game/p/twin_left", true, true},
      {"/game/p/plain", true, false},        {"/game/p/never_reached", true, true},
      {"/game/g/kite", false, false},        {"/game/p/Plain", false, false},
  };
  // Mesh paths are checked against the whole list, unlike ids: the pickaxe hidden behind an
  // earlier equal id still has its meshes recognised. Either hand's mesh counts as dual wield,
  // since the question is about the pickaxe it belongs to.
  for (const auto& m : meshes) {
    EXPECT_EQ(is_custom_pickaxe_mesh(m.path), m.custom_pickaxe) << m.path;
    EXPECT_EQ(is_dual_wield_pickaxe_mesh(m.path), m.dual_wield) << m.path;
  }

  EXPECT_TRUE(is_riding_glider("athenaglider:board"));
  EXPECT_FALSE(is_riding_glider("AthenaGlider:Kite"));
  EXPECT_FALSE(is_riding_glider("AthenaPickaxe:Board"));

  EXPECT_EQ(custom_equipment_mesh("AthenaGlider:KITE", true), "/game/g/kite");
  EXPECT_EQ(custom_equipment_mesh("AthenaGlider:Kite", false), std::nullopt) << "a glider is no pickaxe";

  const Outfit* outfit = find_custom_outfit("mine");
  ASSERT_NE(outfit, nullptr);
  EXPECT_EQ(outfit->template_id, "AthenaCharacter:Mine") << "the first outfit with the name part";
  EXPECT_EQ(find_custom_outfit("AthenaCharacter:Mine"), nullptr) << "looked up by name part";
}

TEST_F(CustomCosmeticsStore, CustomEquipmentComesBeforeTheBuiltInCatalogue) {
  EXPECT_EQ(equipment_mesh("AthenaPickaxe:DefaultPickaxe", false), "/game/p/my_default")
      << "a custom pickaxe that matches a built-in one ignoring case replaces it";
  EXPECT_TRUE(is_pickaxe_mesh("/game/p/twin_left"));
  EXPECT_TRUE(is_glider_mesh("/game/gadgets/assets/vindertech_gliderchute/meshes/sk_m_vindertech_gliderchute"))
      << "a custom glider's own mesh";
  // From here on only the built-in items can answer, so asking the same two questions again shows
  // what the custom items had changed.
  clear_custom_cosmetics();
  EXPECT_FALSE(is_glider_mesh("/game/gadgets/assets/vindertech_gliderchute/meshes/sk_m_vindertech_gliderchute"))
      << "the own mesh of a built-in glider is no glider mesh";
  EXPECT_EQ(equipment_mesh("AthenaPickaxe:DefaultPickaxe", false), "/game/weapons/fort_melee/meshes/sk_pick");
}

TEST_F(CustomCosmeticsStore, AnotherThreadSeesTheEmptyStore) {
  // Joined at once, so the checks after it run when the other thread has already installed its own
  // catalogue.
  std::thread([] {
    EXPECT_EQ(custom_cosmetics(), Catalog{});
    EXPECT_EQ(custom_pickaxe_offhand("AthenaPickaxe:Twin"), std::nullopt);
    EXPECT_FALSE(is_custom_pickaxe_mesh("/game/p/twin_left"));
    EXPECT_FALSE(is_dual_wield_pickaxe_mesh("/game/p/twin_left"));
    EXPECT_FALSE(is_riding_glider("AthenaGlider:Board"));
    EXPECT_EQ(custom_equipment_mesh("AthenaGlider:Kite", true), std::nullopt);
    EXPECT_EQ(find_custom_outfit("Mine"), nullptr);
    EXPECT_EQ(equipment_mesh("AthenaPickaxe:DefaultPickaxe", false), "/game/weapons/fort_melee/meshes/sk_pick");
    // Installing here leaves the other thread's store alone.
    install_custom_cosmetics(Catalog{2, "x"});
  }).join();
  // Four pickaxes and schema 1 are what SetUp installed; a shared store would now hold no pickaxes
  // and schema 2.
  EXPECT_EQ(custom_cosmetics().pickaxes.size(), 4u);
  EXPECT_EQ(custom_cosmetics().schema, 1u);
}

}  // namespace
