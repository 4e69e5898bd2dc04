#include "protocol/bridge.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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
  };
  for (const Case& c : std::vector<Case>{
           {"a first sample sets the offset", {{10, 0}}, {10}, 10},
           {"a sample 0.5 s away moves it a tenth", {{10, 0}, {11, 0.5}}, {10, 11}, 10.05},
           {"a sample 1 s away replaces it", {{10, 0}, {12, 1}}, {10, 12}, 11},
           {"a repeated time is dropped with its sample", {{10, 0}, {10, -5}}, {10}, 10},
           {"a late state is dropped with its sample", {{10, 0}, {9, -5}}, {10}, 10},
           {"exactly 2 s older stays, 3 s older goes", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {1, 2, 3}, 3},
           {"a time that is not a number is dropped", {{10, 0}, {nan, 0}, {11, 1}}, {10, 11}, 10},
           {"a clock that is not a number is dropped", {{10, 0}, {11, nan}}, {10}, 10},
       }) {
    SnapshotBridge bridge;
    for (const Push& p : c.pushes) push_snapshot(bridge, p.time, p.now, {actor(1, float(p.time))});
    EXPECT_EQ(kept_times(bridge), c.kept) << c.name;
    ASSERT_TRUE(bridge.clock_offset) << c.name;
    EXPECT_DOUBLE_EQ(*bridge.clock_offset, c.offset) << c.name;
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

}  // namespace
}  // namespace tavorin::protocol
