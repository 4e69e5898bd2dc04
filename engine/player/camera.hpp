#pragma once
// The third-person camera of a match and the aim derived from it. The camera follows
// one body (the local player, or the bot spectated after an elimination) behind and
// above it by movement phase, stays above the ground and is pulled in front of walls;
// a ranged shot leaves along the camera ray so it goes where the crosshair points,
// while a pickaxe swing starts at the body's eye.

#include "common/camera.hpp"
#include "player/player.hpp"

namespace tavorin::player {

// Where the camera sits for a phase: back along the view from the eye, up, and to the
// body's right (an over-the-shoulder view on foot).
struct CameraPlacement {
  float distance;
  float height;
  float side;
};
CameraPlacement camera_placement(MovePhase phase);

// The feet plus 160 in z, or 110 while crouched.
Vec3 body_eye(const PlayerState& body);

// The camera behind `body`; yaw and pitch are the body's, near distance 10.
ViewCamera follow_camera(const PlayerState& body, const MatchTerrain& terrain, float field_of_view);

// The point of the camera's view ray nearest the body's eye, never behind the camera.
Vec3 camera_aim_point(const PlayerState& body, const ViewCamera& camera);

// Where a shot starts: on the camera ray for a gun or consumable, else the eye.
Vec3 shot_origin(const PlayerState& body, const ViewCamera& camera);

// The unit direction of a shot: the camera's view, or for a swing the way from the eye
// to what the crosshair touches within reach.
Vec3 shot_direction(const PlayerState& body, const ViewCamera& camera,
                     const MatchTerrain& terrain);

}  // namespace tavorin::player
