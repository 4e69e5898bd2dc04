#pragma once
// The pieces that both "hud" answers (the offline and the online match) put into their
// documents: the kill feed, toasts, the storm, inventory slots, team members, and the
// small builders that turn lists into JSON arrays. Documents are JSON values written by
// `json::write`, which orders keys and writes numbers as the documents need.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "protocol/match_view.hpp"
#include "protocol/protocol.hpp"

namespace tavorin::protocol {

// One entry of a match's toast ring: when it was shown (match clock seconds) and what
// it says. The HUD lists only the texts.
struct Toast {
  double time = 0;
  std::string text;
};

// Array builders, in list order.
json::Value json_value_array(std::span<const json::Value> values);
json::Value json_string_array(std::span<const std::string> texts);
json::Value json_str_array(std::span<const std::string_view> texts);

// The kill-feed lines, oldest first.
json::Value feed_lines_json(const std::deque<std::string>& lines);
// The feed events, oldest first, each {"at", "id", "parts"}.
json::Value feed_events_json(const std::deque<FeedEvent>& events);
// Each part as {"role", "text"}, in order.
json::Value feed_parts_json(std::span<const FeedPart> parts);

// The toasts' texts, oldest first.
std::vector<std::string> toast_texts(const std::deque<Toast>& toasts);

// Null without a storm, else its eight fields under their protocol names.
json::Value storm_view_to_json(const std::optional<StormView>& storm);

// One of the five inventory slots behind the pickaxe, as the HUD reads it.
struct InventorySlotFacts {
  std::uint8_t kind = 255;  // weapon kind; 255: the slot is empty
  std::uint8_t rarity = 0;
  std::uint32_t loaded = 0;
};
inline constexpr std::uint8_t empty_slot_kind = 255;

// What the weapon table says of a kind at a rarity (its entry for the pair, else the
// kind's defaults). The weapon table belongs to the match code, which passes it in.
struct SlotWeaponFacts {
  std::string asset_id;
  float damage = 0;
  float reload_time = 0;
};
using SlotWeaponLookup = std::function<SlotWeaponFacts(std::uint8_t kind, std::uint8_t rarity)>;

// "Pickaxe", "Assault Rifle", ... "Shield Potion" for weapon kinds 0..9; none above.
std::optional<std::string_view> weapon_kind_name(std::uint8_t kind);
// "Common" .. "Legendary" for rarities 0..4; "Common" for any higher code.
std::string_view rarity_name(std::uint8_t rarity);

// The slot object for index 0 (the pickaxe) to 5: {"asset", "damage", "healing",
// "loaded", "name", "rarity", "reload"}. `slots` are the inventory's slots 1..5; an
// index past them reads as an empty slot.
json::Value inventory_slot_json(std::span<const InventorySlotFacts> slots, std::size_t index,
                                const SlotWeaponLookup& weapons);
// The six slot objects, indices 0 to 5.
std::vector<json::Value> inventory_slots_json(std::span<const InventorySlotFacts> slots,
                                              const SlotWeaponLookup& weapons);
// The online match's names for the same two writers.
json::Value online_inventory_slot_json(std::span<const InventorySlotFacts> slots, std::size_t index,
                                       const SlotWeaponLookup& weapons);
std::vector<json::Value> online_inventory_slots_json(std::span<const InventorySlotFacts> slots,
                                                     const SlotWeaponLookup& weapons);

// The next player (not bot) of the team as {"alive", "health", "id", "name", "shield"},
// advancing the cursor past it; none when the actors are exhausted.
std::optional<json::Value> team_list_json(ActorCursor& cursor, std::uint32_t team);
// Every such member of the list, in list order.
std::vector<json::Value> team_members_list(std::span<const Actor> actors, std::uint32_t team);

}  // namespace tavorin::protocol
