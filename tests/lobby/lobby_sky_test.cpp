/*
 * Tests the lobby sky from its packed bytes to its GPU resources. Flat packs built in memory are
 * patched, cut or lengthened, then compressed and decoded, to show which horizon coordinates,
 * level counts and flags are accepted. The embedded pack is checked for its sizes and colour
 * spaces. It is then decoded once more and shared by the two resource tests, one on a device that
 * can hold it and one on a device whose largest texture is too small.
 */
#include "lobby_backdrop/lobby_sky.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "lobby/lobby_test_blobs.hpp"
#include "lobby/lobby_test_gpu.hpp"

namespace tavorin::lobby {
namespace {

using lobby_data::flat_texture;
using testing::packed;

constexpr const char* sky_invalid = "The original lobby sky assets are invalid.";

std::vector<uint8_t> make_sky_pack(uint32_t stars_mips, uint8_t tiling_flag) {
  const std::vector<float> coordinates(lobby_sky_vertex_count, 0.25f);
  // The order is storm, stars, noise, galaxy, tiling. The third argument is the flag that decodes
  // to srgb: 0 for the first three and 1 for galaxy and tiling, the only value PackRules sees
  // accepted for tiling.
  const std::vector<lobby_data::PackTexture> textures{
      flat_texture(256, 9, 0, {40, 40, 60, 128}),    flat_texture(2048, stars_mips, 0, {0, 0, 0, 255}),
      flat_texture(32, 6, 0, {1, 2, 3, 4}),          flat_texture(512, 10, 1, {30, 20, 50, 255}),
      flat_texture(512, 8, tiling_flag, {5, 5, 9, 255}),
  };
  return lobby_data::sky_pack_bytes(coordinates, textures);
}

// The coordinates are floats of 4 bytes each. With 592 of them the last one starts at 12 + 4 x 591
// = 2376.
constexpr size_t coordinates_at = 12;

// A well-formed pack of flat textures; made once, since the cases change copies.
std::vector<uint8_t> flat_sky_pack(float first_coordinate = 0.25f, float last_coordinate = 0.25f,
                                   uint32_t stars_mips = 1, uint8_t tiling_flag = 1) {
  static const std::vector<uint8_t> usual = make_sky_pack(1, 1);
  auto pack = stars_mips == 1 && tiling_flag == 1 ? usual : make_sky_pack(stars_mips, tiling_flag);
  // Writing the bits of the float keeps a NaN or a negative zero exactly as the case gave it. Only
  // this copy is patched, so the shared pack keeps its 0.25 throughout.
  testing::put_u32_at(pack, coordinates_at, std::bit_cast<uint32_t>(first_coordinate));
  testing::put_u32_at(pack, coordinates_at + 4 * (lobby_sky_vertex_count - 1), std::bit_cast<uint32_t>(last_coordinate));
  return pack;
}

TEST(LobbySky, EmbeddedPackDecodes) {
  auto pack = decode_lobby_sky();
  ASSERT_TRUE(pack) << pack.error();
  ASSERT_EQ(pack->horizon_coordinates.size(), 592u);
  for (float value : pack->horizon_coordinates) {
    EXPECT_TRUE(value >= 0.0f && value <= 1.0f) << value;
  }
  const PackedTexture* textures[] = {&pack->storm, &pack->stars, &pack->noise, &pack->galaxy, &pack->tiling};
  const uint32_t edges[] = {256, 2048, 32, 512, 512};
  // Storm, noise and galaxy go down to a single texel, tiling stops at 512 >> 7 = 4, and the stars
  // have their full size alone.
  const size_t levels[] = {9, 1, 6, 10, 8};
  const bool srgb[] = {false, false, false, true, true};
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(textures[i]->mips.size(), levels[i]) << i;
    EXPECT_EQ(textures[i]->mips.front().width, edges[i]) << i;
    EXPECT_EQ(textures[i]->srgb, srgb[i]) << i;
  }
}

TEST(LobbySky, HorizonCoordinates) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  struct Case {
    float value;
    bool passes;
  };
  // The accepted range is 0 to 1 with both ends included. The nearest float above 1 and the
  // smallest negative one are refused, so there is no tolerance at either end, while negative zero
  // passes because it compares equal to 0.
  const Case cases[] = {
      {0.0f, true},  {1.0f, true},      {-0.0f, true},       {nan, false},
      {infinity, false}, {-infinity, false}, {-0.5f, false}, {std::nextafter(1.0f, 2.0f), false},
      {-std::numeric_limits<float>::denorm_min(), false},
  };
  for (const auto& c : cases) {
    // At the last vertex, so that a check of only the first values would be caught.
    auto pack = decode_lobby_sky_from(packed(flat_sky_pack(0.25f, c.value)));
    if (c.passes) {
      ASSERT_TRUE(pack) << c.value;
      // Comparing the values would not tell 0.0 from -0.0, so the sign bit is compared to show
      // that the decoder does not alter the coordinate.
      EXPECT_EQ(std::signbit(pack->horizon_coordinates.back()), std::signbit(c.value));
    } else {
      ASSERT_FALSE(pack) << c.value;
      EXPECT_EQ(pack.error(), sky_invalid) << c.value;
    }
  }
}

TEST(LobbySky, PackRules) {
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> inflated;
  };
  // The stars may carry more levels than the one the embedded pack has; a full
  // chain also takes the pack past the 12 MiB that the other packs are allowed.
  for (uint32_t stars_mips : {2u, 12u}) {
    // Twelve levels are the full chain of a 2048-wide texture, 2048 down to 1, which is why
    // thirteen is among the failing cases.
    EXPECT_TRUE(decode_lobby_sky_from(packed(flat_sky_pack(0.5f, 0.5f, stars_mips)))) << stars_mips;
  }
  // Flag 3 is refused like 0, so the flag is not read as merely zero or non-zero. The cut to 100
  // bytes leaves 22 whole coordinates after the header. The stars' single level takes 2048 x 2048
  // x 4 = 16,777,216 bytes, most of the pack, so cutting the pack in half lands inside it.
  const Case failing[] = {
      {"thirteen star levels", [] { return flat_sky_pack(0.5f, 0.5f, 13); }},
      {"tiling flag 0 where 1 is expected", [] { return flat_sky_pack(0.5f, 0.5f, 1, 0); }},
      {"tiling flag 3 where 1 is expected", [] { return flat_sky_pack(0.5f, 0.5f, 1, 3); }},
      {"coordinate count 591", [] { auto b = flat_sky_pack(); testing::put_u32_at(b, 8, 591); return b; }},
      {"one byte after the last texture", [] { auto b = flat_sky_pack(); b.push_back(0); return b; }},
      {"cut inside the coordinates", [] { auto b = flat_sky_pack(); b.resize(100); return b; }},
      {"cut inside the stars' pixels", [] { auto b = flat_sky_pack(); b.resize(b.size() / 2); return b; }},
      {"cut one byte short", [] { auto b = flat_sky_pack(); b.pop_back(); return b; }},
  };
  for (const auto& c : failing) {
    auto pack = decode_lobby_sky_from(packed(c.inflated()));
    ASSERT_FALSE(pack) << c.name;
    EXPECT_EQ(pack.error(), sky_invalid) << c.name;
  }
  auto oversized = flat_sky_pack();
  // One byte over the inflate limit. Only the refusal is checked here, not its text.
  oversized.resize(lobby_sky_inflate_limit_bytes + 1);
  EXPECT_FALSE(decode_lobby_sky_from(packed(oversized)));
}

const LobbySkyPack& embedded_sky() {
  // Decoded on first use and kept until the program ends, so both resource tests can hold a
  // reference to it.
  static const LobbySkyPack pack = decode_lobby_sky().value();
  return pack;
}

TEST(LobbySkyResources, BindFiveTexturesASamplerAndTheCoordinates) {
  using gpu::ShaderStage;
  using gpu::TextureFormat;
  const gpu::Device& device = testing::full_device();
  gpu::Queue queue = device.queue();
  const LobbySkyPack& pack = embedded_sky();
  auto sky = create_lobby_sky_resources_from(device, queue, pack);
  ASSERT_TRUE(sky) << sky.error();

  const ShaderStage fragment = ShaderStage::Fragment;
  // Each entry's index equals its binding here: textures 0 to 4, the sampler at 5 and the
  // coordinates at 6, the one binding that the vertex stage reads.
  testing::expect_layout(sky->layout, "original lobby sky",
                         {{0, "texture", fragment},
                          {1, "texture", fragment},
                          {2, "texture", fragment},
                          {3, "texture", fragment},
                          {4, "texture", fragment},
                          {5, "sampler", fragment},
                          {6, "uniform", ShaderStage::Vertex}});
  EXPECT_EQ(sky->bind_group.label(), "original lobby sky");
  auto entries = gpu::bind_group_entries(sky->bind_group);
  ASSERT_EQ(entries.size(), 7u);
  // Storm, stars (one level, still sampled with mip filtering), noise: linear; galaxy
  // and tiling: sRGB.
  const PackedTexture* textures[] = {&pack.storm, &pack.stars, &pack.noise, &pack.galaxy, &pack.tiling};
  const TextureFormat formats[] = {TextureFormat::RGBA8Unorm, TextureFormat::RGBA8Unorm, TextureFormat::RGBA8Unorm,
                                   TextureFormat::RGBA8UnormSrgb, TextureFormat::RGBA8UnormSrgb};
  uint64_t pixel_bytes = 0;
  for (size_t i = 0; i < 5; ++i) {
    testing::expect_packed_texture(entries[i].texture_view, *textures[i], formats[i], "sky texture " + std::to_string(i));
    for (const auto& mip : textures[i]->mips) pixel_bytes += uint64_t(mip.width) * mip.height * 4;
  }
  EXPECT_EQ(entries[1].texture_view.texture().mip_level_count(), 1u);
  testing::expect_linear_sampler(entries[5].sampler, "original sky sampler", gpu::AddressMode::Repeat);

  const gpu::Buffer& coordinates = entries[6].buffer;
  EXPECT_EQ(coordinates.label(), "original sky horizon coordinates");
  EXPECT_EQ(coordinates.usage(), gpu::BufferUsage::Uniform);
  auto bytes = gpu::buffer_contents(coordinates);
  // 592 coordinates of 4 bytes make 2368 bytes, the same number that is added to the pixels in the
  // total below.
  ASSERT_EQ(bytes.size(), 2368u);
  EXPECT_EQ(std::memcmp(bytes.data(), pack.horizon_coordinates.data(), 2368), 0);
  EXPECT_EQ(sky->bytes, pixel_bytes + 2368);
}

TEST(LobbySkyResources, ADeviceOfSmallTexturesStopsAtTheStars) {
  gpu::Device small = fixtures::device_of(fixtures::small_adapter());
  gpu::Queue queue = small.queue();
  auto sky = create_lobby_sky_resources_from(small, queue, embedded_sky());
  ASSERT_FALSE(sky);
  // The storm texture, 256 wide, fits within 1024, and so do the three after the stars, so the
  // stars are the one texture that can cause this error. The error has to come back as a result
  // and not as a partly built sky.
  EXPECT_EQ(sky.error(), "texture \"albedo\": 2048 x 2048 exceeds the largest 2-D size, 1024");
}

}  // namespace
}  // namespace tavorin::lobby
