/*
 * Creates textures and a material bind group on devices built from fixture adapter profiles, then
 * reads labels, formats, sizes and stored bytes back from the resulting objects. The creation
 * functions return either a view or an error text, and the tests reach the texture through the
 * view. Accepted and refused mip chains are each driven by a table, so a new case is normally one
 * more row. The bind group test builds its inputs with the same albedo function that the earlier
 * tests check.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "fixtures/adapter_profiles.hpp"
#include "fixtures/bc_chains.hpp"
#include "gpu/headless.hpp"
#include "gpu_upload/textures.hpp"

using namespace tavorin;
using namespace tavorin::gpu_upload;
using gpu::TextureFormat;

namespace {

// Wraps the bytes as a complete 1 x 1 chain without checking their count; rgba8 needs four.
std::vector<MipLevel> one_texel(std::vector<uint8_t> texel) { return {MipLevel{1, 1, std::move(texel)}}; }

TEST(CreateAlbedoTexture, WritesEveryLevelOfEachEncoding) {
  // This profile has to offer BC compression, or the BC rows below would be refused.
  gpu::Device device = fixtures::device_of(fixtures::full_adapter());
  gpu::Queue queue = device.queue();
  const auto bc1 = fixtures::bc_mip_chain(256, 128, false);
  const auto bc3 = fixtures::bc_mip_chain(256, 128, true);
  const auto bc3_small = fixtures::bc_mip_chain(12, 12, true);
  const auto rgba = fixtures::rgba_mip_chain(16, 8);
  const struct {
    const char* name;
    std::vector<MipLevel> levels;
    bool srgb;
    uint8_t encoding;
    TextureFormat format;
    uint64_t first_level_bytes;  // rows of the encoding's bytes per row
  } table[] = {
      {"1 x 1 rgba8 sRGB", one_texel({1, 2, 3, 4}), true, encoding_rgba8, TextureFormat::RGBA8UnormSrgb, 4},
      {"rgba8 chain, linear", rgba, false, encoding_rgba8, TextureFormat::RGBA8Unorm, 16 * 4 * 8},
      // 64 blocks of 8 bytes a row, 32 rows; the chain ends in 4 x 2, 2 x 1 and 1 x 1.
      {"256 x 128 BC1", bc1, true, encoding_bc1, TextureFormat::BC1RGBAUnormSrgb, 512 * 32},
      {"256 x 128 BC3", bc3, false, encoding_bc3, TextureFormat::BC3RGBAUnorm, 1024 * 32},
      // 12, 6 (2 blocks, 32 bytes a row), 3 and 1: the last three are not whole blocks.
      {"12 x 12 BC3", bc3_small, true, encoding_bc3, TextureFormat::BC3RGBAUnormSrgb, 3 * 16 * 3},
  };
  for (const auto& row : table) {
    auto view = create_albedo_texture(device, queue, row.levels, row.srgb, row.encoding);
    ASSERT_TRUE(view) << row.name << ": " << view.error();
    gpu::Texture texture = view->texture();
    EXPECT_EQ(texture.label(), "albedo") << row.name;
    EXPECT_EQ(texture.format(), row.format) << row.name;
    EXPECT_EQ(texture.width(), row.levels[0].width) << row.name;
    EXPECT_EQ(texture.height(), row.levels[0].height) << row.name;
    EXPECT_EQ(texture.depth_or_array_layers(), 1u) << row.name;
    // The level count follows the chain passed in: halving 256 x 128 down to 1 x 1 gives 9 levels.
    EXPECT_EQ(texture.mip_level_count(), row.levels.size()) << row.name;
    // An exact match, so an extra usage flag fails as well. CopyDst is what lets a queue write the
    // levels.
    EXPECT_EQ(texture.usage(), gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst) << row.name;
    EXPECT_EQ(view->dimension(), gpu::TextureViewDimension::e2D) << row.name;
    // Checks the fixture rather than the created texture: 12 x 12 in BC3 is 3 blocks of 16 bytes a
    // row over 3 rows, 144 bytes. A fixture of the wrong size would weaken the content comparison
    // below.
    EXPECT_EQ(row.levels[0].bytes.size(), row.first_level_bytes) << row.name;
    // Rows written at the wrong pitch would come out scrambled.
    for (uint32_t level = 0; level < row.levels.size(); ++level) {
      EXPECT_EQ(gpu::texture_contents(texture, level, 0), row.levels[level].bytes) << row.name << " level " << level;
    }
  }
}

TEST(CreateAlbedoTexture, RefusesChainsItCannotWrite) {
  gpu::Device full = fixtures::device_of(fixtures::full_adapter());
  gpu::Device without_bc = fixtures::device_of(fixtures::fallback_adapter());
  const auto bc1 = fixtures::bc_mip_chain(16, 16, false);
  auto wrong_size = fixtures::rgba_mip_chain(8, 8);
  // 36 bytes is right for 3 x 3 rgba8 (3 * 3 * 4), so the level is consistent in itself and only
  // its place in the chain is wrong: 8 x 8 must be followed by 4 x 4.
  wrong_size[1] = MipLevel{3, 3, std::vector<uint8_t>(36)};
  auto short_level = fixtures::rgba_mip_chain(8, 8);
  // Level 2 of an 8 x 8 chain is 2 x 2, which takes 16 bytes; dropping one leaves the 15 named in
  // the expected error.
  short_level[2].bytes.pop_back();
  // Errors are compared whole, so rewording a message means changing its row. In the last row 8 x
  // 8 is 2 x 2 blocks, which is 32 bytes at BC1's 8 bytes a block; the 64 supplied would fit BC3's
  // 16.
  const struct {
    const char* name;
    gpu::Device device;
    std::vector<MipLevel> levels;
    uint8_t encoding;
    std::string error;
  } table[] = {
      {"no level", full, {}, encoding_rgba8, "a texture needs at least one mip level"},
      {"unknown encoding", full, one_texel({0, 0, 0, 0}), 3, "unknown texture encoding 3"},
      {"no texels", full, {MipLevel{0, 4, {}}}, encoding_rgba8, "a texture of 0 x 4 has no texels"},
      {"short level", full, short_level, encoding_rgba8, "mip level 2 of 2 x 2 needs 16 bytes, not 15"},
      {"level of another size", full, wrong_size, encoding_rgba8, "mip level 1 is 3 x 3 where the chain needs 4 x 4"},
      {"BC without the feature", without_bc, bc1, encoding_bc1,
       "block-compressed texture data needs a device with BC texture compression"},
      {"BC base of partial blocks", full, fixtures::bc_mip_chain(6, 6, true), encoding_bc3,
       "a block-compressed texture of 6 x 6 is not made of whole 4 x 4 blocks"},
      {"BC level of the wrong byte count", full, {MipLevel{8, 8, std::vector<uint8_t>(64)}}, encoding_bc1,
       "mip level 0 of 8 x 8 needs 32 bytes, not 64"},
  };
  for (const auto& row : table) {
    gpu::Queue queue = row.device.queue();
    // Read after the queue is fetched and just before the call, so the later comparison covers the
    // call alone. An increase would mean that something was created before the chain had been
    // fully checked.
    const uint64_t made = row.device.created_objects();
    auto view = create_albedo_texture(row.device, queue, row.levels, true, row.encoding);
    ASSERT_FALSE(view) << row.name;
    EXPECT_EQ(view.error(), row.error) << row.name;
    EXPECT_EQ(row.device.created_objects(), made) << row.name << ": nothing is made for a refused chain";
  }
}

TEST(CreateOverlayTexture, WritesOneLevelOfTheGivenFormat) {
  gpu::Device device = fixtures::device_of(fixtures::full_adapter());
  gpu::Queue queue = device.queue();
  std::vector<uint8_t> pixels(3 * 2 * 4);
  // The 24 bytes run from 0 to 23 * 11 = 253 without wrapping, so each value is distinct and a
  // misplaced byte shows up in the comparison.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 11);
  auto view = create_overlay_texture(device, queue, pixels, 3, 2, TextureFormat::RGBA8Unorm);
  ASSERT_TRUE(view) << view.error();
  gpu::Texture texture = view->texture();
  EXPECT_EQ(texture.label(), "overlay");
  EXPECT_EQ(texture.format(), TextureFormat::RGBA8Unorm);
  EXPECT_EQ(texture.width(), 3u);
  EXPECT_EQ(texture.height(), 2u);
  EXPECT_EQ(texture.mip_level_count(), 1u);
  EXPECT_EQ(gpu::texture_contents(texture, 0, 0), pixels);

  // 20 bytes is one texel short of the 24 that 3 x 2 needs.
  auto short_pixels = create_overlay_texture(device, queue, std::span(pixels).first(20), 3, 2, TextureFormat::RGBA8Unorm);
  ASSERT_FALSE(short_pixels);
  EXPECT_EQ(short_pixels.error(), "an overlay texture of 3 x 2 needs 24 bytes, not 20");
  // No pixels is exactly the byte count of a 0 x 0 texture, so a length check alone would let this
  // through; the empty size has to be refused in its own right.
  EXPECT_FALSE(create_overlay_texture(device, queue, {}, 0, 0, TextureFormat::RGBA8Unorm));
}

TEST(CreateMaterialBindGroup, BindsTheTexturesAndAnEmissionUniform) {
  gpu::Device device = fixtures::device_of(fixtures::full_adapter());
  gpu::Queue queue = device.queue();
  using gpu::ShaderStage;
  auto texture_entry = [](uint32_t binding) {
    gpu::BindGroupLayoutEntry e{binding, ShaderStage::Fragment};
    e.texture = {gpu::TextureSampleType::Float, gpu::TextureViewDimension::e2D, false};
    return e;
  };
  gpu::BindGroupLayoutEntry sampler{1, ShaderStage::Fragment};
  sampler.sampler = {gpu::SamplerBindingType::Filtering};
  // The 16 bytes match the buffer size checked at the end of the test: four floats, although the
  // emission colour has three.
  gpu::BindGroupLayoutEntry emission{4, ShaderStage::Fragment};
  emission.buffer = {gpu::BufferBindingType::Uniform, false, 16};
  // Bindings 0 to 4 are albedo, sampler, normal, glow and emission. The checks on entries below
  // rely on the same order.
  auto layout = device.create_bind_group_layout({"albedo", {texture_entry(0), sampler, texture_entry(2), texture_entry(3), emission}});
  ASSERT_TRUE(layout) << layout.error();
  auto albedo = create_albedo_texture(device, queue, one_texel({255, 255, 255, 255}), true, encoding_rgba8).value();
  // Created as linear, unlike the two colour textures, because sRGB decoding would alter the
  // stored normal's components.
  auto normal = create_albedo_texture(device, queue, one_texel({128, 128, 255, 0}), false, encoding_rgba8).value();
  auto glow = create_albedo_texture(device, queue, one_texel({0, 0, 0, 255}), true, encoding_rgba8).value();
  gpu::Sampler linear = device.create_sampler({"albedo"}).value();

  auto group = create_material_bind_group(device, *layout, albedo, normal, glow, {1.0f, 0.5f, 0.0f}, linear);
  ASSERT_TRUE(group) << group.error();
  EXPECT_EQ(group->label(), "albedo");
  auto entries = gpu::bind_group_entries(*group);
  // Has to stop the test on a wrong count, as entries 0 to 4 are indexed next.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].texture_view, albedo);
  EXPECT_EQ(entries[1].sampler, linear);
  EXPECT_EQ(entries[2].texture_view, normal);
  EXPECT_EQ(entries[3].texture_view, glow);
  const gpu::Buffer& buffer = entries[4].buffer;
  EXPECT_EQ(buffer.label(), "material emission");
  // Uniform alone, without CopyDst, means a queue write could not fill this buffer; its contents
  // have to be supplied at creation. That fits the call above, which passes no queue.
  EXPECT_EQ(buffer.usage(), gpu::BufferUsage::Uniform);
  auto bytes = gpu::buffer_contents(buffer);
  ASSERT_EQ(bytes.size(), 16u);
  float values[4];
  // Copying the bytes into floats avoids reading them through a pointer of another type.
  std::memcpy(values, bytes.data(), 16);
  EXPECT_EQ(values[0], 1.0f);
  EXPECT_EQ(values[1], 0.5f);
  EXPECT_EQ(values[2], 0.0f);
  // The fourth float fills the 16 bytes and must be zero, not left unset.
  EXPECT_EQ(values[3], 0.0f);
}

}  // namespace
