/*
 * Builds a fixed set of layouts, one shader module and pipelines on a headless device, and records
 * a frame of 2000 indexed draws with them. make_device supplies the device, and make_sample_set
 * creates the objects in dependency order: bind group layouts, pipeline layouts, the module, then
 * the pipelines. DrawFrame makes its own set, adds attachments, bind groups and buffers that fit
 * those layouts, and keeps them so that record can be called after construction. The vertex
 * layout, binding numbers and sample count are shared between the two halves and have to change
 * together.
 */
#include "gpu-sample/sample_set.hpp"

extern "C" {
extern const unsigned char gpu_sample_wgsl[];
extern const unsigned long long gpu_sample_wgsl_size;
extern const unsigned char gpu_broken_wgsl[];
extern const unsigned long long gpu_broken_wgsl_size;
}

namespace tavorin::gpu::sample {

std::string_view sample_wgsl() {
  // The embedded size counts the NUL the embedding appends.
  return std::string_view(reinterpret_cast<const char*>(gpu_sample_wgsl), gpu_sample_wgsl_size - 1);
}

std::string_view broken_wgsl() {
  // Drops the trailing NUL as sample_wgsl does, so an embedded size of 101 gives 100 characters of
  // source.
  return std::string_view(reinterpret_cast<const char*>(gpu_broken_wgsl), gpu_broken_wgsl_size - 1);
}

Result<Device> make_device(const HeadlessOptions& options) {
  Instance instance = create_headless_instance(options);
  auto adapter = instance.request_adapter({PowerPreference::HighPerformance}).wait();
  if (!adapter) return fail(adapter.error());
  DeviceDescriptor descriptor;
  descriptor.label = "sample";
  // The feature is requested only where the adapter has it, because requiring an absent one would
  // make the device request fail.
  if (adapter->features().has(FeatureName::TextureCompressionBC)) {
    descriptor.required_features.push_back(FeatureName::TextureCompressionBC);
  }
  // Asks for everything the adapter can do instead of the descriptor's initial limits.
  descriptor.required_limits = adapter->limits();
  return adapter->request_device(descriptor).wait();
}

// The order of the result is the slot order: record binds mesh vertices to slot 0 and instances to
// slot 1. Shader locations run on across both buffers, 0 to 2 and then 3 to 4, since they share
// one vertex stage. Vertex offsets are packed: 12 bytes of position, 4 of Snorm8x4, then 8 more,
// ending at byte 24.
std::vector<VertexBufferLayout> sample_vertex_buffers() {
  VertexBufferLayout vertices{vertex_stride_bytes, VertexStepMode::Vertex,
                              {{VertexFormat::Float32x3, 0, 0},
                               {VertexFormat::Snorm8x4, 12, 1},
                               {VertexFormat::Float32x2, 16, 2}}};
  // The attributes start at byte 36, so the first 36 bytes of an instance are not fed to the
  // shader through this layout. They end at 48 + 16 = 64, within the 68 bytes record binds for
  // each draw.
  VertexBufferLayout instances{instance_stride_bytes, VertexStepMode::Instance,
                               {{VertexFormat::Float32x3, 36, 3}, {VertexFormat::Float32x4, 48, 4}}};
  return {vertices, instances};
}

namespace {

BindGroupLayoutEntry uniform_entry(uint32_t binding, ShaderStage stages, uint64_t min_size = 0) {
  BindGroupLayoutEntry e;
  e.binding = binding;
  e.visibility = stages;
  e.buffer = {BufferBindingType::Uniform, false, min_size};
  return e;
}

BindGroupLayoutEntry texture_entry(uint32_t binding, TextureSampleType type,
                                   TextureViewDimension dimension = TextureViewDimension::e2D) {
  BindGroupLayoutEntry e;
  e.binding = binding;
  e.visibility = ShaderStage::Fragment;
  e.texture = {type, dimension, false};
  return e;
}

BindGroupLayoutEntry sampler_entry(uint32_t binding, SamplerBindingType type) {
  BindGroupLayoutEntry e;
  e.binding = binding;
  e.visibility = ShaderStage::Fragment;
  e.sampler = {type};
  return e;
}

}  // namespace

// Returns the first failure and drops the partly filled set. The colour format and sample count
// are stored in the set as well as used for the scene pipelines, so a caller can create matching
// attachments.
Result<SampleSet> make_sample_set(const Device& device, TextureFormat color_format, uint32_t sample_count) {
  SampleSet set;
  set.color_format = color_format;
  set.sample_count = sample_count;
  // These six binding numbers and kinds are a contract with frame_group in DrawFrame, which must
  // supply a matching resource for each.
  auto frame = device.create_bind_group_layout(
      {"frame",
       {uniform_entry(0, ShaderStage::Vertex | ShaderStage::Fragment),
        texture_entry(1, TextureSampleType::Float), sampler_entry(2, SamplerBindingType::Filtering),
        texture_entry(3, TextureSampleType::Depth), sampler_entry(4, SamplerBindingType::Comparison),
        texture_entry(5, TextureSampleType::Float, TextureViewDimension::e2DArray)}});
  if (!frame) return fail(frame.error());
  set.frame_layout = *frame;
  // The uniform's 16-byte minimum is exactly the size of the emission buffers DrawFrame binds
  // here.
  auto material = device.create_bind_group_layout(
      {"albedo",
       {texture_entry(0, TextureSampleType::Float), sampler_entry(1, SamplerBindingType::Filtering),
        uniform_entry(2, ShaderStage::Fragment, 16)}});
  if (!material) return fail(material.error());
  set.material_layout = *material;
  auto sky = device.create_bind_group_layout(
      {"sky", {texture_entry(0, TextureSampleType::Float, TextureViewDimension::Cube)}});
  if (!sky) return fail(sky.error());
  set.sky_layout = *sky;
  auto shadow = device.create_bind_group_layout({"sun shadow frame", {uniform_entry(0, ShaderStage::Vertex)}});
  if (!shadow) return fail(shadow.error());
  set.shadow_layout = *shadow;

  auto meshes = device.create_pipeline_layout({"meshes", {set.frame_layout, set.material_layout}});
  // Groups 1 and 2 are left empty so that the sky layout lands at index 3; removing the gaps would
  // move it to group 1.
  auto sky_pipeline_layout =
      device.create_pipeline_layout({"sky", {set.frame_layout, std::nullopt, std::nullopt, set.sky_layout}});
  auto shadow_pipeline_layout = device.create_pipeline_layout({"sun mesh shadow", {set.shadow_layout}});
  auto post = device.create_pipeline_layout({"post", {set.frame_layout}});
  if (!meshes || !sky_pipeline_layout || !shadow_pipeline_layout || !post) {
    return fail("the sample pipeline layouts could not be made");
  }
  set.meshes = *meshes;
  set.sky = *sky_pipeline_layout;
  set.shadow = *shadow_pipeline_layout;
  set.post = *post;

  auto module = device.create_shader_module({"meshes", std::string(sample_wgsl())});
  if (!module) return fail(module.error());
  set.module = *module;

  // Builds the pipelines that draw into the scene's attachments; it reads set.module, so the
  // module must be stored first. The blend argument decides two more things: without it
  // flame_motion is 0.0 and depth is written, with it flame_motion is 1.0 and depth is tested but
  // not written, so a translucent surface does not hide what is drawn behind it later.
  auto scene = [&](std::string label, const PipelineLayout& layout, std::string fragment,
                   std::optional<BlendState> blend, CullMode cull) {
    RenderPipelineDescriptor d;
    d.label = std::move(label);
    d.layout = layout;
    d.vertex = {set.module, "vs", {{"flame_motion", blend ? 1.0 : 0.0}}, sample_vertex_buffers()};
    d.primitive.cull_mode = cull;
    d.depth_stencil = DepthStencilState{TextureFormat::Depth32Float, !blend.has_value(), CompareFunction::Greater};
    d.multisample.count = sample_count;
    d.fragment = FragmentState{set.module, std::move(fragment), {}, {{color_format, blend, ColorWriteMask::All}}};
    return device.create_render_pipeline(d);
  };
  // Blends straight alpha over the target: colour 0.8 at alpha 0.25 over 0.4 gives 0.2 + 0.3 =
  // 0.5. Alpha uses the factor One so that coverage is not multiplied by itself: 0.25 over 1 stays
  // 1.
  BlendState alpha{{BlendOperation::Add, BlendFactor::SrcAlpha, BlendFactor::OneMinusSrcAlpha},
                   {BlendOperation::Add, BlendFactor::One, BlendFactor::OneMinusSrcAlpha}};
  auto opaque = scene("meshes", set.meshes, "fs", std::nullopt, CullMode::None);
  if (!opaque) return fail(opaque.error());
  set.opaque = *opaque;
  auto translucent = scene("translucent meshes", set.meshes, "fs", alpha, CullMode::None);
  if (!translucent) return fail(translucent.error());
  set.translucent = *translucent;
  auto sky_pipeline = scene("sky", set.sky, "fs_sky", std::nullopt, CullMode::Back);
  if (!sky_pipeline) return fail(sky_pipeline.error());
  set.sky_pipeline = *sky_pipeline;

  // Has no fragment state, so this pipeline produces depth alone.
  RenderPipelineDescriptor shadow_descriptor;
  shadow_descriptor.label = "sun mesh shadow";
  shadow_descriptor.layout = set.shadow;
  shadow_descriptor.vertex = {set.module, "vs_shadow", {}, sample_vertex_buffers()};
  DepthStencilState shadow_depth{TextureFormat::Depth32Float, true, CompareFunction::Less};
  // The constant and slope biases push stored depth away from the light, which keeps a lit surface
  // from shadowing itself; with Less, smaller depths win.
  shadow_depth.depth_bias = 2;
  shadow_depth.depth_bias_slope_scale = 2.0f;
  shadow_descriptor.depth_stencil = shadow_depth;
  auto shadow_pipeline = device.create_render_pipeline(shadow_descriptor);
  if (!shadow_pipeline) return fail(shadow_pipeline.error());
  set.shadow_pipeline = *shadow_pipeline;

  // Takes no vertex buffers, so vs_fullscreen has to form its vertices without them, and sets no
  // depth state. Its target is post_format, not the scene's colour format.
  RenderPipelineDescriptor post_descriptor;
  post_descriptor.label = "fs_post";
  post_descriptor.layout = set.post;
  post_descriptor.vertex = {set.module, "vs_fullscreen", {}, {}};
  post_descriptor.fragment = FragmentState{set.module, "fs_post", {{"fog_steps", 12}}, {{set.post_format}}};
  auto post_pipeline = device.create_render_pipeline(post_descriptor);
  if (!post_pipeline) return fail(post_pipeline.error());
  set.post_pipeline = *post_pipeline;
  return set;
}


// The sample count 4 given to the set has to equal that of the color and depth textures below,
// while resolved has one sample because it receives the resolved result.
DrawFrame::DrawFrame(const Device& d, TextureFormat color_format, Extent3D size)
  : device(d), queue(d.queue()), set(must(make_sample_set(d, color_format, 4))) {
  color = must(must(device.create_texture({"antialiasing color", size, 1, 4, TextureDimension::e2D, set.color_format,
                                           TextureUsage::RenderAttachment}))
                   .create_view());
  resolved = must(must(device.create_texture({"scene colour", size, 1, 1, TextureDimension::e2D, set.color_format,
                                              TextureUsage::RenderAttachment}))
                      .create_view());
  depth = must(must(device.create_texture({"depth", size, 1, 4, TextureDimension::e2D, TextureFormat::Depth32Float,
                                           TextureUsage::RenderAttachment}))
                   .create_view());
  Buffer frame_buffer = must(device.create_buffer({"frame", 96, BufferUsage::Uniform | BufferUsage::CopyDst}));
  auto view = [&](TextureFormat format, uint32_t layers, TextureUsage usage) {
    Texture t = must(device.create_texture({"placeholder", {1, 1, layers}, 1, 1, TextureDimension::e2D, format, usage}));
    return must(t.create_view());
  };
  TextureView white = view(TextureFormat::RGBA8UnormSrgb, 1, TextureUsage::TextureBinding);
  Sampler linear = must(device.create_sampler({"albedo", AddressMode::Repeat, AddressMode::Repeat,
                                               AddressMode::ClampToEdge, FilterMode::Linear, FilterMode::Linear}));
  SamplerDescriptor compare{"sun shadow comparison"};
  // A comparison function is what makes this sampler fit binding 4, declared as Comparison.
  compare.compare = CompareFunction::LessEqual;
  frame_group = must(device.create_bind_group(
      {"frame",
       set.frame_layout,
       {BindGroupEntry::of(0, frame_buffer), BindGroupEntry::of(1, white), BindGroupEntry::of(2, linear),
        BindGroupEntry::of(3, view(TextureFormat::Depth32Float, 1, TextureUsage::TextureBinding)),
        BindGroupEntry::of(4, must(device.create_sampler(compare))),
        BindGroupEntry::of(5, view(TextureFormat::RGBA8UnormSrgb, 3, TextureUsage::TextureBinding))}}));
  // 200 groups serve 2000 draws at ten draws each. They share the texture and sampler but own
  // separate emission buffers, so the groups are distinct objects.
  for (int i = 0; i < 200; ++i) {
    Buffer emission = must(device.create_buffer({"material emission", 16, BufferUsage::Uniform}));
    materials.push_back(must(device.create_bind_group(
        {"albedo", set.material_layout,
         {BindGroupEntry::of(0, white), BindGroupEntry::of(1, linear), BindGroupEntry::of(2, emission)}})));
  }
  // Each mesh holds 24 vertices of 24 bytes and 36 four-byte indices, the count draw_indexed uses.
  for (int i = 0; i < 50; ++i) {
    mesh_vertices.push_back(must(device.create_buffer({"mesh vertices", 24 * 24, BufferUsage::Vertex})));
    mesh_indices.push_back(must(device.create_buffer({"mesh indices", 36 * 4, BufferUsage::Index})));
  }
  instances = must(device.create_buffer({"world instances", 2000 * 68, BufferUsage::Vertex | BufferUsage::CopyDst}));
}

// Encodes one render pass and submits it. The loop rebinds buffers for every draw, even where a
// draw could share them, and its constants must stay in step with the counts and sizes made in the
// constructor.
void DrawFrame::record() {
  CommandEncoder encoder = must(device.create_command_encoder({"frame"}));
  RenderPassDescriptor d;
  d.label = "terrain";
  d.color_attachments.push_back({color, resolved, LoadOp::Clear, StoreOp::Store, {0.3, 0.5, 0.9, 1}});
  d.depth_stencil_attachment = RenderPassDepthStencilAttachment{depth, LoadOp::Clear, StoreOp::Store, 1.0f};
  RenderPassEncoder pass = must(encoder.begin_render_pass(d));
  must(pass.set_pipeline(set.opaque));
  must(pass.set_bind_group(0, frame_group));
  for (uint32_t i = 0; i < 2000; ++i) {
    // Draw 1234 uses mesh 34, the instance at byte 83912 and materials[123], which was bound at
    // draw 1230.
    if (i % 10 == 0) must(pass.set_bind_group(1, materials[i / 10]));
    must(pass.set_vertex_buffer(0, mesh_vertices[i % 50]));
    // Binding a 68-byte slice at the instance's own offset lets each draw use a single instance
    // without a first-instance index.
    must(pass.set_vertex_buffer(1, instances, uint64_t(i) * 68, 68));
    must(pass.set_index_buffer(mesh_indices[i % 50], IndexFormat::Uint32));
    must(pass.draw_indexed(36, 1));
  }
  // The pass must end before the encoder can finish, and only the finished command buffer can be
  // submitted.
  must(pass.end());
  CommandBuffer commands = must(encoder.finish());
  must(queue.submit(std::span(&commands, 1)));
}

}  // namespace tavorin::gpu::sample
