// The frame step: the order of its parts, what passes between them, and the draw lists
// and frame values it leaves in the renderer. The match, online and lobby code is a
// recording fake; each fake instance builder also calls both lookups, as the real
// builders do, so a step that kept the streamer borrowed would fault here.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "characters/custom_cosmetics.hpp"
#include "core/frame.hpp"
#include "fixtures/adapter_profiles.hpp"
#include "gpu/headless.hpp"
#include "render/started_renderer.hpp"
#include "fixtures/match_state.hpp"
#include "stream_records.hpp"

using namespace tavorin;
using namespace tavorin::core;

namespace {

// Stands in for the match, online and lobby code. It answers the frame step from fields that a
// test sets beforehand and records the calls that have effects, so a test can check both the order
// of the step and the values passed along. Plain questions, such as the local player or the bus
// route, are answered without a record.
class Recorder : public FrameServices {
 public:
  std::vector<std::string> calls;       // operations with effects, in order
  std::vector<std::string> lookups;     // what the lookups answered, per builder call
  std::vector<player::MatchInput> inputs;
  // A running match adds two entries a frame: first the one given with the input, then the one
  // given to the camera.
  std::vector<float> fovs;
  std::vector<protocol::ClientMessage> sent;
  std::vector<double> applied_times;

  LocalPlayer solo_player;
  LocalPlayer online_player;
  protocol::MatchView solo_match_view;
  // Left empty, the camera follows the local player.
  std::optional<uint32_t> bot;
  std::optional<std::array<protocol::Vec3, 2>> bus_route;
  MatchDrawLists solo_lists;
  MatchDrawLists online_lists;
  DrawList lobby_list;
  std::vector<protocol::Actor> interpolated;
  // The outfit that probe() asks the posed-mesh lookup for.
  std::optional<std::string> probe_outfit;
  LobbyScene last_scene;

  // 255 is the answer for anything but the one known id; the aiming test uses the same number for
  // empty hands.
  uint8_t weapon_kind(std::string_view id) override { return id == "pump" ? 2 : 255; }
  LocalPlayer solo_local_player(const match::SoloMatch&) override { return solo_player; }
  const protocol::MatchView& solo_view(const match::SoloMatch&) override { return solo_match_view; }
  void tick_local_player(match::SoloMatch&, const player::MatchInput& input, float dt,
                         float fov) override {
    // std::to_string writes a float with six decimals, so a step of 0.02 is recorded as "tick
    // 0.020000".
    calls.push_back("tick " + std::to_string(dt));
    inputs.push_back(input);
    fovs.push_back(fov);
  }
  std::optional<uint32_t> spectated_bot(const match::SoloMatch&) override {
    calls.push_back("spectated_bot");
    return bot;
  }
  ViewCamera follow_camera(const match::SoloMatch&, std::optional<uint32_t> followed,
                           float fov) override {
    calls.push_back(followed ? "follow bot " + std::to_string(*followed) : "follow local");
    fovs.push_back(fov);
    // The position differs from the online camera's 4, 5, 6, so a test can tell from the
    // renderer's camera which call placed it. The field of view is passed through.
    return {1, 2, 3, 45, -10, fov, 10};
  }
  MatchDrawLists solo_world_instances(const match::SoloMatch&, const InstanceLookups& l) override {
    calls.push_back("solo_world_instances");
    probe(l);
    return solo_lists;
  }
  std::optional<std::array<protocol::Vec3, 2>> solo_bus_route(const match::SoloMatch&) override { return bus_route; }
  LocalPlayer online_local_player(const online::OnlineMatch&) override { return online_player; }
  void online_frame_input(online::OnlineMatch&, const player::MatchInput& input, float, float fov,
                          double) override {
    calls.push_back("online_frame_input");
    inputs.push_back(input);
    fovs.push_back(fov);
  }
  ViewCamera online_camera(const online::OnlineMatch&, float fov) override {
    calls.push_back("online_camera");
    return {4, 5, 6, 10, 20, fov, 10};
  }
  MatchDrawLists online_world_instances(const online::OnlineMatch&, const InstanceLookups& l) override {
    calls.push_back("online_world_instances");
    probe(l);
    return online_lists;
  }
  void apply_online_message(online::OnlineMatch& match, protocol::ServerMessage message, double now) override {
    calls.push_back("apply_online " + std::string(protocol::server_message_tag(message)));
    applied_times.push_back(now);
    if (message.non_finite) {
      // Overwrites the text of an earlier message, so after several flagged messages the newest
      // one remains.
      match.view.dropped_numbers = "dropped from " + std::string(protocol::server_message_tag(message));
    }
  }
  void send_client_message(online::OnlineSession&, const protocol::ClientMessage& message) override {
    calls.push_back("send " + std::string(protocol::client_message_tag(message)));
    sent.push_back(message);
  }
  void apply_server_message(protocol::MatchView& view, protocol::ServerMessage message, double) override {
    calls.push_back("apply_server " + std::string(protocol::server_message_tag(message)));
    if (auto* welcome = std::get_if<protocol::ServerMessage::Welcome>(&message.body)) view.you = welcome->you;
  }
  std::vector<protocol::Actor> interpolate_actors(const protocol::MatchView&, double) override {
    calls.push_back("interpolate_actors");
    return interpolated;
  }
  DrawList build_lobby_instances(const InstanceLookups& l, const LobbyScene& scene) override {
    calls.push_back("lobby");
    last_scene = scene;
    probe(l);
    return lobby_list;
  }

 private:
  // Uses the lookups in the middle of a builder call, as a real builder would, and writes the
  // answers down as one line of text. The query asks for pose 5 and part 1 of the probe outfit.
  void probe(const InstanceLookups& l) {
    auto draws = l.mesh_draws("/game/some/mesh", 0, 1);
    auto posed = l.posed_mesh(PosedMeshQuery{probe_outfit, 5, 0, 1});
    lookups.push_back(std::string(draws ? "draws" : "no draws") + ", " +
                      (posed ? "mesh " + std::to_string(*posed) : "no mesh") + ", " +
                      std::to_string(l.pose_durations.size()) + " durations");
  }
};

// The instances a slot's last upload wrote into its buffer.
std::vector<float> uploaded(const render::InstanceSlot& slot) {
  auto bytes = gpu::buffer_contents(slot.buffer);
  // Sized by the count of the last upload and not by the buffer, which may have room for more
  // instances than were written.
  std::vector<float> floats(slot.uploaded_instances * mesh_instance_floats);
  // With nothing uploaded the vector's data pointer may be null, so the copy is skipped.
  if (!floats.empty()) std::memcpy(floats.data(), bytes.data(), floats.size() * sizeof(float));
  return floats;
}

struct Frame {
  render::Renderer r;
  InputState input;
  Recorder fake;

  Frame() {
    r.device = fixtures::device_of(fixtures::fallback_adapter());
    r.queue = r.device.queue();
    // The two slots the frame step uploads its draw lists into; they must exist before the first
    // step.
    r.scene.actors = render::create_instance_slot(r.device, "actor instances").value();
    r.scene.translucent = render::create_instance_slot(r.device, "translucent instances").value();
  }

  void step(float dt = 1.0f / 60) { step_frame(r, input, dt, fake); }
  // Without this call the renderer has no streamer, and the lookups answer none.
  void give_streamer() {
    stream::WorldStreamer streamer;
    streamer.state = stream::new_world_streamer(1 << 30, 20000);
    r.streamer = Shared<stream::WorldStreamer>::make(std::move(streamer));
  }
  void start_solo() { r.solo = Owned<match::SoloMatch>::make(); }
  // An online match needs both parts. A session on its own is a different case, in which the frame
  // step itself follows the server.
  void start_online() {
    r.online = Owned<online::OnlineMatch>::make();
    r.session = Owned<online::OnlineSession>::make();
  }
};

// Wraps a body as an ordinary message whose non_finite flag is not set.
protocol::ServerMessage message(protocol::ServerMessage::Body body) { return protocol::ServerMessage{std::move(body), false}; }

// Pins the order within a solo frame. The match advances first, then the camera is placed, then
// the instances are built, so the picture shows the state after this step and not the one before.
TEST(StepFrame, SoloMatchAdvancesThenFollowsAndUploads) {
  Frame f;
  f.start_solo();
  f.r.look_sensitivity = 2.5f;
  f.r.invert_y = true;
  f.fake.solo_lists.actors = fixtures::instance_list(3, 40);
  f.fake.solo_lists.translucent = fixtures::instance_list(2, 41);
  f.fake.bot = 17;
  set_frame_input(f.input, {}, {0, 0, 0, 0, 0, 1});  // right shoulder, seen as held across the reset
  f.input.key_events = {"KeyB"};
  f.step(0.02f);
  EXPECT_EQ(f.fake.calls, (std::vector<std::string>{"tick 0.020000", "spectated_bot", "follow bot 17",
                                                    "solo_world_instances"}));
  EXPECT_EQ(f.fake.inputs.at(0).events, std::vector<std::string>{"KeyB"});
  // The settings live in the renderer and are handed to the match during the step.
  EXPECT_EQ(f.r.solo->look_sensitivity, 2.5f);
  EXPECT_TRUE(f.r.solo->invert_look);
  EXPECT_EQ(f.r.camera.x, 1);
  EXPECT_EQ(f.r.camera.near_distance, 10);
  EXPECT_EQ(uploaded(f.r.scene.actors), f.fake.solo_lists.actors.instances);
  EXPECT_EQ(f.r.scene.translucent.batches.size(), 1u) << "no storm: the translucent list alone";
  EXPECT_EQ(f.r.storm, (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_EQ(f.fake.lookups, std::vector<std::string>{"no draws, no mesh, 0 durations"})
      << "without a streamer every lookup answers none";
  EXPECT_EQ(f.r.frames, 1u);
}

// Only the tick is left out. The camera and the instance builder still run, so the picture stays
// complete behind a pause.
TEST(StepFrame, APausedSoloMatchStandsStillButIsDrawn) {
  Frame f;
  f.start_solo();
  f.r.paused = true;
  f.fake.solo_lists.actors = fixtures::instance_list(2, 40);
  f.step();
  EXPECT_EQ(f.fake.calls, (std::vector<std::string>{"spectated_bot", "follow local", "solo_world_instances"}));
  EXPECT_EQ(uploaded(f.r.scene.actors).size(), 2 * mesh_instance_floats);
}

TEST(StepFrame, HeldBackInputReachesTheMatchEmpty) {
  Frame f;
  f.start_solo();
  f.input.input_held = true;
  f.input.key_events = {"KeyB"};
  f.step();
  // Stops here if no input arrived; the element is read next.
  ASSERT_EQ(f.fake.inputs.size(), 1u);
  EXPECT_TRUE(f.fake.inputs[0].events.empty());
  // If they stayed in the list, they would reach the match in a burst once input is let through
  // again.
  EXPECT_TRUE(f.input.key_events.empty()) << "the events of the frame are taken all the same";
}

// Pausing cannot stop a match that others are playing, so the frame call is still made. What
// changes is the input: KeyB gets through when running and is withheld when paused.
TEST(StepFrame, APausedOnlineMatchGoesOnWithAnEmptyInput) {
  for (bool paused : {false, true}) {
    Frame f;
    f.start_online();
    f.r.paused = paused;
    f.r.lobby_shown = false;
    f.input.key_events = {"KeyB"};
    f.step();
    EXPECT_EQ(f.fake.calls, (std::vector<std::string>{"online_frame_input", "online_camera",
                                                      "online_world_instances"}))
        << paused;
    ASSERT_EQ(f.fake.inputs.size(), 1u);
    EXPECT_EQ(f.fake.inputs[0].events.size(), paused ? 0u : 1u);
    EXPECT_EQ(f.r.camera.x, 4) << paused;
  }
}

// The match goes on in the background and still builds its lists, but the lobby comes last and its
// camera and actors replace those of the match.
TEST(StepFrame, TheLobbyShownDuringAnOnlineMatchTakesTheCameraAndTheActors) {
  Frame f;
  f.start_online();
  f.r.lobby_shown = true;
  // Together with phase 4 this would give a storm wall in a match frame, so its absence below is
  // due to the lobby.
  f.r.online->view.storm = fixtures::storm(10, 20, 5000);
  f.fake.online_player.phase = 4;
  f.fake.online_lists.actors = fixtures::instance_list(5, 40);
  f.fake.online_lists.translucent = fixtures::instance_list(1, 41);
  f.fake.lobby_list = fixtures::instance_list(2, 42);
  f.step();
  EXPECT_EQ(f.fake.calls, (std::vector<std::string>{"online_frame_input", "online_camera",
                                                    "online_world_instances", "lobby"}));
  EXPECT_EQ(f.r.camera.y, 425992.5f);
  EXPECT_EQ(uploaded(f.r.scene.actors), f.fake.lobby_list.instances);
  EXPECT_TRUE(uploaded(f.r.scene.translucent).empty()) << "no storm wall in the lobby";
  EXPECT_TRUE(f.r.scene.translucent.batches.empty());
  EXPECT_EQ(f.r.storm, (std::array<float, 4>{0, 0, 0, 0}));
}

TEST(StepFrame, StormWallLeadsTheTranslucentSlot) {
  const struct {
    uint8_t phase;
    float radius;
    // The expected storm value in the renderer: centre x and y, radius, and 1 if there is a storm
    // to apply.
    std::array<float, 4> vector;
    size_t wall_instances;
  } table[] = {
      {4, 0.5f, {10, 20, 1, 1}, 1},     // a radius below 1 is written as 1
      {2, 8000, {10, 20, 8000, 1}, 1},  // from the skydive on
      {1, 8000, {0, 0, 0, 0}, 0},       // not on the bus
      {4, 0, {10, 20, 1, 1}, 0},        // a storm without radius: no wall
  };
  // The vector and the wall follow different rules. A radius of 0.5 is raised to 1 in the vector,
  // while the wall instance keeps 0.5. A radius of 0 still gives a vector with 1, but no wall.
  for (const auto& row : table) {
    Frame f;
    f.start_solo();
    f.r.sea_level = -250;
    f.fake.solo_player.phase = row.phase;
    f.fake.solo_match_view.storm = fixtures::storm(10, 20, row.radius);
    f.fake.solo_lists.translucent = fixtures::instance_list(2, 41);
    f.step();
    const auto& slot = f.r.scene.translucent;
    const std::vector<float> instances = uploaded(slot);
    EXPECT_EQ(f.r.storm, row.vector) << int(row.phase) << " " << row.radius;
    // The wall brings a batch of its own ahead of the single batch in the match's list.
    ASSERT_EQ(slot.batches.size(), row.wall_instances + 1);
    EXPECT_EQ(instances.size(), (row.wall_instances + 2) * mesh_instance_floats);
    // The wall's instance sits at index 0, so the batches of the match move up by one to keep
    // pointing at their own instances.
    EXPECT_EQ(slot.batches.back().first_instance, row.wall_instances)
        << "a batch from instance 0 starts after the wall";
    if (row.wall_instances == 1) {
      EXPECT_EQ(slot.batches[0], (DrawBatch{0, 0, storm_ring_mesh_id, 0, 768, 0, 1}));
      EXPECT_EQ(instances[0], row.radius);
      EXPECT_EQ(instances[8], 80000);
      // -250 - 5000.
      EXPECT_EQ(instances[11], -5250) << "5000 below the water level";
    }
  }
}

// With a weapon in hand, aiming takes the field of view from 70 to 42 degrees. The same value must
// go to the match and to the camera, which is why both entries are checked.
TEST(StepFrame, AimingNarrowsTheViewOnlyWithAWeaponInHand) {
  for (uint8_t kind : {uint8_t(255), uint8_t(1)}) {
    Frame f;
    f.start_solo();
    f.input.aim_held = true;
    f.fake.solo_player.weapon_kind = kind;
    f.step();
    ASSERT_EQ(f.fake.fovs.size(), 2u);
    EXPECT_FLOAT_EQ(f.fake.fovs[0], kind == 255 ? 70 : 42);
    EXPECT_FLOAT_EQ(f.fake.fovs[1], kind == 255 ? 70 : 42);
  }
}

TEST(StepFrame, FrameRateAndCounter) {
  // One divided by the smallest subnormal float is infinite, and a single such step would spoil
  // the running average for good.
  const float subnormal = std::numeric_limits<float>::denorm_min();
  Frame f;
  f.r.lobby_shown = true;
  f.step(0);
  EXPECT_FALSE(f.r.fps) << "not measured yet";
  EXPECT_EQ(f.r.frames, 1u) << "a zero step still counts";
  f.step(0.1f);
  // The average takes a tenth of the new rate, starting from 0: 0.1 * 10 = 1. The next step gives
  // 0.9 * 1 + 0.1 * 10 = 1.9.
  EXPECT_FLOAT_EQ(*f.r.fps, 1.0f);
  f.step(0.1f);
  EXPECT_FLOAT_EQ(*f.r.fps, 1.9f);
  f.step(0);
  f.step(subnormal);
  EXPECT_FLOAT_EQ(*f.r.fps, 1.9f) << "a step whose reciprocal overflows tells nothing";
  // All five steps count, including the three that leave the rate alone.
  EXPECT_EQ(f.r.frames, 5u);
}

TEST(StepFrame, LobbyPart) {
  Frame f;
  f.give_streamer();
  f.r.lobby_shown = true;
  f.r.backdrop_only = true;
  f.r.selected_pad = 2;
  // Five others are present, but the helper count expected below stops at four.
  for (uint32_t i = 0; i < 5; ++i) f.r.lobby_others.push_back(fixtures::actor({.id = i}));
  // Playing, started at clock 0, with pose 38.
  f.r.lobby_emote = {true, 0, 38};
  f.fake.lobby_list = fixtures::instance_list(3, 42);
  f.step(2.5f);  // clamped by the export, not here
  EXPECT_EQ(f.r.lobby_clock, 2.5f);
  EXPECT_EQ(f.r.lobby_helpers, 4u);
  EXPECT_TRUE(f.r.lobby_variant);
  EXPECT_TRUE(f.r.lobby_emote.playing) << "2.5666666 s for pose 38";
  ASSERT_TRUE(f.fake.last_scene.selected_pad);
  EXPECT_EQ(*f.fake.last_scene.selected_pad, 2);
  EXPECT_EQ(uploaded(f.r.scene.actors).size(), 3 * mesh_instance_floats);
  // The clock goes from 2.5 to 2.6, past the 2.5666666 s of pose 38.
  f.step(0.1f);
  EXPECT_FALSE(f.r.lobby_emote.playing);
  EXPECT_EQ(f.fake.lookups.back(), "no draws, no mesh, 0 durations");

  // A negative pad means that none is selected, and the scene then receives an empty optional.
  f.r.selected_pad = -1;
  // Started at the present clock, so its length counts from here: still playing after 6.8 s, over
  // after 6.9 s.
  f.r.lobby_emote = {true, f.r.lobby_clock, 12};
  f.step(6.8f);
  EXPECT_TRUE(f.r.lobby_emote.playing);
  EXPECT_FALSE(f.fake.last_scene.selected_pad);
  f.step(0.1f);
  EXPECT_FALSE(f.r.lobby_emote.playing);
  f.r.lobby_emote = {true, f.r.lobby_clock, 7};
  f.step(0);
  EXPECT_FALSE(f.r.lobby_emote.playing) << "a pose without an emote length stops at once";

  f.r.lobby_emote = {true, f.r.lobby_clock, 12};
  set_frame_input(f.input, {0.5f, 0}, {});  // the stick moves: activity
  // A step of zero does not advance the clock, so the emote cannot have run out; the stick alone
  // ends it.
  f.step(0);
  EXPECT_FALSE(f.r.lobby_emote.playing);
}

TEST(StepFrame, LookupsReadTheStreamer) {
  // The catalogue is installed globally and outlives the frame, so the test clears it again at the
  // end.
  characters::install_custom_cosmetics(fixtures::custom_outfit_catalog(1));
  Frame f;
  f.give_streamer();
  {
    // Borrowed in a block of its own, because the step needs the streamer itself.
    auto s = f.r.streamer->borrow_mut();
    s->state.character_assets.pose_lengths = {{0, 1.5f}, {5, 2.0f}};
    s->posed_meshes[{"/game/fake/outfit_0/head_mesh", 5, 0}] = {31, 32};
    // Both entries exist, so a lookup that took the wrong one would answer 32. Part 1 of the
    // body's entry is 42.
    s->posed_meshes[{"/game/fake/outfit_0/body_mesh", 5, 0}] = {41, 42};
  }
  f.fake.probe_outfit = fixtures::custom_outfit_id(0);
  f.start_solo();
  f.step();
  EXPECT_EQ(f.fake.lookups, std::vector<std::string>{"no draws, mesh 42, 2 durations"})
      << "the head (part 1) of the outfit's body entry";
  characters::clear_custom_cosmetics();
}

// Starts from nothing but the chosen outfit. The step works out which meshes, skins and parts it
// needs and leaves them in the streamer's state for loading.
TEST(StepFrame, TheCharacterWantsReachTheStreamer) {
  characters::install_custom_cosmetics(fixtures::custom_outfit_catalog(1));
  Frame f;
  f.give_streamer();
  f.r.lobby_shown = true;
  f.r.loadout.outfit = fixtures::custom_outfit_id(0);
  f.step();
  auto s = f.r.streamer->borrow();
  EXPECT_EQ(s->state.character_assets.lobby_pose_codes, (std::set<uint8_t>{0, 5}));
  EXPECT_EQ(tavorin::testing::paths(s->state.wanted_character_meshes),
            (std::set<std::string>{"/game/fake/outfit_0/body_mesh"}))
      << "the outfit's body, which poses its owned parts";
  EXPECT_EQ(s->state.character_skins.size(), 3u);
  EXPECT_EQ(s->state.character_parts.count("/game/fake/outfit_0/hat"), 1u);
  characters::clear_custom_cosmetics();
}

TEST(StepFrame, FocusPointsFollowTheBusRouteUntilTheJump) {
  const std::array<protocol::Vec3, 2> route{protocol::Vec3{-4000, 0, 9000}, protocol::Vec3{4000, 800, 9000}};
  // The points at a quarter, a half and three quarters of the route: x goes from -4000 to 4000 and
  // y from 0 to 800, so the first is (-2000, 200). The height is that of the ground, not the 9000
  // of the bus.
  const std::vector<stream::Position> along{{-2000, 200, 0}, {0, 400, 0}, {2000, 600, 0}};
  struct Case {
    const char* label;
    bool solo, online, lobby;
    uint8_t phase;
    bool expected;
  };
  const Case cases[] = {
      {"solo, waiting for the bus", true, false, false, 0, true},
      {"solo, on the bus", true, false, false, 1, true},
      {"solo, skydiving", true, false, false, 2, false},
      {"solo on the bus with the lobby shown", true, false, true, 1, false},
      {"online, on the bus", false, true, false, 1, true},
      {"online, gliding", false, true, false, 3, false},
      {"no match", false, false, false, 0, false},
  };
  for (const Case& c : cases) {
    Frame f;
    f.give_streamer();
    f.r.lobby_shown = c.lobby;
    if (c.solo) f.start_solo();
    if (c.online) {
      f.start_online();
      // An online match has its route in its own view; a solo match is asked through
      // solo_bus_route.
      f.r.online->view.bus = protocol::BusView{route[0], route[1]};
    }
    f.fake.bus_route = route;
    f.fake.solo_player.phase = c.phase;
    f.fake.online_player.phase = c.phase;
    // Left over on purpose. It has to vanish even in the cases that produce no new points.
    f.r.streamer->borrow_mut()->state.focus_points = {{1, 2, 3}};  // last frame's
    f.step();
    const auto focus = f.r.streamer->borrow()->state.focus_points;
    // With no height map every point stands at the base level, 0.
    EXPECT_EQ(focus, c.expected ? along : std::vector<stream::Position>{}) << c.label;
  }
}

TEST(StepFrame, FocusPointsThatAreNotNumbersAreLeftOut) {
  Frame f;
  f.give_streamer();
  f.start_solo();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // One bad end is enough to spoil the whole route: the points in between are mixed from both
  // ends, so each of them has an x that is not a number.
  f.fake.bus_route = std::array<protocol::Vec3, 2>{protocol::Vec3{nan, 0, 0}, protocol::Vec3{100, 0, 0}};
  f.step();
  EXPECT_TRUE(f.r.streamer->borrow()->state.focus_points.empty());
}

// Without a match object the step applies the server's messages to the renderer's own view,
// reports the camera and then interpolates the actors from that view. Applying comes first, so the
// picture already includes what just arrived.
TEST(StepFrame, ASessionWithoutAMatchFollowsTheServerAndReportsTheCamera) {
  Frame f;
  f.r.session = Owned<online::OnlineSession>::make();
  f.r.lobby_shown = false;
  // The step counts the frame first, giving 2^32 + 5, and the low 32 bits of that are 5.
  f.r.frames = (uint64_t(1) << 32) + 4;
  // Lies far enough back that a camera report is due in the first frame.
  f.r.last_camera_report = -1;
  f.r.match_view.storm = fixtures::storm(1, 2, 300);
  f.fake.interpolated = {fixtures::actor({.id = 3})};
  protocol::ServerMessage::Welcome welcome;
  welcome.you = 9;
  f.r.session->inbox->messages.push_back(message(welcome));
  f.r.session->inbox->messages.push_back(message(protocol::ServerMessage::End{}));
  f.step();
  EXPECT_EQ(f.fake.calls, (std::vector<std::string>{"apply_server welcome", "apply_server end",
                                                    "send move", "interpolate_actors"}));
  ASSERT_EQ(f.fake.sent.size(), 1u);
  const auto& move = std::get<protocol::ClientMessage::Move>(f.fake.sent[0].body);
  EXPECT_EQ(move.seq, 5u) << "the frame counter's low 32 bits, after this frame counted";
  EXPECT_EQ(move.pos, (protocol::Vec3{f.r.camera.x, f.r.camera.y, f.r.camera.z}));
  EXPECT_EQ(move.pose, 0);
  EXPECT_TRUE(f.r.session->inbox->messages.empty());
  EXPECT_EQ(f.r.storm, (std::array<float, 4>{1, 2, 300, 1}));

  f.fake.calls.clear();
  // In this path a radius of 0 clears the storm value altogether, whereas a solo match in the
  // table test above still gets a vector with radius 1.
  f.r.match_view.storm->radius = 0;
  f.step();
  EXPECT_EQ(f.fake.calls, std::vector<std::string>{"interpolate_actors"}) << "no report within 0.1 s";
  EXPECT_EQ(f.r.storm, (std::array<float, 4>{0, 0, 0, 0})) << "a storm without radius counts as none here";
}

// The match is stepped and drawn before the inbox is applied, so messages taken in this frame show
// in the next one. The match's own messages go out last and in the order they were queued.
TEST(StepFrame, ASessionWithAMatchAppliesThenSends) {
  Frame f;
  f.start_online();
  f.r.lobby_shown = false;
  f.r.session->inbox->messages.push_back(message(protocol::ServerMessage::State{}));
  f.r.session->inbox->messages.push_back(message(protocol::ServerMessage::End{}));
  f.r.online->outgoing.push_back(protocol::ClientMessage{protocol::ClientMessage::Select{2}});
  f.r.online->outgoing.push_back(protocol::ClientMessage{protocol::ClientMessage::Leave{}});
  f.step();
  EXPECT_EQ(f.fake.calls,
            (std::vector<std::string>{"online_frame_input", "online_camera", "online_world_instances",
                                      "apply_online state", "apply_online end", "send select",
                                      "send leave"}));
  // Emptied once sent, or the next frame would send the same messages again.
  EXPECT_TRUE(f.r.online->outgoing.empty());
  ASSERT_EQ(f.fake.applied_times.size(), 2u);
  EXPECT_EQ(f.fake.applied_times[0], f.fake.applied_times[1]) << "one clock reading for the inbox";
}

TEST(StepFrame, WhatTheMessagesLostToBadNumbersBecomesTheConnectionsText) {
  Frame f;
  f.start_online();
  f.r.lobby_shown = false;
  // Like message(), but marked as having lost values that were not finite numbers.
  auto flagged = [](protocol::ServerMessage::Body body) { return protocol::ServerMessage{std::move(body), true}; };
  f.r.session->inbox->messages.push_back(flagged(protocol::ServerMessage::Items{}));
  f.r.session->inbox->messages.push_back(flagged(protocol::ServerMessage::State{}));
  f.step();
  EXPECT_EQ(online::connection_state_name(*f.r.session).second, "dropped from state") << "the newest";
  // Moved out of the view, so that the same loss is not reported again in later frames.
  EXPECT_FALSE(f.r.online->view.dropped_numbers) << "taken";

  // Once the connection closed, the text it closed with stays.
  {
    // The connection's state is guarded by its mutex. The block releases it before the step runs.
    std::lock_guard lock(f.r.session->state->mutex);
    f.r.session->state->state = online::ConnectionState::closed;
    f.r.session->state->error = "closed with code 4000: full";
  }
  // Another loss arrives after the close, but the reason for closing is more useful and must not
  // be overwritten.
  f.r.session->inbox->messages.push_back(flagged(protocol::ServerMessage::Items{}));
  f.step();
  EXPECT_EQ(online::connection_state_name(*f.r.session).second, "closed with code 4000: full");
}

TEST(StepFrame, WithNeitherMatchNorLobbyTheFreeCameraFlies) {
  Frame f;
  f.r.lobby_shown = false;
  f.r.camera = {0, 0, 0, 0, 0, 70, 10};
  set_frame_input(f.input, {0, -1}, {});  // left stick up
  f.step(0.1f);
  // At yaw 0 the stick moves the camera along x: 300 units in 0.1 s, or 3000 a second.
  EXPECT_NEAR(f.r.camera.x, 300, 1e-3);
  // The free camera is handled by the step itself, without any of the match, online or lobby
  // services.
  EXPECT_TRUE(f.fake.calls.empty());
}

TEST(LobbyCamera, FramesTheVisiblePartOfTheScreen) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    std::array<float, 2> range;
    // With h as half the visible height at the lobby's distance, z + (1 - 2 * range[0]) * h must
    // reach at least 183 and z + (1 - 2 * range[1]) * h must go down to at least 3. For 0.25 to 1,
    // h is 169.68858 and the usual 90.45 is too low, so z rises to 183 - 0.5 * h, about 98.16.
    float z, fov;
  } table[] = {
      {{0, 1}, 90.45f, 32.642063f},
      // A wide visible part keeps the whole-screen framing; the height moves into the
      // band it allows.
      {{0.25f, 1}, 183 - 0.5f * 169.68858f, 32.642063f},
      {{0, 0.55f}, 0.1f * 169.68858f + 3, 32.642063f},
      // A narrow one frames from farther (f = 450, 180) and opens the view to match.
      {{0.4f, 0.6f}, 93, 2 * std::atan(450 / 579.5f) * 57.29578f},
      {{0.1f, 0.6f}, 39, 2 * std::atan(180 / 579.5f) * 57.29578f},
      {{1, 0}, 90.45f, 32.642063f},        // reversed
      {{-0.1f, 1}, 90.45f, 32.642063f},    // out of range
      {{0, 1.5f}, 90.45f, 32.642063f},
      {{0.5f, 1}, 90.45f, 32.642063f},     // the left edge must be below the middle
      {{nan, 1}, 90.45f, 32.642063f},
  };
  // A narrow range needs a larger h, 90 divided by its width: 0.4 to 0.6 gives 450 and 0.1 to 0.6
  // gives 180. The height then follows exactly, 39 for the latter, as 39 + 0.8 * 180 = 183. Ranges
  // that cannot be used fall back to the whole-screen framing.
  for (const auto& row : table) {
    ViewCamera c = lobby_camera(row.range);
    // These five values do not depend on the range; only the height and the field of view do.
    EXPECT_EQ(c.x, -10);
    EXPECT_EQ(c.y, 425992.5f);
    EXPECT_EQ(c.yaw, -90);
    EXPECT_EQ(c.pitch, 0);
    EXPECT_EQ(c.near_distance, 2);
    EXPECT_NEAR(c.z, row.z, 1e-3) << row.range[0] << ".." << row.range[1];
    EXPECT_NEAR(c.fov, row.fov, 1e-4) << row.range[0] << ".." << row.range[1];
  }
}

// The frame's times are kept whether or not the surface gives an image; a frame the
// graphics layer cannot record is a fault of the frame, with the layer's text.
TEST(RenderFrame, KeepsItsTimesAndFaultsOnAFailedRecording) {
  auto renderer = render::test_renderers::start("fallback", 32, 32).value().first;
  auto input = Shared<InputState>::make();
  Recorder fake;
  render_frame(renderer, input, 1.0f / 60, 32, 32, fake);
  EXPECT_EQ(renderer.borrow()->presented_frames, 1u);
  {
    auto r = renderer.borrow_mut();
    // Cleared so that finding them set afterwards proves that the frame without an image wrote
    // them.
    r->step_ms.reset();
    r->submit_ms.reset();
    gpu::set_next_surface_status(r->surface, gpu::SurfaceGetCurrentTextureStatus::Outdated);
  }
  render_frame(renderer, input, 1.0f / 60, 32, 32, fake);
  {
    auto r = renderer.borrow();
    // Still the first frame's count: nothing was presented while the surface was outdated.
    EXPECT_EQ(r->presented_frames, 1u);
    EXPECT_TRUE(r->step_ms && r->submit_ms);
  }
  // 0 x 0 draws at 1 x 1.
  render_frame(renderer, input, 1.0f / 60, 0, 0, fake);
  EXPECT_EQ(renderer.borrow()->surface_config.width, 1u);
  // The recording needs this texture. The next call keeps the size of 1 x 1, so no change of size
  // gives a reason to make a new one first.
  renderer.borrow_mut()->post.scene_color.texture.destroy();
  EXPECT_THROW(render_frame(renderer, input, 1.0f / 60, 1, 1, fake), Fault);
  // The first frame and the 0 x 0 one; neither the outdated frame nor the failed one counts.
  EXPECT_EQ(renderer.borrow()->presented_frames, 2u);
}

// Infinity gives 0 and not the upper limit of 0.25, which is meant for long but real steps such as
// 3 seconds. Negative steps also give 0, so time never runs backwards.
TEST(ClampFrameStep, NonFiniteCountsAsZero) {
  EXPECT_EQ(clamp_frame_step(-1), 0);
  EXPECT_EQ(clamp_frame_step(std::nan("")), 0);
  EXPECT_EQ(clamp_frame_step(std::numeric_limits<double>::infinity()), 0);
  EXPECT_EQ(clamp_frame_step(3), 0.25);
  EXPECT_EQ(clamp_frame_step(0.016), 0.016);
}

}  // namespace
