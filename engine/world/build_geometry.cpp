/*
 * Supplies the build preview meshes, of which there are none.
 */
#include "world/build_geometry.hpp"

namespace tavorin::world {

std::vector<PackedMesh> build_piece_meshes() { return {}; }

}  // namespace tavorin::world
