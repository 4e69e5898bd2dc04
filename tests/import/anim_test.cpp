/*
 * Tests the animation import from the smallest piece up: decoding the keys of one part, placing a
 * stream's parts at their offsets, importing a whole sequence, and finding the keys that surround
 * a moment in time. The low-level tests build a part by hand from a packed header and raw bytes,
 * and pass it straight to the decoder or the placer. Whole sequences take one of two paths: a spec
 * goes through the fixture writer and must read back as written, or hand-laid native bytes are
 * appended to a package's properties so that a single field can be broken. Random input comes from
 * engines seeded inside each test or builder, so no test depends on another.
 */
#include "import/anim.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../heap_peak.hpp"
#include "archive/package.hpp"
#include "fixtures/anim_writer.hpp"
#include "fixtures/skeletal_writer.hpp"
#include "parse_written.hpp"

namespace tavorin::import {
namespace {

using archive::Package;
using fixtures::AnimPartSpec;
using fixtures::AnimSequenceSpec;
using fixtures::AnimTrackSpec;
using fixtures::ByteWriter;
using testing::parse_written;
using Bytes = std::vector<uint8_t>;
using Key = std::array<float, 4>;

// As an expected key, NaN compares unequal to everything, itself included; as a time or length, it
// and infinity probe the frame lookup.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Runs the full round trip: the fixture writes the spec as a package, the package is parsed, and
// the result is imported.
Result<AnimSequenceData> import_spec(const AnimSequenceSpec& spec) {
  return import_anim_sequence(parse_written(fixtures::anim_sequence_package("Game/Anim", spec)));
}

// An AnimSequence whose data after the tagged properties is `native`, as given.
Package raw_sequence(const Bytes& native, int32_t frames = 30) {
  fixtures::PackageWriter writer;
  int32_t engine = writer.add_import("/Script/CoreUObject", "Package", 0, "/Script/Engine");
  int32_t type = writer.add_import("/Script/CoreUObject", "Class", engine, "AnimSequence");
  auto properties = writer.properties();
  // The length is fixed at 1 second. The property list has to be closed before its bytes are
  // taken, because the native data must begin directly after it.
  properties.integer("NumFrames", frames).real("SequenceLength", 1.0f).end();
  fixtures::ExportEntry entry;
  entry.class_index = type;
  entry.object_name = "Sequence";
  entry.data = properties.bytes();
  entry.data.insert(entry.data.end(), native.begin(), native.end());
  writer.add_export(std::move(entry));
  return parse_written(writer.write("Game/Raw"));
}

// The compressed data from its key encoding on: counts and lists as given, then the
// stream with its length and the four bytes after it.
struct RawNative {
  // The defaults describe a sequence without tracks, so a test sets only the fields it is about.
  // Encoding 2 is one the importer accepts; 0 is refused.
  uint8_t encoding = 2;
  std::vector<int32_t> track_offsets;
  std::vector<int32_t> scale_offsets;
  uint32_t strip_size = 1;
  std::vector<uint32_t> track_map;
  Bytes stream;

  // The lists are written with their own counts, so they may disagree with each other, which the
  // error tests rely on. The encoding is byte 26 and the track offset count starts at byte 30;
  // what follows moves with the list lengths.
  Bytes bytes() const {
    ByteWriter w;
    w.zeros(26);
    w.u8(encoding);
    w.zeros(3);
    w.u32(uint32_t(track_offsets.size()));
    for (int32_t o : track_offsets) w.i32(o);
    w.u32(uint32_t(scale_offsets.size()));
    for (int32_t o : scale_offsets) w.i32(o);
    w.u32(strip_size);
    w.u32(uint32_t(track_map.size()));
    for (uint32_t b : track_map) w.u32(b);
    w.u32(uint32_t(stream.size()));
    w.raw(stream);
    w.u32(0);
    return w.bytes;
  }
};

// Builds a header followed by `extra_bytes` bytes counting up from `fill` and wrapping at 256.
// Distinct bytes let a test notice data copied from the wrong position.
Bytes part_bytes(uint32_t header, size_t extra_bytes = 0, uint8_t fill = 0) {
  ByteWriter w;
  w.u32(header);
  for (size_t i = 0; i < extra_bytes; ++i) w.u8(uint8_t(fill + i));
  return w.bytes;
}

// Packs the format into bits 28 to 31, the times bit into 27, the component flags into 24 to 26
// and the key count into the low 24. Nothing is masked: flags above 7 would spill into the times
// bit, and a count above 0xFFFFFF into the flags. Format 1 with flags 7 and 3 keys gives
// 0x17000003.
uint32_t header_of(uint32_t format, uint32_t flags, uint32_t count, bool times = false) {
  return format << 28 | flags << 24 | (times ? 1u << 27 : 0u) | count;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---------------------------------------------------------------------------------
// Key formats.

// How far a decoded component may be from the written one in each format.
float component_step(uint8_t format, size_t component, float extent) {
  switch (format) {
    case 1: return 0;
    case 2: return 0.5f / 32767 + 1e-6f;
    case 3: return extent * (component == 2 ? 0.5f / 511 : 0.5f / 1023) + 1e-6f;
    case 4: return (component == 2 ? 0.5f / 511 : 0.5f / 1023) + 1e-6f;
    default: return 0;
  }
}

// Returns translations within -scale..scale with a fourth component of 0, or unit quaternions, for
// which `scale` is ignored.
std::vector<Key> random_keys(std::mt19937& random, size_t count, bool rotation, float scale) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::vector<Key> keys;
  for (size_t i = 0; i < count; ++i) {
    Key k{unit(random), unit(random), unit(random), 0};
    if (rotation) {
      // Unit quaternions with w well away from 0, where w's rebuild stays precise.
      k[3] = 1.5f + std::abs(unit(random));
      float length = std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2] + k[3] * k[3]);
      for (float& c : k) c /= length;
      // Negating all four components leaves the rotation the same, so every second key checks that
      // the sign is settled before w is dropped.
      if (i % 2 == 1) {
        for (float& c : k) c = -c;  // the writer stores the twin with w >= 0
      }
    } else {
      for (size_t c = 0; c < 3; ++c) k[c] *= scale;
    }
    keys.push_back(k);
  }
  return keys;
}

TEST(AnimKeys, EveryFormatDecodesWithinItsStep) {
  std::mt19937 random(7);
  for (uint8_t format : {uint8_t(1), uint8_t(2), uint8_t(3), uint8_t(4)}) {
    for (bool rotation : {false, true}) {
      // Bits 0, 1 and 2 of the flags stand for x, y and z. A value of 0 is the special case that
      // stores all three, just as 7 does.
      for (uint8_t flags : {uint8_t(0), uint8_t(1), uint8_t(3), uint8_t(5), uint8_t(6), uint8_t(7)}) {
        // Fixed-point formats hold -1..1; the others any value.
        const float scale = format == 2 || format == 4 ? 1.0f : 250.0f;
        AnimPartSpec part;
        part.format = format;
        part.component_flags = flags;
        part.keys = random_keys(random, 9, rotation, scale);
        const std::string label = "format " + std::to_string(format) + " flags " + std::to_string(flags) +
                                  (rotation ? " rotation" : " translation");
        auto bytes = fixtures::encode_anim_part(part, rotation, 30);
        auto decoded = decode_anim_keys(bytes, 0, 30, rotation);
        ASSERT_TRUE(decoded) << label;
        ASSERT_EQ(decoded->keys.size(), part.keys.size()) << label;
        EXPECT_FALSE(decoded->times) << label;
        const uint32_t stored = flags == 0 ? 7 : flags;
        for (size_t k = 0; k < part.keys.size(); ++k) {
          Key want = part.keys[k];
          // Only x, y and z are stored and w is rebuilt as a root that cannot be negative, so a
          // key written with a negative w comes back as its negated twin.
          if (rotation && want[3] < 0) {
            for (float& c : want) c = -c;
          }
          for (size_t c = 0; c < 3; ++c) {
            // Components a part does not store decode to 0, but format 4 unpacks all three.
            bool kept = ((stored >> c) & 1) != 0 || format == 4;
            // Format 3 quantizes within the range of the stored values, so the range is measured
            // over all keys after the same sign flip. Measuring the unflipped keys would give the
            // wrong step.
            float low = want[c], high = want[c];
            for (const auto& other : part.keys) {
              float v = rotation && other[3] < 0 ? -other[c] : other[c];
              low = std::min(low, v);
              high = std::max(high, v);
            }
            float step = component_step(format, c, (high - low) / 2);
            EXPECT_NEAR(decoded->keys[k][c], kept ? want[c] : 0.0f, step) << label << " key " << k << " c " << c;
          }
          if (rotation) {
            const auto& q = decoded->keys[k];
            // The comparison below is exact, so the expected w uses the decoded components and not
            // the written ones; the clamp covers components whose squares sum to slightly more
            // than 1.
            float rebuilt = std::sqrt(std::max(0.0f, 1 - q[0] * q[0] - q[1] * q[1] - q[2] * q[2]));
            EXPECT_EQ(q[3], rebuilt) << label;
            // When a component is dropped and decodes to 0, the rebuilt w absorbs its share and no
            // longer matches the written one. It is compared with the original only where all
            // three components survive.
            if (stored == 7 || format == 4) {
              EXPECT_NEAR(q[3], want[3], 0.01f) << label << " key " << k;
            }
          } else {
            EXPECT_EQ(decoded->keys[k][3], 0.0f) << label;
          }
        }
      }
    }
  }
}

// Decodes a part at offset 0 and returns its first key. On failure or an empty result it returns a
// key of NaNs, which equals no expected key, so the caller's comparison fails too instead of
// reading past the end.
Key decode_one(const Bytes& part, bool rotation = false) {
  auto keys = decode_anim_keys(part, 0, 30, rotation);
  EXPECT_TRUE(keys);
  return keys && !keys->keys.empty() ? keys->keys[0] : Key{nan, nan, nan, nan};
}

Bytes u32_part(uint32_t header, std::initializer_list<uint32_t> values) {
  ByteWriter w;
  w.u32(header);
  for (uint32_t v : values) w.u32(v);
  return w.bytes;
}

TEST(AnimKeys, FormatExtremes) {
  // An 11-bit field decodes as value / 1023 - 1, so its largest value, 2047, gives 1024 / 1023.
  // The 10-bit z uses 511, and 1023 gives 512 / 511. The top value therefore lands a little above
  // 1, and the middle value gives exactly 0.
  const float big = 1024.0f / 1023.0f, big_z = 512.0f / 511.0f;
  EXPECT_EQ(decode_one(u32_part(header_of(4, 0, 1), {0})), (Key{-1, -1, -1, 0}));
  EXPECT_EQ(decode_one(u32_part(header_of(4, 0, 1), {0xFFFFFFFFu})), (Key{big, big, big_z, 0}));
  EXPECT_EQ(decode_one(u32_part(header_of(4, 0, 1), {1023u << 21 | 1023u << 10 | 511u})), (Key{0, 0, 0, 0}));
  // Format 2: 0 gives -1, 65535 a little above 1.
  ByteWriter fixed;
  // Flag 1 stores x alone, so each key is a single u16. It decodes as value / 32767 - 1, which
  // takes 65535 to 32768 / 32767, about 1.0000305.
  fixed.u32(header_of(2, 1, 2));
  fixed.u16(0);
  fixed.u16(65535);
  auto decoded = decode_anim_keys(fixed.bytes, 0, 30, false);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->keys[0][0], -1.0f);
  EXPECT_NEAR(decoded->keys[1][0], 1.0000305f, 1e-7f);
  EXPECT_EQ(decoded->keys[1][1], 0.0f);
  // Format 3 with x and y only: a 16-byte range block, every z 0.
  ByteWriter ranged;
  ranged.u32(header_of(3, 3, 1));
  // Each stored component has a pair of floats, its centre and then its half-range. With all bits
  // set, x becomes 10 + 2 x 1024 / 1023 and y becomes -4 + 0.5 x 1024 / 1023.
  for (float f : {10.0f, 2.0f, -4.0f, 0.5f}) ranged.f32(f);
  ranged.u32(0xFFFFFFFFu);
  EXPECT_EQ(decode_one(ranged.bytes), (Key{10 + 2 * big, -4 + 0.5f * big, 0, 0}));
}

TEST(AnimKeys, RotationsRebuildW) {
  ByteWriter w;
  w.u32(header_of(1, 0, 3));
  // Three keys with different sums of squares: 0.36 + 0.64 leaves nothing for w, 1 + 1 leaves -1,
  // which has no real root, and 0.36 leaves 0.64, whose root is 0.8. The first check is loose
  // because a rounding error near 1e-7 grows to about 3e-4 under the root.
  for (float f : {0.6f, 0.0f, 0.8f, 1.0f, 1.0f, 0.0f, 0.0f, 0.6f, 0.0f}) w.f32(f);
  auto keys = decode_anim_keys(w.bytes, 0, 30, true);
  ASSERT_TRUE(keys);
  EXPECT_NEAR(keys->keys[0][3], 0.0f, 1e-3f);
  EXPECT_EQ(keys->keys[1][3], 0.0f) << "the root of a negative is taken as 0";
  EXPECT_FLOAT_EQ(keys->keys[2][3], 0.8f);
}

TEST(AnimKeys, KeyTimesFollowTheKeysAligned) {
  // One key with the times bit: no times.
  AnimPartSpec single;
  single.keys = {{1, 2, 3, 0}};
  single.times = {0};
  single.component_flags = 1;
  auto one = decode_anim_keys(fixtures::encode_anim_part(single, false, 30), 0, 30, false);
  ASSERT_TRUE(one);
  EXPECT_FALSE(one->times);
  // Ten keys of 2 bytes (format 2, x only) in a 300-frame sequence: ten u16 frame
  // numbers after 2 bytes of alignment; in a 30-frame one, ten bytes.
  for (int32_t frames : {300, 30}) {
    // The frame numbers run up to 9 x 29 = 261 in the long sequence, which a byte could not hold,
    // and up to 9 x 3 = 27 in the short one.
    AnimPartSpec part;
    part.format = 2;
    part.component_flags = 1;
    for (int k = 0; k < 10; ++k) {
      part.keys.push_back({0.1f * float(k), 0, 0, 0});
      part.times.push_back(uint16_t(k * (frames == 300 ? 29 : 3)));
    }
    auto bytes = fixtures::encode_anim_part(part, false, frames);
    // The header and keys fill 4 + 20 = 24 bytes, already a multiple of 4, so the times start
    // right there. Ten u16 times bring the part to 44 bytes; ten byte-wide times take 10 and are
    // padded to 12, for 36.
    EXPECT_EQ(bytes.size(), frames == 300 ? 4u + 20 + 0 + 20 : 4u + 20 + 0 + 12) << frames;
    auto keys = decode_anim_keys(bytes, 0, frames, false);
    ASSERT_TRUE(keys);
    ASSERT_TRUE(keys->times);
    std::vector<float> want(part.times.begin(), part.times.end());
    EXPECT_EQ(*keys->times, want) << frames;
    // Four bytes are enough to reach real times in both cases. The short sequence ends in 2 bytes
    // of padding, so removing only those would cut no time off.
    bytes.resize(bytes.size() - 4);
    EXPECT_FALSE(decode_anim_keys(bytes, 0, frames, false)) << "times that run past the data";
  }
}

TEST(AnimKeys, KeylessFormatsHoldOneKeyUnlessTimed) {
  struct Case {
    uint32_t header;
    size_t times_bytes;
    std::optional<size_t> keys;  // none: the part does not decode
  };
  // Formats 6, 7 and 15 carry no key data, so an untimed count has no bytes to back it and is
  // capped at one key; a count of 0 stays 0. With the times bit, 3 keys need 3 time bytes, padded
  // to 4, while 0xFFFFFF keys would need far more than the 4 given.
  const Case cases[] = {
      {header_of(6, 0, 0xFFFFFF), 0, 1},     // 16.7 million keys asked for, one kept
      {header_of(15, 7, 5), 0, 1},
      {header_of(7, 0, 0), 0, 0},
      {header_of(6, 0, 3, true), 4, 3},      // with times their bytes hold the count
      {header_of(6, 0, 0xFFFFFF, true), 4, std::nullopt},
  };
  for (const auto& c : cases) {
    for (bool rotation : {false, true}) {
      auto keys = decode_anim_keys(part_bytes(c.header, c.times_bytes, 1), 0, 30, rotation);
      ASSERT_EQ(keys.has_value(), c.keys.has_value()) << std::hex << c.header;
      if (!keys) continue;
      ASSERT_EQ(keys->keys.size(), *c.keys) << std::hex << c.header;
      // A key without data is the identity for its kind: (0, 0, 0, 1) for a rotation, zeros for a
      // translation.
      for (const auto& k : keys->keys) EXPECT_EQ(k, (Key{0, 0, 0, rotation ? 1.0f : 0.0f}));
      EXPECT_EQ(keys->times.has_value(), c.times_bytes > 0);
    }
  }
}

TEST(AnimKeys, FormatsWithoutAKnownLayoutAreRefused) {
  // The refusal depends on the format alone: 16 spare bytes do not help, and neither does a count
  // of 0. Format 5 still has a known size when parts are placed, so a sequence can pass placement
  // and be refused here.
  for (uint32_t format : {0u, 5u}) {
    EXPECT_FALSE(decode_anim_keys(part_bytes(header_of(format, 0, 1), 16), 0, 30, true)) << format;
    EXPECT_FALSE(decode_anim_keys(part_bytes(header_of(format, 0, 0)), 0, 30, false)) << format;
  }
}

TEST(AnimKeys, PartsThatDoNotFit) {
  EXPECT_FALSE(decode_anim_keys(Bytes{1, 2, 3}, 0, 30, true)) << "no room for the header";
  // The part is 4 bytes long, so a header at offset 1 would need a fifth. The next offset, 2^40,
  // does not fit in 32 bits and must not be cut down to 0.
  EXPECT_FALSE(decode_anim_keys(part_bytes(header_of(6, 0, 0)), 1, 30, true));
  EXPECT_FALSE(decode_anim_keys(part_bytes(header_of(6, 0, 0)), uint64_t(1) << 40, 30, true));
  // A format 1 key with all components takes 3 x 4 = 12 bytes, so two keys need exactly 24 after
  // the header. Format 3 needs 24 bytes of ranges and 4 for its one key.
  EXPECT_FALSE(decode_anim_keys(part_bytes(header_of(1, 0, 2), 23), 0, 30, true)) << "a byte short of two keys";
  EXPECT_TRUE(decode_anim_keys(part_bytes(header_of(1, 0, 2), 24), 0, 30, true));
  EXPECT_FALSE(decode_anim_keys(part_bytes(header_of(3, 0, 1), 27), 0, 30, true)) << "range and key: 28 bytes";
  EXPECT_FALSE(decode_anim_keys(part_bytes(header_of(4, 0, 0xFFFFFF), 64), 0, 30, true));
}

// ---------------------------------------------------------------------------------
// Placing the parts.

TEST(PlaceTrackData, KeyBytesByHeader) {
  struct Case {
    uint32_t header;
    size_t key_bytes;
  };
  // Key sizes follow from the header. Format 2 takes 2 bytes per stored component: 2 keys x 3 x 2
  // = 12. Formats 4 and 5 take 4 bytes a key whatever the flags say, and formats 0 and 9 count no
  // key bytes at all, even with a count of 3.
  const Case cases[] = {
      {0x17000003, 36},             // format 1, x y z, 3 keys
      {0x20000002, 12},             // format 2, all components, 2 keys
      {header_of(3, 3, 2), 16 + 8},  // format 3, x and y: a 16-byte range block
      {header_of(4, 1, 3), 12},
      {header_of(5, 0, 3), 12},
      {header_of(0, 0, 3), 0},
      {header_of(9, 0, 3), 0},
  };
  for (const auto& c : cases) {
    // The stream holds the part and then a second one; they are placed the other way
    // round, so the second part's header lands at 0 only when the first part's size was
    // counted right.
    const uint32_t second = header_of(6, 0, 0);
    Bytes stream = concat({part_bytes(c.header, c.key_bytes, 0x40), part_bytes(second)});
    const int32_t first_size = int32_t(4 + c.key_bytes);
    // Track offsets come in pairs, translation and then rotation, and the stream is consumed in
    // that order. Here the translation goes to 4 and the rotation to 0.
    const std::vector<int32_t> offsets = {4, 0};
    auto placed = place_track_data(stream, offsets, {}, 1, 30);
    ASSERT_TRUE(placed) << std::hex << c.header;
    Bytes want = concat({part_bytes(second), part_bytes(c.header, c.key_bytes, 0x40)});
    EXPECT_EQ(*placed, want) << std::hex << c.header;
    EXPECT_EQ(placed->size(), size_t(first_size + 4));
  }
}

TEST(PlaceTrackData, TimesAlignmentAndScaleParts) {
  // Track 0: a timed part of 3 one-byte-wide keys (format 2, x only), 3 times; its
  // scale part is the scale offset at 0 x strip size. Track 1 has no translation and
  // its scale offset at 1 x 2.
  ByteWriter timed;
  // The part adds up to 16 bytes: header 4, keys 6, padding 2, times 3, padding 1. The padding
  // holds nonzero values, so the comparison shows that it is copied along and not cleared.
  timed.u32(header_of(2, 1, 3, true));
  timed.u16(1);
  timed.u16(2);
  timed.u16(3);
  timed.u16(0xAAAA);  // alignment before the times
  timed.u8(0);
  timed.u8(5);
  timed.u8(9);
  timed.u8(0xBB);  // alignment after them
  const Bytes rotation = part_bytes(header_of(6, 0, 0));
  const Bytes scale0 = part_bytes(header_of(1, 1, 1), 4, 0x10);
  const Bytes scale1 = part_bytes(header_of(1, 1, 1), 4, 0x20);
  // The stream is read track by track, each in the order translation, rotation, scale, and an
  // absent part consumes nothing. The sizes are 16, 4, 8, 4 and 8, 40 bytes in all, and the placed
  // list has the same length.
  Bytes stream = concat({timed.bytes, rotation, scale0, rotation, scale1});
  // Placed: scale1 | rotation 1 | timed | rotation 0 | scale0.
  const std::vector<int32_t> track_offsets = {12, 28, -1, 8};
  // With a strip size of 2, track 0 uses entry 0 and track 1 entry 2, so scale0 goes to 32 and
  // scale1 to 0. The -7 and 99999 are never used; taking 99999 as an offset would fail.
  const std::vector<int32_t> scale_offsets = {32, -7, 0, 99999};
  auto placed = place_track_data(stream, track_offsets, scale_offsets, 2, 30);
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, concat({scale1, rotation, timed.bytes, rotation, scale0}));
  // With a strip size of 0 the scale offsets are taken one a track: track 1 takes the
  // negative one at 1 and places no scale part.
  placed = place_track_data(stream, track_offsets, scale_offsets, 0, 30);
  ASSERT_TRUE(placed);
  // scale1 is not consumed from the stream, and the 8 bytes where it would have gone stay zero.
  // The list keeps the stream's length, so gaps read as zeros.
  EXPECT_EQ(*placed, concat({Bytes(8, 0), rotation, timed.bytes, rotation, scale0}));
}

TEST(PlaceTrackData, PartsThatDoNotFit) {
  const Bytes part = part_bytes(header_of(1, 1, 2), 8);  // 12 bytes
  struct Case {
    const char* label;
    Bytes stream;
    std::vector<int32_t> offsets;
    bool fits;
  };
  // The placed list is as long as the stream, here 12 bytes. A header at 9 would end at 13, and a
  // part at 4 would end at 16. With both offsets at 0, the first part uses up the stream and
  // leaves no header for the second. A lone third offset belongs to no pair and is not used.
  const Case cases[] = {
      {"at the very end", part, {0, -1}, true},
      {"header past the list", part, {9, -1}, false},
      {"keys past the list", part, {4, -1}, false},
      {"a second part the stream lacks", part, {0, 0}, false},
      {"keys past the stream", Bytes(part.begin(), part.begin() + 8), {0, -1}, false},
      {"an odd offset count leaves the last offset", part, {0, -1, 5}, true},
      // A part of 6 bytes placed at 2: its closing alignment is cut at the end.
      {"alignment cut short", part_bytes(header_of(6, 0, 0), 2), {2, -1}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(place_track_data(c.stream, c.offsets, {}, 1, 30).has_value(), c.fits) << c.label;
  }
}

// ---------------------------------------------------------------------------------
// Sequences.

// A part whose keys hold 0 in the components it does not store, as they decode.
AnimPartSpec part_of(uint8_t format, std::vector<Key> keys, std::vector<uint16_t> times = {}, uint8_t flags = 0) {
  for (auto& k : keys) {
    for (size_t c = 0; c < 3; ++c) {
      // Zeroing the dropped components lets the spec itself serve as the expected result;
      // otherwise random values would be compared with decoded zeros. Flags of 0 store everything,
      // so those keys are left alone.
      if (flags != 0 && ((flags >> c) & 1) == 0) k[c] = 0;
    }
  }
  AnimPartSpec part;
  part.format = format;
  part.component_flags = flags;
  part.keys = std::move(keys);
  part.times = std::move(times);
  return part;
}

// Builds three tracks that together mix formats 1, 2, 3, 4 and 6, timed and untimed parts, partial
// flags and a scale part. Bone indices 0, 4 and 9 leave gaps, so a track's index and its bone
// cannot be confused. `frames` must exceed 8 to keep the spine's times ascending.
AnimSequenceSpec sample_sequence(int32_t frames) {
  std::mt19937 random(11);
  AnimSequenceSpec spec;
  spec.num_frames = frames;
  spec.sequence_length = float(frames) / 30.0f;
  spec.skeleton_path = "/Game/Characters/Skeleton";
  const uint16_t last = uint16_t(frames - 1);
  AnimTrackSpec root;
  root.bone_index = 0;
  root.translation = part_of(1, random_keys(random, 3, false, 90), {0, uint16_t(last / 3), last});
  // One key per frame and no times, so the key count follows the sequence length.
  root.rotation = part_of(3, random_keys(random, uint32_t(frames), true, 1));
  AnimTrackSpec spine;
  spine.bone_index = 4;
  spine.rotation = part_of(4, random_keys(random, 5, true, 1), {0, 2, 3, 7, last});
  // Format 2 holds only -1..1, hence the scale of 0.5; flag 2 keeps y alone.
  spine.translation = part_of(2, random_keys(random, 2, false, 0.5f), {}, 2);
  spine.scale = part_of(1, {{1, 1, 1, 0}});
  AnimTrackSpec hand;
  hand.bone_index = 9;
  hand.rotation = part_of(6, {{0, 0, 0, 1}});
  hand.translation = part_of(3, random_keys(random, 4, false, 30), {}, 5);
  spec.tracks = {root, spine, hand};
  return spec;
}

void expect_track(const AnimTrack& track, const AnimTrackSpec& spec, const std::string& label) {
  EXPECT_EQ(track.bone_index, spec.bone_index) << label;
  // Shared by translations and rotations, with `key_at` bringing both to four floats. The
  // assertion on the key count leaves only this lambda, so a mismatch in one part does not stop
  // the check of the other.
  auto compare = [&](const std::optional<AnimPartSpec>& part, size_t decoded_keys, auto key_at,
                     const std::optional<std::vector<float>>& times, bool rotation) {
    if (!part) {
      EXPECT_EQ(decoded_keys, 0u) << label;
      EXPECT_FALSE(times) << label;
      return;
    }
    ASSERT_EQ(decoded_keys, part->keys.size()) << label;
    // A single key carries no times even if the spec lists one, so times are expected from two
    // entries up.
    EXPECT_EQ(times.has_value(), part->times.size() >= 2) << label;
    if (times) {
      EXPECT_EQ(*times, std::vector<float>(part->times.begin(), part->times.end())) << label;
    }
    for (size_t k = 0; k < decoded_keys; ++k) {
      Key want = part->keys[k];
      if (rotation && want[3] < 0) {
        for (float& c : want) c = -c;
      }
      for (size_t c = 0; c < (rotation ? 4u : 3u); ++c) {
        // Format 1 is close to exact. The 0.05 covers the coarsest other case, a z in format 3
        // with a half-range of up to 30: 30 x 0.5 / 511 is about 0.03.
        EXPECT_NEAR(key_at(k)[c], want[c], part->format == 1 ? 1e-6f : 0.05f) << label << " key " << k;
      }
    }
  };
  compare(spec.translation, track.translation_keys.size(),
          [&](size_t k) { return Key{track.translation_keys[k][0], track.translation_keys[k][1], track.translation_keys[k][2], 0}; },
          track.translation_key_times, false);
  compare(spec.rotation, track.rotation_keys.size(), [&](size_t k) { return track.rotation_keys[k]; },
          track.rotation_key_times, true);
}

TEST(AnimSequence, WriterSequencesReadBack) {
  // The two lengths make the writer use both widths of key times, since the last frame is 29 in
  // one and 299 in the other.
  for (int32_t frames : {30, 300}) {
    for (bool reversed : {false, true}) {
      for (uint32_t strip : {0u, 1u, 3u}) {
        AnimSequenceSpec spec = sample_sequence(frames);
        spec.reversed_placement = reversed;
        spec.strip_size = strip;
        spec.filler_bytes = strip * 5;
        const std::string label = std::to_string(frames) + " frames, reversed " + std::to_string(reversed) +
                                  ", strip " + std::to_string(strip);
        auto sequence = import_spec(spec);
        // The message is only evaluated when the assertion fails, so error() is not called on a
        // successful result.
        ASSERT_TRUE(sequence) << label << ": " << sequence.error();
        EXPECT_EQ(sequence->frame_count, frames);
        EXPECT_EQ(sequence->sequence_length, *spec.sequence_length);
        EXPECT_FALSE(sequence->additive);
        EXPECT_FALSE(sequence->retarget_source);
        ASSERT_EQ(sequence->tracks.size(), spec.tracks.size()) << label;
        for (size_t t = 0; t < spec.tracks.size(); ++t) {
          expect_track(sequence->tracks[t], spec.tracks[t], label + " track " + std::to_string(t));
        }
      }
    }
  }
}

TEST(AnimSequence, PropertiesAndTheirDefaults) {
  struct Case {
    const char* label;
    std::optional<std::string> additive_type;
    std::optional<std::string> retarget_source;
    bool additive;
    std::optional<std::string> source;
  };
  // The additive flag is set by a type other than AAT_None. A retarget source of None means no
  // source, whatever its case, and a real name comes back in lower case.
  const Case cases[] = {
      {"none set", std::nullopt, std::nullopt, false, std::nullopt},
      {"AAT_None", "AAT_None", "None", false, std::nullopt},
      {"another type", "AAT_LocalSpaceBase", "NONE", true, std::nullopt},
      {"a source", "AAT_RotationOffsetMeshSpace", "Tall_Body", true, "tall_body"},
  };
  for (const auto& c : cases) {
    // Nothing else is set in this spec, so the frame count of 1, the length of 0 and the empty
    // track list are the values the import falls back on.
    AnimSequenceSpec spec;
    spec.additive_type = c.additive_type;
    spec.retarget_source = c.retarget_source;
    auto sequence = import_spec(spec);
    ASSERT_TRUE(sequence) << c.label << ": " << sequence.error();
    EXPECT_EQ(sequence->frame_count, 1) << c.label;
    EXPECT_EQ(sequence->sequence_length, 0.0f) << c.label;
    EXPECT_EQ(sequence->additive, c.additive) << c.label;
    EXPECT_EQ(sequence->retarget_source, c.source) << c.label;
    EXPECT_TRUE(sequence->tracks.empty()) << c.label;
  }
}

TEST(AnimSequence, EveryErrorText) {
  const Bytes keyless = part_bytes(header_of(6, 0, 0));
  // A valid baseline: one track for bone 3, whose two header-only parts sit at 0 and 4. It is
  // imported once on its own, so each failure below comes from the one thing changed in its copy.
  RawNative sound;
  sound.track_offsets = {0, 4};
  sound.track_map = {3};
  sound.stream = concat({keyless, keyless});
  ASSERT_TRUE(import_anim_sequence(raw_sequence(sound.bytes())));

  // Keeps the first `keep` bytes of the native data. In the baseline, the track offsets follow
  // their count at 34, the scale count is at 42, the strip size at 46, the map count at 50, its
  // entry at 54, the stream length at 58 and the stream at 62. Cutting at 34 + 7 thus leaves the
  // second offset a byte short.
  auto cut_after = [](const RawNative& raw, size_t keep) {
    Bytes b = raw.bytes();
    b.resize(keep);
    return b;
  };
  RawNative no_encoding = sound;
  no_encoding.encoding = 0;
  RawNative out_of_place = sound;
  // The stream is 8 bytes long, so a header placed at 6 would end at 10.
  out_of_place.track_offsets = {0, 6};
  RawNative unpaired = sound;
  // Two tracks need four offsets and only two are given.
  unpaired.track_map = {3, 4};
  RawNative bad_translation = sound;
  bad_translation.track_offsets = {0, 4, 8, 12};
  bad_translation.track_map = {3, 4};
  // Format 0 counts no key bytes, so placement succeeds and the refusal comes from decoding. That
  // is why the error can name track 1 and its translation.
  bad_translation.stream = concat({keyless, keyless, part_bytes(header_of(0, 0, 1)), keyless});
  RawNative bad_rotation = sound;
  bad_rotation.stream = concat({keyless, part_bytes(header_of(5, 0, 1), 4)});
  bad_rotation.track_offsets = {0, 4};

  fixtures::SkeletonSpec skeleton;
  skeleton.skeleton.bones = {{"root", -1, {}}};
  const struct {
    Package package;
    std::string error;
  } cases[] = {
      {parse_written(fixtures::skeleton_package("Game/Skeleton", skeleton)), "no AnimSequence"},
      {raw_sequence({}), "no formats"},  // the properties alone
      {raw_sequence(cut_after(sound, 29)), "no formats"},
      {raw_sequence(no_encoding.bytes()), "key encoding 0 is not per-track"},
      {raw_sequence(cut_after(sound, 30)), "track offsets runs past the end"},
      {raw_sequence(cut_after(sound, 34 + 7)), "track offset runs past the end"},
      {raw_sequence(cut_after(sound, 42)), "scale offsets runs past the end"},
      {raw_sequence(cut_after(sound, 46)), "strip size runs past the end"},
      {raw_sequence(cut_after(sound, 50)), "track map runs past the end"},
      {raw_sequence(cut_after(sound, 56)), "track map entry runs past the end"},
      {raw_sequence(cut_after(sound, 58 + 5)), "no byte stream"},
      {raw_sequence(out_of_place.bytes()), "the per-track data does not fit its offsets"},
      {raw_sequence(unpaired.bytes()), "track offset"},
      {raw_sequence(bad_translation.bytes()), "track 1 translation"},
      {raw_sequence(bad_rotation.bytes()), "track 0 rotation"},
  };
  for (const auto& c : cases) {
    auto sequence = import_anim_sequence(c.package);
    ASSERT_FALSE(sequence) << c.error;
    EXPECT_EQ(sequence.error(), c.error);
  }

  // Properties that do not read.
  auto broken = raw_sequence(sound.bytes());
  // Three bytes cannot hold the first property, so reading fails before the native data is
  // reached.
  broken.exports[0].serial_size = 3;
  auto sequence = import_anim_sequence(broken);
  ASSERT_FALSE(sequence);
  EXPECT_EQ(sequence.error(), "unreadable properties");
}

TEST(AnimSequence, ScaleOffsetsTooFewOrNegativeAreNotErrors) {
  RawNative raw;
  // With the default strip size of 1, track 0 reads the -1 and track 1 has no entry at all. Both
  // simply mean no scale part.
  raw.scale_offsets = {-1};
  raw.track_map = {2, 5};
  // Track 0 has only a rotation, at 0, and track 1 only a translation, at 4, which checks that an
  // absent half stays empty without shifting the other.
  raw.track_offsets = {-1, 0, 4, -1};
  raw.stream = concat({part_bytes(header_of(6, 0, 1)), part_bytes(header_of(1, 4, 1), 4)});
  auto sequence = import_anim_sequence(raw_sequence(raw.bytes()));
  ASSERT_TRUE(sequence) << sequence.error();
  ASSERT_EQ(sequence->tracks.size(), 2u);
  EXPECT_EQ(sequence->tracks[0].rotation_keys, (std::vector<Key>{{0, 0, 0, 1}}));
  EXPECT_TRUE(sequence->tracks[0].translation_keys.empty());
  EXPECT_EQ(sequence->tracks[1].bone_index, 5u);
  EXPECT_EQ(sequence->tracks[1].translation_keys.size(), 1u);
  EXPECT_TRUE(sequence->tracks[1].rotation_keys.empty());
}

TEST(AnimSequence, TracksSharingAPartCannotMultiplyItsKeys) {
  // Every track places a header-only part at offset 0 and the last track a part of 100
  // keys over them, so each track would decode those 100 keys: far more keys than the
  // stream has bytes. The tracks within the stream's bytes decode; the next is refused.
  const size_t tracks = 40;
  RawNative raw;
  for (size_t t = 0; t < tracks; ++t) {
    raw.track_offsets.insert(raw.track_offsets.end(), {-1, 0});
    raw.track_map.push_back(uint32_t(t));
    raw.stream = concat({raw.stream, part_bytes(header_of(6, 0, 0))});
  }
  raw.stream = concat({raw.stream, part_bytes(header_of(4, 0, 100), 400)});
  raw.track_offsets.insert(raw.track_offsets.end(), {-1, 0});
  raw.track_map.push_back(uint32_t(tracks));
  const size_t length = raw.stream.size();  // 40 x 4 + 404 bytes
  auto sequence = import_anim_sequence(raw_sequence(raw.bytes()));
  ASSERT_FALSE(sequence);
  // The stream has 564 bytes and each track would decode 100 keys. Tracks 0 to 4 reach 500; track
  // 5 would bring the total to 600, so the error names 564 / 100 = 5.
  EXPECT_EQ(sequence.error(), "track " + std::to_string(length / 100) + " rotation");
}

TEST(AnimSequence, AHugeTrackMapReservesOnlyWhatItsOffsetsHold) {
  // A 10 MB export whose track map claims 2.5 million tracks while its offsets place one:
  // the import may hold about what the export holds, never a record per claimed track.
  RawNative raw;
  raw.track_offsets = {-1, 0};
  // Four bytes an entry make up the 10 MB, but the offsets cover only the first track, so the
  // import has to end with an error.
  raw.track_map.assign(2'500'000, 1);
  raw.stream = part_bytes(header_of(6, 0, 0));
  // Built before the measurement starts, so the peak covers the import alone.
  const Package package = raw_sequence(raw.bytes());
  bool refused = false;
  const int64_t peak = tavorin::testing::heap_peak_during([&] {
    auto sequence = import_anim_sequence(package);
    refused = !sequence && sequence.error() == "track offset";
  });
  EXPECT_TRUE(refused);
  // The limit is 40 MiB, under 17 bytes for each claimed track, so even a small record for each of
  // them would exceed it.
  EXPECT_LT(peak, int64_t(40) << 20) << "bytes held at the peak";
}

// ---------------------------------------------------------------------------------
// Locating frames.

TEST(LocateAnimFrame, KeysAndBlends) {
  const std::vector<float> spread = {0, 4, 10};
  const std::vector<float> early = {0, 4, 8};
  const std::vector<float> late = {2, 4, 8};
  const std::vector<float> flat = {3, 3, 3};
  struct Case {
    const char* label;
    uint64_t keys;
    int32_t frames;
    const std::vector<float>* times;
    float time;
    float length;
    AnimFrame expected;
  };
  // The expected values are the two keys and the blend between them. Without times, the position
  // is (keys - 1) x time / length: 4 x 0.6 = 2.4 gives keys 2 and 3 and a blend of 0.4. With
  // times, it is a frame number: 10 x 0.5 = 5 lies between 4 and 10, so the blend is 1 / 6. Frames
  // past the last time blend fully into the last key, and equal times give 0 instead of a division
  // by zero. Non-finite input falls back to the start.
  const Case cases[] = {
      {"even keys", 5, 5, nullptr, 0.5f, 1, {2, 3, 0}},
      {"between keys", 5, 5, nullptr, 0.6f, 1, {2, 3, 0.4f}},
      {"wraps forward", 5, 5, nullptr, 1.25f, 1, {1, 2, 0}},
      {"wraps back", 5, 5, nullptr, -0.25f, 1, {3, 4, 0}},
      {"one key", 1, 5, nullptr, 0.5f, 1, {0, 0, 0}},
      {"no keys", 0, 5, nullptr, 0.5f, 1, {0, 0, 0}},
      {"no length", 5, 5, nullptr, 0.7f, 0, {0, 1, 0}},
      {"negative length", 5, 5, nullptr, 0.7f, -2, {0, 1, 0}},
      {"one frame", 3, 1, nullptr, 0.5f, 1, {1, 2, 0}},
      {"times: between", 3, 11, &spread, 0.5f, 1, {1, 2, 1.0f / 6}},
      {"times: past the last", 3, 11, &early, 0.9f, 1, {1, 2, 1}},
      {"times: before the first", 3, 11, &late, 0, 1, {0, 1, 0}},
      {"times: all equal", 3, 11, &flat, 0.5f, 1, {1, 2, 0}},
      {"times shorter than the keys", 9, 11, &spread, 0.5f, 1, {1, 2, 1.0f / 6}},
      {"times longer than the keys", 2, 11, &spread, 0.5f, 1, {0, 1, 1}},
      {"NaN time", 5, 5, nullptr, nan, 1, {0, 1, 0}},
      {"infinite time", 5, 5, nullptr, -inf, 1, {0, 1, 0}},
      {"NaN length", 5, 5, nullptr, 0.5f, nan, {0, 1, 0}},
      {"infinite length", 5, 5, nullptr, -0.5f, inf, {0, 1, 0}},
      {"times and a NaN time", 3, 11, &late, nan, 1, {0, 1, 0}},
      // span x time overflows a float here; the frame is still found.
      {"a length near the float's range", 31, 31, nullptr, 1.5e38f, 3e38f, {15, 16, 0}},
      {"times and a length near the float's range", 3, 11, &spread, 1.5e38f, 3e38f, {1, 2, 1.0f / 6}},
  };
  for (const auto& c : cases) {
    std::optional<std::span<const float>> times;
    if (c.times) times = std::span<const float>(*c.times);
    AnimFrame frame = locate_anim_frame(c.keys, c.frames, times, c.time, c.length);
    EXPECT_EQ(frame.first, c.expected.first) << c.label;
    EXPECT_EQ(frame.second, c.expected.second) << c.label;
    EXPECT_NEAR(frame.blend, c.expected.blend, 1e-6f) << c.label;
    // A NaN fails both comparisons, so this also rules out a blend that is not a number.
    EXPECT_TRUE(frame.blend >= 0 && frame.blend <= 1) << c.label;
  }
}

// The frame position is span x time / length, in that order, so a pose sampled here
// matches the same arithmetic done anywhere else to the last bit.
TEST(LocateAnimFrame, PositionRoundsAsSpanTimesTimeOverLength) {
  // One time on each whole frame makes every interval 1 wide, so the path with times must give the
  // same bits as the one without.
  const std::vector<float> even = {0, 1, 2, 3};
  struct Case {
    const char* label;
    const std::vector<float>* times;
  };
  const Case cases[] = {{"no times", nullptr}, {"times", &even}};
  for (const Case& c : cases) {
    std::optional<std::span<const float>> times;
    if (c.times) times = std::span<const float>(*c.times);
    // 3 x 0.0411 / 0.1 rounds to 1.23300004; 3 x (0.0411 / 0.1) would give 1.23299992.
    const AnimFrame frame = locate_anim_frame(4, 4, times, 0.0410999991f, 0.100000001f);
    EXPECT_EQ(frame.first, 1u) << c.label;
    EXPECT_EQ(frame.second, 2u) << c.label;
    // Compared exactly on purpose: a tolerance would hide the last-bit difference that the order
    // of the operations makes.
    EXPECT_EQ(frame.blend, 0.23300004f) << c.label;
  }
}

}  // namespace
}  // namespace tavorin::import
