// What an online match shows: the actors and bus handed to the world's instances, the
// build preview, whom the camera follows after the player is out, and the sight test
// of the aim assist.
#include "online/online_view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fixtures/match_island.hpp"
#include "fixtures/match_state.hpp"
#include "player/camera.hpp"
#include "world/building_geometry.hpp"
#include "world/collide.hpp"

namespace {

using namespace tavorin;
using namespace tavorin::online;
using protocol::ServerMessage;

ServerMessage view_message(ServerMessage::Body body) { return ServerMessage{std::move(body)}; }

// Fields not set here keep the defaults of protocol::Actor, so tests that depend on pose, yaw or
// kind set them on the returned actor.
protocol::Actor view_actor(uint32_t id, std::string name, protocol::Vec3 pos, bool alive = true) {
  protocol::Actor a;
  a.id = id;
  a.name = std::move(name);
  a.pos = pos;
  a.alive = alive;
  a.health = 100;
  return a;
}

// Welcomed at local time 10 with server time 1000 (clock offset 990), a bus route from
// (0, 0) to (0, 1000) leaving at `depart_at` for 100 s.
OnlineMatch view_match(double depart_at) {
  OnlineMatch m = new_online_match(fixtures::flat_ground(), "Ana");
  ServerMessage::Welcome w;
  w.protocol = 2;
  // Every test relies on 7 being the local player's id: an actor 7 in a state message is the
  // server's copy of this client's own player.
  w.you = 7;
  w.time = 1000;
  protocol::BusView bus;
  bus.from = {0, 0, 9000};
  bus.to = {0, 1000, 9000};
  bus.depart_at = depart_at;
  bus.duration = 100;
  w.bus = bus;
  apply_online_message(m, view_message(w), 10);
  return m;
}

// `time` is on the server's clock and `now` on the local one; with the offset of 990, time 1000
// goes with now 10.
void view_state(OnlineMatch& m, double time, std::vector<protocol::Actor> actors, double now) {
  ServerMessage::State s;
  s.time = time;
  s.actors = std::move(actors);
  // Counted from s.actors because the parameter has already been moved from. Dead actors count
  // too.
  s.players_left = uint32_t(s.actors.size());
  apply_online_message(m, view_message(s), now);
}

TEST(OnlineViewScene, BeforeTheWelcomeNothingOfThePlayer) {
  OnlineMatch m = new_online_match(fixtures::flat_ground(), "Ana");
  const OnlineSceneInputs in = online_scene_inputs(m);
  EXPECT_TRUE(in.actors.empty());
  EXPECT_FALSE(in.bus);
  EXPECT_EQ(in.time, 0);
}

TEST(OnlineViewScene, OnTheBusOnlyTheBusAndNeverTheServersCopy) {
  OnlineMatch m = view_match(990);
  // The server also lists actor 7, at {1, 1, 1}; that entry must not reach the scene, so only Bo
  // is left while the player rides the bus.
  view_state(m, 1000, {view_actor(7, "Ana", {1, 1, 1}), view_actor(8, "Bo", {5, 5, 95})}, 10);
  OnlineSceneInputs in = online_scene_inputs(m);
  ASSERT_EQ(in.actors.size(), 1u);
  EXPECT_EQ(in.actors[0].id, 8u);
  ASSERT_TRUE(in.bus);
  // The route runs along +y, which is a yaw of 90 degrees.
  EXPECT_NEAR(in.bus->yaw, 90, 1e-4);
  // The bus left at 990 and server time is 1000, so 10 of 100 s have passed: a tenth of the 1000
  // units in y.
  EXPECT_NEAR(in.bus->position[1], 100, 1e-3);
  EXPECT_EQ(in.time, 1000);
  // Off the bus the local player is drawn where the client puts it.
  m.player.phase = player::MovePhase::skydive;
  m.player.pos = {40, 50, 60};
  in = online_scene_inputs(m);
  // The local player is added after the remote actors, so it sits at index 1.
  ASSERT_EQ(in.actors.size(), 2u);
  EXPECT_EQ(in.actors[1].id, 7u);
  // An actor's position lies 90 above player.pos: z 60 becomes 150. The x and y are the client's
  // own, not the 1, 1 the server sent.
  EXPECT_EQ(in.actors[1].pos, (protocol::Vec3{40, 50, 150}));
}

TEST(OnlineViewScene, BusWaitsAtTheStartAndGoesAtTheEnd) {
  // Departure is 5 s after the current server time of 1000, so the bus must stand exactly at the
  // start of its route and not be extrapolated backwards.
  OnlineMatch waiting = view_match(1005);
  ASSERT_TRUE(online_scene_inputs(waiting).bus);
  EXPECT_EQ(online_scene_inputs(waiting).bus->position, (std::array<float, 3>{0, 0, 9000}));
  OnlineMatch gone = view_match(900);  // 900 + 100 = server time 1000
  // The end of the ride is exclusive: at exactly depart_at + duration there is no bus any more.
  EXPECT_FALSE(online_scene_inputs(gone).bus);
}

TEST(OnlineViewInstances, PiecesFollowTheWorldsOwnInstances) {
  OnlineMatch m = view_match(900);
  view_state(m, 1000, {view_actor(8, "Bo", {5, 5, 95})}, 10);
  m.player.phase = player::MovePhase::ground;
  world::PlacedPiece wall;
  wall.key = {1, 1, 0, 0, world::PieceKind::wall};
  wall.id = 4;
  wall.health = 150;
  m.pieces.pieces.insert_or_assign(wall.key, wall);
  // With no instance function the lists hold the baseline that the wall gives by itself; the later
  // checks are measured against it.
  const MatchDrawLists pieces_alone = online_world_instances(m, {}, nullptr);
  ASSERT_FALSE(pieces_alone.actors.batches.empty());

  std::vector<uint32_t> drawn_ids;
  // Stands in for the world's own instance builder. It records the ids it is given, and its
  // expectations run inside the online_world_instances call.
  const protocol::ActorInstancesFn world_instances = [&](const std::vector<protocol::Actor>& actors,
                                                      const std::vector<protocol::Item>&,
                                                      const std::optional<BusPose>& bus, float time) {
    for (const protocol::Actor& a : actors) drawn_ids.push_back(a.id);
    EXPECT_FALSE(bus);
    EXPECT_EQ(time, 1000);
    return fixtures::instance_list(3, 40);
  };
  const MatchDrawLists lists = online_world_instances(m, {}, world_instances);
  // Remote actors come first and the local player last. The exact list also shows that the
  // function ran only once, since a second call would append the ids again.
  EXPECT_EQ(drawn_ids, (std::vector<uint32_t>{8, 7}));
  EXPECT_EQ(lists.actors.instance_count(), 3 + pieces_alone.actors.instance_count());
  ASSERT_EQ(lists.actors.batches.size(), 1 + pieces_alone.actors.batches.size());
  EXPECT_EQ(lists.actors.batches[0].mesh_id, 40);
  for (size_t i = 0; i < pieces_alone.actors.batches.size(); ++i) {
    DrawBatch moved = pieces_alone.actors.batches[i];
    // The world's three instances sit in front of the pieces in the shared list, so each piece
    // batch must start three later; an unshifted batch would draw the world's instances instead.
    moved.first_instance += 3;
    EXPECT_EQ(lists.actors.batches[1 + i], moved);
  }
}

TEST(OnlineViewPreview, HealthFollowsMaterialOnlyOnTheGround) {
  OnlineMatch m = view_match(900);
  m.player.phase = player::MovePhase::ground;
  m.player.pos = {100, 100, player::ground_height(m.world, 100, 100)};
  // On the ground and alive, but build_material has not been set yet, so there is no preview.
  EXPECT_FALSE(build_preview(m));
  const float healths[] = {150, 300, 400};
  for (uint8_t material = 0; material < 3; ++material) {
    m.build_material = material;
    const auto preview = build_preview(m);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->health, healths[material]);
    EXPECT_EQ(preview->id, 0u);
    EXPECT_EQ(preview->edit_mask, 0);
  }
  // The material from the last loop pass is still set, so the phase alone has to suppress the
  // preview. The ground phase is then restored so that the next check depends on `alive` alone.
  m.player.phase = player::MovePhase::skydive;
  EXPECT_FALSE(build_preview(m));
  m.player.phase = player::MovePhase::ground;
  m.player.alive = 0;
  EXPECT_FALSE(build_preview(m));
}

TEST(OnlineViewSpectate, EliminatorFirstThenLowestId) {
  OnlineMatch m = view_match(900);
  protocol::Actor killer = view_actor(9, "Cy", {0, 0, 90});
  // Actor 5 has the lowest id apart from the eliminator 9, so picking 9 below can't be a result of
  // id order.
  view_state(m, 1000, {view_actor(7, "Ana", {0, 0, 90}), view_actor(5, "Al", {0, 0, 90}), killer}, 10);
  EXPECT_EQ(spectate_target(m), nullptr);  // still alive
  // Player 7 is out and 9 is the eliminator.
  apply_online_message(m, view_message(ServerMessage::Eliminated{7, 9, protocol::EliminationCause::player}), 11);
  ASSERT_NE(spectate_target(m), nullptr);
  EXPECT_EQ(spectate_target(m)->id, 9u);
  // The eliminator is now dead, so the choice falls back to the lowest living id, 5.
  view_state(m, 1001, {view_actor(5, "Al", {0, 0, 90}), view_actor(9, "Cy", {0, 0, 90}, false)}, 11);
  ASSERT_NE(spectate_target(m), nullptr);
  EXPECT_EQ(spectate_target(m)->id, 5u);
  apply_online_message(m, view_message(ServerMessage::Error{"gone"}), 12);
  EXPECT_EQ(spectate_target(m), nullptr);  // an error ends spectating for the match
}

TEST(OnlineViewCamera, FollowsTheSpectatedActorInItsPhase) {
  // Pose 3 must be followed as gliding and pose 0 as standing on the ground.
  for (uint8_t pose : {uint8_t(3), uint8_t(0)}) {
    OnlineMatch m = view_match(900);
    protocol::Actor other = view_actor(9, "Cy", {300, 400, 2090});
    other.pose = pose;
    other.yaw = 45;
    view_state(m, 1000, {view_actor(7, "Ana", {0, 0, 90}), other}, 10);
    // Set directly, without an Eliminated message, so no eliminator is known and 9 is chosen as
    // the only other living actor.
    m.player.alive = 0;
    player::PlayerState body = player::new_player("Cy", 9);
    // The actor's z of 2090 less the 90 between an actor's position and a player's gives 2000.
    body.pos = {300, 400, 2000};
    body.yaw = 45;
    body.phase = pose == 3 ? player::MovePhase::glide : player::MovePhase::ground;
    const ViewCamera expected = player::follow_camera(body, m.world, 80);
    const ViewCamera got = online_camera(m, 80);
    // Compared exactly: online_camera has to arrive at the same body values as the one built here,
    // not merely close ones.
    EXPECT_EQ(got.x, expected.x);
    EXPECT_EQ(got.y, expected.y);
    EXPECT_EQ(got.z, expected.z);
    EXPECT_EQ(got.pitch, expected.pitch);
  }
}

TEST(OnlineViewSight, WithoutCollisionEveryEnemyAndWallsHide) {
  OnlineMatch m = view_match(900);
  // Both actors share the eye's y and z and stand 1000 away on either side, so the sight lines run
  // along the x axis in opposite directions.
  std::vector<protocol::Actor> actors = {view_actor(8, "Bo", {1000, 256, 100}), view_actor(9, "Cy", {-1000, 256, 100})};
  for (protocol::Actor& a : actors) a.kind = protocol::ActorKind::bot;
  const protocol::Vec3 eye{0, 256, 100};
  // No collision world is attached yet, so nothing can block sight and both actors are found.
  EXPECT_EQ(protocol::collect_visible_targets(actors, 7, 0, online_line_of_sight(m.world), eye).size(), 2u);
  auto collision = Shared<world::CollisionWorld>::make(world::new_collision_world());
  attach_collision_world(m, collision);
  protocol::BuildView wall;
  wall.id = 1;
  wall.health = 150;
  apply_online_message(m, view_message(ServerMessage::Builds{{wall}, 0, {}}), 11);  // a wall at x = 512
  const auto seen = protocol::collect_visible_targets(actors, 7, 0, online_line_of_sight(m.world), eye);
  ASSERT_EQ(seen.size(), 1u);
  // The wall at 512 lies between the eye at 0 and Bo at 1000; the line to Cy at -1000 runs the
  // other way and stays clear.
  EXPECT_EQ(seen[0][0], -1000);
}

}  // namespace
