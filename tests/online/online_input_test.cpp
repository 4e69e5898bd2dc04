// The online player's input frame by frame: the move cadence and the shared sequence
// number, the bus ride and drop, build and edit modes with the messages they queue,
// consumables once per press, emote stops and toast expiry.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "fixtures/match_island.hpp"
#include "online/online_match.hpp"

namespace {

using namespace tavorin;
using namespace tavorin::online;
using protocol::ClientMessage;
using protocol::ServerMessage;

// Each test builds a match that has already had its welcome, feeds it frames through
// online_frame_input at hand-picked local times, then checks the player's state and the messages
// waiting in m.outgoing. Server messages go in through apply_online_message, so a snapshot or a
// building piece must be applied before the frame that is meant to see it. The clock offset set by
// the welcome links the two time scales: server time is local time plus 990. Nothing empties the
// outgoing queue between frames, so message counts add up over a test.
ServerMessage input_message(ServerMessage::Body body) { return ServerMessage{std::move(body)}; }

// Welcomed at local time 10, server time 1000; the bus leaves at `depart_at`, may be
// left from depart_at + 5 and drops everyone at depart_at + 50.
OnlineMatch input_match(double depart_at) {
  OnlineMatch m = new_online_match(fixtures::flat_ground(), "Ana");
  ServerMessage::Welcome w;
  w.protocol = 2;
  w.you = 7;
  w.time = 1000;
  w.spawn = {0, 0, 90};
  protocol::BusView bus;
  bus.from = {-5000, 0, 9000};
  bus.to = {5000, 0, 9000};
  bus.depart_at = depart_at;
  bus.duration = 100;
  bus.drop_from = depart_at + 5;
  bus.drop_until = depart_at + 50;
  w.bus = bus;
  apply_online_message(m, input_message(w), 10);
  return m;
}

// A match with the player standing on the ground, off the bus.
OnlineMatch grounded_match() {
  // Departure at server time 2000 is local 1010, far beyond the local times used with this match,
  // so the bus plays no part and the phase set by hand is the one tested.
  OnlineMatch m = input_match(2000);
  m.player.phase = player::MovePhase::ground;
  m.player.grounded = 1;
  m.player.pos = {100, 100, player::ground_height(m.world, 100, 100)};
  return m;
}

// Key names are events of one frame; fire and aim are separate flags that a test sets for every
// frame they are held.
player::MatchInput keys(std::vector<std::string> pressed) {
  player::MatchInput in;
  in.events = std::move(pressed);
  return in;
}

// Copies out the bodies of one message type in the order they were queued. The queue is left as it
// is, so a second call counts the earlier messages again.
template <class T>
std::vector<T> queued(const OnlineMatch& m) {
  std::vector<T> out;
  for (const ClientMessage& c : m.outgoing) {
    if (const T* t = std::get_if<T>(&c.body)) out.push_back(*t);
  }
  return out;
}

TEST(OnlineInputMove, NoMoveBeforeTheWelcomeButLookTurns) {
  OnlineMatch m = new_online_match(fixtures::flat_ground(), "Ana");
  player::MatchInput in;
  // A look of 100 ends at yaw 12, which is 0.12 per unit. Looking is local and needs no welcome;
  // sending a move does.
  in.look = {100, 0};
  online_frame_input(m, in, 0.016f, 70, 1);
  EXPECT_TRUE(m.outgoing.empty());
  EXPECT_NEAR(m.player.yaw, 12, 1e-4);
}

TEST(OnlineInputMove, CadenceAndSharedSequence) {
  OnlineMatch m = grounded_match();
  m.player.inventory.slots[0] = {1, 0, player::kind_bandage};
  // Selection counts from 1: selected = 1 means slots[0], and 0 is the pickaxe.
  m.player.inventory.selected = 1;
  online_frame_input(m, {}, 0.05f, 70, 20.0);
  // Only 0.05 s after the first move, so none is queued; the next goes out at 20.1.
  online_frame_input(m, {}, 0.05f, 70, 20.05);
  EXPECT_EQ(queued<ClientMessage::Move>(m).size(), 1u);
  player::MatchInput fire;
  fire.fire = true;
  online_frame_input(m, fire, 0.05f, 70, 20.1);
  const auto moves = queued<ClientMessage::Move>(m);
  const auto fires = queued<ClientMessage::Fire>(m);
  ASSERT_EQ(moves.size(), 2u);
  ASSERT_EQ(fires.size(), 1u);
  EXPECT_EQ(moves[0].seq, 1u);
  // Both messages draw from one counter and the shot takes its number before the move of the same
  // frame, so the moves carry 1 and 3 with the shot as 2.
  EXPECT_EQ(fires[0].seq, 2u);
  EXPECT_EQ(moves[1].seq, 3u);
  // The position sent is 90 above the player's own, which is at the feet.
  EXPECT_EQ(moves[0].pos[2], m.player.pos[2] + 90);
}

TEST(OnlineInputBus, WaitRideDropWithoutJump) {
  OnlineMatch m = input_match(1010);  // server time = local + 990
  // Moved off the route first, so the later position checks show that the ride itself placed the
  // player.
  m.player.pos = {0, 0, 0};
  online_frame_input(m, {}, 0.05f, 70, 15);  // server 1005: still waiting
  EXPECT_EQ(m.player.phase, player::MovePhase::warmup);
  online_frame_input(m, {}, 0.05f, 70, 20);  // server 1010: the ride begins
  EXPECT_EQ(m.player.phase, player::MovePhase::bus);
  EXPECT_EQ(m.player.pos[2], 9000);
  // No part of the 100 s ride has passed at departure, so the player is exactly at bus.from.
  EXPECT_EQ(m.player.pos[0], -5000);
  online_frame_input(m, keys({"Space"}), 0.05f, 70, 22);  // before drop_from: nothing
  EXPECT_EQ(m.player.phase, player::MovePhase::bus);
  // Server 1016, one second past drop_from (1015), so Space now leaves the bus.
  online_frame_input(m, keys({"Space"}), 0.05f, 70, 26);
  EXPECT_EQ(m.player.phase, player::MovePhase::skydive);
  // The Space press that leaves the bus must not count as a jump as well.
  EXPECT_EQ(m.player.jump_events, 0u);
  OnlineMatch late = input_match(1010);
  online_frame_input(late, {}, 0.05f, 70, 20);
  online_frame_input(late, {}, 0.05f, 70, 70);  // server 1060 = drop_until
  EXPECT_EQ(late.player.phase, player::MovePhase::skydive);
}

TEST(OnlineInputModes, BuildModeKeysRememberMaterialAndPiece) {
  OnlineMatch m = grounded_match();
  online_frame_input(m, keys({"Material1"}), 0.016f, 70, 20);
  EXPECT_EQ(m.selected_material, 1);
  // 255 means build mode is off: choosing a material only remembers it, and KeyQ then opens build
  // mode with it.
  EXPECT_EQ(m.build_material, 255);
  online_frame_input(m, keys({"KeyQ"}), 0.016f, 70, 20.02);
  EXPECT_EQ(m.build_material, 1);
  // KeyR has two uses: in build mode it turns the piece, outside it reloads.
  online_frame_input(m, keys({"KeyR"}), 0.016f, 70, 20.04);
  EXPECT_EQ(m.build_turn, 1);
  EXPECT_TRUE(queued<ClientMessage::Reload>(m).empty());
  online_frame_input(m, keys({"KeyQ"}), 0.016f, 70, 20.06);
  EXPECT_EQ(m.build_material, 255);
  // F3 opens build mode directly on piece 2, as F1 stands for piece 0, and takes the remembered
  // material.
  online_frame_input(m, keys({"F3"}), 0.016f, 70, 20.08);
  EXPECT_EQ(m.build_piece, 2);
  EXPECT_EQ(m.build_material, 1);
  // The order matters: KeyF leaves build mode first, so KeyR in the same frame is a reload and not
  // a turn.
  online_frame_input(m, keys({"KeyF", "KeyR"}), 0.016f, 70, 20.1);
  EXPECT_EQ(m.build_material, 255);
  EXPECT_EQ(queued<ClientMessage::Reload>(m).size(), 1u);  // a reload is sent even with nothing to reload
}

TEST(OnlineInputBuild, NotEnoughWoodEveryFifteenHundredthsAndCheatPlaces) {
  OnlineMatch m = grounded_match();
  m.player.materials = {9, 0, 0};
  online_frame_input(m, keys({"F1"}), 0.016f, 70, 20);
  player::MatchInput fire;
  fire.fire = true;
  // Fire is held from 20.02 to about 20.3. The first refusal comes at 20.02 and the next at 20.18,
  // the first frame at least 0.15 s later; a third would fall after the loop.
  for (double t = 20.02; t < 20.3; t += 0.02) online_frame_input(m, fire, 0.016f, 70, t);
  EXPECT_TRUE(queued<ClientMessage::BuildPlace>(m).empty());
  ASSERT_EQ(m.toasts.size(), 2u);
  EXPECT_EQ(m.toasts.back().text, "Not enough Wood");
  m.view.admin = true;
  m.cheats.ammo = true;
  online_frame_input(m, fire, 0.016f, 70, 20.5);
  const auto places = queued<ClientMessage::BuildPlace>(m);
  ASSERT_EQ(places.size(), 1u);
  EXPECT_EQ(places[0].piece, 0);
  EXPECT_EQ(m.pending_builds.size(), 1u);
  // Pending: the same target is not sent again, even long after the interval.
  online_frame_input(m, fire, 0.016f, 70, 25);
  EXPECT_EQ(queued<ClientMessage::BuildPlace>(m).size(), 1u);
}

// An unedited piece straight ahead of a player at (100, 100) looking along +x.
OnlineMatch with_piece_ahead(uint8_t kind) {
  OnlineMatch m = grounded_match();
  m.player.yaw = 0;
  // A wall is met by a level view, while a floor lies low and needs the view tilted down.
  m.player.pitch = kind == 0 ? 0 : -40;
  ServerMessage::Builds b;
  protocol::BuildView v;
  v.id = 5;
  v.piece = kind;
  v.cell = {0, 0, 0};
  v.health = 150;
  v.elevation = 0;
  b.pieces = {v};
  apply_online_message(m, input_message(b), 19);
  return m;
}

TEST(OnlineInputEdit, MaskSeventeenSentForAWallNotForAFloor) {
  for (uint8_t kind : {uint8_t(0), uint8_t(1)}) {
    OnlineMatch m = with_piece_ahead(kind);
    online_frame_input(m, keys({"KeyG"}), 0.016f, 70, 20);
    ASSERT_TRUE(m.editing);
    // The cast makes the failure text a number; a uint8_t would print as a character.
    ASSERT_EQ(m.edit_target, 5u) << int(kind);
    online_frame_input(m, keys({"Digit1", "Digit5"}), 0.016f, 70, 20.02);
    // Digit1 sets bit 0 and Digit5 bit 4: 1 + 16 = 17.
    EXPECT_EQ(m.edit_mask, 17);
    online_frame_input(m, keys({"Enter"}), 0.016f, 70, 20.04);
    const auto edits = queued<ClientMessage::BuildEdit>(m);
    if (kind == 0) {
      ASSERT_EQ(edits.size(), 1u);
      EXPECT_EQ(edits[0].id, 5u);
      EXPECT_EQ(edits[0].mask, 17);
      EXPECT_FALSE(m.editing);
      EXPECT_EQ(m.edit_events, 1u);
    } else {
      EXPECT_TRUE(edits.empty());
      // A mask that the piece does not allow is not sent, and the edit stays open.
      EXPECT_TRUE(m.editing);
    }
  }
}

TEST(OnlineInputFire, ConsumableOncePerPressAndNotWhileSkydiving) {
  OnlineMatch m = grounded_match();
  m.player.inventory.slots[0] = {3, 0, player::kind_med_kit};
  m.player.inventory.selected = 1;
  player::MatchInput fire;
  fire.fire = true;
  online_frame_input(m, fire, 0.016f, 70, 20);
  online_frame_input(m, fire, 0.016f, 70, 20.02);
  EXPECT_EQ(queued<ClientMessage::Fire>(m).size(), 1u);
  // A frame without fire releases the latch, so the next press counts as new.
  online_frame_input(m, {}, 0.016f, 70, 20.04);
  online_frame_input(m, fire, 0.016f, 70, 20.06);
  EXPECT_EQ(queued<ClientMessage::Fire>(m).size(), 2u);
  // A fresh match has no latch left from the presses above, so only the skydive can explain the
  // missing shot.
  OnlineMatch sky = grounded_match();
  sky.player.inventory = m.player.inventory;
  sky.player.phase = player::MovePhase::skydive;
  sky.player.grounded = 0;
  sky.player.pos[2] += 5000;
  online_frame_input(sky, fire, 0.016f, 70, 20);
  EXPECT_TRUE(queued<ClientMessage::Fire>(sky).empty());
}

TEST(OnlineInputFire, AimWithARifleClearsTheLatchAndDoesNothing) {
  OnlineMatch m = grounded_match();
  m.player.inventory.slots[0] = {30, 0, player::kind_assault_rifle};
  m.player.inventory.selected = 1;
  // Set by hand as if fire had been held the frame before.
  m.fire_latch = true;
  player::MatchInput aim;
  aim.aim = true;
  online_frame_input(m, aim, 0.016f, 70, 20);
  EXPECT_FALSE(m.fire_latch);
  EXPECT_TRUE(queued<ClientMessage::Fire>(m).empty());
}

// The direction of the one "fire" a rifle shot queues, with `target` (an actor) in the
// newest snapshot beside the local player.
struct AimCase {
  const char* name;
  bool admin, aimbot;
  uint64_t slot;             // 1: the rifle, 0: the pickaxe
  protocol::ActorKind kind;  // of the target
  uint32_t team;             // the local team is 0
  // 150 across at 1500 along is about 5.7 degrees off the line, inside the cone; 600 is about 21.8
  // degrees, outside it.
  float sideways;            // the target's offset across the unassisted line, at 1500 along it
  bool turned;
};

TEST(OnlineInputFire, AdminAimAssistTurnsTheShotToAVisibleOpponentInTheCone) {
  // The bots share team 0 with the local player and still count as opponents; the team only spares
  // players.
  const AimCase cases[] = {
      {"a bot in the cone", true, true, 1, protocol::ActorKind::bot, 0, 150, true},
      {"a player of another team", true, true, 1, protocol::ActorKind::player, 2, 150, true},
      {"a teammate", true, true, 1, protocol::ActorKind::player, 0, 150, false},
      {"outside 15 degrees", true, true, 1, protocol::ActorKind::bot, 0, 600, false},
      {"without admin rights", false, true, 1, protocol::ActorKind::bot, 0, 150, false},
      {"with the cheat off", true, false, 1, protocol::ActorKind::bot, 0, 150, false},
      {"with the pickaxe", true, true, 0, protocol::ActorKind::bot, 0, 150, false},
  };
  // Every call builds the same match anew, so two shots differ only by the target and their
  // directions can be compared exactly.
  const auto shot = [](const AimCase& c, const std::optional<Vec3>& target_pos) {
    OnlineMatch m = grounded_match();
    m.view.admin = c.admin;
    m.cheats.aimbot = c.aimbot;
    m.player.inventory.slots[0] = {30, 0, player::kind_assault_rifle};
    m.player.inventory.selected = c.slot;
    m.player.yaw = 30;
    m.player.pitch = 0;
    std::vector<protocol::Actor> actors(1);
    actors[0].id = 7;
    actors[0].alive = true;
    actors[0].pos = {m.player.pos[0], m.player.pos[1], m.player.pos[2] + 90};
    if (target_pos) {
      protocol::Actor target;
      target.id = 9;
      target.kind = c.kind;
      target.team = c.team;
      target.alive = true;
      target.pos = *target_pos;
      actors.push_back(target);
    }
    // Stamped 1001 at local 11, which agrees with the welcome's clock; a state off that clock
    // could be left out.
    apply_online_message(m, input_message(ServerMessage::State{1, 1001, actors, std::nullopt, 2}), 11);
    player::MatchInput fire;
    fire.fire = true;
    online_frame_input(m, fire, 0.016f, 70, 20);
    const auto fires = queued<ClientMessage::Fire>(m);
    EXPECT_EQ(fires.size(), 1u) << c.name;
    // ASSERT macros need a function returning void, so a missing shot is reported above and an
    // empty Fire keeps fires[0] from being read.
    return fires.empty() ? ClientMessage::Fire{} : fires[0];
  };
  for (const AimCase& c : cases) {
    const ClientMessage::Fire plain = shot(c, std::nullopt);
    // The target stands across the unassisted line; its aim point is 36 above it.
    const Vec3 across{-plain.dir[1], plain.dir[0], 0};
    // The horizontal part of the direction may be shorter than 1; dividing by its length makes the
    // offset exactly c.sideways.
    const float norm = std::hypot(across[0], across[1]);
    Vec3 pos;
    for (int i = 0; i < 3; ++i) pos[i] = plain.origin[i] + plain.dir[i] * 1500 + across[i] / norm * c.sideways;
    // Lowers the actor so that its aim point, not its position, is level with the line.
    pos[2] -= 36;
    const ClientMessage::Fire assisted = shot(c, pos);
    if (!c.turned) {
      EXPECT_EQ(assisted.dir, plain.dir) << c.name;
      continue;
    }
    // From the shot's own origin to the aim point; normalised, it must match the direction sent.
    const Vec3 to{pos[0] - assisted.origin[0], pos[1] - assisted.origin[1], pos[2] + 36 - assisted.origin[2]};
    const float length = std::hypot(to[0], to[1], to[2]);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(assisted.dir[i], to[i] / length, 1e-5) << c.name;
  }
}

TEST(OnlineInputEmote, FullLengthStopsAndIsReported) {
  OnlineMatch m = grounded_match();
  m.player.emote_pose = 12;
  m.player.emote_started_at = 1000.0f;  // server time 1000 = local 10
  online_frame_input(m, {}, 0.016f, 70, 16.8);
  EXPECT_TRUE(queued<ClientMessage::Emote>(m).empty());
  // 6.84 s into the emote it is over, while at 6.8 s above it was still running.
  online_frame_input(m, {}, 0.016f, 70, 10 + 6.84);
  const auto emotes = queued<ClientMessage::Emote>(m);
  ASSERT_EQ(emotes.size(), 1u);
  EXPECT_FALSE(emotes[0].playing);
}

TEST(OnlineInputToasts, ThreeSecondsStayLongerGo) {
  OnlineMatch m = grounded_match();
  // add_toast stamps a toast with m.clock, so the clock is set before each call. At 23.1 "old" is
  // 3.1 s old and goes; "new" is at the 3 s limit and stays.
  m.clock = 20;
  add_toast(m, "old");
  m.clock = 20.1;
  add_toast(m, "new");
  online_frame_input(m, {}, 0.016f, 70, 23.1);
  ASSERT_EQ(m.toasts.size(), 1u);
  EXPECT_EQ(m.toasts.front().text, "new");
}

TEST(OnlineInputMove, LongFrameStaysFinite) {
  OnlineMatch m = grounded_match();
  player::MatchInput in;
  // Forward is the negative second component; at yaw 0 it leads along +x, away from the starting x
  // of 100.
  in.move = {0, -1};
  online_frame_input(m, in, 1.0f, 70, 20);
  EXPECT_TRUE(std::isfinite(m.player.pos[0]));
  EXPECT_GT(m.player.pos[0], 100);
}

}  // namespace
