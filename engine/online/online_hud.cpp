/*
 * Turns the state of an online match into JSON text for the hud, for the nearest query and for a
 * join, and finds the loot item the player can reach. Small builders each make one part of the hud
 * document and give null, or a fixed stand-still value for the bus, when their part does not
 * apply; the hud function then puts the parts under their keys and writes the text. The reach test
 * feeds the item search, the search feeds the prompt, and the prompt goes into the hud. Two clocks
 * meet here: the match's local clock times the markers, while the server's time drives the bus and
 * the wait for it. The match and the session are only read, so the order of calls does not matter.
 */
#include "online/online_hud.hpp"
#include "online/online_view.hpp"

#include <algorithm>
#include <cmath>

#include "common/json.hpp"
#include "player/weapons.hpp"
#include "protocol/hud_fragments.hpp"
#include "world/building.hpp"

namespace tavorin::online {

namespace {

using json::Value;

constexpr float reach_height = 500;
constexpr float reach_across = 300;
// Both marker times are measured on the match's local clock, so they also run while the server
// time is unknown.
constexpr double hit_marker_seconds = 0.25;
constexpr double hurt_marker_seconds = 0.5;

// Halves away from zero, still a floating value.
double rounded(double v) { return std::round(v); }

Value rounded_triple(const Vec3& v) {
  return Value(json::Array{rounded(v[0]), rounded(v[1]), rounded(v[2])});
}

// Components 0 and 1 span the ground and component 2 is the height, which is left out here because
// in_reach limits it separately.
float horizontal_distance(const Vec3& a, const protocol::Vec3& b) {
  return std::hypot(b[0] - a[0], b[1] - a[1]);
}

// The cheap tests come first, so the line of sight is worked out only for unopened items that are
// near enough. An item 400 units higher and 300 across passes both distance tests; at 500 higher
// it fails, as that limit is exclusive.
bool in_reach(const OnlineMatch& m, const protocol::Item& item) {
  const Vec3& feet = m.player.pos;
  return !item.opened && std::fabs(item.pos[2] - feet[2]) < reach_height &&
         horizontal_distance(feet, item.pos) <= reach_across && player::line_of_sight(m.world, feet, item);
}

// Without a bus the same four keys are still present, with "done" true, so a reader need not
// handle a missing object.
Value bus_json(const OnlineMatch& m, double server_time) {
  if (!m.view.bus) {
    return Value(json::Object{{"at", Value(json::Array{0, 0})},
                              {"done", true},
                              {"from", Value(json::Array{0, 0})},
                              {"to", Value(json::Array{0, 0})}});
  }
  const protocol::BusView& bus = *m.view.bus;
  // The share of the route flown, held within 0 to 1 so that the bus waits at its start and stops
  // at its end; a duration of 0 skips the division. With departure at 100, a duration of 50 and
  // server time 120 it is 0.4, and a route from 0 to 1000 puts the bus at 400.
  const float t = bus.duration > 0 ? float(std::clamp((server_time - bus.depart_at) / bus.duration, 0.0, 1.0)) : 0.0f;
  Value out = json::Object{};
  out.set("at", Value(json::Array{rounded(bus.from[0] + (bus.to[0] - bus.from[0]) * t),
                                  rounded(bus.from[1] + (bus.to[1] - bus.from[1]) * t)}));
  out.set("done", server_time >= bus.depart_at + bus.duration);
  out.set("from", Value(json::Array{bus.from[0], bus.from[1]}));
  out.set("to", Value(json::Array{bus.to[0], bus.to[1]}));
  return out;
}

// A winning team of 0 names no team: every solo player has team 0.
bool match_won(const OnlineMatch& m, const protocol::ServerMessage::End& end) {
  // A nonzero winning team settles the result alone; the winner's id counts only when the team is
  // absent or 0.
  if (end.winner_team && *end.winner_team != 0) return *end.winner_team == m.team;
  return end.winner && *end.winner == m.player.id;
}

// The end of the match is tested before the player's own death, so a player who was out earlier
// gets the final result once it arrives. Only a lost, finished match carries "over"; while neither
// case holds the value is null.
Value ended_json(const OnlineMatch& m) {
  if (m.view.end) {
    const auto& end = *m.view.end;
    if (match_won(m, end)) return Value(json::Object{{"kills", m.kills}, {"place", 1}, {"won", true}});
    Value out = json::Object{};
    out.set("by", end.winner ? Value(protocol::actor_display_name(m.view, *end.winner)) : Value());
    out.set("kills", m.kills);
    out.set("over", true);
    // The winner has place 1, so a loser whose place is not known is shown as 2.
    out.set("place", m.place ? *m.place : 2u);
    out.set("won", false);
    return out;
  }
  // The local id must be known first; before that, a player who is not alive does not count as
  // eliminated. The match goes on in this case, so an unknown place stays null instead of becoming
  // 2.
  if (m.view.you && !m.player.alive) {
    Value out = json::Object{};
    out.set("by", m.eliminated_by ? Value(*m.eliminated_by) : Value());
    out.set("kills", m.kills);
    out.set("place", m.place ? Value(*m.place) : Value());
    out.set("won", false);
    return out;
  }
  return Value();
}

// A pose without a case of its own reads as "ground", so a new airborne pose has to be added here.
std::string_view actor_phase(uint8_t pose) {
  if (pose == 2) return "skydive";
  if (pose == 3 || pose == 15) return "glide";
  return "ground";
}

Value spectating_json(const OnlineMatch& m) {
  const protocol::Actor* a = spectate_target(m);
  if (!a) return Value();
  Value out = json::Object{};
  out.set("health", rounded(a->health));
  out.set("id", a->id);
  out.set("name", a->name);
  out.set("phase", actor_phase(a->pose));
  // Takes off the offset that the "move" message adds to the local player's height, so the
  // position is at the feet, as in the player's own state.
  out.set("pos", Value(json::Array{a->pos[0], a->pos[1], a->pos[2] - body_centre_offset}));
  out.set("shield", rounded(a->shield));
  out.set("yaw", a->yaw);
  return out;
}

Value slots_json(const player::InventoryState& inv) {
  std::array<protocol::InventorySlotFacts, player::slot_count> facts{};
  // A negative loaded count is raised to 0 before the cast, since -1 as an unsigned 32-bit value
  // would read as 4294967295.
  for (size_t i = 0; i < player::slot_count; ++i) {
    facts[i] = {inv.slots[i].kind, inv.slots[i].rarity, uint32_t(std::max(inv.slots[i].loaded, 0))};
  }
  const protocol::SlotWeaponLookup weapons = [](uint8_t kind, uint8_t rarity) {
    const player::WeaponProfile p = player::weapon_stats_for(kind, rarity);
    return protocol::SlotWeaponFacts{p.asset_id, p.damage, p.reload_time};
  };
  return protocol::json_value_array(protocol::online_inventory_slots_json(facts, weapons));
}

Value building_json(const OnlineMatch& m) {
  if (m.build_material == not_building) return Value();
  Value out = json::Object{};
  out.set("material", world::build_material_name(world::BuildMaterial(m.build_material)));
  out.set("piece", world::piece_kind_name(world::PieceKind(m.build_piece)));
  out.set("pieces", Value(json::Array{"Wall", "Floor", "Stairs", "Roof"}));
  return out;
}

// The pieces are stored by their place and the target is an id, hence the walk over the whole
// collection. The result is null when no piece has that id any more.
Value edit_piece_json(const OnlineMatch& m) {
  if (!m.edit_target) return Value();
  for (const auto& [key, piece] : m.pieces.pieces) {
    if (piece.id == *m.edit_target) return Value(world::piece_kind_name(key.kind));
  }
  return Value();
}

// Seconds until the bus departs, while it is still ahead and the server time is known.
std::optional<double> seconds_to_departure(const OnlineMatch& m) {
  const std::optional<double> server_time = online_server_time(m);
  // A departure exactly at the server time counts as past, so a returned value is above 0.
  if (!m.view.bus || !server_time || !(m.view.bus->depart_at > *server_time)) return std::nullopt;
  return m.view.bus->depart_at - *server_time;
}

Value cheats_json(const protocol::CheatsView& c) {
  return Value(json::Object{
      {"aimbot", c.aimbot}, {"ammo", c.ammo}, {"fly", c.fly}, {"god", c.god}, {"noclip", c.noclip}});
}

}  // namespace

std::optional<std::size_t> nearest_reachable_item(const OnlineMatch& m) {
  std::optional<std::size_t> best;
  float best_distance = 0;
  const auto& items = m.view.items;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!in_reach(m, items[i])) continue;
    const float d = horizontal_distance(m.player.pos, items[i].pos);
    // The first item in reach is taken whatever its distance, as best_distance means nothing until
    // best is set. The strict comparison then keeps the earlier of two equally near items.
    if (!best || d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}

std::optional<std::string> online_interaction_prompt(const OnlineMatch& m) {
  if (!m.player.alive || m.player.phase != player::MovePhase::ground) return std::nullopt;
  // The index refers to the view's items as they are now, so it is used at once and not kept.
  const auto index = nearest_reachable_item(m);
  if (!index) return std::nullopt;
  const protocol::Item& item = m.view.items[*index];
  switch (item.kind) {
    case protocol::ItemKind::chest: return "Open chest";
    case protocol::ItemKind::ammo_box: return "Open ammo box";
    default: break;
  }
  // Anything but a chest or an ammo box is named by its asset, with "item" as the word for an
  // asset without a weapon name.
  const auto name = protocol::weapon_kind_name(player::weapon_kind(item.asset));
  return "Pick up " + std::string(name ? *name : "item");
}

// The keys are set in byte order, which the header promises for the text, so a new key belongs at
// its sorted place; "edit_target" precedes "editing" because the underscore sorts before the
// letter i.
std::string match_hud_json(const OnlineMatch& m) {
  const player::PlayerState& p = m.player;
  const player::InventoryState& inv = p.inventory;
  const player::WeaponProfile weapon = player::active_weapon(inv);
  const std::optional<double> server_time = online_server_time(m);
  // An unknown server time becomes 0 for "time" and for the bus, while "waiting" is null then.
  const double time = server_time.value_or(0.0);

  Value hud = json::Object{};
  hud.set("admin", m.view.admin);
  hud.set("ammo", json::number_array(std::span<const uint32_t>(inv.ammo)));
  hud.set("building", building_json(m));
  hud.set("bus", bus_json(m, time));
  hud.set("cheats", cheats_json(m.cheats));
  hud.set("crouched", p.crouched != 0);
  hud.set("edit_events", m.edit_events);
  hud.set("edit_mask", m.edit_mask);
  hud.set("edit_piece", edit_piece_json(m));
  hud.set("edit_target", m.edit_target ? Value(*m.edit_target) : Value());
  hud.set("editing", m.editing);
  hud.set("ended", ended_json(m));
  hud.set("error", m.view.error ? Value(*m.view.error) : Value());
  hud.set("feed", protocol::feed_lines_json(m.view.feed_lines));
  hud.set("feed_events", protocol::feed_events_json(m.view.feed_events));
  hud.set("feed_time", m.clock);
  hud.set("grounded", p.grounded != 0);
  hud.set("harvest_swings", inv.swing_count);
  hud.set("health", rounded(p.health));
  hud.set("hit", m.clock - m.last_hit_at < hit_marker_seconds);
  hud.set("hurt", m.clock - m.last_hurt_at < hurt_marker_seconds);
  hud.set("jump_events", p.jump_events);
  hud.set("kills", m.kills);
  hud.set("land_events", p.land_events);
  // Slots count from 1 while the array counts from 0, and a selection of 0 has no entry. The range
  // test must therefore come before the lookup; without a weapon in the slot "loaded" is null.
  const bool slot_holds = inv.selected >= 1 && inv.selected <= player::slot_count &&
                          inv.slots[inv.selected - 1].kind != player::no_weapon;
  hud.set("loaded", slot_holds ? Value(inv.slots[inv.selected - 1].loaded) : Value());
  hud.set("magazine", weapon.magazine);
  hud.set("materials", json::number_array(std::span<const uint32_t>(p.materials)));
  hud.set("max_health", 100.0);
  hud.set("max_shield", 100.0);
  hud.set("mode", protocol::team_mode_text(m.view.mode));
  hud.set("online", true);
  hud.set("phase", player::move_phase_name(p.phase));
  hud.set("players_left", m.view.players_left);
  hud.set("pos", rounded_triple(p.pos));
  const auto prompt = online_interaction_prompt(m);
  hud.set("prompt", prompt ? Value(*prompt) : Value());
  hud.set("reloading", inv.reload_timer > 0);
  // The no_ammo value is sorted out first; the remainder then keeps the index within 0 to 2.
  hud.set("reserve", weapon.ammo_type == player::no_ammo ? Value() : Value(inv.ammo[weapon.ammo_type % 3]));
  // In build mode the material in use is shown, otherwise the one remembered for the next time.
  const uint8_t material = m.build_material != not_building ? m.build_material : m.selected_material;
  hud.set("selected_material", world::build_material_name(world::BuildMaterial(material)));
  hud.set("shield", rounded(p.shield));
  hud.set("slot", inv.selected);
  hud.set("slots", slots_json(inv));
  hud.set("spectating", spectating_json(m));
  // The storm is withheld as null until the player has left the bus.
  const bool riding = p.phase == player::MovePhase::warmup || p.phase == player::MovePhase::bus;
  hud.set("storm", riding ? Value() : protocol::storm_view_to_json(m.view.storm));
  hud.set("team", m.team);
  hud.set("team_members", protocol::json_value_array(
                              protocol::team_members_list(protocol::newest_actors(m.view.bridge), m.team)));
  hud.set("time", time);
  hud.set("toasts", protocol::json_string_array(protocol::toast_texts(m.toasts)));
  if (inv.using_item) {
    hud.set("using", Value(json::Object{{"duration", inv.using_item->duration},
                                        {"remaining", inv.using_item->remaining}}));
  } else {
    hud.set("using", Value());
  }
  const std::optional<double> waiting = seconds_to_departure(m);
  hud.set("waiting", waiting ? Value(*waiting) : Value());
  hud.set("weapon", weapon.display_name);
  hud.set("yaw", rounded(p.yaw));
  return json::write(hud);
}

// The distance here includes the height, unlike the one for items. "bots_alive" carries the number
// of players left, and "item" is null whatever lies nearby.
std::string nearest_query_json(const OnlineMatch& m) {
  const protocol::Actor* best = nullptr;
  float best_distance = 0;
  const Vec3& feet = m.player.pos;
  for (const protocol::Actor& a : protocol::newest_actors(m.view.bridge)) {
    // Only the dead and the local player are passed over, so a teammate can be the nearest actor.
    if (!a.alive || a.id == m.player.id) continue;
    const float d = std::hypot(a.pos[0] - feet[0], a.pos[1] - feet[1], a.pos[2] - feet[2]);
    if (!best || d < best_distance) {
      best = &a;
      best_distance = d;
    }
  }
  Value doc = json::Object{};
  doc.set("bot", best ? Value(json::Object{{"distance", rounded(best_distance)}, {"name", best->name}}) : Value());
  doc.set("bots_alive", m.view.players_left);
  doc.set("item", Value());
  doc.set("items", uint64_t(m.view.items.size()));
  doc.set("pos", Value(json::Array{feet[0], feet[1], feet[2]}));
  return json::write(doc);
}

std::string online_join_json(const OnlineSession& session, const OnlineMatch& m) {
  // This reason is the connection's own text; "error" is what the server last reported, and either
  // can be null without the other.
  const auto [state, reason] = connection_state_name(session);
  const std::optional<double> waiting = seconds_to_departure(m);
  Value doc = json::Object{};
  doc.set("error", m.view.error ? Value(*m.view.error) : Value());
  doc.set("match", m.view.match_id);
  doc.set("mode", protocol::team_mode_text(m.view.mode));
  doc.set("reason", reason ? Value(*reason) : Value());
  doc.set("state", state);
  doc.set("team", m.view.team);
  doc.set("url", session.address);
  doc.set("waiting", waiting ? Value(*waiting) : Value());
  doc.set("welcomed", m.view.you.has_value());
  doc.set("you", m.view.you ? Value(*m.view.you) : Value());
  return json::write(doc);
}

}  // namespace tavorin::online
