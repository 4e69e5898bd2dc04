#pragma once
// The geometry of building pieces: the meshes of the build previews that the renderer
// enters under its reserved ids -4 to -7.
//
// The building subsystem's pieces are not part of the engine yet, so there are no
// preview meshes: the list is empty and nothing is entered under those ids.

#include <vector>

#include "common/draw_list.hpp"

namespace tavorin::world {

// The preview meshes in id order (-4 first), at most four.
std::vector<PackedMesh> build_piece_meshes();

}  // namespace tavorin::world
