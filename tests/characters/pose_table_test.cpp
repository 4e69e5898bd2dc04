/*
 * Checks how a one-byte pose code leads to a table row, an additive base, an apex blend, a
 * readiness answer and a decision about the item in hand. Lookups are compared with the table's
 * own rows, and a store is filled by walking those rows, less the codes a test leaves out. The
 * held-item test also relies on cosmetics installed into shared state, so its install, check and
 * clear steps must stay in that order.
 */
#include "characters/pose_table.hpp"

#include <gtest/gtest.h>

#include <set>

#include "characters/character_assets.hpp"
#include "characters/custom_cosmetics.hpp"

namespace tavorin::characters {
namespace {

TEST(PoseTableRows, CodesFindTheirRowAndOthersTheRelaxedIdle) {
  const auto table = pose_animations();
  struct Case {
    uint8_t pose;
    size_t row;
  };
  // Row index and code need not agree: 13 sits in row 14 and 38 in row 13, while 16, 39, 86 and
  // 255 have no row and land on row 0.
  for (const Case& c : {Case{0, 0}, Case{16, 0}, Case{86, 0}, Case{255, 0}, Case{39, 0}, Case{13, 14},
                        Case{38, 13}, Case{37, 18}, Case{28, 17}, Case{14, 15}, Case{85, 35}, Case{1, 1}}) {
    // Comparing addresses shows that the lookup hands out the table's own row; an equal path would
    // not, since rows can share one. The cast prints the code as a number and not as a character.
    EXPECT_EQ(&pose_animation(c.pose), &table[c.row]) << int(c.pose);
  }
  EXPECT_EQ(pose_animation(13).frames, 8u);
  EXPECT_EQ(pose_animation(13).rate, 0.5f);
  EXPECT_EQ(pose_animation(13).path, pose_animation(0).path);
  EXPECT_EQ(pose_animation(38).frames, 78u);
  EXPECT_EQ(table[34].path,
            "/game/animation/game/mainplayer/locomotion/medium/male/jump/nowep/jumpapex_nowep__loop_cmm_additive");
}

TEST(PoseTableRows, EveryCodeStandsInOneRowWithAtLeastOneFrame) {
  std::set<uint8_t> codes;
  for (const PoseAnimation& row : pose_animations()) {
    EXPECT_TRUE(codes.insert(row.pose).second) << int(row.pose);
    EXPECT_GE(row.frames, 1u);
    EXPECT_EQ(&pose_animation(row.pose), &row);
  }
}

TEST(PoseTableClasses, AdditiveBasesApexBlendsAndFullSwings) {
  struct Case {
    uint8_t pose;
    std::optional<uint8_t> base;
  };
  // Base 0 is a real answer and differs from nullopt, so additive codes are told by has_value and
  // not by the base's value: 40 is additive over 0, while 0 itself has no base.
  for (const Case& c : {Case{40, 0}, Case{48, 0}, Case{56, 0}, Case{84, 0}, Case{41, 29}, Case{49, 29},
                        Case{57, 29}, Case{85, 29}, Case{76, 1}, Case{77, std::nullopt}, Case{0, std::nullopt}}) {
    EXPECT_EQ(additive_base_pose(c.pose), c.base) << int(c.pose);
    EXPECT_EQ(is_additive_pose(c.pose), c.base.has_value()) << int(c.pose);
  }
  ASSERT_TRUE(apex_blend(84));
  EXPECT_EQ(apex_blend(84)->from, 40);
  EXPECT_EQ(apex_blend(84)->to, 48);
  EXPECT_EQ(apex_blend(85)->from, 41);
  EXPECT_EQ(apex_blend(85)->to, 49);
  EXPECT_FALSE(apex_blend(40));
  for (uint8_t pose : {14, 28, 37}) EXPECT_TRUE(is_full_swing_pose(pose));
  EXPECT_FALSE(is_full_swing_pose(7));
}

// A store with the default body, head and skeleton, and an answer for every animation
// of the table but those of `missing` codes.
CharacterAssetStore table_store(std::set<uint8_t> missing) {
  CharacterAssetStore store;
  store.default_body.emplace();
  store.default_head.emplace();
  store.skeleton_bones.emplace();
  for (const PoseAnimation& row : pose_animations()) {
    // Entries go in by path, so leaving out a code does not remove an animation that another row
    // shares: codes 0 and 13 have one path, and missing {0} alone would still store it.
    if (!missing.contains(row.pose)) store.animations.emplace(row.path, std::nullopt);
  }
  return store;
}

TEST(PoseTableReadiness, AdditiveRowsCountOnlyWhenNamed) {
  CharacterAssetStore store = table_store({40, 41, 48, 49, 56, 57, 76, 84, 85});
  EXPECT_TRUE(pose_animations_loaded(store));
  store.lobby_pose_codes = std::set<uint8_t>{0, 84};
  EXPECT_FALSE(pose_animations_loaded(store));
  // The apex loop alone makes it ready; its jump-up and fall are not asked for.
  store.animations.emplace(pose_animation(84).path, std::nullopt);
  EXPECT_TRUE(pose_animations_loaded(store));
}

TEST(PoseTableReadiness, BaseAssetsAndAbsentAnimations) {
  EXPECT_TRUE(pose_animations_loaded(table_store({})));
  for (int lacking = 0; lacking < 3; ++lacking) {
    CharacterAssetStore store = table_store({});
    if (lacking == 0) store.default_body.reset();
    if (lacking == 1) store.default_head.reset();
    if (lacking == 2) store.skeleton_bones.reset();
    EXPECT_FALSE(pose_animations_loaded(store)) << lacking;
  }
  // No animation at all: ready only for a named set without any of the table's codes.
  CharacterAssetStore bare = table_store({});
  bare.animations.clear();
  EXPECT_FALSE(pose_animations_loaded(bare));
  // A set that is present but empty asks for nothing, unlike an unset one. Code 200 below has no
  // row and is not resolved to the relaxed idle, or it would block just as code 0 does.
  bare.lobby_pose_codes = std::set<uint8_t>{};
  EXPECT_TRUE(pose_animations_loaded(bare));
  bare.lobby_pose_codes = std::set<uint8_t>{200};
  EXPECT_TRUE(pose_animations_loaded(bare));
  bare.lobby_pose_codes = std::set<uint8_t>{0};
  EXPECT_FALSE(pose_animations_loaded(bare));
  // A jog that is missing holds up a store that names no codes.
  EXPECT_FALSE(pose_animations_loaded(table_store({1})));
}

TEST(PoseTableReadiness, CharacterAnimationPathsListEachTableAnimationOnce) {
  const auto& paths = character_animation_paths();
  std::set<std::string_view> distinct(paths.begin(), paths.end());
  // Rows may share a path, as 0 and 13 do, so a list with one entry per row would outnumber the
  // set.
  EXPECT_EQ(distinct.size(), paths.size());
  for (const PoseAnimation& row : pose_animations()) EXPECT_TRUE(distinct.contains(row.path)) << row.path;
  EXPECT_EQ(paths.front(), player_skeleton_path);
}

TEST(PoseTableHeldItems, WhichMeshesAreBakedIntoWhichPoses) {
  Catalog catalog;
  catalog.pickaxes.push_back({"AthenaPickaxe:Dual_Axes", "Dual", "/game/fake/axe_r", "/game/fake/axe_l"});
  catalog.pickaxes.push_back({"AthenaPickaxe:Single_Axe", "Single", "/game/fake/axe"});
  // held_item_in_pose takes no catalogue, so it depends on what is installed here. A failed EXPECT
  // does not leave the test, which lets the clear below still run and keeps these entries out of
  // other tests.
  install_custom_cosmetics(catalog);
  constexpr std::string_view pick = "/game/weapons/fort_melee/meshes/sk_pick";
  constexpr std::string_view scar = "/game/weapons/fort_rifles/mesh/sk_scar";
  constexpr std::string_view dual = "/game/fake/axe_l";
  constexpr std::string_view single = "/game/fake/axe";
  constexpr std::string_view other = "/game/weapons/fort_other/mesh/sk_thing";
  struct Case {
    uint8_t pose;
    std::string_view path;
    bool baked;
  };
  const Case cases[] = {
      {0, pick, false},  {0, single, false}, {0, dual, true},    {0, scar, true},    {6, other, true},
      {7, pick, true},   {7, single, true},  {37, dual, true},   {14, scar, false},  {28, other, false},
      {29, pick, false}, {29, scar, true},   {85, single, false}, {36, other, true}, {40, pick, true},
      {84, other, true}, {3, pick, false},   {3, scar, false},   {13, scar, false},  {38, scar, false},
      {200, scar, false}, {5, other, false},
  };
  for (const Case& c : cases) EXPECT_EQ(held_item_in_pose(c.pose, c.path), c.baked) << int(c.pose) << " " << c.path;
  clear_custom_cosmetics();
  // The default pickaxe counts as one with no catalogue entry naming it.
  EXPECT_TRUE(held_item_in_pose(7, pick));
  // Without the store the custom meshes are no pickaxes: they stay in hand as weapons.
  EXPECT_TRUE(held_item_in_pose(0, single));
  // With its entry gone the mesh counts as a weapon, which pose 7 does not keep; the same call
  // gave true while the catalogue was installed.
  EXPECT_FALSE(held_item_in_pose(7, single));
}

}  // namespace
}  // namespace tavorin::characters
