#pragma once
// Applying what the archive readers send back: each reply's main package into the
// registries and caches, then its companion textures.

#include <optional>

#include "archive/load.hpp"
#include "archive/package.hpp"
#include "stream/stream.hpp"

namespace tavorin::stream {

// One reply, as a planning tick takes them in arrival order: lowers `in_flight`, keeps
// an error's text, applies the main result and then the companions.
void apply_load_reply(WorldStreamer& streamer, archive::LoadReply reply);

// Integrates one main result (none: absent from the archives, or given up on).
void apply_loaded_package(StreamState& state, const archive::LoadRequest& request,
                          const archive::Package* package);
// One main result that is an error.
void note_failed_load(StreamState& state, const archive::LoadRequest& request);

}  // namespace tavorin::stream
