// Placing and decoding track parts from raw bytes (see track_input.hpp): the parts are
// placed, and each part at a track offset is decoded as a rotation and as a
// translation. The placed data keeps the stream's length; decoded keys come with one
// time each when they have times, and never outnumber the bytes that hold them, but
// for the single key of a part without key bytes.
#include <cstddef>
#include <cstdint>

#include "import/anim.hpp"
#include "track_input.hpp"

using namespace tavorin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  import::fuzzing::TrackInput input;
  if (!import::fuzzing::read_track_input(data, size, input)) return 0;
  auto placed = import::place_track_data(input.stream, input.track_offsets, input.scale_offsets, input.strip_size,
                                         input.frame_count);
  // Offsets that do not fit the stream are still decoded, from the stream itself.
  std::span<const uint8_t> parts = input.stream;
  if (placed) {
    if (placed->size() != input.stream.size()) __builtin_trap();
    parts = *placed;
  }
  for (int32_t offset : input.track_offsets) {
    if (offset < 0) continue;
    for (bool rotation : {false, true}) {
      auto keys = import::decode_anim_keys(parts, uint64_t(offset), input.frame_count, rotation);
      if (!keys) continue;
      if (keys->times && keys->times->size() != keys->keys.size()) __builtin_trap();
      if (keys->keys.size() > 1 && keys->keys.size() > parts.size()) __builtin_trap();
      for (const auto& k : keys->keys) {
        if (rotation ? !(k[3] >= 0 && k[3] <= 1) : k[3] != 0) __builtin_trap();
      }
    }
  }
  return 0;
}
