/*
 * Turns weapon names and a built-in JSON table into weapon profiles, and applies the inventory
 * rules that use them: firing, reloading, switching, picking up and consuming. A profile is looked
 * up by kind and rarity in a table parsed once, with a fixed row per kind standing in when the
 * table fails or lacks the entry. The inventory functions share one InventoryState: try_fire,
 * start_reload and start_consume arm its timers, and weapon_tick and consume_tick run them down by
 * the elapsed seconds. Ammunition reaches a magazine, and a consumable takes effect, when the
 * timer ends. Selection 0 is the pickaxe; slots are numbered from 1.
 */
#include "player/weapons.hpp"

#include <algorithm>
#include <cmath>

#include "base/text.hpp"

extern "C" {
// The JSON text is read by pointer and explicit size, so it needs no terminating zero.
extern const unsigned char tavorin_weapons_json[];
extern const uint64_t tavorin_weapons_json_size;
}

namespace tavorin::player {

namespace {

// What every profile of a kind shares, table entry or not, and the built-in profile
// that stands in when the table has no entry for the asked rarity.
struct KindInfo {
  std::string_view display_name;
  std::string_view default_asset_id;
  float max_range;
  float falloff_start;
  float min_damage_factor;
  AmmoType ammo_type;
  uint8_t automatic;
  float damage;
  float fire_rate;
  int32_t magazine;  // the default count: magazine or largest stack
  float reload_time;
};

// Indexed directly by WeaponKind, so the rows must stay in the order of the enumerators.
constexpr KindInfo kinds[kind_count] = {
    {"Pickaxe", "WID_Harvest_Pickaxe_Athena_C_T01", 260, 260, 1.0f, no_ammo, 1, 20, 1.6f, 0, 0},
    {"Assault Rifle", "WID_Assault_Auto_Athena_C_Ore_T02", 25000, 5000, 0.6f, ammo_medium, 1, 32,
     5.5f, 30, 2.3f},
    {"Pump Shotgun", "WID_Shotgun_Standard_Athena_C_Ore_T03", 2500, 600, 0.25f, ammo_shells, 0, 90,
     0.7f, 5, 4.84f},
    {"Pistol", "WID_Pistol_SemiAuto_Athena_C_Ore_T02", 15000, 3000, 0.6f, ammo_light, 0, 23, 6.75f,
     16, 1.54f},
    {"Submachine Gun", "WID_Pistol_AutoHeavy_Athena_C_Ore_T02", 15000, 3000, 0.6f, ammo_light, 1, 12,
     15, 25, 2.2f},
    {"Revolver", "WID_Pistol_SixShooter_Athena_C_Ore_T02", 15000, 3000, 0.6f, ammo_light, 0, 54,
     0.9f, 6, 2.42f},
    {"Tactical Shotgun", "WID_Shotgun_SemiAuto_Athena_UC_Ore_T03", 2500, 600, 0.25f, ammo_shells, 1,
     67, 1.5f, 8, 6.3f},
    {"Bandage", "Athena_Bandage", 0, 260, 1.0f, no_ammo, 0, 0, 1.6f, 15, 0},
    {"Med Kit", "Athena_Medkit", 0, 260, 1.0f, no_ammo, 0, 0, 1.6f, 3, 0},
    {"Shield Potion", "Athena_Shields", 0, 260, 1.0f, no_ammo, 0, 0, 1.6f, 2, 0},
};

// The profile with the kind's range and trigger values and the given numbers.
WeaponProfile kind_profile(WeaponKind kind, std::string asset_id, float damage, float fire_rate,
                           int32_t magazine, float reload_time) {
  // There is no bounds check here: callers must have ruled out kinds from kind_count upwards.
  const KindInfo& info = kinds[kind];
  return {std::string(info.display_name), std::move(asset_id), damage, fire_rate, magazine,
          reload_time, info.max_range, info.falloff_start, info.min_damage_factor, info.ammo_type,
          info.automatic};
}

WeaponProfile default_profile(WeaponKind kind) {
  const KindInfo& info = kinds[kind];
  return kind_profile(kind, std::string(info.default_asset_id), info.damage, info.fire_rate,
                      info.magazine, info.reload_time);
}

std::optional<uint8_t> tier_rarity(std::string_view tier) {
  constexpr std::string_view tiers[] = {"EFortItemTier::I", "EFortItemTier::II",
                                        "EFortItemTier::III", "EFortItemTier::IV",
                                        "EFortItemTier::V"};
  for (uint8_t i = 0; i < std::size(tiers); ++i) {
    if (tier == tiers[i]) return i;
  }
  return std::nullopt;
}

// The start a definition's name must have for its kind: the default id up to its first
// "_Athena_", then "_Athena_" (a whole id plus "_Athena_" when it has none).
bool has_kind_prefix(std::string_view name, WeaponKind kind) {
  // For the pump shotgun the prefix is "WID_Shotgun_Standard_Athena_", so other shotgun families
  // that weapon_kind also maps to this kind stay out of the table. "Athena_Bandage" has no
  // "_Athena_" inside it, so find returns npos, substr keeps the whole id and the prefix becomes
  // "Athena_Bandage_Athena_".
  constexpr std::string_view athena = "_Athena_";
  std::string_view id = kinds[kind].default_asset_id;
  std::string prefix(id.substr(0, id.find(athena)));
  prefix += athena;
  if (name.starts_with(prefix)) return true;
  // Assault rifles have a second accepted family, which the prefix "WID_Assault_Auto_Athena_"
  // would not match.
  return kind == kind_assault_rifle && name.starts_with("WID_Assault_AutoHigh_Athena_");
}

// Null means that no slot is in hand: selection 0, or a number past the last slot. A slot that is
// returned may still be empty, so callers test its kind as well.
const InventorySlot* selected_slot(const InventoryState& inv) {
  if (inv.selected == 0 || inv.selected > slot_count) return nullptr;
  return &inv.slots[inv.selected - 1];
}
InventorySlot* selected_slot(InventoryState& inv) {
  if (inv.selected == 0 || inv.selected > slot_count) return nullptr;
  return &inv.slots[inv.selected - 1];
}

float use_time(WeaponKind kind) { return consumable_effect(kind).use_time; }

// Refuses a use that could not raise anything. The limits equal the caps consume_tick applies, so
// a bandage is refused from 75 health on although a med kit still works there.
bool consumable_refused(WeaponKind kind, float health, float shield) {
  switch (kind) {
    case kind_bandage: return health >= 75;
    case kind_med_kit: return health >= 100;
    default: return shield >= 100;
  }
}

}  // namespace

// A range test: the consumable kinds must stay contiguous, from bandage to shield potion.
bool is_consumable(WeaponKind kind) { return kind >= kind_bandage && kind <= kind_shield_potion; }

// Kinds that are not consumables fall into the shield potion's case, so test is_consumable first.
// consume_tick has the healing amounts and caps written out itself; a change here must be repeated
// there and in consumable_refused.
ConsumableEffect consumable_effect(WeaponKind kind) {
  switch (kind) {
    case kind_bandage: return {3.5f, 15, 75, 0};
    case kind_med_kit: return {10, 100, 100, 0};
    default: return {5, 0, 0, 50};
  }
}

std::string_view rarity_name(uint8_t rarity) {
  constexpr std::string_view names[] = {"Common", "Uncommon", "Rare", "Epic", "Legendary"};
  return rarity < std::size(names) ? names[rarity] : std::string_view();
}

// Matching ignores ASCII case, and consumables are matched by ending, so a longer id with a path
// in front is recognised too. "athena_medkit" has exactly 13 characters and fails the length test,
// hence its own branch; the bandage and shield ids have 14 and pass.
WeaponKind weapon_kind(std::string_view item_id) {
  const std::string id = lowercase_ascii(item_id);
  const std::string_view text = id;
  if (text.size() > 13) {
    if (text.ends_with("athena_bandage")) return kind_bandage;
    if (text.ends_with("athena_medkit")) return kind_med_kit;
    if (text.ends_with("athena_shields")) return kind_shield_potion;
  } else if (text == "athena_medkit") {
    return kind_med_kit;
  }
  // The first part found wins, so the specific parts must come before the general ones.
  // "WID_Pistol_AutoHeavy_Athena_C_Ore_T02" contains both "pistol_autoheavy" and "pistol", and
  // would become a pistol if the order were reversed.
  constexpr std::pair<std::string_view, WeaponKind> parts[] = {
      {"pistol_autoheavy", kind_submachine_gun}, {"pistol_sixshooter", kind_revolver},
      {"shotgun_semiauto", kind_tactical_shotgun}, {"assault", kind_assault_rifle},
      {"shotgun", kind_pump_shotgun}, {"pistol", kind_pistol},
      {"harvest", kind_pickaxe}, {"pickaxe", kind_pickaxe},
  };
  for (const auto& [part, kind] : parts) {
    if (text.find(part) != std::string_view::npos) return kind;
  }
  return no_weapon;
}

// Takes exact lowercase names only, unlike weapon_kind, which searches within an id.
WeaponKind kind_from_short_name(std::string_view name) {
  constexpr std::pair<std::string_view, WeaponKind> names[] = {
      {"rifle", kind_assault_rifle}, {"shotgun", kind_pump_shotgun},
      {"pistol", kind_pistol},       {"smg", kind_submachine_gun},
      {"revolver", kind_revolver},   {"tactical", kind_tactical_shotgun},
      {"bandage", kind_bandage},     {"medkit", kind_med_kit},
      {"shield", kind_shield_potion},
  };
  for (const auto& [short_name, kind] : names) {
    if (name == short_name) return kind;
  }
  return no_weapon;
}

// Reads the rarity from a marker enclosed in underscores, so "_R_" does not match inside "_SR_" or
// "_VR_". The search is case sensitive. The shield potion and med kit ids carry no marker and are
// matched whole; whatever is left counts as common.
uint8_t rarity_from_name(std::string_view name) {
  if (name.find("_SR_") != std::string_view::npos) return rarity_legendary;
  if (name.find("_VR_") != std::string_view::npos) return rarity_epic;
  if (name.find("_R_") != std::string_view::npos) return rarity_rare;
  if (name.find("_UC_") != std::string_view::npos) return rarity_uncommon;
  if (name == "Athena_Shields") return rarity_rare;
  if (name == "Athena_Medkit") return rarity_uncommon;
  return rarity_common;
}

std::string_view kind_display_name(WeaponKind kind) {
  return kind < kind_count ? kinds[kind].display_name : std::string_view();
}

std::string_view kind_default_asset_id(WeaponKind kind) {
  return kind < kind_count ? kinds[kind].default_asset_id : std::string_view();
}

int32_t default_count(WeaponKind kind) { return kind < kind_count ? kinds[kind].magazine : 0; }

// An entry is taken whole or not at all: an unknown kind, a foreign prefix, an unlisted tier or
// one missing number gives nullopt, so no half-filled profile reaches the table.
std::optional<WeaponStats> parse_weapon_definition(const json::Value& definition) {
  const json::Value* name_value = definition.find("name");
  const std::string* name = name_value ? name_value->get_string() : nullptr;
  if (!name) return std::nullopt;
  const WeaponKind kind = weapon_kind(*name);
  if (kind >= kind_count || !has_kind_prefix(*name, kind)) return std::nullopt;

  const json::Value* tier_value = definition.find("Tier");
  const std::string* tier = tier_value ? tier_value->get_string() : nullptr;
  if (!tier) return std::nullopt;
  const std::optional<uint8_t> rarity = tier_rarity(*tier);
  if (!rarity) return std::nullopt;

  // A missing "stats" reads as null, whose keys are all missing.
  static const json::Value null_stats;
  const json::Value* stats = definition.find("stats");
  if (!stats) stats = &null_stats;
  auto number = [&](std::string_view key) -> std::optional<double> {
    const json::Value* v = stats->find(key);
    return v ? v->get_double() : std::nullopt;
  };
  auto count = [&](std::string_view key) -> std::optional<uint64_t> {
    const json::Value* v = stats->find(key);
    return v ? v->get_uint() : std::nullopt;
  };
  const std::optional<double> damage_per_bullet = number("DmgPB");
  const std::optional<uint64_t> bullets = count("BulletsPerCartridge");
  const std::optional<double> fire_rate = number("FiringRate");
  const std::optional<uint64_t> clip = count("ClipSize");
  const std::optional<double> reload = number("ReloadTime");
  if (!damage_per_bullet || !bullets || !fire_rate || !clip || !reload) return std::nullopt;

  // Damage is stored per shot, not per bullet: 10 bullets of 9 each give 90.
  const double damage = *damage_per_bullet * static_cast<double>(*bullets);
  return WeaponStats{kind, *rarity,
                     kind_profile(kind, *name, static_cast<float>(damage),
                                  static_cast<float>(*fire_rate),
                                  static_cast<int32_t>(static_cast<uint32_t>(*clip)),
                                  static_cast<float>(*reload))};
}

// Only an unparsable document or a missing list is an error. Entries that cannot be used are
// skipped silently, so a successful result may be an empty table.
Result<std::vector<WeaponStats>> read_weapon_table(std::string_view document) {
  auto value = json::parse(document);
  if (!value) return fail("the weapon catalogue is unreadable: " + value.error());
  const json::Value* weapons = value->find("weapons");
  if (!weapons || !weapons->is_array()) {
    return fail("the weapon catalogue has no list of weapons");
  }
  std::vector<WeaponStats> table;
  for (const json::Value& definition : weapons->as_array()) {
    if (auto stats = parse_weapon_definition(definition)) table.push_back(std::move(*stats));
  }
  return table;
}

// A failed read is kept as well, so it is not retried and later callers receive the same error.
const Result<std::vector<WeaponStats>>& load_weapon_table() {
  // A function-local static: built by the first caller, waited for by any other.
  static const Result<std::vector<WeaponStats>> table = read_weapon_table(std::string_view(
      reinterpret_cast<const char*>(tavorin_weapons_json), tavorin_weapons_json_size));
  return table;
}

// The first entry with the kind and rarity wins, so the order of the document decides between
// duplicates. A kind out of range gets an empty profile rather than a built-in one.
WeaponProfile weapon_stats_for(WeaponKind kind, uint8_t rarity) {
  if (kind >= kind_count) return {};
  if (const auto& table = load_weapon_table()) {
    for (const WeaponStats& entry : *table) {
      if (entry.kind == kind && entry.rarity == rarity) return entry.profile;
    }
  }
  return default_profile(kind);
}

WeaponProfile active_weapon(const InventoryState& inv) {
  const InventorySlot* slot = selected_slot(inv);
  if (!slot || slot->kind == no_weapon) return default_profile(kind_pickaxe);
  return weapon_stats_for(slot->kind, slot->rarity);
}

// A number past the last slot selects the last one. The reload must be dropped because weapon_tick
// fills whichever slot is selected when the timer ends. The cooldown is raised to 0.2 s but not
// lowered, so switching cannot shorten the wait after a slow shot.
void switch_to_slot(InventoryState& inv, uint64_t n) {
  inv.using_item.reset();
  inv.swing_timer = 0;
  inv.selected = std::min<uint64_t>(n, slot_count);
  inv.reload_timer = 0;
  inv.fire_cooldown = std::max(inv.fire_cooldown, 0.2f);
}

// Returns the profile of the shot when one happens, with the round already taken and the cooldown
// set. Consumables are turned away before anything changes; they go through start_consume.
std::optional<WeaponProfile> try_fire(InventoryState& inv) {
  WeaponProfile profile = active_weapon(inv);
  InventorySlot* slot = selected_slot(inv);
  if (slot && is_consumable(slot->kind)) return std::nullopt;
  if (inv.using_item || inv.fire_cooldown > 0 || inv.reload_timer > 0) return std::nullopt;
  // Infinite ammo skips both the empty check and the deduction, so even an empty magazine fires.
  if (profile.ammo_type != no_ammo && !inv.infinite_ammo) {
    if (slot && slot->kind != no_weapon && slot->loaded != 0) {
      slot->loaded -= 1;
    } else {
      // An empty magazine starts a reload instead of firing.
      start_reload(inv);
      return std::nullopt;
    }
  }
  // The rate is in shots per second: 5.5 gives a wait of about 0.18 s.
  inv.fire_cooldown = 1 / profile.fire_rate;
  if (!slot || slot->kind == kind_pickaxe || slot->kind == no_weapon) {
    inv.swing_count += 1;
    inv.swing_timer = 1 / profile.fire_rate;
  }
  return profile;
}

// The reload timer ends at most once per arming, and the rounds move only on that tick. A reload
// cancelled earlier therefore costs no ammunition.
void weapon_tick(InventoryState& inv, float step) {
  inv.swing_timer = std::max(inv.swing_timer - step, 0.0f);
  inv.fire_cooldown = std::max(inv.fire_cooldown - step, 0.0f);
  if (!(inv.reload_timer > 0)) return;
  inv.reload_timer -= step;
  if (inv.reload_timer > 0) return;
  inv.reload_timer = 0;
  InventorySlot* slot = selected_slot(inv);
  if (!slot || slot->kind == no_weapon) return;
  const WeaponProfile profile = weapon_stats_for(slot->kind, slot->rarity);
  // A type without a pool has nothing to draw from, and indexing with it would run past the array.
  if (profile.ammo_type >= inv.ammo.size()) return;
  uint32_t& pool = inv.ammo[profile.ammo_type];
  // A magazine holding more than it takes (an item given over its size) takes nothing,
  // rather than the wrapped difference.
  const int64_t room = std::max<int64_t>(int64_t(profile.magazine) - slot->loaded, 0);
  // With a magazine of 30, 12 loaded and 10 in the pool, room is 18 and moved is 10, leaving 22
  // loaded and an empty pool.
  const uint32_t moved = static_cast<uint32_t>(std::min<int64_t>(room, pool));
  pool -= moved;
  slot->loaded += static_cast<int32_t>(moved);
}

// Does nothing while a reload runs, so repeated calls do not restart the timer. A full magazine or
// an empty pool also arms nothing.
void start_reload(InventoryState& inv) {
  InventorySlot* slot = selected_slot(inv);
  if (!slot || slot->kind == no_weapon || inv.reload_timer > 0) return;
  const WeaponProfile profile = weapon_stats_for(slot->kind, slot->rarity);
  if (profile.ammo_type >= inv.ammo.size() || slot->loaded >= profile.magazine) return;
  if (inv.ammo[profile.ammo_type] == 0) return;
  inv.reload_timer = profile.reload_time;
}

// Steps through the pickaxe and the filled slots, wrapping at both ends. With slots 1 and 3
// filled, usable is {0, 1, 3}: one step on from slot 3 gives index 3 % 3 = 0, the pickaxe.
void cycle_slot(InventoryState& inv, int32_t step) {
  std::vector<uint64_t> usable{0};
  for (uint64_t n = 1; n <= slot_count; ++n) {
    if (inv.slots[n - 1].kind != no_weapon) usable.push_back(n);
  }
  const auto at = std::find(usable.begin(), usable.end(), inv.selected);
  // A selected slot that is empty is not in the list and counts as the pickaxe's position.
  const int64_t i = at == usable.end() ? 0 : at - usable.begin();
  const int64_t length = static_cast<int64_t>(usable.size());
  int64_t j = (i + step) % length;
  // The remainder keeps the sign of a negative step: from index 0 of 3, a step of -1 gives -1 and
  // becomes 2.
  if (j < 0) j += length;
  // When the step lands on the current selection, no switch is made, which would cancel a reload
  // or a use.
  if (usable[j] != inv.selected) switch_to_slot(inv, usable[j]);
}

// Returns the item pushed out of a full inventory, which the caller must place somewhere; nullopt
// means nothing was displaced. The count is first capped at one magazine or stack, and any
// consumable in use is cancelled.
std::optional<InventorySlot> add_item(InventoryState& inv, WeaponKind kind, uint32_t count,
                                      uint8_t rarity) {
  if (kind >= kind_count) return std::nullopt;
  const int32_t cap = std::max(weapon_stats_for(kind, rarity).magazine, 0);
  const int32_t n = static_cast<int32_t>(std::min<uint64_t>(count, uint64_t(cap)));
  inv.using_item.reset();

  // Tops up a stack of the same kind, whatever its rarity. Adding 8 bandages to a stack of 10 puts
  // in 5 and passes the other 3 to a new call. That call skips the full stack, so the recursion
  // ends.
  if (is_consumable(kind)) {
    const int32_t stack = kinds[kind].magazine;
    for (InventorySlot& slot : inv.slots) {
      if (slot.kind != kind || slot.loaded >= stack) continue;
      const int32_t room = stack - slot.loaded;
      slot.loaded += std::min(n, room);
      if (n > room) return add_item(inv, kind, static_cast<uint32_t>(n - room), rarity);
      return std::nullopt;
    }
  }

  const InventorySlot item{n, rarity, kind};
  for (uint64_t number = 1; number <= slot_count; ++number) {
    InventorySlot& slot = inv.slots[number - 1];
    if (slot.kind != no_weapon) continue;
    slot = item;
    // With the pickaxe in hand the new item is selected at once; otherwise the current choice
    // stays.
    if (inv.selected == 0) switch_to_slot(inv, number);
    return std::nullopt;
  }

  // No slot is free: the item replaces the one in hand, or slot 1 when the pickaxe is out.
  const uint64_t target = inv.selected == 0 ? 1 : inv.selected;
  const InventorySlot old = inv.slots[target - 1];
  inv.slots[target - 1] = item;
  // A reload begun for the old item would otherwise complete on the new one.
  inv.reload_timer = 0;
  inv.fire_cooldown = std::max(inv.fire_cooldown, 0.2f);
  if (target != inv.selected) switch_to_slot(inv, target);
  return old;
}

std::optional<InventorySlot> give_default_item(InventoryState& inv, WeaponKind kind) {
  if (kind >= kind_count) return std::nullopt;
  return add_item(inv, kind, static_cast<uint32_t>(default_count(kind)),
                  rarity_from_name(kinds[kind].default_asset_id));
}

// Only starts the timer: the item is not used up until consume_tick finishes. Health and shield
// are recorded so that a later drop in either can be recognised as damage. Writing the test as
// !(health > 0) also refuses a NaN.
bool start_consume(InventoryState& inv, float health, float shield) {
  const InventorySlot* slot = selected_slot(inv);
  if (!slot || slot->loaded == 0 || !is_consumable(slot->kind)) return false;
  if (consumable_refused(slot->kind, health, shield) || !(health > 0) || inv.using_item) {
    return false;
  }
  const float time = use_time(slot->kind);
  inv.reload_timer = 0;
  inv.using_item = ConsumableUse{inv.selected, time, time, health, shield};
  return true;
}

// Must run with the same health and shield that start_consume was given, since it compares them
// with the recorded values. A negative or non-finite step is ignored, so it cannot lengthen or
// corrupt the timer.
void consume_tick(InventoryState& inv, float& health, float& shield, float step) {
  if (!inv.using_item || !(step >= 0) || !std::isfinite(step)) return;
  ConsumableUse& use = *inv.using_item;
  InventorySlot* slot = selected_slot(inv);
  // Any damage, a switch or a slot that no longer holds the item cancels the use.
  if (inv.selected != use.slot || health <= 0 || health < use.start_health ||
      shield < use.start_shield || !slot || slot->kind == no_weapon || slot->loaded == 0 ||
      !is_consumable(slot->kind)) {
    inv.using_item.reset();
    return;
  }
  use.remaining -= step;
  if (use.remaining > 0) return;
  // The reference `use` points into using_item and must not be read after this reset.
  inv.using_item.reset();
  switch (slot->kind) {
    case kind_bandage:
      // The inner min applies the cap, so 70 becomes 75 rather than 85. The outer max keeps health
      // that rose above the cap during the use: 90 stays 90.
      health = std::max(health, std::min(health + 15, 75.0f));
      shield = std::min(shield, 100.0f);
      break;
    case kind_med_kit:
      health = std::max(health, std::min(health + 100, 100.0f));
      shield = std::min(shield, 100.0f);
      break;
    default:
      shield = std::min(shield + 50, 100.0f);
      break;
  }
  // The item is spent only on completion, so a cancelled use costs nothing.
  slot->loaded -= 1;
  if (slot->loaded == 0) {
    // A used-up stack frees its slot for add_item, and the hand returns to the pickaxe.
    slot->kind = no_weapon;
    if (inv.selected != 0) switch_to_slot(inv, 0);
  }
}

}  // namespace tavorin::player
