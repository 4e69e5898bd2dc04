#pragma once
// The gamepad mapping. The game reads key-code names ("KeyW", "Space", "ShiftLeft" ...),
// movement axes and look deltas, never the gamepad itself: this module turns the host's
// four axes and seventeen buttons into that vocabulary once per frame, and gives the
// free camera and the online client their movement from sets of held names.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/input.hpp"

namespace tavorin::player {

// Host axes, in the order the launcher passes them.
enum : size_t { axis_left_x = 0, axis_left_y = 1, axis_right_x = 2, axis_right_y = 3 };

// Host buttons, in the standard gamepad order.
enum : size_t {
  button_a = 0,
  button_b = 1,
  button_x = 2,
  button_y = 3,
  button_left_shoulder = 4,
  button_right_shoulder = 5,
  button_left_trigger = 6,
  button_right_trigger = 7,
  button_view = 8,
  button_menu = 9,
  button_left_stick = 10,
  button_right_stick = 11,
  button_pad_up = 12,
  button_pad_down = 13,
  button_pad_left = 14,
  button_pad_right = 15,
  button_count = 17,
};

// A look unit turns the view this many degrees, times the look sensitivity. The player,
// the online client and the free camera all turn by it.
inline constexpr float degrees_per_look_unit = 0.12f;

// Written when the engine starts. `action_keys` clamps the sensitivity to 0.1..5 and
// the dead zone to 0..0.9 whatever is stored here.
struct GamepadSettings {
  float look_sensitivity = 1.0f;
  float stick_dead_zone = 0.15f;
  uint8_t invert_look = 0;
};

// The gamepad part of the input record.
GamepadSettings gamepad_settings(const InputState& input);

// What the gamepad did in one frame.
struct FrameInput {
  std::vector<std::string> held_keys;
  std::vector<std::string> pressed_keys;
  float move_x = 0;  // right
  float move_y = 0;  // backwards; forward is negative
  float look_x = 0;  // yaw delta in look units, positive to the right
  float look_y = 0;  // pitch delta in look units, positive downwards
  int32_t slot_step = 0;  // -1 per left-shoulder press, +1 per right-shoulder press
  uint8_t fire_held = 0;
  uint8_t aim_held = 0;
};

// The free camera's axes from held names: each -1, 0 or +1.
struct FlyAxes {
  float forward = 0;
  float right = 0;
  float up = 0;
  uint8_t fast = 0;
};

// One body's movement input for one frame.
struct MoveInput {
  float forward = 0;  // +1 forward
  float right = 0;    // +1 right
  uint8_t sprint = 0;
  uint8_t crouch = 0;
  uint8_t jump_pressed = 0;
  uint8_t jump_held = 0;
};

// The input a running match receives in one frame: the frame's gamepad merged with the
// keyboard-style side of the input record.
struct MatchInput {
  std::vector<std::string> events;  // pressed names: key events first, then the gamepad's
  KeySet held;
  std::array<float, 2> look{0, 0};  // pointer units
  std::array<float, 2> move{0, 0};  // x right, y backwards, each -1..1
  int32_t count = 0;                // weapon-slot steps
  bool fire = false;
  bool aim = false;
};

// Maps one frame of host input. Missing entries count as 0, values that are not finite
// as 0 or released; `state` carries the toggles, hold timers and latches to the next
// frame. Never fails.
FrameInput action_keys(std::span<const float> axes, std::span<const float> buttons, float dt,
                       const GamepadSettings& settings, GamepadState& state);

// 1 when either positive name is held, minus 1 when any negative name is held.
float key_axis(const KeySet& held, std::string_view positive, std::string_view other_positive,
               std::initializer_list<std::string_view> negatives);

// The free camera's axes from the input record's held names.
FlyAxes movement_keys(const InputState& input);

// A body's movement from held names; jump_pressed is always 0.
MoveInput map_key_code(const KeySet& held);

}  // namespace tavorin::player
