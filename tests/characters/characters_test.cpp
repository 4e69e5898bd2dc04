// Outfit meshes and baked poses of custom outfits.

#include "characters/characters.hpp"

#include <gtest/gtest.h>

#include "characters/custom_cosmetics.hpp"
#include "fixtures/match_state.hpp"

namespace {

using namespace tavorin;
using namespace tavorin::characters;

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
    EXPECT_EQ(outfit_meshes(id), (std::vector<std::string_view>{"/game/fake/outfit_1/body", "/game/fake/outfit_1/head",
                                                                  "/game/fake/outfit_1/hat"}));
    OutfitAssets both = outfit_assets(id);
    EXPECT_EQ(both.parts, outfit_meshes(id));
    ASSERT_TRUE(both.body_and_head);
    EXPECT_EQ(both.body_and_head->head, meshes->head);
  }
  for (const std::optional<std::string>& id :
       {std::optional<std::string>(), std::optional<std::string>("Custom_1:x"),
        std::optional<std::string>("AthenaCharacter:CID_001_Athena_Commando_F_Default")}) {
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
  for (const auto& row : table) EXPECT_EQ(is_character_part_mesh(row.path), row.part) << row.path;
  clear_custom_cosmetics();
  EXPECT_FALSE(is_character_part_mesh("/game/fake/outfit_1/body_mesh"));
}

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

}  // namespace
