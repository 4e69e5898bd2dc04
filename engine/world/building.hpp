#pragma once
// Building: the grid that pieces stand on, the placed pieces of a match and the rules
// that turn a viewer's place and view into the grid place of the next piece.
//
// Cells are 512 x 512 units in x and y, levels 384 units in z. A cell holds a floor, a
// set of stairs and a roof, and a wall on each of its two high sides (edge 0 at the
// high x side, edge 1 at the high y side); a wall on the low x side is edge 0 of the
// cell below in x. Every piece stands at 384 x level plus its elevation, a common
// offset in 0..384 that lets pieces follow the ground.
//
// Positions come from the match server and from teleports as well as from movement,
// so the grid arithmetic saturates instead of overflowing, and a position that is not
// a finite number gives no target.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "common/transform.hpp"
#include "world/terrain.hpp"

namespace tavorin::world {

enum class PieceKind : uint8_t { wall = 0, floor = 1, stairs = 2, roof = 3 };
inline constexpr uint8_t piece_kind_count = 4;

enum class BuildMaterial : uint8_t { wood = 0, stone = 1, metal = 2 };
inline constexpr uint8_t build_material_count = 3;

inline constexpr float cell_units = 512;
inline constexpr float level_units = 384;

// "Wall", "Floor", "Stairs", "Roof"; empty for a kind out of range.
std::string_view piece_kind_name(PieceKind kind);
// "Wood", "Stone", "Metal"; empty for a material out of range.
std::string_view build_material_name(BuildMaterial material);
// The health a new piece starts with: 150, 300 or 400; 0 for a material out of range.
float starting_health(BuildMaterial material);

// The grid place of a piece. Edge is 0 or 1 for walls and always 0 for other kinds.
struct PieceKey {
  int32_t cell_x = 0;
  int32_t cell_y = 0;
  int32_t level = 0;
  uint8_t edge = 0;
  PieceKind kind = PieceKind::wall;
  friend bool operator==(const PieceKey&, const PieceKey&) = default;
};

struct PieceKeyHash {
  size_t operator()(const PieceKey& key) const;
};

struct PlacedPiece {
  PieceKey key;
  uint32_t id = 0;  // never 0 for a placed piece
  float health = 0;
  float elevation = 0;     // 0..384, shared with nearby pieces
  uint16_t edit_mask = 0;  // one bit per removed edit tile; 0 = unedited
  // Floors, stairs and roofs: the quarter turn that orients the piece. Walls: the
  // facing quadrant at placement (not used for drawing).
  uint8_t turn = 0;
  BuildMaterial material = BuildMaterial::wood;
};

struct PieceMap {
  std::unordered_map<PieceKey, PlacedPiece, PieceKeyHash> pieces;
  uint64_t changes = 0;  // one per placement, edit-mask change and damage
  uint32_t last_id = 0;  // the last id given, so the first piece gets 1
};

// Whether a key names a place a piece can stand: a kind 0..3, edge 0 or 1 for walls,
// edge 0 for the other kinds.
bool valid_piece_key(const PieceKey& key);

// The cell of a coordinate: floor(c / 512), saturated to i32; not-a-number gives 0.
int32_t grid_cell(double coordinate);
// The level of a height: floor(z / 384), saturated to i32; not-a-number gives 0.
int32_t grid_level(double height);

// The quadrant an angle in degrees faces: 0 (+x) for 315..45, 1 (+y) for 45..135, 2
// (-x), 3 (-y). An angle that is not finite faces 0.
uint8_t facing_quadrant(float degrees);

// The edit tiles a kind does not have, one bit per tile: walls and stairs have the nine
// tiles 0..8, floors and roofs the four tiles 0..3; every bit for a kind out of range.
uint16_t forbidden_edit_bits(PieceKind kind);

// The piece stored under the key, or null. Changing it in place does not count as a
// change of the map.
PlacedPiece* find_piece(PieceMap& map, const PieceKey& key);
const PlacedPiece* find_piece(const PieceMap& map, const PieceKey& key);

struct PiecePlacement {
  bool placed = false;
  uint32_t id = 0;  // 0 when nothing was placed
};

// A new piece with its material's health, elevation 0 and no edits under the key.
// Nothing changes (the id counter included) when the key is taken, or when the key,
// material or turn (0..3) is out of range.
PiecePlacement place_piece(PieceMap& map, const PieceKey& key, BuildMaterial material, uint8_t turn);

// Replaces the edit mask of the piece with the id (also by an equal mask or 0). False,
// and nothing changes, when no piece has the id or the mask removes a tile its kind
// does not have.
bool set_piece_edit_mask(PieceMap& map, uint32_t id, uint16_t mask);

// Takes the damage off the piece's health (a negative damage heals, without a cap) and
// removes it when its health is now 0 or less; true when it was removed. No piece with
// the id, or a damage that is not a number: false, and nothing changes. Callers remove a
// piece outright with the largest finite f32.
bool damage_piece(PieceMap& map, uint32_t id, float damage);

// The elevation for a piece built by a viewer at `position` standing on ground of
// `ground_height`: that of the nearest placed piece within a cell and 394 units in
// height, else the ground height modulo 384 (0 when the ground is not finite).
float snap_elevation(Vec3 position, float ground_height, const PieceMap& map);

struct CellAhead {
  PieceKey key;
  uint8_t quadrant = 0;  // the facing quadrant of the yaw
};

// The grid place of a piece of the kind in front of a viewer at `position`, with no
// elevation applied. None for a position that is not finite.
std::optional<CellAhead> cell_ahead(Vec3 position, float yaw, float pitch, PieceKind kind);

struct BuildTarget {
  PieceKey key;
  uint8_t turn = 0;
  float elevation = 0;
};

// Where a piece of the kind goes for a viewer at `position` looking along yaw and
// pitch, with the player's extra quarter turns (0..3). Walls stand on the side of the
// viewer's own cell that the turned view faces; the other kinds in the cell ahead,
// turned so that with turn 0 stairs rise away from the viewer. None for a position
// that is not finite.
std::optional<BuildTarget> build_target(Vec3 position, float yaw, float pitch, PieceKind kind,
                                        float ground_height, const PieceMap& map, uint8_t turn);

// A piece's local frame in the world: its origin at the middle of one side of the cell
// at the piece's base height, local x = (c, s) along that side and local y = (-s, c)
// into the cell (a wall's plane is local y = 0). Kept in doubles: cells can be far out.
struct PieceFrame {
  float c = 0;
  float s = 0;
  double x0 = 0;
  double y0 = 0;
  double base = 0;  // 384 x level, without the elevation
};

// The frame of a piece of the key's kind and edge with the turn; the turn counts only
// for floors, stairs and roofs. Edge, kind and turn out of range read as 0 (callers
// check them first).
PieceFrame piece_frame(const PieceKey& key, uint8_t turn);

// The local point (x, y, z) of the frame in the world, with z above base + elevation.
Vec3 frame_point(const PieceFrame& frame, float elevation, double x, double y, double z);

// The piece's world transform: local x along its side, local y into the cell, z up, the
// origin at base height 384 x level + elevation.
Transform piece_transform(const PlacedPiece& piece);

// The number that ends a key name such as "Material2" or "Digit+3", after `prefix`: an
// optional "+" then one or more decimal digits (leading zeros allowed), fitting 32 bits
// unsigned. None for anything else.
std::optional<uint32_t> key_number(std::string_view name, std::string_view prefix);

// The building material a key name selects: "CycleMaterial" moves on from `current`
// (wood, stone, metal, wood; none without a current one), "Material" followed by 0, 1
// or 2 (an optional "+", leading zeros allowed) selects that one. Anything else: none,
// and the caller keeps its choice.
std::optional<BuildMaterial> material_from_key(std::string_view name, std::optional<BuildMaterial> current);

}  // namespace tavorin::world
