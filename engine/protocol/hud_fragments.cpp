/*
 * Turns match state held as plain structs into the JSON values the HUD reads. Lists go element by
 * element into a reserved array, with feed events nesting the array built from their parts.
 * Inventory slots pass through one chain: the index picks the stored facts, the kind and rarity
 * pick the names, a caller-supplied lookup gives the weapon numbers, and one builder writes the
 * object. Nothing is kept between calls; only the team walk changes something of its caller's, the
 * cursor.
 */
#include "protocol/hud_fragments.hpp"

#include <array>
#include <utility>

namespace tavorin::protocol {

namespace {

void push_text_value(json::Array& out, std::string_view text) { out.emplace_back(text); }

// Consumables heal instead of firing.
bool is_healing_kind(std::uint8_t kind) { return kind >= 7 && kind <= 9; }

// Every slot goes through here, so pickaxe, empty and weapon slots all carry the same seven keys.
// A caller passes {} for a value that doesn't apply, which leaves that key present but null.
json::Value slot_object(json::Value asset, json::Value damage, bool healing, json::Value loaded, json::Value name,
                        json::Value rarity, json::Value reload) {
  json::Value out(json::Object{});
  out.set("asset", std::move(asset));
  out.set("damage", std::move(damage));
  out.set("healing", healing);
  out.set("loaded", std::move(loaded));
  out.set("name", std::move(name));
  out.set("rarity", std::move(rarity));
  out.set("reload", std::move(reload));
  return out;
}

json::Value team_member_json(const Actor& actor) {
  json::Value out(json::Object{});
  out.set("alive", actor.alive);
  out.set("health", actor.health);
  out.set("id", actor.id);
  out.set("name", actor.name);
  out.set("shield", actor.shield);
  return out;
}

}  // namespace

json::Value json_value_array(std::span<const json::Value> values) {
  return json::Value(json::Array(values.begin(), values.end()));
}

json::Value json_string_array(std::span<const std::string> texts) {
  json::Array out;
  out.reserve(texts.size());
  for (const std::string& text : texts) push_text_value(out, text);
  return json::Value(std::move(out));
}

json::Value json_str_array(std::span<const std::string_view> texts) {
  json::Array out;
  out.reserve(texts.size());
  for (std::string_view text : texts) push_text_value(out, text);
  return json::Value(std::move(out));
}

json::Value feed_lines_json(const std::deque<std::string>& lines) {
  json::Array out;
  out.reserve(lines.size());
  for (const std::string& line : lines) push_text_value(out, line);
  return json::Value(std::move(out));
}

// Plain wording keeps its own entry: the " eliminated " between two names comes out with the role
// "default", so joining the texts in order gives the whole line.
json::Value feed_parts_json(std::span<const FeedPart> parts) {
  json::Array out;
  out.reserve(parts.size());
  for (const FeedPart& part : parts) {
    json::Value p(json::Object{});
    p.set("role", feed_role_text(part.role));
    p.set("text", part.text);
    out.push_back(std::move(p));
  }
  return json::Value(std::move(out));
}

json::Value feed_events_json(const std::deque<FeedEvent>& events) {
  json::Array out;
  out.reserve(events.size());
  for (const FeedEvent& event : events) {
    json::Value e(json::Object{});
    e.set("at", event.at);
    e.set("id", event.id);
    e.set("parts", feed_parts_json(event.parts));
    out.push_back(std::move(e));
  }
  return json::Value(std::move(out));
}

// Returns copies of the strings, so the result stays usable after the ring drops old toasts.
std::vector<std::string> toast_texts(const std::deque<Toast>& toasts) {
  std::vector<std::string> out;
  out.reserve(toasts.size());
  for (const Toast& toast : toasts) out.push_back(toast.text);
  return out;
}

json::Value storm_view_to_json(const std::optional<StormView>& storm) {
  if (!storm) return json::Value();
  json::Value out(json::Object{});
  out.set("center", json::number_array(storm->center));
  out.set("damage", storm->damage);
  out.set("ends_in", storm->ends_in);
  out.set("next_center", json::number_array(storm->next_center));
  out.set("next_radius", storm->next_radius);
  out.set("phase", storm->phase);
  out.set("radius", storm->radius);
  out.set("shrinking", storm->shrinking);
  return out;
}

std::optional<std::string_view> weapon_kind_name(std::uint8_t kind) {
  // The position is the weapon kind, so the order must hold. is_healing_kind relies on it too: 7
  // to 9 are the last three names here.
  static constexpr std::array<std::string_view, 10> names = {
      "Pickaxe", "Assault Rifle", "Pump Shotgun", "Pistol",  "Submachine Gun",
      "Revolver", "Tactical Shotgun", "Bandage", "Med Kit", "Shield Potion"};
  if (kind >= names.size()) return std::nullopt;
  return names[kind];
}

std::string_view rarity_name(std::uint8_t rarity) {
  static constexpr std::array<std::string_view, 5> names = {"Common", "Uncommon", "Rare", "Epic", "Legendary"};
  // Unlike an unknown weapon kind, an unknown rarity still gets a name: 5 reads as "Common".
  return rarity < names.size() ? names[rarity] : names[0];
}

json::Value inventory_slot_json(std::span<const InventorySlotFacts> slots, std::size_t index,
                                const SlotWeaponLookup& weapons) {
  // Answered before the slots are touched, which also keeps the index - 1 below from wrapping
  // around at 0.
  if (index == 0) return slot_object({}, {}, false, {}, "Pickaxe", {}, {});
  // Index 3 reads slots[2]. With only two slots given, it takes default facts instead, whose kind
  // of 255 leads to the empty object below.
  const InventorySlotFacts slot = index <= slots.size() ? slots[index - 1] : InventorySlotFacts{};
  if (slot.kind == empty_slot_kind) return slot_object({}, {}, false, {}, {}, {}, {});
  json::Value name;
  // A kind without a name, such as 12, leaves the name null but still gets its other fields.
  if (auto text = weapon_kind_name(slot.kind)) name = json::Value(*text);
  // Calling an empty std::function throws, so without a lookup the asset id is empty and damage
  // and reload are 0.
  const SlotWeaponFacts facts = weapons ? weapons(slot.kind, slot.rarity) : SlotWeaponFacts{};
  return slot_object(facts.asset_id, facts.damage, is_healing_kind(slot.kind), slot.loaded, std::move(name),
                     rarity_name(slot.rarity), facts.reload_time);
}

std::vector<json::Value> inventory_slots_json(std::span<const InventorySlotFacts> slots,
                                              const SlotWeaponLookup& weapons) {
  std::vector<json::Value> out;
  out.reserve(6);
  // Always six entries, however few slots are given, so a position in the list is the slot index.
  for (std::size_t i = 0; i < 6; ++i) out.push_back(inventory_slot_json(slots, i, weapons));
  return out;
}

json::Value online_inventory_slot_json(std::span<const InventorySlotFacts> slots, std::size_t index,
                                       const SlotWeaponLookup& weapons) {
  return inventory_slot_json(slots, index, weapons);
}

std::vector<json::Value> online_inventory_slots_json(std::span<const InventorySlotFacts> slots,
                                                     const SlotWeaponLookup& weapons) {
  return inventory_slots_json(slots, weapons);
}

std::optional<json::Value> team_list_json(ActorCursor& cursor, std::uint32_t team) {
  while (cursor.next < cursor.actors.size()) {
    // The cursor moves before the test, so skipped actors and the returned member are not seen
    // again by the next call.
    const Actor& actor = cursor.actors[cursor.next++];
    // Eliminated players still match; their "alive" field tells them apart.
    if (actor.kind == ActorKind::player && actor.team == team) return team_member_json(actor);
  }
  return std::nullopt;
}

std::vector<json::Value> team_members_list(std::span<const Actor> actors, std::uint32_t team) {
  std::vector<json::Value> out;
  // Each call consumes at least one actor or returns none, so the loop ends.
  ActorCursor cursor{actors};
  while (auto member = team_list_json(cursor, team)) out.push_back(std::move(*member));
  return out;
}

}  // namespace tavorin::protocol
