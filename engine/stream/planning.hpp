#pragma once
// Request planning: what the streamer asks of the archive-reader threads next. Up to
// ten times a second it resolves the materials of the resident meshes near the camera,
// refreshes the distances and keeps to the memory budget, then gathers the candidate
// requests of every asset kind, each with a priority (lower is sooner), and takes the
// best few, alternating between level work and asset work.

#include <cstdint>
#include <vector>

#include "archive/load.hpp"
#include "stream/stream.hpp"

namespace tavorin::stream {

// What a request asks for (the request's `kind`).
enum RequestKind : uint8_t {
  request_level = 0,             // a map level, or a package that level actors reference
  request_cache_package = 1,     // a package for the building-prop caches
  request_mesh = 2,
  request_material = 3,          // a material package of a material chain
  request_building_texture = 4,  // a building texture data package
  request_texture = 5,           // a texture key
  request_animation = 6,         // a character animation or the skeleton
  request_character_part = 7,
};

// Plans at most `n` requests from `camera` (kept from the last call when not finite),
// in the order they are to be sent, and marks each requested asset as in flight. The
// priority travels in the request's `distance`. With n = 0 materials are still resolved
// and the budget still enforced.
std::vector<archive::LoadRequest> plan_stream_requests(StreamState& state, const Position& camera, uint64_t n);

}  // namespace tavorin::stream
