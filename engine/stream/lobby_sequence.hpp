#pragma once
// Streaming the lobby sequence: the figures' meshes, animations and skeletons are
// wanted once the lobby map has been read, and every frame the figures whose pose
// changed are baked, registered as resident meshes under their keys and drawn where
// the sequence puts them.

#include <cstdint>

#include "common/draw_list.hpp"
#include "stream/stream.hpp"

namespace tavorin::stream {

// Wants every figure mesh of the lobby sequence and lists each of its animation assets
// not tracked yet, to be requested as a character animation.
void want_lobby_sequence_assets(StreamState& state);

// Bakes the figures whose pose changed at `lobby_clock` (an upload of a mesh still
// queued gives way to the newer pose) and gives one instance per visible figure whose
// mesh and materials are ready, with batches counted from `first_instance`.
DrawList step_lobby_sequence(StreamState& state, float lobby_clock, uint32_t first_instance);

}  // namespace tavorin::stream
