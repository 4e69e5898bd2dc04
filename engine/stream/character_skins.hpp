#pragma once
// Streaming for characters: the posed meshes baked from the character store and the
// skins dropped when no character wears them in a pose any more.

#include "stream/stream.hpp"

namespace tavorin::stream {

// Bakes what the store is still missing and registers every baked key as a resident,
// wanted mesh with its upload queued. Nothing is baked before the store holds its base
// assets and every pose animation.
void rebuild_posed_characters(StreamState& state);

// Takes over the part poses last handed over (`character_skins`): the skins baked in a
// pose no part is wanted in any more are dropped, the store wants the parts in those
// poses, and the characters are rebuilt.
void apply_character_skins(StreamState& state);

}  // namespace tavorin::stream
