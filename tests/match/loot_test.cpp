// Loot of an offline match: reach and prompts, chests, ammo boxes, pick-ups, swaps and
// the weapons eliminated bots leave behind.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixtures/match_island.hpp"
#include "match/loot.hpp"
#include "match/random.hpp"
#include "match/solo.hpp"
#include "player/weapons.hpp"

using namespace tavorin;
using namespace tavorin::match;
using namespace tavorin::player;
using protocol::ItemKind;

namespace {

// A level field with one bot and no loot, the loot list already sent.
MatchWorld loot_world() {
  // The second number is the bot count: tests in this file use bot_states[0] as the one valid
  // index and 7 as one past the end.
  MatchWorld w = build_match_world(fixtures::flat_ground(), std::nullopt, {3, 1, 1});
  // Starts each test from a clear flag. Tests that assert the flag stays false clear it once more
  // after adding their items.
  w.loot_dirty = false;
  return w;
}

// Builds a living body on its feet at the origin. Both the ground phase and being alive are
// conditions for interacting, so tests take one of them away to check a refusal.
PlayerState standing_player(Vec3 pos = {0, 0, 0}) {
  PlayerState p = new_player("Looter", 100);
  p.pos = pos;
  p.phase = MovePhase::ground;
  p.grounded = 1;
  return p;
}

// A generator state whose draws 1..n satisfy `wanted` (draw index from 1, value).
uint64_t rng_where(int n, const std::function<bool(int, uint64_t)>& wanted) {
  // Tries seeds 1, 2, 3 and so on, drawing from a copy, and returns the untouched seed so that the
  // code under test sees the same draws from the first one on. There is no upper limit: a
  // condition that no seed meets would loop forever. Asking one draw for a given remainder of 3
  // takes about three tries, asking two draws about nine.
  for (uint64_t seed = 1;; ++seed) {
    uint64_t rng = seed;
    bool ok = true;
    for (int i = 1; i <= n && ok; ++i) ok = wanted(i, draw(rng));
    if (ok) return seed;
  }
}

// The first pump shotgun in table order. An empty list makes at(0) throw, so a missing table entry
// fails the test instead of reading past the end.
std::string pump_asset() { return weapons_of_kind(kind_pump_shotgun).at(0)->profile.asset_id; }

}  // namespace

TEST(LootReach, DistanceHeightAndPhase) {
  struct Case {
    Vec3 chest;
    float player_z;  // standing on something above the ground
    bool reachable;
  };
  // Reach is a flat radius with a separate height limit, not one 3D distance. A chest at (212,
  // 212) is about 299.8 away and counts, and one 300 away and 499 up also counts although the
  // straight line is about 582. A height difference of exactly 500 is already too much, whether
  // the chest or the player is the higher one.
  const Case cases[] = {
      {{300, 0, 0}, 0, true},    {{350, 0, 0}, 0, false},  {{212, 212, 0}, 0, true},
      {{0, 300, 499}, 0, true},  {{0, 300, 500}, 0, false}, {{100, 0, 0}, 499, true},
      {{100, 0, 0}, 500, false},
  };
  for (const Case& c : cases) {
    MatchWorld w = loot_world();
    add_loot_item(w, ItemKind::chest, c.chest, "", 1);
    const PlayerState p = standing_player({0, 0, c.player_z});
    EXPECT_EQ(nearest_interactable(w, p).has_value(), c.reachable);
    EXPECT_EQ(interaction_prompt(w, p).has_value(), c.reachable);
    // open_chest changes both world and player, so it works on a copy and runs last; once opened,
    // the chest would no longer be offered to the two queries above.
    PlayerState opener = p;
    EXPECT_EQ(open_chest(w, opener).has_value(), c.reachable);
    EXPECT_EQ(w.loot[0].opened, c.reachable);
  }
  MatchWorld w = loot_world();
  add_loot_item(w, ItemKind::chest, {100, 0, 0}, "", 1);
  w.loot_dirty = false;
  // The chest is well within reach at 100, so the movement phase alone causes the refusal. The
  // world is shared by all four passes, which lets the flag check at the end cover every refused
  // call.
  for (MovePhase phase : {MovePhase::warmup, MovePhase::bus, MovePhase::skydive, MovePhase::glide}) {
    PlayerState p = standing_player();
    p.phase = phase;
    EXPECT_FALSE(nearest_interactable(w, p));
    EXPECT_FALSE(interaction_prompt(w, p));
    EXPECT_FALSE(open_chest(w, p));
  }
  PlayerState dead = standing_player();
  dead.alive = 0;
  EXPECT_FALSE(nearest_interactable(w, dead));
  EXPECT_FALSE(w.loot_dirty);
}

TEST(LootReach, NearestUnopenedItemFirstOfEquals) {
  MatchWorld w = loot_world();
  add_loot_item(w, ItemKind::chest, {50, 0, 0}, "", 1);
  add_loot_item(w, ItemKind::ammo_box, {0, 100, 0}, "", 1);
  add_loot_item(w, ItemKind::chest, {-100, 0, 0}, "", 1);
  const PlayerState p = standing_player();
  // The result is an index into the loot list, not an item id.
  EXPECT_EQ(nearest_interactable(w, p), 0u);
  w.loot[0].opened = true;
  EXPECT_EQ(nearest_interactable(w, p), 1u);  // 100 away both; the earlier wins
  EXPECT_EQ(interaction_prompt(w, p), "Open ammo box");
}

TEST(LootReach, HiddenBehindTheTerrain) {
  // A ridge of 2000 between the player and the chest.
  fixtures::HeightMapSpec spec;
  // Nine columns of 100 from -400 cover x from -400 to 400, so column 5 is the ridge at x = 100.
  // It stands between the player at 0 and the chest at 200, which is otherwise within reach.
  spec.columns = spec.rows = 9;
  spec.step = 100;
  spec.origin_x = spec.origin_y = -400;
  spec.height = [](uint32_t c, uint32_t) { return std::optional<int16_t>(c == 5 ? 2000 : 0); };
  auto map = world::load_height_map(fixtures::height_map_file(spec));
  ASSERT_TRUE(map);
  MatchWorld w = build_match_world(*map, std::nullopt, {3, 1, 1});
  add_loot_item(w, ItemKind::chest, {200, 0, 0}, "", 1);
  EXPECT_FALSE(nearest_interactable(w, standing_player()));
  add_loot_item(w, ItemKind::chest, {-200, 0, 0}, "", 1);
  // Both chests are 200 away and the hidden one comes first in the list. Index 1 shows that a
  // hidden item is passed over before ties are settled by order.
  EXPECT_EQ(nearest_interactable(w, standing_player()), 1u);
}

TEST(LootPrompt, ByKind) {
  struct Case {
    ItemKind kind;
    std::string asset;
    const char* prompt;
  };
  // Only pick-ups look at the asset, for a display name. An asset that neither the weapon nor the
  // consumable names cover still gets a prompt, with the general word "item".
  const Case cases[] = {
      {ItemKind::chest, "", "Open chest"},
      {ItemKind::ammo_box, "", "Open ammo box"},
      {ItemKind::pickup, pump_asset(), "Pick up Pump Shotgun"},
      {ItemKind::pickup, "Athena_Medkit", "Pick up Med Kit"},
      {ItemKind::pickup, "WID_Nothing_Known", "Pick up item"},
  };
  for (const Case& c : cases) {
    MatchWorld w = loot_world();
    add_loot_item(w, c.kind, {100, 0, 0}, c.asset, 1);
    EXPECT_EQ(interaction_prompt(w, standing_player()), c.prompt);
  }
}

// An unknown pick-up shows a prompt but cannot be taken. The refusal has to come before any side
// effect: the item stays, the flag stays clear, no random number is used up and the player record
// is unchanged.
TEST(LootPickup, UnknownItemStays) {
  MatchWorld w = loot_world();
  add_loot_item(w, ItemKind::pickup, {100, 0, 0}, "WID_Nothing_Known", 3);
  w.loot_dirty = false;
  PlayerState p = standing_player();
  const PlayerState before = p;
  const uint64_t rng = w.rng;
  EXPECT_FALSE(open_chest(w, p));
  EXPECT_EQ(w.loot.size(), 1u);
  EXPECT_FALSE(w.loot_dirty);
  EXPECT_EQ(w.rng, rng);
  EXPECT_EQ(p, before);
}

// Opening a chest keeps it in the list as opened, appends a gun and a consumable as pick-ups, and
// puts the material straight into the player's stock. The order of the draws matters, because the
// seed is chosen by the position of the material draw.
TEST(LootChest, OpensIntoAWeaponAConsumableAndMaterial) {
  MatchWorld w = loot_world();
  add_loot_item(w, ItemKind::chest, {100, 0, 0}, "", 1);
  w.loot_dirty = false;
  // Wood on the fourth draw (kind, entry, consumable, material).
  w.rng = rng_where(4, [](int i, uint64_t v) { return i != 4 || v % 3 == 0; });
  PlayerState p = standing_player();
  // Starting at 990 leaves room for 9 below the cap of 999. The returned line names what was
  // really added, hence "Wood +9" and not the full amount.
  p.materials[0] = 990;
  const auto texts = open_chest(w, p);
  ASSERT_TRUE(texts);
  EXPECT_EQ(*texts, (std::vector<std::string>{"Chest opened", "Wood +9"}));
  EXPECT_EQ(p.materials[0], 999u);
  EXPECT_TRUE(w.loot_dirty);
  ASSERT_EQ(w.loot.size(), 3u);
  EXPECT_TRUE(w.loot[0].opened);
  // These references point into the loot list, so nothing may be added to or removed from it while
  // they are in use.
  const protocol::Item& gun = w.loot[1];
  const protocol::Item& heal = w.loot[2];
  EXPECT_EQ(gun.kind, ItemKind::pickup);
  // The chest is at x = 100. The gun lands 80 to one side at x = 20 and the consumable 80 to the
  // other at x = 180, both lifted by 20.
  EXPECT_EQ(gun.pos, (Vec3{20, 0, 20}));
  EXPECT_EQ(gun.id, 10001u);
  const WeaponKind kind = weapon_kind(gun.asset);
  // The check relies on the order of the kinds: the guns a chest can give form one unbroken range,
  // and so do the consumables tested below.
  EXPECT_TRUE(kind >= kind_assault_rifle && kind <= kind_tactical_shotgun) << gun.asset;
  const AmmoType ammo = weapon_stats_for(kind, rarity_from_name(gun.asset)).ammo_type;
  // A chest gun carries spare ammunition by its type, 20 for shells and 60 for the others.
  EXPECT_EQ(gun.count, ammo == ammo_shells ? 20u : 60u);
  EXPECT_EQ(heal.pos, (Vec3{180, 0, 20}));
  EXPECT_EQ(heal.id, 10002u);
  const WeaponKind heal_kind = weapon_kind(heal.asset);
  EXPECT_TRUE(heal_kind >= kind_bandage && heal_kind <= kind_shield_potion) << heal.asset;
  EXPECT_EQ(heal.asset, kind_default_asset_id(heal_kind));
  // Bandages come as a stack of five, the other consumables singly.
  EXPECT_EQ(heal.count, heal_kind == kind_bandage ? 5u : 1u);
  // Opened: nothing more to open there, and the pick-ups are next.
  EXPECT_EQ(nearest_interactable(w, p), 1u);
}

TEST(LootChest, FullMaterialGivesNoLine) {
  MatchWorld w = loot_world();
  add_loot_item(w, ItemKind::chest, {100, 0, 0}, "", 1);
  w.rng = rng_where(4, [](int i, uint64_t v) { return i != 4 || v % 3 == 0; });
  PlayerState p = standing_player();
  p.materials[0] = 999;
  // With the stock already at 999 nothing is added, so the material line is left out, yet the
  // chest still counts as opened.
  EXPECT_EQ(*open_chest(w, p), (std::vector<std::string>{"Chest opened"}));
  EXPECT_EQ(p.materials[0], 999u);
  // Above the cap (an admin's doing) nothing is added and nothing is taken.
  MatchWorld over = loot_world();
  add_loot_item(over, ItemKind::chest, {100, 0, 0}, "", 1);
  // Remainder 2 selects the third material, the one set to 5000 below. Capping with a plain
  // minimum would cut that stock down to 999.
  over.rng = rng_where(4, [](int i, uint64_t v) { return i != 4 || v % 3 == 2; });
  p.materials[2] = 5000;
  EXPECT_EQ(*open_chest(over, p), (std::vector<std::string>{"Chest opened"}));
  EXPECT_EQ(p.materials[2], 5000u);
}

TEST(LootAmmoBox, TwoDrawsOfAmmunition) {
  MatchWorld w = loot_world();
  add_loot_item(w, ItemKind::ammo_box, {0, 100, 0}, "", 1);
  // Remainder 1 is medium ammunition, here for both draws.
  w.rng = rng_where(2, [](int, uint64_t v) { return v % 3 == 1; });
  PlayerState p = standing_player();
  p.inventory.ammo[ammo_medium] = 990;
  // 990 plus 30 is cut to 999, and the second 30 adds nothing, but each line still names the full
  // 30. The material line of a chest differs: it gives the amount that fitted.
  EXPECT_EQ(*open_chest(w, p), (std::vector<std::string>{"Medium ammo +30", "Medium ammo +30"}));
  EXPECT_EQ(p.inventory.ammo[ammo_medium], 999u);
  EXPECT_TRUE(w.loot[0].opened);
  // An ammo box fills the pools directly and leaves no pick-ups, so the list still holds just the
  // opened box.
  EXPECT_EQ(w.loot.size(), 1u);

  MatchWorld shells = loot_world();
  add_loot_item(shells, ItemKind::ammo_box, {0, 100, 0}, "", 1);
  shells.rng = rng_where(2, [](int i, uint64_t v) { return v % 3 == (i == 1 ? 2u : 0u); });
  PlayerState q = standing_player();
  EXPECT_EQ(*open_chest(shells, q), (std::vector<std::string>{"Shells +8", "Light ammo +30"}));
  // The pools are ordered light, medium, shells: the first draw gave 8 shells and the second 30
  // light rounds.
  EXPECT_EQ(q.inventory.ammo, (std::array<uint32_t, 3>{30, 0, 8}));
}

// A gun without an entry in dropped_rounds counts as fresh. Its magazine is filled for free and
// the whole count goes to the pool, so a pump shotgun with count 10 gives 5 loaded and 10 spare.
TEST(LootPickup, FreshGunLoadsItsMagazineAndPoolsItsCount) {
  for (uint32_t count : {10u, 20u}) {  // floor loot, chest
    MatchWorld w = loot_world();
    add_loot_item(w, ItemKind::pickup, {100, 0, 0}, pump_asset(), count);
    PlayerState p = standing_player();
    EXPECT_EQ(*open_chest(w, p), (std::vector<std::string>{"Pump Shotgun"}));
    // A pick-up is erased from the list when taken, while chests and ammo boxes stay there marked
    // as opened. Indices into the list are therefore stale after a pick-up.
    EXPECT_TRUE(w.loot.empty());
    EXPECT_TRUE(w.loot_dirty);
    EXPECT_EQ(p.inventory.slots[0].kind, kind_pump_shotgun);
    EXPECT_EQ(p.inventory.slots[0].loaded, 5);
    EXPECT_EQ(p.inventory.ammo[ammo_shells], count);
  }
}

TEST(LootPickup, ConsumableStackAndCappedPool) {
  MatchWorld w = loot_world();
  add_loot_item(w, ItemKind::pickup, {100, 0, 0}, "Athena_Bandage", 5);
  const std::string rifle = weapons_of_kind(kind_assault_rifle).at(0)->profile.asset_id;
  // Placed at 150, behind the bandages at 100, so the first call takes the bandages and the second
  // the rifle.
  add_loot_item(w, ItemKind::pickup, {150, 0, 0}, rifle, 60);
  PlayerState p = standing_player();
  p.inventory.ammo[ammo_medium] = 980;
  EXPECT_EQ(*open_chest(w, p), (std::vector<std::string>{"Bandage"}));
  // For a consumable the first field of the slot holds the size of the stack, where a gun keeps
  // its loaded rounds.
  EXPECT_EQ(p.inventory.slots[0], (InventorySlot{5, rarity_from_name("Athena_Bandage"), kind_bandage}));
  EXPECT_EQ(*open_chest(w, p), (std::vector<std::string>{"Assault Rifle"}));
  // 980 plus 60 would be 1040; the pool stops at 999 and the rest is lost.
  EXPECT_EQ(p.inventory.ammo[ammo_medium], 999u);
  EXPECT_EQ(p.inventory.slots[1].kind, kind_assault_rifle);
}

TEST(LootPickup, RetakenDropKeepsItsRounds) {
  MatchWorld w = loot_world();
  const protocol::Item& item = add_loot_item(w, ItemKind::pickup, {100, 0, 0}, pump_asset(), 7);
  // An entry under the item's id marks the gun as dropped by someone. Its rounds then go back into
  // the magazine and the pool gets nothing.
  w.dropped_rounds[item.id] = 7;
  PlayerState p = standing_player();
  EXPECT_EQ(*open_chest(w, p), (std::vector<std::string>{"Pump Shotgun"}));
  EXPECT_EQ(p.inventory.slots[0].loaded, 5);  // a magazine holds no more than 5
  // Of the 7 recorded rounds 5 fit the magazine, and the other 2 do not reach the pool.
  EXPECT_EQ(p.inventory.ammo[ammo_shells], 0u);
  // The entry goes together with the item, so no record outlives the pick-up it describes.
  EXPECT_TRUE(w.dropped_rounds.empty());

  // A revolver dropped with 4 rounds comes back with 4.
  MatchWorld r = loot_world();
  const std::string revolver = weapons_of_kind(kind_revolver).at(0)->profile.asset_id;
  const protocol::Item& dropped = add_loot_item(r, ItemKind::pickup, {100, 0, 0}, revolver, 4);
  r.dropped_rounds[dropped.id] = 4;
  PlayerState q = standing_player();
  open_chest(r, q);
  EXPECT_EQ(q.inventory.slots[0].loaded, 4);
  EXPECT_EQ(q.inventory.ammo[ammo_light], 0u);
}

TEST(LootPickup, FullInventorySwapsOutTheHeldItem) {
  MatchWorld w = loot_world();
  PlayerState p = standing_player({10, 20, 0});
  const std::string revolver = weapons_of_kind(kind_revolver).at(0)->profile.asset_id;
  const uint8_t revolver_rarity = weapons_of_kind(kind_revolver).at(0)->rarity;
  // Five items fill all five slots in this order, which puts the revolver in slots[2].
  for (WeaponKind k : {kind_assault_rifle, kind_pistol, kind_revolver, kind_submachine_gun, kind_bandage}) {
    give_default_item(p.inventory, k);
  }
  // Sets 4 loaded rounds and the rarity of the table's first revolver, so that kind and rarity
  // lead back to the asset expected on the ground.
  p.inventory.slots[2] = {4, revolver_rarity, kind_revolver};
  // Slot numbers start at 1 here because 0 is the pickaxe, so number 3 is slots[2].
  switch_to_slot(p.inventory, 3);
  add_loot_item(w, ItemKind::pickup, {100, 20, 0}, pump_asset(), 10);
  EXPECT_EQ(*open_chest(w, p), (std::vector<std::string>{"Pump Shotgun"}));
  EXPECT_EQ(p.inventory.slots[2].kind, kind_pump_shotgun);
  ASSERT_EQ(w.loot.size(), 1u);
  const protocol::Item& out = w.loot[0];
  EXPECT_EQ(out.kind, ItemKind::pickup);
  EXPECT_EQ(out.asset, revolver);
  EXPECT_EQ(out.count, 4u);
  // The swapped-out gun lands 60 along +x from the player at x = 10 and 20 up, not at x = 100
  // where the shotgun lay.
  EXPECT_EQ(out.pos, (Vec3{70, 20, 20}));
  // The swap records the 4 loaded rounds under the new item's id, which is what lets a later
  // pick-up restore them.
  EXPECT_EQ(w.dropped_rounds.at(out.id), 4u);
  EXPECT_EQ(p.inventory.ammo[ammo_shells], 10u);
}

TEST(LootDrop, EliminatedBotLeavesItsWeaponInHand) {
  MatchWorld w = loot_world();
  PlayerState& bot = w.bot_states[0].player;
  bot.pos = {500, 600, 70};
  const std::string revolver = weapons_of_kind(kind_revolver).at(0)->profile.asset_id;
  add_item(bot.inventory, kind_revolver, 6, weapons_of_kind(kind_revolver).at(0)->rarity);
  bot.inventory.slots[0].loaded = 4;
  // No slot is chosen by hand: add_item has already put the gun in the bot's hand.
  drop_held_item(w, 0);
  ASSERT_EQ(w.loot.size(), 1u);
  EXPECT_EQ(w.loot[0].asset, revolver);
  EXPECT_EQ(w.loot[0].count, 4u);
  // The gun falls at the bot's own position lifted by 20, from 70 to 90, without the sideways
  // offset of a swap.
  EXPECT_EQ(w.loot[0].pos, (Vec3{500, 600, 90}));
  EXPECT_EQ(w.dropped_rounds.at(w.loot[0].id), 4u);
  EXPECT_EQ(bot.inventory.slots[0].kind, kind_revolver);  // the slot is left as it was
  EXPECT_TRUE(w.loot_dirty);

  // The pickaxe and an empty slot leave nothing; nor does a bot that is not there.
  MatchWorld v = loot_world();
  drop_held_item(v, 0);
  // Number 4 is slots[3], which is empty for this bot.
  v.bot_states[0].player.inventory.selected = 4;
  drop_held_item(v, 0);
  drop_held_item(v, 7);
  EXPECT_TRUE(v.loot.empty());
  EXPECT_FALSE(v.loot_dirty);
}

TEST(LootTable, WeaponsOfKindInTableOrder) {
  const auto& table = *load_weapon_table();
  for (WeaponKind kind = kind_pickaxe; kind < kind_count; ++kind) {
    const auto entries = weapons_of_kind(kind);
    size_t at = 0;
    for (const WeaponStats& entry : table) {
      if (entry.kind != kind) continue;
      ASSERT_LT(at, entries.size());
      // Compares addresses, not values: the list must point into the loaded table itself, and in
      // the table's order.
      EXPECT_EQ(entries[at++], &entry);
    }
    // Catches entries left over at the end, which the loop over the table cannot see.
    EXPECT_EQ(at, entries.size());
  }
  // These are the kinds a chest gun may have, so each needs at least one table entry to be drawn.
  for (WeaponKind kind = kind_assault_rifle; kind <= kind_tactical_shotgun; ++kind) {
    EXPECT_FALSE(weapons_of_kind(kind).empty()) << int(kind);
  }
  EXPECT_TRUE(weapons_of_kind(no_weapon).empty());
}
