/*
 * Builds the triangles of a building piece in its local frame and uses them for collision and for
 * aiming. Colliders and ray tests both start from build_piece_geometry, so a removed tile is
 * missing from both. A ray is moved into the piece's frame and clipped against its box before the
 * triangles are tested; pick_edit_tile turns such a hit into a tile bit. Tile numbers must mean
 * the same in add_tile and pick_edit_tile.
 */
#include "world/building_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "common/draw_list.hpp"
#include "common/vec3.hpp"

namespace tavorin::world {

namespace {

constexpr float half_width = 256;
constexpr float parallel_limit = 1e-6f;  // direction components and determinants below this count as 0
constexpr float box_slack = 0.001f;
constexpr float nearest_hit = 0.001f;
constexpr int32_t first_edited_shape_id = -33;

// Tile column boundaries as f32: -256 + 512 c / 3 (the inner ones -85.33333, 85.33334).
float third_x(uint32_t c) { return -half_width + 512.0f * float(c) / 3.0f; }
// Row boundaries along stairs, 512 r / 3, and the ramp's height there.
float third_y(uint32_t r) { return 512.0f * float(r) / 3.0f; }
// 384 at y 0, falling to 0 at y 512, so 192 halfway.
float ramp_z(float y) { return level_units * (1.0f - y / cell_units); }

const Vec3 roof_apex = {0, 256, roof_apex_units};

// Expects the corners in order round the outline, since the quad is split along the line from a to
// c. Vertices are not shared between quads.
void add_quad(PieceGeometry& g, Vec3 a, Vec3 b, Vec3 c, Vec3 d) {
  const auto first = uint32_t(g.vertices.size());
  g.vertices.insert(g.vertices.end(), {a, b, c, d});
  g.indices.insert(g.indices.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
}

void add_triangle(PieceGeometry& g, Vec3 a, Vec3 b, Vec3 c) {
  const auto first = uint32_t(g.vertices.size());
  g.vertices.insert(g.vertices.end(), {a, b, c});
  g.indices.insert(g.indices.end(), {first, first + 1, first + 2});
}

void add_tile(PieceGeometry& g, PieceKind kind, uint32_t n) {
  switch (kind) {
    // Tiles run along x first, then up: tile 5 is column 2, row 1, so x from about 85.3 to 256 and
    // z from 128 to 256.
    case PieceKind::wall: {
      const float x0 = third_x(n % 3), x1 = third_x(n % 3 + 1);
      const float z0 = 128.0f * float(n / 3), z1 = 128.0f * float(n / 3 + 1);
      add_quad(g, {x0, 0, z0}, {x1, 0, z0}, {x1, 0, z1}, {x0, 0, z1});
      return;
    }
    case PieceKind::stairs: {
      const float x0 = third_x(n % 3), x1 = third_x(n % 3 + 1);
      const float y0 = third_y(n / 3), y1 = third_y(n / 3 + 1);
      add_quad(g, {x0, y0, ramp_z(y0)}, {x1, y0, ramp_z(y0)}, {x1, y1, ramp_z(y1)}, {x0, y1, ramp_z(y1)});
      return;
    }
    case PieceKind::floor: {
      const float x0 = -half_width + 256.0f * float(n % 2), x1 = 256.0f * float(n % 2);
      const float y0 = 256.0f * float(n / 2), y1 = 256.0f * float(n / 2 + 1);
      add_quad(g, {x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0});
      return;
    }
    case PieceKind::roof: {
      // Tile n is the side from corner n to the next, so tile 0 lies along y 0 and tile 1 along x
      // 256; the modulo closes the ring for tile 3.
      const Vec3 corners[4] = {{-256, 0, 0}, {256, 0, 0}, {256, 512, 0}, {-256, 512, 0}};
      add_triangle(g, corners[n], corners[(n + 1) % 4], roof_apex);
      return;
    }
  }
}

std::optional<MeshCollider> collider_of(const PieceGeometry& geometry) {
  const std::vector<float> positions = flatten_positions(geometry);
  return build_mesh_collider(positions, geometry.indices);
}

// Narrows [lower, upper] to where origin + t d lies within lo..hi on one axis; false
// when that leaves nothing.
bool clip_axis(float origin, float d, float lo, float hi, float& lower, float& upper) {
  // A ray parallel to the bounds has no crossing to divide for; it passes if it starts between
  // them, with a little slack for rounding.
  if (std::fabs(d) < parallel_limit) return origin >= lo - box_slack && origin <= hi + box_slack;
  float t0 = (lo - origin) / d;
  float t1 = (hi - origin) / d;
  if (t0 > t1) std::swap(t0, t1);
  lower = std::max(lower, t0);
  upper = std::min(upper, t1);
  // Equality must pass, because the box of a wall or floor has zero thickness on one axis and both
  // ends meet at a single t.
  return lower <= upper;
}

// The ray in the piece's frame: origin and direction turned into local axes, z above
// the level's base (the caller took off the elevation).
struct LocalRay {
  Vec3 origin;
  Vec3 direction;
};

LocalRay local_ray(const PieceFrame& f, Vec3 origin, Vec3 d) {
  // Subtracted in doubles, as positions far out would lose precision in f32. The direction is only
  // turned, never shifted or scaled, so t means the same in both frames.
  const double X = double(origin[0]) - f.x0;
  const double Y = double(origin[1]) - f.y0;
  return {{float(f.c * X + f.s * Y), float(f.c * Y - f.s * X), float(double(origin[2]) - f.base)},
          {f.c * d[0] + f.s * d[1], f.c * d[1] - f.s * d[0], d[2]}};
}

}  // namespace

bool edit_mask_allowed(PieceKind kind, uint16_t mask) { return (mask & forbidden_edit_bits(kind)) == 0; }

uint32_t edit_tile_count(PieceKind kind) {
  return kind == PieceKind::wall || kind == PieceKind::stairs ? 9 : 4;
}

std::optional<PieceGeometry> build_piece_geometry(PieceKind kind, uint16_t mask) {
  if (uint8_t(kind) >= piece_kind_count || !edit_mask_allowed(kind, mask)) return std::nullopt;
  PieceGeometry g;
  // Unedited walls, floors and stairs are one quad each; a roof goes on to the loop, as its four
  // sides are already its tiles.
  if (mask == 0) {
    switch (kind) {
      case PieceKind::wall: add_quad(g, {-256, 0, 0}, {256, 0, 0}, {256, 0, 384}, {-256, 0, 384}); return g;
      case PieceKind::floor: add_quad(g, {-256, 0, 0}, {256, 0, 0}, {256, 512, 0}, {-256, 512, 0}); return g;
      case PieceKind::stairs: add_quad(g, {-256, 0, 384}, {256, 0, 384}, {256, 512, 0}, {-256, 512, 0}); return g;
      case PieceKind::roof: break;
    }
  }
  const uint32_t tiles = edit_tile_count(kind);
  for (uint32_t n = 0; n < tiles; ++n) {
    // A set bit means the tile is removed. With every tile removed the result is an empty
    // geometry, not none.
    if ((mask >> n & 1u) == 0) add_tile(g, kind, n);
  }
  return g;
}

std::vector<float> flatten_positions(const PieceGeometry& geometry) {
  std::vector<float> flat;
  flat.reserve(3 * geometry.vertices.size());
  for (const Vec3& v : geometry.vertices) flat.insert(flat.end(), {v[0], v[1], v[2]});
  return flat;
}

int32_t unedited_piece_shape_id(PieceKind kind) { return first_piece_shape_id - int32_t(kind); }

int32_t edited_piece_shape_id(PieceKind kind, uint16_t mask) {
  // An allowed mask is below 512, so kinds cannot share an id: a wall with mask 1 gets -34, stairs
  // with mask 1 get -33 - 1025 = -1058.
  return first_edited_shape_id - (512 * int32_t(kind) + int32_t(mask));
}

int32_t piece_shape_id(const PlacedPiece& piece) {
  const PieceKind kind = piece.key.kind;
  // The same fallback as in piece_collider: both must choose the unedited shape for the same
  // masks, or an id would stand for the wrong collider.
  if (piece.edit_mask == 0 || !edit_mask_allowed(kind, piece.edit_mask)) return unedited_piece_shape_id(kind);
  return edited_piece_shape_id(kind, piece.edit_mask);
}

std::optional<MeshCollider> unedited_piece_collider(PieceKind kind) {
  const auto geometry = build_piece_geometry(kind, 0);
  if (!geometry) return std::nullopt;
  return collider_of(*geometry);
}

std::optional<MeshCollider> piece_collider(const PlacedPiece& piece) {
  const PieceKind kind = piece.key.kind;
  if (piece.edit_mask == 0 || !edit_mask_allowed(kind, piece.edit_mask)) return unedited_piece_collider(kind);
  const auto geometry = build_piece_geometry(kind, piece.edit_mask);
  if (!geometry) return std::nullopt;
  return collider_of(*geometry);
}

void register_piece_shapes(CollisionWorld& world) {
  for (uint8_t k = 0; k < piece_kind_count; ++k) {
    const int32_t id = unedited_piece_shape_id(PieceKind(k));
    // Skipping ids already present lets this run again on the same world. Edited shapes are not
    // entered here.
    if (has_mesh_shape(world, id)) continue;
    if (auto collider = unedited_piece_collider(PieceKind(k))) add_mesh_shape(world, id, std::move(*collider), {});
  }
}

// The Möller-Trumbore test: u and v place the hit within the triangle, and t is its distance in
// lengths of d, so in world units only for a unit direction. Only the size of det is checked, so
// both faces can be hit.
std::optional<float> ray_hits_triangle(Vec3 origin, Vec3 d, Vec3 k, Vec3 l, Vec3 m, float max_distance) {
  const Vec3 e1 = sub(l, k);
  const Vec3 e2 = sub(m, k);
  const Vec3 p = cross(d, e2);
  const float det = dot(e1, p);
  if (std::fabs(det) < parallel_limit) return std::nullopt;
  const Vec3 s = sub(origin, k);
  const float u = dot(s, p) / det;
  if (!(u >= 0 && u <= 1)) return std::nullopt;
  const Vec3 q = cross(s, e1);
  const float v = dot(d, q) / det;
  if (!(v >= 0) || !(u + v <= 1)) return std::nullopt;
  const float t = dot(e2, q) / det;
  if (t >= nearest_hit && t <= max_distance) return t;
  return std::nullopt;
}

std::optional<float> ray_hits_piece(const PieceKey& key, uint8_t turn, uint16_t mask, Vec3 origin,
                                    Vec3 direction, float max_distance) {
  if (!valid_piece_key(key) || turn > 3 || !edit_mask_allowed(key.kind, mask)) return std::nullopt;
  if (!(max_distance > 0) || !std::isfinite(max_distance) || !finite(origin) || !finite(direction)) {
    return std::nullopt;
  }
  const LocalRay ray = local_ray(piece_frame(key, turn), origin, direction);
  // The piece's box first: most rays miss it, and the triangles are built per call.
  const float depth = key.kind == PieceKind::wall ? 0.0f : cell_units;
  const float height = key.kind == PieceKind::floor ? 0.0f
                       : key.kind == PieceKind::roof ? roof_apex_units
                                                     : level_units;
  float lower = 0, upper = max_distance;
  if (!clip_axis(ray.origin[0], ray.direction[0], -half_width, half_width, lower, upper) ||
      !clip_axis(ray.origin[1], ray.direction[1], 0, depth, lower, upper) ||
      !clip_axis(ray.origin[2], ray.direction[2], 0, height, lower, upper)) {
    return std::nullopt;
  }
  const auto geometry = build_piece_geometry(key.kind, mask);
  std::optional<float> best;
  const std::vector<uint32_t>& idx = geometry->indices;
  for (size_t i = 0; i + 3 <= idx.size(); i += 3) {
    const auto t = ray_hits_triangle(ray.origin, ray.direction, geometry->vertices[idx[i]],
                                     geometry->vertices[idx[i + 1]], geometry->vertices[idx[i + 2]], max_distance);
    if (t && (!best || *t < *best)) best = t;
  }
  return best;
}

EditTileHit pick_edit_tile(const PlacedPiece& piece, Vec3 origin, Vec3 direction) {
  const Vec3 lowered = {origin[0], origin[1], origin[2] - piece.elevation};
  // Mask 0 tests the unedited shape, so a tile already removed can still be picked. The origin is
  // lowered because ray_hits_piece knows no elevation.
  const auto t = ray_hits_piece(piece.key, piece.turn, 0, lowered, direction, edit_reach_units);
  if (!t) return {};
  const PieceFrame f = piece_frame(piece.key, piece.turn);
  const double px = double(origin[0]) + double(*t) * direction[0] - f.x0;
  const double py = double(origin[1]) + double(*t) * direction[1] - f.y0;
  const double pz = double(origin[2]) + double(*t) * direction[2];
  const double a = (f.c * px + f.s * py) / cell_units;  // across, -0.5..0.5
  const double b = (f.c * py - f.s * px) / cell_units;  // into the cell, 0..1
  uint32_t tile = 0;
  if (piece.key.kind == PieceKind::roof) {
    const double v = b - 0.5;
    // Seen from above, the diagonals divide the roof's sides, matching add_tile: a = 0.3 with v =
    // -0.1 gives tile 1.
    if (std::fabs(v) >= std::fabs(a)) {
      tile = v >= 0 ? 2 : 0;
    } else {
      tile = a > 0 ? 1 : 3;
    }
  } else {
    const int n = piece.key.kind == PieceKind::floor ? 2 : 3;
    const double h = piece.key.kind == PieceKind::wall ? (pz - (piece.elevation + f.base)) / level_units : b;
    // Clamping keeps a hit on the far border in the last tile: x = 1 with n = 3 floors to 3 and
    // becomes 2.
    auto clamped = [n](double x) { return uint32_t(std::clamp(std::floor(x * n), 0.0, double(n - 1))); };
    // Row times n plus column, as in add_tile: on stairs, b = 0.4 is row 1 and a = 0.1 is column
    // 1, so tile 4 and mask 16.
    tile = clamped(h) * uint32_t(n) + clamped(a + 0.5);
  }
  return {true, *t, uint16_t(1u << tile)};
}

// The last KeyG discards the presses before it but not the mask passed in. Digit1 to Digit9 toggle
// tiles 0 to 8, so Digit3 twice cancels out, and Digit0 clears. The kind is not known here, so
// Digit5 to Digit9 can set bits a floor lacks, which set_piece_edit_mask refuses.
uint16_t apply_edit_digits(uint16_t mask, std::span<const std::string> pressed, bool reset) {
  size_t start = 0;
  for (size_t i = 0; i < pressed.size(); ++i) {
    if (pressed[i] == "KeyG") start = i + 1;
  }
  for (size_t i = start; i < pressed.size(); ++i) {
    const auto number = key_number(pressed[i], "Digit");
    if (!number) continue;
    if (*number == 0) {
      mask = 0;
    } else if (*number <= 9) {
      mask ^= uint16_t(1u << (*number - 1));
    }
  }
  return reset ? 0 : mask;
}

}  // namespace tavorin::world
