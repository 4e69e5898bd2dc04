// The local player's input in an online match: look, the bus, build and edit modes,
// movement in short sub-steps, and the messages that tell the server what the player
// does. Everything the client decides here is a prediction that the server's next
// messages overwrite.
#include <algorithm>
#include <cmath>
#include <string>

#include "characters/custom_cosmetics.hpp"
#include "common/vec3.hpp"
#include "online/online_hud.hpp"
#include "online/online_match.hpp"
#include "online/online_view.hpp"
#include "player/aim_assist.hpp"
#include "player/camera.hpp"
#include "player/gamepad.hpp"
#include "player/weapons.hpp"
#include "world/building_geometry.hpp"
#include "world/collide.hpp"

namespace tavorin::online {

namespace {

using protocol::ClientMessage;

constexpr double move_interval = 0.1;
// Longer frames are split into steps of at most this many seconds, so a slow frame does not move
// the body in one large jump.
constexpr float longest_sub_step = 0.05f;
constexpr double build_interval = 0.15;
// How long a requested place stays barred from a second request.
constexpr double pending_build_seconds = 10;
constexpr uint32_t build_cost = 10;

// Seconds an emote runs. A pose not listed has length 0, so its emote ends at the first upkeep
// whose time is not before its start.
double emote_length(uint8_t pose) {
  if (pose == 38) return 2.5666666;
  if (pose == 12) return 6.8333335;
  return 0;
}

// Warmup is not among these phases: the player can move, build modes can be entered and a swing
// can be played then.
bool airborne_or_bus(player::MovePhase phase) {
  return phase == player::MovePhase::bus || phase == player::MovePhase::skydive || phase == player::MovePhase::glide;
}

// Messages leave in the order of these calls, so the order of the steps in a frame is also the
// order the server sees.
void queue(OnlineMatch& m, ClientMessage::Body body) { m.outgoing.push_back(ClientMessage{std::move(body)}); }

// The slot digit 1..5 of a "Digit<n>" key whose slot holds something.
std::optional<uint64_t> slot_digit(const OnlineMatch& m, const std::string& key) {
  const auto n = world::key_number(key, "Digit");
  if (!n || *n < 1 || *n > player::slot_count) return std::nullopt;
  if (m.player.inventory.slots[*n - 1].kind == player::no_weapon) return std::nullopt;
  return *n;
}

bool building(const OnlineMatch& m) { return m.build_material != not_building; }

// Piece, turn and selected material stay as they are, so build mode resumes with them.
void leave_build_mode(OnlineMatch& m) { m.build_material = not_building; }

// Handles the mode keys, before the wheel, the aim button and the movement. Keys apply in the
// order pressed, and an earlier one can change the meaning of a later one: KeyG followed by Digit2
// in one frame starts editing and then flips a tile.
void first_key_pass(OnlineMatch& m, const std::vector<std::string>& pressed) {
  player::InventoryState& inv = m.player.inventory;
  for (const std::string& key : pressed) {
    if (!m.editing) {
      const std::optional<world::BuildMaterial> current =
          building(m) ? std::optional(world::BuildMaterial(m.build_material)) : std::nullopt;
      // A material key is used up here. It sets the remembered material and, only in build mode,
      // the active one, so choosing a material does not itself start building.
      if (const auto material = world::material_from_key(key, current)) {
        m.selected_material = uint8_t(*material);
        if (building(m)) m.build_material = uint8_t(*material);
        continue;
      }
    }
    if (key == "KeyG") {
      leave_build_mode(m);
      // The same key starts an edit and confirms it. The confirmation is only noted here; actions
      // takes it up later in the frame, when the camera is known. Starting clears the target,
      // which makes the frame look for a piece.
      if (m.editing) {
        m.edit_confirm = true;
      } else {
        m.editing = true;
        m.edit_target.reset();
        m.edit_mask = 0;
      }
    } else if (m.editing) {
      if (key == "Enter") {
        m.edit_confirm = true;
      } else if (key == "Backspace") {
        m.editing = false;
        // Cancelling sends nothing, and a fire button still held must be released before it acts
        // again.
        m.fire_blocked = true;
        leave_build_mode(m);
        m.edit_mask = 0;
      } else if (key == "Digit0") {
        m.edit_mask = 0;
      } else if (const auto n = world::key_number(key, "Digit"); n && *n >= 1 && *n <= 9) {
        // Digit n flips bit n - 1, so Digit3 flips the value 4 and a second press takes it back.
        m.edit_mask ^= uint16_t(1u << (*n - 1));
      }
    } else if (key == "F1" || key == "F2" || key == "F3" || key == "F4" || key == "KeyV") {
      // F1 to F4 give the kinds 0 to 3, and KeyV gives 1, the same as F2.
      const uint8_t kind = key == "KeyV" ? 1 : uint8_t(key[1] - '1');
      m.build_piece = kind;
      m.last_piece = kind;
      if (!building(m)) m.build_material = m.selected_material;
    } else if (key == "KeyQ") {
      m.build_piece = m.last_piece;
      // Toggles build mode, coming back with the piece and material used last.
      m.build_material = building(m) ? not_building : m.selected_material;
    } else if (key == "KeyR") {
      if (building(m)) m.build_turn = uint8_t((m.build_turn + 1) % 4);
    } else if (key == "KeyF") {
      leave_build_mode(m);
      if (inv.selected != 0) player::switch_to_slot(inv, 0);
    } else if (const auto n = slot_digit(m, key)) {
      leave_build_mode(m);
      if (*n != inv.selected) player::switch_to_slot(inv, *n);
    }
  }
}

// Runs after the wheel, so a slot key wins over it: if Digit2 and a wheel step fall in one frame,
// the first pass selects slot 2, the wheel moves off it and this pass selects it again.
void second_key_pass(OnlineMatch& m, const std::vector<std::string>& pressed) {
  player::InventoryState& inv = m.player.inventory;
  for (const std::string& key : pressed) {
    if (key == "KeyF") {
      if (inv.selected != 0) player::switch_to_slot(inv, 0);
    } else if (key == "KeyR") {
      // In build mode KeyR has already turned the piece in the first pass, so it must not reload
      // as well.
      if (building(m)) continue;
      player::start_reload(inv);
      queue(m, ClientMessage::Reload{uint32_t(inv.selected)});
    } else if (key == "KeyE") {
      // The same conditions and the same search as the prompt's, so the key acts on the item that
      // the prompt names.
      if (m.player.phase != player::MovePhase::ground || !m.player.alive) continue;
      if (const auto index = nearest_reachable_item(m)) queue(m, ClientMessage::Interact{m.view.items[*index].id});
    } else if (const auto n = slot_digit(m, key)) {
      if (*n != inv.selected) player::switch_to_slot(inv, *n);
    }
  }
}

// Where the player's distance to a piece is measured for an edit: the middle of a
// wall's cell edge, else the cell centre moved half a cell by the piece's turn.
std::array<double, 2> piece_reference(const world::PlacedPiece& piece) {
  // Cells are 512 units wide. For cell (1, 0) a wall on edge 1 gives (768, 512) and one on the
  // other edge (1024, 256); another piece with turn 0 has its centre at (768, 256) and moves to
  // (1024, 256).
  const double x = double(piece.key.cell_x) * 512;
  const double y = double(piece.key.cell_y) * 512;
  if (piece.key.kind == world::PieceKind::wall) {
    return piece.key.edge == 1 ? std::array{x + 256, y + 512} : std::array{x + 512, y + 256};
  }
  constexpr std::array<std::array<double, 2>, 4> shift{{{256, 0}, {0, 256}, {-256, 0}, {0, -256}}};
  return {x + 256 + shift[piece.turn % 4][0], y + 256 + shift[piece.turn % 4][1]};
}

// The result points into the match's pieces, so it must not be kept past a change to them.
const world::PlacedPiece* piece_by_id(const OnlineMatch& m, uint32_t id) {
  for (const auto& [key, piece] : m.pieces.pieces) {
    if (piece.id == id) return &piece;
  }
  return nullptr;
}

// Picks the nearest piece along the view and drops it when something stands in front. The next
// piece is not tried then; with no target set, the search runs again in the next frame.
void find_edit_target(OnlineMatch& m, const ViewCamera& camera, const Vec3& dir,
                      const std::vector<std::string>& pressed, bool aim_went_down) {
  const Vec3 start = player::camera_aim_point(m.player, camera);
  const world::PlacedPiece* best = nullptr;
  float best_distance = 0;
  for (const auto& [key, piece] : m.pieces.pieces) {
    const world::EditTileHit hit = world::pick_edit_tile(piece, start, dir);
    if (!hit.found || (best && !(hit.distance < best_distance))) continue;
    best = &piece;
    best_distance = hit.distance;
  }
  if (best && m.world.collision) {
    const Vec3 end{start[0] + dir[0] * best_distance, start[1] + dir[1] * best_distance,
                           start[2] + dir[2] * best_distance};
    const auto w = m.world.collision.borrow();
    const world::SegmentHit hit = world::segment_cast(*w, start, end);
    // Hits in the last hundredth of the way are ignored, as they lie at the piece itself, and so
    // is a hit that the piece owns. For a piece 400 units away, something at 390 blocks the view
    // and something at 398 does not.
    if (hit.kind != world::hit_nothing && hit.t < 0.99f && hit.owner != best->id) best = nullptr;
  }
  uint16_t mask = 0;
  if (best) {
    m.edit_target = best->id;
    mask = best->edit_mask;
  }
  // Starts from the mask the piece already has, so an edit changes its present shape. That
  // replaces the mask the first key pass worked on, which is why this frame's keys and aim press
  // are applied again.
  m.edit_mask = world::apply_edit_digits(mask, pressed, aim_went_down);
}

void edit_action(OnlineMatch& m, bool fire, bool confirm, const ViewCamera& camera, const Vec3& dir) {
  // Leaving the ground for the bus or the air ends the edit without sending it.
  if (airborne_or_bus(m.player.phase)) {
    m.editing = false;
    m.edit_touched = 0;
    return;
  }
  // Remembers the tiles flipped during one press of fire. Releasing the button clears it, so that
  // the next press can flip them again.
  if (!fire) m.edit_touched = 0;
  const world::PlacedPiece* piece = m.edit_target ? piece_by_id(m, *m.edit_target) : nullptr;
  if (!piece) return;
  if (confirm) {
    const auto ref = piece_reference(*piece);
    const double distance = std::hypot(ref[0] - m.player.pos[0], ref[1] - m.player.pos[1]);
    // A confirmation out of reach or with a mask the piece does not allow sends nothing and leaves
    // the player in edit mode.
    if (distance <= world::edit_reach_units && world::edit_mask_allowed(piece->key.kind, m.edit_mask)) {
      queue(m, ClientMessage::BuildEdit{piece->id, m.edit_mask});
      m.edit_events += 1;
      m.editing = false;
      // When fire is held at the moment of confirming, it has to be released first; otherwise the
      // same press would go on to shoot or swing.
      m.fire_latch = fire;
      m.fire_blocked = fire;
    }
  } else if (fire) {
    const world::EditTileHit hit =
        world::pick_edit_tile(*piece, player::camera_aim_point(m.player, camera), dir);
    // Each tile flips once per press: moving over the tile with bit 4 turns mask 0 into 4, and
    // staying on it or coming back changes nothing until fire is released.
    if (hit.found && !(m.edit_touched & hit.tile_bit)) {
      m.edit_mask ^= hit.tile_bit;
      m.edit_touched |= hit.tile_bit;
    }
  }
}

// Called in each frame while fire is held, so sweeping the view places a row of pieces. The checks
// below keep one place from being requested again and again.
void build_action(OnlineMatch& m) {
  player::PlayerState& p = m.player;
  if (p.phase != player::MovePhase::ground || !p.alive) return;
  const float ground = player::support_height(m.world, p.pos[0], p.pos[1], p.pos[2]);
  const auto target = world::build_target(p.pos, p.yaw, p.pitch, world::PieceKind(m.build_piece % 4), ground,
                                          m.pieces, m.build_turn);
  if (!target) return;
  // Old entries go before the lookup, so a place that stayed empty can be tried again: one
  // requested at clock 20 is free at 30.
  std::erase_if(m.pending_builds, [&](const auto& e) { return !(m.clock - e.second < pending_build_seconds); });
  if (m.pending_builds.contains(target->key) || m.clock - m.last_build_at < build_interval ||
      world::find_piece(m.pieces, target->key)) {
    return;
  }
  const uint8_t material = m.build_material % world::build_material_count;
  // Set before the cost is checked, so holding fire without enough material also repeats the toast
  // no faster than the build interval.
  m.last_build_at = m.clock;
  // The cost is only compared here and not taken off, since the server has the last word on the
  // materials. An admin with the ammo cheat skips the comparison.
  if (p.materials[material] >= build_cost || (m.view.admin && m.cheats.ammo)) {
    m.pending_builds[target->key] = m.clock;
    queue(m, ClientMessage::BuildPlace{{target->key.cell_x, target->key.cell_y, target->key.level},
                                       uint8_t(target->key.kind), target->key.edge, material, target->turn});
  } else {
    add_toast(m, "Not enough " + std::string(world::build_material_name(world::BuildMaterial(material))));
  }
}

// Such a pickaxe lets swings repeat while the button is held and makes the aim button swing too.
bool offhand_pickaxe(const OnlineMatch& m) {
  return m.player.pickaxe && characters::custom_pickaxe_offhand(*m.player.pickaxe).has_value();
}

// The admin aim assist: the shot turns to the nearest opponent in sight within the
// weapon's range and a narrow cone around where the player aims.
Vec3 aim_assist(const OnlineMatch& m, const Vec3& origin, const Vec3& dir, float range) {
  const std::vector<protocol::Vec3> points =
      protocol::collect_visible_targets(protocol::newest_actors(m.view.bridge), m.player.id, m.view.team,
                                        online_line_of_sight(m.world), origin);
  return player::assisted_direction(origin, dir, points, range);
}

// The latch marks a press that has already had its effect. It stops consumables and weapons that
// do not repeat from firing again until actions sees the button released.
void fire_action(OnlineMatch& m, const ViewCamera& camera, const Vec3& dir) {
  player::PlayerState& p = m.player;
  player::InventoryState& inv = p.inventory;
  const uint64_t slot = inv.selected;
  // A selection outside the slots counts as holding nothing, which below means the pickaxe.
  const player::WeaponKind kind =
      slot >= 1 && slot <= player::slot_count ? inv.slots[slot - 1].kind : player::WeaponKind(player::no_weapon);
  if (player::is_consumable(kind)) {
    if (p.phase == player::MovePhase::ground && !m.fire_latch) {
      const Vec3 eye = player::body_eye(p);
      queue(m, ClientMessage::Fire{++m.seq, uint32_t(slot), eye, dir});
    }
    // Set even when the phase kept the item from being used, so a press made then does not use it
    // later without a new press.
    m.fire_latch = true;
    return;
  }
  const bool pickaxe = kind == player::no_weapon || kind == player::kind_pickaxe;
  const bool repeats = player::active_weapon(inv).automatic && (!pickaxe || offhand_pickaxe(m));
  if (m.fire_latch && !repeats) return;
  const std::optional<player::WeaponProfile> weapon = player::try_fire(inv);
  // The latch is left alone when the weapon cannot fire yet, so a press that is still held fires
  // as soon as the weapon is ready.
  if (!weapon) return;
  m.fire_latch = true;
  // In warmup the shot or swing runs locally, but the server is not told.
  if (p.phase == player::MovePhase::warmup) return;
  const Vec3 origin = player::shot_origin(p, camera);
  Vec3 shot = player::shot_direction(p, camera, m.world);
  if (m.view.admin && m.cheats.aimbot && !pickaxe) shot = aim_assist(m, origin, shot, weapon->max_range);
  // The sequence number is shared with the "move" messages and rises before each use. A pickaxe
  // swing reports slot 0, even when an empty slot is selected.
  queue(m, ClientMessage::Fire{++m.seq, uint32_t(pickaxe ? 0 : slot), origin, shot});
}

void actions(OnlineMatch& m, const player::MatchInput& input, const ViewCamera& camera, const Vec3& dir) {
  bool fire = input.fire;
  const player::InventoryState& inv = m.player.inventory;
  // Outside build and edit mode, aiming without fire does nothing but clear the press state when
  // an item is held. With empty hands it stands in for fire if the pickaxe has an offhand part.
  if (input.aim && !fire) {
    const bool holds_item = inv.selected >= 1 && inv.selected <= player::slot_count &&
                            inv.slots[inv.selected - 1].kind != player::no_weapon;
    if (!building(m) && !m.editing) {
      if (holds_item) {
        m.edit_confirm = false;
        m.fire_blocked = false;
        m.fire_latch = false;
        return;
      }
      fire = offhand_pickaxe(m);
    }
  }
  // Taken and cleared in one step, so a confirmation cannot carry over into a later edit.
  const bool confirm = std::exchange(m.edit_confirm, false);
  // The order of the branches is the priority: editing comes first, then a blocked button waits
  // for its release, and only then does fire build or shoot. In the air or on the bus a held
  // button falls into the empty branch.
  if (m.editing) {
    edit_action(m, fire, confirm, camera, dir);
  } else if (m.fire_blocked) {
    if (!fire) {
      m.fire_blocked = false;
      m.fire_latch = false;
    }
  } else if (!fire) {
    m.fire_latch = false;
  } else if (airborne_or_bus(m.player.phase)) {
  } else if (building(m)) {
    build_action(m);
  } else {
    fire_action(m, camera, dir);
  }
}

// The bus; false when the player is still riding it and skips the rest of the frame.
bool ride_bus(OnlineMatch& m, player::MoveInput& move) {
  player::PlayerState& p = m.player;
  const auto now = online_server_time(m);
  // Without the server time or the bus no position can be worked out: a player on the bus stays as
  // is, and one in another phase carries on with the frame.
  if (!now || !m.view.bus) return p.phase != player::MovePhase::bus;
  const protocol::BusView& bus = *m.view.bus;
  if (p.phase == player::MovePhase::warmup) {
    // Until the departure a player in warmup moves about as usual; from then on the same call puts
    // them on the bus.
    if (bus.depart_at > *now) return true;
    p.phase = player::MovePhase::bus;
    p.landing = player::LandingState::none;
    p.grounded = 0;
  }
  if (p.phase != player::MovePhase::bus) return true;
  put_on_bus_route(p, bus, *now);
  // A jump counts only from drop_from on, and at drop_until the player is put out without one. The
  // result is false in this frame too, so the fall starts to move in the next one.
  if ((move.jump_pressed && *now >= bus.drop_from) || *now >= bus.drop_until) {
    player::leave_bus(p);
    move.jump_pressed = 0;
  }
  return false;
}

}  // namespace

// One frame of input, leaving its messages in the outgoing queue. The order matters: keys and
// wheel settle the mode and slot, then the body moves, and only then is the camera taken, so that
// edits, builds and shots start from the new position.
void online_frame_input(OnlineMatch& m, const player::MatchInput& input, float dt, float fov, double now) {
  player::PlayerState& p = m.player;
  // Clock and emote upkeep.
  if (now > m.clock || !std::isfinite(m.clock)) m.clock = now;
  // Noted before the upkeep, so the end of the frame can tell that the emote stopped and report it
  // once.
  const bool emote_was_playing = p.emote_started_at.has_value();
  if (p.emote_started_at) {
    const double at = online_server_time(m).value_or(m.clock);
    if (input.fire || input.aim || !input.events.empty() || at - *p.emote_started_at >= emote_length(p.emote_pose) ||
        !p.alive || airborne_or_bus(p.phase)) {
      p.emote_started_at.reset();
    }
  }
  // Look, also when out.
  const float sensitivity = m.look_sensitivity;
  // The remainder keeps the sign of its input, so a negative yaw needs a full turn added: 350 + 20
  // becomes 10, and 5 - 20 becomes -15 and then 345.
  float yaw = std::fmod(p.yaw + input.look[0] * sensitivity * player::degrees_per_look_unit, 360.0f);
  if (yaw < 0) yaw += 360;
  p.yaw = yaw;
  const float look_y = input.look[1] * sensitivity * (m.invert_look ? -1.0f : 1.0f);
  p.pitch = std::clamp(p.pitch - look_y * player::degrees_per_look_unit, -80.0f, 80.0f);

  // Before the welcome, after death and once the match has ended, only the look, the toasts and
  // the emote upkeep still run.
  if (m.view.you && p.alive && !m.view.end) {
    // Movement from the held keys and the stick.
    player::MoveInput move = player::map_key_code(input.held);
    // The stick's vertical axis is negative when pushed forward, hence the minus. Keys and stick
    // add up, and the clamp keeps both together from exceeding full input.
    move.forward = std::clamp(move.forward - input.move[1], -1.0f, 1.0f);
    move.right = std::clamp(move.right + input.move[0], -1.0f, 1.0f);
    // Taken from the press events and not the held keys, so holding Space does not jump again.
    move.jump_pressed = std::ranges::find(input.events, "Space") != input.events.end() ? 1 : 0;
    // The bus; a player still riding it skips the rest of the frame.
    if (ride_bus(m, move)) {
      first_key_pass(m, input.events);
      // Wheel and aim edges.
      if (input.count != 0) {
        if (building(m)) {
          // Adding 3 and taking the remainder by 4 is one step back without going below 0: kind 0
          // becomes 3.
          m.build_piece = uint8_t((m.build_piece + (input.count > 0 ? 1 : 3)) % 4);
          m.last_piece = m.build_piece;
        } else {
          player::cycle_slot(p.inventory, input.count > 0 ? 1 : -1);
        }
      }
      // True only in the frame the button goes down, so it must be worked out before aim_was_down
      // is updated below.
      const bool aim_went_down = input.aim && !m.aim_was_down;
      if (aim_went_down && building(m)) {
        m.build_material = uint8_t((m.build_material + 1) % world::build_material_count);
        m.selected_material = m.build_material;
      } else if (aim_went_down && m.editing) {
        m.edit_mask = 0;
      }
      m.aim_was_down = input.aim;
      second_key_pass(m, input.events);
      // Movement in short sub-steps.
      float left = std::clamp(std::isfinite(dt) ? dt : 0.0f, 0.0f, 1.0f);
      // A frame of 0.12 seconds runs as steps of 0.05, 0.05 and 0.02. Time that is not finite
      // counts as 0, and anything above a second is cut, which limits the work after a long stall.
      while (left > 0) {
        const float step = std::min(left, longest_sub_step);
        player::move_body(p, move, step, m.world);
        p.fall_damage = 0;  // the server applies damage
        // The press belongs to the first sub-step; left set, it could count as a new jump in a
        // later one.
        move.jump_pressed = 0;
        player::weapon_tick(p.inventory, step);
        left -= step;
      }
      // The selected slot, sent when it changed.
      if (!m.last_select || *m.last_select != p.inventory.selected) {
        // Also sent the first time, when nothing has been reported yet. It comes before the
        // actions, so the server knows the slot before a shot from it.
        m.last_select = p.inventory.selected;
        queue(m, ClientMessage::Select{uint32_t(p.inventory.selected)});
      }
      // Camera.
      const ViewCamera camera = online_camera(m, fov);
      const Vec3 dir = view_direction(camera.yaw, camera.pitch);
      // The piece to edit, when none is chosen yet.
      if (m.editing && !m.edit_target) find_edit_target(m, camera, dir, input.events, aim_went_down);
      // Actions.
      actions(m, input, camera, dir);
    }
    // "move" ten times a second.
    if (now - m.last_move_at >= move_interval) {
      // This stands outside the bus check, so the position is also reported while riding.
      m.last_move_at = now;
      // The player's position is at the feet, so the offset raises it to the body centre that the
      // server's actors use.
      queue(m, ClientMessage::Move{++m.seq, {p.pos[0], p.pos[1], p.pos[2] + body_centre_offset}, p.yaw, p.pitch,
                                   player::pose_code(p)});
    }
  }
  // Old toasts go.
  while (!m.toasts.empty() && now - m.toasts.front().time > toast_seconds) m.toasts.pop_front();
  // An emote that stopped is reported.
  if (emote_was_playing && !p.emote_started_at) queue(m, ClientMessage::Emote{false});
}

}  // namespace tavorin::online
