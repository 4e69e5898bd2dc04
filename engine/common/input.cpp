/*
 * Edits the InputState its caller owns: host input replaces what was pending, settings are forced
 * into fixed ranges, and of the two resets leave_reset touches only the gamepad side.
 */
#include "common/input.hpp"

#include <algorithm>
#include <cmath>

namespace tavorin {

void set_frame_input(InputState& input, std::vector<float> axes, std::vector<float> buttons) {
  input.pending_host_input = HostInput{std::move(axes), std::move(buttons)};
}

void apply_input_settings(InputState& input, float sensitivity, bool invert, float dead_zone) {
  // Tested before the clamp, which would let NaN through and turn infinity into 5. Finite values
  // are merely limited: 9 becomes 5.
  if (!std::isfinite(sensitivity)) sensitivity = 1.0f;
  if (!std::isfinite(dead_zone)) dead_zone = 0.15f;
  input.look_sensitivity = std::clamp(sensitivity, 0.1f, 5.0f);
  input.stick_dead_zone = std::clamp(dead_zone, 0.0f, 0.9f);
  input.invert_y = invert;
}

void clear_input(InputState& input) {
  input.key_events.clear();
  input.held_keys.clear();
  input.pending_host_input.reset();
  input.gamepad = GamepadState{};
  input.pointer_look = {0, 0};
  input.free_move = {0, 0};
  input.vertical_move = 0;
  input.pending_count = 0;
  input.activity = false;
  input.pending_flag = false;
  input.aim_held = false;
}

void leave_reset(InputState& input) {
  input.gamepad = GamepadState{};
  input.pending_host_input.reset();
}

}  // namespace tavorin
