/*
 * Turns a viewer's position and view into a grid place and keeps the pieces that stand on such
 * places. build_target settles the elevation first, then picks a wall of the viewer's own cell or,
 * through cell_ahead, the cell in front; its key and turn have the form place_piece takes. Later
 * edits and damage find the piece by id, and piece_frame turns a stored key and turn back into
 * world coordinates.
 */
#include "world/building.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "world/numbers.hpp"

namespace tavorin::world {

namespace {

constexpr double snap_reach_units = 394;  // how far above or below the feet a piece still gives its elevation
constexpr double level_tolerance_units = 10;  // feet this close under a level count as on it
constexpr float look_up_degrees = 20;         // floors go one level up when looking higher

constexpr int32_t step_x[4] = {1, 0, -1, 0};
constexpr int32_t step_y[4] = {0, 1, 0, -1};

// The sum is formed in 64 bits because cells saturate at the i32 limits, where adding 1 or -1
// directly would overflow.
int32_t saturating_add(int32_t a, int32_t b) {
  const int64_t sum = int64_t(a) + b;
  if (sum > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (sum < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return int32_t(sum);
}

// The wall on the side of the viewer's cell that quadrant q faces.
PieceKey wall_key(Vec3 position, uint8_t q, int32_t level) {
  const int32_t i = grid_cell(position[0]);
  const int32_t j = grid_cell(position[1]);
  switch (q) {
    case 0: return {i, j, level, 0, PieceKind::wall};
    case 1: return {i, j, level, 1, PieceKind::wall};
    // The low x side has no edge of its own: from cell (3, 5), facing -x gives edge 0 of cell (2,
    // 5).
    case 2: return {saturating_add(i, -1), j, level, 0, PieceKind::wall};
    default: return {i, saturating_add(j, -1), level, 1, PieceKind::wall};
  }
}

}  // namespace

std::string_view piece_kind_name(PieceKind kind) {
  switch (kind) {
    case PieceKind::wall: return "Wall";
    case PieceKind::floor: return "Floor";
    case PieceKind::stairs: return "Stairs";
    case PieceKind::roof: return "Roof";
  }
  return {};
}

std::string_view build_material_name(BuildMaterial material) {
  switch (material) {
    case BuildMaterial::wood: return "Wood";
    case BuildMaterial::stone: return "Stone";
    case BuildMaterial::metal: return "Metal";
  }
  return {};
}

float starting_health(BuildMaterial material) {
  switch (material) {
    case BuildMaterial::wood: return 150;
    case BuildMaterial::stone: return 300;
    case BuildMaterial::metal: return 400;
  }
  return 0;
}

// Covers the same five fields that PieceKey equality compares; the edge is shifted clear of the
// kind so the two cannot overlap.
size_t PieceKeyHash::operator()(const PieceKey& key) const {
  uint64_t h = uint32_t(key.cell_x);
  h = h * 0x9E3779B97F4A7C15ull ^ uint32_t(key.cell_y);
  h = h * 0x9E3779B97F4A7C15ull ^ uint32_t(key.level);
  h = h * 0x9E3779B97F4A7C15ull ^ (uint32_t(key.edge) << 8 | uint32_t(key.kind));
  return size_t(h ^ (h >> 29));
}

bool valid_piece_key(const PieceKey& key) {
  if (uint8_t(key.kind) >= piece_kind_count) return false;
  return key.kind == PieceKind::wall ? key.edge <= 1 : key.edge == 0;
}

// Flooring instead of truncating keeps cells the same size across zero: -1 lies in cell -1, and
// 512 is the first coordinate of cell 1.
int32_t grid_cell(double coordinate) { return saturating_floor_i32(coordinate / cell_units); }

int32_t grid_level(double height) { return saturating_floor_i32(height / level_units); }

uint8_t facing_quadrant(float degrees) {
  if (!std::isfinite(degrees)) return 0;
  float a = std::fmod(degrees, 360.0f);
  if (a < 0) a += 360.0f;
  // Adding 45 centres each quadrant on its axis: -50 becomes 310, then 355 / 90 floors to 3; 315
  // gives 4, which the modulo brings back to 0.
  return uint8_t(int(std::floor((a + 45.0f) / 90.0f)) % 4);
}

// The pointer stays valid while other pieces are added, but not after this piece is erased.
PlacedPiece* find_piece(PieceMap& map, const PieceKey& key) {
  auto it = map.pieces.find(key);
  return it == map.pieces.end() ? nullptr : &it->second;
}

const PlacedPiece* find_piece(const PieceMap& map, const PieceKey& key) {
  auto it = map.pieces.find(key);
  return it == map.pieces.end() ? nullptr : &it->second;
}

PiecePlacement place_piece(PieceMap& map, const PieceKey& key, BuildMaterial material, uint8_t turn) {
  if (!valid_piece_key(key) || uint8_t(material) >= build_material_count || turn > 3) return {};
  if (map.pieces.contains(key)) return {};
  // The id is taken only once the checks have passed, and the count goes up first, so 0 stays free
  // to mean no piece.
  const uint32_t id = ++map.last_id;
  map.pieces.emplace(key, PlacedPiece{key, id, starting_health(material), 0, 0, turn, material});
  ++map.changes;
  return {true, id};
}

namespace {

PlacedPiece* piece_by_id(PieceMap& map, uint32_t id) {
  for (auto& [key, piece] : map.pieces) {
    if (piece.id == id) return &piece;
  }
  return nullptr;
}

}  // namespace

uint16_t forbidden_edit_bits(PieceKind kind) {
  if (uint8_t(kind) >= piece_kind_count) return 0xffff;
  // Each kind owns 16 bits of the constant, the wall the lowest: shifting by 16 for a floor leaves
  // 0xfff0, so only tiles 0 to 3 are allowed.
  return uint16_t(0xfff0fe00fff0fe00ull >> (16 * uint8_t(kind)));
}

bool set_piece_edit_mask(PieceMap& map, uint32_t id, uint16_t mask) {
  PlacedPiece* piece = piece_by_id(map, id);
  if (!piece || (mask & forbidden_edit_bits(piece->key.kind)) != 0) return false;
  piece->edit_mask = mask;
  ++map.changes;
  return true;
}

bool damage_piece(PieceMap& map, uint32_t id, float damage) {
  // A NaN health would fail the test for being above 0 further down, and the piece would be
  // removed.
  if (std::isnan(damage)) return false;
  PlacedPiece* piece = piece_by_id(map, id);
  if (!piece) return false;
  piece->health -= damage;
  ++map.changes;
  if (piece->health > 0) return false;
  map.pieces.erase(piece->key);
  return true;
}

float snap_elevation(Vec3 position, float ground_height, const PieceMap& map) {
  const int64_t i = grid_cell(position[0]);
  const int64_t j = grid_cell(position[1]);
  const PlacedPiece* best = nullptr;
  double best_score = 0;
  for (const auto& [key, piece] : map.pieces) {
    const float e = piece.elevation;
    if (!std::isfinite(e) || e < 0 || e >= level_units) continue;
    const int64_t di = std::llabs(int64_t(key.cell_x) - i);
    const int64_t dj = std::llabs(int64_t(key.cell_y) - j);
    if (di > 1 || dj > 1) continue;
    const double rise = std::fabs(double(position[2]) - (double(level_units) * key.level + e));
    if (!(rise <= snap_reach_units)) continue;
    // A neighbouring cell costs 512 and the rise is at most 394, so a piece in the viewer's own
    // cell beats one in another cell. Equal scores go to the lower id because the map's iteration
    // order is not fixed.
    const double score = double(di + dj) * cell_units + rise;
    if (!best || score < best_score || (score == best_score && piece.id < best->id)) {
      best = &piece;
      best_score = score;
    }
  }
  if (best) return best->elevation;
  if (!std::isfinite(ground_height)) return 0;
  // fmod keeps the sign, so ground at -100 gives -100 and then 284, its height above the level
  // below.
  float e = std::fmod(ground_height, level_units);
  if (e < 0) e += level_units;
  // A remainder a hair below 0 rounds up to a whole level, which is elevation 0 again.
  return e < level_units ? e : 0;
}

std::optional<CellAhead> cell_ahead(Vec3 position, float yaw, float pitch, PieceKind kind) {
  if (!finite(position)) return std::nullopt;
  const uint8_t q = facing_quadrant(yaw);
  // Feet at 375 count as level 1, since 385 / 384 floors to 1.
  const int32_t level = grid_level(double(position[2]) + level_tolerance_units);
  if (kind == PieceKind::wall) return CellAhead{wall_key(position, q, level), q};
  PieceKey key{grid_cell(double(position[0]) + cell_units * step_x[q]),
               grid_cell(double(position[1]) + cell_units * step_y[q]), level, 0, kind};
  if (kind == PieceKind::roof || (kind == PieceKind::floor && pitch > look_up_degrees)) {
    key.level = saturating_add(level, 1);
  }
  return CellAhead{key, q};
}

std::optional<BuildTarget> build_target(Vec3 position, float yaw, float pitch, PieceKind kind,
                                        float ground_height, const PieceMap& map, uint8_t turn) {
  if (!finite(position)) return std::nullopt;
  // The elevation must come off the height before the level is taken: with elevation 100, feet at
  // 400 give 300 + 10 and level 0, though 400 alone would be level 1.
  const float e = snap_elevation(position, ground_height, map);
  if (kind == PieceKind::wall) {
    const uint8_t q = facing_quadrant(yaw + 90.0f * float(turn));
    const int32_t level = grid_level(double(position[2]) - e + level_tolerance_units);
    return BuildTarget{wall_key(position, q, level), q, e};
  }
  const auto ahead = cell_ahead({position[0], position[1], position[2] - e}, yaw, pitch, kind);
  if (!ahead) return std::nullopt;
  // The player's turns are added to the facing one: turn 3 while facing quadrant 2 gives 5 % 4 =
  // 1.
  return BuildTarget{ahead->key, uint8_t((turn + ahead->quadrant) % 4), e};
}

PieceFrame piece_frame(const PieceKey& key, uint8_t turn) {
  const double i = key.cell_x;
  const double j = key.cell_y;
  const double base = double(level_units) * key.level;
  if (key.kind == PieceKind::wall) {
    if (key.edge == 1) return {1, 0, cell_units * i + 256, cell_units * (j + 1), base};
    return {0, 1, cell_units * (i + 1), cell_units * j + 256, base};
  }
  // With turn 0 the origin is on the high x side and local y runs towards -x, back at a viewer
  // facing +x; stairs are highest at local y 0, so they rise away. Each further turn rotates this
  // by a quarter.
  switch (turn & 3) {
    case 0: return {0, 1, cell_units * (i + 1), cell_units * j + 256, base};
    case 1: return {-1, 0, cell_units * i + 256, cell_units * (j + 1), base};
    case 2: return {0, -1, cell_units * i, cell_units * j + 256, base};
    default: return {1, 0, cell_units * i + 256, cell_units * j, base};
  }
}

Vec3 frame_point(const PieceFrame& f, float elevation, double x, double y, double z) {
  return {narrow_to_f32(f.x0 + f.c * x - f.s * y), narrow_to_f32(f.y0 + f.s * x + f.c * y),
          narrow_to_f32(f.base + elevation + z)};
}

Transform piece_transform(const PlacedPiece& piece) {
  const PieceFrame f = piece_frame(piece.key, piece.turn);
  const Vec3 at = frame_point(f, piece.elevation, 0, 0, 0);
  // The first three triples are local x, y and z as world directions, the fourth is the origin.
  return Transform{{f.c, f.s, 0, -f.s, f.c, 0, 0, 0, 1, at[0], at[1], at[2]}};
}

std::optional<uint32_t> key_number(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  std::string_view digits = name.substr(prefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return std::nullopt;
    // The limit is checked after each digit, so the 64-bit value cannot wrap however many digits
    // follow.
    value = value * 10 + uint64_t(ch - '0');
    if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return uint32_t(value);
}

std::optional<BuildMaterial> material_from_key(std::string_view name, std::optional<BuildMaterial> current) {
  if (name == "CycleMaterial") {
    if (!current) return std::nullopt;
    return BuildMaterial((uint8_t(*current) + 1) % build_material_count);
  }
  const auto value = key_number(name, "Material");
  if (!value || *value >= build_material_count) return std::nullopt;
  return BuildMaterial(*value);
}

}  // namespace tavorin::world
