/*
 * Checks the weapon catalogue and its names, and the inventory rules for firing, reloading,
 * picking up, switching and using items. Selection 0 is the pickaxe and selection n is `slots[n -
 * 1]`, a shift that runs through all the inventory tests. Actions begin with one call and finish
 * through time: `try_fire` and `start_reload` set timers that `weapon_tick` runs down, and
 * `start_consume` begins a use that `consume_tick` completes or cancels. Health and shield live
 * outside the inventory and are passed in, so a test can change them between steps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "player/weapons.hpp"

using namespace tavorin;
using namespace tavorin::player;

namespace {

// The struct's own order is loaded, rarity, kind, which differs from the order of the parameters.
InventorySlot slot_of(WeaponKind kind, int32_t loaded, uint8_t rarity = 0) {
  return {loaded, rarity, kind};
}

// Runs the inventory's timers for `seconds` in frames of 1/60 s.
void tick_for(InventoryState& inv, float seconds) {
  // Rounding keeps the frame count right when the product falls just short of a whole number: 1.35
  // s has to give 81 frames, not 80.
  for (int i = 0; i < int(std::lround(seconds * 60)); ++i) weapon_tick(inv, 1.0f / 60);
}

}  // namespace

TEST(WeaponTable, EmbeddedCatalogueGivesTheNineteenRowsInOrder) {
  const auto& table = load_weapon_table();
  // A missing table stops the test here with the reader's text, before anything is taken out of
  // it.
  ASSERT_TRUE(table.has_value()) << table.error();
  // Numbers are compared exactly further down. The shotguns' damage is therefore built by widening
  // a float to double, multiplying by 10 and rounding back to float.
  const struct {
    const char* name;
    WeaponKind kind;
    uint8_t rarity;
    float damage, fire_rate;
    int32_t magazine;
    float reload;
  } rows[] = {
      {"WID_Assault_AutoHigh_Athena_SR_Ore_T03", 1, 4, 39, 5.5f, 30, 2.07f},
      {"WID_Assault_AutoHigh_Athena_VR_Ore_T03", 1, 3, 37, 5.5f, 30, 2.1275f},
      {"WID_Assault_Auto_Athena_C_Ore_T02", 1, 0, 32, 5.5f, 30, 2.3f},
      {"WID_Assault_Auto_Athena_R_Ore_T03", 1, 2, 35, 5.5f, 30, 2.185f},
      {"WID_Assault_Auto_Athena_UC_Ore_T03", 1, 1, 33, 5.5f, 30, 2.2425f},
      {"WID_Pistol_AutoHeavy_Athena_C_Ore_T02", 4, 0, 12, 15, 25, 2.2f},
      {"WID_Pistol_AutoHeavy_Athena_R_Ore_T03", 4, 2, 13, 15, 25, 2.0f},
      {"WID_Pistol_AutoHeavy_Athena_UC_Ore_T03", 4, 1, 12, 15, 25, 2.1f},
      {"WID_Pistol_SemiAuto_Athena_C_Ore_T02", 3, 0, 23, 6.75f, 16, 1.54f},
      {"WID_Pistol_SemiAuto_Athena_R_Ore_T03", 3, 2, 25, 6.75f, 16, 1.4f},
      {"WID_Pistol_SemiAuto_Athena_UC_Ore_T03", 3, 1, 24, 6.75f, 16, 1.47f},
      {"WID_Pistol_SixShooter_Athena_C_Ore_T02", 5, 0, 54, 0.9f, 6, 2.42f},
      {"WID_Pistol_SixShooter_Athena_R_Ore_T03", 5, 2, 60, 0.9f, 6, 2.2f},
      {"WID_Pistol_SixShooter_Athena_UC_Ore_T03", 5, 1, 57, 0.9f, 6, 2.31f},
      {"WID_Shotgun_SemiAuto_Athena_R_Ore_T03", 6, 2, float(double(7.0f) * 10), 1.5f, 8, 6.0f},
      {"WID_Shotgun_SemiAuto_Athena_UC_Ore_T03", 6, 1, float(double(6.7f) * 10), 1.5f, 8, 6.3f},
      {"WID_Shotgun_SemiAuto_Athena_VR_Ore_T03", 6, 3, float(double(7.4f) * 10), 1.5f, 8, 5.7f},
      {"WID_Shotgun_Standard_Athena_C_Ore_T03", 2, 0, float(double(9.0f) * 10), 0.7f, 5, 4.84f},
      {"WID_Shotgun_Standard_Athena_UC_Ore_T03", 2, 1, float(double(9.5f) * 10), 0.7f, 5, 4.62f},
  };
  // The sizes must agree before the loop, which indexes both lists together.
  ASSERT_EQ(table->size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const WeaponStats& got = (*table)[i];
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(got.profile.asset_id, rows[i].name);
    EXPECT_EQ(got.kind, rows[i].kind);
    EXPECT_EQ(got.rarity, rows[i].rarity);
    EXPECT_EQ(got.profile.damage, rows[i].damage);
    EXPECT_EQ(got.profile.fire_rate, rows[i].fire_rate);
    EXPECT_EQ(got.profile.magazine, rows[i].magazine);
    EXPECT_EQ(got.profile.reload_time, rows[i].reload);
    EXPECT_EQ(got.profile.display_name, kind_display_name(rows[i].kind));
    EXPECT_EQ(got.profile.max_range, weapon_stats_for(rows[i].kind, 200).max_range);
  }
}

TEST(WeaponTable, DefinitionsThatDoNotFitAreSkipped) {
  // The valid stats are shared, so most refused cases differ from the accepted one in a single
  // respect.
  const std::string good_stats =
      R"("stats": {"DmgPB": 10, "BulletsPerCartridge": 1, "FiringRate": 2.5, "ClipSize": 7, "ReloadTime": 1.5})";
  const struct {
    const char* label;
    std::string definition;
    bool kept;
  } cases[] = {
      {"fits", R"({"name": "WID_Pistol_SemiAuto_Athena_UC_X", "Tier": "EFortItemTier::II", )" + good_stats + "}", true},
      {"name not text", R"({"name": 5, "Tier": "EFortItemTier::II", )" + good_stats + "}", false},
      {"no kind", R"({"name": "WID_Sniper_AMR_Athena_SR", "Tier": "EFortItemTier::V", )" + good_stats + "}", false},
      {"wrong prefix", R"({"name": "WID_Pistol_Scavenger_Athena_R", "Tier": "EFortItemTier::III", )" + good_stats + "}", false},
      {"no tier", R"({"name": "WID_Harvest_Pickaxe_Athena_C_T01", )" + good_stats + "}", false},
      {"unknown tier", R"({"name": "WID_Pistol_SemiAuto_Athena_UC_X", "Tier": "EFortItemTier::VI", )" + good_stats + "}", false},
      {"no stats", R"({"name": "WID_Pistol_SemiAuto_Athena_UC_X", "Tier": "EFortItemTier::II"})", false},
      {"fractional bullets", R"({"name": "WID_Pistol_SemiAuto_Athena_UC_X", "Tier": "EFortItemTier::II", "stats": {"DmgPB": 10, "BulletsPerCartridge": 1.0, "FiringRate": 2.5, "ClipSize": 7, "ReloadTime": 1.5}})", false},
      {"negative clip", R"({"name": "WID_Pistol_SemiAuto_Athena_UC_X", "Tier": "EFortItemTier::II", "stats": {"DmgPB": 10, "BulletsPerCartridge": 1, "FiringRate": 2.5, "ClipSize": -7, "ReloadTime": 1.5}})", false},
      {"not an object", R"("WID_Pistol_SemiAuto_Athena_UC_X")", false},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.definition);
    // The text itself has to be valid JSON in every case. What is tested is the step after that,
    // which refuses a definition with the wrong content: 1.0 bullets is refused where 1 is
    // accepted.
    ASSERT_TRUE(value.has_value()) << c.label;
    auto stats = parse_weapon_definition(*value);
    EXPECT_EQ(stats.has_value(), c.kept) << c.label;
    // The second condition keeps a wrongly accepted case from adding failures below; the mismatch
    // has been reported already.
    if (stats && c.kept) {
      EXPECT_EQ(stats->kind, kind_pistol);
      // Tier II gives rarity 1, since rarities start at 0. The tier is required: with tier VI the
      // definition is refused although its name carries UC.
      EXPECT_EQ(stats->rarity, 1);
      EXPECT_EQ(stats->profile.magazine, 7);
      EXPECT_EQ(stats->profile.ammo_type, ammo_light);
    }
  }
}

TEST(WeaponTable, UnreadableCatalogueIsAFailureWithTheReadersText) {
  auto broken = read_weapon_table("{\"weapons\": [");
  ASSERT_FALSE(broken.has_value());
  EXPECT_NE(broken.error().find("the weapon catalogue is unreadable: "), std::string::npos);
  // Valid JSON is not enough: the top level has to be an object and `weapons` in it a list.
  EXPECT_FALSE(read_weapon_table("[1, 2]").has_value());
  EXPECT_FALSE(read_weapon_table(R"({"weapons": {}})").has_value());
  // An empty list is a success with no rows, not a failure.
  auto empty = read_weapon_table(R"({"weapons": []})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(WeaponNames, KindsShortNamesAndRarities) {
  const struct {
    const char* id;
    WeaponKind kind;
  } kinds[] = {
      {"WID_Pistol_AutoHeavy_Athena_C_Ore_T02", kind_submachine_gun},
      {"Athena_Medkit", kind_med_kit},
      {"athena_bandage", kind_bandage},
      {"Some_Athena_Shields", kind_shield_potion},
      {"WID_Shotgun_SemiAuto_Athena_UC_Ore_T03", kind_tactical_shotgun},
      {"WID_Shotgun_Standard_Athena_C_Ore_T03", kind_pump_shotgun},
      {"WID_Pistol_SixShooter_Athena_C_Ore_T02", kind_revolver},
      {"WID_ASSAULT_Auto", kind_assault_rifle},
      {"AthenaPickaxe:DefaultPickaxe", kind_pickaxe},
      {"WID_Harvest_Pickaxe_Athena_C_T01", kind_pickaxe},
      {"WID_Sniper_AMR_Athena_SR_Ore_T03", no_weapon},
      {"", no_weapon},
  };
  // Letter case makes no difference to the kind: `athena_bandage` and `WID_ASSAULT_Auto` are both
  // recognised. A name can also hold the word of another kind, so the finer match has to win:
  // `Pistol_AutoHeavy` is a submachine gun and `Pistol_SixShooter` a revolver.
  for (const auto& c : kinds) EXPECT_EQ(weapon_kind(c.id), c.kind) << c.id;

  EXPECT_EQ(kind_from_short_name("smg"), kind_submachine_gun);
  EXPECT_EQ(kind_from_short_name("shield"), kind_shield_potion);
  EXPECT_EQ(kind_from_short_name("Rifle"), no_weapon);
  // The pickaxe is a kind, but it has no short name.
  EXPECT_EQ(kind_from_short_name("pickaxe"), no_weapon);

  EXPECT_EQ(rarity_from_name("WID_Shotgun_SemiAuto_Athena_UC_Ore_T03"), 1);
  // Both `_R_` and `VR_` occur in this name, and the higher rarity wins.
  EXPECT_EQ(rarity_from_name("X_R_and_VR_"), 3);
  EXPECT_EQ(rarity_from_name("Athena_Shields"), 2);
  EXPECT_EQ(rarity_from_name("Athena_Medkit"), 1);
  // Unlike the kind, the rarity depends on letter case, so the lower-case name falls back to 0.
  EXPECT_EQ(rarity_from_name("athena_medkit"), 0);
}

TEST(WeaponProfiles, ActiveWeaponFallsBackToTheKindsDefaults) {
  InventoryState inv;
  // A new inventory has selection 0, so the pickaxe is in hand without being stored in a slot.
  WeaponProfile pickaxe = active_weapon(inv);
  EXPECT_EQ(pickaxe.display_name, "Pickaxe");
  EXPECT_EQ(pickaxe.damage, 20);
  EXPECT_EQ(pickaxe.fire_rate, 1.6f);
  EXPECT_EQ(pickaxe.max_range, 260);

  inv.slots[0] = slot_of(kind_pump_shotgun, 5, rarity_epic);  // no table entry
  inv.selected = 1;
  WeaponProfile pump = active_weapon(inv);
  EXPECT_EQ(pump.damage, 90);
  // The common pump shotgun's row stands in, with its name and its damage of 90.
  EXPECT_EQ(pump.asset_id, "WID_Shotgun_Standard_Athena_C_Ore_T03");

  inv.selected = 2;  // an empty slot holds the pickaxe
  EXPECT_EQ(active_weapon(inv).display_name, "Pickaxe");
}

TEST(WeaponFiring, EmptyMagazineStartsTheReloadThatRefills) {
  InventoryState inv;
  inv.slots[0] = slot_of(kind_pistol, 0, rarity_rare);
  inv.selected = 1;
  inv.ammo[ammo_light] = 32;
  // Pulling the trigger on an empty magazine fires nothing, but it starts the reload, here the 1.4
  // s of the rare pistol.
  EXPECT_FALSE(try_fire(inv).has_value());
  EXPECT_FLOAT_EQ(inv.reload_timer, 1.4f);
  // 81 frames are still short of the 84 that 1.4 s takes; the 6 frames after them pass it. The
  // rounds arrive at the end of the reload, not bit by bit.
  tick_for(inv, 1.35f);
  EXPECT_EQ(inv.slots[0].loaded, 0);
  tick_for(inv, 0.1f);
  EXPECT_EQ(inv.slots[0].loaded, 16);
  // Filling the magazine of 16 takes 16 of the 32 rounds in the pool.
  EXPECT_EQ(inv.ammo[ammo_light], 16u);
  EXPECT_EQ(inv.reload_timer, 0);

  auto shot = try_fire(inv);
  ASSERT_TRUE(shot.has_value());
  EXPECT_EQ(shot->damage, 25);
  EXPECT_EQ(inv.slots[0].loaded, 15);
  // The wait between shots is one divided by the fire rate, about 0.148 s here, and a second shot
  // within it is refused.
  EXPECT_FLOAT_EQ(inv.fire_cooldown, 1 / 6.75f);
  EXPECT_FALSE(try_fire(inv).has_value());  // cooling down
  EXPECT_EQ(inv.swing_count, 0u);
}

TEST(WeaponFiring, ReloadTakesWhatThePoolHolds) {
  InventoryState inv;
  inv.slots[2] = slot_of(kind_pistol, 3);
  inv.selected = 3;
  inv.ammo[ammo_light] = 5;
  start_reload(inv);
  EXPECT_FLOAT_EQ(inv.reload_timer, 1.54f);
  tick_for(inv, 1.6f);
  // The magazine has room for 13, but the pool holds 5, so 3 + 5 = 8.
  EXPECT_EQ(inv.slots[2].loaded, 8);
  EXPECT_EQ(inv.ammo[ammo_light], 0u);
  start_reload(inv);  // an empty pool starts nothing
  EXPECT_EQ(inv.reload_timer, 0);
}

TEST(WeaponFiring, OverfullMagazineTakesNothingOnReload) {
  InventoryState inv;
  inv.slots[0] = slot_of(kind_pistol, 40);
  inv.selected = 1;
  inv.ammo[ammo_light] = 7;
  inv.reload_timer = 0.5f;  // a reload already running when the slot was overfilled
  // The room left is 16 - 40 = -24 and has to count as 0. Taken as it is, it would cut the slot to
  // 16 and raise the pool from 7 to 31.
  weapon_tick(inv, 1);
  EXPECT_EQ(inv.slots[0].loaded, 40);
  EXPECT_EQ(inv.ammo[ammo_light], 7u);
}

TEST(WeaponFiring, SwitchingCancelsAReloadAndSwingsCountForThePickaxe) {
  InventoryState inv;
  inv.slots[0] = slot_of(kind_assault_rifle, 10);
  inv.slots[1] = slot_of(kind_pistol, 1);
  inv.selected = 1;
  inv.ammo[ammo_medium] = 90;
  start_reload(inv);
  EXPECT_GT(inv.reload_timer, 0);
  cycle_slot(inv, 1);
  EXPECT_EQ(inv.selected, 2u);
  EXPECT_EQ(inv.reload_timer, 0);
  // Three seconds is longer than the rifle's reload of 2.3 s. The rifle still holds 10 and the
  // pool 90, so the reload was dropped and not just hidden.
  tick_for(inv, 3);
  EXPECT_EQ(inv.slots[0].loaded, 10);
  EXPECT_EQ(inv.ammo[ammo_medium], 90u);

  switch_to_slot(inv, 0);
  tick_for(inv, 1);
  auto swing = try_fire(inv);
  ASSERT_TRUE(swing.has_value());
  EXPECT_EQ(inv.swing_count, 1u);
  // One swing lasts 1 / 1.6 = 0.625 s, from the pickaxe's fire rate.
  EXPECT_FLOAT_EQ(inv.swing_timer, 0.625f);

  InventoryState infinite;
  infinite.slots[0] = slot_of(kind_pistol, 0);
  infinite.selected = 1;
  infinite.infinite_ammo = 1;
  EXPECT_TRUE(try_fire(infinite).has_value());
  // With infinite ammo the shot takes nothing from the magazine, so an empty one stays at 0 and
  // doesn't go negative.
  EXPECT_EQ(infinite.slots[0].loaded, 0);
}

TEST(Inventory, ItemsStackFillAndReplace) {
  InventoryState bandages;
  // A new stack holds at most 15. The 5 left over are not put into a second slot, nor handed back.
  EXPECT_FALSE(add_item(bandages, kind_bandage, 20, 0).has_value());
  EXPECT_EQ(bandages.slots[0], slot_of(kind_bandage, 15));
  EXPECT_EQ(bandages.slots[1].kind, no_weapon);
  EXPECT_EQ(bandages.selected, 1u);

  InventoryState two;
  two.slots[0] = slot_of(kind_bandage, 10);
  two.selected = 1;
  // With a stack already there, the order is to fill it first, 10 + 5 = 15, and to put the
  // remaining 5 into a free slot.
  EXPECT_FALSE(add_item(two, kind_bandage, 10, 0).has_value());
  EXPECT_EQ(two.slots[0].loaded, 15);
  EXPECT_EQ(two.slots[1], slot_of(kind_bandage, 5));

  InventoryState picks;
  add_item(picks, kind_assault_rifle, 30, 0);
  EXPECT_EQ(picks.selected, 1u);  // from the pickaxe to the new weapon
  add_item(picks, kind_pistol, 16, 0);
  EXPECT_EQ(picks.selected, 1u);  // a weapon in hand stays
  EXPECT_EQ(picks.slots[1], slot_of(kind_pistol, 16));

  InventoryState full;
  // Five items fill the five slots in this order, so the revolver is in the third.
  for (WeaponKind kind : {kind_assault_rifle, kind_pistol, kind_revolver, kind_pump_shotgun,
                          kind_submachine_gun}) {
    give_default_item(full, kind);
  }
  full.selected = 3;
  // With no slot free, the item in hand makes room and is returned, so the caller can place it in
  // the world.
  auto old = add_item(full, kind_tactical_shotgun, 8, 1);
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(*old, slot_of(kind_revolver, 6));
  EXPECT_EQ(full.slots[2], slot_of(kind_tactical_shotgun, 8, 1));
  EXPECT_EQ(full.selected, 3u);

  full.selected = 0;  // with the pickaxe in hand the first slot makes room
  auto first = add_item(full, kind_med_kit, 3, 1);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->kind, kind_assault_rifle);
  // The selection moves from the pickaxe to the slot that was just filled.
  EXPECT_EQ(full.selected, 1u);

  InventoryState unknown;
  // 42 is no known kind: the call returns nothing and leaves the inventory as new.
  EXPECT_FALSE(add_item(unknown, 42, 1, 0).has_value());
  EXPECT_EQ(unknown, InventoryState{});
}

TEST(Inventory, DefaultItemsCarryTheirRarity) {
  InventoryState inv;
  give_default_item(inv, kind_tactical_shotgun);
  give_default_item(inv, kind_med_kit);
  give_default_item(inv, kind_shield_potion);
  give_default_item(inv, kind_pistol);
  // The tactical shotgun has no common row in the table, so its default rarity is 1, the lowest it
  // comes in.
  EXPECT_EQ(inv.slots[0], slot_of(kind_tactical_shotgun, 8, 1));
  EXPECT_EQ(inv.slots[1], slot_of(kind_med_kit, 3, 1));
  EXPECT_EQ(inv.slots[2], slot_of(kind_shield_potion, 2, 2));
  EXPECT_EQ(inv.slots[3], slot_of(kind_pistol, 16, 0));
}

TEST(Inventory, CycleSlotWrapsOverUsableSlots) {
  InventoryState inv;
  // `slots[1]` and `slots[3]` are selections 2 and 4, so the usable ring is 0, 2, 4.
  inv.slots[1] = slot_of(kind_pistol, 1);
  inv.slots[3] = slot_of(kind_revolver, 1);
  const struct {
    uint64_t from;
    int32_t step;
    uint64_t to;
  } cases[] = {{4, 1, 0}, {4, -1, 2}, {0, -1, 4}, {0, 1, 2}, {2, 4, 4}, {2, -7, 0}, {3, 1, 2}};
  for (const auto& c : cases) {
    inv.selected = c.from;
    cycle_slot(inv, c.step);
    EXPECT_EQ(inv.selected, c.to) << c.from << " by " << c.step;
  }
}

TEST(Consumables, BandageHealsAndDamageCancels) {
  InventoryState inv;
  add_item(inv, kind_bandage, 2, 0);
  float health = 70, shield = 10;
  ASSERT_TRUE(start_consume(inv, health, shield));
  EXPECT_FALSE(start_consume(inv, health, shield));  // one use at a time
  // A bandage takes 3.5 s, which is 210 frames. After 209 nothing has been healed or spent; two
  // more frames allow for rounding and finish it.
  for (int i = 0; i < 209; ++i) consume_tick(inv, health, shield, 1.0f / 60);
  EXPECT_TRUE(inv.using_item.has_value());
  EXPECT_EQ(health, 70);
  for (int i = 0; i < 2; ++i) consume_tick(inv, health, shield, 1.0f / 60);
  EXPECT_FALSE(inv.using_item.has_value());
  // The 5 points and the loss of one bandage come together at the end of the use.
  EXPECT_EQ(health, 75);
  EXPECT_EQ(inv.slots[0].loaded, 1);
  EXPECT_FALSE(start_consume(inv, health, shield));  // 75 is enough for bandages

  health = 50;
  ASSERT_TRUE(start_consume(inv, health, shield));
  consume_tick(inv, health, shield, 1);
  // Health falling during a use counts as a hit. The next step would have completed the bandage, 1
  // + 3 = 4 s, but cancels it instead, so nothing is healed and the bandage is kept.
  health = 40;  // hit
  consume_tick(inv, health, shield, 3);
  EXPECT_FALSE(inv.using_item.has_value());
  EXPECT_EQ(inv.slots[0].loaded, 1);
  EXPECT_EQ(health, 40);
}

TEST(Consumables, LastShieldPotionEmptiesTheSlotAndSelectsThePickaxe) {
  InventoryState inv;
  add_item(inv, kind_shield_potion, 1, 2);
  float health = 100, shield = 70;
  ASSERT_TRUE(start_consume(inv, health, shield));
  consume_tick(inv, health, shield, 5);
  EXPECT_EQ(shield, 100);
  EXPECT_EQ(inv.slots[0].kind, no_weapon);
  // An emptied slot can't stay selected, so the pickaxe comes back into hand.
  EXPECT_EQ(inv.selected, 0u);

  InventoryState refused;
  add_item(refused, kind_med_kit, 1, 1);
  // Refused for full health, for a body with none left, and for a NaN, which must not be taken for
  // low health.
  EXPECT_FALSE(start_consume(refused, 100, 0));
  EXPECT_FALSE(start_consume(refused, 0, 0));
  EXPECT_FALSE(start_consume(refused, std::nanf(""), 0));
  ASSERT_TRUE(start_consume(refused, 30, 0));
  float h = 30, s = 0;
  consume_tick(refused, h, s, -1);  // a negative step does nothing
  consume_tick(refused, h, s, std::nanf(""));
  // Still the full 10 s of the med kit: neither the negative nor the NaN step has touched the time
  // left.
  EXPECT_EQ(refused.using_item->remaining, 10);
  consume_tick(refused, h, s, 10);
  EXPECT_EQ(h, 100);
}
