#pragma once
// Streaming for characters: the posed meshes baked from the character store and the
// skins dropped when no character wears them in a pose any more.

#include "stream/stream.hpp"

namespace tavorin::stream {

// Bakes what the store is still missing and registers every baked key as a resident,
// wanted mesh with its upload queued. Nothing is baked before the store holds its base
// assets and every pose animation. The bakes of one frame step share
// `bake_vertices_left`; what does not fit waits for `continue_character_bake`.
void rebuild_posed_characters(StreamState& state);

// Starts a frame step's baking allowance and carries on with a bake that stopped at
// the last step's.
void continue_character_bake(StreamState& state);

// Takes over the part poses last handed over (`character_skins`): the skins baked in a
// pose no part is wanted in any more are dropped, the store wants the parts in those
// poses, and the characters are rebuilt.
void apply_character_skins(StreamState& state);

}  // namespace tavorin::stream
