/*
 * Caps texture size in two steps: the device's limit is stored in the stream state, and each
 * lookup takes the smaller of it and a cap from the memory budget and key.
 */
#include "stream/edge_limit.hpp"

#include <algorithm>

namespace tavorin::stream {

namespace {

// Keys of textures that characters wear, which may be decoded larger than the world's.
bool is_character_texture_key(std::string_view key) {
  return key.starts_with("/game/characters/") || key.starts_with("/game/athena/heroes/") ||
         key.starts_with("/game/tavorin/custom/");
}

}  // namespace

void set_max_texture_size(StreamState& state, uint32_t device_limit) {
  const uint64_t edge = device_limit == 0 ? 1 : std::min<uint64_t>(device_limit, 4096);
  if (edge != state.max_texture_edge) state.max_texture_edge = edge;
}

uint32_t texture_edge_limit(const StreamState& state, std::string_view key) {
  const bool character = is_character_texture_key(key);
  uint64_t edge;
  if (state.budget_bytes <= 805306368) {
    edge = character ? 1024 : 512;
  } else if (state.budget_bytes <= 1610612736) {
    edge = character ? 2048 : 1024;
  } else {
    edge = 4096;
  }
  // A 1 GiB budget gives a character key 2048, so a stored device edge of 1500 wins.
  return uint32_t(std::min(edge, state.max_texture_edge));
}

}  // namespace tavorin::stream
