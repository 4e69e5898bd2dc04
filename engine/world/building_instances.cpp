/*
 * Turns the placed building pieces into the frame's two draw lists, solid and translucent.
 * Grouping walks the map twice: first it settles how each piece is drawn and counts the groups,
 * then it writes their transforms into storage reserved to size. build_piece_instances emits these
 * groups in a fixed order (whole pieces, windows, edited tiles, roof faces), then adds the build
 * preview and the edit preview to the translucent list. Batches refer to instances by position, so
 * a group's first index is read from the list, and the mesh callback asked, before its instances
 * are appended.
 */
#include "world/building_instances.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <map>
#include <string>
#include <tuple>

#include "common/vec3.hpp"
#include "world/building_geometry.hpp"
#include "world/building_meshes.hpp"

namespace tavorin::world {

namespace {

// Three columns share the 512 units across a wall or stairs piece, about 170.67 each; three wall
// rows of 128 fill its height of 384.
constexpr float wall_tile_width = 512.0f / 3;
constexpr float wall_tile_height = 128;
constexpr float floor_tile_width = 256;
constexpr float stairs_tile_width = 512.0f / 3;
// The ramp drops 384 over a cell 512 deep, and 384 / 512 = 0.75. It must agree with ramp_height,
// which gives the start height of the tiles tilted by this slope.
constexpr float ramp_fall = 0.75f;        // units down per unit into the cell
constexpr float edit_margin_units = 2;    // edit preview tiles sit this far inside the tile and off the face
constexpr uint32_t unit_cube_index_count = 36;

// The material colours, one table per channel, indexed by material.
constexpr float material_blue[] = {0.24f, 0.72f, 0.56f};
constexpr float material_green[] = {0.48f, 0.70f, 0.48f};
constexpr float material_red[] = {0.76f, 0.68f, 0.42f};

// Placeholder boxes by kind: along the piece's local x, local y and z.
struct BoxSize {
  float thickness;  // along local y
  float height;
};
// Indexed by the kind's number masked with 3, so there must be four rows, in PieceKind order.
constexpr BoxSize box_sizes[] = {{20, 384}, {512, 20}, {512, 192}, {512, 20}};
constexpr float box_width = 512;

// Edited tiles by (simple mesh, material), in ascending mesh id (stairs -7, floor -5,
// wall -4) and material; roof faces by (material, face).
constexpr int32_t tile_group_meshes[] = {stairs_tile_mesh_id, floor_tile_mesh_id, wall_tile_mesh_id};
constexpr uint32_t roof_face_count = 4;
using TileGroups = std::array<std::vector<Transform>, 3 * build_material_count>;
using FaceGroups = std::array<std::vector<Transform>, build_material_count * roof_face_count>;

// A roof would land in the default case, so roofs are kept away: Grouping sorts them into faces,
// and edit_preview_instances picks the roof mesh itself.
int32_t tile_mesh_id(PieceKind kind) {
  switch (kind) {
    case PieceKind::wall: return wall_tile_mesh_id;
    case PieceKind::stairs: return stairs_tile_mesh_id;
    default: return floor_tile_mesh_id;
  }
}

// Position of the mesh in tile_group_meshes times the material count, plus the material: a wall
// (position 2) in material 1 gives 2 x 3 + 1 = 7. The search finds an entry because tile_mesh_id
// returns only ids from that table. The emit loop splits the index again with / and %.
size_t tile_group(PieceKind kind, BuildMaterial material) {
  const auto mesh = std::find(std::begin(tile_group_meshes), std::end(tile_group_meshes), tile_mesh_id(kind));
  return size_t(mesh - std::begin(tile_group_meshes)) * build_material_count + uint8_t(material);
}

// Material 2, face 3 gives 2 x 4 + 3 = 11. Each face has its own group because it is a different
// index range of the roof mesh and so needs its own batch.
size_t face_group(BuildMaterial material, uint32_t face) { return uint8_t(material) * roof_face_count + face; }

// A part of the piece scaled by (sx, sy, sz) along its local axes, its local origin at
// the local point `at`.
Transform frame_transform(const PieceFrame& f, float elevation, Vec3 at, float sx, float sy, float sz) {
  const Vec3 p = frame_point(f, elevation, at[0], at[1], at[2]);
  // Three floats per axis, then the translation: local x maps to (c, s) and local y to (-s, c),
  // each times its scale, while z is only scaled because a turn is about the vertical.
  return Transform{{sx * f.c, sx * f.s, 0, -sy * f.s, sy * f.c, 0, 0, 0, sz, p[0], p[1], p[2]}};
}

// The unit quads run from -0.5 to 0.5 across, so tiles are placed by their centre: thirds give
// about -170.67, 0 and 170.67, floor halves -128 and 128.
float tile_centre_x(uint32_t column, float width) { return (float(column) + 0.5f) * width - 256.0f; }

// Height of the ramp's surface at local y: 384 at y = 0, 256 at y = 170.67 and 0 at y = 512.
float ramp_height(float y) { return level_units * (1.0f - y / cell_units); }

// Room for `count` more instances at the end of the list; the first new one.
float* grow(DrawList& out, size_t count) {
  // The old size marks where the new instances start and must be read before the resize. The
  // returned pointer holds only until the list next grows.
  const size_t at = out.instances.size();
  out.instances.resize(at + count * mesh_instance_floats);
  return out.instances.data() + at;
}

// Writes one instance: the transform's twelve floats, the tint, time offset 0.
float* put(float* at, const Transform& t, const Tint& tint) {
  std::copy(t.begin(), t.end(), at);
  std::copy(tint.begin(), tint.end(), at + Transform::size());
  at[mesh_instance_floats - 1] = 0;
  return at + mesh_instance_floats;
}

void append(DrawList& out, const Transform& t, const Tint& tint) { put(grow(out, 1), t, tint); }

void append_all(DrawList& out, const std::vector<Transform>& transforms, const Tint& tint) {
  // Grows once for the whole run; put returns the slot after the one it wrote, so the pointer
  // walks through the run.
  float* at = grow(out, transforms.size());
  for (const Transform& t : transforms) at = put(at, t, tint);
}

// The tile's transform of an edited wall, floor or stairs piece.
Transform tile_transform(const PlacedPiece& piece, const PieceFrame& f, uint32_t n) {
  switch (piece.key.kind) {
    case PieceKind::wall:
      // Tile 5 is column 2, row 1: centred at x = 170.67 and rising from z = 128.
      return frame_transform(f, piece.elevation,
                             {tile_centre_x(n % 3, wall_tile_width), 0, float(n / 3) * wall_tile_height},
                             wall_tile_width, 1, wall_tile_height);
    case PieceKind::floor:
      // Tile 3 is column 1, row 1: centred at x = 128 and starting at y = 256. The tiles are
      // square, so the width also serves as the depth.
      return frame_transform(f, piece.elevation,
                             {tile_centre_x(n % 2, floor_tile_width), float(n / 2) * floor_tile_width, 0},
                             floor_tile_width, floor_tile_width, 1);
    default: {
      // Tile 7 is column 1, row 2: it starts at y = 341.33 where the ramp is 128 high, and falls
      // 0.75 x 170.67 = 128 to reach the base at the far edge.
      const float y = float(n / 3) * stairs_tile_width;
      return stair_tile_transform(piece, {tile_centre_x(n % 3, stairs_tile_width), y, ramp_height(y)},
                                  stairs_tile_width, stairs_tile_width);
    }
  }
}

PieceKind kind_of_tile_mesh(int32_t mesh_id) {
  if (mesh_id == wall_tile_mesh_id) return PieceKind::wall;
  if (mesh_id == stairs_tile_mesh_id) return PieceKind::stairs;
  return PieceKind::floor;
}

// The material of the streamed mesh's first section that has one, so that edited
// pieces look like their whole neighbours; none while the mesh is not resident.
std::pair<uint32_t, uint32_t> streamed_material(const MeshDrawsFn& mesh_draws, PieceKind kind,
                                                BuildMaterial material) {
  // The callback may be unset. When it is set, it is asked with a count of 0, since only the
  // material is wanted here and the returned batches are dropped.
  if (!mesh_draws) return {0, 0};
  const auto answer = mesh_draws(build_piece_mesh_path(kind, material), 0, 0);
  if (!answer) return {0, 0};
  for (const DrawBatch& batch : *answer) {
    if (batch.material_tag & 1) return {1, batch.material_id};
  }
  return {0, 0};
}

// One run of instances in the material's colour under one batch of the simple mesh.
void emit_tiles(DrawList& out, const std::vector<Transform>& transforms, BuildMaterial material,
                std::pair<uint32_t, uint32_t> streamed, int32_t mesh_id, uint32_t first_index, uint32_t index_count) {
  // Taken before append_all, which moves the instance count on; read afterwards, the batch would
  // start past its own tiles.
  const uint32_t first = out.instance_count();
  const Tint tint = material_tint(material);
  append_all(out, transforms, tint);
  out.batches.push_back(
      {streamed.first, streamed.second, mesh_id, first_index, index_count, first, uint32_t(transforms.size())});
}

// Keeps kind, material and turn in range before they index tables and groups. Grouping, the build
// preview and the edit preview all rely on this check.
bool drawable(const PlacedPiece& piece) {
  return valid_piece_key(piece.key) && uint8_t(piece.material) < build_material_count && piece.turn <= 3;
}

}  // namespace

Tint material_tint(BuildMaterial material) {
  // A material out of range takes the colours of material 0 instead of reading past the tables.
  const uint8_t m = uint8_t(material) < build_material_count ? uint8_t(material) : 0;
  return {material_red[m], material_green[m], material_blue[m], 1};
}

void emit_piece_kind_draws(const PieceKindGroups& groups, const Tint& tint, const MeshDrawsFn& mesh_draws,
                           DrawList& out) {
  for (size_t g = 0; g < groups.size(); ++g) {
    const std::vector<Transform>& transforms = groups[g];
    if (transforms.empty()) continue;
    // Reverses piece_kind_group: group 7 is kind 2, material 1.
    const auto kind = PieceKind(g / build_material_count);
    const auto material = BuildMaterial(g % build_material_count);
    const uint32_t first = out.instance_count();
    const auto count = uint32_t(transforms.size());
    // The callback gets the run's place and length up front, so the batches it returns can be
    // added as they are once the transforms are appended.
    const auto answer =
        mesh_draws ? mesh_draws(build_piece_mesh_path(kind, material), first, count) : std::nullopt;
    if (answer) {
      append_all(out, transforms, tint);
      out.batches.insert(out.batches.end(), answer->begin(), answer->end());
      continue;
    }
    const BoxSize size = box_sizes[uint8_t(kind) & 3];
    const float offset = kind == PieceKind::wall ? 0.0f : cell_units / 2;  // the other boxes cover the cell
    // The group's tint is scaled, not replaced, so a preview box keeps its alpha of 0.45 and stays
    // translucent.
    const Tint box_tint = {0.8f * tint[0], 0.6f * tint[1], 0.4f * tint[2], tint[3]};
    for (const Transform& t : transforms) {
      // Only the turn is taken from the transform's x axis; the box's own sizes are then applied
      // along the turned axes.
      const float a = std::atan2(t[1], t[0]);
      const float c = std::cos(a), s = std::sin(a);
      Vec3 at = t.translation();
      // t[3] and t[4] are the local y axis on the ground plane, so this moves the box half a cell,
      // 256 units, into the cell whatever the turn.
      at[0] += offset * t[3];
      at[1] += offset * t[4];
      // Comes to nothing while the wall box is as tall as a level (192 - 192 = 0); a shorter box
      // would be moved up to the middle of the level.
      if (kind == PieceKind::wall) at[2] += level_units / 2 - size.height / 2;
      append_instance(out.instances, MeshInstance{{box_width * c, box_width * s, 0},
                                                  {-size.thickness * s, size.thickness * c, 0},
                                                  {0, 0, size.height},
                                                  at,
                                                  box_tint,
                                                  0});
    }
    out.batches.push_back({0, 0, unit_cube_mesh_id, 0, unit_cube_index_count, first, count});
  }
}

Transform stair_tile_transform(const PlacedPiece& piece, Vec3 tile_origin, float width, float length) {
  const PieceFrame f = piece_frame(piece.key, piece.turn);
  const Vec3 at = frame_point(f, piece.elevation, tile_origin[0], tile_origin[1], tile_origin[2]);
  // The y axis drops 0.75 for each unit of run. The z axis leans by the same 0.75 and so stays at
  // right angles to it: 0.75 x 1 - 1 x 0.75 = 0. `length` is measured along the ground, so the
  // tilted quad is 1.25 times as long.
  return Transform{{width * f.c, width * f.s, 0, -length * f.s, length * f.c, -ramp_fall * length,
                    -ramp_fall * f.s, ramp_fall * f.c, 1, at[0], at[1], at[2]}};
}

void edit_preview_instances(const PlacedPiece& piece, uint16_t pending_mask, DrawList& out) {
  if (!drawable(piece)) return;
  const PieceFrame f = piece_frame(piece.key, piece.turn);
  const PieceKind kind = piece.key.kind;
  const float m = edit_margin_units;
  for (uint32_t n = 0; n < edit_tile_count(kind); ++n) {
    Transform t;
    uint32_t first_index = 0, index_count = tile_index_count;
    switch (kind) {
      case PieceKind::wall:
        // Moved 2 units to the -y side, the way the wall quad faces, and shrunk by 4 each way. The
        // centre stays put in x, while z starts at an edge and needs the margin added.
        t = frame_transform(f, piece.elevation,
                            {tile_centre_x(n % 3, wall_tile_width), -m, float(n / 3) * wall_tile_height + m},
                            wall_tile_width - 2 * m, 1, wall_tile_height - 2 * m);
        break;
      case PieceKind::floor:
        t = frame_transform(f, piece.elevation,
                            {tile_centre_x(n % 2, floor_tile_width), float(n / 2) * floor_tile_width + m, m},
                            floor_tile_width - 2 * m, floor_tile_width - 2 * m, 1);
        break;
      case PieceKind::stairs: {
        // The margin goes into y before the ramp height is taken, so the tile starts on the slope:
        // y = 2 gives 382.5, then 2 more lifts it clear.
        const float y = float(n / 3) * stairs_tile_width + m;
        t = stair_tile_transform(piece, {tile_centre_x(n % 3, stairs_tile_width), y, ramp_height(y) + m},
                                 stairs_tile_width - 2 * m, stairs_tile_width - 2 * m);
        break;
      }
      case PieceKind::roof:
        // The roof mesh is already in world units, so there is no scale and no inset, only a lift
        // of 2. All four instances share this transform and differ in their index range.
        t = frame_transform(f, piece.elevation, {0, 0, m}, 1, 1, 1);
        first_index = roof_face_index_count * n;
        index_count = roof_face_index_count;
        break;
    }
    // The colour follows the mask being composed, not the piece's stored edit_mask.
    const bool pending = (pending_mask >> n & 1u) != 0;
    const uint32_t first = out.instance_count();
    append(out, t, pending ? edit_tile_removed_tint : edit_tile_kept_tint);
    const int32_t mesh = kind == PieceKind::roof ? roof_face_mesh_id : tile_mesh_id(kind);
    out.batches.push_back({0, 0, mesh, first_index, index_count, first, 1});
  }
}

namespace {

// How a placed piece is drawn this frame.
enum class Drawn : uint8_t { not_drawn, whole, window, tiles, faces };

// The kept tiles of an edited piece, one bit each.
uint32_t kept_tiles(const PlacedPiece& piece) {
  // A wall with mask 16 keeps ~16 & 511 = 495, its eight outer tiles. The second mask cuts off the
  // high bits that the inversion sets.
  return ~uint32_t(piece.edit_mask) & ((1u << edit_tile_count(piece.key.kind)) - 1);
}

// Every group of the map's pieces, each allocated once: the pieces are sorted into
// groups and counted first, then the transforms are written.
struct Grouping {
  PieceKindGroups whole;
  std::map<std::string, std::vector<Transform>> windows;  // by path; few, and only while resident
  TileGroups tiles;
  FaceGroups faces;
  // Points into the map given to the constructor, so it is valid only while that map is unchanged;
  // null when no piece has the highlighted id.
  const PlacedPiece* edited = nullptr;

  Grouping(const PieceMap& map, const std::optional<EditHighlight>& highlight, const MeshDrawsFn& mesh_draws) {
    std::vector<Drawn> drawn;
    drawn.reserve(map.pieces.size());
    std::array<size_t, std::tuple_size_v<PieceKindGroups>> whole_counts{};
    std::array<size_t, std::tuple_size_v<TileGroups>> tile_counts{};
    std::array<size_t, std::tuple_size_v<FaceGroups>> face_counts{};
    for (const auto& [key, piece] : map.pieces) {
      // One entry per piece, even for those not drawn, so that the second walk can match entries
      // to pieces by position.
      drawn.push_back(sort(piece, highlight, mesh_draws));
      const uint32_t kept = kept_tiles(piece);
      switch (drawn.back()) {
        case Drawn::whole: ++whole_counts[piece_kind_group(key.kind, piece.material)]; break;
        case Drawn::tiles: tile_counts[tile_group(key.kind, piece.material)] += size_t(std::popcount(kept)); break;
        case Drawn::faces:
          for (uint32_t n = 0; n < roof_face_count; ++n) face_counts[face_group(piece.material, n)] += kept >> n & 1u;
          break;
        default: break;
      }
    }
    for (size_t g = 0; g < whole.size(); ++g) whole[g].reserve(whole_counts[g]);
    for (size_t g = 0; g < tiles.size(); ++g) tiles[g].reserve(tile_counts[g]);
    for (size_t g = 0; g < faces.size(); ++g) faces[g].reserve(face_counts[g]);

    // Relies on the map giving the same order as in the first walk; both must visit every piece,
    // without skipping.
    size_t i = 0;
    for (const auto& [key, piece] : map.pieces) {
      switch (drawn[i++]) {
        case Drawn::whole: whole[piece_kind_group(key.kind, piece.material)].push_back(piece_transform(piece)); break;
        case Drawn::tiles: {
          const PieceFrame f = piece_frame(key, piece.turn);
          std::vector<Transform>& group = tiles[tile_group(key.kind, piece.material)];
          const uint32_t kept = kept_tiles(piece);
          for (uint32_t n = 0; n < edit_tile_count(key.kind); ++n) {
            if (kept >> n & 1u) group.push_back(tile_transform(piece, f, n));
          }
          break;
        }
        case Drawn::faces: {
          const Transform t = piece_transform(piece);
          const uint32_t kept = kept_tiles(piece);
          for (uint32_t n = 0; n < roof_face_count; ++n) {
            if (kept >> n & 1u) faces[face_group(piece.material, n)].push_back(t);
          }
          break;
        }
        // Windows need nothing here because sort has already stored their transforms.
        default: break;
      }
    }
  }

  size_t instance_count() const {
    size_t total = 0;
    for (const auto& group : whole) total += group.size();
    for (const auto& [path, group] : windows) total += group.size();
    for (const auto& group : tiles) total += group.size();
    for (const auto& group : faces) total += group.size();
    return total;
  }

 private:
  // A window whose mesh is resident joins its path's group here; the piece under edit is
  // drawn only by the edit preview.
  Drawn sort(const PlacedPiece& piece, const std::optional<EditHighlight>& highlight, const MeshDrawsFn& mesh_draws) {
    // Tested before drawable, so the piece under edit leaves the solid list in any case;
    // edit_preview_instances does its own drawable check.
    if (highlight && piece.id == highlight->piece_id) {
      edited = &piece;
      return Drawn::not_drawn;
    }
    if (!drawable(piece)) return Drawn::not_drawn;
    const PieceKind kind = piece.key.kind;
    if (auto window = window_piece_mesh_path(kind, piece.material, piece.edit_mask)) {
      // A count of 0 only asks whether the mesh is resident. If it is not, the window falls
      // through and is drawn as its eight kept wall tiles.
      if (mesh_draws && mesh_draws(*window, 0, 0)) {
        windows[std::move(*window)].push_back(piece_transform(piece));
        return Drawn::window;
      }
    }
    // A mask with bits the kind lacks counts as unedited, so the tile and face groups only see
    // allowed masks. With every tile removed, a piece is still sorted there but adds no instances.
    if (piece.edit_mask == 0 || !edit_mask_allowed(kind, piece.edit_mask)) return Drawn::whole;
    return kind == PieceKind::roof ? Drawn::faces : Drawn::tiles;
  }
};

}  // namespace

size_t piece_kind_group(PieceKind kind, BuildMaterial material) {
  // Masking and the remainder keep the index inside the array for any input, but a value out of
  // range then shares another group; callers here check drawable first.
  return size_t(uint8_t(kind) & 3) * build_material_count + uint8_t(material) % build_material_count;
}

PieceDrawLists build_piece_instances(const PieceMap& map, const std::optional<PlacedPiece>& preview,
                                     const std::optional<EditHighlight>& highlight, const MeshDrawsFn& mesh_draws) {
  const Grouping groups(map, highlight, mesh_draws);
  PieceDrawLists lists;
  DrawList& solid = lists.solid;
  // Sized for all solid instances at once, so the appends below need not move the storage.
  solid.instances.reserve(groups.instance_count() * mesh_instance_floats);
  emit_piece_kind_draws(groups.whole, streamed_piece_tint, mesh_draws, solid);
  for (const auto& [path, transforms] : groups.windows) {
    // Asked again, now with the real position and count. The callback is set whenever this loop
    // runs, since sort stores windows only after it has answered.
    const auto answer = mesh_draws(path, solid.instance_count(), uint32_t(transforms.size()));
    if (!answer) continue;  // gone since it was asked for: the windows are not drawn this frame
    append_all(solid, transforms, streamed_piece_tint);
    solid.batches.insert(solid.batches.end(), answer->begin(), answer->end());
  }
  for (size_t g = 0; g < groups.tiles.size(); ++g) {
    if (groups.tiles[g].empty()) continue;
    const int32_t mesh_id = tile_group_meshes[g / build_material_count];
    const auto material = BuildMaterial(g % build_material_count);
    emit_tiles(solid, groups.tiles[g], material,
               streamed_material(mesh_draws, kind_of_tile_mesh(mesh_id), material), mesh_id, 0, tile_index_count);
  }
  for (size_t g = 0; g < groups.faces.size(); ++g) {
    if (groups.faces[g].empty()) continue;
    const auto material = BuildMaterial(g / roof_face_count);
    const auto face = uint32_t(g % roof_face_count);
    emit_tiles(solid, groups.faces[g], material, streamed_material(mesh_draws, PieceKind::roof, material),
               roof_face_mesh_id, roof_face_index_count * face, roof_face_index_count);
  }

  if (preview && drawable(*preview)) {
    // A group array holding one piece sends the preview down the same path as placed pieces,
    // including the placeholder box while its mesh is not resident.
    PieceKindGroups group;
    group[piece_kind_group(preview->key.kind, preview->material)].push_back(piece_transform(*preview));
    emit_piece_kind_draws(group, build_preview_tint, mesh_draws, lists.translucent);
  }
  // `edited` is set only when a highlight was given, so the highlight can be read here without
  // another test.
  if (groups.edited) edit_preview_instances(*groups.edited, highlight->pending_mask, lists.translucent);
  return lists;
}

}  // namespace tavorin::world
