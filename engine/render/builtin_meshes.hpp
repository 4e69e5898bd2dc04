#pragma once
// The meshes the engine makes itself (the unit cube and the storm ring), their upload
// with the building tile meshes under the reserved mesh ids, and the sun's shadow
// projection.

#include <optional>

#include "common/draw_list.hpp"
#include "base/result.hpp"
#include "render/frame_uniform.hpp"

namespace tavorin::render {

struct Renderer;

// x and y in -0.5..0.5, z in 0..1 (it stands on z = 0): six faces of four vertices,
// 24 vertices and 36 indices.
PackedMesh unit_cube_mesh();

// An open cylinder of radius 1 and height 1 standing on z = 0, normals pointing in:
// 129 steps round (the last repeats the first angle), 258 vertices, 768 indices.
PackedMesh storm_ring_mesh();

// The sun shadow map covers 13000 x 13000 units around the focus, its centre moving
// in whole texels; depth covers 32000 units along the sun, smaller further along it.
inline constexpr float shadow_extent_units = 13000.0f;
inline constexpr float shadow_depth_units = 32000.0f;

// The orthographic world-to-shadow-map matrix for the focus point and the direction
// towards the sun (any length). A sun straight overhead takes the x axis as its right
// side. None for a zero or non-finite sun or focus; the caller keeps its last matrix.
std::optional<Mat4> sun_shadow_matrix(const Vec3& focus, const Vec3& sun);

// Enters the cube (-2), the ring (-3) and the four building tile meshes (-4 to -7) into
// the scene's mesh table, replacing what a previous match start put there.
Status upload_builtin_meshes(Renderer& renderer);

}  // namespace tavorin::render
