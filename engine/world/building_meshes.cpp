/*
 * Builds the four small meshes that edited pieces are drawn with and composes the path names of
 * the streamed ones. Both sides are plain tables and templates without state; the mesh order and
 * the table order must match the ids and enum values used elsewhere.
 */
#include "world/building_meshes.hpp"

#include <string_view>

#include "world/building_geometry.hpp"

namespace tavorin::world {

namespace {

constexpr uint16_t window_mask = 1u << 4;

// Folder and code of each material's streamed pieces, and the name of each kind's.
constexpr std::string_view material_folders[] = {"wood", "brick", "metal"};
constexpr std::string_view material_codes[] = {"w1", "b1", "m1"};
constexpr std::string_view kind_names[] = {"solid", "floor", "stairw", "roofc"};

// Does not check the material; both callers reject one out of range before it indexes the tables.
std::string piece_path(BuildMaterial material, std::string_view name) {
  const uint8_t m = uint8_t(material);
  std::string path = "/game/packages/pbw/";
  path.append(material_folders[m]).append("/l1/pbw_").append(material_codes[m]).append("_").append(name);
  return path;
}

PackedMesh pack(std::span<const float> positions, std::span<const float> normals, std::span<const float> uvs,
                std::vector<uint32_t> indices) {
  return {pack_mesh_vertices({positions, normals, uvs, {}}), std::move(indices)};
}

}  // namespace

PackedMesh unit_quad_mesh(const std::array<Vec3, 4>& corners, Vec3 normal) {
  std::vector<float> positions, normals;
  for (const Vec3& p : corners) {
    positions.insert(positions.end(), {p[0], p[1], p[2]});
    normals.insert(normals.end(), {normal[0], normal[1], normal[2]});
  }
  const float uvs[] = {0, 0, 1, 0, 1, 1, 0, 1};
  // Both triangles wind counter-clockwise seen from the side the normal points to, for the wall
  // and floor corners given below.
  return pack(positions, normals, uvs, {0, 1, 2, 0, 2, 3});
}

// The position in the result decides the id, -4 for the first down to -7, so entries must not be
// reordered.
std::vector<PackedMesh> build_piece_meshes() {
  const std::array<Vec3, 4> floor_quad = {{{-0.5f, 0, 0}, {0.5f, 0, 0}, {0.5f, 1, 0}, {-0.5f, 1, 0}}};
  std::vector<PackedMesh> meshes;
  meshes.push_back(unit_quad_mesh({{{-0.5f, 0, 0}, {0.5f, 0, 0}, {0.5f, 0, 1}, {-0.5f, 0, 1}}}, {0, -1, 0}));
  meshes.push_back(unit_quad_mesh(floor_quad, {0, 0, 1}));
  const float roof[] = {-256, 0, 0, 256, 0, 0, 256, 512, 0, -256, 512, 0, 0, 256, roof_apex_units};
  const float up[] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  const float no_uvs[10] = {};
  // Each face is an edge of the base plus the apex, vertex 4. Face n starts at index 3n, which
  // lets a batch draw one face alone.
  meshes.push_back(pack(roof, up, no_uvs, {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4}));
  meshes.push_back(unit_quad_mesh(floor_quad, {0, 0, 1}));
  return meshes;
}

std::string build_piece_mesh_path(PieceKind kind, BuildMaterial material) {
  if (uint8_t(kind) >= piece_kind_count || uint8_t(material) >= build_material_count) return {};
  return piece_path(material, kind_names[uint8_t(kind)]);
}

std::optional<std::string> window_piece_mesh_path(PieceKind kind, BuildMaterial material, uint16_t mask) {
  if (kind != PieceKind::wall || mask != window_mask || uint8_t(material) >= build_material_count) {
    return std::nullopt;
  }
  return piece_path(material, "windowc");
}

}  // namespace tavorin::world
