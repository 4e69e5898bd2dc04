#pragma once
// The engine's persistent input record: the host's latest gamepad state, the
// gamepad-to-key mapping's carried state and the player's input settings.

#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavorin {

// What the gamepad-to-key mapping carries from frame to frame. The match
// subsystem's input mapping owns its contents; zeroing it means a fresh mapping.
struct MappingState {
  std::vector<std::string> held;
  std::array<float, 2> look_carry{0, 0};
};

struct HostInput {
  std::vector<float> axes;
  std::vector<float> buttons;
};

struct InputState {
  std::vector<std::string> key_events;
  std::optional<HostInput> pending_host_input;
  MappingState mapping_state;
  std::set<std::string> held_keys;
  std::array<float, 2> pointer_look{0, 0};
  std::array<float, 2> free_move{0, 0};
  float look_sensitivity = 1.0f;
  float stick_dead_zone = 0.15f;
  bool invert_y = false;
  float vertical_move = 0;
  uint32_t pending_count = 0;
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

// What leaving a match resets: the mapping state and the pending host input.
void leave_reset(InputState& input);

}  // namespace tavorin
