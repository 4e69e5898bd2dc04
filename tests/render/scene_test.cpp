/*
 * Creates the scene's resources on headless devices and compares what was made with tables of
 * expected labels, formats, bytes and pipeline state. Each test follows the same path: a fixture
 * adapter gives a device, setup_on fills a SceneSetup for it, create_scene_resources returns a
 * result that must be checked before use, and descriptors are then read back from the finished
 * objects. The first two tests cover the resources and a failed creation, the last two the
 * pipelines and the numbers that select them. ASSERT guards the sizes and results that later lines
 * index or dereference, while EXPECT lets the remaining checks go on.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/adapter_profiles.hpp"
#include "gpu/headless.hpp"
#include "gpu_upload/bindings.hpp"
#include "render/frame_resources.hpp"
#include "render/frame_uniform.hpp"
#include "render/scene.hpp"

using namespace tavorin;
using namespace tavorin::render;

namespace {

// Builds the inputs that create_scene_resources needs. The default colour format and sample count
// are those of the full profile below, so a test for the fallback profile has to pass both itself.
SceneSetup setup_on(const gpu::Device& device, uint16_t anisotropy,
                    gpu::TextureFormat color = gpu::TextureFormat::RGBA16Float, uint32_t samples = 4) {
  // A small single-sample R32Float texture stands for the scene distance. Its format agrees with
  // the target format the two distance pipelines are expected to have, and only its view leaves
  // this function.
  gpu::Texture distance =
      device
          .create_texture({"scene postprocessing", {64, 64, 1}, 1, 1, gpu::TextureDimension::e2D,
                           gpu::TextureFormat::R32Float, gpu::TextureUsage::TextureBinding | gpu::TextureUsage::RenderAttachment})
          .value();
  SceneSetup setup;
  setup.device = device;
  setup.queue = device.queue();
  setup.frame_layout = create_frame_layout(device).value();
  // The shadow pass gets a frame layout of its own: one uniform at binding 0, visible to the
  // vertex stage alone.
  setup.shadow_frame_layout =
      device.create_bind_group_layout({"sun shadow frame", {gpu_upload::uniform_entry(0, gpu::ShaderStage::Vertex)}})
          .value();
  setup.color_format = color;
  setup.anisotropy = anisotropy;
  setup.sample_count = samples;
  setup.scene_distance = distance.create_view().value();
  return setup;
}

// Checks a successful creation before any mesh is loaded: the lobby sets exist, the default
// material has exact contents, and the instance slots have buffers but nothing to draw.
TEST(SceneResources, HoldTheLobbySetsTheDefaultMaterialAndFourEmptySlots) {
  gpu::Device device = fixtures::device_of(fixtures::full_adapter());
  const SceneSetup setup = setup_on(device, 16);
  auto scene = create_scene_resources(setup);
  ASSERT_TRUE(scene) << scene.error();
  EXPECT_EQ(scene->fog.bind_group.label(), "original ground fog");
  // Compares the view itself, not its format or size: the fog must read the very distance view
  // handed in through the setup.
  EXPECT_EQ(gpu::bind_group_entries(scene->fog.bind_group)[3].texture_view, setup.scene_distance);
  EXPECT_EQ(scene->sky.bind_group.label(), "original lobby sky");
  EXPECT_EQ(scene->platform.bind_group.label(), "original lobby platform");

  EXPECT_EQ(scene->albedo_layout.label(), "albedo");
  auto layout = gpu::layout_entries(scene->albedo_layout);
  // Asserted rather than expected, because indexes up to 4 are read right after and a shorter
  // layout would be read out of bounds.
  ASSERT_EQ(layout.size(), 5u);
  EXPECT_EQ(layout[1].sampler.type, gpu::SamplerBindingType::Filtering);
  EXPECT_EQ(layout[4].buffer.type, gpu::BufferBindingType::Uniform);
  // The 16 bytes agree with the emission buffer checked further down, which holds exactly 16 zero
  // bytes.
  EXPECT_EQ(layout[4].buffer.min_binding_size, 16u);
  for (const auto& entry : layout) EXPECT_EQ(entry.visibility, gpu::ShaderStage::Fragment) << entry.binding;
  gpu::SamplerDescriptor sampler = gpu::sampler_descriptor(scene->albedo_sampler);
  EXPECT_EQ(sampler.label, "albedo");
  EXPECT_EQ(sampler.address_mode_u, gpu::AddressMode::Repeat);
  EXPECT_EQ(sampler.address_mode_v, gpu::AddressMode::Repeat);
  EXPECT_EQ(sampler.address_mode_w, gpu::AddressMode::ClampToEdge);
  EXPECT_EQ(sampler.mipmap_filter, gpu::MipmapFilterMode::Linear);
  // The value given to setup_on above must arrive unchanged in the sampler.
  EXPECT_EQ(sampler.max_anisotropy, 16u);

  // White albedo, a flat normal without detail, no emission.
  auto material = gpu::bind_group_entries(scene->default_material);
  ASSERT_EQ(material.size(), 5u);
  // Each row gives a binding of the default material, the format of its texture and the bytes of
  // its texel. The two colour textures are sRGB, but the normal is linear, since an sRGB decode
  // would bend it: 128 / 255 is about 0.502, which 2 * v - 1 maps to nearly 0, and 255 maps to 1,
  // so the normal points along z.
  const struct {
    size_t binding;
    gpu::TextureFormat format;
    std::vector<uint8_t> texel;
  } textures[] = {
      {0, gpu::TextureFormat::RGBA8UnormSrgb, {255, 255, 255, 255}},
      {2, gpu::TextureFormat::RGBA8Unorm, {128, 128, 255, 0}},
      {3, gpu::TextureFormat::RGBA8UnormSrgb, {0, 0, 0, 255}},
  };
  for (const auto& t : textures) {
    gpu::Texture texture = material[t.binding].texture_view.texture();
    EXPECT_EQ(texture.format(), t.format) << t.binding;
    // Comparing whole vectors checks the length too, so a texture with more than one texel in the
    // data read here would fail.
    EXPECT_EQ(gpu::texture_contents(texture, 0, 0), t.texel) << t.binding;
  }
  EXPECT_EQ(material[1].sampler, scene->albedo_sampler);
  // The default normal and emission views are also kept on the scene by themselves; the material
  // must use those same views and not second copies.
  EXPECT_EQ(material[2].texture_view, scene->default_normal);
  EXPECT_EQ(material[3].texture_view, scene->default_emission);
  auto emission = gpu::buffer_contents(material[4].buffer);
  EXPECT_EQ(std::vector<uint8_t>(emission.begin(), emission.end()), std::vector<uint8_t>(16, 0));

  // The rows refer to the slots inside the scene by reference, so the scene has to outlive this
  // table.
  const struct {
    const InstanceSlot& slot;
    const char* label;
  } slots[] = {{scene->world, "world instances"},
               {scene->shadow_world, "shadow world instances"},
               {scene->actors, "actor instances"},
               {scene->translucent, "translucent instances"}};
  for (const auto& s : slots) {
    EXPECT_EQ(s.slot.buffer.label(), s.label);
    // 4352 bytes hold 64 instances at the 68-byte instance stride that the pipeline test expects
    // (64 * 68 = 4352). Capacity is compared with the same number, so it counts bytes and not
    // instances.
    EXPECT_EQ(s.slot.buffer.size(), 4352u) << s.label;
    EXPECT_EQ(s.slot.capacity, 4352u) << s.label;
    EXPECT_EQ(s.slot.buffer.usage(), gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst) << s.label;
    // The buffers are allocated ahead of use; an empty batch list is what marks a slot as having
    // nothing to draw.
    EXPECT_TRUE(s.slot.batches.empty()) << s.label;
  }
  EXPECT_TRUE(scene->meshes.empty());
  EXPECT_TRUE(scene->material_groups.empty());
  EXPECT_TRUE(scene->material_kinds.empty());
  EXPECT_EQ(scene->mesh_bytes, 0u);
}

// Covers the error path: creation ends with an error, and the message of the failing texture
// reaches the caller word for word, with the size asked for and the device's limit.
TEST(SceneResources, StopAtTheFirstLobbySetThatFails) {
  // The fog's 1024 textures fit a device of 1024 texels a side; the sky's stars do not.
  gpu::Device device = fixtures::device_of(fixtures::small_adapter());
  auto scene = create_scene_resources(setup_on(device, 1));
  ASSERT_FALSE(scene);
  EXPECT_EQ(scene.error(), "texture \"albedo\": 2048 x 2048 exceeds the largest 2-D size, 1024");
}

// Every pipeline of the table, on both adapter profiles: the headless device checks
// each against the scene module's entries and bindings, so a stand-in entry that
// reads a binding its layout lacks fails here.
TEST(ScenePipelines, FollowTheirTableOnEveryProfile) {
  using gpu::CompareFunction;
  using gpu::CullMode;
  using gpu::TextureFormat;
  using P = ScenePipeline;
  // None means a colour target without a blend state, while NoTarget means that the fragment stage
  // has no colour target at all. The name does not clash with P::Blend, which is scoped to the
  // pipeline enum.
  enum Blend { None, Alpha, Additive, Multiply, NoTarget };
  // One row for each pipeline. Rows that leave out flame and ghost get false for both through
  // aggregate initialisation, so a ghost row has to spell out the false for flame first. Labels
  // repeat between rows, which is why the trace below names the fragment entry instead.
  const struct {
    P which;
    const char* label;
    const char* vertex;
    const char* fragment;
    const char* layout;
    Blend blend;
    bool depth_write;
    CullMode cull;
    bool flame;
    bool ghost;
  } table[] = {
      {P::SunShadow, "sun mesh shadow", "vs_shadow", "fs_shadow", "sun mesh shadow", NoTarget, true, CullMode::None},
      {P::SceneDepth, "fs_scene_depth", "vs", "fs_scene_depth", "meshes", None, true, CullMode::None},
      {P::SkyDepth, "fs_sky_depth", "vs", "fs_sky_depth", "lobby sky depth", None, true, CullMode::Back},
      {P::Lit, "meshes", "vs", "fs", "meshes", None, true, CullMode::None},
      {P::Translucent, "translucent meshes", "vs", "fs", "meshes", Alpha, false, CullMode::None},
      {P::Unlit, "meshes", "vs", "fs_unlit", "meshes", None, true, CullMode::None},
      {P::Blend, "translucent meshes", "vs", "fs_blend", "meshes", Alpha, false, CullMode::None},
      {P::CandleGlow, "translucent meshes", "vs_candle_glow", "fs_candle_glow", "original ground fog", Alpha, false,
       CullMode::None},
      {P::Modulate, "translucent meshes", "vs", "fs_modulate", "meshes", Multiply, false, CullMode::None},
      {P::Eyeshadow, "translucent meshes", "vs", "fs_eyeshadow", "meshes", Multiply, false, CullMode::None},
      {P::Add, "translucent meshes", "vs", "fs_add", "meshes", Additive, false, CullMode::None},
      {P::Sky, "meshes", "vs_sky", "fs_sky", "original lobby sky", None, true, CullMode::Back},
      {P::Flame, "translucent meshes", "vs", "fs_flame", "meshes", Alpha, false, CullMode::Back, true},
      {P::Moon, "translucent meshes", "vs", "fs_moon", "meshes", Alpha, false, CullMode::None},
      {P::Fog, "translucent meshes", "vs_fog", "fs_fog", "original ground fog", Alpha, false, CullMode::None},
      {P::MoonFog, "translucent meshes", "vs", "fs_moon_fog", "meshes", Alpha, false, CullMode::None},
      {P::MoonCloud, "translucent meshes", "vs", "fs_moon_cloud", "meshes", Alpha, false, CullMode::None},
      {P::TrollGhost, "translucent meshes", "vs", "fs_troll_ghost", "meshes", Alpha, false, CullMode::None, false, true},
      {P::TakerGhost, "translucent meshes", "vs", "fs_taker_ghost", "meshes", Alpha, false, CullMode::None, false, true},
      {P::Terrain, "meshes", "vs", "fs_terrain", "meshes", None, true, CullMode::None},
      {P::Water, "meshes", "vs", "fs_water", "meshes", None, true, CullMode::None},
      {P::Pad, "meshes", "vs_pad", "fs_lobby_pad", "original lobby platform", None, true, CullMode::None},
      {P::Cone, "translucent meshes", "vs", "fs_lobby_cone", "meshes", Alpha, false, CullMode::None},
  };
  // Adding a pipeline without adding a row to the table stops the build here.
  static_assert(std::size(table) == scene_pipeline_count);
  using F = gpu::BlendFactor;
  // Colour is src * a + dst * (1 - a). Alpha uses One as its source factor so that it is not
  // multiplied by itself: 0.25 over 0.5 gives 0.25 + 0.5 * 0.75 = 0.625.
  const gpu::BlendComponent alpha_color{gpu::BlendOperation::Add, F::SrcAlpha, F::OneMinusSrcAlpha};
  const gpu::BlendComponent alpha_alpha{gpu::BlendOperation::Add, F::One, F::OneMinusSrcAlpha};
  const gpu::BlendComponent one_one{gpu::BlendOperation::Add, F::One, F::One};
  // The result is the product of source and target, so 0.5 over 0.8 gives 0.4. The alpha component
  // below takes nothing from the source and leaves the target's alpha as it was.
  const gpu::BlendComponent multiply_color{gpu::BlendOperation::Add, F::Dst, F::Zero};
  const gpu::BlendComponent multiply_alpha{gpu::BlendOperation::Add, F::Zero, F::One};
  auto same = [](const gpu::BlendComponent& a, const gpu::BlendComponent& b) {
    return a.operation == b.operation && a.src_factor == b.src_factor && a.dst_factor == b.dst_factor;
  };

  // The profiles differ in adapter, colour format and sample count. The loop uses the last two
  // both for the setup and as expected values, so they have to reach the pipelines.
  const struct {
    const char* name;
    gpu::HeadlessOptions adapter;
    TextureFormat color;
    uint32_t samples;
  } profiles[] = {{"full", fixtures::full_adapter(), TextureFormat::RGBA16Float, 4},
                  {"fallback", fixtures::fallback_adapter(), TextureFormat::RGBA8UnormSrgb, 1}};
  for (const auto& profile : profiles) {
    SCOPED_TRACE(profile.name);
    gpu::Device device = fixtures::device_of(profile.adapter);
    auto scene = create_scene_resources(setup_on(device, 1, profile.color, profile.samples));
    ASSERT_TRUE(scene) << scene.error();
    // The creation as a whole succeeding is not enough; the device's own count of refused
    // creations must be zero as well.
    EXPECT_EQ(device.refused_creations(), 0u);
    for (const auto& row : table) {
      SCOPED_TRACE(row.fragment);
      const gpu::RenderPipelineDescriptor d = gpu::pipeline_descriptor(scene->pipeline(row.which));
      EXPECT_EQ(d.label, row.label);
      EXPECT_EQ(d.layout.label(), row.layout);
      EXPECT_EQ(d.vertex.module.label(), "meshes");
      EXPECT_EQ(d.vertex.entry_point, row.vertex);
      // Both constants are set on each pipeline, in this order, as 0 or 1. A pipeline that needs
      // neither still carries them with the value 0.
      ASSERT_EQ(d.vertex.constants.size(), 2u);
      EXPECT_EQ(d.vertex.constants[0].key, "flame_motion");
      EXPECT_EQ(d.vertex.constants[0].value, row.flame ? 1.0 : 0.0);
      EXPECT_EQ(d.vertex.constants[1].key, "ghost_surface");
      EXPECT_EQ(d.vertex.constants[1].value, row.ghost ? 1.0 : 0.0);
      ASSERT_EQ(d.vertex.buffers.size(), 2u);
      EXPECT_EQ(d.vertex.buffers[0].array_stride, 24u);
      EXPECT_EQ(d.vertex.buffers[1].array_stride, 68u);
      EXPECT_EQ(d.vertex.buffers[1].step_mode, gpu::VertexStepMode::Instance);
      EXPECT_EQ(d.primitive.topology, gpu::PrimitiveTopology::TriangleList);
      EXPECT_EQ(d.primitive.front_face, gpu::FrontFace::CCW);
      EXPECT_EQ(d.primitive.cull_mode, row.cull);
      ASSERT_TRUE(d.depth_stencil);
      EXPECT_EQ(d.depth_stencil->format, TextureFormat::Depth32Float);
      EXPECT_EQ(d.depth_stencil->depth_write_enabled, row.depth_write);
      EXPECT_EQ(d.depth_stencil->stencil_write_mask, 0u);
      EXPECT_EQ(d.depth_stencil->stencil_front.compare, CompareFunction::Always);
      // The shadow pass keeps the smaller depth and adds a constant and a slope bias. The other
      // pipelines compare with Greater, so a larger depth wins there, and they use no bias.
      const bool shadow = row.which == P::SunShadow;
      EXPECT_EQ(d.depth_stencil->depth_compare, shadow ? CompareFunction::Less : CompareFunction::Greater);
      EXPECT_EQ(d.depth_stencil->depth_bias, shadow ? 2 : 0);
      EXPECT_EQ(d.depth_stencil->depth_bias_slope_scale, shadow ? 2.0f : 0.0f);
      // The two distance pipelines write R32Float with one sample whatever the profile says. On
      // the full profile, for example, the lit pipeline has 4 samples while these two and the
      // shadow pipeline have 1.
      const bool distance = row.which == P::SceneDepth || row.which == P::SkyDepth;
      EXPECT_EQ(d.multisample.count, shadow || distance ? 1u : profile.samples);
      EXPECT_EQ(d.multisample.mask, 0xFFFFFFFFu);
      EXPECT_FALSE(d.multisample.alpha_to_coverage_enabled);
      ASSERT_TRUE(d.fragment);
      EXPECT_EQ(d.fragment->entry_point, row.fragment);
      // The shadow pipeline still names a fragment entry but writes depth alone, so the row ends
      // here, before targets[0] is read.
      if (row.blend == NoTarget) {
        EXPECT_TRUE(d.fragment->targets.empty());
        continue;
      }
      ASSERT_EQ(d.fragment->targets.size(), 1u);
      const gpu::ColorTargetState& target = d.fragment->targets[0];
      EXPECT_EQ(target.format, distance ? TextureFormat::R32Float : profile.color);
      EXPECT_EQ(target.write_mask, gpu::ColorWriteMask::All);
      // Asserted so that the branches below may dereference the blend state: it is present for
      // Alpha, Additive and Multiply and absent for None.
      ASSERT_EQ(target.blend.has_value(), row.blend != None);
      if (row.blend == Alpha) {
        EXPECT_TRUE(same(target.blend->color, alpha_color) && same(target.blend->alpha, alpha_alpha));
      }
      if (row.blend == Additive) {
        EXPECT_TRUE(same(target.blend->color, one_one) && same(target.blend->alpha, one_one));
      }
      if (row.blend == Multiply) {
        EXPECT_TRUE(same(target.blend->color, multiply_color) && same(target.blend->alpha, multiply_alpha));
      }
    }
    // The vertex colour byte is the normal word read again, unsigned, at location 8.
    const auto buffers = scene_vertex_buffers();
    ASSERT_EQ(buffers[0].attributes.size(), 4u);
    EXPECT_EQ(buffers[0].attributes[1].format, gpu::VertexFormat::Snorm8x4);
    EXPECT_EQ(buffers[0].attributes[3].format, gpu::VertexFormat::Unorm8x4);
    EXPECT_EQ(buffers[0].attributes[3].offset, 12u);
    EXPECT_EQ(buffers[0].attributes[3].shader_location, 8u);
    // The last instance attribute starts at byte 64, which leaves four bytes of the 68-byte
    // stride. Its location follows the 8 used above because locations must be unique across both
    // vertex buffers.
    ASSERT_EQ(buffers[1].attributes.size(), 6u);
    EXPECT_EQ(buffers[1].attributes[5].offset, 64u);
    EXPECT_EQ(buffers[1].attributes[5].shader_location, 9u);
  }
}

// The kind a batch carries picks its pipeline; what make_scene_pipeline derives from
// an entry's name is matched exactly, so a name of the same length as a special one
// still gets the plain layout.
TEST(ScenePipelines, KindsAndEntryNamesChooseTheirPipelines) {
  // These numbers do not follow the order of ScenePipeline. The 19 kinds leave out four of the 23
  // pipelines: the shadow, the two distance pipelines and the translucent variant of the lit one.
  const std::pair<uint8_t, const char*> kinds[] = {
      {0, "fs"},           {1, "fs_unlit"},      {2, "fs_blend"},        {3, "fs_add"},        {4, "fs_sky"},
      {5, "fs_flame"},     {6, "fs_moon"},       {7, "fs_fog"},          {8, "fs_terrain"},    {9, "fs_water"},
      {10, "fs_modulate"}, {11, "fs_moon_fog"},  {12, "fs_moon_cloud"},  {13, "fs_troll_ghost"}, {14, "fs_taker_ghost"},
      {15, "fs_lobby_pad"}, {16, "fs_lobby_cone"}, {17, "fs_eyeshadow"}, {18, "fs_candle_glow"},
  };
  gpu::Device device = fixtures::device_of(fixtures::fallback_adapter());
  auto scene = create_scene_resources(setup_on(device, 1, gpu::TextureFormat::RGBA8UnormSrgb, 1));
  ASSERT_TRUE(scene) << scene.error();
  for (const auto& [kind, entry] : kinds) {
    const auto d = gpu::pipeline_descriptor(scene->kind_pipeline(kind));
    // The cast makes a failure print a number, since a uint8_t would be streamed as a character.
    EXPECT_EQ(d.fragment->entry_point, entry) << int(kind);
    // Kind 0 draws opaque, never with the translucent slot's pipeline.
    if (kind == 0) {
      // The lit and the translucent pipeline share the entry "fs", so the entry check above cannot
      // tell them apart; the label can.
      EXPECT_EQ(d.label, "meshes");
    }
  }
  // "fs_eyeshadow" has 12 characters, as do "fs_sky_depth" and "fs_lobby_pad", which have layouts
  // of their own. A match by length would give this pipeline one of those layouts, or the pad's
  // vertex entry.
  const auto eyeshadow = gpu::pipeline_descriptor(scene->kind_pipeline(17));
  EXPECT_EQ(eyeshadow.layout.label(), "meshes");
  EXPECT_EQ(eyeshadow.vertex.entry_point, "vs");
}

}  // namespace
