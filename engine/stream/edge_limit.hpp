#pragma once
// The texture size limit: the largest edge a texture is decoded at, from the memory
// budget, the kind of texture and the device.

#include <cstdint>
#include <string_view>

#include "stream/stream.hpp"

namespace tavorin::stream {

// The device's largest texture edge, kept within 1..4096.
void set_max_texture_size(StreamState& state, uint32_t device_limit);
// The largest edge a texture of this key is decoded at: the budget caps world textures
// harder than character textures, and the device caps both.
uint32_t texture_edge_limit(const StreamState& state, std::string_view key);

}  // namespace tavorin::stream
