// Animation sequence import from untrusted package bytes (see package_input.hpp). A
// sequence that comes back has key times exactly where its keys are unevenly spaced,
// one a key, unit rotations (or w rebuilt from too long a vector), and keys in all
// within the length of the stream they came from; every frame located in it names keys
// that exist.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "import/anim.hpp"
#include "package_input.hpp"

using namespace tavorin;

namespace {

void check_frames(uint64_t keys, int32_t frame_count, const std::optional<std::vector<float>>& times, float length) {
  std::optional<std::span<const float>> key_times;
  if (times) key_times = std::span<const float>(*times);
  for (float t : {-1.5f, 0.0f, 0.37f, 1e9f, NAN}) {
    auto frame = import::locate_anim_frame(keys, frame_count, key_times, t, length);
    if (keys == 0) {
      if (frame.first != 0 || frame.second != 0) __builtin_trap();
      continue;
    }
    if (frame.first >= keys || frame.second >= keys || !(frame.blend >= 0 && frame.blend <= 1)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto package = import::fuzzing::package_from_input(data, size);
  if (!package) return 0;
  auto sequence = import::import_anim_sequence(*package);
  if (!sequence) {
    if (sequence.error().empty()) __builtin_trap();
    return 0;
  }
  uint64_t keys = 0;
  for (const auto& track : sequence->tracks) {
    if (track.rotation_key_times && track.rotation_key_times->size() != track.rotation_keys.size()) __builtin_trap();
    if (track.translation_key_times && track.translation_key_times->size() != track.translation_keys.size()) {
      __builtin_trap();
    }
    for (const auto& q : track.rotation_keys) {
      if (q[3] < 0) __builtin_trap();
    }
    keys += track.rotation_keys.size() + track.translation_keys.size();
    check_frames(track.rotation_keys.size(), sequence->frame_count, track.rotation_key_times, sequence->sequence_length);
    check_frames(track.translation_keys.size(), sequence->frame_count, track.translation_key_times,
                 sequence->sequence_length);
  }
  if (keys > package->export_bytes.size()) __builtin_trap();
  return 0;
}
