// What the frame draws of an offline match: the bus pose, the actor hand-off, the
// placement preview and the edit highlight.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixtures/match_island.hpp"
#include "match/solo.hpp"
#include "match/solo_render.hpp"

using namespace tavorin;
using namespace tavorin::match;
using namespace tavorin::player;

namespace {

// Checks what one offline frame hands to the renderer, building the draw lists straight from a
// match record without a graphics device. The tests change the phase, build mode, edit target or
// piece map of a match standing on flat ground, then call solo_world_instances again and look at
// the new lists. A recording callback stands in for the actor drawing and returns one known
// instance, so the position of whatever is merged after it can be checked.
SoloMatch render_match() {
  SoloMatch m = new_solo_match(fixtures::flat_ground(), std::nullopt, {4, 2, 1}, "Player");
  m.local_player.pos = {100, 100, 0};
  m.local_player.phase = MovePhase::ground;
  return m;
}

// One marker instance per call, so the merge's shift shows.
struct SeenByActors {
  std::optional<BusPose> bus;
  size_t actors = 0;
  int calls = 0;
};
// The returned function writes through a reference, so the SeenByActors passed in must outlive it.
protocol::ActorInstancesFn recording(SeenByActors& seen) {
  return [&seen](const std::vector<protocol::Actor>& actors, const std::vector<protocol::Item>&,
                 const std::optional<BusPose>& bus, float) {
    seen.bus = bus;
    seen.actors = actors.size();
    ++seen.calls;
    DrawList list;
    append_instance(list.instances, MeshInstance{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, {1, 1, 1, 1}, 0});
    list.batches.push_back(DrawBatch{0, 0, unit_cube_mesh_id, 0, 36, 0, 1});
    return list;
  };
}

}  // namespace

TEST(SoloRenderBus, PoseAlongTheRoute) {
  MatchWorld w;
  w.bus_from = {0, 0, 9000};
  w.bus_to = {1000, 0, 9000};
  struct Case {
    float progress;
    std::optional<BusPose> pose;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Progress 0.5 of a 1000-long route gives x = 500. Progress 1 gives no pose, while negative and
  // NaN progress both fall back to the start.
  for (const Case& c : {Case{0.5f, BusPose{{500, 0, 9000}, 0}}, Case{1, std::nullopt},
                        Case{-0.2f, BusPose{{0, 0, 9000}, 0}}, Case{nan, BusPose{{0, 0, 9000}, 0}}}) {
    w.bus_progress = c.progress;
    EXPECT_EQ(solo_bus_pose(w), c.pose) << c.progress;
  }
  w.bus_progress = 0;
  w.bus_to = {0, 1000, 9000};
  // Yaw is in degrees: a route along +y is atan2(1000, 0), which is 90.
  EXPECT_NEAR(solo_bus_pose(w)->yaw, 90, 1e-4f);
}

TEST(SoloRenderLists, PreviewOnlyOnTheGroundAndPiecesAfterActors) {
  SoloMatch m = render_match();
  m.build_mode = BuildMode{world::PieceKind::wall, world::BuildMaterial::stone};
  SeenByActors seen;
  const InstanceLookups lookups;
  MatchDrawLists lists = solo_world_instances(m, lookups, recording(seen));
  EXPECT_EQ(seen.calls, 1);
  EXPECT_FALSE(lists.translucent.instances.empty()) << "the preview stands even with no material";

  m.local_player.phase = MovePhase::skydive;
  lists = solo_world_instances(m, lookups, recording(seen));
  EXPECT_TRUE(lists.translucent.instances.empty());

  // A placed piece comes after the actors' instance, its batches shifted past it.
  m.local_player.phase = MovePhase::ground;
  // Leaving build mode removes the preview, so the placed floor is the piece under test.
  m.build_mode.reset();
  world::place_piece(m.piece_map, {0, 0, 0, 0, world::PieceKind::floor}, world::BuildMaterial::wood, 0);
  lists = solo_world_instances(m, lookups, recording(seen));
  // Without this guard the loop below could pass with nothing to check. Instance 0 belongs to the
  // actors, so later batches must start at 1 or above.
  ASSERT_GT(lists.actors.batches.size(), 1u);
  EXPECT_EQ(lists.actors.batches[0].first_instance, 0u);
  for (size_t i = 1; i < lists.actors.batches.size(); ++i) EXPECT_GE(lists.actors.batches[i].first_instance, 1u);
}

TEST(SoloRenderLists, EditHighlightOnlyWhileEditing) {
  SoloMatch m = render_match();
  const uint32_t id =
      world::place_piece(m.piece_map, {0, 0, 0, 0, world::PieceKind::wall}, world::BuildMaterial::wood, 0).id;
  m.edit_target = id;
  m.editing = 1;
  const InstanceLookups lookups;
  // No build mode is set, so the translucent list can hold only the highlight. A null actor
  // callback is accepted here.
  EXPECT_FALSE(solo_world_instances(m, lookups, nullptr).translucent.instances.empty());
  m.editing = 0;  // after a commit the target stays, the highlight goes
  EXPECT_TRUE(solo_world_instances(m, lookups, nullptr).translucent.instances.empty());
}
