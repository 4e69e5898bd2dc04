#pragma once
// Weapons and inventory: the item kinds, the weapon table built once from the embedded
// weapon catalogue, the built-in profiles that stand in for a missing table entry, and
// every rule that changes a body's inventory (firing, cooldowns, reloading, switching
// slots, picking items up, using bandages, med kits and shield potions).
//
// A body holds a pickaxe it never loses (slot number 0, which has no entry) and five
// slots numbered 1..5, plus three ammo pools.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "base/result.hpp"

namespace tavorin::player {

// Weapon kind codes (the WeaponKind byte).
using WeaponKind = uint8_t;
enum : WeaponKind {
  kind_pickaxe = 0,
  kind_assault_rifle = 1,
  kind_pump_shotgun = 2,
  kind_pistol = 3,
  kind_submachine_gun = 4,
  kind_revolver = 5,
  kind_tactical_shotgun = 6,
  kind_bandage = 7,
  kind_med_kit = 8,
  kind_shield_potion = 9,
  no_weapon = 255,  // an empty slot, an unknown item
};
inline constexpr WeaponKind kind_count = 10;

// Rarity bytes: 0 Common, 1 Uncommon, 2 Rare, 3 Epic, 4 Legendary.
enum : uint8_t { rarity_common = 0, rarity_uncommon, rarity_rare, rarity_epic, rarity_legendary };
std::string_view rarity_name(uint8_t rarity);  // "Common" .. "Legendary"; "" past 4

// Ammo pools (the AmmoType byte), which index InventoryState::ammo.
using AmmoType = uint8_t;
enum : AmmoType { ammo_light = 0, ammo_medium = 1, ammo_shells = 2, no_ammo = 255 };

struct InventorySlot {
  int32_t loaded = 0;  // rounds in a weapon's magazine, or the items of a stack
  uint8_t rarity = 0;
  WeaponKind kind = no_weapon;  // no_weapon: the slot is empty
  friend bool operator==(const InventorySlot&, const InventorySlot&) = default;
};

struct ConsumableUse {
  uint64_t slot = 0;  // 1..5
  float remaining = 0;
  float duration = 0;
  float start_health = 0;
  float start_shield = 0;
  friend bool operator==(const ConsumableUse&, const ConsumableUse&) = default;
};

inline constexpr size_t slot_count = 5;

struct InventoryState {
  std::optional<ConsumableUse> using_item;  // the consumable being used
  std::array<InventorySlot, slot_count> slots{};  // slot numbers 1..5
  uint64_t selected = 0;  // 0 the pickaxe, 1..5 the slots
  std::array<uint32_t, 3> ammo{0, 0, 0};
  float fire_cooldown = 0;
  float reload_timer = 0;  // 0: no reload runs
  uint32_t swing_count = 0;
  float swing_timer = 0;
  uint8_t infinite_ammo = 0;
  friend bool operator==(const InventoryState&, const InventoryState&) = default;
};

struct WeaponProfile {
  std::string display_name;
  std::string asset_id;
  float damage = 0;
  float fire_rate = 0;  // shots per second
  int32_t magazine = 0;  // a consumable's largest stack
  float reload_time = 0;
  float max_range = 0;
  float falloff_start = 0;
  float min_damage_factor = 1;
  AmmoType ammo_type = no_ammo;
  uint8_t automatic = 0;
  friend bool operator==(const WeaponProfile&, const WeaponProfile&) = default;
};

struct WeaponStats {
  WeaponKind kind = no_weapon;
  uint8_t rarity = 0;
  WeaponProfile profile;
  friend bool operator==(const WeaponStats&, const WeaponStats&) = default;
};

// Bandage, Med Kit and Shield Potion.
bool is_consumable(WeaponKind kind);

// What a consumable does: seconds to use, health it adds up to a cap, shield it adds.
struct ConsumableEffect {
  float use_time = 0;
  float health_gain = 0;
  float health_cap = 0;
  float shield_gain = 0;
};
// The Shield Potion's for any kind that is not a Bandage or a Med Kit.
ConsumableEffect consumable_effect(WeaponKind kind);

// The kind of an item id, any ASCII case; no_weapon when it names none.
WeaponKind weapon_kind(std::string_view item_id);

// The admin and protocol short names ("rifle", "shotgun", ... "shield"), exact case.
WeaponKind kind_from_short_name(std::string_view name);

// The rarity an item id's name carries ("_SR_" Legendary ... "_UC_" Uncommon).
uint8_t rarity_from_name(std::string_view name);

// Display name and default asset id of a kind 0..9; empty for other codes.
std::string_view kind_display_name(WeaponKind kind);
std::string_view kind_default_asset_id(WeaponKind kind);

// A weapon's magazine or a consumable's largest stack by kind (0 for the pickaxe and
// unknown kinds): what give_default_item gives.
int32_t default_count(WeaponKind kind);

// One catalogue definition as a table entry; none when it does not fit.
std::optional<WeaponStats> parse_weapon_definition(const json::Value& definition);

// Reads a catalogue document into its table (the definitions that fit, in order).
Result<std::vector<WeaponStats>> read_weapon_table(std::string_view document);

// The table of the embedded catalogue, read on the first call (from any thread) and
// kept for the life of the process. The engine asks for it when it starts, so that a
// catalogue it cannot read stops the start with the reader's text.
const Result<std::vector<WeaponStats>>& load_weapon_table();

// The table entry of the kind and rarity, else the kind's built-in profile.
WeaponProfile weapon_stats_for(WeaponKind kind, uint8_t rarity);

// What the selected slot fires: the pickaxe for slot 0 or an empty slot.
WeaponProfile active_weapon(const InventoryState& inv);

// One shot or swing of the selected item; the profile when it fired.
std::optional<WeaponProfile> try_fire(InventoryState& inv);

// Timers and reload completion; once per body and frame.
void weapon_tick(InventoryState& inv, float step);

void start_reload(InventoryState& inv);

// Selects the slot `n` (0..5), cancelling a use, a swing and a reload.
void switch_to_slot(InventoryState& inv, uint64_t n);

// Selects the next (+1) or previous (-1) usable slot, the pickaxe included.
void cycle_slot(InventoryState& inv, int32_t step);

// Puts an item into the inventory; the item that had to make room, if any.
std::optional<InventorySlot> add_item(InventoryState& inv, WeaponKind kind, uint32_t count,
                                      uint8_t rarity);
std::optional<InventorySlot> give_default_item(InventoryState& inv, WeaponKind kind);

// Starts using the selected consumable; false when it cannot be used now.
bool start_consume(InventoryState& inv, float health, float shield);

// Advances a running use; on completion applies its effect to health and shield.
void consume_tick(InventoryState& inv, float& health, float& shield, float step);

}  // namespace tavorin::player
