#pragma once
// The meshes building pieces are drawn with: the game's own piece meshes, streamed
// like any other mesh and named here by kind and material, and four small meshes of
// the engine's that edited pieces are drawn with tile by tile, which the renderer
// enters under the reserved ids -4 to -7 at every match start.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/draw_list.hpp"
#include "world/building.hpp"

namespace tavorin::world {

// The four simple meshes, in the order build_piece_meshes gives them.
inline constexpr int32_t wall_tile_mesh_id = first_piece_mesh_id;       // -4: the unit wall quad
inline constexpr int32_t floor_tile_mesh_id = first_piece_mesh_id - 1;  // -5: the unit floor quad
inline constexpr int32_t roof_face_mesh_id = first_piece_mesh_id - 2;   // -6: the four roof faces
inline constexpr int32_t stairs_tile_mesh_id = first_piece_mesh_id - 3; // -7: the unit floor quad again
inline constexpr uint32_t tile_index_count = 6;
inline constexpr uint32_t roof_face_index_count = 3;

// A quad of four template corners sharing one normal, with UVs (0, 0), (1, 0), (1, 1),
// (0, 1) and the triangles 0 1 2 and 0 2 3.
PackedMesh unit_quad_mesh(const std::array<Vec3, 4>& corners, Vec3 normal);

// The unit wall quad (x -0.5..0.5, z 0..1, facing -y), the unit floor quad (x -0.5..0.5,
// y 0..1, facing up), the roof (its four faces as triangles 0 to 3 in tile order, in
// world units over a whole cell) and the unit floor quad for stairs tiles: ids -4 to -7.
std::vector<PackedMesh> build_piece_meshes();

// "/game/packages/pbw/{folder}/l1/pbw_{code}_{name}" for the kind and material: a wood
// wall is ".../wood/l1/pbw_w1_solid". Empty for a kind or material out of range.
std::string build_piece_mesh_path(PieceKind kind, BuildMaterial material);

// A window, a wall whose only removed tile is the centre (mask 16), has a mesh of its
// own: "/game/packages/pbw/{folder}/l1/pbw_{code}_windowc". None for any other piece.
std::optional<std::string> window_piece_mesh_path(PieceKind kind, BuildMaterial material, uint16_t mask);

}  // namespace tavorin::world
