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

TEST(SnapshotBridge, PushKeepsNewerStatesAndEstimatesTheClock) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Push {
    double time;
    double now;
  };
  struct Case {
    const char* name;
    std::vector<Push> pushes;
    std::vector<double> kept;
    double offset;
    std::vector<double> left_out = {};  // the times of the states the offers named as left out
  };
  for (const Case& c : std::vector<Case>{
           {"a first sample sets the offset", {{10, 0}}, {10}, 10},
           {"a sample 0.2 s behind moves it a tenth", {{10, 0}, {11, 1.2}}, {10, 11}, 9.98},
           {"a sample a quarter second ahead moves it a tenth", {{10, 0}, {11, 0.75}}, {10, 11}, 10.025},
           {"a repeated time is dropped with its sample", {{10, 0}, {10, -5}}, {10}, 10},
           {"a late state is dropped with its sample", {{10, 0}, {9.5, -5}}, {10}, 10},
           {"exactly 2 s older stays, 3 s older goes", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, {1, 2, 3}, 0},
           {"a time that is not a number is dropped", {{10, 0}, {nan, 0}, {11, 1}}, {10, 11}, 10},
           {"a clock that is not a number is dropped", {{10, 0}, {11, nan}}, {10}, 10},
           // The estimate moves whole only when two states agree on the move.
           {"a lone first state gives way to the next", {{1e308, 0}, {11, 1}}, {11}, 10},
           {"a lone first state is given up when the next agrees with the state after it",
            {{10, 0}, {1e308, 1}, {11, 1}},
            {10, 11},
            10,
            {1e308}},
           {"a confirmed clock 3 s forward, at the second state", {{10, 0}, {11, 1}, {15, 2}, {15.5, 2.5}}, {15, 15.5},
            13},
           {"a confirmed clock 4 s back, at the second state", {{10, 0}, {11, 1}, {7, 2}, {7.5, 2.5}}, {7, 7.5}, 5},
           {"a state ahead of a confirmed clock waits for the next", {{10, 0}, {11, 1}, {15, 2}}, {10, 11}, 10},
           {"and is left out when the next keeps to the clock", {{10, 0}, {11, 1}, {15, 2}, {12, 2}}, {10, 11, 12}, 10,
            {15}},
           {"a clock 1.4 s forward keeps the states before the move",
            {{10, 0}, {11, 1}, {12.5, 1.1}, {12.6, 1.2}},
            {11, 12.5, 12.6},
            11.4},
           // A state ahead of an estimate that lagged, followed by one stamped later still.
           {"a state held back is kept before a later one on the clock",
            {{10, 0}, {10.5, 0.5}, {11.5, 1}, {12, 2}},
            {10, 10.5, 11.5, 12},
            10},
           {"a state held back is kept before a later late one",
            {{10, 0}, {10.5, 0.5}, {11.5, 1}, {12, 3.5}},
            {10, 10.5, 11.5, 12},
            10},
           {"late states are kept, and move it in a later frame",
            {{10, 0}, {11, 1}, {12, 5}, {12.5, 5}, {13, 6}},
            {11, 12, 12.5, 13},
            7},
       }) {
    SnapshotBridge bridge;
    std::vector<double> left_out;
    for (const Push& p : c.pushes) {
      const SnapshotOffer offer = push_snapshot(bridge, p.time, p.now, {actor(1, float(p.time))});
      if (offer.left_out) left_out.push_back(offer.left_out->time);
    }
    EXPECT_EQ(kept_times(bridge), c.kept) << c.name;
    ASSERT_TRUE(bridge.clock_offset) << c.name;
    EXPECT_DOUBLE_EQ(*bridge.clock_offset, c.offset) << c.name;
    EXPECT_EQ(left_out, c.left_out) << c.name;
  }
}

// One offered state of a sequence: its server time, the local time it arrives at, and
// the server time of the state the view shows afterwards (the newest kept one; NaN:
// none yet).
struct Offered {
  double time;
  double now;
  double shows;
};

using Sequence = std::vector<Offered>;

Sequence operator+(Sequence a, const Sequence& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr double tick = 0.05;  // between the server's states
constexpr double none = std::numeric_limits<double>::quiet_NaN();

// `count` states a tick apart on a clock that reads `server` at local time `local`. Each
// is shown as it comes, or, for states arriving before local time `shown_from`, the
// state at `until_then` is.
Sequence states(double server, double local, int count, double shown_from = 0, double until_then = none) {
  Sequence out;
  for (int k = 0; k < count; ++k) {
    const double now = local + k * tick;
    out.push_back({server + k * tick, now, now < shown_from - 1e-9 ? until_then : server + k * tick});
  }
  return out;
}

Sequence one(double time, double now, double shows) { return {{time, now, shows}}; }

struct ClockCase {
  std::string name;
  Sequence offered;
  std::optional<double> welcome_offset = std::nullopt;  // the clock a welcome set before the states
};

void expect_shown_after_each(const ClockCase& c) {
  SnapshotBridge bridge;
  bridge.clock_offset = c.welcome_offset;
  for (std::size_t i = 0; i < c.offered.size(); ++i) {
    const Offered& o = c.offered[i];
    push_snapshot(bridge, o.time, o.now, {actor(1, 0)});
    const std::string where = c.name + ", after state " + std::to_string(i) + " (time " +
                              std::to_string(o.time) + " at " + std::to_string(o.now) + ")";
    if (std::isnan(o.shows)) {
      ASSERT_TRUE(bridge.snapshots.empty()) << where << " shows " << bridge.snapshots.back().time;
    } else {
      ASSERT_FALSE(bridge.snapshots.empty()) << where;
      ASSERT_EQ(bridge.snapshots.back().time, o.shows) << where;
    }
  }
}

TEST(SnapshotBridge, NoSingleStateTimeCostsTheViewMoreThanItself) {
  // The match clock reads 100 at local time 0; its states come a tick apart.
  const Sequence before = states(100, 0, 20);  // up to 100.95 at 0.95
  const double last = 100 + 19 * tick;
  std::vector<ClockCase> cases;
  for (const double odd : {0.0, -0.0, 5e-324, -1e308, 1e15, 1.7976931348623157e308, 130.0, 80.0, 109.0, 95.0,
                           101.5}) {
    cases.push_back({"one state at " + std::to_string(odd),
                     before + one(odd, 1.0, last) + states(101.05, 1.05, 5)});
  }
  // One after every true state, the same time each, or another each time.
  Sequence every_pair;
  Sequence every_pair_changing;
  for (int k = 0; k < 20; ++k) {
    const double time = 100 + k * tick;
    every_pair = every_pair + one(time, k * tick, time) + one(0, k * tick + 0.01, time);
    every_pair_changing =
        every_pair_changing + one(time, k * tick, time) + one(k % 2 ? 1e15 + k : -5.0 * k, k * tick + 0.01, time);
  }
  cases.push_back({"one at time 0 after every true state", every_pair, 100.0});
  cases.push_back({"one far off after every true state, each elsewhere", every_pair_changing, 100.0});
  // First, before any clock is known: shown for its own turn only.
  cases.push_back({"the first state far ahead", one(1e15, 0, 1e15) + states(100.05, 0.05, 5)});
  cases.push_back({"the first state at time 0", one(0, 0, 0) + states(100.05, 0.05, 5)});
  cases.push_back({"the second state far ahead", one(100, 0, 100) + one(1e15, 0.05, 1e15) + states(100.1, 0.1, 5)});
  cases.push_back({"an odd state first, then one after every true state",
                   one(0, 0, 0) + one(100.05, 0.05, 100.05) + one(-1e308, 0.06, -1e308) +
                       one(100.1, 0.1, 100.1) + one(1e15, 0.11, 100.1) + one(100.15, 0.15, 100.15)});
  // A welcome's clock is no surer than a lone state's: far from its states', it gives
  // way to theirs at once; a first state far from it is shown for its own turn only.
  cases.push_back({"a welcome far behind the states", states(100, 0, 5), 1.0});
  cases.push_back({"a welcome far ahead of the states", states(100, 0, 5), 1e15});
  cases.push_back({"a first state far ahead of the welcome's clock", one(1e15, 0, 1e15) + states(100.05, 0.05, 5),
                   100.0});
  cases.push_back({"a first state far behind the welcome's clock", one(0, 0, 0) + states(100.05, 0.05, 5), 100.0});
  cases.push_back({"a welcome and its first state on one clock, then an odd one",
                   one(100, 0, 100) + one(1e15, 0.05, 100) + states(100.1, 0.1, 5), 100.0});
  // Clocks that really move are followed once their states have kept coming for 10 s;
  // small moves at the second state.
  cases.push_back({"the server's clock 30 s forward",
                   before + states(131, 1.0, 220, 11.0, last) + one(100 + 2 * tick, 12.0, 131 + 219 * tick)});
  cases.push_back({"the server's clock set back 20 s", before + states(81, 1.0, 220, 11.0, last)});
  cases.push_back({"the server's clock 3 s forward", before + one(104, 1.0, last) + states(104.05, 1.05, 5)});
  cases.push_back({"the server's clock set back 5 s", before + one(96, 1.0, last) + states(96.05, 1.05, 5)});
  cases.push_back({"the server's clock stopped for 5 s", before + states(101, 6.0, 30)});
  for (const ClockCase& c : cases) expect_shown_after_each(c);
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

// The bytes the kept states' actors hold, counted here from what they are rather than
// taken from the bridge's own count: the records, and each name's block.
std::size_t held_bytes(const SnapshotBridge& bridge) {
  std::size_t bytes = 0;
  for (const Snapshot& s : bridge.snapshots) {
    bytes += s.actors.size() * sizeof(Actor);
    for (const Actor& a : s.actors) bytes += a.name.size();
  }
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
    EXPECT_EQ(bridge.snapshots.back().time, 10 + 0.2 * i);
  }
  EXPECT_GE(bridge.snapshots.size(), 2u) << "the budget still holds a pair to draw between";

  // A single state beyond the budget is still kept, alone.
  std::vector<Actor> huge(2, actor(7, 1, 0, std::string(snapshot_budget_bytes, 'x')));
  push_snapshot(bridge, 20, 10, std::move(huge));
  ASSERT_EQ(bridge.snapshots.size(), 1u);
  EXPECT_EQ(newest_actors(bridge).size(), 2u);
}

TEST(SnapshotBridge, ASaneStreamKeepsItsWholeHistory) {
  // 10 and 20 states a second of 100 actors, arriving up to 30 ms late, for five
  // seconds: after every state the bridge holds exactly the states of the last two
  // seconds, as without any bound, and draws between the two around render time.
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
      std::vector<double> expected;
      for (double t : sent) {
        if (time - t <= snapshot_history_seconds) expected.push_back(t);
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
