/*
 * Turns the input record into what one frame acts on. Gathering comes first: it maps the pad, then
 * empties the one-shot fields out of the record, so a second gather in the same frame would find
 * them blank, while held keys, aim and movement stay there. The match input, the aiming and lobby
 * tests and the free camera then read the gathered result together with the record. Building the
 * match input moves the key events out, so a gathered frame yields them once.
 */
#include "core/frame_input.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/vec3.hpp"

namespace tavorin::core {

namespace {

constexpr float free_camera_speed = 3000;       // units a second
constexpr float free_camera_fast_speed = 18000;

float clamp_unit(float value) { return std::clamp(value, -1.0f, 1.0f); }

}  // namespace

std::array<float, 2> pad_look_in_pointer_units(const player::FrameInput& pad, float sensitivity,
                                               bool invert) {
  // The floor prevents a division by zero. At sensitivity 0.5 a pad look of 2 becomes 4 here, and
  // the later multiplication by 0.5 makes it 2 again.
  const float divisor = std::max(sensitivity, 0.05f);
  const float y = pad.look_y / divisor;
  return {pad.look_x / divisor, invert ? -y : y};
}

GatheredInput gather_frame_input(InputState& input, float sensitivity, bool invert, float dt) {
  GatheredInput gathered;
  if (input.pending_host_input) {
    gathered.pad = player::action_keys(input.pending_host_input->axes,
                                      input.pending_host_input->buttons, dt,
                                      player::gamepad_settings(input), input.gamepad);
  }
  const std::array<float, 2> pointer = std::exchange(input.pointer_look, {0, 0});
  const std::array<float, 2> pad = pad_look_in_pointer_units(gathered.pad, sensitivity, invert);
  // Both parts are in pointer units, so they can be summed and the sensitivity applied once to the
  // total.
  gathered.look = {pointer[0] + pad[0], pointer[1] + pad[1]};
  gathered.key_events = std::exchange(input.key_events, {});
  gathered.pending_count = std::exchange(input.pending_count, 0);
  gathered.pending_flag = std::exchange(input.pending_flag, false);
  return gathered;
}

player::MatchInput build_match_input(GatheredInput& gathered, const InputState& input) {
  player::MatchInput out;
  out.events = std::move(gathered.key_events);
  // A moved-from vector has unspecified contents; clearing it makes sure that no event is seen
  // twice.
  gathered.key_events.clear();
  out.events.insert(out.events.end(), gathered.pad.pressed_keys.begin(), gathered.pad.pressed_keys.end());
  out.held = input.held_keys;
  out.held.insert(gathered.pad.held_keys.begin(), gathered.pad.held_keys.end());
  out.look = gathered.look;
  out.move = {clamp_unit(gathered.pad.move_x + input.free_move[0]),
              clamp_unit(gathered.pad.move_y + input.free_move[1])};
  // Both are signed steps: a left-shoulder press is -1.
  out.count = gathered.pad.slot_step + gathered.pending_count;
  // Gathering took the pending flag out of the record, so it makes fire true for one frame only.
  out.fire = input.activity || gathered.pending_flag || gathered.pad.fire_held != 0;
  out.aim = input.aim_held || gathered.pad.aim_held != 0;
  return out;
}

bool aiming(const GatheredInput& gathered, const InputState& input) {
  return input.aim_held || gathered.pad.aim_held != 0;
}

bool lobby_activity(const GatheredInput& gathered, const InputState& input) {
  if (gathered.pad.fire_held != 0 || gathered.pad.aim_held != 0 || input.activity ||
      gathered.pending_flag) {
    return true;
  }
  // Magnitudes are added so that opposite inputs do not cancel: 0.5 and -0.5 count as 1 here,
  // though build_match_input would sum them to 0.
  float movement = std::abs(input.free_move[0]) + std::abs(input.free_move[1]) +
                   std::abs(gathered.pad.move_x) + std::abs(gathered.pad.move_y);
  if (movement > 0.01f) return true;
  for (const char* key : {"KeyW", "KeyA", "KeyS", "KeyD", "Space", "ArrowUp", "ArrowDown",
                          "ArrowLeft", "ArrowRight"}) {
    if (input.held_keys.contains(std::string_view(key))) return true;
  }
  return false;
}

void fly_free_camera(ViewCamera& camera, float base_fov, float sensitivity, bool invert,
                     const GatheredInput& gathered, const InputState& input, float dt) {
  const float move_x = clamp_unit(input.free_move[0] + gathered.pad.move_x);
  const float move_y = clamp_unit(input.free_move[1] + gathered.pad.move_y);

  // fmod keeps the sign of its first operand, so -10 stays -10 and the next line lifts it to 350;
  // yaw ends up from 0 to 360.
  float yaw = std::fmod(camera.yaw + gathered.look[0] * sensitivity * player::degrees_per_look_unit, 360.0f);
  if (yaw < 0) yaw += 360.0f;
  camera.yaw = yaw;
  float dy = gathered.look[1] * sensitivity;
  if (invert) dy = -dy;
  camera.pitch = std::clamp(camera.pitch - dy * player::degrees_per_look_unit, -89.0f, 89.0f);
  camera.fov = base_fov;

  const player::FlyAxes keys = player::movement_keys(input);
  const float forward = clamp_unit(keys.forward - move_y);
  const float right = clamp_unit(keys.right + move_x);
  const float up = clamp_unit(keys.up + input.vertical_move);
  // After a stall the camera moves at most a quarter second's worth, 750 units at normal speed,
  // and a negative dt moves it nowhere.
  const float step = std::clamp(dt, 0.0f, 0.25f) *
                     (keys.fast != 0 ? free_camera_fast_speed : free_camera_speed);

  const Vec3 view = view_direction(camera.yaw, camera.pitch);
  const float yaw_radians = camera.yaw * radians_per_degree;
  // Forward follows the pitch, so it also climbs or dives; right stays level, (0, 1) at yaw 0; up
  // is along world z whatever the view.
  camera.x += step * (forward * view[0] - right * std::sin(yaw_radians));
  camera.y += step * (forward * view[1] + right * std::cos(yaw_radians));
  camera.z += step * (forward * view[2] + up);
}

}  // namespace tavorin::core
