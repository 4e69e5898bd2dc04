#include "player/gamepad.hpp"

#include <algorithm>
#include <cmath>

namespace tavorin::player {

namespace {

// Long presses: B (build and edit) after 0.35 s, X (use and reload) after 0.25 s.
constexpr float b_long_seconds = 0.35f;
constexpr float x_long_seconds = 0.25f;
// Full stick deflection turns the view this many degrees per second at sensitivity 1.
constexpr float yaw_degrees_per_second = 220;
constexpr float pitch_degrees_per_second = 150;

float entry(std::span<const float> values, size_t index) {
  return index < values.size() ? values[index] : 0.0f;
}

// A missing or non-finite axis counts as 0.
float axis(std::span<const float> axes, size_t index) {
  float value = entry(axes, index);
  return std::isfinite(value) ? std::clamp(value, -1.0f, 1.0f) : 0.0f;
}

float clamp_or(float value, float low, float high, float fallback) {
  return std::isfinite(value) ? std::clamp(value, low, high) : fallback;
}

struct Stick {
  float x = 0;
  float y = 0;
  float k = 0;  // deflection past the dead zone, 0..1
};

// A stick with its dead zone applied radially: inside the zone it rests, outside it
// the deflection is rescaled so it still reaches 1.
Stick read_stick(std::span<const float> axes, size_t x_index, size_t y_index, float dead_zone) {
  float x = axis(axes, x_index);
  float y = axis(axes, y_index);
  float m = std::sqrt(x * x + y * y);
  if (m <= dead_zone) return {};
  float k = std::min(1.0f, (m - dead_zone) / (1.0f - dead_zone));
  return {x / m, y / m, k};
}

// A button timed for a long press: the long name once the hold reaches `long_seconds`,
// the short name when released before that.
void time_hold(bool pressed, float d, float long_seconds, const char* long_name,
               const char* short_name, ButtonHold& hold, uint8_t& long_fired,
               std::vector<std::string>& pressed_keys) {
  if (pressed && hold.held == 0) {
    hold = {1, 0};
    long_fired = 0;
  } else if (pressed) {
    hold.seconds += d;
    if (hold.seconds >= long_seconds && long_fired == 0) {
      long_fired = 1;
      pressed_keys.emplace_back(long_name);
    }
  } else if (hold.held != 0) {
    if (long_fired == 0) pressed_keys.emplace_back(short_name);
    hold.held = 0;
  }
}

}  // namespace

GamepadSettings gamepad_settings(const InputState& input) {
  return {input.look_sensitivity, input.stick_dead_zone, uint8_t(input.invert_y ? 1 : 0)};
}

FrameInput action_keys(std::span<const float> axes, std::span<const float> buttons, float dt,
                       const GamepadSettings& settings, GamepadState& state) {
  std::array<uint8_t, button_count> now{};
  for (size_t i = 0; i < button_count; ++i) {
    float value = entry(buttons, i);
    now[i] = std::isfinite(value) && value >= 0.5f ? 1 : 0;
  }

  // After a reset, whatever is already held counts as held before: no edges, no short
  // or long press, and no fire or aim until the trigger is let go once.
  if (state.initialised == 0) {
    state.initialised = 1;
    state.previous = now;
    state.fire_latch = now[button_right_trigger];
    state.aim_latch = now[button_left_trigger];
    if (now[button_b] != 0) {
      state.b_hold = {1, b_long_seconds};
      state.b_long_fired = 1;
    }
    if (now[button_x] != 0) {
      state.x_hold = {1, x_long_seconds};
      state.x_long_fired = 1;
    }
  }
  auto press = [&](size_t i) { return now[i] != 0 && state.previous[i] == 0; };

  FrameInput out;
  const float d = std::isfinite(dt) ? std::clamp(dt, 0.0f, 0.1f) : 0.0f;
  const float dead_zone = clamp_or(settings.stick_dead_zone, 0.0f, 0.9f, 0.15f);
  const float sensitivity = clamp_or(settings.look_sensitivity, 0.1f, 5.0f, 1.0f);

  Stick left = read_stick(axes, axis_left_x, axis_left_y, dead_zone);
  const float left_x = left.x * left.k;
  const float left_y = left.y * left.k;
  out.move_x = std::clamp(left_x + float(now[button_pad_right]) - float(now[button_pad_left]), -1.0f, 1.0f);
  out.move_y = std::clamp(left_y + float(now[button_pad_down]) - float(now[button_pad_up]), -1.0f, 1.0f);

  // The look follows the square of the deflection, for fine aim near the centre.
  Stick right = read_stick(axes, axis_right_x, axis_right_y, dead_zone);
  const float k2 = right.k * right.k;
  out.look_x = right.x * k2 * yaw_degrees_per_second * sensitivity * d / degrees_per_look_unit;
  out.look_y = right.y * k2 * pitch_degrees_per_second * sensitivity * d / degrees_per_look_unit;
  if (settings.invert_look != 0) out.look_y = -out.look_y;

  if (press(button_left_stick)) {
    state.sprint = state.sprint != 0 ? 0 : 1;
    if (state.sprint != 0) state.crouch = 0;
  }
  // Sprinting stops when the player stops moving, so a click at rest leaves it off.
  if (now[button_pad_up] == now[button_pad_down] && now[button_pad_left] == now[button_pad_right] &&
      std::sqrt(left_x * left_x + left_y * left_y) < 0.2f) {
    state.sprint = 0;
  }
  if (press(button_right_stick)) {
    state.crouch = state.crouch != 0 ? 0 : 1;
    if (state.crouch != 0) state.sprint = 0;
  }
  if (press(button_a)) state.crouch = 0;

  if (state.sprint != 0) out.held_keys.emplace_back("ShiftLeft");
  time_hold(now[button_b] != 0, d, b_long_seconds, "KeyG", "KeyQ", state.b_hold, state.b_long_fired,
            out.pressed_keys);
  if (state.crouch != 0) out.held_keys.emplace_back("ControlLeft");
  if (now[button_a] != 0) {
    out.held_keys.emplace_back("Space");
    if (press(button_a)) out.pressed_keys.emplace_back("Space");
  }
  if (press(button_y)) out.pressed_keys.emplace_back("KeyF");
  if (press(button_left_shoulder)) out.slot_step -= 1;
  if (press(button_right_shoulder)) out.slot_step += 1;
  time_hold(now[button_x] != 0, d, x_long_seconds, "KeyE", "KeyR", state.x_hold, state.x_long_fired,
            out.pressed_keys);

  if (now[button_right_trigger] == 0) state.fire_latch = 0;
  if (now[button_left_trigger] == 0) state.aim_latch = 0;
  out.fire_held = now[button_right_trigger] != 0 && state.fire_latch == 0 ? 1 : 0;
  out.aim_held = now[button_left_trigger] != 0 && state.aim_latch == 0 ? 1 : 0;

  state.previous = now;
  return out;
}

float key_axis(const KeySet& held, std::string_view positive, std::string_view other_positive,
               std::initializer_list<std::string_view> negatives) {
  float value = held.contains(positive) || held.contains(other_positive) ? 1.0f : 0.0f;
  for (std::string_view name : negatives) {
    if (held.contains(name)) return value - 1.0f;
  }
  return value;
}

FlyAxes movement_keys(const InputState& input) {
  const KeySet& held = input.held_keys;
  FlyAxes axes;
  axes.forward = key_axis(held, "KeyW", "ArrowUp", {"KeyS", "ArrowDown"});
  axes.right = key_axis(held, "KeyD", "ArrowRight", {"KeyA", "ArrowLeft"});
  axes.up = key_axis(held, "Space", "KeyE", {"KeyQ", "KeyC", "ControlLeft"});
  axes.fast = held.contains("ShiftLeft") || held.contains("ShiftRight") ? 1 : 0;
  return axes;
}

MoveInput map_key_code(const KeySet& held) {
  MoveInput move;
  move.forward = key_axis(held, "KeyW", "ArrowUp", {"KeyS", "ArrowDown"});
  move.right = key_axis(held, "KeyD", "ArrowRight", {"KeyA", "ArrowLeft"});
  move.sprint = held.contains("ShiftLeft") || held.contains("ShiftRight") ? 1 : 0;
  move.crouch = held.contains("ControlLeft") || held.contains("ControlRight") || held.contains("KeyC") ? 1 : 0;
  move.jump_held = held.contains("Space") ? 1 : 0;
  return move;
}

}  // namespace tavorin::player
