#include "protocol/bridge.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tavorin::protocol {
namespace {

Actor actor(std::uint32_t id, float x, float yaw = 0, std::string name = "") {
  return Actor{.id = id, .name = std::move(name), .pos = {x, 2 * x, 10}, .yaw = yaw, .health = 100, .alive = true};
}

std::vector<double> kept_times(const SnapshotBridge& bridge) {
  std::vector<double> out;
  for (const Snapshot& s : bridge.snapshots) out.push_back(s.time);
  return out;
}

// Server times, compared to a nanosecond: the tables write them as decimals, the
// streams add ticks.
void expect_times(const std::vector<double>& got, const std::vector<double>& expected, const std::string& where) {
  ASSERT_EQ(got.size(), expected.size()) << where << ": " << ::testing::PrintToString(got);
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-9) << where << ", at " << i;
}

// One offer to the bridge: a state's server time and the local time it arrives at, or
// a welcome's time.
struct Push {
  double time;
  double now;
  bool welcome = false;
};

Push welcome_at(double time, double now) { return {time, now, true}; }

// `count` states a tick apart from server time `time` at local time `now`.
std::vector<Push> stream(double time, double now, int count, double tick = 0.05) {
  std::vector<Push> out;
  for (int k = 0; k < count; ++k) out.push_back({time + k * tick, now + k * tick});
  return out;
}

std::vector<Push> operator+(std::vector<Push> a, const std::vector<Push>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SnapshotBridge, TheClockIsWhatTheRecentStatesAgreeOn) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<Push> pushes;
    std::vector<double> kept;
    std::optional<double> offset;          // the drawn clock
    std::vector<double> left_out = {};     // the times of the states the offers left out
  };
  for (const Case& c : std::vector<Case>{
           {"a lone first state waits for a second", {{10, 0}}, {}, std::nullopt},
           {"two states that agree make the clock", {{10, 0}, {11, 1}}, {10, 11}, 10},
           {"so do a welcome and one state", {welcome_at(10, 0), {10.5, 0.5}}, {10.5}, 10},
           {"a lone welcome is the drawn clock, and keeps nothing", {welcome_at(10, 0), {50, 0.5}}, {}, 10},
           {"two that disagree agree on nothing", {{10, 0}, {50, 1}}, {}, std::nullopt},
           {"a third that sides with one makes its clock", {{10, 0}, {50, 1}, {12, 2}}, {10, 12}, 10},
           {"and the one it outvoted is left out when its vote goes",
            std::vector<Push>{{10, 0}, {50, 1}, {12, 2}} + stream(12.5, 2.5, 7),
            {12, 12.5, 12.55, 12.6, 12.65, 12.7, 12.75, 12.8},
            10,
            {50}},
           {"two in one frame are one frame's word", {{10, 0}, {10.5, 0}}, {}, std::nullopt},
           {"a repeat is dropped", {{10, 0}, {11, 1}, {11, 1.1}}, {10, 11}, 10},
           {"a state on the clock older than the newest takes its place",
            {{10, 0}, {10.5, 0.5}, {11.2, 1}, {11, 1.05}},
            {10, 10.5, 11, 11.2},
            10},
           {"kept states within the least spacing of it give way to it",
            {{10, 0}, {10.5, 0.5}, {11.2, 1}, {11.195, 1.05}, {10.504, 1.1}},
            {10, 10.504, 11.195},
            10.01305},
           {"exactly 2 s older stays, 3 s older goes",
            {{0, 0}, {1, 1}, {2, 2}, {3, 3}},
            {1, 2, 3},
            0},
           {"a time that is not a number is dropped without a vote",
            {{10, 0}, {nan, 0.5}, {11, 1}},
            {10, 11},
            10},
           {"a clock that is not a number is dropped", {{10, 0}, {11, 1}, {12, nan}}, {10, 11}, 10},
           // The drawn clock glides a tenth of the way to the agreed one at each state.
           {"a small step is glided over", {{10, 0}, {10.5, 0.5}, {10.8, 1}, {11.3, 1.5}, {11.8, 2}},
            {10, 10.5, 10.8, 11.3, 11.8},
            9.98},
           // Off the clock: held back while its vote counts, then left out and named.
           {"a state ahead is left out when its vote leaves the window",
            stream(10, 0, 2) + std::vector<Push>{{15, 0.12}} + stream(10.15, 0.15, 8),
            {10, 10.05, 10.15, 10.2, 10.25, 10.3, 10.35, 10.4, 10.45, 10.5},
            10,
            {15}},
           {"and not before", stream(10, 0, 2) + std::vector<Push>{{15, 0.12}} + stream(10.15, 0.15, 7),
            {10, 10.05, 10.15, 10.2, 10.25, 10.3, 10.35, 10.4, 10.45},
            10},
           // Late, in order: kept, and when late states keep coming the clock follows.
           {"a late state newer than every kept one is kept", {{10, 0}, {11, 1}, {12, 5}}, {10, 11, 12}, 10},
           {"late states that keep coming move the clock back",
            {{10, 0}, {11, 1}, {12, 5}, {12.5, 5.5}, {13, 6}, {13.5, 6.5}},
            {12, 12.5, 13, 13.5},
            7},
           // A clock that moved is followed at the fifth vote on it, with the states
           // held back before: the old clock's states that would stand ahead of it go.
           {"a clock 30 s forward", stream(10, 0, 8) + stream(40.4, 0.4, 5),
            {40.4, 40.45, 40.5, 40.55, 40.6},
            40},
           {"a clock 1.5 s forward keeps the states before the move", stream(10, 0, 8) + stream(11.9, 0.4, 5),
            {10.1, 10.15, 10.2, 10.25, 10.3, 10.35, 11.9, 11.95, 12, 12.05, 12.1},
            11.5},
           {"four states on a new clock are not yet a majority", stream(10, 0, 8) + stream(40.4, 0.4, 4),
            {10, 10.05, 10.1, 10.15, 10.2, 10.25, 10.3, 10.35},
            10},
           {"a clock set back 15 s", stream(10, 0, 8) + stream(-4.6, 0.4, 5), {-4.6, -4.55, -4.5, -4.45, -4.4}, -5},
           // One slow frame casts three votes: it never outvotes the clock on its own.
           {"a frame full of states on another clock",
            stream(10, 0, 2) + std::vector<Push>{{40, 0.1}, {40.05, 0.1}, {40.1, 0.1}, {40.15, 0.1}, {40.2, 0.1},
                                                 {40.25, 0.1}, {10.15, 0.15}},
            {10, 10.05, 10.15},
            10,
            {40, 40.05, 40.1}},
       }) {
    SnapshotBridge bridge;
    std::vector<double> left_out;
    for (const Push& p : c.pushes) {
      if (p.welcome) {
        welcome_clock(bridge, p.time, p.now);
        continue;
      }
      const SnapshotOffer offer = push_snapshot(bridge, p.time, p.now, {actor(1, float(p.time))});
      for (const OffClockState& s : offer.left_out) left_out.push_back(s.time);
    }
    expect_times(kept_times(bridge), c.kept, c.name);
    if (c.offset) {
      ASSERT_TRUE(bridge.clock_offset) << c.name;
      EXPECT_NEAR(*bridge.clock_offset, *c.offset, 1e-9) << c.name;
    } else {
      EXPECT_FALSE(bridge.clock_offset) << c.name;
    }
    expect_times(left_out, c.left_out, c.name);
  }
}

TEST(SnapshotBridge, EmptyBridgeAnswersNothing) {
  SnapshotBridge bridge;
  EXPECT_TRUE(interpolate_actors(bridge, 5).empty());
  EXPECT_FALSE(interpolated_actor(bridge, 1, 5));
  EXPECT_TRUE(newest_actors(bridge).empty());
  bridge.snapshots.push_back({1, {actor(1, 0)}});  // a snapshot but no offset yet
  EXPECT_TRUE(interpolate_actors(bridge, 5).empty());
  EXPECT_FALSE(interpolated_actor(bridge, 1, 5));
}

struct Expected {
  std::uint32_t id;
  float x;
  float yaw;
};

TEST(SnapshotBridge, InterpolatesBetweenTheBracketingStates) {
  // States at server times 10 and 11 with the offset held at exactly 10: render time
  // is now + 9.75, so now 0.25 lands on the older state and 0.75 halfway.
  struct Case {
    const char* name;
    std::vector<Actor> older;
    std::vector<Actor> newer;
    double now;
    std::vector<Expected> expected;
  };
  for (const Case& c : std::vector<Case>{
           {"halfway", {actor(1, 0, 0)}, {actor(1, 100, 90)}, 0.75, {{1, 50, 45}}},
           {"yaw 350 to 10 turns forward to 360", {actor(1, 0, 350)}, {actor(1, 0, 10)}, 0.75, {{1, 0, 360}}},
           {"yaw 10 to 350 turns back to 0", {actor(1, 0, 10)}, {actor(1, 0, 350)}, 0.75, {{1, 0, 0}}},
           {"yaws far apart still turn the short way", {actor(1, 0, 720)}, {actor(1, 0, 10)}, 0.75,
            {{1, 0, 725}}},
           {"render time on the older state", {actor(1, 0, 30)}, {actor(1, 100, 90)}, 0.25, {{1, 0, 30}}},
           {"an actor only in the newer state", {}, {actor(2, 100, 90)}, 0.75, {{2, 100, 90}}},
           {"an actor only in the older state is left out", {actor(1, 0), actor(3, 0)}, {actor(1, 100)}, 0.75,
            {{1, 50, 0}}},
           {"an id twice in the older state: the later counts", {actor(1, 0), actor(1, 50)}, {actor(1, 100)}, 0.75,
            {{1, 75, 0}}},
           {"before the oldest state: the oldest unchanged", {actor(1, 0, 30)}, {actor(1, 100, 90)}, 0,
            {{1, 0, 30}}},
           {"past the newest state: the newest, not extrapolated", {actor(1, 0, 30)}, {actor(1, 100, 90)}, 5,
            {{1, 100, 90}}},
       }) {
    SnapshotBridge bridge;
    push_snapshot(bridge, 10, 0, c.older);
    push_snapshot(bridge, 11, 1, c.newer);
    ASSERT_EQ(bridge.clock_offset, 10.0) << c.name;
    const std::vector<Actor> got = interpolate_actors(bridge, c.now);
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].id, c.expected[i].id) << c.name;
      EXPECT_FLOAT_EQ(got[i].pos[0], c.expected[i].x) << c.name;
      EXPECT_FLOAT_EQ(got[i].pos[1], 2 * c.expected[i].x) << c.name;
      EXPECT_FLOAT_EQ(got[i].yaw, c.expected[i].yaw) << c.name;
      const auto one = interpolated_actor(bridge, got[i].id, c.now);
      ASSERT_TRUE(one) << c.name;
      EXPECT_EQ(*one, got[i]) << c.name;
    }
    EXPECT_FALSE(interpolated_actor(bridge, 99, c.now)) << c.name;
  }
}

TEST(SnapshotBridge, FieldsOtherThanPlaceComeFromTheNewerState) {
  SnapshotBridge bridge;
  Actor before = actor(1, 0, 0, "old name");
  before.health = 100;
  Actor after = actor(1, 100, 90, "new name");
  after.health = 40;
  after.held = "rifle";
  push_snapshot(bridge, 10, 0, {before});
  push_snapshot(bridge, 11, 1, {after});
  const auto got = interpolated_actor(bridge, 1, 0.25);  // exactly on the older state
  ASSERT_TRUE(got);
  EXPECT_EQ(got->pos, before.pos);
  EXPECT_EQ(got->yaw, before.yaw);
  EXPECT_EQ(got->name, "new name");
  EXPECT_EQ(got->health, 40);
  EXPECT_EQ(got->held, "rifle");
  EXPECT_EQ(newest_actors(bridge).front(), after);
}

TEST(SnapshotBridge, CollectsOneActorPerNewerActor) {
  const std::vector<Actor> older = {actor(1, 0), actor(2, 0)};
  EXPECT_TRUE(collect_interpolated_actors({}, ActorIndex(older), 0.5f).empty());
  const std::vector<Actor> newer = {actor(2, 10), actor(5, 10), actor(1, 20)};
  const auto got = collect_interpolated_actors(newer, ActorIndex(older), 0.5f);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].id, 2u);
  EXPECT_EQ(got[0].pos[0], 5);
  EXPECT_EQ(got[1].pos[0], 10);  // not in the older list
  EXPECT_EQ(got[2].pos[0], 10);
}

// The bytes the kept and held states' actors hold, counted here from what they are
// rather than taken from the bridge's own count: the records, and each name's block.
std::size_t held_bytes(const SnapshotBridge& bridge) {
  std::size_t bytes = 0;
  const auto count = [&bytes](const Snapshot& s) {
    bytes += s.actors.size() * sizeof(Actor);
    for (const Actor& a : s.actors) bytes += a.name.size();
  };
  for (const Snapshot& s : bridge.snapshots) count(s);
  for (const HeldState& h : bridge.held) count(h.snapshot);
  return bytes;
}

TEST(SnapshotBridge, AFloodOfCloseStatesKeepsAFewAndTheFreshest) {
  // A server may stamp its states as close together as it likes; what the bridge
  // keeps stays bounded, the newest is always the last one offered, and the kept
  // states still bracket render time.
  struct Case {
    const char* name;
    int states;
    double step;  // server seconds between states
  };
  for (const Case& c : std::vector<Case>{
           {"a microsecond apart", 200000, 1e-6},
           {"200 a second", 600, 0.005},
           {"a millisecond apart for three seconds", 3000, 0.001},
       }) {
    SnapshotBridge bridge;
    double time = 1000;
    double now = 0;
    for (int i = 0; i < c.states; ++i) {
      time += c.step;
      now += c.step;
      push_snapshot(bridge, time, now, {actor(1, float(time - 1000)), actor(2, 0)});
    }
    EXPECT_LE(bridge.snapshots.size(), 202u) << c.name;
    EXPECT_EQ(bridge.snapshots.back().time, time) << c.name;
    for (std::size_t i = 1; i + 1 < bridge.snapshots.size(); ++i) {
      EXPECT_GE(bridge.snapshots[i].time - bridge.snapshots[i - 1].time, snapshot_spacing_seconds - 1e-9) << c.name;
    }
    EXPECT_LE(time - bridge.snapshots.front().time, snapshot_history_seconds) << c.name;
    // Render time lies a quarter of a second back, where the kept states are 10 ms
    // apart: the actor is drawn within one spacing of where it was then.
    if (c.states * c.step > 0.5) {
      const auto drawn = interpolated_actor(bridge, 1, now);
      ASSERT_TRUE(drawn) << c.name;
      EXPECT_NEAR(drawn->pos[0], time - 1000 - render_delay_seconds, 0.011) << c.name;
    }
  }
}

TEST(SnapshotBridge, KeptActorsStayWithinTheByteBudget) {
  // States of 2,000 actors with 4 KiB names, five a second: over two seconds they would
  // hold some 90 MB. The oldest go once the budget is reached; the newest stays.
  const std::string long_name(4096, 'n');
  SnapshotBridge bridge;
  for (int i = 0; i < 20; ++i) {
    std::vector<Actor> actors;
    for (std::uint32_t id = 0; id < 2000; ++id) actors.push_back(actor(id, float(i), 0, long_name));
    push_snapshot(bridge, 10 + 0.2 * i, 0.2 * i, std::move(actors));
    ASSERT_LE(held_bytes(bridge), snapshot_budget_bytes) << "after state " << i;
    // The first waits for the second, which agrees with it.
    ASSERT_EQ(bridge.snapshots.empty(), i == 0) << "after state " << i;
    if (i > 0) EXPECT_EQ(bridge.snapshots.back().time, 10 + 0.2 * i);
  }
  EXPECT_GE(bridge.snapshots.size(), 2u) << "the budget still holds a pair to draw between";

  // States held back off the clock count too, and go first: a flood of them leaves the
  // kept states as they were, and each that goes is named.
  const std::vector<double> kept_before = kept_times(bridge);
  std::size_t named = 0;
  for (int i = 0; i < 12; ++i) {
    std::vector<Actor> actors;
    for (std::uint32_t id = 0; id < 2000; ++id) actors.push_back(actor(id, 0, 0, long_name));
    named += push_snapshot(bridge, 1e6 * (i + 1), 4 + 0.01 * i, std::move(actors)).left_out.size();
    ASSERT_LE(held_bytes(bridge), snapshot_budget_bytes) << "after held state " << i;
  }
  EXPECT_EQ(kept_times(bridge), kept_before);
  EXPECT_EQ(named + bridge.held.size(), 12u);

  // A single state beyond the budget is still kept, alone.
  std::vector<Actor> huge(2, actor(7, 1, 0, std::string(snapshot_budget_bytes, 'x')));
  push_snapshot(bridge, 20, 10, std::move(huge));
  ASSERT_EQ(bridge.snapshots.size(), 1u);
  EXPECT_EQ(newest_actors(bridge).size(), 2u);
}

TEST(SnapshotBridge, ASaneStreamKeepsItsWholeHistory) {
  // 10 and 20 states a second of 100 actors, arriving up to 30 ms late, for five
  // seconds: after every state from the second on the bridge holds exactly the states
  // of the last two seconds, as without any bound, and draws between the two around
  // render time.
  for (const double rate : {10.0, 20.0}) {
    SnapshotBridge bridge;
    std::vector<double> sent;
    for (int i = 0; i < int(5 * rate); ++i) {
      const double time = 50 + i / rate;
      const double now = i / rate + 0.03 * ((i * 7) % 5) / 4.0;
      std::vector<Actor> actors;
      for (std::uint32_t id = 0; id < 100; ++id) actors.push_back(actor(id, float(id + 10 * time), 0, "Player"));
      push_snapshot(bridge, time, now, std::move(actors));
      sent.push_back(time);
      // The first state waits for the second to agree with it, then both are kept.
      std::vector<double> expected;
      for (double t : sent) {
        if (time - t <= snapshot_history_seconds && i > 0) expected.push_back(t);
      }
      ASSERT_EQ(kept_times(bridge), expected) << rate << " a second, state " << i;
    }
    const double now = 4.0;
    const double render = now + *bridge.clock_offset - render_delay_seconds;
    const std::vector<Actor> drawn = interpolate_actors(bridge, now);
    ASSERT_EQ(drawn.size(), 100u);
    EXPECT_NEAR(drawn[42].pos[0], 42 + 10 * render, 1e-3) << rate;
  }
}

}  // namespace
}  // namespace tavorin::protocol
