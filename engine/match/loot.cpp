/*
 * Finds the one item a player on the ground can interact with and turns that interaction into
 * loot, ammunition and inventory changes. The prompt and open_chest share the search in
 * nearest_interactable, and open_chest then runs the chest, ammo box or pick-up path. New items
 * join the list through add_loot_item, which numbers them. The rounds of a dropped weapon are kept
 * in dropped_rounds under its item id, and that entry is how a later pick-up tells it from fresh
 * loot. Random choices draw from the world's generator, so their order is part of what a seed
 * produces.
 */
#include "match/loot.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "match/random.hpp"
#include "match/solo.hpp"

namespace tavorin::match {

namespace {

// The ceiling of an ammo pool and of a material alike.
constexpr uint32_t pool_cap = 999;
// A draw picks by position here, so reordering or resizing the list changes what an existing seed
// yields.
constexpr std::array<player::WeaponKind, 6> random_weapon_kinds = {
    player::kind_assault_rifle, player::kind_pump_shotgun, player::kind_pistol,
    player::kind_submachine_gun, player::kind_revolver, player::kind_tactical_shotgun};
constexpr std::array<player::WeaponKind, 3> random_consumable_kinds = {player::kind_bandage, player::kind_med_kit,
                                                               player::kind_shield_potion};
// Indexed by the same number as the inventory's ammo pools, so the two orders must agree.
constexpr std::array<const char*, 3> ammo_names = {"Light ammo", "Medium ammo", "Shells"};
constexpr std::array<const char*, 3> material_pickup_names = {"Wood", "Stone", "Metal"};

// Adds in 64 bits so the sum cannot wrap before it is capped: 990 + 30 gives 999. A pool already
// above the cap comes down to it.
uint32_t capped_sum(uint32_t pool, uint64_t amount) {
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t(pool) + amount, pool_cap));
}

// The asset a dropped item lies as: its table entry's, else its kind's default.
std::string dropped_asset(player::WeaponKind kind, uint8_t rarity) {
  return player::weapon_stats_for(kind, rarity).asset_id;
}

// Lays an item of an inventory down as a pick-up that keeps its rounds.
void drop_as_pickup(MatchWorld& world, const player::InventorySlot& slot, Vec3 pos) {
  // The slot's count is signed; a negative one becomes 0 here instead of a huge unsigned number.
  const uint32_t rounds = static_cast<uint32_t>(std::max(slot.loaded, 0));
  const protocol::Item& item = add_loot_item(world, protocol::ItemKind::pickup, pos,
                                             dropped_asset(slot.kind, slot.rarity), rounds);
  // Recorded even for 0 rounds: without the entry take_pickup would treat an emptied weapon as
  // fresh loot and fill it.
  world.dropped_rounds[item.id] = rounds;
}

std::vector<std::string> open_chest_item(MatchWorld& world, player::PlayerState& player,
                                         protocol::Item& chest) {
  // Marked before anything is added: the chest is a reference into the loot list, and an append
  // may move the list and leave it dangling.
  chest.opened = true;
  const Vec3 at = chest.pos;  // the list may grow below
  std::vector<std::string> texts;
  RandomWeapon weapon = draw_random_weapon(world, 60, 20);
  add_loot_item(world, protocol::ItemKind::pickup, {at[0] - 80, at[1], at[2] + 20},
                std::move(weapon.asset), weapon.count);
  texts.emplace_back("Chest opened");

  // Drawn after the weapon and before the material; swapping these steps would change the contents
  // for the same seed.
  const player::WeaponKind consumable =
      random_consumable_kinds[draw_index(world.rng, random_consumable_kinds.size())];
  add_loot_item(world, protocol::ItemKind::pickup, {at[0] + 80, at[1], at[2] + 20},
                std::string(player::kind_default_asset_id(consumable)),
                consumable == player::kind_bandage ? 5 : 1);

  const size_t material = draw_index(world.rng, 3);
  const uint32_t current = player.materials[material];
  // Gives only what fits: 990 wood gets 9, not 30. The test for a value above the cap comes first
  // because the unsigned subtraction would wrap.
  const uint32_t amount = current > pool_cap ? 0 : std::min<uint32_t>(30, pool_cap - current);
  player.materials[material] = current + amount;
  if (current < pool_cap) {
    texts.push_back(std::string(material_pickup_names[material]) + " +" + std::to_string(amount));
  }
  return texts;
}

std::vector<std::string> open_ammo_box(MatchWorld& world, player::PlayerState& player,
                                       protocol::Item& box) {
  box.opened = true;
  std::vector<std::string> texts;
  // The two draws are independent, so both may hit the same type, which then gets both amounts and
  // two texts.
  for (int i = 0; i < 2; ++i) {
    const size_t type = draw_index(world.rng, 3);
    const uint32_t amount = type == player::ammo_shells ? 8 : 30;
    player.inventory.ammo[type] = capped_sum(player.inventory.ammo[type], amount);
    texts.push_back(std::string(ammo_names[type]) + " +" + std::to_string(amount));
  }
  return texts;
}

// An unknown kind returns before anything changes, so the item stays in the list.
std::optional<std::vector<std::string>> take_pickup(MatchWorld& world, player::PlayerState& player,
                                                    size_t index) {
  const player::WeaponKind kind = player::weapon_kind(world.loot[index].asset);
  if (kind == player::no_weapon) return std::nullopt;
  // Copied because the erase below destroys the entry, and pick_up_item may append a displaced
  // weapon to the same list.
  const protocol::Item item = world.loot[index];
  world.loot.erase(world.loot.begin() + std::ptrdiff_t(index));
  const uint8_t rarity = player::rarity_from_name(item.asset);

  // A dropped item comes back with exactly the rounds it was laid down with and adds nothing to
  // the ammo pool. Its entry is erased along with the item, so the map does not grow with ids that
  // no longer exist.
  if (auto dropped = world.dropped_rounds.find(item.id); dropped != world.dropped_rounds.end()) {
    const uint32_t loaded = dropped->second;
    world.dropped_rounds.erase(dropped);
    return std::vector<std::string>{pick_up_item(world, player, kind, loaded, rarity)};
  }
  // A range test, so it relies on the consumable kinds lying next to each other in the enum. For
  // them the item's count is how many go into the slot; a gun starts with its kind's default load,
  // and the count is spare ammunition for the pool.
  const bool consumable = kind >= player::kind_bandage && kind <= player::kind_shield_potion;
  const uint32_t loaded =
      consumable ? item.count : static_cast<uint32_t>(std::max(player::default_count(kind), 0));
  std::string text = pick_up_item(world, player, kind, loaded, rarity);
  const player::AmmoType ammo = player::weapon_stats_for(kind, rarity).ammo_type;
  // Doubles as the test for kinds that use no ammunition, whose type lies outside the pools.
  if (ammo < player.inventory.ammo.size()) {
    player.inventory.ammo[ammo] = capped_sum(player.inventory.ammo[ammo], item.count);
  }
  return std::vector<std::string>{std::move(text)};
}

}  // namespace

// The pointers lead into the loaded table itself, so they are good only as long as it is. Without
// a table the list is empty.
std::vector<const player::WeaponStats*> weapons_of_kind(player::WeaponKind kind) {
  std::vector<const player::WeaponStats*> entries;
  if (const auto& table = player::load_weapon_table()) {
    for (const player::WeaponStats& entry : *table) {
      if (entry.kind == kind) entries.push_back(&entry);
    }
  }
  return entries;
}

// The returned reference lasts until the loot list next grows or shrinks.
protocol::Item& add_loot_item(MatchWorld& world, protocol::ItemKind kind, Vec3 pos,
                              std::string asset, uint32_t count) {
  protocol::Item item;
  item.id = world.next_item_id++;
  item.kind = kind;
  item.pos = pos;
  item.asset = std::move(asset);
  item.count = count;
  item.opened = false;
  world.loot_dirty = true;
  return world.loot.emplace_back(std::move(item));
}

RandomWeapon draw_random_weapon(MatchWorld& world, uint32_t bullets, uint32_t shells) {
  const player::WeaponKind kind = random_weapon_kinds[draw_index(world.rng, random_weapon_kinds.size())];
  const std::vector<const player::WeaponStats*> candidates = weapons_of_kind(kind);
  // The engine refuses to start without its weapon table, which has every gun kind;
  // the kind's built-in profile stands in all the same.
  const player::WeaponProfile profile = candidates.empty()
                                    ? player::weapon_stats_for(kind, player::rarity_common)
                                    : candidates[draw_index(world.rng, candidates.size())]->profile;
  uint32_t count = 0;
  if (profile.ammo_type == player::ammo_light || profile.ammo_type == player::ammo_medium) count = bullets;
  if (profile.ammo_type == player::ammo_shells) count = shells;
  return {profile.asset_id, count};
}

// Walks the list once, leaving the line of sight test for last, so it runs only for an item that
// would become the new best. An item behind a wall therefore never hides a visible one farther
// away. At equal distance the earlier item in the list wins.
std::optional<size_t> nearest_interactable(const MatchWorld& world, const player::PlayerState& player) {
  if (!player.alive || player.phase != player::MovePhase::ground) return std::nullopt;
  std::optional<size_t> best;
  float best_distance = 0;
  for (size_t i = 0; i < world.loot.size(); ++i) {
    const protocol::Item& item = world.loot[i];
    if (item.opened) continue;
    // Written as a negated comparison so that a NaN position is rejected too. The height limit
    // itself is out of reach, while an item exactly at the horizontal limit is still in.
    if (!(std::abs(item.pos[2] - player.pos[2]) < interact_height_units)) continue;
    const float distance = std::hypot(item.pos[0] - player.pos[0], item.pos[1] - player.pos[1]);
    if (!(distance <= interact_reach_units)) continue;
    if (best && !(distance < best_distance)) continue;
    if (!player::line_of_sight(world.terrain, player.pos, item)) continue;
    best = i;
    best_distance = distance;
  }
  return best;
}

std::optional<std::string> interaction_prompt(const MatchWorld& world, const player::PlayerState& player) {
  const auto index = nearest_interactable(world, player);
  if (!index) return std::nullopt;
  const protocol::Item& item = world.loot[*index];
  switch (item.kind) {
    case protocol::ItemKind::chest: return "Open chest";
    case protocol::ItemKind::ammo_box: return "Open ammo box";
    case protocol::ItemKind::pickup: break;
  }
  const player::WeaponKind kind = player::weapon_kind(item.asset);
  const std::string_view name = kind == player::no_weapon ? "item" : player::kind_display_name(kind);
  return "Pick up " + std::string(name);
}

std::optional<std::vector<std::string>> open_chest(MatchWorld& world, player::PlayerState& player) {
  const auto index = nearest_interactable(world, player);
  if (!index) return std::nullopt;
  std::optional<std::vector<std::string>> texts;
  switch (world.loot[*index].kind) {
    case protocol::ItemKind::chest:
      texts = open_chest_item(world, player, world.loot[*index]);
      break;
    case protocol::ItemKind::ammo_box:
      texts = open_ammo_box(world, player, world.loot[*index]);
      break;
    case protocol::ItemKind::pickup:
      // Takes the index, not a reference, because the entry is erased.
      texts = take_pickup(world, player, *index);
      break;
  }
  // Opening only flips a flag and taking only erases, neither of which marks the list by itself.
  if (texts) world.loot_dirty = true;
  return texts;
}

std::string pick_up_item(MatchWorld& world, player::PlayerState& player, player::WeaponKind kind, uint32_t loaded,
                         uint8_t rarity) {
  const player::WeaponProfile profile = player::weapon_stats_for(kind, rarity);
  if (auto displaced = player::add_item(player.inventory, kind, loaded, rarity)) {
    const Vec3 beside{player.pos[0] + 60, player.pos[1], player.pos[2] + 20};
    drop_as_pickup(world, *displaced, beside);
  }
  // Only brings the pool down to the cap; the rounds that come with fresh loot are added by
  // take_pickup afterwards.
  if (profile.ammo_type < player.inventory.ammo.size()) {
    uint32_t& pool = player.inventory.ammo[profile.ammo_type];
    pool = std::min(pool, pool_cap);
  }
  return profile.display_name;
}

void drop_held_item(MatchWorld& world, size_t bot_index) {
  if (bot_index >= world.bot_states.size()) return;
  const player::PlayerState& bot = world.bot_states[bot_index].player;
  // Counts from 1, so slot 1 is slots[0]; 0 means no slot is selected.
  const uint64_t selected = bot.inventory.selected;
  if (selected == 0 || selected > player::slot_count) return;
  const player::InventorySlot slot = bot.inventory.slots[selected - 1];
  if (slot.kind == player::no_weapon) return;
  drop_as_pickup(world, slot, {bot.pos[0], bot.pos[1], bot.pos[2] + 20});
}

}  // namespace tavorin::match
