/*
 * Turns a device and a set of bind group layouts into the pipelines, default material and instance
 * slots that the scene draws with. Control starts in create_scene_resources, which fills one
 * SceneResources: the lobby sets and the material layout first, because create_scene_pipelines
 * reads their layouts out of that record. The pipelines then come from one shared descriptor,
 * completed in three ways: the sun's shadow caster, the two distance pipelines, and a table of
 * main-pass rows that goes through make_scene_pipeline. The first failing step ends the work with
 * its error, so the order also decides which error is reported.
 */
#include "render/scene.hpp"

#include "common/mip_level.hpp"
#include "gpu_upload/bindings.hpp"
#include "gpu_upload/textures.hpp"

// The module's pieces joined at build time (engine/shaders).
extern "C" {
// The length comes from the size symbol, so no terminating zero is needed after the text.
extern const unsigned char tavorin_scene_wgsl[];
extern const uint64_t tavorin_scene_wgsl_size;
}

namespace tavorin::render {

namespace {

// Stencil and depth bias keep their defaults here; the shadow caster adds its bias to the returned
// state.
gpu::DepthStencilState scene_depth_state(gpu::TextureFormat format, bool write, gpu::CompareFunction compare) {
  gpu::DepthStencilState depth;
  depth.format = format;
  depth.depth_write_enabled = write;
  depth.depth_compare = compare;
  return depth;
}

// Both motions are set on every scene pipeline, 0 unless the pipeline moves its vertices.
std::vector<gpu::ConstantEntry> motion_constants(bool flame, bool ghost) {
  // These are pipeline-overridable constants, matched by name: WebGPU refuses a pipeline whose
  // constant has no override in the module, so renaming one in the shader means renaming it here.
  // scene_pipeline gives them to the vertex stage only.
  return {{"flame_motion", flame ? 1.0 : 0.0}, {"ghost_surface", ghost ? 1.0 : 0.0}};
}

// A scene pipeline's common settings: triangle list, counter-clockwise fronts, both
// vertex buffers, stencil off, all samples.
gpu::RenderPipelineDescriptor scene_pipeline(std::string label, const gpu::PipelineLayout& layout,
                                             const gpu::ShaderModule& module, std::string vertex_entry,
                                             const std::array<gpu::VertexBufferLayout, 2>& buffers, bool flame,
                                             bool ghost) {
  // Cull mode, depth, sample count and fragment stage are left to the caller. The buffer order
  // fixes the slots: vertices must be bound at slot 0 and instances at slot 1.
  gpu::RenderPipelineDescriptor d;
  d.label = std::move(label);
  d.layout = layout;
  d.vertex = {module, std::move(vertex_entry), motion_constants(flame, ghost), {buffers[0], buffers[1]}};
  return d;
}

// The lobby distance pipelines: eye distance into an r32float target at one sample.
Result<gpu::RenderPipeline> distance_pipeline(const gpu::Device& device, const gpu::PipelineLayout& layout,
                                              const ScenePipelineContext& context, const std::string& entry,
                                              gpu::CullMode cull) {
  gpu::RenderPipelineDescriptor d =
      scene_pipeline(entry, layout, context.module, "vs", context.vertex_buffers, false, false);
  // The caller picks the culling because the two cases differ: lobby geometry counts from both
  // sides, the sky only by its front faces, as in the main pass's fs_sky.
  d.primitive.cull_mode = cull;
  d.depth_stencil = scene_depth_state(context.depth_format, true, gpu::CompareFunction::Greater);
  d.fragment = gpu::FragmentState{context.module, entry, {}, {{gpu::TextureFormat::R32Float}}};
  return device.create_render_pipeline(d);
}

Result<gpu::TextureView> one_texel(const SceneSetup& setup, std::vector<uint8_t> texel, bool srgb) {
  gpu::Queue queue = setup.queue;
  const MipLevel level{1, 1, std::move(texel)};
  return gpu_upload::create_albedo_texture(setup.device, queue, {&level, 1}, srgb, gpu_upload::encoding_rgba8);
}

}  // namespace

// The view points into the linked-in array, so it stays valid for the whole run and owns nothing.
std::string_view scene_module_text() {
  return {reinterpret_cast<const char*>(tavorin_scene_wgsl), size_t(tavorin_scene_wgsl_size)};
}

gpu::BlendState blend_state(SceneBlend blend) {
  using F = gpu::BlendFactor;
  const auto add = gpu::BlendOperation::Add;
  switch (blend) {
    // Source over target. A source of 0.8 at alpha 0.25 over 0.4 gives 0.8 * 0.25 + 0.4 * 0.75 =
    // 0.5; the target's alpha of 1 stays 0.25 + 0.75 = 1.
    case SceneBlend::Alpha:
      return {{add, F::SrcAlpha, F::OneMinusSrcAlpha}, {add, F::One, F::OneMinusSrcAlpha}};
    // Source alpha does not scale the colour here, so any fading has to be in the colour the
    // fragment entry returns.
    case SceneBlend::Additive:
      return {{add, F::One, F::One}, {add, F::One, F::One}};
    case SceneBlend::Multiply:
      // Leaves the switch for the return below, which also gives the function a result on every
      // path.
      break;
  }
  // Colour becomes source times target, so white changes nothing and black blackens; 0.5 over 0.6
  // gives 0.3. The target's alpha is kept as it was.
  return {{add, F::Dst, F::Zero}, {add, F::Zero, F::One}};
}

// Strides follow sizeof, but offsets and formats are written out by hand, so a change to
// MeshVertex or MeshInstance must be repeated here. Shader locations are shared by both buffers
// and may not repeat: vertices take 0 to 2 and 8, instances 3 to 7 and 9.
std::array<gpu::VertexBufferLayout, 2> scene_vertex_buffers() {
  using gpu::VertexFormat;
  // The normal's four bytes are read twice: as a signed normal and, unsigned, for the
  // vertex colour byte in the fourth.
  gpu::VertexBufferLayout vertex{sizeof(MeshVertex),
                                 gpu::VertexStepMode::Vertex,
                                 {{VertexFormat::Float32x3, 0, 0},
                                  {VertexFormat::Snorm8x4, 12, 1},
                                  {VertexFormat::Float32x2, 16, 2},
                                  {VertexFormat::Unorm8x4, 12, 8}}};
  // Four three-float vectors fill bytes 0 to 47, the four-float one 48 to 63, and the last float
  // 64 to 67, which makes the 68-byte record.
  gpu::VertexBufferLayout instance{sizeof(MeshInstance),
                                   gpu::VertexStepMode::Instance,
                                   {{VertexFormat::Float32x3, 0, 3},
                                    {VertexFormat::Float32x3, 12, 4},
                                    {VertexFormat::Float32x3, 24, 5},
                                    {VertexFormat::Float32x3, 36, 6},
                                    {VertexFormat::Float32x4, 48, 7},
                                    {VertexFormat::Float32, 64, 9}}};
  return {vertex, instance};
}

Result<gpu::RenderPipeline> make_scene_pipeline(const ScenePipelineContext& context, std::string_view fragment_entry,
                                                std::optional<SceneBlend> blend) {
  // Names are compared whole, so "fs_moon_fog" does not match "fs_fog" and keeps this default
  // layout with "vs". A new entry that needs other bind groups or another vertex entry must get a
  // branch below.
  const gpu::PipelineLayout* layout = &context.meshes;
  std::string vertex_entry = "vs";
  if (fragment_entry == "fs_fog") {
    layout = &context.ground_fog;
    vertex_entry = "vs_fog";
  } else if (fragment_entry == "fs_sky") {
    layout = &context.lobby_sky;
    vertex_entry = "vs_sky";
  } else if (fragment_entry == "fs_lobby_pad") {
    layout = &context.lobby_platform;
    vertex_entry = "vs_pad";
  } else if (fragment_entry == "fs_candle_glow") {
    // The glow shares the fog's layout, so a fog bind group must be set at group 2 when it is
    // drawn.
    layout = &context.ground_fog;
    vertex_entry = "vs_candle_glow";
  }
  const bool flame = fragment_entry == "fs_flame";
  const bool ghost = fragment_entry == "fs_troll_ghost" || fragment_entry == "fs_taker_ghost";
  gpu::RenderPipelineDescriptor d = scene_pipeline(blend ? "translucent meshes" : "meshes", *layout, context.module,
                                                   vertex_entry, context.vertex_buffers, flame, ghost);
  if (fragment_entry == "fs_sky" || flame) d.primitive.cull_mode = gpu::CullMode::Back;
  // Blended pipelines still test depth but leave it unchanged, so opaque surfaces must be drawn
  // before them to hide them. Greater is strict: a second surface at exactly the stored depth is
  // rejected.
  d.depth_stencil = scene_depth_state(context.depth_format, !blend, gpu::CompareFunction::Greater);
  // Must equal the sample count of the pass's attachments, or WebGPU rejects the pipeline in that
  // pass.
  d.multisample.count = context.sample_count;
  std::optional<gpu::BlendState> target_blend;
  if (blend) target_blend = blend_state(*blend);
  d.fragment = gpu::FragmentState{
      context.module, std::string(fragment_entry), {}, {{context.color_format, target_blend, gpu::ColorWriteMask::All}}};
  return context.device.create_render_pipeline(d);
}

// Reads the albedo, fog, sky and platform layouts from `scene`, so those must be made before the
// call.
Status create_scene_pipelines(const SceneSetup& setup, std::string_view module_text, SceneResources& scene) {
  const gpu::Device& device = setup.device;
  ScenePipelineContext context;
  context.device = device;
  context.color_format = setup.color_format;
  context.depth_format = setup.depth_format;
  context.sample_count = setup.sample_count;
  context.vertex_buffers = scene_vertex_buffers();
  TAVORIN_TRY(context.module, device.create_shader_module({"meshes", std::string(module_text)}));
  TAVORIN_TRY(context.meshes, device.create_pipeline_layout({"meshes", {setup.frame_layout, scene.albedo_layout}}));
  TAVORIN_TRY(context.ground_fog, device.create_pipeline_layout({"original ground fog",
                                                                 {setup.frame_layout, scene.albedo_layout,
                                                                  scene.fog.layout}}));
  // The lobby sky's set sits at group 3; groups 1 and 2 are left empty, so this layout asks for no
  // material.
  TAVORIN_TRY(context.lobby_sky, device.create_pipeline_layout({"original lobby sky",
                                                                {setup.frame_layout, std::nullopt, std::nullopt,
                                                                 scene.sky.layout}}));
  // The platform's set takes group 2, the same place as the fog's, so changing between those
  // pipelines means binding group 2 again.
  TAVORIN_TRY(context.lobby_platform, device.create_pipeline_layout({"original lobby platform",
                                                                     {setup.frame_layout, scene.albedo_layout,
                                                                      scene.platform.layout}}));
  gpu::PipelineLayout shadow_layout;
  TAVORIN_TRY(shadow_layout,
              device.create_pipeline_layout({"sun mesh shadow", {setup.shadow_frame_layout, scene.albedo_layout}}));
  gpu::PipelineLayout sky_depth_layout;
  TAVORIN_TRY(sky_depth_layout, device.create_pipeline_layout({"lobby sky depth", {setup.frame_layout}}));

  // The shadow caster: depth only, nearer is less, biased against acne.
  gpu::RenderPipelineDescriptor shadow = scene_pipeline("sun mesh shadow", shadow_layout, context.module, "vs_shadow",
                                                        context.vertex_buffers, false, false);
  // The comparison is the reverse of the main pass's Greater, so the positive bias below moves
  // stored depths away from the light.
  shadow.depth_stencil = scene_depth_state(setup.depth_format, true, gpu::CompareFunction::Less);
  shadow.depth_stencil->depth_bias = 2;
  // Adds twice the triangle's steepest depth change per texel: a slope of 0.001 adds 0.002. The
  // clamp of 0 sets no upper limit.
  shadow.depth_stencil->depth_bias_slope_scale = 2.0f;
  shadow.depth_stencil->depth_bias_clamp = 0.0f;
  shadow.fragment = gpu::FragmentState{context.module, "fs_shadow", {}, {}};
  // Made aside and kept only whole, so a failure leaves the scene drawable as it was.
  std::array<gpu::RenderPipeline, scene_pipeline_count> p;
  TAVORIN_TRY(p[size_t(ScenePipeline::SunShadow)], device.create_render_pipeline(shadow));
  TAVORIN_TRY(p[size_t(ScenePipeline::SceneDepth)],
              distance_pipeline(device, context.meshes, context, "fs_scene_depth", gpu::CullMode::None));
  TAVORIN_TRY(p[size_t(ScenePipeline::SkyDepth)],
              distance_pipeline(device, sky_depth_layout, context, "fs_sky_depth", gpu::CullMode::Back));

  using B = SceneBlend;
  // Each row names its own place in the array, so row order is free, but a new main-pass
  // enumerator needs a row here to get a pipeline. "fs" serves twice: unblended as Lit and
  // alpha-blended as Translucent.
  const struct {
    ScenePipeline which;
    const char* entry;
    std::optional<SceneBlend> blend;
  } main_pass[] = {
      {ScenePipeline::Lit, "fs", std::nullopt},
      {ScenePipeline::Translucent, "fs", B::Alpha},
      {ScenePipeline::Unlit, "fs_unlit", std::nullopt},
      {ScenePipeline::Blend, "fs_blend", B::Alpha},
      {ScenePipeline::CandleGlow, "fs_candle_glow", B::Alpha},
      {ScenePipeline::Modulate, "fs_modulate", B::Multiply},
      {ScenePipeline::Eyeshadow, "fs_eyeshadow", B::Multiply},
      {ScenePipeline::Add, "fs_add", B::Additive},
      {ScenePipeline::Sky, "fs_sky", std::nullopt},
      {ScenePipeline::Flame, "fs_flame", B::Alpha},
      {ScenePipeline::Moon, "fs_moon", B::Alpha},
      {ScenePipeline::Fog, "fs_fog", B::Alpha},
      {ScenePipeline::MoonFog, "fs_moon_fog", B::Alpha},
      {ScenePipeline::MoonCloud, "fs_moon_cloud", B::Alpha},
      {ScenePipeline::TrollGhost, "fs_troll_ghost", B::Alpha},
      {ScenePipeline::TakerGhost, "fs_taker_ghost", B::Alpha},
      {ScenePipeline::Terrain, "fs_terrain", std::nullopt},
      {ScenePipeline::Water, "fs_water", std::nullopt},
      {ScenePipeline::Pad, "fs_lobby_pad", std::nullopt},
      {ScenePipeline::Cone, "fs_lobby_cone", B::Alpha},
  };
  for (const auto& row : main_pass) {
    TAVORIN_TRY(p[size_t(row.which)], make_scene_pipeline(context, row.entry, row.blend));
  }
  scene.pipelines = std::move(p);
  return {};
}

Result<SceneResources> create_scene_resources(const SceneSetup& setup) {
  using gpu::ShaderStage;
  using gpu_upload::texture_entry;
  const gpu::Device& device = setup.device;
  gpu::Queue queue = setup.queue;
  SceneResources scene;
  // The fog's set is built with the scene distance view, so that view must exist before this call.
  TAVORIN_TRY(scene.fog, lobby::create_lobby_fog_resources(device, queue, setup.scene_distance));
  TAVORIN_TRY(scene.sky, lobby::create_lobby_sky_resources(device, queue));
  TAVORIN_TRY(scene.platform, lobby::create_lobby_platform_resources(device, queue));

  // Material bind groups are made against this layout, so its bindings, create_material_bind_group
  // and the shader's group 1 must change together. Only the fragment stage can read them.
  TAVORIN_TRY(scene.albedo_layout,
              device.create_bind_group_layout({"albedo",
                                               {texture_entry(0, ShaderStage::Fragment),
                                                gpu_upload::sampler_entry(1, ShaderStage::Fragment),
                                                texture_entry(2, ShaderStage::Fragment),
                                                texture_entry(3, ShaderStage::Fragment),
                                                gpu_upload::uniform_entry(4, ShaderStage::Fragment, 16)}}));
  TAVORIN_TRY(scene.albedo_sampler, device.create_sampler(gpu_upload::linear_sampler(
                                        "albedo", gpu::AddressMode::Repeat, gpu::AddressMode::ClampToEdge,
                                        setup.anisotropy)));

  // A normal with alpha 0 adds no normal detail.
  TAVORIN_TRY(scene.default_normal, one_texel(setup, {128, 128, 255, 0}, false));
  TAVORIN_TRY(scene.default_emission, one_texel(setup, {0, 0, 0, 255}, true));
  // A local handle is enough, because the bind group made from it keeps the texture alive.
  gpu::TextureView white;
  TAVORIN_TRY(white, one_texel(setup, {255, 255, 255, 255}, true));
  TAVORIN_TRY(scene.default_material,
              gpu_upload::create_material_bind_group(device, scene.albedo_layout, white, scene.default_normal,
                                                     scene.default_emission, {0, 0, 0}, scene.albedo_sampler));
  TAVORIN_CHECK(create_scene_pipelines(setup, scene_module_text(), scene));

  // The slots need only the device. A failure even here discards the pipelines too, since `scene`
  // is handed over only by the final return.
  TAVORIN_TRY(scene.world, create_instance_slot(device, "world instances"));
  TAVORIN_TRY(scene.shadow_world, create_instance_slot(device, "shadow world instances"));
  TAVORIN_TRY(scene.actors, create_instance_slot(device, "actor instances"));
  TAVORIN_TRY(scene.translucent, create_instance_slot(device, "translucent instances"));
  return scene;
}

}  // namespace tavorin::render
