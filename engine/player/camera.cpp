/*
 * Places a camera behind a body and derives a shot's start and direction from it. The ideal point
 * comes from the phase's distances, is raised above the ground and is then drawn toward the eye if
 * geometry stands between; the raise comes first because the casts must test the line to the
 * raised point. The aim functions take the finished camera, so it should be the one computed for
 * the same body.
 */
#include "player/camera.hpp"

#include <algorithm>
#include <cmath>

#include "common/vec3.hpp"

namespace tavorin::player {

namespace {

constexpr float ground_clearance = 40;
constexpr float wall_margin = 16;
constexpr float probe_offset = 12;

Vec3 view_of(const ViewCamera& camera) {
  const auto d = view_direction(camera.yaw, camera.pitch);
  return {d[0], d[1], d[2]};
}

Vec3 position_of(const ViewCamera& camera) { return {camera.x, camera.y, camera.z}; }

// A gun or a consumable in hand (not the pickaxe, not an empty slot).
bool holds_item(const PlayerState& body) {
  const InventoryState& inv = body.inventory;
  // The selection counts from 1 and 0 means no slot, hence the minus 1 below.
  if (inv.selected == 0 || inv.selected > slot_count) return false;
  const WeaponKind kind = inv.slots[inv.selected - 1].kind;
  return kind >= 1 && kind <= 254;
}

// Pulls the camera point in front of whatever stands between the eye and it: the ray
// itself, then four rays 12 units to the right, left, above and below.
Vec3 pulled_in(const world::CollisionWorld& world, Vec3 eye, Vec3 c, float a) {
  const Vec3 d = sub(c, eye);
  // Hits come back as fractions of the ray, so the margin becomes one too: on a 280 unit ray 16
  // units are about 0.057, and a hit at 0.5 leaves k near 0.443. The lower bound of 1 avoids
  // dividing by zero.
  const float margin = wall_margin / std::max(length(d), 1.0f);
  float k = 1;
  if (auto t = world::segment_hit(world, eye, c)) k = std::clamp(*t - margin, 0.0f, 1.0f);
  const float s = std::sin(a), co = std::cos(a);
  const Vec3 offsets[] = {{-probe_offset * s, probe_offset * co, 0},
                           {probe_offset * s, -probe_offset * co, 0},
                           {0, 0, probe_offset},
                           {0, 0, -probe_offset}};
  for (const Vec3& o : offsets) {
    if (auto t = world::segment_hit(world, add(eye, o), add(c, o))) {
      // The nearest obstruction among all five rays decides; k = 0 puts the camera at the eye.
      k = std::min(k, std::max(*t - margin, 0.0f));
    }
  }
  return add(eye, scale(d, k));
}

}  // namespace

CameraPlacement camera_placement(MovePhase phase) {
  switch (phase) {
    case MovePhase::bus: return {1600, 500, 0};
    case MovePhase::skydive:
    case MovePhase::glide: return {520, 140, 0};
    default: return {280, 10, 60};
  }
}

Vec3 body_eye(const PlayerState& body) {
  return {body.pos[0], body.pos[1], body.pos[2] + (body.crouched ? 110.0f : 160.0f)};
}

ViewCamera follow_camera(const PlayerState& body, const MatchTerrain& terrain, float field_of_view) {
  const CameraPlacement place = camera_placement(body.phase);
  const float a = body.yaw * radians_per_degree;
  const float b = body.pitch * radians_per_degree;
  const Vec3 eye = body_eye(body);
  // Steps back against the view, then sideways and up: on foot at yaw 0 and pitch 0 the offset
  // from the eye is (-280, 60, 10).
  Vec3 c{eye[0] - std::cos(a) * std::cos(b) * place.distance - place.side * std::sin(a),
          eye[1] - std::sin(a) * std::cos(b) * place.distance + place.side * std::cos(a),
          eye[2] - std::sin(b) * place.distance + place.height};

  const bool casts = terrain.collision && finite(eye) && finite(c);
  float g = ground_height(terrain, c[0], c[1]);
  if (casts && g > c[2]) {
    // Inside a cave the floor under the ceiling counts, not the terrain above.
    auto world = terrain.collision.borrow();
    if (auto floor = world::vertical_probe(*world, c, 0)) g = *floor;
  }
  c[2] = std::max(c[2], g + ground_clearance);

  // The bus view and a noclip body may look through geometry, so their distance is not shortened.
  if (casts && body.phase != MovePhase::bus && !body.cheat_noclip) {
    auto world = terrain.collision.borrow();
    c = pulled_in(*world, eye, c, a);
  }

  ViewCamera camera;
  camera.x = c[0];
  camera.y = c[1];
  camera.z = c[2];
  camera.yaw = body.yaw;
  camera.pitch = body.pitch;
  camera.fov = field_of_view;
  camera.near_distance = 10;
  return camera;
}

Vec3 camera_aim_point(const PlayerState& body, const ViewCamera& camera) {
  const Vec3 d = view_of(camera);
  const Vec3 from = position_of(camera);
  // Distance along the view to the point level with the eye. Starting a shot there keeps whatever
  // lies between the camera and the body out of its way.
  const float t = std::max(0.0f, dot(sub(body_eye(body), from), d));
  return add(from, scale(d, t));
}

Vec3 shot_origin(const PlayerState& body, const ViewCamera& camera) {
  return holds_item(body) ? camera_aim_point(body, camera) : body_eye(body);
}

Vec3 shot_direction(const PlayerState& body, const ViewCamera& camera,
                     const MatchTerrain& terrain) {
  const Vec3 d = view_of(camera);
  if (holds_item(body) || !terrain.collision) return d;
  // A swing from the eye aims at what the crosshair touches within reach.
  const Vec3 eye = body_eye(body);
  const Vec3 from = position_of(camera);
  // The ray starts at the camera, so the way to the eye is added to the weapon's range.
  const float reach = length(sub(eye, from)) + active_weapon(body.inventory).max_range;
  if (!finite(from) || !finite(eye) || !std::isfinite(reach)) return d;
  std::optional<float> t;
  {
    auto world = terrain.collision.borrow();
    t = world::segment_hit(*world, from, add(from, scale(d, reach)));
  }
  if (!t) return d;
  const Vec3 e = sub(add(from, scale(scale(d, reach), *t)), eye);
  const float e_length = length(e);
  // A hit nearly at the eye gives no usable direction, and one behind it would turn the swing
  // backwards; both fall back to the view.
  if (e_length >= 1 && dot(e, d) > 0) return {e[0] / e_length, e[1] / e_length, e[2] / e_length};
  return d;
}

}  // namespace tavorin::player
