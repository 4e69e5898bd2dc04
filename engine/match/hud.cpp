#include "match/hud.hpp"

#include <array>
#include <cmath>
#include <string_view>

#include "match/hitscan.hpp"
#include "match/local_player.hpp"
#include "match/loot.hpp"
#include "player/weapons.hpp"
#include "protocol/hud_fragments.hpp"

namespace tavorin::match {
namespace {

constexpr std::array<std::string_view, 4> piece_names{"Wall", "Floor", "Stairs", "Roof"};
constexpr std::array<std::string_view, 3> material_names{"Wood", "Stone", "Metal"};

// To the nearest whole value, halves away from zero; still a float.
float rounded(float v) { return std::round(v); }

json::Value object() { return json::Value(json::Object{}); }

json::Value float_array(std::initializer_list<float> values) {
  json::Array out;
  for (float v : values) out.emplace_back(v);
  return json::Value(std::move(out));
}

json::Value count_array(const std::array<uint32_t, 3>& values) {
  json::Array out;
  for (uint32_t v : values) out.emplace_back(v);
  return json::Value(std::move(out));
}

std::string_view piece_name(world::PieceKind kind) { return piece_names[static_cast<size_t>(kind) & 3]; }
std::string_view material_name(world::BuildMaterial m) { return material_names[std::min<size_t>(static_cast<size_t>(m), 2)]; }

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}
json::Value optional_count(const std::optional<uint32_t>& n) { return n ? json::Value(*n) : json::Value(); }

json::Value ended_json(const SoloMatch& m) {
  const player::PlayerState& p = m.local_player;
  const MatchResult& result = m.match_world.result;
  if (result.running && p.alive) return {};
  json::Value out = object();
  out.set("kills", p.kills);
  if (result.running) {
    out.set("by", optional_text(p.eliminated_by));
    out.set("place", optional_count(p.place));
    out.set("won", false);
  } else if (result.winner == local_player_id) {
    out.set("place", 1u);
    out.set("won", true);
  } else {
    out.set("by", result.winner ? json::Value(protocol::actor_display_name(m.view, *result.winner)) : json::Value());
    out.set("place", optional_count(p.place));
    out.set("won", false);
    out.set("over", true);
  }
  return out;
}

json::Value bus_json(const MatchWorld& w) {
  const float f = w.bus_progress;
  const float p = std::min(std::max(f > 0 ? f : 0.0f, 0.0f), 1.0f);
  json::Value out = object();
  out.set("at", float_array({rounded(w.bus_from[0] + (w.bus_to[0] - w.bus_from[0]) * p),
                             rounded(w.bus_from[1] + (w.bus_to[1] - w.bus_from[1]) * p)}));
  out.set("done", f >= 1);
  out.set("from", float_array({w.bus_from[0], w.bus_from[1]}));
  out.set("to", float_array({w.bus_to[0], w.bus_to[1]}));
  return out;
}

json::Value spectating_json(const SoloMatch& m) {
  const std::optional<uint32_t> id = spectated_bot(m);
  if (!id) return {};
  for (const BotState& bot : m.match_world.bot_states) {
    const player::PlayerState& b = bot.player;
    if (b.id != *id) continue;
    json::Value out = object();
    out.set("health", rounded(b.health));
    out.set("id", b.id);
    out.set("name", b.name);
    out.set("phase", player::move_phase_name(b.phase));
    out.set("pos", float_array({b.pos[0], b.pos[1], b.pos[2]}));
    out.set("shield", rounded(b.shield));
    out.set("yaw", b.yaw);
    return out;
  }
  return {};
}

json::Value slots_json(const player::InventoryState& inv) {
  std::array<protocol::InventorySlotFacts, player::slot_count> facts;
  for (size_t i = 0; i < player::slot_count; ++i) {
    const player::InventorySlot& s = inv.slots[i];
    facts[i] = {s.kind, s.rarity, static_cast<uint32_t>(s.loaded)};
  }
  const protocol::SlotWeaponLookup lookup = [](uint8_t kind, uint8_t rarity) {
    const player::WeaponProfile w = player::weapon_stats_for(kind, rarity);
    return protocol::SlotWeaponFacts{w.asset_id, w.damage, w.reload_time};
  };
  const std::vector<json::Value> values = protocol::inventory_slots_json(facts, lookup);
  return protocol::json_value_array(values);
}

}  // namespace

std::string hud_state_json(const SoloMatch& m) {
  const player::PlayerState& p = m.local_player;
  const player::InventoryState& inv = p.inventory;
  const MatchWorld& w = m.match_world;
  const float clock = w.match_time;
  const player::WeaponProfile weapon = player::active_weapon(inv);
  const player::InventorySlot* slot =
      inv.selected >= 1 && inv.selected <= player::slot_count && inv.slots[inv.selected - 1].kind != player::no_weapon
          ? &inv.slots[inv.selected - 1]
          : nullptr;

  json::Value doc = object();
  doc.set("ammo", count_array(inv.ammo));
  if (m.build_mode) {
    json::Value building = object();
    building.set("material", material_name(m.build_mode->material));
    building.set("piece", piece_name(m.build_mode->piece));
    json::Array pieces;
    for (std::string_view name : piece_names) pieces.emplace_back(name);
    building.set("pieces", json::Value(std::move(pieces)));
    doc.set("building", std::move(building));
  } else {
    doc.set("building", nullptr);
  }
  doc.set("bus", bus_json(w));
  json::Value cheats = object();
  cheats.set("aimbot", p.cheat_aimbot != 0);
  cheats.set("ammo", p.cheat_ammo != 0);
  cheats.set("fly", p.cheat_fly != 0);
  cheats.set("god", p.cheat_god != 0);
  cheats.set("noclip", p.cheat_noclip != 0);
  doc.set("cheats", std::move(cheats));
  doc.set("crouched", p.crouched != 0);
  doc.set("edit_events", m.edit_count);
  doc.set("edit_mask", m.edit_mask);
  json::Value edit_piece;
  if (m.edit_target) {
    for (const auto& [key, piece] : m.piece_map.pieces) {
      if (piece.id == *m.edit_target) edit_piece = json::Value(piece_name(piece.key.kind));
    }
  }
  doc.set("edit_piece", std::move(edit_piece));
  doc.set("edit_target", optional_count(m.edit_target));
  doc.set("editing", m.editing);
  doc.set("ended", ended_json(m));
  doc.set("feed", protocol::feed_lines_json(m.view.feed_lines));
  doc.set("feed_events", protocol::feed_events_json(m.view.feed_events));
  doc.set("feed_time", clock);
  doc.set("grounded", p.grounded != 0);
  doc.set("harvest_swings", inv.swing_count);
  doc.set("health", rounded(p.health));
  doc.set("hit", clock - m.hit_marker_time < 0.25f);
  doc.set("hurt", clock - p.last_hit_time < 0.5f);
  doc.set("jump_events", p.jump_events);
  doc.set("kills", p.kills);
  doc.set("land_events", p.land_events);
  doc.set("loaded", slot ? json::Value(static_cast<uint32_t>(slot->loaded)) : json::Value());
  doc.set("magazine", static_cast<uint32_t>(weapon.magazine));
  doc.set("materials", count_array(p.materials));
  doc.set("max_health", 100.0f);
  doc.set("max_shield", 100.0f);
  doc.set("phase", player::move_phase_name(p.phase));
  doc.set("players_left", m.view.players_left);
  doc.set("pos", float_array({rounded(p.pos[0]), rounded(p.pos[1]), rounded(p.pos[2])}));
  doc.set("prompt", optional_text(interaction_prompt(w, p)));
  doc.set("reloading", inv.reload_timer > 0);
  doc.set("reserve", weapon.ammo_type < inv.ammo.size() ? json::Value(inv.ammo[weapon.ammo_type]) : json::Value());
  doc.set("selected_material", material_name(m.build_mode ? m.build_mode->material : m.last_material));
  doc.set("shield", rounded(p.shield));
  doc.set("slot", inv.selected);
  doc.set("slots", slots_json(inv));
  doc.set("spectating", spectating_json(m));
  const bool before_jump = p.phase == player::MovePhase::warmup || p.phase == player::MovePhase::bus;
  doc.set("storm", before_jump ? json::Value() : protocol::storm_view_to_json(m.view.storm));
  doc.set("time", clock);
  const std::vector<std::string> toasts = protocol::toast_texts(m.toasts);
  doc.set("toasts", protocol::json_string_array(toasts));
  if (inv.using_item) {
    json::Value use = object();
    use.set("duration", inv.using_item->duration);
    use.set("remaining", inv.using_item->remaining);
    doc.set("using", std::move(use));
  } else {
    doc.set("using", nullptr);
  }
  doc.set("warmup", std::max(5 - clock, 0.0f));
  doc.set("weapon", weapon.display_name);
  doc.set("yaw", rounded(p.yaw));
  return json::write(doc);
}

}  // namespace tavorin::match
