#pragma once
// The input of the track part fuzz target: a frame count (i32), a strip size (u32), a
// count of track offsets and one of scale offsets (a byte each), the offsets (i32 each),
// then the byte stream, all little-endian.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace tavorin::import::fuzzing {

struct TrackInput {
  int32_t frame_count = 0;
  uint32_t strip_size = 0;
  std::vector<int32_t> track_offsets;
  std::vector<int32_t> scale_offsets;
  std::span<const uint8_t> stream;
};

inline bool read_track_input(const uint8_t* data, size_t size, TrackInput& out) {
  if (size < 10) return false;
  std::memcpy(&out.frame_count, data, 4);
  std::memcpy(&out.strip_size, data + 4, 4);
  const size_t tracks = data[8], scales = data[9];
  size_t at = 10;
  if ((size - at) / 4 < tracks + scales) return false;
  for (size_t i = 0; i < tracks + scales; ++i, at += 4) {
    int32_t offset;
    std::memcpy(&offset, data + at, 4);
    (i < tracks ? out.track_offsets : out.scale_offsets).push_back(offset);
  }
  out.stream = std::span<const uint8_t>(data + at, size - at);
  return true;
}

inline std::vector<uint8_t> write_track_input(const TrackInput& in) {
  std::vector<uint8_t> out(10);
  std::memcpy(out.data(), &in.frame_count, 4);
  std::memcpy(out.data() + 4, &in.strip_size, 4);
  out[8] = uint8_t(in.track_offsets.size());
  out[9] = uint8_t(in.scale_offsets.size());
  for (const auto* list : {&in.track_offsets, &in.scale_offsets}) {
    for (int32_t offset : *list) {
      uint8_t bytes[4];
      std::memcpy(bytes, &offset, 4);
      out.insert(out.end(), bytes, bytes + 4);
    }
  }
  out.insert(out.end(), in.stream.begin(), in.stream.end());
  return out;
}

}  // namespace tavorin::import::fuzzing
