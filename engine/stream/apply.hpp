#pragma once
// Applying what the archive readers send back: each reply's main package into the
// registries and caches, then its companion textures.

#include <optional>
#include <string>
#include <vector>

#include "archive/load.hpp"
#include "archive/package.hpp"
#include "archive/properties.hpp"
#include "common/mip_level.hpp"
#include "stream/stream.hpp"

namespace tavorin::stream {

// One reply, as a planning tick takes them in arrival order: lowers `in_flight`, keeps
// an error's text, applies the main result and then the companions.
void apply_load_reply(WorldStreamer& streamer, archive::LoadReply reply);

// Integrates one main result (none: absent from the archives, or given up on). Always
// ends by enforcing the memory budget.
void apply_loaded_package(StreamState& state, const archive::LoadRequest& request,
                          const archive::Package* package);
// One main result that is an error: asks again twice, then settles the request as if
// its package were absent.
void note_failed_load(StreamState& state, const archive::LoadRequest& request);

// The ASCII-lower-cased "AttachSocketName" when it is a name; the map is consumed.
std::optional<std::string> attach_socket_name(archive::PropertyMap properties);

// The levels of at most 32 x 32 texels, in order.
std::vector<MipLevel> keep_small_mips(const std::vector<MipLevel>& mips);
// One level of a block-compressed chain decoded to RGBA8 (BC3 for encoding 1, BC1
// otherwise); none when the level is short of its blocks or does not decode.
std::optional<MipLevel> decode_block_level(const MipLevel& level, uint8_t encoding);
// The same levels of a block-compressed chain, decoded to RGBA8; the list stops at the
// first level that does not decode.
std::vector<MipLevel> decode_small_mips(const std::vector<MipLevel>& mips, uint8_t encoding);

// The edge of the largest level that keeps its texels on the CPU.
inline constexpr uint32_t small_mip_edge = 32;

// The lobby map, the only map level whose package carries the lobby sequence.
inline constexpr std::string_view lobby_map_path = "/Game/Maps/UI/Frontend_Lobby_Halloween";

}  // namespace tavorin::stream
