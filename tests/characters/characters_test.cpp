// Outfit meshes of custom and built-in outfits, the outfit a part belongs to, the pose
// code an actor is drawn in, and baked poses.

#include "characters/characters.hpp"

#include <gtest/gtest.h>

#include "characters/custom_cosmetics.hpp"
#include "characters/equipment_catalog.hpp"
#include "fixtures/match_state.hpp"

namespace {

using namespace tavorin;
using namespace tavorin::characters;

// Runs a test with two custom outfits, numbered 0 and 1, in the shared cosmetics store. Clearing
// them matters because custom outfits are looked up ahead of the built-in ones, so leftovers could
// change what later tests in the process find.
class Outfits : public ::testing::Test {
 protected:
  void SetUp() override { install_custom_cosmetics(fixtures::custom_outfit_catalog(2)); }
  void TearDown() override { clear_custom_cosmetics(); }
};

TEST_F(Outfits, CustomOutfitsByNamePartIgnoringCase) {
  const std::optional<std::string> ids[] = {"AthenaCharacter:Custom_1", "Custom_1", "athenacharacter:CUSTOM_1",
                                            "A:B:custom_1"};
  for (const auto& id : ids) {
    auto meshes = outfit_body_and_head(id);
    ASSERT_TRUE(meshes) << *id;
    EXPECT_EQ(meshes->body, "/game/fake/outfit_1/body_mesh");
    EXPECT_EQ(meshes->head, "/game/fake/outfit_1/head_mesh");
    // These are the part assets, without the _mesh ending of the meshes above. The two kinds of
    // path name different things and are not interchangeable.
    EXPECT_EQ(outfit_meshes(id), (std::vector<std::string_view>{"/game/fake/outfit_1/body", "/game/fake/outfit_1/head",
                                                                  "/game/fake/outfit_1/hat"}));
    OutfitAssets both = outfit_assets(id);
    EXPECT_EQ(both.parts, outfit_meshes(id));
    ASSERT_TRUE(both.body_and_head);
    EXPECT_EQ(both.body_and_head->head, meshes->head);
  }
  // No id, a name part of x, and a built-in id in the wrong case each give nothing from the
  // lookups, rather than falling back to some default outfit.
  for (const std::optional<std::string>& id :
       {std::optional<std::string>(), std::optional<std::string>("Custom_1:x"),
        std::optional<std::string>("AthenaCharacter:cid_001_athena_commando_f_default")}) {
    EXPECT_FALSE(outfit_body_and_head(id)) << id.value_or("(none)");
    EXPECT_FALSE(outfit_meshes(id)) << id.value_or("(none)");
    EXPECT_FALSE(outfit_assets(id).body_and_head);
  }
}

TEST_F(Outfits, CharacterPartMeshesAreTheCustomOutfitsMeshes) {
  const struct {
    const char* path;
    bool part;
  } table[] = {
      {"/game/fake/outfit_1/body_mesh", true},
      {"/game/fake/outfit_0/head_mesh", true},
      {"/game/fake/outfit_1/hat_mesh", true},
      {"/game/fake/outfit_1/hat", false},  // the part asset, not its mesh
      {"/game/fake/outfit_1/BODY_MESH", false},  // compared exactly
      {"/game/fake/outfit_2/body_mesh", false},
  };
  // Membership follows the store: outfit_2 is missing because just 0 and 1 are installed, and
  // after clearing even a path that matched before is refused.
  for (const auto& row : table) EXPECT_EQ(is_character_part_mesh(row.path), row.part) << row.path;
  clear_custom_cosmetics();
  EXPECT_FALSE(is_character_part_mesh("/game/fake/outfit_1/body_mesh"));
}

// The outfit leads to its body mesh path, which forms the key together with pose code 5 and frame
// 3. The last argument then picks from the list: 0 gives 10, 1 gives 11, and 2 is past the end and
// gives none.
TEST_F(Outfits, PosedPartMeshes) {
  PosedMeshMap meshes;
  meshes[{"/game/fake/outfit_0/body_mesh", 5, 3}] = {10, 11};
  const std::optional<std::string> outfit = fixtures::custom_outfit_id(0);
  EXPECT_EQ(posed_part_mesh(meshes, outfit, 5, 3, 0), 10);
  EXPECT_EQ(posed_part_mesh(meshes, outfit, 5, 3, 1), 11);
  EXPECT_FALSE(posed_part_mesh(meshes, outfit, 5, 3, 2));
  EXPECT_FALSE(posed_part_mesh(meshes, outfit, 5, 4, 0)) << "another frame";
  EXPECT_FALSE(posed_part_mesh(meshes, fixtures::custom_outfit_id(1), 5, 3, 0));
  EXPECT_FALSE(posed_part_mesh(meshes, "AthenaCharacter:Unknown", 5, 3, 0));
  EXPECT_FALSE(posed_part_mesh(meshes, std::nullopt, 5, 3, 0));
}

constexpr std::string_view soldier_body = "/game/athena/heroes/meshes/bodies/sk_m_med_soldier_04_ath";

TEST(BuiltInOutfits, BodyAndHeadAreFoundByFolderWhateverTheOrder) {
  auto meshes = outfit_body_and_head("AthenaCharacter:CID_007_Athena_Commando_M_Default");
  ASSERT_TRUE(meshes);
  EXPECT_EQ(meshes->body, soldier_body);
  EXPECT_EQ(meshes->head,
            "/game/characters/player/male/medium/heads/m_med_his_sparks_head_01/mesh/m_med_his_sparks_head_01");
  EXPECT_EQ(outfit_meshes("AthenaCharacter:CID_017_Athena_Commando_M"),
            (std::vector<std::string_view>{"/game/athena/heroes/meshes/bodies/cp_017_athena_body",
                                           "/game/athena/heroes/meshes/heads/m_med_blk_sydney_head_01_ath",
                                           "/game/characters/characterparts/hats/hat_m_commando_02_v1"}));
  const OutfitAssets both = outfit_assets("AthenaCharacter:CID_017_Athena_Commando_M");
  EXPECT_EQ(both.parts, outfit_meshes("AthenaCharacter:CID_017_Athena_Commando_M"));
  ASSERT_TRUE(both.body_and_head);
  EXPECT_EQ(both.body_and_head->body, soldier_body);
}

// Built-in ids are cut at the first colon, custom ones at the last.
// Skin:AthenaCharacter:CID_007_Athena_Commando_M_Default therefore leaves
// AthenaCharacter:CID_007_Athena_Commando_M_Default, which is no key.
TEST(BuiltInOutfits, CharacterKeysFollowTheFirstColonAndKeepTheirCase) {
  const auto prefixed = outfit_meshes("AthenaCharacter:CID_001_Athena_Commando_F_Default");
  ASSERT_TRUE(prefixed);
  EXPECT_EQ(outfit_meshes("CID_001_Athena_Commando_F_Default"), prefixed);
  EXPECT_FALSE(outfit_meshes("AthenaCharacter:cid_001_athena_commando_f_default"));
  EXPECT_FALSE(outfit_body_and_head("Skin:AthenaCharacter:CID_007_Athena_Commando_M_Default"));
  EXPECT_FALSE(outfit_meshes(std::optional<std::string_view>()));
}

TEST_F(Outfits, CustomOutfitsComeFirstByTheirNamePart) {
  // The custom outfit is found by the text after the last colon even when the text after
  // the first names a built-in character.
  auto meshes = outfit_body_and_head("AthenaCharacter:CID_007_Athena_Commando_M_Default:Custom_1");
  ASSERT_TRUE(meshes);
  EXPECT_EQ(meshes->body, "/game/fake/outfit_1/body_mesh");
  // A lower-cased built-in id finds a custom outfit of that name, ignoring case.
  Catalog catalog = fixtures::custom_outfit_catalog(1);
  catalog.outfits[0].template_id = "AthenaCharacter:CID_001_Athena_Commando_F_Default";
  // The same lower-cased id finds nothing with the fixture's own catalogue, so a hit here has to
  // come from the custom outfit.
  install_custom_cosmetics(catalog);
  EXPECT_EQ(outfit_body_and_head("AthenaCharacter:cid_001_athena_commando_f_default")->body,
            catalog.outfits[0].body.mesh);
}

// Mesh paths are compared exactly, so callers have to pass them lower-cased. A body part reports
// no owner, since the owner is the body mesh that the other parts are worn over, and an unknown
// path gives none either.
TEST(BuiltInOutfits, PartMeshesAndTheirOwners) {
  EXPECT_TRUE(is_character_part_mesh("/game/accessories/hats/mesh/male_commando_02"));
  EXPECT_FALSE(is_character_part_mesh("/Game/Accessories/Hats/Mesh/Male_Commando_02"));
  EXPECT_EQ(part_owner_body_mesh("/game/characters/characterparts/hats/hat_m_commando_02_v1"), soldier_body);
  EXPECT_FALSE(part_owner_body_mesh("/game/athena/heroes/meshes/bodies/cp_017_athena_body"));
  EXPECT_FALSE(part_owner_body_mesh("/game/nowhere/part"));
}

TEST_F(Outfits, CustomPartsBelongToTheirOutfitsBody) {
  EXPECT_EQ(part_owner_body_mesh("/game/fake/outfit_1/head"), "/game/fake/outfit_1/body_mesh");
  EXPECT_EQ(part_owner_body_mesh("/game/fake/outfit_1/hat"), "/game/fake/outfit_1/body_mesh");
  EXPECT_FALSE(part_owner_body_mesh("/game/fake/outfit_1/body"));
}

// A custom pickaxe held in both hands, one held in one, a ridden glider and a glider on
// the umbrella mesh.
Catalog pose_catalog() {
  Catalog catalog;
  // The fourth field is the off-hand mesh. Having one is what makes a swing use both hands, so the
  // single pickaxe leaves it out.
  catalog.pickaxes.push_back({"AthenaPickaxe:Dual_Axes", "Dual", "/game/fake/axe_r", "/game/fake/axe_l"});
  catalog.pickaxes.push_back({"AthenaPickaxe:Single_Axe", "Single", "/game/fake/axe"});
  Equipment board{"AthenaGlider:Ridden_Board", "Board", std::string(umbrella_mesh)};
  // The board shares the umbrella mesh, so its code of 13 rather than 15 shows that riding is
  // checked before the mesh.
  board.riding = true;
  catalog.gliders.push_back(board);
  catalog.gliders.push_back({"AthenaGlider:Custom_Umbrella", "Brolly", std::string(umbrella_mesh)});
  return catalog;
}

// In the air a pose gives the plain code of its group, or one more with a long gun: 40 and 41, 48
// and 49, 84 and 85. A pistol counts as plain. Pose 80 breaks the pattern, with 76 plain and 57
// with a shotgun.
TEST(ActorPoses, PoseBytesAndEquipmentGiveThePoseCode) {
  install_custom_cosmetics(pose_catalog());
  using Id = std::optional<std::string>;
  const Id none;
  const Id dual = "AthenaPickaxe:Dual_Axes", single = "AthenaPickaxe:Single_Axe";
  const Id shotgun = "WID_Shotgun_Standard_Athena_C_Ore_T03", pistol = "WID_Pistol_SemiAuto_Athena_C_Ore_T02";
  // With an item in hand, poses 0, 1, 4 and 6 add 0, 1, 3 and 2 to a first code of 7 for pickaxes,
  // 29 for long guns and 33 for the pistol family, so pose 4 with a shotgun gives 29 + 3 = 32. The
  // dual pickaxe held idle stays at 0 instead of 7, and poses 2 and 12 pass through unchanged with
  // a shotgun.
  struct Case {
    uint8_t pose;
    Id held;
    // 255 goes with an empty hand. In the table 0 is used with pickaxes, 1, 2, 4 and 6 with the
    // shotgun, 3 and 5 with the pistol, and 7 with the bandage, which leaves the pose as it is.
    uint8_t held_kind;
    Id pickaxe;
    Id glider;
    uint8_t code;
  };
  // Swings depend on the pickaxe column, not on a held item: with an off-hand, poses 16, 20 and 27
  // give 28 while 64, 70 and 75 give 37; without one, 20 and 70 both give 14. Gliding stays at 3
  // for a default, unknown or missing glider.
  const Case cases[] = {
      // Swings: both hands with a pickaxe that has an off-hand, else the plain swing.
      {20, none, 255, dual, none, 28},
      {16, none, 255, dual, none, 28},
      {27, none, 255, dual, none, 28},
      {70, none, 255, dual, none, 37},
      {64, none, 255, dual, none, 37},
      {75, none, 255, dual, none, 37},
      {20, none, 255, single, none, 14},
      {70, none, 255, none, none, 14},
      {20, none, 255, "AthenaPickaxe:DefaultPickaxe", none, 14},
      // Jumps, falls, landings and the apex, with and without a long gun.
      {40, none, 255, none, none, 40},
      {47, shotgun, 2, none, none, 41},
      {50, none, 255, none, none, 48},
      {55, shotgun, 1, none, none, 49},
      {56, pistol, 3, none, none, 56},
      {63, shotgun, 4, none, none, 57},
      {80, shotgun, 2, none, none, 57},
      {80, none, 255, none, none, 76},
      {83, pistol, 3, none, none, 76},
      {86, pistol, 3, none, none, 84},
      {91, shotgun, 6, none, none, 85},
      {92, shotgun, 6, none, none, 92},
      // A kind without a held id holds nothing.
      {86, none, 1, none, none, 84},
      // Gliding: ridden, then the umbrella by mesh or by its virtual path.
      {3, none, 255, none, "AthenaGlider:Solo_Umbrella", 15},
      {3, none, 255, none, "AthenaGlider:DefaultGlider", 3},
      {3, none, 255, none, "AthenaGlider:Ridden_Board", 13},
      {3, none, 255, none, "AthenaGlider:Custom_Umbrella", 15},
      {3, none, 255, none, "AthenaGlider:Unknown", 3},
      {3, none, 255, none, none, 3},
      {3, shotgun, 1, none, "AthenaGlider:DefaultGlider", 3},
      // In hand: pickaxes, long guns and the pistol family in idle, jog, crouch, sprint.
      {0, dual, 0, dual, none, 0},
      {0, single, 0, single, none, 7},
      {1, dual, 0, none, none, 8},
      {4, single, 0, single, none, 10},
      {6, single, 0, single, none, 9},
      {0, "athenapickaxe:dual_axes", 0, dual, none, 0},
      {0, "AthenaPickaxe:", 0, none, none, 7},
      {0, "AthenaPickaxe", 0, none, none, 0},
      {1, shotgun, 1, none, none, 30},
      {0, shotgun, 2, none, none, 29},
      {4, shotgun, 4, none, none, 32},
      {6, shotgun, 6, none, none, 31},
      {0, pistol, 3, none, none, 33},
      {1, pistol, 5, none, none, 34},
      {4, pistol, 3, none, none, 36},
      {6, pistol, 5, none, none, 35},
      {12, shotgun, 1, none, none, 12},
      {2, shotgun, 1, none, none, 2},
      {0, "Athena_Bandage", 7, none, none, 0},
      {1, none, 255, none, none, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_actor_pose(c.pose, c.pickaxe, c.glider, c.held, c.held_kind), c.code)
        << "pose " << int(c.pose) << " held " << c.held.value_or("-") << " pickaxe " << c.pickaxe.value_or("-")
        << " glider " << c.glider.value_or("-");
  }
  // Has to come before the last check, which wants the dual pickaxe's id to be unknown.
  clear_custom_cosmetics();
  // Without the custom store the off-hand pickaxe is unknown: a plain swing.
  EXPECT_EQ(resolve_actor_pose(20, dual, none, none, 255), 14);
}

}  // namespace
