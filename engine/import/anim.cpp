#include "import/anim.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

#include "archive/asset_reads.hpp"
#include "archive/properties.hpp"
#include "common/bytes.hpp"
#include "base/text.hpp"
#include "common/vec3.hpp"

namespace tavorin::import {

namespace {

using archive::Package;
using archive::read_u32_at;

constexpr uint64_t compressed_header_bytes = 30;
constexpr uint64_t key_encoding_at = 26;
constexpr uint8_t per_track_encoding = 2;

// Key formats: three f32; three 16-bit fixed point values; three values of 11, 11 and
// 10 bits within a stored range; the same without a range; no key bytes at all (6 and
// above). Formats 0 and 5 are laid out differently by the placing and the decoding
// sides of the format, so their keys are not decoded.
constexpr uint32_t format_float = 1;
constexpr uint32_t format_fixed16 = 2;
constexpr uint32_t format_interval = 3;
constexpr uint32_t format_fixed32 = 4;
constexpr uint32_t format_float32 = 5;

uint64_t align4(uint64_t position) { return (position + 3) & ~uint64_t(3); }

// Components a part stores: the flags' bits, or all three for flags 0.
uint32_t stored_components(uint32_t header) {
  uint32_t flags = anim_component_flags(header);
  return flags == 0 ? 7 : flags;
}

uint64_t present_count(uint32_t header) { return uint64_t(std::popcount(stored_components(header))); }

// Bytes of a part's keys (and range block) as the placing step copies them.
uint64_t placed_key_bytes(uint32_t header) {
  const uint64_t n = header & anim_key_count_mask;
  switch (anim_key_format(header)) {
    case format_float: return 4 * present_count(header) * n;
    case format_fixed16: return 2 * present_count(header) * n;
    case format_interval: return 8 * present_count(header) + 4 * n;
    case format_fixed32:
    case format_float32: return 4 * n;
    default: return 0;
  }
}

// Key times are a byte each in sequences of fewer than 256 frames, a u16 otherwise.
uint64_t key_time_bytes(int32_t frame_count) { return uint32_t(frame_count) < 256 ? 1 : 2; }

// The 11-11-10 bit unpacking of formats 3 and 4, each component in -1..1 (a little
// above 1 at the top field values).
Vec3 unpack_11_11_10(uint32_t v) {
  return {(float((v >> 21) & 0x7FF) - 1023.0f) / 1023.0f, (float((v >> 10) & 0x7FF) - 1023.0f) / 1023.0f,
          (float(v & 0x3FF) - 511.0f) / 511.0f};
}

// Fills x, y, z of `count` keys from the stored components; w stays for the caller.
template <class Read>
void decode_components(std::array<float, 4>* keys, uint64_t count, uint32_t components, const uint8_t* p,
                       uint64_t value_bytes, Read read) {
  for (uint64_t k = 0; k < count; ++k) {
    auto& key = keys[k];
    for (uint32_t c = 0; c < 3; ++c) {
      if ((components >> c) & 1) {
        key[c] = read(p);
        p += value_bytes;
      } else {
        key[c] = 0;
      }
    }
  }
}

// Rotations store x, y and z of a unit quaternion whose w is not negative.
void rebuild_w(std::vector<std::array<float, 4>>& keys) {
  for (auto& k : keys) k[3] = std::sqrt(std::max(0.0f, 1.0f - k[0] * k[0] - k[1] * k[1] - k[2] * k[2]));
}

template <class T>
Result<std::vector<T>> read_u32_list(std::span<const uint8_t> data, uint64_t& position, std::string_view count_field,
                                     std::string_view entry_field) {
  auto count = read_u32_at(data, position, count_field);
  if (!count) return fail(count.error());
  position += 4;
  // Entries are read one after the other; the first that does not fit names the list's
  // entry. Counting them against the bytes first gives the same answer without
  // allocating for a count the data cannot hold.
  if (*count > (data.size() - position) / 4) return fail(std::string(entry_field) + " runs past the end");
  std::vector<T> out(*count);
  for (auto& v : out) {
    v = T(load_le<uint32_t>(data.data() + position));
    position += 4;
  }
  return out;
}

}  // namespace

Result<CompressedAnimHeader> read_compressed_anim_header(std::span<const uint8_t> data, uint64_t position) {
  if (position > data.size() || data.size() - position < compressed_header_bytes) return fail("no formats");
  const uint8_t encoding = data[position + key_encoding_at];
  if (encoding != per_track_encoding) {
    return fail("key encoding " + std::to_string(encoding) + " is not per-track");
  }
  CompressedAnimHeader header;
  uint64_t at = position + compressed_header_bytes;
  auto track_offsets = read_u32_list<int32_t>(data, at, "track offsets", "track offset");
  if (!track_offsets) return fail(track_offsets.error());
  header.track_offsets = std::move(*track_offsets);
  auto scale_offsets = read_u32_list<int32_t>(data, at, "scale offsets", "scale offset");
  if (!scale_offsets) return fail(scale_offsets.error());
  header.scale_offsets = std::move(*scale_offsets);
  auto strip_size = read_u32_at(data, at, "strip size");
  if (!strip_size) return fail(strip_size.error());
  header.strip_size = *strip_size;
  at += 4;
  auto track_map = read_u32_list<uint32_t>(data, at, "track map", "track map entry");
  if (!track_map) return fail(track_map.error());
  header.track_map = std::move(*track_map);
  auto stream = find_byte_stream(data, at);
  if (!stream) return fail("no byte stream");
  header.byte_stream = *stream;
  return header;
}

std::optional<std::span<const uint8_t>> find_byte_stream(std::span<const uint8_t> data, uint64_t start) {
  const uint64_t size = data.size();
  for (uint64_t p = start; size >= 8 && p <= size - 8; ++p) {
    if (load_le<uint32_t>(data.data() + p) == size - 8 - p) return data.subspan(p + 4, size - 8 - p);
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> place_track_data(std::span<const uint8_t> stream,
                                                     std::span<const int32_t> track_offsets,
                                                     std::span<const int32_t> scale_offsets, uint32_t strip_size,
                                                     int32_t frame_count) {
  const uint64_t length = stream.size();
  std::vector<uint8_t> out(length, 0);
  uint64_t r = 0;  // read position in the stream; the write position is per part
  auto copy = [&](uint64_t& d, uint64_t count) {
    if (count > length - r || count > length - d) return false;
    if (count != 0) std::memcpy(out.data() + d, stream.data() + r, count);
    r += count;
    d += count;
    return true;
  };
  auto place = [&](int64_t offset) {
    if (offset < 0) return true;
    uint64_t d = uint64_t(offset);
    if (length - r < 4 || d > length || length - d < 4) return false;
    const uint32_t header = load_le<uint32_t>(stream.data() + r);
    if (!copy(d, 4) || !copy(d, placed_key_bytes(header))) return false;
    if ((header & anim_key_times_bit) != 0) {
      const uint64_t times = uint64_t(header & anim_key_count_mask) * key_time_bytes(frame_count);
      if (!copy(d, align4(d) - d) || !copy(d, times)) return false;
    }
    // The part's padding, cut short at the end of the data rather than refused.
    uint64_t padding = std::min({align4(d) - d, length - r, length - d});
    return copy(d, padding);
  };
  const uint64_t scale_step = std::max<uint32_t>(strip_size, 1);
  for (uint64_t i = 0; 2 * i + 1 < track_offsets.size(); ++i) {
    if (!place(track_offsets[2 * i]) || !place(track_offsets[2 * i + 1])) return std::nullopt;
    const uint64_t scale = i * scale_step;
    if (scale < scale_offsets.size() && !place(scale_offsets[scale])) return std::nullopt;
  }
  return out;
}

std::optional<AnimKeys> decode_anim_keys(std::span<const uint8_t> data, uint64_t offset, int32_t frame_count,
                                         bool rotation) {
  const uint64_t size = data.size();
  if (offset > size || size - offset < 4) return std::nullopt;
  const uint32_t header = load_le<uint32_t>(data.data() + offset);
  const uint32_t format = anim_key_format(header);
  if (format == 0 || format == format_float32) return std::nullopt;
  const uint64_t n = header & anim_key_count_mask;
  const uint32_t components = stored_components(header);
  const bool has_times = (header & anim_key_times_bit) != 0 && n >= 2;
  const uint64_t keys_at = offset + 4;
  const uint64_t key_bytes = placed_key_bytes(header);
  if (key_bytes > size - keys_at) return std::nullopt;
  const uint64_t times_at = align4(keys_at + key_bytes);
  const uint64_t time_bytes = key_time_bytes(frame_count);
  if (has_times && (times_at > size || n * time_bytes > size - times_at)) return std::nullopt;

  AnimKeys out;
  // Formats without key bytes hold the same key throughout: without times a header
  // could otherwise ask for millions of copies of it. With times, their bytes bound it.
  const uint64_t count = format > format_fixed32 && !has_times ? std::min<uint64_t>(n, 1) : n;
  out.keys.resize(count);
  const uint8_t* p = data.data() + keys_at;
  switch (format) {
    case format_float:
      decode_components(out.keys.data(), count, components, p, 4, [](const uint8_t* q) { return load_le<float>(q); });
      break;
    case format_fixed16:
      decode_components(out.keys.data(), count, components, p, 2, [](const uint8_t* q) {
        return (float(load_le<uint16_t>(q)) - 32767.0f) / 32767.0f;
      });
      break;
    case format_interval:
    case format_fixed32: {
      float minimum[3] = {0, 0, 0};
      float extent[3] = {1, 1, 1};
      if (format == format_interval) {
        for (uint32_t c = 0; c < 3; ++c) {
          if ((components >> c) & 1) {
            minimum[c] = load_le<float>(p);
            extent[c] = load_le<float>(p + 4);
            p += 8;
          } else {
            minimum[c] = extent[c] = 0;  // a component not stored decodes to 0
          }
        }
      }
      for (uint64_t k = 0; k < count; ++k, p += 4) {
        auto unit = unpack_11_11_10(load_le<uint32_t>(p));
        auto& key = out.keys[k];
        for (int c = 0; c < 3; ++c) key[size_t(c)] = minimum[c] + extent[c] * unit[size_t(c)];
      }
      break;
    }
    default:
      for (auto& key : out.keys) key = {0, 0, 0, 0};
      break;
  }
  if (rotation) {
    rebuild_w(out.keys);
  } else {
    for (auto& key : out.keys) key[3] = 0;
  }
  if (has_times) {
    std::vector<float> times(n);
    const uint8_t* t = data.data() + times_at;
    if (time_bytes == 1) {
      for (uint64_t k = 0; k < n; ++k) times[k] = float(t[k]);
    } else {
      for (uint64_t k = 0; k < n; ++k) times[k] = float(load_le<uint16_t>(t + 2 * k));
    }
    out.times = std::move(times);
  }
  return out;
}

Result<AnimSequenceData> import_anim_sequence(const Package& package) {
  const auto* entry = archive::find_export_of_class(package, "AnimSequence");
  if (entry == nullptr) return fail("no AnimSequence");
  const auto data = archive::export_data(package, *entry);
  archive::ByteCursor cursor(data);
  auto properties = archive::read_properties(package, cursor);
  if (!properties) return fail("unreadable properties");

  AnimSequenceData sequence;
  if (const auto* frames = properties->find("NumFrames")) sequence.frame_count = frames->as_int().value_or(1);
  if (const auto* length = properties->find("SequenceLength")) {
    sequence.sequence_length = length->as_float().value_or(0.0f);
  }
  if (const auto* additive = properties->find("AdditiveAnimType")) {
    const auto* name = additive->as_name();
    sequence.additive = name != nullptr && *name != "AAT_None";
  }
  if (const auto* source = properties->find("RetargetSource")) {
    if (const auto* name = source->as_name()) {
      std::string lowered = lowercase_ascii(*name);
      if (lowered != "none") sequence.retarget_source = std::move(lowered);
    }
  }

  auto header = read_compressed_anim_header(data, cursor.position());
  if (!header) return fail(header.error());
  auto placed = place_track_data(header->byte_stream, header->track_offsets, header->scale_offsets,
                                 header->strip_size, sequence.frame_count);
  if (!placed) return fail("the per-track data does not fit its offsets");

  // Parts placed at overlapping offsets could have every track decode the same keys
  // again; in sound data each key takes a byte of the stream at the least, so the keys
  // of all tracks together stay within its length.
  uint64_t keys_left = placed->size();
  auto take_keys = [&](uint64_t count) {
    if (count > keys_left) return false;
    keys_left -= count;
    return true;
  };
  // The track map comes from the file: only the tracks its offsets place get room.
  sequence.tracks.reserve(std::min<size_t>(header->track_map.size(), header->track_offsets.size() / 2));
  for (size_t j = 0; j < header->track_map.size(); ++j) {
    if (2 * uint64_t(j) + 1 >= header->track_offsets.size()) return fail("track offset");
    AnimTrack track;
    track.bone_index = header->track_map[j];
    const int32_t translation_at = header->track_offsets[2 * j];
    const int32_t rotation_at = header->track_offsets[2 * j + 1];
    if (translation_at >= 0) {
      auto keys = decode_anim_keys(*placed, uint64_t(translation_at), sequence.frame_count, false);
      if (!keys || !take_keys(keys->keys.size())) return fail("track " + std::to_string(j) + " translation");
      track.translation_keys.resize(keys->keys.size());
      for (size_t k = 0; k < keys->keys.size(); ++k) {
        std::memcpy(track.translation_keys[k].data(), keys->keys[k].data(), 12);
      }
      track.translation_key_times = std::move(keys->times);
    }
    if (rotation_at >= 0) {
      auto keys = decode_anim_keys(*placed, uint64_t(rotation_at), sequence.frame_count, true);
      if (!keys || !take_keys(keys->keys.size())) return fail("track " + std::to_string(j) + " rotation");
      track.rotation_keys = std::move(keys->keys);
      track.rotation_key_times = std::move(keys->times);
    }
    sequence.tracks.push_back(std::move(track));
  }
  return sequence;
}

AnimFrame locate_anim_frame(uint64_t key_count, int32_t frame_count, std::optional<std::span<const float>> key_times,
                            float time, float sequence_length) {
  uint64_t n = key_count;
  if (key_times) n = std::min<uint64_t>(n, key_times->size());
  if (n < 2) return {};
  const float span = float(std::max<uint32_t>(uint32_t(frame_count), 2) - 1);
  float p = 0;
  // A time or length that is not a number would make every blend NaN; such a time
  // plays frame 0, as a sequence without length does.
  if (sequence_length > 0 && std::isfinite(sequence_length) && std::isfinite(time)) {
    float e = std::fmod(time, sequence_length);
    if (e < 0) e += sequence_length;
    p = span * e / sequence_length;
    // Past the float range the product overflows; the same quotient taken in double
    // is at most `span`, so a huge length still lands on a frame.
    if (!std::isfinite(p)) p = float(double(span) * e / sequence_length);
  }
  if (key_times) {
    const float* times = key_times->data();
    uint64_t i = n - 1;
    for (uint64_t k = 0; k < n; ++k) {
      if (times[k] > p) {
        i = k;
        break;
      }
    }
    const uint64_t b = std::max<uint64_t>(i, 1);
    const uint64_t a = b - 1;
    float blend = 0;
    if (times[b] > times[a]) blend = std::clamp((p - times[a]) / (times[b] - times[a]), 0.0f, 1.0f);
    return {a, b, blend};
  }
  const float q = std::min(p / span * float(n - 1), float(n - 1));
  uint64_t a = q > 0 ? uint64_t(q) : 0;  // a NaN compares false and gives 0
  a = std::min(a, n - 1);
  const uint64_t b = std::min(a + 1, n - 1);
  return {a, b, q - float(a)};
}

}  // namespace tavorin::import
