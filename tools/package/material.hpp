#pragma once
// `package material`: what the engine's streamer reads from one material package, its
// material record and the kind the package alone gives.

#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "stream/stream.hpp"

namespace tavorin::tools {

// One line per field that is set: parent, textures by role, colours, vector
// parameters, mask crop, gradient, blend kind, water, masked and unlit; then "kind N".
std::string describe_material(const stream::MaterialRecord& record);

// Reads FILE (with its .uexp) and describes its material; fails with "{} holds no
// material" when the package has no material export.
Result<std::string> material_command(const std::filesystem::path& header_path);

}  // namespace tavorin::tools
