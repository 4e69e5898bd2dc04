/*
 * Checks the meshes the renderer makes in code, the matrix for the sun's shadow map, and the
 * upload of those meshes to a device. The cube and the ring are unpacked from their bytes and
 * checked for corner order, extent and normals. The shadow matrix is tested by sending known
 * points through it, and the upload by its entries, byte totals and buffers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "fixtures/adapter_profiles.hpp"
#include "render/builtin_meshes.hpp"
#include "render/renderer.hpp"

using namespace tavorin;
using namespace tavorin::render;

namespace {

std::vector<MeshVertex> vertices_of(const PackedMesh& mesh) {
  std::vector<MeshVertex> vertices(mesh.vertices.size() / sizeof(MeshVertex));
  // The packed vertices are plain bytes, so they are copied into typed ones, not read through a
  // cast pointer. The byte count has to be a whole multiple of sizeof(MeshVertex).
  std::memcpy(vertices.data(), mesh.vertices.data(), mesh.vertices.size());
  return vertices;
}

TEST(UnitCube, StandsOnZeroWithSixFacesOfFourCorners) {
  const PackedMesh cube = unit_cube_mesh();
  const auto vertices = vertices_of(cube);
  ASSERT_EQ(vertices.size(), 24u);
  ASSERT_EQ(cube.indices.size(), 36u);
  // Each face has four corners of its own, as the normals differ from face to face, and is cut
  // into triangles 0 1 2 and 0 2 3. The next face repeats this 4 higher.
  EXPECT_EQ(std::vector<uint32_t>(cube.indices.begin(), cube.indices.begin() + 12),
            (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
  for (size_t i = 0; i < 24; ++i) {
    const MeshVertex& v = vertices[i];
    EXPECT_EQ(std::abs(v.position[0]), 0.5f) << i;
    EXPECT_EQ(std::abs(v.position[1]), 0.5f) << i;
    // The cube runs from 0 to 1 in z but is centred in x and y, so an instance's position is the
    // middle of the box's bottom.
    EXPECT_TRUE(v.position[2] == 0 || v.position[2] == 1) << i;
    EXPECT_EQ(v.color, 255);
    EXPECT_EQ(v.uv[0], 0);
  }
  for (size_t i = 16; i < 20; ++i) {
    EXPECT_EQ(vertices[i].position[2], 1.0f) << "face 5";
    EXPECT_EQ(vertices[i].normal[2], 127) << "face 5";
    EXPECT_EQ(vertices[i + 4].position[2], 0.0f) << "face 6";
    EXPECT_EQ(vertices[i + 4].normal[2], -127) << "face 6";
  }
  // Face 1, +x: its corners run (-0.5, -0.5), (0.5, -0.5), ... along y and z.
  EXPECT_EQ(vertices[0].position[0], 0.5f);
  EXPECT_EQ(vertices[0].position[1], -0.5f);
  EXPECT_EQ(vertices[1].position[1], 0.5f);
  EXPECT_EQ(vertices[2].position[2], 1.0f);
  EXPECT_EQ(vertices[0].normal[0], 127);
}

TEST(StormRing, IsAnOpenCylinderFacingIn) {
  const PackedMesh ring = storm_ring_mesh();
  const auto vertices = vertices_of(ring);
  // 129 steps with a bottom and a top vertex each make 258; the 128 segments between them take 6
  // indices each, 768 in all.
  ASSERT_EQ(vertices.size(), 258u);
  ASSERT_EQ(ring.indices.size(), 768u);
  EXPECT_EQ(std::vector<uint32_t>(ring.indices.begin(), ring.indices.begin() + 6),
            (std::vector<uint32_t>{0, 2, 3, 0, 3, 1}));
  // The last segment starts at vertex 254 and follows the first one's pattern 0 2 3 0 3 1, so it
  // ends on 254 + 1.
  EXPECT_EQ(ring.indices.back(), 255u);
  for (size_t i = 0; i < vertices.size(); ++i) {
    const MeshVertex& v = vertices[i];
    EXPECT_NEAR(std::hypot(v.position[0], v.position[1]), 1.0, 1e-6) << i;
    EXPECT_EQ(v.position[2], i % 2 == 0 ? 0.0f : 1.0f) << i;
    EXPECT_EQ(v.normal[2], 0) << i;
  }
  // The first and last steps sit at one angle (0 and 2 pi) as separate vertices.
  EXPECT_NEAR(vertices[256].position[0], vertices[0].position[0], 1e-6);
  EXPECT_NEAR(vertices[256].position[1], vertices[0].position[1], 1e-6);
  EXPECT_EQ(vertices[0].normal[0], -127);
  // A quarter turn in: at (0, 1) the normal points to -y.
  EXPECT_EQ(vertices[64].normal[1], -127);
}

// The matrix is stored column by column, with the translation in 12 to 14. The point is taken with
// w = 1.
Vec4 apply(const Mat4& m, const Vec3& p) {
  Vec4 out{};
  for (int row = 0; row < 4; ++row) out[row] = m[row] * p[0] + m[4 + row] * p[1] + m[8 + row] * p[2] + m[12 + row];
  return out;
}

TEST(SunShadowMatrix, CoversTheSquareAroundTheFocusAlongTheSun) {
  const Mat4 m = sun_shadow_matrix({0, 0, 0}, {0.6f, 0, 0.8f}).value();
  // R = (0, 1, 0), U = (-0.8, 0, 0.6).
  EXPECT_EQ(apply(m, {0, 0, 0}), (Vec4{0, 0, 0.5f, 1}));
  // The map reaches 6500 from the focus along R and U, where the clip coordinate becomes 1, so the
  // square is 13000 wide.
  EXPECT_NEAR(apply(m, {0, 6500, 0})[0], 1.0, 1e-6);
  EXPECT_NEAR(apply(m, {-0.8f * 6500, 0, 0.6f * 6500})[1], 1.0, 1e-6);
  // Further along the sun is shallower.
  EXPECT_NEAR(apply(m, {0.6f * 16000, 0, 0.8f * 16000})[2], 0.0, 1e-6);
  // The sun's length does not matter.
  EXPECT_EQ(sun_shadow_matrix({0, 0, 0}, {6, 0, 8}).value(), m);
}

TEST(SunShadowMatrix, MovesItsCentreInWholeTexels) {
  const float texel = 13000.0f / 2048.0f;
  const Vec3 sun = {0.6f, 0, 0.8f};
  const Mat4 origin = sun_shadow_matrix({0, 0, 0}, sun).value();
  // Less than half a texel along R leaves column 3's x unchanged; the depth follows
  // the focus unsnapped.
  const Mat4 near_move = sun_shadow_matrix({0, 0.49f * texel, 0}, sun).value();
  EXPECT_EQ(near_move[12], origin[12]);
  const Mat4 far_move = sun_shadow_matrix({0, 0.51f * texel, 0}, sun).value();
  // 0.51 of a texel rounds to one whole texel, so the shift is (13000 / 2048) / 6500, or 1 / 1024
  // in clip space.
  EXPECT_NEAR(far_move[12], -texel / 6500, 1e-7);
  const Mat4 up = sun_shadow_matrix({0.6f * 100, 0, 0.8f * 100}, sun).value();
  // Depth spans 32000 with the focus in the middle at 0.5, so a move of 100 along the sun adds 100
  // / 32000 and gives 0.503125.
  EXPECT_NEAR(up[14], 0.5 + 100.0 / 32000, 1e-6);
}

TEST(SunShadowMatrix, HandlesSunsWithoutAHorizontalPartOrLength) {
  // Straight overhead: R = (1, 0, 0), U = D x R = (0, 1, 0).
  const Mat4 overhead = sun_shadow_matrix({0, 0, 0}, {0, 0, 2}).value();
  EXPECT_NEAR(apply(overhead, {6500, 0, 0})[0], 1.0, 1e-6);
  EXPECT_NEAR(apply(overhead, {0, 6500, 0})[1], 1.0, 1e-6);
  EXPECT_NEAR(apply(overhead, {0, 0, 16000})[2], 0.0, 1e-6);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The last sun has finite parts, but their squares of 1e60 are beyond what a float can hold, so
  // its length cannot be worked out in float.
  for (const Vec3& sun : {Vec3{0, 0, 0}, Vec3{nan, 0, 1}, Vec3{inf, 0, 1}, Vec3{1e30f, 1e30f, 1e30f}}) {
    EXPECT_FALSE(sun_shadow_matrix({0, 0, 0}, sun)) << sun[0];
  }
  EXPECT_FALSE(sun_shadow_matrix({nan, 0, 0}, {0.6f, 0, 0.8f}));
}

TEST(UploadBuiltinMeshes, EntersTheCubeRingAndPieceMeshesAgainAtEachMatchStart) {
  Renderer r;
  r.device = fixtures::device_of(fixtures::fallback_adapter());
  ASSERT_TRUE(upload_builtin_meshes(r));
  ASSERT_EQ(r.scene.meshes.size(), 6u);
  // A vertex takes 24 bytes and an index 4, so the cube comes to 576 + 144 = 720 bytes.
  const uint64_t cube = 24 * 24 + 36 * 4;
  const uint64_t ring = 258 * 24 + 768 * 4;
  const uint64_t quad = 4 * 24 + 6 * 4;
  const uint64_t roof = 5 * 24 + 12 * 4;
  EXPECT_EQ(r.scene.mesh_bytes, cube + ring + 3 * quad + roof);
  EXPECT_EQ(r.scene.meshes.at(unit_cube_mesh_id).vertex_bytes, 24u * 24);
  EXPECT_EQ(r.scene.meshes.at(storm_ring_mesh_id).index_bytes, 768u * 4);
  // -4 wall tile, -5 floor tile, -6 roof faces, -7 stairs tile.
  for (int32_t id : {-4, -5, -7}) EXPECT_EQ(r.scene.meshes.at(id).index_bytes, 6u * 4) << id;
  EXPECT_EQ(r.scene.meshes.at(-6).vertex_bytes, 5u * 24);
  EXPECT_EQ(r.scene.meshes.at(-6).index_bytes, 12u * 4);
  const gpu::Buffer first_ring = r.scene.meshes.at(storm_ring_mesh_id).vertices;
  const gpu::Buffer first_roof = r.scene.meshes.at(-6).vertices;
  // A second upload puts new buffers under the same ids. The byte total must not grow, so the
  // replaced meshes' bytes may not be counted twice.
  ASSERT_TRUE(upload_builtin_meshes(r));
  EXPECT_EQ(r.scene.meshes.size(), 6u);
  EXPECT_EQ(r.scene.mesh_bytes, cube + ring + 3 * quad + roof);
  EXPECT_FALSE(r.scene.meshes.at(storm_ring_mesh_id).vertices == first_ring);
  EXPECT_FALSE(r.scene.meshes.at(-6).vertices == first_roof);
}

}  // namespace
