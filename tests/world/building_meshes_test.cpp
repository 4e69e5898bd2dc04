/*
 * Checks the four built-in meshes that tile and roof-face instances draw, and the paths that name
 * streamed meshes by kind and material. The meshes are compared down to corner and index order,
 * because the draw batches depend on it: a roof face is picked purely by its range of three
 * indices.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "world/building_meshes.hpp"

using namespace tavorin;
using namespace tavorin::world;

namespace {

// Copies the packed bytes into typed vertices. The byte count must be a whole multiple of
// sizeof(MeshVertex), because the copy takes every byte while the division rounds down.
std::vector<MeshVertex> vertices_of(const PackedMesh& mesh) {
  std::vector<MeshVertex> vertices(mesh.vertices.size() / sizeof(MeshVertex));
  std::memcpy(vertices.data(), mesh.vertices.data(), mesh.vertices.size());
  return vertices;
}

TEST(PieceMeshes, FourSimpleMeshesInIdOrder) {
  const std::vector<PackedMesh> meshes = build_piece_meshes();
  ASSERT_EQ(meshes.size(), 4u);
  const std::vector<uint32_t> quad = {0, 1, 2, 0, 2, 3};
  EXPECT_EQ(meshes[0].indices, quad);
  EXPECT_EQ(meshes[1].indices, quad);
  EXPECT_EQ(meshes[3].indices, quad);
  // Vertex 4 is the apex and closes each face; face n owns indices 3n to 3n + 2.
  EXPECT_EQ(meshes[2].indices, (std::vector<uint32_t>{0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4}));

  const auto wall = vertices_of(meshes[0]);
  ASSERT_EQ(wall.size(), 4u);
  const float wall_corners[4][3] = {{-0.5f, 0, 0}, {0.5f, 0, 0}, {0.5f, 0, 1}, {-0.5f, 0, 1}};
  const float uvs[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (size_t i = 0; i < 4; ++i) {
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(wall[i].position[k], wall_corners[i][k]) << i;
    EXPECT_EQ(wall[i].normal[1], -127);
    EXPECT_EQ(wall[i].uv[0], uvs[i][0]);
    EXPECT_EQ(wall[i].uv[1], uvs[i][1]);
    EXPECT_EQ(wall[i].color, 255);
  }
  const auto floor = vertices_of(meshes[1]);
  EXPECT_EQ(floor[2].position[1], 1.0f);
  EXPECT_EQ(floor[2].normal[2], 127);
  EXPECT_EQ(meshes[3].vertices, meshes[1].vertices);

  const auto roof = vertices_of(meshes[2]);
  ASSERT_EQ(roof.size(), 5u);
  // The roof is stored at full size, unlike the unit tiles, which their instance axes stretch.
  EXPECT_EQ(roof[2].position[0], 256.0f);
  EXPECT_EQ(roof[2].position[1], 512.0f);
  EXPECT_EQ(roof[4].position[1], 256.0f);
  EXPECT_EQ(roof[4].position[2], 180.0f);
  for (const MeshVertex& v : roof) {
    EXPECT_EQ(v.normal[2], 127);
    EXPECT_EQ(v.uv[0], 0.0f);
    EXPECT_EQ(v.uv[1], 0.0f);
  }
}

TEST(PieceMeshes, StreamedPathsByKindAndMaterial) {
  EXPECT_EQ(build_piece_mesh_path(PieceKind::stairs, BuildMaterial::wood), "/game/packages/pbw/wood/l1/pbw_w1_stairw");
  EXPECT_EQ(build_piece_mesh_path(PieceKind::wall, BuildMaterial::stone), "/game/packages/pbw/brick/l1/pbw_b1_solid");
  EXPECT_EQ(build_piece_mesh_path(PieceKind::roof, BuildMaterial::metal), "/game/packages/pbw/metal/l1/pbw_m1_roofc");
  EXPECT_EQ(build_piece_mesh_path(PieceKind::floor, BuildMaterial::metal), "/game/packages/pbw/metal/l1/pbw_m1_floor");
  EXPECT_EQ(build_piece_mesh_path(PieceKind(4), BuildMaterial::wood), "");
  EXPECT_EQ(build_piece_mesh_path(PieceKind::wall, BuildMaterial(3)), "");
  EXPECT_EQ(window_piece_mesh_path(PieceKind::wall, BuildMaterial::stone, 16),
            "/game/packages/pbw/brick/l1/pbw_b1_windowc");
  // 17 also removes tile 0, which is no longer the window pattern, so there is no path.
  EXPECT_FALSE(window_piece_mesh_path(PieceKind::wall, BuildMaterial::stone, 17));
  EXPECT_FALSE(window_piece_mesh_path(PieceKind::floor, BuildMaterial::stone, 16));
  EXPECT_FALSE(window_piece_mesh_path(PieceKind::wall, BuildMaterial(3), 16));
}

}  // namespace
