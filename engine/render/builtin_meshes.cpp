/*
 * Generates two meshes by arithmetic, enters them into the renderer's mesh table beside the
 * building pieces, and works out the sun's shadow projection. Both generators fill a MeshArrays
 * and return its packed form, which upload_builtin_meshes stores under fixed negative ids. The
 * shadow matrix is a separate calculation that touches no renderer state.
 */
#include "render/builtin_meshes.hpp"

#include <cmath>
#include <numbers>
#include <vector>

#include "render/instances.hpp"
#include "render/renderer.hpp"
#include "world/building_meshes.hpp"

namespace tavorin::render {

namespace {

// Plain arrays of a built-in mesh before packing; UVs all 0, no colours.
struct MeshArrays {
  std::vector<float> positions;
  std::vector<float> normals;
  std::vector<uint32_t> indices;

  void add_vertex(const Vec3& position, const Vec3& normal) {
    positions.insert(positions.end(), position.begin(), position.end());
    normals.insert(normals.end(), normal.begin(), normal.end());
  }

  PackedMesh pack() const {
    const std::vector<float> uvs(positions.size() / 3 * 2, 0.0f);
    return {pack_mesh_vertices({positions, normals, uvs, {}}), indices};
  }
};

}  // namespace

PackedMesh unit_cube_mesh() {
  // Each face: its normal N and two in-face axes U and V with U x V = N.
  struct Face {
    Vec3 n, u, v;
  };
  const Face faces[] = {
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
      {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
  };
  const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
  MeshArrays mesh;
  for (const Face& face : faces) {
    const auto first = uint32_t(mesh.positions.size() / 3);
    for (const auto& [h, l] : corners) {
      Vec3 p;
      for (int k = 0; k < 3; ++k) p[k] = 0.5f * face.n[k] + h * face.u[k] + l * face.v[k];
      // Lifts the centred cube to stand on z = 0: the first corner of the +x face goes from (0.5,
      // -0.5, -0.5) to (0.5, -0.5, 0).
      p[2] += 0.5f;
      mesh.add_vertex(p, face.n);
    }
    // With U x V = N, this order winds both triangles counter-clockwise seen from outside.
    mesh.indices.insert(mesh.indices.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
  }
  return mesh.pack();
}

PackedMesh storm_ring_mesh() {
  MeshArrays mesh;
  const double step = 2.0 * std::numbers::pi / 128.0;
  for (uint32_t j = 0; j <= 128; ++j) {
    const auto a = float(double(j) * step);
    const float c = std::cos(a);
    const float s = std::sin(a);
    mesh.add_vertex({c, s, 0}, {-c, -s, 0});
    mesh.add_vertex({c, s, 1}, {-c, -s, 0});
  }
  for (uint32_t k = 0; k < 128; ++k) {
    // Even vertices form the bottom rim, odd ones the top. The last quad, k = 127, ends on
    // vertices 256 and 257, the repeated first angle, so no index has to wrap.
    mesh.indices.insert(mesh.indices.end(), {2 * k, 2 * k + 2, 2 * k + 3, 2 * k, 2 * k + 3, 2 * k + 1});
  }
  return mesh.pack();
}

std::optional<Mat4> sun_shadow_matrix(const Vec3& focus, const Vec3& sun) {
  if (!finite(focus) || !finite(sun)) return std::nullopt;
  const float length = std::sqrt(dot(sun, sun));
  // A finite sun can still fail here, as its square may overflow to infinity or underflow to zero.
  if (!(length > 0) || !std::isfinite(length)) return std::nullopt;
  const Vec3 d = {sun[0] / length, sun[1] / length, sun[2] / length};
  const float horizontal = std::sqrt(d[0] * d[0] + d[1] * d[1]);
  const Vec3 r = horizontal > 0 ? Vec3{-d[1] / horizontal, d[0] / horizontal, 0} : Vec3{1, 0, 0};
  const Vec3 u = {d[1] * r[2] - d[2] * r[1], d[2] * r[0] - d[0] * r[2], d[0] * r[1] - d[1] * r[0]};
  const float texel = shadow_extent_units / 2048.0f;
  const float half = shadow_extent_units / 2;
  // A texel is about 6.35 units. Rounding to whole texels keeps shadow edges from crawling as the
  // focus moves: an offset of 100 units becomes 16 texels, about 101.6.
  const float sx = texel * std::round(dot(r, focus) / texel);
  const float sy = texel * std::round(dot(u, focus) / texel);
  // Stored column by column. Points 6500 units to the side of the snapped centre land on -1 or 1;
  // depth is 0.5 at the focus, 0 at 16000 units towards the sun and 1 at 16000 away.
  Mat4 m = {r[0] / half, u[0] / half, -d[0] / shadow_depth_units, 0,  //
            r[1] / half, u[1] / half, -d[1] / shadow_depth_units, 0,  //
            r[2] / half, u[2] / half, -d[2] / shadow_depth_units, 0,  //
            -sx / half,  -sy / half,  0.5f + dot(d, focus) / shadow_depth_units, 1};
  for (float v : m) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  return m;
}

Status upload_builtin_meshes(Renderer& r) {
  auto upload = [&](int32_t id, const PackedMesh& mesh) {
    return upload_mesh(r.scene.meshes, r.scene.mesh_bytes, r.device, id, mesh.vertices, mesh.indices);
  };
  TAVORIN_CHECK(upload(unit_cube_mesh_id, unit_cube_mesh()));
  TAVORIN_CHECK(upload(storm_ring_mesh_id, storm_ring_mesh()));
  const std::vector<PackedMesh> pieces = world::build_piece_meshes();
  // Ids count down from first_piece_mesh_id; the second bound keeps surplus pieces out of ids past
  // the reserved range.
  for (size_t i = 0; i < pieces.size() && i < piece_mesh_count; ++i) {
    TAVORIN_CHECK(upload(first_piece_mesh_id - int32_t(i), pieces[i]));
  }
  return {};
}

}  // namespace tavorin::render
