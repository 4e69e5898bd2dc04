#pragma once
// The frame's render data of the building pieces: every placed piece drawn with its
// streamed mesh (a placeholder box while that is not resident), windows with theirs,
// edited pieces tile by tile with the engine's simple meshes, and, translucent, the
// piece the player is about to build and the tiles of the piece being edited.
//
// Pieces are grouped by mesh and material so that each group is one run of
// consecutive instances under one batch (or the streamed mesh's section batches).

#include <array>
#include <cstdint>
#include <cstddef>
#include <optional>
#include <vector>

#include "common/draw_list.hpp"
#include "world/building.hpp"

namespace tavorin::world {

// The piece being edited and the mask the player is composing for it.
struct EditHighlight {
  uint32_t piece_id = 0;
  uint16_t pending_mask = 0;
};

struct PieceDrawLists {
  DrawList solid;
  DrawList translucent;  // the build preview, then the edit preview
};

using Tint = std::array<float, 4>;

inline constexpr Tint streamed_piece_tint = {1, 1, 1, 1};
inline constexpr Tint build_preview_tint = {0.45f, 0.7f, 1.0f, 0.45f};
inline constexpr Tint edit_tile_kept_tint = {0.12f, 0.45f, 1.0f, 0.65f};
inline constexpr Tint edit_tile_removed_tint = {0.9f, 0.9f, 0.9f, 0.6f};

// The colour of edited tiles and roof faces of a material.
Tint material_tint(BuildMaterial material);

// Transforms of whole pieces by (kind, material), drawn with the streamed meshes: the
// group of a kind and material is at index 3 x kind + material, so the groups run in
// ascending (kind, material) order.
using PieceKindGroups = std::array<std::vector<Transform>, piece_kind_count * build_material_count>;
size_t piece_kind_group(PieceKind kind, BuildMaterial material);

// One instance per transform with the tint and the streamed mesh's batches, group by
// group in (kind, material) order; a group whose mesh is not resident is drawn as
// placeholder boxes of the piece's size on the unit cube, tinted (0.8 r, 0.6 g, 0.4 b,
// a).
void emit_piece_kind_draws(const PieceKindGroups& groups, const Tint& tint, const MeshDrawsFn& mesh_draws,
                           DrawList& out);

// The transform that lays the unit floor quad along a stairs piece's ramp (which falls
// 0.75 units per unit into the cell): `tile_origin` is the local point of the quad's
// near middle, `width` its size across, `length` along the ramp's run.
Transform stair_tile_transform(const PlacedPiece& piece, Vec3 tile_origin, float width, float length);

// Every tile of the piece, kept or not, as one translucent instance with a batch of its
// own, a little inside the tile and off the piece's face; tiles in the pending mask in
// light grey, the others in blue.
void edit_preview_instances(const PlacedPiece& piece, uint16_t pending_mask, DrawList& out);

// The pieces of the map (without the one under edit while there is one), then the
// preview piece and the edit preview. `mesh_draws` answers for the streamed piece meshes
// (none while one is not resident).
PieceDrawLists build_piece_instances(const PieceMap& map, const std::optional<PlacedPiece>& preview,
                                     const std::optional<EditHighlight>& highlight, const MeshDrawsFn& mesh_draws);

}  // namespace tavorin::world
