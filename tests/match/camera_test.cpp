/*
 * Checks where the follow camera sits behind a player and how shots are aimed from it. Each test
 * places a body on the training terrain, derives a camera with follow_camera and compares its
 * position with numbers worked out by hand. The aiming tests pass that camera on to shot_origin,
 * camera_aim_point and shot_direction, so they depend on the placement being right. Several tests
 * repeat a case on terrain built with false, which has no collision world, to show that the walls
 * or the cave made the difference.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures/height_map.hpp"
#include "fixtures/match_ground.hpp"
#include "fixtures/movement_script.hpp"
#include "player/camera.hpp"

using namespace tavorin;
using namespace tavorin::player;

namespace {

// The position is the feet; the eye of a standing body is 160 above it. Pitch is set to 0 so that
// the camera offsets can be read off directly.
PlayerState body_at(float x, float y, float z, MovePhase phase = MovePhase::ground) {
  PlayerState p = new_player("Watched", 3);
  p.phase = phase;
  p.grounded = 1;
  p.pos = {x, y, z};
  p.pitch = 0;
  return p;
}

Vec3 camera_point(const ViewCamera& c) { return {c.x, c.y, c.z}; }

// A tolerance of 0 demands the exact value and is used where no rounding can occur.
void expect_near(Vec3 got, Vec3 want, float tolerance, const char* label) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << label << " axis " << i;
}

}  // namespace

TEST(FollowCamera, PlacementByPhase) {
  EXPECT_EQ(camera_placement(MovePhase::warmup).side, 60);
  EXPECT_EQ(camera_placement(MovePhase::bus).distance, 1600);
  EXPECT_EQ(camera_placement(MovePhase::glide).height, 140);

  const MatchTerrain terrain = fixtures::training_match_terrain();
  PlayerState p = body_at(0, 800, 0);
  const ViewCamera c = follow_camera(p, terrain, 72);
  // Looking along +x, the camera is 280 behind the body, 60 to its right on +y and 10 above the
  // eye, at 160 + 10.
  expect_near(camera_point(c), {-280, 860, 170}, 0.01f, "open ground");
  EXPECT_EQ(c.yaw, 0);
  EXPECT_EQ(c.pitch, 0);
  EXPECT_EQ(c.fov, 72);
  EXPECT_EQ(c.near_distance, 10);

  PlayerState crouched = p;
  crouched.crouched = 1;
  // Crouching lowers the eye by 50 and the camera follows: 170 becomes 120.
  EXPECT_NEAR(follow_camera(crouched, terrain, 72).z, 120, 0.01f);
}

TEST(FollowCamera, WallsPullTheCameraInExceptOnTheBusAndWithNoclip) {
  const MatchTerrain terrain = fixtures::training_match_terrain();
  // The wall's face is 100 behind the eye.
  PlayerState p = body_at(620, 0, 0);
  const ViewCamera pulled = follow_camera(p, terrain, 70);
  // The full distance of 280 would put the camera beyond the wall. It stops short of the face at
  // 520, leaving a gap of about 15.6 along x.
  EXPECT_NEAR(620 - pulled.x, 84.4f, 1.0f);
  EXPECT_GT(pulled.x, 520);

  PlayerState ghost = p;
  ghost.cheat_noclip = 1;
  EXPECT_NEAR(follow_camera(ghost, terrain, 70).x, 340, 0.01f);

  PlayerState rider = body_at(700, 0, 0, MovePhase::bus);
  // The bus camera is 1600 behind, 700 - 1600 being -900. The wall lies in between and is ignored.
  expect_near(camera_point(follow_camera(rider, terrain, 70)), {-900, 0, 660}, 0.01f, "bus");

  PlayerState bare = p;
  EXPECT_NEAR(follow_camera(bare, fixtures::training_match_terrain(false), 70).x, 340, 0.01f);
}

TEST(FollowCamera, LookingSteeplyUpKeepsTheCameraAboveTheGround) {
  const MatchTerrain terrain = fixtures::training_match_terrain();
  PlayerState p = body_at(0, 800, 0);
  p.pitch = 80;
  const ViewCamera c = follow_camera(p, terrain, 70);
  // Looking up swings the camera down: 170 - 280 x sin 80 is about -106, below the ground. It is
  // lifted to 40 above the ground, and the view angle stays as it was.
  EXPECT_EQ(c.z, 40);
  EXPECT_EQ(c.pitch, 80);
}

TEST(FollowCamera, InACaveTheFloorUnderTheCeilingCounts) {
  PlayerState p = body_at(-1270, 1500, 40);  // on the cave floor, under the hill
  p.yaw = 45;
  p.pitch = 10;
  const float a = 45 * 0.017453292f, b = 10 * 0.017453292f;
  // The eye is at 40 + 160, or 200. Looking up by 10 degrees lowers the camera by about 48.6 and
  // the fixed 10 raises it, giving about 161. That is well above the cave floor, so nothing should
  // lift it.
  const float below_ceiling = 200 - std::sin(b) * 280 + 10;
  const ViewCamera c = follow_camera(p, fixtures::training_match_terrain(), 70);
  expect_near(camera_point(c),
              {-1270 - std::cos(a) * std::cos(b) * 280 - 60 * std::sin(a),
               1500 - std::sin(a) * std::cos(b) * 280 + 60 * std::cos(a), below_ceiling},
              0.01f, "cave");
  // Without the cave the hill's surface lifts the camera out.
  EXPECT_NEAR(follow_camera(p, fixtures::training_match_terrain(false), 70).z, 640, 0.01f);
}

TEST(Aiming, ShotOriginAndAimPoint) {
  const MatchTerrain terrain = fixtures::training_match_terrain();
  PlayerState p = body_at(0, 800, 0);
  const ViewCamera c = follow_camera(p, terrain, 70);
  expect_near(shot_origin(p, c), {0, 800, 160}, 0, "pickaxe swings from the eye");

  give_default_item(p.inventory, kind_assault_rifle);
  // The camera ray is followed forward until it is level with the eye, from -280 to 0. A shot
  // therefore cannot hit something between the camera and the body.
  expect_near(shot_origin(p, c), {0, 860, 170}, 0.01f, "rifle on the camera ray");

  ViewCamera ahead = c;
  ahead.x = 100;
  ahead.y = 800;
  ahead.z = 160;
  // The eye is behind this camera, so going level with it would mean moving backwards. The point
  // stays at the camera instead.
  expect_near(camera_aim_point(p, ahead), {100, 800, 160}, 0, "camera in front of the eye");
}

TEST(Aiming, SwingsTurnTowardWhatTheCrosshairTouches) {
  const MatchTerrain terrain = fixtures::training_match_terrain();
  PlayerState p = body_at(440, 0, 0);  // 60 in front of the wall
  const ViewCamera c = follow_camera(p, terrain, 70);
  const Vec3 swing = shot_direction(p, c, terrain);
  // The crosshair ray runs from the camera at (160, 60, 170) and meets the wall at (500, 60, 170).
  // Seen from the eye at (440, 0, 160) that is 60 ahead, 60 to the side and 10 up, and n is the
  // length of that vector.
  const float n = std::sqrt(60.0f * 60 + 60 * 60 + 10 * 10);
  expect_near(swing, {60 / n, 60 / n, 10 / n}, 1e-3f, "swing at the wall");

  const Vec3 bare = shot_direction(p, c, fixtures::training_match_terrain(false));
  expect_near(bare, {1, 0, 0}, 1e-6f, "no collision world");

  PlayerState up = body_at(0, 800, 0);  // open ground
  up.pitch = 60;
  const ViewCamera sky = follow_camera(up, terrain, 70);
  const auto view = view_direction(sky.yaw, sky.pitch);
  // The ray touches nothing, so there is no point to turn toward and the swing follows the view.
  expect_near(shot_direction(up, sky, terrain), {view[0], view[1], view[2]}, 1e-6f, "sky");

  PlayerState gunner = p;
  give_default_item(gunner.inventory, kind_pistol);
  // A gun already fires from a point on the camera ray, so it needs no turn to hit what the
  // crosshair covers.
  expect_near(shot_direction(gunner, c, terrain), {1, 0, 0}, 1e-6f, "a gun keeps the view");
}
