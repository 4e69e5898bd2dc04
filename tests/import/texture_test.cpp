#include "import/texture.hpp"

#include <gtest/gtest.h>
#include <squish.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "fixtures/texture_writer.hpp"
#include "parse_written.hpp"

namespace tavorin::import {
namespace {

using archive::Package;
using fixtures::MipPlace;
using fixtures::TextureFormat;
using fixtures::TextureSpec;
using Bytes = std::vector<uint8_t>;

using testing::parse_written;

Package texture(const TextureSpec& spec) { return parse_written(fixtures::texture_package("Game/T_Test", spec)); }

// ---------------------------------------------------------------------------------
// Decoders against libsquish.

Bytes squish_decode(const Bytes& blocks, int width, int height, int flags) {
  return fixtures::squish_decode(blocks, uint32_t(width), uint32_t(height), flags);
}

// RGB565 channels widen by rounding down here and by bit replication in libsquish:
// equal for some values, one below for the rest.
bool widening_agrees(uint16_t c) {
  auto agrees = [](uint32_t v, uint32_t bits) {
    uint32_t max = (1u << bits) - 1;
    uint32_t replicated = (v << (8 - bits)) | (v >> (2 * bits - 8));
    return v * 255 / max == replicated;
  };
  return agrees(c >> 11, 5) && agrees((c >> 5) & 63, 6) && agrees(c & 31, 5);
}

// Alpha identical; each colour channel equal to libsquish's or one below, and equal
// wherever every colour block's endpoints widen alike.
void expect_matches_squish(const Bytes& ours, const Bytes& theirs, bool endpoints_agree, const std::string& label) {
  ASSERT_EQ(ours.size(), theirs.size()) << label;
  for (size_t i = 0; i < ours.size(); ++i) {
    if (i % 4 == 3) {
      ASSERT_EQ(ours[i], theirs[i]) << label << " alpha of pixel " << i / 4;
    } else if (endpoints_agree) {
      ASSERT_EQ(ours[i], theirs[i]) << label << " byte " << i;
    } else {
      ASSERT_TRUE(ours[i] == theirs[i] || ours[i] + 1 == theirs[i])
          << label << " byte " << i << ": " << int(ours[i]) << " against " << int(theirs[i]);
    }
  }
}

void put_u16(Bytes& out, size_t at, uint16_t v) {
  out[at] = uint8_t(v);
  out[at + 1] = uint8_t(v >> 8);
}

struct BlockSet {
  const char* name;
  Bytes colour_blocks;  // 8 bytes each
  bool endpoints_agree;
};

// Hand-made colour blocks: both orders of the endpoints, equal endpoints, the extremes.
std::vector<BlockSet> colour_block_sets() {
  std::mt19937 random(1234);
  auto block = [](uint16_t c0, uint16_t c1, uint32_t indices) {
    Bytes b(8);
    put_u16(b, 0, c0);
    put_u16(b, 2, c1);
    for (int i = 0; i < 4; ++i) b[4 + size_t(i)] = uint8_t(indices >> (8 * i));
    return b;
  };
  auto join = [](std::initializer_list<Bytes> blocks) {
    Bytes out;
    for (const auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
    return out;
  };
  std::vector<BlockSet> sets;
  sets.push_back({"c0 > c1",
                  join({block(0xF800, 0x001F, 0xE4E4E4E4), block(0xFFFF, 0x0000, 0x1B1B1B1B),
                        block(0x07E0, 0x0020, 0xAAAA5555), block(0x8410, 0x4208, 0xFFFF0000)}),
                  false});
  sets.push_back({"c0 < c1",
                  join({block(0x001F, 0xF800, 0xE4E4E4E4), block(0x0000, 0xFFFF, 0xFFFFFFFF),
                        block(0x4208, 0x8410, 0x39393939), block(0x0001, 0x0002, 0xC6C6C6C6)}),
                  false});
  sets.push_back({"c0 = c1",
                  join({block(0x1234, 0x1234, 0xE4E4E4E4), block(0x0000, 0x0000, 0xFFFFFFFF),
                        block(0xFFFF, 0xFFFF, 0x1B1B1B1B), block(0x8410, 0x8410, 0x55AA55AA)}),
                  false});
  // Endpoints whose channels widen alike both ways (0, 1 to 3 and the maxima).
  sets.push_back({"agreeing endpoints",
                  join({block(0xF81F, 0x0841, 0xE4E4E4E4), block(0x0841, 0xF81F, 0x1B1B1B1B),
                        block(0x1082, 0xFFFF, 0x9C9C9C9C), block(0x0000, 0x18C3, 0x27272727)}),
                  true});
  Bytes random_blocks;
  for (int i = 0; i < 4 * 64; ++i) random_blocks.push_back(uint8_t(random()));
  sets.push_back({"random", random_blocks, false});
  for (const auto& set : sets) {
    if (!set.endpoints_agree) continue;
    for (size_t at = 0; at < set.colour_blocks.size(); at += 8) {
      EXPECT_TRUE(widening_agrees(uint16_t(set.colour_blocks[at] | set.colour_blocks[at + 1] << 8)));
      EXPECT_TRUE(widening_agrees(uint16_t(set.colour_blocks[at + 2] | set.colour_blocks[at + 3] << 8)));
    }
  }
  return sets;
}

// Alpha blocks of both modes, with random index bits.
Bytes alpha_blocks(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out;
  const uint8_t ends[][2] = {{255, 0}, {0, 255}, {200, 13}, {13, 200}, {77, 77}, {1, 0}, {0, 1}, {128, 127}};
  for (size_t i = 0; i < count; ++i) {
    out.push_back(ends[i % 8][0]);
    out.push_back(ends[i % 8][1]);
    for (int k = 0; k < 6; ++k) out.push_back(uint8_t(random()));
  }
  return out;
}

TEST(BlockDecoders, Dxt1MatchesLibsquish) {
  for (const auto& set : colour_block_sets()) {
    size_t blocks = set.colour_blocks.size() / 8;
    // The blocks as one row, as a square where they fill it, and in a 6 x 6 image.
    const std::pair<int, int> sizes[] = {{int(4 * blocks), 4}, {8, int(blocks / 2) * 4}, {6, 6}};
    for (auto [width, height] : sizes) {
      auto ours = decode_dxt1(set.colour_blocks, uint64_t(width), uint64_t(height));
      ASSERT_TRUE(ours);
      expect_matches_squish(*ours, squish_decode(set.colour_blocks, width, height, squish::kDxt1), set.endpoints_agree,
                            std::string(set.name) + " " + std::to_string(width) + "x" + std::to_string(height));
    }
  }
}

TEST(BlockDecoders, Dxt5MatchesLibsquish) {
  for (const auto& set : colour_block_sets()) {
    size_t count = set.colour_blocks.size() / 8;
    Bytes alphas = alpha_blocks(count, 99);
    Bytes blocks;
    for (size_t i = 0; i < count; ++i) {
      blocks.insert(blocks.end(), alphas.begin() + long(8 * i), alphas.begin() + long(8 * i + 8));
      blocks.insert(blocks.end(), set.colour_blocks.begin() + long(8 * i), set.colour_blocks.begin() + long(8 * i + 8));
    }
    const std::pair<int, int> sizes[] = {{int(4 * count), 4}, {6, 6}};
    for (auto [width, height] : sizes) {
      auto ours = decode_dxt5(blocks, uint64_t(width), uint64_t(height));
      ASSERT_TRUE(ours);
      expect_matches_squish(*ours, squish_decode(blocks, width, height, squish::kDxt5), set.endpoints_agree,
                            std::string(set.name) + " " + std::to_string(width) + "x" + std::to_string(height));
    }
  }
}

TEST(BlockDecoders, CompressedImagesMatchLibsquish) {
  // Blocks as libsquish's compressor makes them, at sizes that are not block multiples.
  const std::pair<uint32_t, uint32_t> sizes[] = {{64, 64}, {37, 21}, {6, 6}};
  const std::pair<TextureFormat, int> formats[] = {{TextureFormat::dxt1, squish::kDxt1},
                                                   {TextureFormat::dxt5, squish::kDxt5}};
  for (auto [width, height] : sizes) {
    auto image = fixtures::pattern_image(width, height, width);
    for (auto [format, flags] : formats) {
      Bytes blocks = fixtures::encode_pixels(image, format);
      auto ours =
          format == TextureFormat::dxt1 ? decode_dxt1(blocks, width, height) : decode_dxt5(blocks, width, height);
      ASSERT_TRUE(ours);
      expect_matches_squish(*ours, squish_decode(blocks, int(width), int(height), flags), false,
                            std::string(fixtures::pixel_format_name(format)) + " " + std::to_string(width));
    }
  }
}

TEST(BlockDecoders, Bc5ChannelsAreDxt5Alphas) {
  // Red and green each decode as libsquish decodes a DXT5 alpha block.
  const size_t count = 16;
  Bytes reds = alpha_blocks(count, 7);
  Bytes greens = alpha_blocks(count, 8);
  Bytes bc5, red_as_dxt5, green_as_dxt5;
  const uint8_t colour[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (size_t i = 0; i < count; ++i) {
    bc5.insert(bc5.end(), reds.begin() + long(8 * i), reds.begin() + long(8 * i + 8));
    bc5.insert(bc5.end(), greens.begin() + long(8 * i), greens.begin() + long(8 * i + 8));
    red_as_dxt5.insert(red_as_dxt5.end(), reds.begin() + long(8 * i), reds.begin() + long(8 * i + 8));
    red_as_dxt5.insert(red_as_dxt5.end(), colour, colour + 8);
    green_as_dxt5.insert(green_as_dxt5.end(), greens.begin() + long(8 * i), greens.begin() + long(8 * i + 8));
    green_as_dxt5.insert(green_as_dxt5.end(), colour, colour + 8);
  }
  auto ours = decode_bc5(bc5, 16, 16);
  ASSERT_TRUE(ours);
  Bytes red = squish_decode(red_as_dxt5, 16, 16, squish::kDxt5);
  Bytes green = squish_decode(green_as_dxt5, 16, 16, squish::kDxt5);
  for (size_t p = 0; p < 256; ++p) {
    ASSERT_EQ((*ours)[4 * p], red[4 * p + 3]) << p;
    ASSERT_EQ((*ours)[4 * p + 1], green[4 * p + 3]) << p;
    ASSERT_EQ((*ours)[4 * p + 3], 255) << p;
    // Blue completes a unit normal.
    double x = (*ours)[4 * p] / 127.5 - 1, y = (*ours)[4 * p + 1] / 127.5 - 1;
    double z = std::sqrt(std::max(1 - x * x - y * y, 0.0));
    EXPECT_NEAR((*ours)[4 * p + 2], (z * 0.5 + 0.5) * 255, 0.5 + 1e-3) << p;
  }
}

// A BC5 block whose two channels are constant.
Bytes constant_bc5_block(uint8_t red, uint8_t green) {
  return {red, red, 0, 0, 0, 0, 0, 0, green, green, 0, 0, 0, 0, 0, 0};
}

TEST(BlockDecoders, Bc5Blue) {
  const struct {
    uint8_t red, green, blue;
  } cases[] = {{128, 128, 255}, {255, 255, 128}, {0, 0, 128}, {255, 128, 128}, {127, 127, 255}, {0, 128, 128}};
  for (const auto& c : cases) {
    auto pixels = decode_bc5(constant_bc5_block(c.red, c.green), 4, 4);
    ASSERT_TRUE(pixels);
    for (size_t p = 0; p < 16; ++p) {
      ASSERT_EQ(Bytes(pixels->begin() + long(4 * p), pixels->begin() + long(4 * p + 4)),
                (Bytes{c.red, c.green, c.blue, 255}))
          << int(c.red) << ", " << int(c.green);
    }
  }
}

TEST(BlockDecoders, Bc5NeedsExactlyItsBlocks) {
  Bytes four_blocks(64, 0x80);
  EXPECT_TRUE(decode_bc5(four_blocks, 8, 8));
  EXPECT_TRUE(decode_bc5(four_blocks, 5, 5));
  EXPECT_TRUE(decode_bc5(four_blocks, 16, 1));
  EXPECT_FALSE(decode_bc5(four_blocks, 4, 4)) << "too many bytes";
  EXPECT_FALSE(decode_bc5(four_blocks, 12, 12)) << "too few bytes";
  EXPECT_FALSE(decode_bc5(four_blocks, 0, 16));
  EXPECT_FALSE(decode_bc5(four_blocks, 16, 0));
  EXPECT_FALSE(decode_bc5(four_blocks, uint64_t(1) << 33, uint64_t(1) << 33)) << "sides whose product overflows";
  EXPECT_FALSE(decode_bc5({}, UINT64_MAX, 1));
  // A 6 x 6 image reads 2 x 2 blocks and writes only its own 36 pixels.
  auto six = decode_bc5(four_blocks, 6, 6);
  ASSERT_TRUE(six);
  EXPECT_EQ(six->size(), 6u * 6 * 4);
}

TEST(BlockDecoders, ShortDataLeavesTransparentBlack) {
  // A 16 x 4 DXT1 texture whose data stops after 3 blocks: the fourth stays zero.
  Bytes blocks;
  for (int i = 0; i < 3; ++i) blocks.insert(blocks.end(), {0xFF, 0xFF, 0x00, 0x00, 0, 0, 0, 0});
  blocks.insert(blocks.end(), {1, 2, 3});  // part of a block does not count
  auto pixels = decode_dxt1(blocks, 16, 4);
  ASSERT_TRUE(pixels);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      const uint8_t* p = &(*pixels)[(y * 16 + x) * 4];
      Bytes pixel(p, p + 4);
      EXPECT_EQ(pixel, x < 12 ? (Bytes{255, 255, 255, 255}) : (Bytes{0, 0, 0, 0})) << x << ", " << y;
    }
  }
  auto empty = decode_dxt5({}, 8, 8);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Bytes(8 * 8 * 4, 0));
}

TEST(BlockDecoders, Dxt1TransparentIndexAndDxt5FourColours) {
  // c0 = c1: index 3 is transparent black in DXT1, the second mix colour in DXT5.
  Bytes dxt1 = {0x1F, 0x00, 0x1F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  auto pixels = decode_dxt1(dxt1, 4, 4);
  ASSERT_TRUE(pixels);
  EXPECT_EQ(*pixels, Bytes(64, 0));
  Bytes dxt5 = {40, 40, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x1F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};  // c0 < c1
  pixels = decode_dxt5(dxt5, 4, 4);
  ASSERT_TRUE(pixels);
  for (size_t p = 0; p < 16; ++p) {
    // (e0 + 2 e1) / 3 with e0 black and e1 blue 255; alpha from the alpha block alone.
    EXPECT_EQ(Bytes(pixels->begin() + long(4 * p), pixels->begin() + long(4 * p + 4)), (Bytes{0, 0, 170, 40}));
  }
}

TEST(BlockDecoders, RefuseSizesBeyondTheLargestTexture) {
  const Bytes block(8, 0);
  const Bytes wide_block(16, 0);
  const std::pair<uint64_t, uint64_t> refused[] = {
      {uint64_t(1) << 31, uint64_t(1) << 31}, {8193, 1}, {1, 8193}, {UINT64_MAX, UINT64_MAX}, {uint64_t(1) << 62, 4}};
  for (auto [width, height] : refused) {
    EXPECT_FALSE(decode_dxt1(block, width, height)) << width << " x " << height;
    EXPECT_FALSE(decode_dxt5(wide_block, width, height)) << width << " x " << height;
  }
  auto widest = decode_dxt1(block, 8192, 1);
  ASSERT_TRUE(widest);
  EXPECT_EQ(widest->size(), 8192u * 4);
  auto none = decode_dxt1(block, 0, 5);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// ---------------------------------------------------------------------------------
// Mip choice and location.

TextureSpec chain_of(uint32_t size, MipPlace place = MipPlace::inline_payload) {
  TextureSpec spec;
  spec.image = fixtures::pattern_image(size, size, 1);
  spec.format = TextureFormat::g8;  // one byte per texel, so sizes show in the bytes
  spec.place = place;
  return spec;
}

TEST(MipChoice, ByLimitAndLocation) {
  using P = MipPlace;
  struct Case {
    const char* name;
    std::vector<MipPlace> places;  // for a 64 x 64 chain: 64, 32, 16, 8, 4, 2, 1
    MipPlace rest;
    uint64_t limit;
    bool skip_missing;
    std::optional<uint64_t> chosen_size;
  };
  const Case cases[] = {
      {"no limit", {}, P::inline_payload, UINT64_MAX, false, 64},
      {"limit at a size", {}, P::inline_payload, 32, false, 32},
      {"limit between sizes", {}, P::inline_payload, 20, false, 16},
      {"limit 0: the last located mip", {}, P::inline_payload, 0, false, 1},
      {"limit 0, smallest missing", {P::inline_payload, P::inline_payload}, P::bulk_missing, 0, false, 32},
      {"export data file", {}, P::export_file, 8, false, 8},
      {"bulk data file", {}, P::bulk_file, 16, false, 16},
      {"unused mip stepped over", {P::unused}, P::inline_payload, UINT64_MAX, false, 32},
      {"missing within the limit, flag clear",
       {P::inline_payload, P::bulk_missing},
       P::inline_payload,
       32,
       false,
       std::nullopt},
      {"missing within the limit, flag set", {P::inline_payload, P::bulk_missing}, P::inline_payload, 32, true, 16},
      {"missing beyond the limit", {P::bulk_missing, P::export_missing}, P::inline_payload, 20, false, 16},
      {"missing beyond, none within", {P::export_missing}, P::unused, 20, false, std::nullopt},
      {"nothing located", {}, P::bulk_missing, UINT64_MAX, true, std::nullopt},
      {"larger mips than the limit only", {}, P::inline_payload, 0, true, 1},
  };
  for (const auto& c : cases) {
    TextureSpec spec = chain_of(64, c.rest);
    spec.places = c.places;
    Package package = texture(spec);
    auto mip = read_bulk_data(package, 0, c.limit, c.skip_missing);
    ASSERT_EQ(mip.has_value(), c.chosen_size.has_value()) << c.name;
    if (!mip) continue;
    EXPECT_EQ(mip->width, *c.chosen_size) << c.name;
    EXPECT_EQ(mip->height, *c.chosen_size) << c.name;
    EXPECT_EQ(mip->pixel_format, "PF_G8") << c.name;
    auto chain = fixtures::mip_chain(spec.image);
    size_t level = size_t(std::log2(64.0 / double(*c.chosen_size)));
    EXPECT_EQ(mip->bytes, fixtures::encode_pixels(chain[level], TextureFormat::g8)) << c.name;
  }
}

TEST(MipChoice, BulkOffsetsEitherSideOfZero) {
  for (uint32_t padding : {0u, 1u << 16}) {
    TextureSpec spec = chain_of(16, MipPlace::bulk_file);
    spec.bulk_padding = padding;
    spec.object_guid = padding != 0;
    auto files = fixtures::texture_package("Game/T_Test", spec);
    Package package = parse_written(files);
    auto mip = read_bulk_data(package, 0, UINT64_MAX, false);
    ASSERT_TRUE(mip) << padding;
    EXPECT_EQ(mip->bytes, fixtures::encode_pixels(spec.image, TextureFormat::g8)) << padding;
    // Without its bulk data file the package locates none of them.
    package.bulk_bytes.clear();
    EXPECT_FALSE(read_bulk_data(package, 0, UINT64_MAX, true)) << padding;
  }
}

TEST(MipChoice, OffsetsThatOverflowAreNotLocated) {
  // The 8 x 8 mip's stored offset is replaced; the smaller mips are inline.
  const struct {
    int64_t offset;
    MipPlace place;
    bool located;
  } cases[] = {
      {INT64_MAX, MipPlace::bulk_file, false},   {INT64_MAX - 3, MipPlace::bulk_file, false},
      {INT64_MIN, MipPlace::export_file, false}, {INT64_MAX, MipPlace::export_file, false},
      {INT64_MIN, MipPlace::bulk_file, true},  // far below the file: counts as 0
      {-1, MipPlace::export_file, true},
  };
  for (const auto& c : cases) {
    TextureSpec spec = chain_of(8);
    spec.places = {c.place};
    spec.stored_offset = c.offset;
    auto mip = read_bulk_data(texture(spec), 0, UINT64_MAX, true);
    ASSERT_TRUE(mip) << c.offset;
    EXPECT_EQ(mip->width, c.located ? 8u : 4u) << c.offset;
  }
}

TEST(MipChoice, ExportIndexAndDamage) {
  Package package = texture(chain_of(8));
  EXPECT_TRUE(read_bulk_data(package, 0, UINT64_MAX, false));
  EXPECT_FALSE(read_bulk_data(package, 1, UINT64_MAX, false));
  EXPECT_TRUE(read_bulk_data_flagged(package, 0, 2));
  TextureSpec uncooked = chain_of(8);
  uncooked.cooked = false;
  EXPECT_FALSE(read_bulk_data(texture(uncooked), 0, UINT64_MAX, true));
  // A record cut short fails the read even after a mip was chosen.
  auto files = fixtures::texture_package("Game/T_Test", chain_of(8));
  Package cut = parse_written(files);
  const auto& entry = cut.exports[0];
  cut.exports[0].serial_size = int64_t(archive::export_data(cut, entry).size()) - 6;
  EXPECT_TRUE(read_bulk_data(cut, 0, UINT64_MAX, false)) << "the walk stops before the damage";
  EXPECT_FALSE(read_bulk_data(cut, 0, 0, false));
}

// ---------------------------------------------------------------------------------
// Import.

TEST(Texture2D, EveryFormatDecodes) {
  auto image = fixtures::pattern_image(24, 16, 9);
  for (size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
  for (TextureFormat format :
       {TextureFormat::g8, TextureFormat::b8g8r8a8, TextureFormat::dxt1, TextureFormat::dxt5, TextureFormat::bc5}) {
    TextureSpec spec;
    spec.image = image;
    spec.format = format;
    auto imported = import_texture2d(texture(spec), UINT64_MAX, true);
    const std::string name = fixtures::pixel_format_name(format);
    ASSERT_TRUE(imported) << name;
    EXPECT_EQ(imported->pixel_format, name);
    EXPECT_EQ(imported->width, 24u);
    EXPECT_EQ(imported->height, 16u);
    Bytes stored = fixtures::encode_pixels(image, format);
    Bytes expected;
    switch (format) {
      case TextureFormat::g8:
        for (uint8_t v : stored) expected.insert(expected.end(), {v, v, v, 255});
        break;
      case TextureFormat::b8g8r8a8:
        expected = image.pixels;
        break;
      case TextureFormat::dxt1:
        expected = *decode_dxt1(stored, 24, 16);
        break;
      case TextureFormat::dxt5:
        expected = *decode_dxt5(stored, 24, 16);
        break;
      case TextureFormat::bc5:
        expected = *decode_bc5(stored, 24, 16);
        break;
    }
    EXPECT_EQ(imported->pixels, expected) << name;
    // Lossy formats stay near the source.
    double error = 0;
    for (size_t i = 0; i < image.pixels.size(); ++i) {
      if (format == TextureFormat::bc5 && i % 4 >= 2) continue;
      if (format != TextureFormat::dxt5 && format != TextureFormat::b8g8r8a8 && i % 4 == 3) continue;
      if (format == TextureFormat::g8 && i % 4 != 0) continue;
      error += std::abs(int(imported->pixels[i]) - int(image.pixels[i]));
    }
    EXPECT_LT(error / double(image.pixels.size()), 12.0) << name;
  }
}

TEST(Texture2D, RefusedTextures) {
  auto spec_of = [](TextureFormat format, const char* stored_name) {
    TextureSpec spec;
    spec.image = fixtures::pattern_image(16, 16, 2);
    spec.format = format;
    spec.format_name = stored_name;
    spec.mip_count = 1;
    return spec;
  };
  const struct {
    const char* name;
    TextureSpec spec;
  } cases[] = {
      {"G8 of the wrong length", spec_of(TextureFormat::b8g8r8a8, "PF_G8")},
      {"B8G8R8A8 of the wrong length", spec_of(TextureFormat::g8, "PF_B8G8R8A8")},
      {"BC5 of the wrong length", spec_of(TextureFormat::dxt1, "PF_BC5")},
      {"an unknown format", spec_of(TextureFormat::b8g8r8a8, "PF_FloatRGBA")},
  };
  for (const auto& c : cases) EXPECT_FALSE(import_texture2d(texture(c.spec), UINT64_MAX, true)) << c.name;

  // Sides below 4.
  TextureSpec small = chain_of(16);
  EXPECT_TRUE(import_texture2d(texture(small), 4, false));
  EXPECT_FALSE(import_texture2d(texture(small), 3, false));
  TextureSpec thin;
  thin.image = fixtures::pattern_image(64, 2, 3);
  thin.format = TextureFormat::b8g8r8a8;
  thin.mip_count = 1;
  EXPECT_FALSE(import_texture2d(texture(thin), UINT64_MAX, false));
}

TEST(Texture2D, BlockLevelsMustHoldTheirBlocks) {
  // A 10 x 6 image is 3 x 2 blocks: 48 bytes of DXT1, 96 of DXT5 or BC5. Bytes past the
  // last block are never read; BC5 takes exactly its blocks.
  const struct {
    TextureFormat format;
    int32_t change;  // bytes added to the stored level
    bool imported;
  } cases[] = {
      {TextureFormat::dxt1, -8, false}, {TextureFormat::dxt1, -1, false}, {TextureFormat::dxt1, 0, true},
      {TextureFormat::dxt1, 8, true},   {TextureFormat::dxt5, -16, false}, {TextureFormat::dxt5, -1, false},
      {TextureFormat::dxt5, 0, true},   {TextureFormat::dxt5, 16, true},  {TextureFormat::bc5, -16, false},
      {TextureFormat::bc5, -1, false},  {TextureFormat::bc5, 0, true},    {TextureFormat::bc5, 16, false},
  };
  for (const auto& c : cases) {
    TextureSpec spec;
    spec.image = fixtures::pattern_image(10, 6, 4);
    spec.format = c.format;
    spec.mip_count = 1;
    spec.top_payload_change = c.change;
    const std::string name = std::string(fixtures::pixel_format_name(c.format)) + " with " + std::to_string(c.change) +
                             " bytes beyond its blocks";
    auto imported = import_texture2d(texture(spec), UINT64_MAX, false);
    ASSERT_EQ(bool(imported), c.imported) << name;
    if (!imported) continue;
    const Bytes blocks = fixtures::encode_pixels(spec.image, c.format);
    const auto want = c.format == TextureFormat::dxt1   ? decode_dxt1(blocks, 10, 6)
                      : c.format == TextureFormat::dxt5 ? decode_dxt5(blocks, 10, 6)
                                                        : decode_bc5(blocks, 10, 6);
    EXPECT_EQ(imported->pixels, want) << name;
  }
}

TEST(Texture2D, FewBytesClaimingALargeLevelAreRefused) {
  // A level of 4349 x 4096 claimed by a few hundred stored bytes: decoding it would make
  // a blank image of 71 MB.
  for (TextureFormat format : {TextureFormat::dxt1, TextureFormat::dxt5, TextureFormat::bc5}) {
    TextureSpec spec;
    spec.image = fixtures::pattern_image(16, 16, 6);
    spec.format = format;
    spec.mip_count = 1;
    spec.top_sides = {4349, 4096};
    const Package package = texture(spec);
    auto mip = read_bulk_data(package, 0, UINT64_MAX, false);
    ASSERT_TRUE(mip);
    EXPECT_EQ(mip->width, 4349u);
    EXPECT_FALSE(import_texture2d(package, UINT64_MAX, false)) << fixtures::pixel_format_name(format);
  }
}

TEST(Texture2D, OnlyTheFirstTextureExportIsTried) {
  TextureSpec broken = chain_of(16);
  broken.cooked = false;
  const TextureSpec sound = chain_of(16);
  const TextureSpec broken_first[] = {broken, sound};
  const TextureSpec sound_first[] = {sound, broken};
  EXPECT_FALSE(
      import_texture2d(parse_written(fixtures::texture_package("Game/T_Two", broken_first)), UINT64_MAX, true));
  EXPECT_TRUE(import_texture2d(parse_written(fixtures::texture_package("Game/T_Two", sound_first)), UINT64_MAX, true));
  EXPECT_FALSE(import_texture2d(Package{}, UINT64_MAX, true));
}

TEST(Texture2D, BgraConversion) {
  EXPECT_EQ(bgra_to_rgba(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}), (Bytes{3, 2, 1, 4, 7, 6, 5, 8, 9}));
  EXPECT_TRUE(bgra_to_rgba({}).empty());
}

}  // namespace
}  // namespace tavorin::import
