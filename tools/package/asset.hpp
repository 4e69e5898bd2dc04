#pragma once
// `package mesh` and `package texture`: a static or skeletal mesh as text and as a
// Wavefront OBJ file, a texture as a PNG file, read through the engine's own importers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "import/texture.hpp"
#include "import/mesh.hpp"
#include "import/skeletal.hpp"

namespace tavorin::tools {

// vertices, triangles, sections, bounds (minimum, then maximum) and a line per section:
// material index, first index, triangles and the slot's material.
std::string describe_mesh(const import::MeshArrays& mesh);

// Positions, normals and UVs as stored, a `usemtl` per section named after its slot,
// and 1-based faces; the first line names what the mesh is.
std::string mesh_obj(const import::MeshArrays& mesh, std::string_view title = "static mesh");

// An RGBA PNG file.
Status write_png(const std::filesystem::path& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);

// Imports the mesh of FILE (with its .uexp and .ubulk), static or else skeletal, and
// describes it, a skeletal mesh with its bone count and weights per vertex; the OBJ
// file, when asked for, holds a skeletal mesh in its reference pose.
Result<std::string> mesh_command(const std::filesystem::path& header_path,
                                 const std::optional<std::filesystem::path>& obj_path);

// Imports the texture of FILE, passing over mips whose data is not there, largest mip
// within `limit`, writes it as a PNG file and tells its format and size.
Result<std::string> texture_command(const std::filesystem::path& header_path, const std::filesystem::path& png_path,
                                    uint64_t limit);

}  // namespace tavorin::tools
