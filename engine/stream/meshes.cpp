#include "stream/meshes.hpp"

namespace tavorin::stream {

// Sections, reduction, collision and the upload job are still to come: the slot only
// becomes resident.
void register_streamed_mesh(StreamState& state, uint64_t mesh_id, std::string_view,
                            import::MeshArrays) {
  if (mesh_id < state.meshes.size()) state.meshes[mesh_id].state = asset_resident;
}

}  // namespace tavorin::stream
