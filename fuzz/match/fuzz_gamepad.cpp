// Arbitrary gamepad sessions through the mapping: whatever the host sends (not-a-number,
// infinities, short lists, odd settings), what comes out stays within its ranges.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gamepad_input.hpp"
#include "player/gamepad.hpp"

namespace {

// Decodes the input into settings and a run of frames, passes the frames in order through
// action_keys and checks each result against fixed ranges and key lists. This helper does the key
// check by comparing a name with each allowed one.
bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

void check(bool ok) {
  // Traps instead of using assert, so the checks stay in builds that define NDEBUG.
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavorin;
  const auto session = fuzzing::decode({data, size});
  const player::GamepadSettings settings{session.sensitivity, session.dead_zone, session.invert};
  // One state serves the whole session, so what a frame leaves in it can affect the next.
  GamepadState state;
  for (const auto& frame : session.frames) {
    player::FrameInput out = player::action_keys(frame.axes, frame.buttons, frame.dt, settings, state);
    // Comparisons with not-a-number are false, so such a move value fails here too.
    check(out.move_x >= -1 && out.move_x <= 1 && out.move_y >= -1 && out.move_y <= 1);
    check(std::isfinite(out.look_x) && std::isfinite(out.look_y));
    check(out.slot_step >= -1 && out.slot_step <= 1);
    check(out.fire_held <= 1 && out.aim_held <= 1);
    bool sprint = false, crouch = false;
    for (const auto& name : out.held_keys) {
      check(one_of(name, {"ShiftLeft", "ControlLeft", "Space"}));
      sprint = sprint || name == "ShiftLeft";
      crouch = crouch || name == "ControlLeft";
    }
    // Sprint and crouch may not be held in the same frame.
    check(!(sprint && crouch));
    for (const auto& name : out.pressed_keys) check(one_of(name, {"KeyG", "KeyQ", "Space", "KeyF", "KeyE", "KeyR"}));
  }
  return 0;
}
