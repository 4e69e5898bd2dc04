#pragma once
// Streaming for characters: the posed meshes baked from the character store, and the
// assets the lobby sequence needs once the lobby map has been read.

#include "stream/stream.hpp"

namespace tavorin::stream {

// Bakes and registers every posed character mesh once the store holds its base assets
// and all pose animations. Character assembly fills it; until then it bakes nothing.
void rebuild_posed_characters(StreamState& state);

// Wants the lobby sequence's meshes and lists its animation assets. It comes with the
// lobby sequence; until then it wants nothing.
void want_lobby_sequence_assets(StreamState& state);

}  // namespace tavorin::stream
