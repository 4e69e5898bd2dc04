/*
 * Applies what the server reports to the local player, the placed pieces and the shared collision
 * world. apply_online_message is the way in: it moves the match clock on, runs the helper for the
 * message's type, and then passes the message to the common view. A teleport turned into a bus
 * position stops before the view, and a state goes to the view first, because the player then
 * copies its numbers from what the view kept. The helpers share the admin teleport window, which
 * queue_admin_command opens and a teleport or an error closes. Prop damage and piece colliders
 * need a collision world attached beforehand.
 */
#include "online/online_match.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <unordered_set>

#include "player/island.hpp"
#include "player/weapons.hpp"
#include "world/building_geometry.hpp"
#include "world/props.hpp"

namespace tavorin::online {

namespace {

using protocol::ServerMessage;

// The most rounds a slot of each kind can hold, by kind code.
constexpr std::array<int32_t, player::kind_count> loaded_limit = {0, 30, 5, 16, 25, 6, 8, 15, 3, 2};

// The share of the route covered, held between 0 and 1. With departure at 100 and a duration of
// 40, time 110 gives 0.25, time 90 gives 0 and time 150 gives 1.
double progress_on_route(const protocol::BusView& bus, double server_time) {
  // Written as a negation so that a NaN duration also ends here, along with zero and negative
  // ones, before the division.
  if (!(bus.duration > 0)) return 0;
  return std::clamp((server_time - bus.depart_at) / bus.duration, 0.0, 1.0);
}

}  // namespace

std::optional<double> online_server_time(const OnlineMatch& m) {
  if (!m.view.bridge.clock_offset) return std::nullopt;
  return m.clock + *m.view.bridge.clock_offset;
}

void put_on_bus_route(player::PlayerState& player, const protocol::BusView& bus, double server_time) {
  const double t = progress_on_route(bus, server_time);
  // The mix is done in double and narrowed to float once. From 0 to 1000 at t = 0.25 gives 250.
  // Only x and y move; the height stays that of the route's start.
  player.pos = {float(bus.from[0] + t * (double(bus.to[0]) - bus.from[0])),
                float(bus.from[1] + t * (double(bus.to[1]) - bus.from[1])), bus.from[2]};
  player.velocity = {0, 0, 0};
}

namespace {

void select_slot(player::PlayerState& player, uint64_t slot) { player::switch_to_slot(player.inventory, slot); }

// What holds a number that is not finite is left out throughout: the spawn, the bus
// route and the time of a welcome, an actor, a piece, a prop, the item use, a teleport's
// position; so is a place beyond the island's reach (the spawn, the route, an actor, a
// teleport's position). The view's own update says what went.
void apply_welcome(OnlineMatch& m, const ServerMessage::Welcome& w) {
  // Later messages are matched against this id: the player's own actor, its eliminations and its
  // materials.
  m.player.id = w.you;
  m.team = w.team;
  // From body centre to feet: a spawn height of 590 puts the feet at 500. An unusable spawn leaves
  // the position as it was.
  if (protocol::within_reach(w.spawn)) m.player.pos = {w.spawn[0], w.spawn[1], w.spawn[2] - body_centre_offset};
  // Without a usable route or time the bus cannot be known to wait.
  const bool waiting = w.bus && protocol::all_finite(*w.bus) && protocol::within_reach(*w.bus) &&
                       std::isfinite(w.time) && w.bus->depart_at > w.time;
  // A departure at 60 seen at time 45 means waiting on the ground; seen at 60 or later the player
  // is already on the bus, off the ground.
  m.player.phase = waiting ? player::MovePhase::warmup : player::MovePhase::bus;
  m.player.grounded = waiting ? 1 : 0;
}

// The player's own actor in the state the view just kept (the one kept last): its
// numbers are finite and within reach, as the view keeps no other.
void apply_state(OnlineMatch& m, double now) {
  if (!m.view.you) return;
  const auto actors = protocol::newest_actors(m.view.bridge);
  const auto it = std::find_if(actors.begin(), actors.end(),
                               [&](const protocol::Actor& a) { return a.id == m.player.id; });
  if (it == actors.end()) return;
  player::PlayerState& p = m.player;
  // The sums are compared before the new values overwrite the old ones below. Going from 100 + 50
  // to 100 + 20 counts as being hurt and ends the emote; an equal or larger total does not.
  if (p.health + p.shield > it->health + it->shield) {
    m.last_hurt_at = now;
    p.emote_started_at.reset();
  } else if (p.emote_started_at && it->emote_started_at) {
    // The server's start time replaces the local one only when both sides have an emote running;
    // an emote known to one side alone is left as it is.
    p.emote_started_at = *it->emote_started_at;
    if (it->pose == 12 || it->pose == 38) p.emote_pose = it->pose;
  }
  p.health = it->health;
  p.shield = it->shield;
  if (p.alive && !it->alive) {
    p.alive = 0;
    // The count is read after the view took this state in, so 4 players left gives place 5. A
    // place already set by an elimination message stays.
    if (!m.place) m.place = m.view.players_left + 1;
  }
}

void apply_eliminated(OnlineMatch& m, const ServerMessage::Eliminated& e) {
  player::PlayerState& p = m.player;
  // Counted before the return below, since a kill concerns another victim. Eliminating oneself
  // adds nothing.
  if (e.by && *e.by == p.id && e.victim != p.id) m.kills += 1;
  if (e.victim != p.id) return;
  p.alive = 0;
  p.health = 0;
  p.shield = 0;
  p.velocity = {0, 0, 0};
  p.emote_started_at.reset();
  if (e.cause == protocol::EliminationCause::storm) {
    m.eliminated_by = "the storm";
  } else if (e.by) {
    m.eliminated_by = protocol::actor_display_name(m.view, *e.by);
  } else {
    m.eliminated_by = "a fall";
  }
  // The view has not seen this message yet, so its count is the one from before: 5 gives place 5.
  // A count of 0 gives place 1, so no place is 0.
  if (!m.place) m.place = m.view.players_left == 0 ? 1 : m.view.players_left;
}

void apply_inventory(OnlineMatch& m, const ServerMessage::Inventory& message) {
  player::InventoryState& inv = m.player.inventory;
  const protocol::InventoryView& view = message.inventory;
  for (size_t i = 0; i < player::slot_count; ++i) {
    // Each slot is built afresh, so one that is absent, empty or holds an unknown weapon name ends
    // up as a default slot and keeps nothing of its former content.
    player::InventorySlot slot;
    if (i < view.slots.size() && view.slots[i]) {
      const protocol::SlotView& s = *view.slots[i];
      const player::WeaponKind kind = player::weapon_kind(s.weapon);
      if (kind < player::kind_count) {
        slot.kind = kind;
        slot.rarity = player::rarity_from_name(s.weapon);
        // The smaller value is picked while still unsigned, so a huge count is cut before it
        // becomes an int32_t. For kind 1, whose limit is 30, a count of 45 becomes 30.
        slot.loaded = int32_t(std::min<uint32_t>(s.loaded, uint32_t(loaded_limit[kind])));
      }
    }
    inv.slots[i] = slot;
  }
  inv.ammo = view.ammo;
  // Runs after the slots are filled, because it looks at their new content. Choice n stands for
  // slots[n - 1] and 0 for none of them; a choice that points at an empty slot is ignored.
  if (view.selected && *view.selected < 6 && *view.selected != inv.selected) {
    const uint32_t n = *view.selected;
    const bool empty_slot = n >= 1 && inv.slots[n - 1].kind == player::no_weapon;
    if (!empty_slot) select_slot(m.player, n);
  }
  if (!std::isfinite(view.using_remaining) || !std::isfinite(view.using_duration)) {
    // The use as it was: the server's word on it is unusable.
  } else if (view.using_remaining > 0) {
    // Built after the selection is settled, so the use names the slot chosen now, with the health
    // and shield of this moment.
    inv.using_item = player::ConsumableUse{inv.selected, view.using_remaining, view.using_duration,
                                          m.player.health, m.player.shield};
  } else {
    inv.using_item.reset();
  }
  // The selected slot may have been emptied by this very message without a new choice; the player
  // then falls back to choice 0.
  if (inv.selected >= 1 && inv.selected <= player::slot_count &&
      inv.slots[inv.selected - 1].kind == player::no_weapon) {
    select_slot(m.player, 0);
  }
  for (const std::string& got : message.got) add_toast(m, got);
}

// False when the message was turned into a bus position and must go no further.
bool apply_teleport(OnlineMatch& m, const ServerMessage::Teleport& t, double now) {
  // Read before the next line closes the window, so one admin command lets at most one teleport
  // take the player off the bus.
  const bool may_leave_bus = m.view.admin && now <= m.admin_teleport_until;
  m.admin_teleport_until = OnlineMatch::never;
  player::PlayerState& p = m.player;
  const bool on_bus = p.phase == player::MovePhase::bus;
  // On the bus the route decides the position, not the teleport. Without a clock offset or a route
  // there is nothing to compute it from, and the teleport is applied as sent.
  if (on_bus && !may_leave_bus) {
    const auto& offset = m.view.bridge.clock_offset;
    if (offset && m.view.bus) {
      put_on_bus_route(p, *m.view.bus, m.clock + *offset);
      return false;
    }
  }
  p.pos = {t.pos[0], t.pos[1], t.pos[2] - body_centre_offset};
  p.landing = player::LandingState::none;
  p.velocity = {0, 0, 0};
  if (on_bus) player::leave_bus(p);
  const float ground = player::ground_height(m.world, p.pos[0], p.pos[1]);
  // Feet up to 1 unit above the ground, or below it, count as standing: over ground at 200, a
  // height of 201 does and 202 does not. This comes after leave_bus so that the ground phase has
  // the last word; a warmup stays a warmup.
  if (p.pos[2] - 1 <= ground) {
    p.grounded = 1;
    if (p.phase != player::MovePhase::warmup) p.phase = player::MovePhase::ground;
  }
  return true;
}

void apply_cheats(OnlineMatch& m, const ServerMessage::Cheats& c) {
  m.cheats = c.cheats;
  m.player.cheat_fly = c.cheats.fly;
  m.player.cheat_noclip = c.cheats.noclip;
  m.player.cheat_ammo = c.cheats.ammo;
  m.player.cheat_aimbot = c.cheats.aimbot;
  // The ammo cheat is kept in the player and in its inventory; both must change together.
  m.player.inventory.infinite_ammo = c.cheats.ammo;
  add_toast(m, c.said);
}

// The server's edge byte: 0 is the cell's +x side, anything else its +y side.
uint8_t piece_edge(const protocol::BuildView& b) { return b.edge == 0 ? 0 : 1; }

world::PlacedPiece placed_from(const protocol::BuildView& b) {
  world::PlacedPiece piece;
  // The casts rely on apply_builds having dropped piece and material codes outside their ranges. A
  // turn is reduced to 0 to 3, so 5 becomes 1.
  piece.key = {b.cell[0], b.cell[1], b.cell[2], piece_edge(b), world::PieceKind(b.piece)};
  piece.id = b.id;
  piece.health = b.health;
  piece.elevation = b.elevation;
  piece.edit_mask = b.edit_mask;
  piece.turn = uint8_t(b.turn % 4);
  piece.material = world::BuildMaterial(b.material);
  return piece;
}

void place_colliders(OnlineMatch& m, const std::vector<world::PlacedPiece>& used) {
  auto collision = m.world.collision.borrow_mut();
  // The whole set is taken out and put in again for each report. build_colliders is the only
  // record of which instances belong to this match, so it must list exactly those still in the
  // world.
  for (uint32_t slot : m.build_colliders) world::remove_instance(*collision, slot);
  m.build_colliders.clear();
  world::register_piece_shapes(*collision);
  // Many pieces share a shape. Each shape id is looked at once per call, and its mesh is made only
  // if the world does not have it yet.
  std::unordered_set<int32_t> checked;
  for (const world::PlacedPiece& piece : used) {
    const int32_t shape = world::piece_shape_id(piece);
    if (checked.insert(shape).second && !world::has_mesh_shape(*collision, shape)) {
      if (auto collider = world::piece_collider(piece)) world::add_mesh_shape(*collision, shape, std::move(*collider), {});
    }
    if (auto slot = world::insert_instance(*collision, shape, world::piece_transform(piece), piece.id)) {
      m.build_colliders.insert(*slot);
    }
  }
}

void apply_builds(OnlineMatch& m, const ServerMessage::Builds& b) {
  // Materials are taken only after a welcome gave the player an id, and only when the report names
  // that id.
  if (m.view.you && b.materials_for == m.player.id) m.player.materials = b.materials;
  std::vector<world::PlacedPiece> used;
  for (const protocol::BuildView& view : b.pieces) {
    // The negated range also refuses NaN. An elevation of 0 is accepted, one equal to level_units
    // is not.
    if (!protocol::all_finite(view) || !(view.elevation >= 0 && view.elevation < world::level_units)) continue;
    if (view.piece >= world::piece_kind_count || view.material >= world::build_material_count) continue;
    used.push_back(placed_from(view));
  }
  if (m.world.collision) place_colliders(m, used);
  // The report replaces all pieces, so one missing from it is gone. If two entries share a key,
  // the later one stays in the map.
  m.pieces = world::PieceMap{};
  for (const world::PlacedPiece& piece : used) m.pieces.pieces.insert_or_assign(piece.key, piece);
  // A pending placement ends once a piece stands under its key, whoever placed it; the others go
  // on waiting.
  std::erase_if(m.pending_builds, [&](const auto& entry) { return m.pieces.pieces.contains(entry.first); });
}

}  // namespace

OnlineMatch new_online_match(world::HeightMap terrain, std::string name) {
  OnlineMatch m;
  m.player = player::new_player(std::move(name), 0);
  // The range must be taken before the terrain is moved into the match on the next line.
  const player::TerrainRange range = player::terrain_range(terrain.heights);
  m.world.height_map = std::move(terrain);
  m.world.terrain_low = range.low;
  m.world.terrain_high = range.high;
  return m;
}

void attach_collision_world(OnlineMatch& m, Shared<world::CollisionWorld> collision) {
  if (collision) {
    // The borrow ends with this block, before the handle is moved into the match.
    auto world = collision.borrow_mut();
    world::reset_prop_damage(*world);
    world::mark_match_loot(*world);
  }
  m.world.collision = std::move(collision);
}

void release_collision_world(OnlineMatch& m) {
  if (m.world.collision) {
    auto collision = m.world.collision.borrow_mut();
    // Uses the recorded slots, so it must run before build_colliders is cleared and before the
    // handle is dropped.
    for (uint32_t slot : m.build_colliders) world::remove_instance(*collision, slot);
    world::reset_prop_damage(*collision);
  }
  m.build_colliders.clear();
  m.world.collision = {};
}

void queue_admin_command(OnlineMatch& m, std::string command) {
  if (!m.view.admin) return;
  // Checked before the command is moved into the queue. At clock 50 the window lasts until 60.
  if (command.starts_with("tp:") || command == "surface" || command == "undermap") {
    m.admin_teleport_until = m.clock + admin_teleport_window;
  }
  m.outgoing.push_back({protocol::ClientMessage::Admin{std::move(command)}});
}

void add_toast(OnlineMatch& m, std::string text) {
  m.toasts.push_back({m.clock, std::move(text)});
  while (m.toasts.size() > toast_capacity) m.toasts.pop_front();
}

void apply_online_message(OnlineMatch& m, ServerMessage message, double now) {
  if (now > m.clock) m.clock = now;
  // A message made in memory carries no reader's flag: look for itself.
  if (!message.non_finite) message.non_finite = protocol::has_non_finite(message);
  bool goes_on = true;
  std::visit(
      [&](auto& body) {
        using T = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<T, ServerMessage::Props>) {
          // This return leaves only the visitor, so the view still receives the message.
          if (!m.world.collision) return;
          auto collision = m.world.collision.borrow_mut();
          for (const protocol::PropState& prop : body.props) {
            if (!protocol::all_finite(prop)) continue;
            world::apply_prop_damage(*collision, prop.mesh, Transform{prop.at}, prop.damage);
          }
        } else if constexpr (std::is_same_v<T, ServerMessage::Welcome>) {
          apply_welcome(m, body);
        } else if constexpr (std::is_same_v<T, ServerMessage::Builds>) {
          apply_builds(m, body);
        } else if constexpr (std::is_same_v<T, ServerMessage::Eliminated>) {
          apply_eliminated(m, body);
        } else if constexpr (std::is_same_v<T, ServerMessage::Error>) {
          m.admin_teleport_until = OnlineMatch::never;
          // A refusal does not say which placement it concerns, so all pending ones are dropped.
          if (body.reason.find("building") != std::string::npos) m.pending_builds.clear();
          add_toast(m, body.reason);
        } else if constexpr (std::is_same_v<T, ServerMessage::Inventory>) {
          apply_inventory(m, body);
        } else if constexpr (std::is_same_v<T, ServerMessage::Hit>) {
          m.last_hit_at = now;
          if (body.eliminated) add_toast(m, "Eliminated");
        } else if constexpr (std::is_same_v<T, ServerMessage::Teleport>) {
          // A position out of reach leaves the player and the admin window untouched, and the
          // message still goes on to the view.
          if (protocol::within_reach(body.pos)) goes_on = apply_teleport(m, body, now);
        } else if constexpr (std::is_same_v<T, ServerMessage::Cheats>) {
          apply_cheats(m, body);
        }
      },
      message.body);
  if (!goes_on) return;
  // Asked before the message is moved into the view, after which its body can no longer be relied
  // on.
  const bool state = std::holds_alternative<ServerMessage::State>(message.body);
  // A state speaks for the player only when the view keeps it on arrival as its newest:
  // one held back off the match clock (or before any clock is agreed), a repeat, or one
  // older than the newest kept changes nothing, the player's status, health and place
  // included.
  if (protocol::apply_server_message(m.view, std::move(message), now) && state) apply_state(m, now);
}

}  // namespace tavorin::online
