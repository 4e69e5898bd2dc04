#pragma once
// The minimap overlay and the ground-detail image, made once at engine start from
// two textures of the build.

#include <string>
#include <vector>

#include "archive/remote.hpp"
#include "common/cell.hpp"
#include "common/input.hpp"
#include "render/renderer.hpp"

namespace tavorin::render {

inline constexpr const char* minimap_texture_path = "/game/athena/hud/minimap/minimapathena";
inline constexpr const char* grass_texture_path =
    "/game/packages/ds_fortnite_terrain_nolod/textures/t_grasslands_d";

// Returns warnings; never fails the start.
std::vector<std::string> build_map_look(const Shared<Renderer>& renderer,
                                        const Shared<InputState>& input,
                                        const Shared<archive::PackageLoader>& loader);

}  // namespace tavorin::render
