/*
 * Builds the post chain on headless devices and reads back the objects it made, from target sizes
 * and formats to pipelines and bind groups. One chain is created at 1280 x 720 and then resized in
 * place, with handles taken before the resize telling what was made anew from what was kept. The
 * pipelines and groups are checked on two device profiles against tables written out by hand,
 * whose order must follow the enum and the set numbers of the chain. The rule for sRGB encoding is
 * tested on formats alone, without a device.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures/adapter_profiles.hpp"
#include "gpu/headless.hpp"
#include "lobby_backdrop/lobby_pad.hpp"
#include "render/frame_resources.hpp"
#include "render/frame_uniform.hpp"
#include "render/post.hpp"

using namespace tavorin;
using namespace tavorin::render;
using gpu::TextureFormat;

namespace {

TEST(PostChain, MakesItsNineTargetsAndTheDistanceFields) {
  gpu::Device device = fixtures::device_of(fixtures::full_adapter());
  gpu::Queue queue = device.queue();
  auto post = create_post_chain(device, queue, create_frame_layout(device).value(), 1280, 720,
                                TextureFormat::RGBA16Float, TextureFormat::BGRA8Unorm);
  ASSERT_TRUE(post) << post.error();
  // The targets are held by reference into the chain, so the table has to be read before the
  // resize below replaces them. The bloom sides are the scene's divided by four (1280 to 320, 720
  // to 180), the far blur's divided by two, and the exposure targets are one texel whatever the
  // scene size.
  const struct {
    const char* name;
    const PostTarget& target;
    uint32_t width, height;
    TextureFormat format;
  } table[] = {
      {"scene colour", post->scene_color, 1280, 720, TextureFormat::RGBA16Float},
      {"scene distance", post->scene_distance, 1280, 720, TextureFormat::R32Float},
      {"scene distance depth", post->scene_distance_depth, 1280, 720, TextureFormat::Depth32Float},
      {"bloom A", post->bloom_a, 320, 180, TextureFormat::RGBA16Float},
      {"bloom B", post->bloom_b, 320, 180, TextureFormat::RGBA16Float},
      {"exposure 0", post->exposure[0], 1, 1, TextureFormat::RGBA8Unorm},
      {"exposure 1", post->exposure[1], 1, 1, TextureFormat::RGBA8Unorm},
      {"fogged scene", post->fogged_scene, 1280, 720, TextureFormat::RGBA16Float},
      {"far blur", post->far_blur, 640, 360, TextureFormat::RGBA16Float},
  };
  for (const auto& row : table) {
    const gpu::Texture& t = row.target.texture;
    EXPECT_EQ(t.label(), "scene postprocessing") << row.name;
    EXPECT_EQ(t.width(), row.width) << row.name;
    EXPECT_EQ(t.height(), row.height) << row.name;
    EXPECT_EQ(t.format(), row.format) << row.name;
    EXPECT_EQ(t.mip_level_count(), 1u) << row.name;
    EXPECT_EQ(t.sample_count(), 1u) << row.name;
    // The usage is compared as a whole, so an extra flag fails as much as a missing one. Both
    // flags are needed because a target is rendered in one pass and sampled in another.
    EXPECT_EQ(t.usage(), gpu::TextureUsage::TextureBinding | gpu::TextureUsage::RenderAttachment) << row.name;
    EXPECT_EQ(row.target.view.texture(), t) << row.name;
  }
  gpu::Texture field = post->lobby_distance_field.texture();
  EXPECT_EQ(field.label(), "original lobby distance fields");
  EXPECT_EQ(field.format(), TextureFormat::R8Unorm);
  EXPECT_EQ(field.width(), 2048u);
  EXPECT_EQ(field.height(), 1024u);
  // The R8 texture has one byte per texel, so all 2048 x 1024 decoded bytes are compared in their
  // order.
  EXPECT_TRUE(gpu::texture_contents(field, 0, 0) == lobby::decode_lobby_distance_fields().value());
  EXPECT_EQ(post->history_index, 0u);
  EXPECT_FALSE(post->previous_in_lobby);
  EXPECT_EQ(post->scene_format, TextureFormat::RGBA16Float);
  EXPECT_TRUE(post->shader_encodes_srgb);

  // A resize makes the seven sized targets again; the exposure history and the
  // distance fields stay.
  const gpu::TextureView exposure = post->exposure[0].view;
  const gpu::TextureView bloom = post->bloom_a.view;
  // Creation leaves the index at 0, so it is set to 1 first; a resize that reset it would
  // otherwise go unnoticed.
  post->history_index = 1;
  ASSERT_TRUE(resize_post_targets(device, *post, 3, 2));
  EXPECT_EQ(post->width, 3u);
  EXPECT_EQ(post->height, 2u);
  EXPECT_EQ(post->scene_color.texture.width(), 3u);
  // Sides that shift to 0 become 1.
  EXPECT_EQ(post->bloom_a.texture.width(), 1u);
  EXPECT_EQ(post->bloom_b.texture.height(), 1u);
  // Here the shift does not reach 0: 3 halved is 1, while 3 and 2 divided by four both give 0 for
  // the bloom targets and need the lower bound.
  EXPECT_EQ(post->far_blur.texture.width(), 1u);
  EXPECT_FALSE(post->bloom_a.view == bloom);
  EXPECT_EQ(post->exposure[0].view, exposure);
  EXPECT_EQ(post->lobby_distance_field.texture(), field);
  EXPECT_EQ(post->history_index, 1u);
  // The groups follow the new targets.
  EXPECT_EQ(gpu::bind_group_entries(post->sets[1])[0].texture_view, post->bloom_a.view);
  EXPECT_EQ(gpu::bind_group_entries(post->sets[3])[4].texture_view, post->scene_distance.view);
}

// The six pipelines and the seven groups, on both profiles: the headless device
// checks each pipeline against the post module's entries and bindings.
TEST(PostChain, PipelinesAndGroupsFollowTheirTables) {
  // On the full profile scene and surface formats differ, so a pipeline made for the wrong one is
  // caught. On the fallback both are RGBA8UnormSrgb, and only the meter pipeline's format stands
  // apart.
  const struct {
    const char* name;
    gpu::HeadlessOptions adapter;
    TextureFormat scene;
    TextureFormat surface;
  } profiles[] = {{"full", fixtures::full_adapter(), TextureFormat::RGBA16Float, TextureFormat::BGRA8Unorm},
                  {"fallback", fixtures::fallback_adapter(), TextureFormat::RGBA8UnormSrgb, TextureFormat::RGBA8UnormSrgb}};
  for (const auto& profile : profiles) {
    SCOPED_TRACE(profile.name);
    gpu::Device device = fixtures::device_of(profile.adapter);
    gpu::Queue queue = device.queue();
    const gpu::BindGroupLayout frame_layout = create_frame_layout(device).value();
    auto post = create_post_chain(device, queue, frame_layout, 64, 48, profile.scene, profile.surface);
    ASSERT_TRUE(post) << post.error();
    // Counts creations the device turned down, so a refused object is noticed even where no check
    // below looks at it.
    EXPECT_EQ(device.refused_creations(), 0u);

    // A pipeline's format must be that of the target it draws into: composite draws to the
    // surface, meter to the RGBA8Unorm exposure texture, the others to targets in the scene
    // format.
    const std::pair<PostPipeline, TextureFormat> pipelines[] = {
        {PostPipeline::Downsample, profile.scene}, {PostPipeline::Blur, profile.scene},
        {PostPipeline::Composite, profile.surface}, {PostPipeline::Meter, TextureFormat::RGBA8Unorm},
        {PostPipeline::MeterScene, profile.scene}, {PostPipeline::FarBlur, profile.scene}};
    // Indexed by the value of the enum, so these names must stay in the enum's order; the pairs
    // above may stand in any order.
    const char* entries[] = {"downsample", "blur", "composite", "meter", "meter_scene", "far_blur"};
    for (const auto& [which, format] : pipelines) {
      const auto d = gpu::pipeline_descriptor(post->pipelines[size_t(which)]);
      const char* entry = entries[size_t(which)];
      EXPECT_EQ(d.label, entry);
      EXPECT_EQ(d.layout.label(), "scene composite");
      EXPECT_EQ(d.vertex.module.label(), "lobby postprocessing");
      EXPECT_EQ(d.vertex.entry_point, "vertex");
      // Without vertex buffers the vertex stage has only built-in inputs such as the vertex index
      // to place its vertices, so a draw needs no geometry bound.
      EXPECT_TRUE(d.vertex.buffers.empty());
      EXPECT_EQ(d.primitive.cull_mode, gpu::CullMode::None);
      EXPECT_FALSE(d.depth_stencil);
      // The sample count of a pipeline must equal that of its attachments, and the post targets
      // have one sample.
      EXPECT_EQ(d.multisample.count, 1u);
      // The fragment state is optional and is read through from here on, so its absence has to end
      // the test.
      ASSERT_TRUE(d.fragment);
      EXPECT_EQ(d.fragment->entry_point, entry);
      // The constant is given to each of the pipelines alike and not just to those that draw fog,
      // so one descriptor form serves them all.
      ASSERT_EQ(d.fragment->constants.size(), 1u);
      EXPECT_EQ(d.fragment->constants[0].key, "lobby_fog_steps");
      EXPECT_EQ(d.fragment->constants[0].value, 12.0);
      ASSERT_EQ(d.fragment->targets.size(), 1u);
      EXPECT_EQ(d.fragment->targets[0].format, format) << entry;
      // With no blend state a pass overwrites its target instead of mixing with what was there.
      EXPECT_FALSE(d.fragment->targets[0].blend);
    }

    EXPECT_EQ(post->layout.label(), "scene postprocessing");
    const auto layout = gpu::layout_entries(post->layout);
    ASSERT_EQ(layout.size(), 8u);
    for (const auto& e : layout) EXPECT_EQ(e.visibility, gpu::ShaderStage::Fragment) << e.binding;
    // Binding 4 is the scene distance in R32Float, which WebGPU cannot filter without an optional
    // feature; an unfilterable type lets the layout work on devices that lack it. The shader must
    // then read bindings 4 and 5 without a filtering sampler.
    EXPECT_EQ(layout[4].texture.sample_type, gpu::TextureSampleType::UnfilterableFloat);
    EXPECT_EQ(layout[5].texture.sample_type, gpu::TextureSampleType::UnfilterableFloat);
    EXPECT_EQ(layout[7].texture.sample_type, gpu::TextureSampleType::Float);
    const gpu::SamplerDescriptor sampler = gpu::sampler_descriptor(post->sampler);
    EXPECT_EQ(sampler.label, "scene composite");
    EXPECT_EQ(sampler.address_mode_u, gpu::AddressMode::ClampToEdge);
    EXPECT_EQ(sampler.mag_filter, gpu::FilterMode::Linear);
    EXPECT_EQ(sampler.mipmap_filter, gpu::MipmapFilterMode::Nearest);
    EXPECT_EQ(post->parameters.label(), "scene composite");
    // 32 bytes are eight 32-bit values, a multiple of the 16 bytes to which uniform structs are
    // commonly aligned. CopyDst is what allows the buffer to be written from the queue.
    EXPECT_EQ(post->parameters.size(), 32u);
    EXPECT_EQ(post->parameters.usage(), gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst);

    // image, glow, exposure history, blurred scene of each set.
    const PostChain& p = *post;
    // Sets 2 and 4 differ only in the exposure texture, as do sets 5 and 6. A texture cannot be
    // sampled and rendered to in the same pass, so a pass that draws into one exposure texture
    // needs the set that reads the other. For the same reason set 1 reads bloom A, which leaves
    // bloom B free as a target.
    const gpu::TextureView sets[7][4] = {
        {p.scene_color.view, p.scene_color.view, p.exposure[0].view, p.scene_color.view},
        {p.bloom_a.view, p.bloom_a.view, p.exposure[0].view, p.bloom_a.view},
        {p.fogged_scene.view, p.bloom_b.view, p.exposure[0].view, p.far_blur.view},
        {p.scene_color.view, p.scene_color.view, p.exposure[0].view, p.scene_color.view},
        {p.fogged_scene.view, p.bloom_b.view, p.exposure[1].view, p.far_blur.view},
        {p.fogged_scene.view, p.fogged_scene.view, p.exposure[0].view, p.fogged_scene.view},
        {p.fogged_scene.view, p.fogged_scene.view, p.exposure[1].view, p.fogged_scene.view},
    };
    // The four columns go to bindings 0, 2, 5 and 6. The sampler, the parameters, the scene
    // distance and the distance field are the same objects in each set.
    for (size_t set = 0; set < 7; ++set) {
      EXPECT_EQ(p.sets[set].label(), "scene composite") << set;
      const auto e = gpu::bind_group_entries(p.sets[set]);
      ASSERT_EQ(e.size(), 8u) << set;
      EXPECT_EQ(e[0].texture_view, sets[set][0]) << set;
      EXPECT_EQ(e[1].sampler, p.sampler) << set;
      EXPECT_EQ(e[2].texture_view, sets[set][1]) << set;
      EXPECT_EQ(e[3].buffer, p.parameters) << set;
      EXPECT_EQ(e[4].texture_view, p.scene_distance.view) << set;
      EXPECT_EQ(e[5].texture_view, sets[set][2]) << set;
      EXPECT_EQ(e[6].texture_view, sets[set][3]) << set;
      EXPECT_EQ(e[7].texture_view, p.lobby_distance_field) << set;
    }
  }
}

// A surface with an sRGB format encodes linear colour when it is written, so encoding in the
// shader as well would apply the curve twice; a plain Unorm surface stores what it is given, so
// there the shader has to encode.
TEST(PostChain, EncodesInTheShaderOnlyForSurfacesWithoutSrgb) {
  const struct {
    TextureFormat surface;
    bool encodes;
  } table[] = {
      {TextureFormat::BGRA8Unorm, true},
      {TextureFormat::RGBA8Unorm, true},
      {TextureFormat::BGRA8UnormSrgb, false},
      {TextureFormat::RGBA8UnormSrgb, false},
  };
  // Only the format predicate is asked, and its negation is the expected value: BGRA8Unorm is not
  // sRGB, so the shader encodes.
  for (const auto& row : table) EXPECT_EQ(!is_srgb_format(row.surface), row.encodes) << gpu::name_of(row.surface);
}

}  // namespace
