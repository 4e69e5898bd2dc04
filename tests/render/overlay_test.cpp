// The minimap overlay and the terrain layers: what each accepts and refuses, what a
// refusal leaves in place, and what an accepted image sets.
#include "render/overlay.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fixtures/adapter_profiles.hpp"
#include "gpu/headless.hpp"
#include "render/frame_resources.hpp"
#include "render/frame_uniform.hpp"
#include "stream/mip_chain.hpp"

namespace tavorin::render {
namespace {

// A device whose largest 2-D texture is 2048 a side, below both bounds of their own.
gpu::HeadlessOptions limited_adapter() {
  // Only the 2-D side limit is lowered; the other options stay those of the full adapter, so a
  // difference between the two devices comes from this limit alone.
  gpu::HeadlessOptions options = fixtures::full_adapter();
  options.limits.max_texture_dimension_2d = 2048;
  return options;
}

// A renderer with only the device and group 0, which is all these uploads touch.
Renderer renderer_on(const gpu::HeadlessOptions& adapter) {
  Renderer r;
  r.device = fixtures::device_of(adapter);
  r.queue = r.device.queue();
  r.frame = create_frame_resources(r.device, r.queue, 1).value();
  return r;
}

// The count is of texels, not bytes: 64 texels give 256 bytes, each of them 200. A row that needs
// a byte count not divisible by four builds its own vector.
std::vector<uint8_t> pixels(uint64_t count) { return std::vector<uint8_t>(count * 4, 200); }

TEST(SetOverlayImage, ChecksSidesBytesAndSizeBeforeAnything) {
  const struct {
    const char* profile;
    gpu::HeadlessOptions adapter;
    uint32_t limit;
  } devices[] = {{"full", fixtures::full_adapter(), 8192}, {"limited", limited_adapter(), 2048}};
  for (const auto& device : devices) {
    SCOPED_TRACE(device.profile);
    Renderer r = renderer_on(device.adapter);
    // Both handles are taken before the first call, so the comparisons after the loop cover all
    // the refusals together.
    const gpu::TextureView placeholder = r.frame.overlay_view;
    const gpu::BindGroup group = r.frame.bind_group;
    const std::string bound = std::to_string(device.limit);
    // Most rows break one rule and keep the others. 0 x 5 with 0 bytes agrees in its byte count,
    // so the side check alone can refuse it. The row with 63 bytes and size -1 breaks two rules
    // and expects the byte message, which fixes the order: sides, bytes, then size. NaN is listed
    // because it compares false with everything, so a test for size <= 0 would let it through.
    const struct {
      uint32_t width, height;
      uint64_t bytes;
      float size;
      std::string text;
    } refused[] = {
        {device.limit + 1, 1, uint64_t(device.limit + 1) * 4, 10,
         "overlay of " + std::to_string(device.limit + 1) + " x 1 is outside 1.." + bound},
        {0, 5, 0, 10, "overlay of 0 x 5 is outside 1.." + bound},
        {4, 4, 63, 10, "overlay has 63 bytes, 4 x 4 RGBA needs 64"},
        {4, 4, 63, -1, "overlay has 63 bytes, 4 x 4 RGBA needs 64"},
        {4, 4, 64, 0, "overlay size must be positive"},
        {4, 4, 64, -3, "overlay size must be positive"},
        {4, 4, 64, std::numeric_limits<float>::quiet_NaN(), "overlay size must be positive"},
    };
    for (const auto& row : refused) {
      auto result = set_overlay_image(r, std::vector<uint8_t>(row.bytes, 1), row.width, row.height, 1, 2, row.size);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), row.text);
    }
    EXPECT_EQ(r.frame.overlay_view, placeholder);
    EXPECT_EQ(r.frame.bind_group, group);
    // The fourth value is 0 while no image is set and becomes 1 with an accepted one; the first
    // three then hold x, y and size.
    EXPECT_EQ(r.frame.overlay_rect, (Vec4{0, 0, 1, 0}));

    // The largest side is accepted.
    ASSERT_TRUE(set_overlay_image(r, pixels(device.limit), device.limit, 1, 161600, -157300, 258400));
    EXPECT_EQ(r.frame.overlay_view.texture().label(), "overlay");
    EXPECT_EQ(r.frame.overlay_view.texture().format(), gpu::TextureFormat::RGBA8UnormSrgb);
    EXPECT_EQ(r.frame.overlay_view.texture().width(), device.limit);
    EXPECT_EQ(r.frame.overlay_rect, (Vec4{161600, -157300, 258400, 1}));
    // A bind group keeps the views it was made with, so a new overlay view needs a new group;
    // entry 1 must then hold that view.
    EXPECT_FALSE(r.frame.bind_group == group);
    EXPECT_EQ(gpu::bind_group_entries(r.frame.bind_group)[1].texture_view, r.frame.overlay_view);
  }
}

TEST(SetTerrainLayerTexture, BuildsTheChainAndMarksTheLayer) {
  Renderer r = renderer_on(fixtures::full_adapter());
  std::vector<uint8_t> image(8 * 4 * 4);
  // The bytes wrap modulo 256 (i = 37 gives 259, stored as 3), so texels differ and a level filled
  // from the wrong data does not match by chance.
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7);
  ASSERT_TRUE(set_ground_detail(r, image, 8, 4));
  const gpu::Texture ground = r.frame.ground_view.texture();
  EXPECT_EQ(ground.label(), "ground detail");
  EXPECT_EQ(ground.format(), gpu::TextureFormat::RGBA8UnormSrgb);
  EXPECT_EQ(ground.mip_level_count(), 4u);  // 8 x 4, 4 x 2, 2 x 1, 1 x 1
  const auto chain = stream::build_mip_chain(8, 4, image);
  uint64_t bytes = 0;
  // The levels hold 32, 8, 2 and 1 texels, 43 in all, so the byte total expected for layer 0 is
  // 172.
  for (uint32_t level = 0; level < chain.size(); ++level) {
    EXPECT_EQ(gpu::texture_contents(ground, level, 0), chain[level].bytes) << level;
    bytes += chain[level].bytes.size();
  }
  EXPECT_EQ(r.frame.layer_bytes[0], bytes);
  EXPECT_EQ(r.frame.ground[0], 1.0f);
  EXPECT_EQ(gpu::bind_group_entries(r.frame.bind_group)[3].texture_view, r.frame.ground_view);

  // Layers 2 and 3 are linear and set the relief bits, in any order.
  ASSERT_TRUE(set_terrain_layer_texture(r, 3, pixels(1), 1, 1));
  // Layer 3 alone gives 2 and layer 2 adds 1, so the sum is 3 only if the second upload keeps the
  // first one's bit.
  ASSERT_TRUE(set_terrain_layer_texture(r, 2, pixels(1), 1, 1));
  EXPECT_EQ(r.frame.ground[3], 3.0f);
  EXPECT_EQ(r.frame.layer_views[2].texture().format(), gpu::TextureFormat::RGBA8Unorm);
  EXPECT_EQ(r.frame.layer_views[2].texture().mip_level_count(), 1u);
  ASSERT_TRUE(set_terrain_layer_texture(r, 1, pixels(1), 1, 1));
  EXPECT_EQ(r.frame.ground[2], 1.0f);
  EXPECT_EQ(r.frame.ground[1], 1200.0f);  // the tile size stays
  // Relief bits that are no count start from none.
  for (float w : {-5.0f, std::numeric_limits<float>::quiet_NaN()}) {
    // Converting a negative number or NaN to an unsigned integer is undefined in C++, so such a
    // value has to be caught before the bits are combined. The result is then 0 with layer 3's
    // bit, 2.
    r.frame.ground[3] = w;
    ASSERT_TRUE(set_terrain_layer_texture(r, 3, pixels(1), 1, 1));
    EXPECT_EQ(r.frame.ground[3], 2.0f) << w;
  }
}

TEST(SetTerrainLayerTexture, RefusesBadLayersAndImages) {
  Renderer r = renderer_on(fixtures::full_adapter());
  const gpu::BindGroup group = r.frame.bind_group;
  const std::string text = "Ground texture must contain valid RGBA pixels within 4096 x 4096.";
  // The first row has a valid 1 x 1 image, so only the layer number is wrong. 4097 x 1 and 0 x 1
  // bring the byte counts their sides ask for, leaving the side check to refuse them; 2 x 2 with
  // three texels is 12 bytes where 16 are needed.
  const struct {
    uint32_t layer, width, height;
    uint64_t pixel_count;
    std::string error;
  } refused[] = {
      {4, 1, 1, 1, "Unknown terrain material layer."},
      {0, 4097, 1, 4097, text},
      {0, 0, 1, 0, text},
      {0, 2, 2, 3, text},
  };
  for (const auto& row : refused) {
    auto result = set_terrain_layer_texture(r, row.layer, pixels(row.pixel_count), row.width, row.height);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), row.error);
  }
  EXPECT_EQ(r.frame.bind_group, group);
  EXPECT_EQ(r.frame.ground[0], 0.0f);
  // On a device of 2048 texels a side, that is the bound.
  Renderer limited = renderer_on(limited_adapter());
  // 2049 lies within the 4096 of the function's own bound, so this refusal shows that the smaller
  // of the two limits applies and is the one named in the message.
  auto result = set_ground_detail(limited, pixels(2049), 2049, 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Ground texture must contain valid RGBA pixels within 2048 x 2048.");
}

}  // namespace
}  // namespace tavorin::render
