// Building driven by a stream of operations, whatever the numbers (server positions,
// teleports far out, not-a-number): placements, edit masks, damage, elevations set in
// place, targets, edit tile picks, colliders and the frame's piece instances. After
// every operation the map must hold only pieces it could have placed, under their own
// keys, with distinct ids it gave; targets, picks and lists must keep to their ranges.
//
// Input: operations of one code byte and their arguments, to the end of the bytes:
//   0 place: i32 cell x, i32 cell y, i32 level, byte edge, kind, material, turn
//   1 edit mask: u32 id, u16 mask
//   2 damage: u32 id, f32 damage
//   3 elevation: u32 id, f32 elevation (set in place, as the local player's tick does)
//   4 target: f32 x, y, z, yaw, pitch, ground height, byte kind, byte turn
//   5 pick: u32 id, f32 origin x, y, z, direction x, y, z
//   6 instances: u32 highlight id (0: none), u16 pending mask, byte resident meshes
//     (bit 0 whole pieces, bit 1 windows), byte preview kind (above 3: none)
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "collision_input.hpp"
#include "world/building_geometry.hpp"
#include "world/building_instances.hpp"

using namespace tavorin;
using namespace tavorin::world;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

PlacedPiece* by_id(PieceMap& map, uint32_t id) {
  for (auto& [key, piece] : map.pieces) {
    if (piece.id == id) return &piece;
  }
  return nullptr;
}

void check_map(const PieceMap& map) {
  std::set<uint32_t> ids;
  for (const auto& [key, piece] : map.pieces) {
    require(key == piece.key && valid_piece_key(key));
    require(uint8_t(piece.material) < build_material_count && piece.turn <= 3);
    require(piece.id != 0 && piece.id <= map.last_id && ids.insert(piece.id).second);
    require(edit_mask_allowed(key.kind, piece.edit_mask));
  }
}

void check_list(const DrawList& list) {
  require(list.instances.size() % mesh_instance_floats == 0);
  for (const DrawBatch& batch : list.batches) {
    require(uint64_t(batch.first_instance) + batch.instance_count <= list.instance_count());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::Reader in(data, size);
  PieceMap map;
  while (!in.done()) {
    switch (in.byte() % 7) {
      case 0: {
        const auto x = int32_t(in.u32()), y = int32_t(in.u32()), level = int32_t(in.u32());
        const uint8_t edge = in.byte(), kind = in.byte(), material = in.byte(), turn = in.byte();
        const uint32_t last = map.last_id;
        const auto placed = place_piece(map, {x, y, level, edge, PieceKind(kind)}, BuildMaterial(material), turn);
        require(placed.placed ? placed.id == last + 1 : map.last_id == last);
        break;
      }
      case 1: {
        const uint32_t id = in.u32();
        const uint16_t mask = in.u16();
        set_piece_edit_mask(map, id, mask);
        break;
      }
      case 2: {
        const uint32_t id = in.u32();
        const float damage = in.f32();
        const size_t before = map.pieces.size();
        const bool destroyed = damage_piece(map, id, damage);
        require(map.pieces.size() == before - (destroyed ? 1 : 0));
        break;
      }
      case 3: {
        const uint32_t id = in.u32();
        const float elevation = in.f32();
        if (PlacedPiece* piece = by_id(map, id)) piece->elevation = elevation;
        break;
      }
      case 4: {
        const Vec3 p{in.f32(), in.f32(), in.f32()};
        const float yaw = in.f32(), pitch = in.f32(), ground = in.f32();
        const uint8_t kind = in.byte() % 4, turn = in.byte() % 4;
        const float e = snap_elevation(p, ground, map);
        require(e >= 0 && e < level_units);
        const auto target = build_target(p, yaw, pitch, PieceKind(kind), ground, map, turn);
        require(target.has_value() == (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])));
        if (target) {
          require(valid_piece_key(target->key) && target->key.kind == PieceKind(kind) && target->turn <= 3);
          require(target->elevation == e);
        }
        break;
      }
      case 5: {
        const uint32_t id = in.u32();
        const Vec3 origin{in.f32(), in.f32(), in.f32()};
        const Vec3 direction{in.f32(), in.f32(), in.f32()};
        const PlacedPiece* piece = by_id(map, id);
        if (!piece) break;
        const EditTileHit hit = pick_edit_tile(*piece, origin, direction);
        if (hit.found) {
          require(hit.distance >= 0.001f && hit.distance <= edit_reach_units);
          require(std::has_single_bit(hit.tile_bit) && edit_mask_allowed(piece->key.kind, hit.tile_bit));
        }
        if (auto collider = piece_collider(*piece)) require(!collider->triangles.empty());
        break;
      }
      case 6: {
        const uint32_t highlight = in.u32();
        const uint16_t pending = in.u16();
        const uint8_t resident = in.byte(), preview_kind = in.byte();
        const MeshDrawsFn draws = [resident](std::string_view path, uint32_t first,
                                             uint32_t count) -> std::optional<std::vector<DrawBatch>> {
          const bool window = path.ends_with("windowc");
          if (!(resident & (window ? 2 : 1))) return std::nullopt;
          return std::vector<DrawBatch>{{1, 5, 9, 0, 30, first, count}};
        };
        std::optional<PlacedPiece> preview;
        if (preview_kind < 4) preview = PlacedPiece{{1, 2, 3, 0, PieceKind(preview_kind)}, 0, 0, 10, 0, 1, {}};
        const std::optional<EditHighlight> edit =
            highlight ? std::optional<EditHighlight>(EditHighlight{highlight, pending}) : std::nullopt;
        const PieceDrawLists lists = build_piece_instances(map, preview, edit, draws);
        check_list(lists.solid);
        check_list(lists.translucent);
        break;
      }
    }
    check_map(map);
  }
  return 0;
}
