#pragma once
// Placements of streamed levels: the mesh placements that level and cache packages
// queue, finished once the packages they refer to have arrived and filed under their
// meshes, with their collision props; and where the placements still waiting stand.

#include <cstdint>
#include <span>

#include "import/building_props.hpp"
#include "stream/stream.hpp"

namespace tavorin::stream {

// Takes what the level importer can finish now and files each placement under its
// mesh (registering new meshes), then records which packages the rest wait for.
// Runs after every level and cache package, whether it loaded or not.
void integrate_level_placements(StreamState& state);

// Files finished placements under their meshes, in order.
void file_resolved_placements(StreamState& state, std::span<const import::ResolvedPlacement> placements);

// The index of an override list in `override_lists`, registering it when new; a list
// that overrides nothing is the empty list, index 0.
uint64_t intern_override_list(StreamState& state, const OverrideList& overrides);

}  // namespace tavorin::stream
