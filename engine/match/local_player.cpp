#include "match/local_player.hpp"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>

#include "characters/custom_cosmetics.hpp"
#include "characters/pose_table.hpp"
#include "common/vec3.hpp"
#include "match/bot_cover.hpp"
#include "match/hitscan.hpp"
#include "match/loot.hpp"
#include "match/solo_tick.hpp"
#include "player/camera.hpp"
#include "world/building_geometry.hpp"
#include "world/collide.hpp"
#include "world/props.hpp"

namespace tavorin::match {
namespace {

using world::BuildMaterial;
using world::PieceKind;

bool in_air_phase(player::MovePhase phase) {
  return phase == player::MovePhase::bus || phase == player::MovePhase::skydive || phase == player::MovePhase::glide;
}

bool pressed(const player::MatchInput& input, std::string_view name) {
  return std::find(input.events.begin(), input.events.end(), name) != input.events.end();
}

Vec3 local_eye(const player::PlayerState& p) {
  return {p.pos[0], p.pos[1], p.pos[2] + (p.crouched ? 110.0f : 160.0f)};
}

// The view ray of edit mode: the camera ray moved forward to the point nearest the eye.
struct ViewRay {
  Vec3 origin;
  Vec3 direction;
};
ViewRay edit_view_ray(const player::PlayerState& player, const ViewCamera& camera) {
  const Vec3 d = view_direction(camera.yaw, camera.pitch);
  const Vec3 eye = local_eye(player);
  const float along = std::max(
      0.0f, (eye[0] - camera.x) * d[0] + (eye[1] - camera.y) * d[1] + (eye[2] - camera.z) * d[2]);
  return {{camera.x + d[0] * along, camera.y + d[1] * along, camera.z + d[2] * along}, d};
}

const world::PlacedPiece* piece_by_id(const world::PieceMap& map, uint32_t id) {
  for (const auto& [key, piece] : map.pieces) {
    if (piece.id == id) return &piece;
  }
  return nullptr;
}

// Slot n (1..5) holds a weapon or consumable.
bool slot_holds_item(const player::InventoryState& inv, uint64_t n) {
  const player::WeaponKind kind = inv.slots[n - 1].kind;
  return kind >= 1 && kind <= 254;
}

void select_slot(player::InventoryState& inv, uint64_t n) {
  if (inv.selected != n) player::switch_to_slot(inv, n);
}

void enter_build_mode(SoloMatch& m, PieceKind kind) {
  const BuildMaterial material = m.build_mode ? m.build_mode->material : m.last_material;
  m.build_mode = BuildMode{kind, material};
}

void handle_key(SoloMatch& m, const std::string& name, float now) {
  player::InventoryState& inv = m.local_player.inventory;
  if (m.editing) {
    if (name == "KeyG" || name == "Enter") {
      m.edit_confirm = true;
    } else if (name == "Backspace") {
      m.editing = false;
      m.hold_until_release = true;
      m.edit_mask = 0;
    } else if (name == "Digit0") {
      m.edit_mask = 0;
    } else if (const auto n = world::key_number(name, "Digit"); n && *n >= 1 && *n <= 9) {
      m.edit_mask ^= static_cast<uint16_t>(1u << (*n - 1));
    }
    return;
  }
  if (const auto material = world::material_from_key(
          name, m.build_mode ? std::optional(m.build_mode->material) : std::nullopt)) {
    m.last_material = *material;
    if (m.build_mode) m.build_mode->material = *material;
    return;
  }
  if (name == "KeyG") {
    m.build_mode.reset();
    m.editing = true;
    m.edit_target.reset();
    m.edit_mask = 0;
    m.edit_swept = 0;
  } else if (name == "KeyV") {
    enter_build_mode(m, PieceKind::floor);
    m.last_piece = PieceKind::floor;
  } else if (name == "KeyQ") {
    if (m.build_mode) {
      m.build_mode.reset();
    } else {
      m.build_mode = BuildMode{m.last_piece, m.last_material};
    }
  } else if (name == "KeyR") {
    if (m.build_mode) {
      m.build_turn = static_cast<uint8_t>((m.build_turn + 1) % 4);
    } else {
      player::start_reload(inv);
    }
  } else if (name == "KeyF") {
    m.build_mode.reset();
    select_slot(inv, 0);
  } else if (name == "KeyE") {
    if (auto texts = open_chest(m.match_world, m.local_player)) {
      for (std::string& text : *texts) push_toast(m, now, std::move(text));
    }
  } else if (name.size() == 2 && name[0] == 'F' && name[1] >= '1' && name[1] <= '4') {
    const auto kind = static_cast<PieceKind>(name[1] - '1');
    enter_build_mode(m, kind);
    m.last_piece = kind;
  } else if (const auto n = world::key_number(name, "Digit"); n && *n >= 1 && *n <= 5) {
    if (slot_holds_item(inv, *n)) {
      m.build_mode.reset();
      select_slot(inv, *n);
    }
  }
}

void search_edit_target(SoloMatch& m, const ViewCamera& camera, const player::MatchInput& input,
                        bool aim_pressed) {
  uint16_t start_mask = 0;
  if (!m.piece_map.pieces.empty()) {
    const ViewRay ray = edit_view_ray(m.local_player, camera);
    const world::PlacedPiece* best = nullptr;
    float best_distance = 0;
    for (const auto& [key, piece] : m.piece_map.pieces) {
      const world::EditTileHit hit = world::pick_edit_tile(piece, ray.origin, ray.direction);
      if (hit.found && (!best || hit.distance < best_distance)) {
        best = &piece;
        best_distance = hit.distance;
      }
    }
    if (best) {
      bool accepted = true;
      if (const auto& collision = m.match_world.terrain.collision) {
        const Vec3 end{ray.origin[0] + ray.direction[0] * best_distance,
                       ray.origin[1] + ray.direction[1] * best_distance,
                       ray.origin[2] + ray.direction[2] * best_distance};
        const world::SegmentHit h = world::segment_cast(*collision.borrow(), ray.origin, end);
        accepted = h.kind == world::hit_nothing || h.t >= 0.99f || h.owner == best->id;
      }
      if (accepted) {
        m.edit_target = best->id;
        start_mask = best->edit_mask;
      }
    }
  }
  m.edit_mask = world::apply_edit_digits(start_mask, input.events, aim_pressed);
}

void try_place_piece(SoloMatch& m, float now) {
  player::PlayerState& p = m.local_player;
  MatchWorld& w = m.match_world;
  const BuildMode mode = *m.build_mode;
  const float ground = player::support_height(w.terrain, p.pos[0], p.pos[1], p.pos[2]);
  const auto target =
      world::build_target(p.pos, p.yaw, p.pitch, mode.piece, ground, m.piece_map, m.build_turn);
  if (!target) return;
  if (now - m.last_build_try < build_spacing) return;
  if (world::find_piece(m.piece_map, target->key)) return;
  const auto material = static_cast<size_t>(mode.material);
  if (p.materials[material] < piece_cost && !p.cheat_ammo) {
    std::string name(world::build_material_name(mode.material));
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    push_toast(m, now, "Not enough " + name);
    m.last_build_try = now;
    return;
  }
  m.last_build_try = now;
  const world::PiecePlacement placed = world::place_piece(m.piece_map, target->key, mode.material, target->turn);
  if (!placed.placed) return;
  p.inventory.using_item.reset();
  world::PlacedPiece* piece = world::find_piece(m.piece_map, target->key);
  piece->elevation = target->elevation;
  if (!p.cheat_ammo) p.materials[material] -= piece_cost;
  if (!w.terrain.collision) w.terrain.collision = Shared<world::CollisionWorld>::make(world::new_collision_world());
  auto collision = w.terrain.collision.borrow_mut();
  world::register_piece_shapes(*collision);
  const auto slot = world::insert_instance(*collision, world::unedited_piece_shape_id(piece->key.kind),
                                           world::piece_transform(*piece), placed.id);
  if (slot) m.piece_instances[placed.id] = *slot;
}

bool offhand_pickaxe(const player::PlayerState& p) {
  return p.pickaxe && characters::custom_pickaxe_offhand(*p.pickaxe).has_value();
}

void run_trigger(SoloMatch& m, const player::MatchInput& input, const ViewCamera& camera, float now) {
  player::PlayerState& p = m.local_player;
  player::InventoryState& inv = p.inventory;
  const player::WeaponKind kind = held_weapon_kind(inv);
  const bool weapon_or_item = inv.selected != 0 && kind >= 1 && kind <= 254;
  uint8_t a = 0;
  if (input.fire) {
    a = 1;
  } else if (input.aim) {
    if (m.build_mode || m.editing) {
      a = 0;
    } else if (weapon_or_item) {
      m.edit_confirm = false;
      m.hold_until_release = false;
      m.trigger_latched = false;
      return;
    } else {
      a = offhand_pickaxe(p) ? 1 : 0;
    }
  }
  const bool c = m.edit_confirm;
  m.edit_confirm = false;

  if (m.editing) {
    if (in_air_phase(p.phase)) {
      m.editing = false;
      m.edit_swept = 0;
      return;
    }
    if (!a) m.edit_swept = 0;
    if (!m.edit_target) return;
    const world::PlacedPiece* piece = piece_by_id(m.piece_map, *m.edit_target);
    if (!piece) return;
    if (!c && a) {
      const ViewRay ray = edit_view_ray(p, camera);
      const world::EditTileHit hit = world::pick_edit_tile(*piece, ray.origin, ray.direction);
      if (hit.found && !(m.edit_swept & hit.tile_bit)) {
        m.edit_mask ^= hit.tile_bit;
        m.edit_swept |= hit.tile_bit;
      }
    } else if (c) {
      const Transform t = world::piece_transform(*piece);
      const float dx = p.pos[0] - t.m[9];
      const float dy = p.pos[1] - t.m[10];
      const bool near = std::sqrt(dx * dx + dy * dy) <= edit_reach;
      if (near && (m.edit_mask & world::forbidden_edit_bits(piece->key.kind)) == 0) {
        const uint32_t id = piece->id;
        world::set_piece_edit_mask(m.piece_map, id, m.edit_mask);
        refresh_piece_collision(m, id);
        m.edit_count += 1;
        m.editing = false;
        m.trigger_latched = a;
        m.hold_until_release = a;
      }
    }
    return;
  }

  if (m.hold_until_release) {
    if (!a) {
      m.hold_until_release = false;
      m.trigger_latched = false;
    }
    return;
  }
  if (!a) {
    m.trigger_latched = false;
    return;
  }
  if (in_air_phase(p.phase)) return;
  if (m.build_mode) {
    if (p.phase == player::MovePhase::ground) try_place_piece(m, now);
    return;
  }
  bool goes_off = false;
  if (kind >= player::kind_bandage && kind <= player::kind_shield_potion && inv.selected != 0) {
    if (p.phase == player::MovePhase::ground && !m.trigger_latched) player::start_consume(inv, p.health, p.shield);
    m.trigger_latched = true;
    return;
  }
  const player::WeaponProfile w = player::active_weapon(inv);
  if (holds_pickaxe(inv) && offhand_pickaxe(p)) {
    goes_off = (w.automatic && input.fire) || !m.trigger_latched;
  } else {
    goes_off = w.automatic || !m.trigger_latched;
  }
  if (!goes_off) return;
  const std::optional<player::WeaponProfile> fired = player::try_fire(inv);
  if (!fired) return;
  m.trigger_latched = true;
  if (p.phase == player::MovePhase::warmup) return;
  resolve_local_shot(m, camera, *fired);
}

float clamp_unit(float v) { return std::clamp(v, -1.0f, 1.0f); }

}  // namespace

void push_toast(SoloMatch& match, float time, std::string text) {
  match.toasts.push_back({time, std::move(text)});
  while (match.toasts.size() > toast_limit) match.toasts.pop_front();
}

void tick_local_player(SoloMatch& m, const player::MatchInput& input, float dt, float fov) {
  player::PlayerState& p = m.local_player;
  MatchWorld& w = m.match_world;
  const float now = w.match_time;

  // The emote ends by time, by leaving the ground or by any input.
  if (p.emote_started_at) {
    const bool stop = now - *p.emote_started_at >= characters::emote_seconds(p.emote_pose) || !p.alive ||
                      in_air_phase(p.phase) || input.fire || input.aim || !input.events.empty();
    if (stop) p.emote_started_at.reset();
  }
  // A decided match stands still.
  if (!w.result.running) return;

  // Look, also while out.
  // Left to right: the look times the sensitivity, then the degrees of a unit.
  const float sensitivity = m.look_sensitivity;
  float yaw = std::fmod(p.yaw + input.look[0] * sensitivity * player::degrees_per_look_unit, 360.0f);
  if (yaw < 0) yaw += 360;
  p.yaw = yaw;
  const float look_y = m.invert_look ? -input.look[1] : input.look[1];
  p.pitch = std::clamp(p.pitch - look_y * sensitivity * player::degrees_per_look_unit, -80.0f, 80.0f);

  if (p.alive) {
    // Movement from the held keys and the stick.
    player::MoveInput move = player::map_key_code(input.held);
    move.forward = clamp_unit(move.forward - input.move[1]);
    move.right = clamp_unit(move.right + input.move[0]);
    move.jump_pressed = pressed(input, "Space");

    // Key actions in order.
    for (const std::string& name : input.events) handle_key(m, name, now);

    // Slot steps and the aim press.
    if (input.count != 0) {
      const int32_t sign = input.count > 0 ? 1 : -1;
      if (m.build_mode) {
        const auto piece = static_cast<PieceKind>((static_cast<int>(m.build_mode->piece) + sign + 4) % 4);
        m.build_mode->piece = piece;
        m.last_piece = piece;
      } else {
        player::cycle_slot(p.inventory, sign);
      }
    }
    const bool aim_pressed = input.aim && !m.aim_before;
    if (aim_pressed) {
      if (m.build_mode) {
        const auto next = static_cast<BuildMaterial>((static_cast<int>(m.build_mode->material) + 1) % 3);
        m.build_mode->material = next;
        m.last_material = next;
      }
      if (m.editing) m.edit_mask = 0;
    }
    m.aim_before = input.aim;

    // Body, weapon, consumable, camera.
    player::move_body(p, move, dt, w.terrain);
    player::weapon_tick(p.inventory, dt);
    player::consume_tick(p.inventory, p.health, p.shield, dt);
    const ViewCamera camera = follow_camera(m, spectated_bot(m), fov);

    // The piece to edit, when none is chosen yet.
    if (m.editing && !m.edit_target) search_edit_target(m, camera, input, aim_pressed);
    // The trigger: fire, build or confirm an edit.
    run_trigger(m, input, camera, now);
  }

  // The whole match and its bots.
  std::vector<protocol::ServerMessage> messages = tick_solo_match(w, dt, std::span(&p, 1));
  // The bots' cover building runs on its own clock.
  if (w.match_time >= m.next_cover_tick && w.result.running) {
    m.next_cover_tick = w.match_time + bot_cover_interval;
    place_bot_cover(m);
  }
  // Its messages into the view.
  for (protocol::ServerMessage& message : messages) {
    protocol::apply_server_message(m.view, std::move(message), static_cast<double>(w.match_time));
  }
  // Old toasts go.
  while (!m.toasts.empty() && w.match_time - m.toasts.front().time > toast_lifetime) m.toasts.pop_front();
}

void refresh_piece_collision(SoloMatch& m, uint32_t id) {
  const world::PlacedPiece* piece = piece_by_id(m.piece_map, id);
  const auto entry = m.piece_instances.find(id);
  if (!piece || entry == m.piece_instances.end()) return;
  const uint64_t old_slot = entry->second;
  m.piece_instances.erase(entry);
  const auto& shared = m.match_world.terrain.collision;
  if (!shared) return;
  auto collision = shared.borrow_mut();
  world::remove_instance(*collision, static_cast<uint32_t>(old_slot));
  const int32_t mesh_id = world::piece_shape_id(*piece);
  if (!world::has_mesh_shape(*collision, mesh_id)) {
    if (auto collider = world::piece_collider(*piece)) {
      world::add_mesh_shape(*collision, mesh_id, std::move(*collider), {});
    }
  }
  if (const auto slot = world::insert_instance(*collision, mesh_id, world::piece_transform(*piece), id)) {
    m.piece_instances[id] = *slot;
  }
}

void release_match_collision(SoloMatch& m) {
  const auto& shared = m.match_world.terrain.collision;
  if (!shared) return;
  auto collision = shared.borrow_mut();
  for (const auto& [id, slot] : m.piece_instances) world::remove_instance(*collision, static_cast<uint32_t>(slot));
  m.piece_instances.clear();
  world::reset_prop_damage(*collision);
}

std::optional<uint32_t> spectated_bot(const SoloMatch& m) {
  if (m.local_player.alive || !m.match_world.result.running) return std::nullopt;
  const std::optional<std::string>& by = m.local_player.eliminated_by;
  std::optional<uint32_t> best;
  bool best_named = false;
  for (const BotState& bot : m.match_world.bot_states) {
    if (!bot.player.alive) continue;
    const bool named = by && bot.player.name == *by;
    if (!best || (named && !best_named) || (named == best_named && bot.player.id < *best)) {
      best = bot.player.id;
      best_named = named;
    }
  }
  return best;
}

}  // namespace tavorin::match
