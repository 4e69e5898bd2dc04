/*
 * Checks the two sources of the lobby's ground fog, a compressed pack of three mipmapped textures
 * and a separate PNG image, and the GPU objects made from the pack. Each decoder runs on the
 * embedded data, then on input built here with a known fault, and the error text is compared.
 * Built packs are edited while still uncompressed and then go through packed() to
 * decode_lobby_fog_from, so the fault reaches the pack's own rules and not the decompressor. The
 * last test uploads the decoded pack and reads back textures, layout, samplers and bind group.
 */
#include "lobby_backdrop/lobby_fog.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <png.h>

#include "lobby/lobby_test_blobs.hpp"
#include "lobby/lobby_test_gpu.hpp"
#include "lobby_backdrop/lobby_blobs.hpp"

namespace tavorin::lobby {
namespace {

using lobby_data::flat_texture;
using testing::packed;

// Whatever is wrong with a pack, in its compressed stream or in its contents, the decoder answers
// with this one text, so the tests tell their cases apart by name, cut or size.
constexpr const char* fog_invalid = "The original lobby ground-fog textures are invalid.";

// The order flow, distortion, cloud is the order the decoder expects. Level counts are not checked
// here, so that a test can ask for a chain that is too short or too long.
std::vector<uint8_t> make_fog_pack(uint32_t flow_mips, uint32_t distortion_mips, uint32_t cloud_mips,
                                   uint8_t cloud_flag) {
  const std::vector<lobby_data::PackTexture> textures{
      flat_texture(32, flow_mips, 0, {128, 128, 255, 255}),
      flat_texture(1024, distortion_mips, 1, {10, 20, 30, 255}),
      flat_texture(1024, cloud_mips, cloud_flag, {200, 200, 200, 90}),
  };
  return lobby_data::fog_pack_bytes(textures);
}

// A well-formed pack of flat textures; the usual one is made once.
std::vector<uint8_t> flat_fog_pack(uint32_t flow_mips = 6, uint32_t distortion_mips = 9, uint32_t cloud_mips = 9,
                                   uint8_t cloud_flag = 3) {
  // Built on the first call, whatever shape that call asks for. It is returned by value, so a test
  // can damage its copy without spoiling the pack for the tests after it.
  static const std::vector<uint8_t> usual = make_fog_pack(6, 9, 9, 3);
  if (flow_mips == 6 && distortion_mips == 9 && cloud_mips == 9 && cloud_flag == 3) return usual;
  return make_fog_pack(flow_mips, distortion_mips, cloud_mips, cloud_flag);
}

TEST(LobbyFog, EmbeddedPackDecodes) {
  auto pack = decode_lobby_fog();
  ASSERT_TRUE(pack) << pack.error();
  const PackedTexture* textures[] = {&pack->flow, &pack->distortion, &pack->cloud};
  const uint32_t edges[] = {32, 1024, 1024};
  const size_t levels[] = {6, 9, 9};
  const bool srgb[] = {false, true, true};
  for (int i = 0; i < 3; ++i) {
    // Stops the test on a wrong level count, because the loop below indexes mips up to the
    // expected count.
    ASSERT_EQ(textures[i]->mips.size(), levels[i]) << i;
    EXPECT_EQ(textures[i]->srgb, srgb[i]) << i;
    for (size_t level = 0; level < levels[i]; ++level) {
      const auto& mip = textures[i]->mips[level];
      // Each level halves the edge: 1024 >> 8 is 4 for the ninth level of the large textures, and
      // 32 >> 5 is 1 for the sixth level of flow.
      EXPECT_EQ(mip.width, edges[i] >> level);
      EXPECT_EQ(mip.height, edges[i] >> level);
      EXPECT_EQ(mip.bytes.size(), size_t(mip.width) * mip.height * 4);
    }
  }
}

struct PackCase {
  const char* name;
  // Makes the pack before compression. Being a function, it builds its roughly 11 MB only when its
  // case runs, so the table does not hold sixteen packs at once.
  std::function<std::vector<uint8_t>()> inflated;
  bool passes;
};

// A chain must reach 4 x 4 or smaller and may not go on past 1 x 1: for 32 texels that allows four
// to six levels, for 1024 nine to eleven. The edited offsets follow the layout: eight bytes of
// magic, the texture count at 8, flow's flag at 9, then the first level's width at 11, height at
// 15, byte length at 19 and pixels from 23. That length must be 32 x 32 x 4 = 4096, so 4095 is
// refused.
TEST(LobbyFog, PackRules) {
  const PackCase cases[] = {
      {"flat pack", [] { return flat_fog_pack(); }, true},
      {"flow chain stopping at 4 x 4", [] { return flat_fog_pack(4); }, true},
      {"full distortion chain down to 1 x 1", [] { return flat_fog_pack(6, 11); }, true},
      {"one byte after the last texture", [] { auto b = flat_fog_pack(); b.push_back(0); return b; }, false},
      {"no flow levels", [] { return flat_fog_pack(0); }, false},
      {"seven levels for a 32-texel texture", [] { return flat_fog_pack(7); }, false},
      {"flow chain stopping at 8 x 8", [] { return flat_fog_pack(3); }, false},
      {"distortion chain stopping at 8 x 8", [] { return flat_fog_pack(6, 8); }, false},
      {"cloud flag 2 where 3 is expected", [] { return flat_fog_pack(6, 9, 9, 2); }, false},
      {"wrong magic", [] { auto b = flat_fog_pack(); b[7] = '2'; return b; }, false},
      {"two textures announced", [] { auto b = flat_fog_pack(); b[8] = 2; return b; }, false},
      {"flow flag 1", [] { auto b = flat_fog_pack(); b[9] = 1; return b; }, false},
      {"flow width 31", [] { auto b = flat_fog_pack(); testing::put_u32_at(b, 11, 31); return b; }, false},
      {"flow height 16", [] { auto b = flat_fog_pack(); testing::put_u32_at(b, 15, 16); return b; }, false},
      {"flow byte length one short", [] { auto b = flat_fog_pack(); testing::put_u32_at(b, 19, 4095); return b; }, false},
      {"flow byte length past the end", [] { auto b = flat_fog_pack(); testing::put_u32_at(b, 19, 0xFFFFFFFF); return b; }, false},
  };
  for (const auto& c : cases) {
    auto pack = decode_lobby_fog_from(packed(c.inflated()));
    if (c.passes) {
      // The message is evaluated only when the check fails, so error() is not asked of a pack that
      // decoded.
      EXPECT_TRUE(pack) << c.name << ": " << pack.error();
    } else {
      ASSERT_FALSE(pack) << c.name;
      EXPECT_EQ(pack.error(), fog_invalid) << c.name;
    }
  }
}

TEST(LobbyFog, PackCutAnywhereFails) {
  const auto whole = flat_fog_pack();
  // Inside the magic, the counts, a level header, the first level's pixels and the
  // last level's pixels.
  const size_t cuts[] = {0, 5, 8, 9, 10, 14, 23, 23 + 2048, whole.size() / 2, whole.size() - 30, whole.size() - 1};
  // The first level's 4096 bytes start at 23, so 23 + 2048 halves them. The last level is 4 x 4 x
  // 4 = 64 bytes, so taking 30 bytes or 1 byte off the end still cuts inside it.
  for (size_t cut : cuts) {
    // The cut is made before compression: the stream itself is whole, and the pack's reader has to
    // notice that bytes are lacking.
    auto pack = decode_lobby_fog_from(packed(std::span(whole).first(cut)));
    ASSERT_FALSE(pack) << cut;
    EXPECT_EQ(pack.error(), fog_invalid) << cut;
  }
}

// Here the compressed bytes are what is wrong, unlike in the tests above: nothing at all, a
// changed byte, a byte after the stream's end, half a stream, and a stream that inflates to one
// byte over the limit.
TEST(LobbyFog, DamagedStreamFails) {
  const auto blob = embedded_lobby_blobs().fog_pack;
  std::vector<uint8_t> flipped(blob.begin(), blob.end());
  flipped[flipped.size() / 2] ^= 0x55;
  std::vector<uint8_t> trailing(blob.begin(), blob.end());
  trailing.push_back(0);
  // Twelve megabytes of stored zeros after a valid pack pass the inflate limit.
  auto oversized = flat_fog_pack();
  oversized.resize(lobby_fog_inflate_limit_bytes + 1);
  const std::vector<uint8_t> blobs[] = {
      {}, flipped, trailing, std::vector<uint8_t>(blob.begin(), blob.begin() + blob.size() / 2), packed(oversized)};
  for (const auto& damaged : blobs) {
    auto pack = decode_lobby_fog_from(damaged);
    ASSERT_FALSE(pack) << damaged.size();
    EXPECT_EQ(pack.error(), fog_invalid);
  }
}

// ---- the fog image ----

std::vector<uint8_t> png_of(uint32_t width, uint32_t height, int color_type, int bit_depth, size_t bytes_per_pixel,
                            bool interlaced = false) {
  // bytes_per_pixel has to agree with the colour type and bit depth: 3 for 8-bit RGB, 4 for 8-bit
  // RGBA and also 4 for 16-bit grey with alpha.
  std::vector<uint8_t> pixels(size_t(width) * height * bytes_per_pixel);
  // A 1024-pixel RGBA row is 4096 bytes, and 7 x 4096 is a multiple of 256, so i * 7 alone would
  // repeat the same row; i / 4096 shifts each row by one.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + i / 4096);
  return lobby_data::png_file(width, height, color_type, bit_depth, pixels, interlaced);
}

// A PNG whose header claims any size, followed by a token image chunk: enough for
// the header to be read, with no pixels behind it.
std::vector<uint8_t> png_header_only(uint32_t width, uint32_t height, uint8_t bit_depth, uint8_t color_type) {
  std::vector<uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // A PNG chunk is its data length, type, data and CRC, with numbers big-endian. The length counts
  // the data alone, while the CRC covers type and data, hence the joined buffer.
  auto chunk = [&](const char* type, std::vector<uint8_t> data) {
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(data.size() >> (8 * i)));
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    const uint32_t crc = libdeflate_crc32(0, typed.data(), typed.size());
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(crc >> (8 * i)));
  };
  std::vector<uint8_t> header;
  for (uint32_t v : {width, height}) {
    for (int i = 3; i >= 0; --i) header.push_back(uint8_t(v >> (8 * i)));
  }
  // After width and height come depth and colour type, then compression, filter and interlace
  // methods, all 0: 13 bytes in total.
  header.insert(header.end(), {bit_depth, color_type, 0, 0, 0});
  chunk("IHDR", header);
  chunk("IDAT", {0x78, 0x9C, 0x03, 0x00});
  chunk("IEND", {});
  return out;
}

TEST(LobbyFogTexture, EmbeddedImageDecodes) {
  auto texture = decode_lobby_fog_texture();
  ASSERT_TRUE(texture) << texture.error();
  EXPECT_EQ(texture->width, 1024u);
  EXPECT_EQ(texture->height, 1024u);
  EXPECT_EQ(texture->pixels.size(), lobby_fog_texture_bytes);
}

TEST(LobbyFogTexture, PixelsComeOutAsStored) {
  std::vector<uint8_t> pixels(lobby_fog_texture_bytes);
  // 251 does not divide the 4096-byte row, so the pattern starts each row 80 steps further on and
  // misplaced rows show up.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i % 251);
  // An interlaced file stores its pixels in several passes; they must come out in the same plain
  // row order.
  for (bool interlaced : {false, true}) {
    auto texture = decode_lobby_fog_texture_from(
        lobby_data::png_file(1024, 1024, PNG_COLOR_TYPE_RGBA, 8, pixels, interlaced));
    ASSERT_TRUE(texture) << texture.error();
    EXPECT_EQ(texture->pixels, pixels) << "interlaced " << interlaced;
  }
}

// Which text comes back follows the decoded byte count. 1024 x 1024 RGBA takes 4,194,304 bytes;
// RGB gives 3,145,728 and 512 x 512 RGBA 1,048,576, so both get the dimensions text. 2048 x 512
// RGBA and 16-bit grey with alpha also come to 4,194,304 and get the format text instead.
TEST(LobbyFogTexture, WrongImagesGiveTheirTexts) {
  struct Case {
    const char* name;
    std::vector<uint8_t> png;
    std::string text;
  };
  const std::string dimensions = "The original lobby fog texture has unexpected dimensions.";
  const std::string format = "The original lobby fog texture format is invalid.";
  // The header-only images have no pixels to decode, so their answer must come from the header
  // alone, before any memory is sized by a claim of a million by a million.
  const Case cases[] = {
      {"1024 x 1024 RGB", png_of(1024, 1024, PNG_COLOR_TYPE_RGB, 8, 3), dimensions},
      {"512 x 512 RGBA", png_of(512, 512, PNG_COLOR_TYPE_RGBA, 8, 4), dimensions},
      {"1024 x 1024 16-bit RGBA", png_header_only(1024, 1024, 16, PNG_COLOR_TYPE_RGBA), dimensions},
      {"a header claiming a million by a million", png_header_only(1000000, 1000000, 16, PNG_COLOR_TYPE_RGBA),
       dimensions},
      {"2048 x 512 RGBA", png_of(2048, 512, PNG_COLOR_TYPE_RGBA, 8, 4), format},
      {"1024 x 1024 16-bit grey and alpha", png_of(1024, 1024, PNG_COLOR_TYPE_GRAY_ALPHA, 16, 4), format},
  };
  for (const auto& c : cases) {
    auto texture = decode_lobby_fog_texture_from(c.png);
    ASSERT_FALSE(texture) << c.name;
    EXPECT_EQ(texture.error(), c.text) << c.name;
  }
}

// The prefix tells how far the decoder got: "read" when the header could not be taken in, "decode"
// when the header was good and the pixels failed.
TEST(LobbyFogTexture, UnreadableAndUndecodableImages) {
  const std::string read = "The original lobby fog texture cannot be read: ";
  const std::string decode = "The original lobby fog texture cannot be decoded: ";
  const auto good = png_of(1024, 1024, PNG_COLOR_TYPE_RGBA, 8, 4);
  auto bad_signature = good;
  bad_signature[1] = 'Q';
  auto bad_header_crc = good;
  // Offset 29 is 8 bytes of signature, 4 of length, 4 of type and 13 of header data.
  bad_header_crc[29] ^= 1;  // the IHDR chunk's CRC
  const auto cut_in_data = std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2);
  // Twenty bytes end right after the width, inside the header chunk.
  const auto cut_in_header = std::vector<uint8_t>(good.begin(), good.begin() + 20);

  const std::pair<std::vector<uint8_t>, std::string> cases[] = {
      {{}, read}, {bad_signature, read}, {bad_header_crc, read}, {cut_in_header, read}, {cut_in_data, decode}};
  for (const auto& [png, prefix] : cases) {
    auto texture = decode_lobby_fog_texture_from(png);
    ASSERT_FALSE(texture) << png.size();
    // rfind from position 0 can match only at the start, so this asks whether the text begins with
    // the prefix.
    EXPECT_EQ(texture.error().rfind(prefix, 0), 0u) << texture.error();
    EXPECT_GT(texture.error().size(), prefix.size()) << "the decoder's own text follows";
  }
}

TEST(LobbyFogResources, BindTheFogTexturesTheSceneDepthAndTwoSamplers) {
  using gpu::ShaderStage;
  const gpu::Device& device = testing::full_device();
  gpu::Queue queue = device.queue();
  const gpu::TextureView depth = testing::scene_depth_view(device);
  const LobbyFogPack pack = decode_lobby_fog().value();
  auto fog = create_lobby_fog_resources_from(device, queue, depth, pack);
  ASSERT_TRUE(fog) << fog.error();

  testing::expect_packed_texture(fog->flow, pack.flow, gpu::TextureFormat::RGBA8Unorm, "flow");
  testing::expect_packed_texture(fog->distortion, pack.distortion, gpu::TextureFormat::RGBA8UnormSrgb, "distortion");
  testing::expect_packed_texture(fog->cloud, pack.cloud, gpu::TextureFormat::RGBA8UnormSrgb, "cloud");
  const ShaderStage both = ShaderStage::Vertex | ShaderStage::Fragment;
  // Binding 3 is the scene depth: it is declared unfilterable and visible to the fragment stage
  // only, while the fog textures and samplers serve both stages.
  testing::expect_layout(fog->layout, "original ground fog",
                         {{0, "texture", both},
                          {1, "texture", both},
                          {2, "texture", both},
                          {3, "unfilterable texture", ShaderStage::Fragment},
                          {4, "sampler", both},
                          {5, "sampler", both}});
  // Both samplers carry the same label, so the address mode is what shows that they were not
  // exchanged.
  testing::expect_linear_sampler(fog->wrap_sampler, "original ground-fog sampler", gpu::AddressMode::Repeat);
  testing::expect_linear_sampler(fog->clamp_sampler, "original ground-fog sampler", gpu::AddressMode::ClampToEdge);
  EXPECT_EQ(fog->bind_group.label(), "original ground fog");
  auto entries = gpu::bind_group_entries(fog->bind_group);
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0].texture_view, fog->flow);
  EXPECT_EQ(entries[1].texture_view, fog->distortion);
  EXPECT_EQ(entries[2].texture_view, fog->cloud);
  EXPECT_EQ(entries[3].texture_view, depth);
  EXPECT_EQ(entries[4].sampler, fog->wrap_sampler);
  EXPECT_EQ(entries[5].sampler, fog->clamp_sampler);
  // 32 down to 1 in six levels, 1024 down to 4 in nine, twice.
  EXPECT_EQ(fog->bytes, 4u * (1365 + 2 * 1398096));

  // After a resize the group is made again over the new scene depth, with the same
  // textures and samplers.
  const gpu::TextureView resized = testing::scene_depth_view(device, 16);
  auto again = create_lobby_fog_bind_group(device, *fog, resized);
  ASSERT_TRUE(again) << again.error();
  auto new_entries = gpu::bind_group_entries(*again);
  EXPECT_EQ(new_entries[3].texture_view, resized);
  // Leaves out 3, the replaced depth. Both fields are compared so that one check serves texture
  // entries and sampler entries alike.
  for (size_t i : {0, 1, 2, 4, 5}) {
    EXPECT_TRUE(new_entries[i].texture_view == entries[i].texture_view && new_entries[i].sampler == entries[i].sampler)
        << i;
  }
}

}  // namespace
}  // namespace tavorin::lobby
