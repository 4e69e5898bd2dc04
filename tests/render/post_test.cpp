#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures/adapter_profiles.hpp"
#include "gpu/headless.hpp"
#include "lobby/lobby_pad.hpp"
#include "render/post.hpp"

using namespace tavorin;
using namespace tavorin::render;
using gpu::TextureFormat;

namespace {

TEST(PostChain, MakesItsNineTargetsAndTheDistanceFields) {
  gpu::Device device = fixtures::device_of(fixtures::full_adapter());
  gpu::Queue queue = device.queue();
  auto post = create_post_chain(device, queue, {}, 1280, 720, TextureFormat::Rgba16Float, TextureFormat::Bgra8Unorm);
  ASSERT_TRUE(post) << post.error();
  const struct {
    const char* name;
    const PostTarget& target;
    uint32_t width, height;
    TextureFormat format;
  } table[] = {
      {"scene colour", post->scene_color, 1280, 720, TextureFormat::Rgba16Float},
      {"scene distance", post->scene_distance, 1280, 720, TextureFormat::R32Float},
      {"scene distance depth", post->scene_distance_depth, 1280, 720, TextureFormat::Depth32Float},
      {"bloom A", post->bloom_a, 320, 180, TextureFormat::Rgba16Float},
      {"bloom B", post->bloom_b, 320, 180, TextureFormat::Rgba16Float},
      {"exposure 0", post->exposure[0], 1, 1, TextureFormat::Rgba8Unorm},
      {"exposure 1", post->exposure[1], 1, 1, TextureFormat::Rgba8Unorm},
      {"fogged scene", post->fogged_scene, 1280, 720, TextureFormat::Rgba16Float},
      {"far blur", post->far_blur, 640, 360, TextureFormat::Rgba16Float},
  };
  for (const auto& row : table) {
    const gpu::Texture& t = row.target.texture;
    EXPECT_EQ(t.label(), "scene postprocessing") << row.name;
    EXPECT_EQ(t.width(), row.width) << row.name;
    EXPECT_EQ(t.height(), row.height) << row.name;
    EXPECT_EQ(t.format(), row.format) << row.name;
    EXPECT_EQ(t.mip_level_count(), 1u) << row.name;
    EXPECT_EQ(t.sample_count(), 1u) << row.name;
    EXPECT_EQ(t.usage(), gpu::TextureUsage::TextureBinding | gpu::TextureUsage::RenderAttachment) << row.name;
    EXPECT_EQ(row.target.view.texture(), t) << row.name;
  }
  gpu::Texture field = post->lobby_distance_field.texture();
  EXPECT_EQ(field.label(), "original lobby distance fields");
  EXPECT_EQ(field.format(), TextureFormat::R8Unorm);
  EXPECT_EQ(field.width(), 2048u);
  EXPECT_EQ(field.height(), 1024u);
  EXPECT_TRUE(gpu::texture_contents(field, 0, 0) == lobby::decode_lobby_distance_fields().value());
  EXPECT_EQ(post->history_index, 0u);
  EXPECT_FALSE(post->previous_in_lobby);
  EXPECT_EQ(post->scene_format, TextureFormat::Rgba16Float);
  EXPECT_TRUE(post->shader_encodes_srgb);

  // A resize makes the seven sized targets again; the exposure history and the
  // distance fields stay.
  const gpu::TextureView exposure = post->exposure[0].view;
  const gpu::TextureView bloom = post->bloom_a.view;
  post->history_index = 1;
  ASSERT_TRUE(resize_post_targets(device, *post, 3, 2));
  EXPECT_EQ(post->width, 3u);
  EXPECT_EQ(post->height, 2u);
  EXPECT_EQ(post->scene_color.texture.width(), 3u);
  // Sides that shift to 0 become 1.
  EXPECT_EQ(post->bloom_a.texture.width(), 1u);
  EXPECT_EQ(post->bloom_b.texture.height(), 1u);
  EXPECT_EQ(post->far_blur.texture.width(), 1u);
  EXPECT_FALSE(post->bloom_a.view == bloom);
  EXPECT_EQ(post->exposure[0].view, exposure);
  EXPECT_EQ(post->lobby_distance_field.texture(), field);
  EXPECT_EQ(post->history_index, 1u);
}

TEST(PostChain, EncodesInTheShaderOnlyForSurfacesWithoutSrgb) {
  const struct {
    TextureFormat surface;
    bool encodes;
  } table[] = {
      {TextureFormat::Bgra8Unorm, true},
      {TextureFormat::Rgba8Unorm, true},
      {TextureFormat::Bgra8UnormSrgb, false},
      {TextureFormat::Rgba8UnormSrgb, false},
  };
  for (const auto& row : table) EXPECT_EQ(!is_srgb_format(row.surface), row.encodes) << gpu::name_of(row.surface);
}

}  // namespace
