#pragma once
// Animation sequences: the AnimSequence export of a package turned into one track per
// animated bone, its rotation and translation keys decoded into plain floats at import
// (with their key times when the keys are not evenly spaced), so that sampling needs no
// knowledge of the cooked key formats; and `locate_anim_frame`, which finds the two keys
// around a playback time and the blend between them.
//
// Unlike the mesh importers, a failure here carries a short English text.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/package.hpp"
#include "base/result.hpp"
#include "common/vec3.hpp"

namespace tavorin::import {

struct AnimTrack {
  std::vector<std::array<float, 4>> rotation_keys;     // quaternion x, y, z, w per key
  std::vector<Vec3> translation_keys;  // x, y, z per key
  // One frame number per key; absent when the keys are evenly spaced over the sequence.
  std::optional<std::vector<float>> rotation_key_times;
  std::optional<std::vector<float>> translation_key_times;
  uint64_t bone_index = 0;  // into the bones of the sequence's skeleton
};

struct AnimSequenceData {
  std::vector<AnimTrack> tracks;  // in the file's track order
  // "RetargetSource" in ASCII lower case; absent when missing, not a name, or "none".
  std::optional<std::string> retarget_source;
  int32_t frame_count = 1;      // "NumFrames"
  float sequence_length = 0;    // "SequenceLength", seconds
  bool additive = false;        // "AdditiveAnimType" names a type other than "AAT_None"
};

// Track part header: bits 0..23 the key count, 24..26 which components are stored
// (x 1, y 2, z 4; 0 stores all three), bit 27 key times after the keys, 28..31 the
// key format.
inline constexpr uint32_t anim_key_count_mask = 0x00FFFFFF;
inline constexpr uint32_t anim_key_times_bit = 1u << 27;
inline uint32_t anim_key_format(uint32_t header) { return header >> 28; }
inline uint32_t anim_component_flags(uint32_t header) { return (header >> 24) & 7; }

// What precedes the keys in the compressed data, found from the end of the tagged
// properties.
struct CompressedAnimHeader {
  std::vector<int32_t> track_offsets;  // two per track, translation then rotation; negative: no keys
  std::vector<int32_t> scale_offsets;
  uint32_t strip_size = 0;
  std::vector<uint32_t> track_map;      // the bone index of each track
  std::span<const uint8_t> byte_stream;  // every track part, back to back
};

// Reads the compressed data that starts at `position` of the export data, up to and
// including the byte stream. Fails with the importer's texts ("no formats", "key
// encoding {} is not per-track", "{} runs past the end", "no byte stream").
Result<CompressedAnimHeader> read_compressed_anim_header(std::span<const uint8_t> data, uint64_t position);

// The first AnimSequence export of the package.
Result<AnimSequenceData> import_anim_sequence(const archive::Package& package);

// The byte stream: the first position from `start` on at which a u32 length L is
// followed by exactly L bytes and then exactly 4 more before the end of the data.
std::optional<std::span<const uint8_t>> find_byte_stream(std::span<const uint8_t> data, uint64_t start);

// The stream holds every track part back to back, translation, rotation and scale of
// each track in turn; each is copied to its own offset in a new zero-filled list of the
// stream's length, where the decoder reads it. Absent when a part does not fit.
std::optional<std::vector<uint8_t>> place_track_data(std::span<const uint8_t> stream,
                                                     std::span<const int32_t> track_offsets,
                                                     std::span<const int32_t> scale_offsets, uint32_t strip_size,
                                                     int32_t frame_count);

struct AnimKeys {
  std::vector<std::array<float, 4>> keys;  // x, y, z and, for rotations, w rebuilt; 0 for translations
  std::optional<std::vector<float>> times;
};

// Decodes the track part at `offset` of the placed data. Absent when it does not fit,
// or when its key format is one whose layout is not known (0 and 5).
std::optional<AnimKeys> decode_anim_keys(std::span<const uint8_t> data, uint64_t offset, int32_t frame_count,
                                         bool rotation);

struct AnimFrame {
  uint64_t first = 0;   // key index a
  uint64_t second = 0;  // key index b
  float blend = 0;      // 0..1, from key a towards key b
};

// The two keys around `time` (seconds, wrapped by the sequence length) and the blend
// between them. With key times only the first min(key count, times) keys are used.
// A length of 0 or less, or a time or length that is not finite, gives frame 0.
AnimFrame locate_anim_frame(uint64_t key_count, int32_t frame_count, std::optional<std::span<const float>> key_times,
                            float time, float sequence_length);

}  // namespace tavorin::import
