// The gamepad mapping, driven by scripted pads frame by frame.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "fixtures/gamepad_script.hpp"
#include "player/gamepad.hpp"

using namespace tavorin;
using namespace tavorin::player;
using fixtures::GamepadScript;
using fixtures::Pad;
using fixtures::Stick;

namespace {

// Feeds scripted pad frames through action_keys and checks the key names, axes and flags that come
// out, then checks the helpers that turn held key names into movement. Each ScriptCase row holds a
// script, the presses expected over the whole run and summaries of chosen frames. play passes one
// GamepadState through the frames in order, so hold timers, toggles and button edges carry over
// from frame to frame. A new run therefore needs a fresh state, or it starts with what the last
// one left held.
const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

// The separator stays empty while nothing has been written, so no space leads the line. An empty
// list gives "", which summary shows as "held []".
std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : " ") + name;
  return out;
}

// Everything but the pressed names of one frame, in one line (-0 written as 0).
std::string summary(const FrameInput& f) {
  char numbers[160];
  // Adding 0.0f turns -0 into +0, which would otherwise print as "-0" and fail the text
  // comparison. The precision also sets the tolerance: 0.70711 reads 0.707 and 183.333 reads
  // 183.3.
  std::snprintf(numbers, sizeof numbers, "move (%.3g, %.3g) look (%.4g, %.4g) slot %d fire %d aim %d",
                f.move_x + 0.0f, f.move_y + 0.0f, f.look_x + 0.0f, f.look_y + 0.0f, f.slot_step,
                f.fire_held, f.aim_held);
  return "held [" + join(f.held_keys) + "] " + numbers;
}

struct ScriptCase {
  const char* label;
  GamepadScript script;
  // Every pressed name of the whole run as "frame:name", in order.
  std::vector<std::string> pressed;
  // Summaries of chosen frames.
  std::map<size_t, std::string> frames;
  // Stays last with a default, so a row can leave it out and run with the default settings.
  GamepadSettings settings{};
};

// The state belongs to the caller, so a second call with the same state goes on where the first
// script ended.
std::vector<FrameInput> play(const GamepadScript& script, const GamepadSettings& settings,
                             GamepadState& state) {
  std::vector<FrameInput> out;
  for (const auto& frame : script.frames()) {
    out.push_back(action_keys(frame.axes, frame.buttons, float(frame.dt), settings, state));
  }
  return out;
}

const char* rest = "held [] move (0, 0) look (0, 0) slot 0 fire 0 aim 0";

std::vector<ScriptCase> script_cases() {
  std::vector<ScriptCase> cases;
  // Hold timing in tenths of a second, so the thresholds fall between frames.
  const double tenth = 0.1;

  // The timer counts from 0 on the frame B goes down. B is down from frame 1, so frames 2 to 5
  // bring it to 0.1, 0.2, 0.3 and 0.4 s, and the 0.35 s threshold is first passed on frame 5. The
  // long press is an event, not a held key, so the held list stays empty.
  cases.push_back({"three button values with B down: B is pressed, the rest released",
                   GamepadScript(tenth).raw(0.1, {}, {0, 0, 0}).raw(0.1, {}, {0, 1, 0}).raw(0.1, {}, {0, 1, 0})
                       .raw(0.1, {}, {0, 1, 0}).raw(0.1, {}, {0, 1, 0}).raw(0.1, {}, {0, 1, 0}).raw(0.1, {}, {0, 0, 0}),
                   {"5:KeyG"},
                   {{1, rest}, {6, rest}}});
  // The right trigger still reads infinity on frame 5, so that frame also shows that a bad value
  // on one trigger does not disturb the other.
  cases.push_back({"a trigger at 0.49 is released, at 0.5 pressed; not-a-number and infinity are released",
                   GamepadScript().step(0.016).press(Pad::right_trigger, 0.49f).step(0.016)
                       .press(Pad::right_trigger, 0.5f).step(0.016).press(Pad::right_trigger, nan).step(0.016)
                       .press(Pad::right_trigger, inf).step(0.016).press(Pad::left_trigger, 1).step(0.016),
                   {},
                   {{1, rest}, {2, "held [] move (0, 0) look (0, 0) slot 0 fire 1 aim 0"}, {3, rest}, {4, rest},
                    {5, "held [] move (0, 0) look (0, 0) slot 0 fire 0 aim 1"}}});
  cases.push_back({"B let go before 0.35 s: one short press on the release frame",
                   GamepadScript(tenth).step(0.1).hold(Pad::b, 0.3), {"4:KeyQ"}, {}});
  cases.push_back({"B held long: one long press, nothing on release",
                   GamepadScript(tenth).step(0.1).hold(Pad::b, 2.0), {"5:KeyG"}, {}});
  cases.push_back({"X let go before 0.25 s: one short press",
                   GamepadScript(tenth).step(0.1).hold(Pad::x, 0.2), {"3:KeyR"}, {}});
  cases.push_back({"X held long: one long press",
                   GamepadScript(tenth).step(0.1).hold(Pad::x, 1.0), {"4:KeyE"}, {}});
  // The buttons are down on the very first frame of a fresh state, which counts as held over and
  // not as a press. That is why the cases expecting a press begin with a frame where the button is
  // up. Space is still listed as held from frame 0, and the right trigger fires again on frame 11
  // after being up on frame 10.
  cases.push_back({"buttons held across a reset give no press, and triggers no fire or aim until let go",
                   GamepadScript(tenth).press(Pad::b).press(Pad::x).press(Pad::a).press(Pad::y)
                       .press(Pad::right_trigger).press(Pad::left_trigger).run(1.0)
                       .release(Pad::b).release(Pad::x).release(Pad::right_trigger).release(Pad::left_trigger)
                       .step(0.1).press(Pad::right_trigger).step(0.1),
                   {},
                   {{0, "held [Space] move (0, 0) look (0, 0) slot 0 fire 0 aim 0"},
                    {10, "held [Space] move (0, 0) look (0, 0) slot 0 fire 0 aim 0"},
                    {11, "held [Space] move (0, 0) look (0, 0) slot 0 fire 1 aim 0"}}});
  cases.push_back({"A held: Space held every frame, pressed on the first",
                   GamepadScript().step(0.016).press(Pad::a).run(3.0 / 60).release(Pad::a).step(0.016),
                   {"1:Space"},
                   {{1, "held [Space] move (0, 0) look (0, 0) slot 0 fire 0 aim 0"},
                    {3, "held [Space] move (0, 0) look (0, 0) slot 0 fire 0 aim 0"}, {4, rest}}});
  // Left and right cancel to 0 on frame 1. On frame 4 the left shoulder and Y are still down, yet
  // neither the step nor KeyF repeats.
  cases.push_back({"both shoulders in one frame step 0; one alone steps by one; Y presses F",
                   GamepadScript().step(0.016).press(Pad::left_shoulder).press(Pad::right_shoulder).step(0.016)
                       .release(Pad::left_shoulder).release(Pad::right_shoulder).step(0.016)
                       .press(Pad::left_shoulder).press(Pad::y).step(0.016).step(0.016),
                   {"3:KeyF"},
                   {{1, rest}, {3, "held [] move (0, 0) look (0, 0) slot -1 fire 0 aim 0"}, {4, rest}}});
  // (1, 1) has length 1.414, so both parts shrink to 0.707. In raw axes a positive y moves down
  // the axis, while stick() takes up as positive: its (0, 1) comes out as move_y -1 in the cases
  // below.
  cases.push_back({"the left stick inside the dead zone rests; (1, 1) is rescaled to length 1",
                   GamepadScript().raw(0.016, {0.1f, 0}, {}).raw(0.016, {1, 1}, {}), {},
                   {{0, rest}, {1, "held [] move (0.707, 0.707) look (0, 0) slot 0 fire 0 aim 0"}}});
  // A click takes two frames, down and up, while press and release add none. The first click
  // covers frames 1 and 2, the second 3 and 4, so frame 5 shows the sprint lasting after the
  // button is up.
  cases.push_back({"a sprint click at rest stays off; with the d-pad held it holds until the pad is let go",
                   GamepadScript().step(0.016).click(Pad::left_stick).press(Pad::right).click(Pad::left_stick)
                       .step(0.016).release(Pad::right).step(0.016),
                   {},
                   {{1, rest},
                    {3, "held [ShiftLeft] move (1, 0) look (0, 0) slot 0 fire 0 aim 0"},
                    {5, "held [ShiftLeft] move (1, 0) look (0, 0) slot 0 fire 0 aim 0"},
                    {6, rest}}});
  // Frame 6 holds nothing although the stick is still up: the jump ended the crouch, and the
  // sprint that the crouch had ended does not come back.
  cases.push_back({"crouch while sprinting ends the sprint; a jump ends the crouch",
                   GamepadScript().stick(Stick::left, 0, 1).step(0.016).click(Pad::left_stick)
                       .click(Pad::right_stick).click(Pad::a),
                   {"5:Space"},
                   {{1, "held [ShiftLeft] move (0, -1) look (0, 0) slot 0 fire 0 aim 0"},
                    {3, "held [ControlLeft] move (0, -1) look (0, 0) slot 0 fire 0 aim 0"},
                    {5, "held [Space] move (0, -1) look (0, 0) slot 0 fire 0 aim 0"},
                    {6, "held [] move (0, -1) look (0, 0) slot 0 fire 0 aim 0"}}});
  // Full deflection turns 183.3 in 0.1 s; an uncapped 0.5 s would give about 916.7. X goes down on
  // frame 1 and reaches 0.1 and 0.2 s on frames 2 and 3, below its 0.25 s threshold, so letting go
  // on frame 4 is still a short press.
  cases.push_back({"a 0.5 s step counts 0.1 s for the look and the hold timers",
                   GamepadScript().stick(Stick::right, 1, 0).step(0.5).stick(Stick::right, 0, 0)
                       .press(Pad::x).step(0.5).step(0.5).step(0.5).release(Pad::x).step(0.5),
                   {"4:KeyR"},
                   {{0, "held [] move (0, 0) look (183.3, 0) slot 0 fire 0 aim 0"}}});
  cases.push_back({"d-pad up with the stick fully up stays at -1",
                   GamepadScript().stick(Stick::left, 0, 1).press(Pad::up).step(0.016), {},
                   {{0, "held [] move (0, -1) look (0, 0) slot 0 fire 0 aim 0"}}});
  cases.push_back({"sticks that are not numbers rest; beyond 1 they are clamped",
                   GamepadScript().raw(0.016, {nan, inf, -inf, nan}, {}).raw(0.1, {3, 0, 0, -2}, {}), {},
                   {{0, rest}, {1, "held [] move (1, 0) look (0, -125) slot 0 fire 0 aim 0"}}});
  ScriptCase inverted{"inverted look turns the vertical look around; sensitivity 2 doubles it",
                      GamepadScript().stick(Stick::right, 0, 1).step(0.1), {},
                      {{0, "held [] move (0, 0) look (0, 250) slot 0 fire 0 aim 0"}}};
  inverted.settings = {2.0f, 0.15f, 1};
  cases.push_back(inverted);
  // With the dead zone held to 0.9, the left stick at 0.85 rests. The right one at 0.95 is halfway
  // through what remains, and 0.5 squared times 183.3 times sensitivity 5 gives 229.2.
  ScriptCase odd_settings{"settings beyond their ranges are clamped: sensitivity 5, dead zone 0.9",
                          GamepadScript().raw(0.1, {0.85f, 0, 0.95f, 0}, {}), {},
                          {{0, "held [] move (0, 0) look (229.2, 0) slot 0 fire 0 aim 0"}}};
  odd_settings.settings = {50.0f, 3.0f, 0};
  cases.push_back(odd_settings);
  return cases;
}

TEST(ActionKeys, ScriptedSequences) {
  for (const auto& c : script_cases()) {
    // A fresh state for each row keeps one script's timers and toggles out of the next.
    GamepadState state;
    auto frames = play(c.script, c.settings, state);
    std::vector<std::string> pressed;
    for (size_t i = 0; i < frames.size(); ++i) {
      for (const auto& name : frames[i].pressed_keys) pressed.push_back(std::to_string(i) + ":" + name);
    }
    EXPECT_EQ(pressed, c.pressed) << c.label;
    for (const auto& [index, expected] : c.frames) {
      // An index past the run stops the whole test here, before frames is read out of bounds.
      ASSERT_LT(index, frames.size()) << c.label;
      EXPECT_EQ(summary(frames[index]), expected) << c.label << ", frame " << index;
    }
  }
}

TEST(ActionKeys, AZeroedStateStartsAfresh) {
  // Sprinting with the d-pad, then a reset (match start, pause, leave) while the click
  // and the pad are still held: the toggle is gone and the held click is no new press.
  GamepadState state;
  GamepadScript pad;
  pad.step(0.016).press(Pad::up).click(Pad::left_stick).press(Pad::left_stick);
  auto before = play(pad, {}, state);
  // Shows that the toggle was on before the reset; otherwise the empty lists below would prove
  // nothing.
  EXPECT_EQ(join(before.back().held_keys), "ShiftLeft");
  state = GamepadState{};
  GamepadScript after;
  // The d-pad is held as well because a click at rest never starts a sprint. If the held click
  // were taken as a new press, ShiftLeft would show up.
  after.press(Pad::up).press(Pad::left_stick).run(0.1);
  for (const auto& frame : play(after, {}, state)) EXPECT_TRUE(frame.held_keys.empty());
}

TEST(KeyAxis, PositivesMinusNegatives) {
  // Two keys for the same direction count once, opposite keys cancel to 0, and names must match
  // exactly, including case and trailing spaces.
  const struct {
    KeySet held;
    float expected;
  } table[] = {
      {{}, 0}, {{"KeyW"}, 1}, {{"ArrowUp"}, 1}, {{"KeyW", "ArrowUp"}, 1}, {{"KeyS"}, -1},
      {{"KeyS", "ArrowDown"}, -1}, {{"KeyW", "KeyS"}, 0}, {{"keyw"}, 0}, {{"KeyW "}, 0},
  };
  for (const auto& row : table) {
    EXPECT_EQ(key_axis(row.held, "KeyW", "ArrowUp", {"KeyS", "ArrowDown"}), row.expected)
        << row.held.size();
  }
}

TEST(MovementKeys, FlyAxesFromHeldNames) {
  // Fly mode goes down with the left control key but not the right one, and Space does not lift.
  const struct {
    KeySet held;
    float forward, right, up;
    uint8_t fast;
  } table[] = {
      {{}, 0, 0, 0, 0},
      {{"KeyW", "KeyD"}, 1, 1, 0, 0},
      {{"ArrowDown", "ArrowLeft"}, -1, -1, 0, 0},
      {{"Space", "KeyQ"}, 0, 0, 0, 0},
      {{"KeyE"}, 0, 0, 1, 0},
      {{"KeyC"}, 0, 0, -1, 0},
      {{"ControlLeft"}, 0, 0, -1, 0},
      {{"ControlRight"}, 0, 0, 0, 0},
      {{"ShiftRight"}, 0, 0, 0, 1},
  };
  for (const auto& row : table) {
    InputState input;
    input.held_keys = row.held;
    FlyAxes axes = movement_keys(input);
    EXPECT_EQ(axes.forward, row.forward);
    EXPECT_EQ(axes.right, row.right);
    EXPECT_EQ(axes.up, row.up);
    EXPECT_EQ(axes.fast, row.fast);
  }
}

TEST(MapKeyCode, MoveInputFromHeldNames) {
  const struct {
    KeySet held;
    MoveInput expected;
  } table[] = {
      {{}, {}},
      {{"KeyW", "KeyS"}, {0, 0, 0, 0, 0, 0}},
      {{"ArrowUp", "KeyA"}, {1, -1, 0, 0, 0, 0}},
      {{"KeyC"}, {0, 0, 0, 1, 0, 0}},
      {{"ControlRight", "ShiftLeft"}, {0, 0, 1, 1, 0, 0}},
      {{"Space"}, {0, 0, 0, 0, 0, 1}},
  };
  for (const auto& row : table) {
    MoveInput move = map_key_code(row.held);
    EXPECT_EQ(move.forward, row.expected.forward);
    EXPECT_EQ(move.right, row.expected.right);
    EXPECT_EQ(move.sprint, row.expected.sprint);
    EXPECT_EQ(move.crouch, row.expected.crouch);
    // A set of held names cannot tell a new press from an old one, so jump_pressed stays 0 even in
    // the Space row.
    EXPECT_EQ(move.jump_pressed, 0);
    EXPECT_EQ(move.jump_held, row.expected.jump_held);
  }
}

}  // namespace
