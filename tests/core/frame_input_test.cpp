// Gathering a frame's input, the match input built from it, lobby activity and the
// free camera.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/frame_input.hpp"

using namespace tavorin;
using namespace tavorin::core;

namespace {

// The pointer rule the match applies to a look in pointer units.
std::array<float, 2> pointer_rule(std::array<float, 2> look, float sensitivity, bool invert) {
  return {look[0] * sensitivity, (invert ? -look[1] : look[1]) * sensitivity};
}

TEST(GatherFrameInput, GamepadLookInPointerUnitsComesBackUnderThePointerRule) {
  player::FrameInput pad;
  pad.look_x = 4;
  pad.look_y = -2;
  auto look = pad_look_in_pointer_units(pad, 2, true);
  EXPECT_EQ(look, (std::array<float, 2>{2, 1}));
  EXPECT_EQ(pointer_rule(look, 2, true), (std::array<float, 2>{4, -2}));
  EXPECT_EQ(pad_look_in_pointer_units(pad, 0.01f, false), (std::array<float, 2>{80, -40}))
      << "a sensitivity below 0.05 counts as 0.05";
}

TEST(GatherFrameInput, TakesTheKeyboardSideAndReadsTheHostInputInPlace) {
  InputState input;
  input.pointer_look = {3, -1};
  input.key_events = {"KeyR"};
  input.pending_count = 2;
  input.pending_flag = true;
  // Right stick fully right for 0.1 s at sensitivity 1: 183.33 look units.
  set_frame_input(input, {0, 0, 1, 0}, std::vector<float>(17, 0));
  GatheredInput g = gather_frame_input(input, 1, false, 0.1f);
  EXPECT_NEAR(g.look[0], 3 + 183.3333f, 1e-3);
  EXPECT_EQ(g.look[1], -1);
  EXPECT_EQ(g.key_events, std::vector<std::string>{"KeyR"});
  EXPECT_EQ(g.pending_count, 2);
  EXPECT_TRUE(g.pending_flag);
  EXPECT_EQ(input.pointer_look, (std::array<float, 2>{0, 0}));
  EXPECT_TRUE(input.key_events.empty());
  EXPECT_EQ(input.pending_count, 0);
  EXPECT_FALSE(input.pending_flag);
  EXPECT_TRUE(input.pending_host_input) << "the next frame replaces it, not the step";
  EXPECT_EQ(input.gamepad.initialised, 1);

  input.pending_host_input.reset();
  GatheredInput none = gather_frame_input(input, 1, false, 0.1f);
  EXPECT_TRUE(none.pad.held_keys.empty());
  EXPECT_EQ(none.look, (std::array<float, 2>{0, 0}));
}

TEST(BuildMatchInput, MergesBothSides) {
  InputState input;
  input.held_keys = {"KeyW"};
  input.free_move = {0.75f, -0.5f};
  GatheredInput g;
  g.key_events = {"Digit1", "KeyB"};
  g.pad.pressed_keys = {"Space", "KeyF"};
  g.pad.held_keys = {"Space", "ShiftLeft"};
  g.pad.move_x = 0.5f;
  g.pad.move_y = -0.25f;
  g.pad.slot_step = -1;
  g.look = {1.5f, -2};
  player::MatchInput m = build_match_input(g, input);
  EXPECT_EQ(m.events, (std::vector<std::string>{"Digit1", "KeyB", "Space", "KeyF"}));
  EXPECT_EQ(m.held, (KeySet{"KeyW", "Space", "ShiftLeft"}));
  EXPECT_EQ(m.look, (std::array<float, 2>{1.5f, -2}));
  EXPECT_EQ(m.move, (std::array<float, 2>{1, -0.75f})) << "each axis clamped to -1..1";
  EXPECT_EQ(m.count, -1) << "a left-shoulder press steps back, it does not wrap";
  EXPECT_FALSE(m.fire);
  EXPECT_FALSE(m.aim);

  const struct {
    bool activity, pending_flag, pad_fire, aim_held, pad_aim;
    bool fire, aim;
  } flags[] = {
      {false, false, false, false, false, false, false}, {true, false, false, false, false, true, false},
      {false, true, false, false, false, true, false},   {false, false, true, false, false, true, false},
      {false, false, false, true, false, false, true},   {false, false, false, false, true, false, true},
  };
  for (const auto& row : flags) {
    InputState in;
    in.activity = row.activity;
    in.aim_held = row.aim_held;
    GatheredInput gathered;
    gathered.pending_flag = row.pending_flag;
    gathered.pad.fire_held = row.pad_fire;
    gathered.pad.aim_held = row.pad_aim;
    player::MatchInput out = build_match_input(gathered, in);
    EXPECT_EQ(out.fire, row.fire);
    EXPECT_EQ(out.aim, row.aim);
    EXPECT_EQ(aiming(gathered, in), row.aim);
  }

  GatheredInput counted;
  counted.pad.slot_step = 1;
  counted.pending_count = -3;
  EXPECT_EQ(build_match_input(counted, InputState{}).count, -2);
}

TEST(LobbyActivity, AnyInputCounts) {
  const struct {
    const char* label;
    void (*set)(GatheredInput&, InputState&);
    bool active;
  } table[] = {
      {"nothing", [](GatheredInput&, InputState&) {}, false},
      {"fire", [](GatheredInput& g, InputState&) { g.pad.fire_held = 1; }, true},
      {"aim", [](GatheredInput& g, InputState&) { g.pad.aim_held = 1; }, true},
      {"activity flag", [](GatheredInput&, InputState& i) { i.activity = true; }, true},
      {"pending flag", [](GatheredInput& g, InputState&) { g.pending_flag = true; }, true},
      {"stick just past 0.01", [](GatheredInput& g, InputState&) { g.pad.move_x = 0.011f; }, true},
      {"stick at 0.01", [](GatheredInput& g, InputState&) { g.pad.move_y = -0.01f; }, false},
      {"free move", [](GatheredInput&, InputState& i) { i.free_move = {0.006f, -0.006f}; }, true},
      {"arrow held", [](GatheredInput&, InputState& i) { i.held_keys = {"ArrowLeft"}; }, true},
      {"Space held", [](GatheredInput&, InputState& i) { i.held_keys = {"Space"}; }, true},
      {"a look or another key is no activity",
       [](GatheredInput& g, InputState& i) {
         g.look = {50, 50};
         i.held_keys = {"KeyE"};
       },
       false},
  };
  for (const auto& row : table) {
    GatheredInput g;
    InputState input;
    row.set(g, input);
    EXPECT_EQ(lobby_activity(g, input), row.active) << row.label;
  }
}

struct Flight {
  ViewCamera camera;
  InputState input;
  GatheredInput gathered;
  void fly(float dt, float sensitivity = 1, bool invert = false) {
    fly_free_camera(camera, 70, sensitivity, invert, gathered, input, dt);
  }
};

TEST(FreeCamera, TurnsAndWrapsTheYawAndStopsThePitch) {
  Flight f;
  f.camera.yaw = 1;
  f.camera.pitch = 80;
  f.gathered.look = {-10, -100};  // left and up; 0.12 degrees a unit at sensitivity 1
  f.fly(0);
  EXPECT_NEAR(f.camera.yaw, 359.8f, 1e-3);
  EXPECT_EQ(f.camera.pitch, 89);
  f.gathered.look = {0, 3000};
  f.fly(0);
  EXPECT_EQ(f.camera.pitch, -89);
  f.gathered.look = {0, 100};
  f.fly(0, 1, true);
  EXPECT_NEAR(f.camera.pitch, -77, 1e-4) << "inverted: looking down turns up";
  f.gathered.look = {1500, 0};
  f.fly(0, 2);
  EXPECT_NEAR(f.camera.yaw, std::fmod(359.8f + 360.0f, 360.0f), 1e-3) << "2 x 1500 x 0.12 = 360";
}

TEST(FreeCamera, FliesAlongTheViewAtItsSpeed) {
  // Gamepad only: no held keys, so 3000 units a second and no rise or fall of its own.
  Flight f;
  f.camera = {100, 200, 300, 90, 30, 50, 7};
  f.gathered.pad.move_y = -1;  // the stick pushed up
  f.gathered.pad.held_keys = {"Space", "ShiftLeft"};  // A and sprint do nothing here
  f.fly(0.1f);
  EXPECT_NEAR(f.camera.x, 100, 1e-2);
  EXPECT_NEAR(f.camera.y, 200 + 300 * std::cos(30 * 0.017453292f), 1e-2);
  EXPECT_NEAR(f.camera.z, 300 + 300 * 0.5f, 1e-2) << "climbing while looking up";
  EXPECT_EQ(f.camera.fov, 70) << "the base field of view";
  EXPECT_EQ(f.camera.near_distance, 7) << "the near distance is left";

  const struct {
    float dt;
    float distance;
  } steps[] = {{0.25f, 750}, {0.5f, 750}, {0, 0}};
  for (const auto& row : steps) {
    Flight g;
    g.camera = {0, 0, 0, 0, 0, 70, 10};
    g.gathered.pad.move_x = 1;  // strafe right: (-sin yaw, cos yaw, 0), +y at yaw 0
    g.fly(row.dt);
    EXPECT_NEAR(g.camera.y, row.distance, 1e-2) << row.dt;
    EXPECT_NEAR(g.camera.x, 0, 1e-2) << row.dt;
  }
}

TEST(FreeCamera, KeysAndVerticalMoveAddUp) {
  Flight f;
  f.camera = {0, 0, 0, 0, -90, 70, 10};  // looking straight down
  f.input.held_keys = {"KeyE", "ShiftRight"};
  f.input.vertical_move = 0.5f;
  f.input.free_move = {0, -1};
  f.gathered.pad.move_y = 1;  // the stick cancels the free move
  f.fly(0.1f);
  EXPECT_NEAR(f.camera.z, 1800, 1e-2) << "up clamped to 1, fast: 18000 units a second";
  EXPECT_NEAR(f.camera.x, 0, 1e-2);
  EXPECT_EQ(f.input.free_move, (std::array<float, 2>{0, -1})) << "left as it was";
}

}  // namespace
