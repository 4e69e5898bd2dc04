#pragma once
// Streamed meshes: turning imported mesh arrays into a resident mesh (sections with
// their reduced ranges, the collision shape, the upload job).

#include <cstdint>
#include <string_view>

#include "import/mesh.hpp"
#include "stream/stream.hpp"

namespace tavorin::stream {

// Makes the mesh of an existing slot resident and queues its upload; the arrays are
// consumed.
void register_streamed_mesh(StreamState& state, uint64_t mesh_id, std::string_view mesh_path,
                            import::MeshArrays arrays);

}  // namespace tavorin::stream
