/*
 * Tests that the lobby's platform pack, reflection pack and distance fields decode to known sizes,
 * that damaged data is refused with a fixed message, and that decoded packs become the expected
 * GPU resources. Most cases build a flat, well-formed pack in memory, change or cut its inflated
 * bytes, compress the result and pass it to a decoder that takes a blob. The embedded assets are
 * checked separately for sizes and value counts. The last test uploads the embedded packs to a
 * device and reads the textures, buffer and sampler back to compare them with the decoded data.
 */
#include "lobby_backdrop/lobby_pad.hpp"

#include <algorithm>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "lobby/lobby_test_blobs.hpp"
#include "lobby/lobby_test_gpu.hpp"
#include "lobby_backdrop/lobby_blobs.hpp"

namespace tavorin::lobby {
namespace {

using lobby_data::flat_texture;
using testing::packed;

// Every refused platform pack in these tests must give exactly this text, whichever rule it broke.
constexpr const char* platform_invalid = "The original lobby platform assets are invalid.";
constexpr const char* reflection_invalid = "The original lobby reflection assets are invalid.";

// Offsets into the inflated pack. Twelve bytes come before the colours, the last four of them the
// vertex count at byte 8. With 2144 colour bytes the first texture starts at 12 + 2144 = 2156.
constexpr size_t colors_at = 12;
constexpr size_t normal_at = colors_at + lobby_platform_vertex_color_bytes;

std::vector<uint8_t> make_platform_pack(uint32_t gradient_mips) {
  std::vector<uint8_t> colors(lobby_platform_vertex_color_bytes, 0);
  // Every fifth byte becomes 255 and the rest stay 0. The last index written is 2140, so the final
  // byte, 2143, stays 0; it is padding, and PackRules shows that a 1 there is refused.
  for (size_t i = 0; i + 1 < colors.size(); i += 5) colors[i] = 255;
  // The order is normal, surface, gradient. Nine levels take a 1024-wide texture down to 1024 >> 8
  // = 4 texels, while six take the 32-wide one down to 32 >> 5 = 1.
  const std::vector<lobby_data::PackTexture> textures{
      flat_texture(1024, 9, std::nullopt, {128, 128, 255, 255}),
      flat_texture(1024, 9, std::nullopt, {100, 200, 60, 0}),
      flat_texture(32, gradient_mips, std::nullopt, {255, 0, 0, 255}),
  };
  return lobby_data::platform_pack_bytes(colors, textures);
}

// A well-formed pack of flat textures; the usual one is made once.
std::vector<uint8_t> flat_platform_pack(uint32_t gradient_mips = 6) {
  // Returning by value gives each caller its own copy, so a case may overwrite bytes without
  // changing what later cases start from.
  static const std::vector<uint8_t> usual = make_platform_pack(6);
  return gradient_mips == 6 ? usual : make_platform_pack(gradient_mips);
}

TEST(LobbyPad, EmbeddedPackDecodes) {
  auto pack = decode_lobby_pad();
  ASSERT_TRUE(pack) << pack.error();
  ASSERT_EQ(pack->vertex_colors.size(), 2144u);
  EXPECT_EQ(pack->vertex_colors.back(), 0);
  // 520 bytes of 255 and 1624 of 0 make up all 2144, so the embedded colours hold no third value,
  // even though the decoder accepts others, as PackRules shows.
  EXPECT_EQ(std::count(pack->vertex_colors.begin(), pack->vertex_colors.end(), 255), 520);
  EXPECT_EQ(std::count(pack->vertex_colors.begin(), pack->vertex_colors.end(), 0), 2144 - 520);
  const PackedTexture* textures[] = {&pack->normal, &pack->surface, &pack->gradient};
  const uint32_t edges[] = {1024, 1024, 32};
  const size_t levels[] = {9, 9, 6};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(textures[i]->mips.size(), levels[i]) << i;
    EXPECT_FALSE(textures[i]->srgb);
    // Together with the level count, the last width fixes the length of the chain: 4 for the two
    // large textures and 1 for the gradient.
    EXPECT_EQ(textures[i]->mips.back().width, edges[i] >> (levels[i] - 1));
  }
}

TEST(LobbyPad, PackRules) {
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> inflated;
    bool passes;
  };
  // Each failing case changes one thing in a pack that otherwise decodes, so the refusal can be
  // put down to that change. The width lies one byte into a texture's record, hence normal_at + 1.
  // Seven gradient levels are too many because 32 reaches 1 after five halvings, which makes six
  // levels.
  const Case cases[] = {
      {"flat pack", [] { return flat_platform_pack(); }, true},
      {"vertex values other than 0 and 255",
       [] { auto b = flat_platform_pack(); b[colors_at] = 7; b[colors_at + 1] = 128; return b; }, true},
      {"a single gradient level: the platform has no smallest-level rule", [] { return flat_platform_pack(1); }, true},
      {"padding byte 1", [] { auto b = flat_platform_pack(); b[normal_at - 1] = 1; return b; }, false},
      {"vertex count 2142", [] { auto b = flat_platform_pack(); testing::put_u32_at(b, 8, 2142); return b; }, false},
      {"vertex count 2144", [] { auto b = flat_platform_pack(); testing::put_u32_at(b, 8, 2144); return b; }, false},
      {"seven gradient levels", [] { return flat_platform_pack(7); }, false},
      {"normal width 512", [] { auto b = flat_platform_pack(); testing::put_u32_at(b, normal_at + 1, 512); return b; }, false},
      {"one byte after the last texture", [] { auto b = flat_platform_pack(); b.push_back(0); return b; }, false},
      {"wrong magic", [] { auto b = flat_platform_pack(); b[3] = 'X'; return b; }, false},
  };
  for (const auto& c : cases) {
    auto pack = decode_lobby_pad_from(packed(c.inflated()));
    if (c.passes) {
      // The streamed message is evaluated only when the expectation fails, so error() is not read
      // from a pack that decoded.
      EXPECT_TRUE(pack) << c.name << ": " << pack.error();
    } else {
      ASSERT_FALSE(pack) << c.name;
      EXPECT_EQ(pack.error(), platform_invalid) << c.name;
    }
  }
}

TEST(LobbyPad, PackCutAnywhereFails) {
  const auto whole = flat_platform_pack();
  // The cuts fall before and inside the header, among the colours, just before the padding byte,
  // at the start of the first texture, right after its width, inside its pixels, and shortly
  // before the end.
  const size_t cuts[] = {0, 8, 11, colors_at + 100, normal_at - 1, normal_at, normal_at + 5, normal_at + 4000,
                         whole.size() - 10, whole.size() - 1};
  for (size_t cut : cuts) {
    auto pack = decode_lobby_pad_from(packed(std::span(whole).first(cut)));
    ASSERT_FALSE(pack) << cut;
    EXPECT_EQ(pack.error(), platform_invalid) << cut;
  }
}

// ---- reflection ----

std::vector<std::vector<uint8_t>> flat_levels(uint16_t half, uint32_t count = lobby_reflection_levels) {
  std::vector<std::vector<uint8_t>> levels;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t edge = 256u >> i;
    // Each position takes 48 bytes: six faces, four channels and two bytes per half float. Level 0
    // has 256 x 256 x 48 = 3,145,728 bytes and level 8, whose edge is 1, has just 48.
    std::vector<uint8_t> texels(edge * edge * 48);
    for (size_t p = 0; p < texels.size(); p += 2) {
      // Half floats are stored low byte first, so 0x3C00 becomes 00 3C.
      texels[p] = uint8_t(half);
      texels[p + 1] = uint8_t(half >> 8);
    }
    levels.push_back(std::move(texels));
  }
  return levels;
}

TEST(LobbyReflection, EmbeddedPackDecodes) {
  auto pack = decode_lobby_reflection();
  ASSERT_TRUE(pack) << pack.error();
  ASSERT_EQ(pack->mips.size(), 9u);
  size_t bytes = 0;
  for (size_t i = 0; i < pack->mips.size(); ++i) {
    EXPECT_EQ(pack->mips[i].edge, 256u >> i);
    EXPECT_EQ(pack->mips[i].texels.size(), size_t(pack->mips[i].edge) * pack->mips[i].edge * 48);
    bytes += pack->mips[i].texels.size();
  }
  // The squares of the nine edges, 256 down to 1, add up to 87,381, and 87,381 x 48 = 4,194,288.
  EXPECT_EQ(bytes, 4'194'288u);
}

TEST(LobbyReflection, HalfFloatValues) {
  struct Case {
    const char* name;
    uint16_t half;
    bool passes;
  };
  // A half float whose five exponent bits are all set, 0x7C00, is an infinity or a NaN, and those
  // are refused. 0x7BFF lies just below and passes, as do negative and subnormal values, so the
  // rule asks for finite numbers and not for a range.
  const Case cases[] = {
      {"zero", 0x0000, true},          {"negative zero", 0x8000, true}, {"smallest subnormal", 0x0001, true},
      {"minus one", 0xBC00, true},     {"largest finite", 0x7BFF, true}, {"infinity", 0x7C00, false},
      {"minus infinity", 0xFC00, false}, {"quiet NaN", 0x7E00, false},  {"NaN with low bits", 0x7C01, false},
  };
  for (const auto& c : cases) {
    // One bad value in the smallest level is enough.
    auto levels = flat_levels(0x3C00);
    auto& last = levels.back();
    // These are the final two bytes of the texels, and each value before them is 0x3C00, which is
    // 1.0. A decoder that stopped checking early would let the bad value through.
    last[last.size() - 2] = uint8_t(c.half);
    last[last.size() - 1] = uint8_t(c.half >> 8);
    auto pack = decode_lobby_reflection_from(packed(lobby_data::reflection_pack_bytes(levels)));
    if (c.passes) {
      EXPECT_TRUE(pack) << c.name;
    } else {
      ASSERT_FALSE(pack) << c.name;
      EXPECT_EQ(pack.error(), reflection_invalid) << c.name;
    }
  }
}

TEST(LobbyReflection, PackRules) {
  const auto whole = lobby_data::reflection_pack_bytes(flat_levels(0x3C00));
  std::vector<std::vector<uint8_t>> broken;
  broken.push_back(lobby_data::reflection_pack_bytes(flat_levels(0x3C00, 8)));  // eight levels
  auto edge = whole;
  // The first level's edge is at byte 12, its length in bytes at 16 and its texels from 20 on. An
  // edge of 255, or a length one half float short, no longer agrees with the 256 x 256 level.
  testing::put_u32_at(edge, 12, 255);
  broken.push_back(edge);
  auto length = whole;
  testing::put_u32_at(length, 16, 256 * 256 * 48 - 2);
  broken.push_back(length);
  auto trailing = whole;
  trailing.push_back(0);
  broken.push_back(trailing);
  // Nothing at all, the header alone, a cut 1000 bytes into the first level's texels, and all but
  // the last byte.
  for (size_t cut : {size_t(0), size_t(12), size_t(20) + 1000, whole.size() - 1}) {
    broken.emplace_back(whole.begin(), whole.begin() + cut);
  }
  for (const auto& inflated : broken) {
    auto pack = decode_lobby_reflection_from(packed(inflated));
    ASSERT_FALSE(pack) << inflated.size();
    EXPECT_EQ(pack.error(), reflection_invalid);
  }
  // The unchanged pack decodes, which shows that the refusals above come from the changes and not
  // from the pack they started with.
  EXPECT_TRUE(decode_lobby_reflection_from(packed(whole)));
}

// ---- distance fields ----

TEST(LobbyDistanceFields, EmbeddedFieldDecodes) {
  auto field = decode_lobby_distance_fields();
  ASSERT_TRUE(field) << field.error();
  ASSERT_EQ(field->size(), lobby_distance_field_bytes);
  // Some voxels lie on the platform and most are far from it.
  EXPECT_NE(std::find(field->begin(), field->end(), 0), field->end());
  EXPECT_GT(std::count(field->begin(), field->end(), 255), 1'000'000);
}

TEST(LobbyDistanceFields, Sizes) {
  const std::string dimensions = "The original lobby distance fields have invalid dimensions.";
  const std::string undecodable = "The original lobby distance fields cannot be decoded.";
  std::vector<uint8_t> bytes(lobby_distance_field_bytes);
  // The value rises by one every 2048 bytes and wraps after 524,288, so the comparison below would
  // notice data that was shifted or cut.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i >> 11);
  auto exact = decode_lobby_distance_fields_from(lobby_data::zlib_compress(bytes, 6));
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(*exact, bytes);

  // Too little data inflates well and then fails the size check, while a single byte too many
  // already counts as a failure to decode. That is why the two neighbours of the right size expect
  // different texts.
  const std::pair<size_t, std::string> sizes[] = {
      {lobby_distance_field_bytes - 1, dimensions}, {0, dimensions}, {lobby_distance_field_bytes + 1, undecodable}};
  for (const auto& [size, text] : sizes) {
    bytes.resize(size, 7);
    auto field = decode_lobby_distance_fields_from(lobby_data::zlib_compress(bytes, 6));
    ASSERT_FALSE(field) << size;
    EXPECT_EQ(field.error(), text) << size;
  }
  auto damaged = std::vector<uint8_t>(embedded_lobby_blobs().distance_fields.begin(),
                                      embedded_lobby_blobs().distance_fields.end());
  damaged[damaged.size() / 2] ^= 0xFF;
  // A blob with its middle byte inverted, an empty one, and one that ends right after the two-byte
  // zlib header.
  for (const auto& blob : {damaged, std::vector<uint8_t>{}, std::vector<uint8_t>{0x78, 0x9C}}) {
    auto field = decode_lobby_distance_fields_from(blob);
    ASSERT_FALSE(field);
    EXPECT_EQ(field.error(), undecodable);
  }
}

TEST(LobbyPlatformResources, BindLinearTexturesTheColoursAndTheReflectionCube) {
  using gpu::ShaderStage;
  const gpu::Device& device = testing::full_device();
  gpu::Queue queue = device.queue();
  const LobbyPlatformPack platform = decode_lobby_pad().value();
  const LobbyReflectionPack reflection = decode_lobby_reflection().value();
  auto pad = create_lobby_platform_resources_from(device, queue, platform, reflection);
  ASSERT_TRUE(pad) << pad.error();

  const ShaderStage fragment = ShaderStage::Fragment;
  // The bindings start at 6. The entries are read below in the same order, so entry 0 is binding 6
  // and entry 5 is the sampler at 11.
  testing::expect_layout(pad->layout, "original lobby platform",
                         {{6, "texture", fragment},
                          {7, "texture", fragment},
                          {8, "texture", fragment},
                          {9, "uniform", ShaderStage::Vertex},
                          {10, "cube texture", fragment},
                          {11, "sampler", fragment}});
  EXPECT_EQ(pad->bind_group.label(), "original lobby platform");
  auto entries = gpu::bind_group_entries(pad->bind_group);
  ASSERT_EQ(entries.size(), 6u);
  const PackedTexture* textures[] = {&platform.normal, &platform.surface, &platform.gradient};
  uint64_t pixel_bytes = 0;
  for (size_t i = 0; i < 3; ++i) {
    testing::expect_packed_texture(entries[i].texture_view, *textures[i], gpu::TextureFormat::RGBA8Unorm,
                                   "platform texture " + std::to_string(i));
    for (const auto& mip : textures[i]->mips) pixel_bytes += uint64_t(mip.width) * mip.height * 4;
  }

  const gpu::Buffer& colors = entries[3].buffer;
  EXPECT_EQ(colors.label(), "original platform vertex colors");
  EXPECT_EQ(colors.usage(), gpu::BufferUsage::Uniform);
  auto color_bytes = gpu::buffer_contents(colors);
  EXPECT_TRUE(std::vector<uint8_t>(color_bytes.begin(), color_bytes.end()) == platform.vertex_colors);

  // A cube view, not a 2-D array, over all nine levels of the six faces.
  const gpu::TextureView& cube_view = entries[4].texture_view;
  EXPECT_EQ(cube_view.dimension(), gpu::TextureViewDimension::Cube);
  gpu::Texture cube = cube_view.texture();
  EXPECT_EQ(cube.label(), "original filtered lobby sky");
  EXPECT_EQ(cube.format(), gpu::TextureFormat::RGBA16Float);
  EXPECT_EQ(cube.width(), 256u);
  EXPECT_EQ(cube.depth_or_array_layers(), 6u);
  EXPECT_EQ(cube.mip_level_count(), 9u);
  EXPECT_EQ(cube.texture_binding_view_dimension(), gpu::TextureViewDimension::Cube);
  for (uint32_t level : {0u, 4u, 8u}) {
    const ReflectionLevel& mip = reflection.mips[level];
    // One face of a level, at four channels of two bytes per texel. At level 4 the edge is 16, so
    // a face has 16 x 16 x 8 = 2048 bytes and face 5 starts 10,240 bytes into the level's texels.
    const size_t face_bytes = size_t(mip.edge) * mip.edge * 8;
    for (uint32_t face : {0u, 5u}) {
      auto stored = gpu::texture_contents(cube, level, face);
      ASSERT_EQ(stored.size(), face_bytes);
      EXPECT_EQ(std::memcmp(stored.data(), mip.texels.data() + face * face_bytes, face_bytes), 0)
          << "level " << level << " face " << face;
    }
  }
  testing::expect_linear_sampler(entries[5].sampler, "original lobby reflection sampler", gpu::AddressMode::ClampToEdge);
  // The reported size counts the pixels of all levels of the three textures, the whole cube and
  // the colour buffer.
  EXPECT_EQ(pad->bytes, pixel_bytes + 4'194'288 + 2144);
}

}  // namespace
}  // namespace tavorin::lobby
