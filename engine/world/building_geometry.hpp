#pragma once
// The solid shapes of building pieces in their local frame, the edit tiles they are
// cut into, their collision shapes, the ray test against a piece, the tile under the
// crosshair and the digit keys that toggle tiles.
//
// Local frame (placed by piece_transform): x runs across the piece from -256 to 256, y
// from the side the frame's origin is on into the cell, 0 to 512 (walls lie in y = 0),
// z up from the piece's base height, 0 to 384. Walls and stairs have 3 x 3 tiles (row
// 0 at the bottom of a wall, at the high end of stairs; column 0 at x = -256), floors
// 2 x 2, roofs four triangular faces: over the origin side, +x, the far side and -x.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "world/building.hpp"
#include "world/collide.hpp"

namespace tavorin::world {

inline constexpr float roof_apex_units = 180;  // the roof's apex above its base, over the cell's centre
inline constexpr float edit_reach_units = 1200;

// Triangles of a piece in its local frame; no vertex is shared between tiles.
struct PieceGeometry {
  std::vector<Vec3> vertices;
  std::vector<uint32_t> indices;  // three per triangle
};

// Whether the mask removes only tiles the kind has.
bool edit_mask_allowed(PieceKind kind, uint16_t mask);

// The number of edit tiles of a kind: 9 for walls and stairs, 4 for floors and roofs.
uint32_t edit_tile_count(PieceKind kind);

// None for a kind out of range or a mask with a tile the kind does not have. An
// unedited wall, floor or stairs is one quad; a roof, and any edited piece, one part
// per kept tile in tile order (empty when every tile is removed).
std::optional<PieceGeometry> build_piece_geometry(PieceKind kind, uint16_t mask);

// x, y, z of each vertex in order.
std::vector<float> flatten_positions(const PieceGeometry& geometry);

// Collision shape ids: -17 - kind for the unedited kinds, -33 - (512 kind + mask) for an
// edited kind with an allowed mask.
int32_t unedited_piece_shape_id(PieceKind kind);
int32_t edited_piece_shape_id(PieceKind kind, uint16_t mask);
// The shape id of the piece's collision instance: the unedited shape for mask 0 or a
// mask with forbidden bits, else the edited one.
int32_t piece_shape_id(const PlacedPiece& piece);

// The collider of an unedited piece of the kind; none for a kind out of range.
std::optional<MeshCollider> unedited_piece_collider(PieceKind kind);

// The collider of the piece as edited: the unedited shape for mask 0 or a mask with
// forbidden bits; none when every tile is removed (the piece then has no shape).
std::optional<MeshCollider> piece_collider(const PlacedPiece& piece);

// Adds the four unedited piece shapes (-17 to -20) that the world does not have yet;
// shapes already there stay.
void register_piece_shapes(CollisionWorld& world);

// The nearest hit along origin + t x direction, 0.001 <= t <= max_distance, of a piece
// at the key's place with the turn and edit mask; t in units of the direction. The
// origin's z has the piece's elevation already taken off. None for a key, turn or mask
// out of range, a maximum distance that is not a positive finite number, or a ray that
// is not finite.
std::optional<float> ray_hits_piece(const PieceKey& key, uint8_t turn, uint16_t mask, Vec3 origin,
                                    Vec3 direction, float max_distance);

// Two-sided: t of the hit with the triangle (k, l, m) in 0.001..max_distance, or none.
std::optional<float> ray_hits_triangle(Vec3 origin, Vec3 direction, Vec3 k, Vec3 l, Vec3 m,
                                       float max_distance);

struct EditTileHit {
  bool found = false;
  float distance = 0;     // along the ray direction
  uint16_t tile_bit = 0;  // 1 << tile
};

// The tile of the piece under a ray within 1200 units (of the direction), tested
// against the unedited shape so that removed tiles can be picked to put back.
EditTileHit pick_edit_tile(const PlacedPiece& piece, Vec3 origin, Vec3 direction);

// The mask after this frame's pressed key names: only names after the last "KeyG"
// count (it starts and confirms an edit); "Digit0" clears the mask, "Digit1" to
// "Digit9" toggle tiles 0 to 8 (whatever the kind has). With reset the result is 0.
uint16_t apply_edit_digits(uint16_t mask, std::span<const std::string> pressed, bool reset);

}  // namespace tavorin::world
