#pragma once
// The engine's persistent input record: the host's latest gamepad state, what the
// gamepad mapping carries from frame to frame, the player's input settings and the
// keyboard-style inputs that the frame step reads.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavorin {

// A button whose hold time the gamepad mapping measures (B and X).
struct ButtonHold {
  uint32_t held = 0;  // 0 or 1
  float seconds = 0;
  friend bool operator==(const ButtonHold&, const ButtonHold&) = default;
};

// What the gamepad mapping (player/gamepad) carries between frames. Every field is
// zeroed when a match starts, on pause and when a match is left; a zeroed state makes
// the mapping treat buttons already held as held across the reset.
struct GamepadState {
  ButtonHold x_hold;
  ButtonHold b_hold;
  uint8_t initialised = 0;
  std::array<uint8_t, 17> previous{};  // pressed flags at the end of the last call
  uint8_t x_long_fired = 0;
  uint8_t b_long_fired = 0;
  uint8_t fire_latch = 0;  // right trigger held since the reset, not yet released
  uint8_t aim_latch = 0;   // the same for the left trigger
  uint8_t sprint = 0;
  uint8_t crouch = 0;
  friend bool operator==(const GamepadState&, const GamepadState&) = default;
};

// Key-code names (the texts of web keyboard event codes: "KeyW", "Space", ...), looked
// up by view as well as by string.
using KeySet = std::set<std::string, std::less<>>;

struct HostInput {
  std::vector<float> axes;
  std::vector<float> buttons;
};

struct InputState {
  std::vector<std::string> key_events;
  std::optional<HostInput> pending_host_input;
  GamepadState gamepad;
  KeySet held_keys;
  std::array<float, 2> pointer_look{0, 0};
  std::array<float, 2> free_move{0, 0};
  // The gamepad settings: look speed, stick dead zone and inverted look.
  float look_sensitivity = 1.0f;
  float stick_dead_zone = 0.15f;
  bool invert_y = false;
  float vertical_move = 0;
  // Weapon-slot steps of the keyboard side (a wheel turns both ways, so signed).
  int32_t pending_count = 0;
  bool input_held = false;
  bool activity = false;
  bool pending_flag = false;
  bool aim_held = false;
};

// Replaces the pending host input with this frame's axes and buttons.
void set_frame_input(InputState& input, std::vector<float> axes, std::vector<float> buttons);

// A non-finite sensitivity counts as 1 and a non-finite dead zone as 0.15.
void apply_input_settings(InputState& input, float sensitivity, bool invert, float dead_zone);

// Forgets everything the player was doing; keeps the settings and input_held.
void clear_input(InputState& input);

// What leaving a match resets: the gamepad state and the pending host input.
void leave_reset(InputState& input);

}  // namespace tavorin
