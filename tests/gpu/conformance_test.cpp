// One table for every back end of the graphics layer: what must be made, what must be
// refused, and what a few draws must leave in their targets. The native back end is
// the reference for what is refused; the headless one draws nothing, so of a render it
// is held only to accepting the commands and to the pixels no draw covers.
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu-sample/sample_set.hpp"
#include "gpu/dawn.hpp"
#include "gpu/headless.hpp"
#include "gpu/readback.hpp"

extern "C" {
extern const unsigned char gpu_test_draw_wgsl[];
extern const unsigned long long gpu_test_draw_wgsl_size;
}

namespace tavorin::gpu {
namespace {

using ::testing::HasSubstr;

using sample::must;

std::string draw_wgsl() {
  return std::string(reinterpret_cast<const char*>(gpu_test_draw_wgsl), gpu_test_draw_wgsl_size - 1);
}

std::vector<uint8_t> floats(std::initializer_list<float> values) {
  std::vector<uint8_t> bytes(values.size() * 4);
  std::memcpy(bytes.data(), values.begin(), bytes.size());
  return bytes;
}

Result<Device> native_device() {
  auto instance = create_dawn_instance({"", DawnBackend::OpenGLES});
  if (!instance) return fail(instance.error());
  auto adapter = instance->request_adapter().wait();
  if (!adapter) return fail(adapter.error());
  DeviceDescriptor d{"conformance"};
  if (adapter->features().has(FeatureName::TextureCompressionBC)) d.required_features = {FeatureName::TextureCompressionBC};
  d.required_limits = adapter->limits();
  return adapter->request_device(d).wait();
}

// The adapter a back end's devices here are made on.
Result<Adapter> adapter_for(const std::string& backend) {
  if (backend == "headless") return create_headless_instance().request_adapter().wait();
  auto instance = create_dawn_instance({"", DawnBackend::OpenGLES});
  if (!instance) return fail(instance.error());
  return instance->request_adapter().wait();
}

// One device per back end for the whole program: making a native device is the slow part.
Result<Device> device_for(const std::string& backend) {
  static std::map<std::string, Result<Device>> made;
  auto it = made.find(backend);
  if (it == made.end()) {
    it = made.emplace(backend, backend == "headless" ? sample::make_device() : native_device()).first;
  }
  return it->second;
}

class Conformance : public ::testing::TestWithParam<std::string> {
 public:
  void SetUp() override {
    auto made = device_for(GetParam());
    if (!made) GTEST_SKIP() << "the " << GetParam() << " back end is not available here: " << made.error();
    device = *made;
    queue = device.queue();
  }
  bool draws() const { return GetParam() != "headless"; }

  Texture target(uint32_t size, uint32_t samples = 1, TextureFormat format = TextureFormat::RGBA8Unorm) {
    TextureUsage usage = TextureUsage::RenderAttachment;
    if (samples == 1) usage = usage | TextureUsage::CopySrc | TextureUsage::TextureBinding;
    return must(device.create_texture({"target", {size, size, 1}, 1, samples, TextureDimension::e2D, format, usage}));
  }

  // The RGBA bytes of a 4-byte-per-texel texture, rows from the top, read back through a
  // mapped buffer.
  std::vector<uint8_t> read(const Texture& texture) { return must(read_texture(device, queue, texture)); }

  static std::vector<uint8_t> pixel(const std::vector<uint8_t>& image, uint32_t width, uint32_t x, uint32_t y) {
    auto at = image.begin() + (size_t(y) * width + x) * 4;
    return std::vector<uint8_t>(at, at + 4);
  }

  // The draw module's layouts and a pipeline of its colour triangle.
  struct Draw {
    ShaderModule module;
    BindGroupLayout paint_layout, picture_layout;
    PipelineLayout layout;
    Buffer paint;
    BindGroup paint_group;
    Buffer corners;
  };

  Draw draw_set(std::initializer_list<float> colour_and_depth = {0, 0, 1, 1, 0.5f, 0, 0, 0}) {
    Draw d;
    d.module = must(device.create_shader_module({"draw", draw_wgsl()}));
    BindGroupLayoutEntry paint;
    paint.binding = 0;
    paint.visibility = ShaderStage::Vertex | ShaderStage::Fragment;
    paint.buffer.type = BufferBindingType::Uniform;
    d.paint_layout = must(device.create_bind_group_layout({"paint", {paint}}));
    BindGroupLayoutEntry picture, picture_sampler;
    picture.binding = 0;
    picture.visibility = ShaderStage::Fragment;
    picture.texture = {TextureSampleType::Float, TextureViewDimension::e2D, false};
    picture_sampler.binding = 1;
    picture_sampler.visibility = ShaderStage::Fragment;
    picture_sampler.sampler.type = SamplerBindingType::Filtering;
    d.picture_layout = must(device.create_bind_group_layout({"picture", {picture, picture_sampler}}));
    d.layout = must(device.create_pipeline_layout({"draw", {d.paint_layout, d.picture_layout}}));
    d.paint = must(device.create_buffer_init({"paint", floats(colour_and_depth), BufferUsage::Uniform | BufferUsage::CopyDst}));
    d.paint_group = must(device.create_bind_group({"paint", d.paint_layout, {BindGroupEntry::of(0, d.paint)}}));
    // The lower-left half of the target.
    d.corners = must(device.create_buffer_init({"corners", floats({-1, -1, 1, -1, -1, 1}), BufferUsage::Vertex}));
    return d;
  }

  RenderPipelineDescriptor triangle_pipeline(const Draw& d, uint32_t samples = 1,
                                             std::optional<DepthStencilState> depth = std::nullopt) {
    RenderPipelineDescriptor p;
    p.label = "triangle";
    p.layout = d.layout;
    p.vertex = {d.module, "vs_triangle", {}, {{8, VertexStepMode::Vertex, {{VertexFormat::Float32x2, 0, 0}}}}};
    p.depth_stencil = depth;
    p.multisample.count = samples;
    p.fragment = FragmentState{d.module, "fs_colour", {}, {{TextureFormat::RGBA8Unorm}}};
    return p;
  }

  // Records, finishes and submits; the first failure of any step.
  Status run(const std::function<Status(CommandEncoder&)>& record) {
    auto encoder = device.create_command_encoder({"test"});
    if (!encoder) return fail(encoder.error());
    Status recorded = record(*encoder);
    auto commands = encoder->finish();
    if (!recorded) return recorded;
    if (!commands) return fail(commands.error());
    return queue.submit(std::span(&*commands, 1));
  }

  Device device;
  Queue queue;
};

TEST_P(Conformance, MakesTheRenderersKindsOfObjects) {
  sample::SampleSet set = must(sample::make_sample_set(device, TextureFormat::RGBA8Unorm, 4));
  EXPECT_TRUE(set.opaque && set.translucent && set.sky_pipeline && set.shadow_pipeline && set.post_pipeline);
  // Arrays, cubes made for cube binding, mips, 4 samples, BC when offered.
  Texture layers = must(device.create_texture({"landscape surfaces", {4, 4, 3}, 3, 1, TextureDimension::e2D,
                                               TextureFormat::RGBA8UnormSrgb, TextureUsage::TextureBinding | TextureUsage::CopyDst}));
  EXPECT_EQ(must(layers.create_view()).dimension(), TextureViewDimension::e2DArray);
  TextureDescriptor sky{"lobby sky", {8, 8, 6}, 4, 1, TextureDimension::e2D, TextureFormat::RGBA16Float,
                        TextureUsage::TextureBinding | TextureUsage::CopyDst};
  sky.texture_binding_view_dimension = TextureViewDimension::Cube;
  Texture cube = must(device.create_texture(sky));
  TextureView cube_view = must(cube.create_view({"", TextureFormat::Undefined, TextureViewDimension::Cube}));
  must(device.create_bind_group({"sky", set.sky_layout, {BindGroupEntry::of(0, cube_view)}}));
  must(device.create_texture({"antialiasing color", {16, 16, 1}, 1, 4, TextureDimension::e2D, TextureFormat::RGBA8Unorm,
                              TextureUsage::RenderAttachment}));
  SamplerDescriptor compare{"sun shadow comparison"};
  compare.compare = CompareFunction::LessEqual;
  compare.mag_filter = compare.min_filter = FilterMode::Linear;
  must(device.create_sampler(compare));
  SamplerDescriptor ground{"ground detail", AddressMode::Repeat, AddressMode::Repeat, AddressMode::ClampToEdge,
                           FilterMode::Linear, FilterMode::Linear, MipmapFilterMode::Linear};
  ground.max_anisotropy = 16;
  must(device.create_sampler(ground));
  if (device.features().has(FeatureName::TextureCompressionBC)) {
    Texture bc = must(device.create_texture({"albedo", {8, 8, 1}, 4, 1, TextureDimension::e2D, TextureFormat::BC1RGBAUnormSrgb,
                                             TextureUsage::TextureBinding | TextureUsage::CopyDst}));
    must(queue.write_texture({bc, 0}, std::vector<uint8_t>(32, 7), {0, 16, 2}, {8, 8, 1}));
    must(queue.write_texture({bc, 3}, std::vector<uint8_t>(8, 7), {0, 8, 1}, {4, 4, 1}));  // a 1 x 1 level
  }
  // Overridable constants, and a local that shares a global resource's name.
  Draw d = draw_set();
  RenderPipelineDescriptor bright = triangle_pipeline(d);
  bright.fragment->constants = {{"brightness", 0.5}};
  must(device.create_render_pipeline(bright));
  std::string shadowing = draw_wgsl() + "\n@fragment fn fs_local() -> @location(0) vec4<f32> {\n"
                                        "  let picture = vec4<f32>(1.0);\n  return picture;\n}\n";
  ShaderModule local = must(device.create_shader_module({"local", shadowing}));
  RenderPipelineDescriptor own_group = triangle_pipeline(d);
  own_group.layout = must(device.create_pipeline_layout({"paint only", {d.paint_layout}}));
  own_group.fragment->module = local;
  own_group.fragment->entry_point = "fs_local";
  EXPECT_TRUE(device.create_render_pipeline(own_group)) << "a local named like a resource is not the resource";
}

// What an adapter says the formats of the renderer's targets can do, the device does:
// the renderer chooses its colour format and sample count by these answers alone.
TEST_P(Conformance, FormatsMultisampleAsTheAdapterSays) {
  Adapter adapter = must(adapter_for(GetParam()));
  for (TextureFormat format : {TextureFormat::RGBA8Unorm, TextureFormat::RGBA8UnormSrgb, TextureFormat::RGBA16Float,
                               TextureFormat::R32Float, TextureFormat::Depth32Float}) {
    const bool claims = has_all(adapter.texture_format_features(format).flags, TextureFormatFeatureFlags::MultisampleX4);
    auto made = device.create_texture(
        {"antialiasing color", {16, 16, 1}, 1, 4, TextureDimension::e2D, format, TextureUsage::RenderAttachment});
    EXPECT_EQ(bool(made), claims) << name_of(format) << ": " << (made ? "made" : made.error());
  }
  // OpenGL ES has no multisampled BGRA (making one there loses the device, so it is
  // only asked about).
  if (GetParam() != "headless") {
    EXPECT_FALSE(has_all(adapter.texture_format_features(TextureFormat::BGRA8Unorm).flags,
                         TextureFormatFeatureFlags::MultisampleX4));
  }
}

struct Refusal {
  const char* name;
  std::function<Status(Conformance&)> run;
};

TEST_P(Conformance, RefusesWhatWebGpuRefuses) {
  auto module_of = [](Conformance& t, std::string code) {
    return t.device.create_shader_module({"broken", std::move(code)}).map([](const ShaderModule&) {});
  };
  auto pipeline = [](Conformance& t, const RenderPipelineDescriptor& p) {
    return t.device.create_render_pipeline(p).map([](const RenderPipeline&) {});
  };
  auto bc_texture = [](Conformance& t) {
    return t.device.create_texture({"albedo", {8, 8, 1}, 1, 1, TextureDimension::e2D, TextureFormat::BC3RGBAUnorm,
                                    TextureUsage::TextureBinding | TextureUsage::CopyDst});
  };
  std::vector<Refusal> cases = {
      {"WGSL that does not read", [&](Conformance& t) { return module_of(t, "@fragment fn fs( -> @location(0) vec4<f32> {}"); }},
      {"an unresolved identifier",
       [&](Conformance& t) {
         return module_of(t, "@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(missing_value); }");
       }},
      {"a layout without a group the shader uses",
       [&](Conformance& t) {
         Draw d = t.draw_set();
         RenderPipelineDescriptor p = t.triangle_pipeline(d);
         p.layout = must(t.device.create_pipeline_layout({"picture only", {std::nullopt, d.picture_layout}}));
         return pipeline(t, p);
       }},
      {"a fragment input the vertex stage does not write",
       [&](Conformance& t) {
         Draw d = t.draw_set();
         RenderPipelineDescriptor p = t.triangle_pipeline(d);
         p.fragment->entry_point = "fs_picture";
         return pipeline(t, p);
       }},
      {"a u32 constant of -1",
       [&](Conformance& t) {
         std::string code = "override steps: u32 = 4u;\n@vertex fn vs() -> @builtin(position) vec4<f32> {\n"
                            "  return vec4<f32>(f32(steps));\n}\n";
         ShaderModule m = must(t.device.create_shader_module({"steps", code}));
         RenderPipelineDescriptor p;
         p.layout = must(t.device.create_pipeline_layout({"none", {}}));
         p.vertex = {m, "vs", {{"steps", -1}}, {}};
         p.depth_stencil = DepthStencilState{TextureFormat::Depth32Float, true, CompareFunction::Less};
         return pipeline(t, p);
       }},
      {"min blending with a factor other than one",
       [&](Conformance& t) {
         Draw d = t.draw_set();
         RenderPipelineDescriptor p = t.triangle_pipeline(d);
         p.fragment->targets[0].blend = BlendState{{BlendOperation::Min, BlendFactor::SrcAlpha, BlendFactor::One},
                                                   {BlendOperation::Add, BlendFactor::One, BlendFactor::Zero}};
         return pipeline(t, p);
       }},
      {"18 sampled textures in one stage across two groups",
       [&](Conformance& t) {
         std::vector<BindGroupLayoutEntry> nine;
         for (uint32_t i = 0; i < 9; ++i) {
           BindGroupLayoutEntry e;
           e.binding = i;
           e.visibility = ShaderStage::Fragment;
           e.texture = {TextureSampleType::Float, TextureViewDimension::e2D, false};
           nine.push_back(e);
         }
         BindGroupLayout a = must(t.device.create_bind_group_layout({"nine", nine}));
         BindGroupLayout b = must(t.device.create_bind_group_layout({"nine more", nine}));
         return t.device.create_pipeline_layout({"eighteen", {a, b}}).map([](const PipelineLayout&) {});
       }},
      {"a depth texture sampled through a filtering sampler",
       [&](Conformance& t) {
         std::string code = "@group(0) @binding(0) var shadow: texture_depth_2d;\n"
                            "@group(0) @binding(1) var filtered: sampler;\n"
                            "@fragment fn fs() -> @location(0) vec4<f32> {\n"
                            "  return vec4<f32>(textureSample(shadow, filtered, vec2<f32>(0.5)));\n}\n"
                            "@vertex fn vs() -> @builtin(position) vec4<f32> { return vec4<f32>(0.0); }\n";
         ShaderModule m = must(t.device.create_shader_module({"shadow", code}));
         BindGroupLayoutEntry depth, sampler;
         depth.binding = 0;
         depth.visibility = ShaderStage::Fragment;
         depth.texture = {TextureSampleType::Depth, TextureViewDimension::e2D, false};
         sampler.binding = 1;
         sampler.visibility = ShaderStage::Fragment;
         sampler.sampler.type = SamplerBindingType::Filtering;
         BindGroupLayout group = must(t.device.create_bind_group_layout({"shadow", {depth, sampler}}));
         RenderPipelineDescriptor p;
         p.layout = must(t.device.create_pipeline_layout({"shadow", {group}}));
         p.vertex = {m, "vs", {}, {}};
         p.fragment = FragmentState{m, "fs", {}, {{TextureFormat::RGBA8Unorm}}};
         return pipeline(t, p);
       }},
      {"a BC copy not on block bounds",
       [&](Conformance& t) -> Status {
         if (!t.device.features().has(FeatureName::TextureCompressionBC)) return bc_texture(t).map([](const Texture&) {});
         return t.queue.write_texture({must(bc_texture(t)), 0, {0, 0, 0}}, std::vector<uint8_t>(64), {0, 32, 2}, {6, 8, 1});
       }},
      {"a uniform binding smaller than the shader's record",
       [&](Conformance& t) {
         Draw d = t.draw_set();
         Buffer small = must(t.device.create_buffer({"paint", 16, BufferUsage::Uniform}));
         BindGroup group = must(t.device.create_bind_group({"paint", d.paint_layout, {BindGroupEntry::of(0, small)}}));
         RenderPipeline p = must(t.device.create_render_pipeline(t.triangle_pipeline(d)));
         Texture colour = t.target(8);
         return t.run([&](CommandEncoder& encoder) -> Status {
           RenderPassEncoder pass = must(encoder.begin_render_pass({"draw", {{must(colour.create_view())}}}));
           for (Status s : {pass.set_pipeline(p), pass.set_bind_group(0, group),
                            pass.set_bind_group(1, must(t.device.create_bind_group(
                                                       {"picture", d.picture_layout,
                                                        {BindGroupEntry::of(0, must(t.target(2).create_view())),
                                                         BindGroupEntry::of(1, must(t.device.create_sampler({})))}}))),
                            pass.set_vertex_buffer(0, d.corners), pass.draw(3)}) {
             if (!s) return s;
           }
           return pass.end();
         });
       }},
      {"a draw outside the index range",
       [&](Conformance& t) {
         Draw d = t.draw_set();
         RenderPipeline p = must(t.device.create_render_pipeline(t.triangle_pipeline(d)));
         const uint16_t three[] = {0, 1, 2, 0};
         Buffer indices = must(t.device.create_buffer_init(
             {"indices", std::span(reinterpret_cast<const uint8_t*>(three), sizeof three), BufferUsage::Index}));
         BindGroup picture = must(t.device.create_bind_group(
             {"picture", d.picture_layout,
              {BindGroupEntry::of(0, must(t.target(2).create_view())), BindGroupEntry::of(1, must(t.device.create_sampler({})))}}));
         Texture colour = t.target(8);
         return t.run([&](CommandEncoder& encoder) -> Status {
           RenderPassEncoder pass = must(encoder.begin_render_pass({"draw", {{must(colour.create_view())}}}));
           for (Status s : {pass.set_pipeline(p), pass.set_bind_group(0, d.paint_group), pass.set_bind_group(1, picture),
                            pass.set_vertex_buffer(0, d.corners), pass.set_index_buffer(indices, IndexFormat::Uint16),
                            pass.draw_indexed(6)}) {
             if (!s) return s;
           }
           return pass.end();
         });
       }},
      {"an attachment sampled in its own pass",
       [&](Conformance& t) {
         Draw d = t.draw_set();
         Texture colour = t.target(8);
         BindGroup picture = must(t.device.create_bind_group(
             {"picture", d.picture_layout,
              {BindGroupEntry::of(0, must(colour.create_view())), BindGroupEntry::of(1, must(t.device.create_sampler({})))}}));
         return t.run([&](CommandEncoder& encoder) -> Status {
           RenderPassEncoder pass = must(encoder.begin_render_pass({"draw", {{must(colour.create_view())}}}));
           if (auto s = pass.set_bind_group(1, picture); !s) return s;
           return pass.end();
         });
       }},
      {"sample counts that disagree",
       [&](Conformance& t) {
         Draw d = t.draw_set();
         RenderPipeline p = must(t.device.create_render_pipeline(t.triangle_pipeline(d, 4)));
         Texture colour = t.target(8);
         return t.run([&](CommandEncoder& encoder) -> Status {
           RenderPassEncoder pass = must(encoder.begin_render_pass({"draw", {{must(colour.create_view())}}}));
           if (auto s = pass.set_pipeline(p); !s) return s;
           return pass.end();
         });
       }},
      {"a read-only depth attachment that is cleared",
       [&](Conformance& t) {
         Texture depth = must(t.device.create_texture({"depth", {8, 8, 1}, 1, 1, TextureDimension::e2D,
                                                       TextureFormat::Depth32Float, TextureUsage::RenderAttachment}));
         return t.run([&](CommandEncoder& encoder) -> Status {
           RenderPassDescriptor d{"depth only"};
           d.depth_stencil_attachment = RenderPassDepthStencilAttachment{must(depth.create_view()), LoadOp::Clear,
                                                                         StoreOp::Store, 1.0f, true};
           auto pass = encoder.begin_render_pass(d);
           if (!pass) return fail(pass.error());
           return pass->end();
         });
       }},
      {"a six-layer texture bound as a cube without saying so",
       [&](Conformance& t) {
         sample::SampleSet set = must(sample::make_sample_set(t.device, TextureFormat::RGBA8Unorm, 1));
         Texture layers = must(t.device.create_texture({"sky", {4, 4, 6}, 1, 1, TextureDimension::e2D,
                                                        TextureFormat::RGBA8Unorm, TextureUsage::TextureBinding}));
         TextureView cube = must(layers.create_view({"", TextureFormat::Undefined, TextureViewDimension::Cube}));
         return t.device.create_bind_group({"sky", set.sky_layout, {BindGroupEntry::of(0, cube)}}).map([](const BindGroup&) {});
       }},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    Status status = c.run(*this);
    EXPECT_FALSE(status) << c.name << " was accepted";
    if (!status) {
      EXPECT_FALSE(status.error().empty());
    }
  }
  EXPECT_FALSE(device.lost());
}

TEST_P(Conformance, ClearsTrianglesAndADepthTestLeaveTheirPixels) {
  Draw d = draw_set({0, 0, 1, 1, 0.5f, 0, 0, 0});
  BindGroup picture = must(device.create_bind_group(
      {"picture", d.picture_layout, {BindGroupEntry::of(0, must(target(2).create_view())), BindGroupEntry::of(1, must(device.create_sampler({})))}}));
  const std::vector<uint8_t> red = {255, 0, 0, 255}, blue = {0, 0, 255, 255};

  // A clear, then a blue triangle over the lower-left half.
  Texture colour = target(8);
  RenderPipeline triangle = must(device.create_render_pipeline(triangle_pipeline(d)));
  must(run([&](CommandEncoder& encoder) -> Status {
    RenderPassEncoder pass = must(encoder.begin_render_pass(
        {"triangle", {{must(colour.create_view()), {}, LoadOp::Clear, StoreOp::Store, {1, 0, 0, 1}}}}));
    must(pass.set_pipeline(triangle));
    must(pass.set_bind_group(0, d.paint_group));
    must(pass.set_bind_group(1, picture));
    must(pass.set_vertex_buffer(0, d.corners));
    must(pass.draw(3));
    return pass.end();
  }));
  std::vector<uint8_t> image = read(colour);
  EXPECT_EQ(pixel(image, 8, 7, 0), red);  // top right: only the clear
  if (draws()) {
    EXPECT_EQ(pixel(image, 8, 0, 7), blue);
  }

  // 4 samples resolved: covered pixels are the colour, uncovered ones the clear, and the
  // edge between them a blend of the two.
  Texture many = target(8, 4);
  Texture resolved = target(8);
  RenderPipeline multisampled = must(device.create_render_pipeline(triangle_pipeline(d, 4)));
  must(run([&](CommandEncoder& encoder) -> Status {
    RenderPassEncoder pass = must(encoder.begin_render_pass(
        {"resolve",
         {{must(many.create_view()), must(resolved.create_view()), LoadOp::Clear, StoreOp::Discard, {1, 0, 0, 1}}}}));
    must(pass.set_pipeline(multisampled));
    must(pass.set_bind_group(0, d.paint_group));
    must(pass.set_bind_group(1, picture));
    must(pass.set_vertex_buffer(0, d.corners));
    must(pass.draw(3));
    return pass.end();
  }));
  image = read(resolved);
  EXPECT_EQ(pixel(image, 8, 7, 0), red);
  if (draws()) {
    EXPECT_EQ(pixel(image, 8, 0, 7), blue);
    std::vector<uint8_t> edge = pixel(image, 8, 3, 3);  // the diagonal passes through it
    EXPECT_GT(edge[0], 0);
    EXPECT_GT(edge[2], 0);
  }

  // Depth: a far green triangle, a near blue one, then a red one behind both.
  Texture depth = must(device.create_texture({"depth", {8, 8, 1}, 1, 1, TextureDimension::e2D, TextureFormat::Depth32Float,
                                              TextureUsage::RenderAttachment}));
  RenderPipeline tested = must(device.create_render_pipeline(
      triangle_pipeline(d, 1, DepthStencilState{TextureFormat::Depth32Float, true, CompareFunction::Less})));
  auto paint = [&](std::initializer_list<float> colour_and_depth) {
    Buffer b = must(device.create_buffer_init({"paint", floats(colour_and_depth), BufferUsage::Uniform}));
    return must(device.create_bind_group({"paint", d.paint_layout, {BindGroupEntry::of(0, b)}}));
  };
  BindGroup green = paint({0, 1, 0, 1, 0.8f, 0, 0, 0});
  BindGroup near_blue = paint({0, 0, 1, 1, 0.2f, 0, 0, 0});
  BindGroup far_red = paint({1, 0, 0, 1, 0.5f, 0, 0, 0});
  Texture layered = target(8);
  must(run([&](CommandEncoder& encoder) -> Status {
    RenderPassDescriptor pass_descriptor{"depth test", {{must(layered.create_view()), {}, LoadOp::Clear, StoreOp::Store, {0, 0, 0, 1}}}};
    pass_descriptor.depth_stencil_attachment =
        RenderPassDepthStencilAttachment{must(depth.create_view()), LoadOp::Clear, StoreOp::Store, 1.0f};
    RenderPassEncoder pass = must(encoder.begin_render_pass(pass_descriptor));
    must(pass.set_pipeline(tested));
    must(pass.set_bind_group(1, picture));
    must(pass.set_vertex_buffer(0, d.corners));
    for (const BindGroup& group : {green, near_blue, far_red}) {
      must(pass.set_bind_group(0, group));
      must(pass.draw(3));
    }
    return pass.end();
  }));
  image = read(layered);
  EXPECT_EQ(pixel(image, 8, 7, 0), (std::vector<uint8_t>{0, 0, 0, 255}));
  if (draws()) {
    EXPECT_EQ(pixel(image, 8, 1, 6), blue);
  }
}

TEST_P(Conformance, ATexturedQuadShowsItsTexelsThroughASampler) {
  Draw d = draw_set();
  // 2 x 2 texels, one colour each, drawn over a 4 x 4 target with nearest filtering.
  Texture texels = must(device.create_texture({"picture", {2, 2, 1}, 1, 1, TextureDimension::e2D, TextureFormat::RGBA8Unorm,
                                               TextureUsage::TextureBinding | TextureUsage::CopyDst}));
  const std::vector<uint8_t> colours = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  must(queue.write_texture({texels}, colours, {0, 8, 2}, {2, 2, 1}));
  BindGroup picture = must(device.create_bind_group(
      {"picture", d.picture_layout,
       {BindGroupEntry::of(0, must(texels.create_view())), BindGroupEntry::of(1, must(device.create_sampler({"nearest"})))}}));
  RenderPipelineDescriptor quad;
  quad.label = "quad";
  quad.layout = d.layout;
  quad.vertex = {d.module, "vs_quad", {}, {}};
  quad.fragment = FragmentState{d.module, "fs_picture", {}, {{TextureFormat::RGBA8Unorm}}};
  RenderPipeline pipeline = must(device.create_render_pipeline(quad));
  Texture colour = target(4);
  must(run([&](CommandEncoder& encoder) -> Status {
    RenderPassEncoder pass = must(encoder.begin_render_pass(
        {"quad", {{must(colour.create_view()), {}, LoadOp::Clear, StoreOp::Store, {0, 0, 0, 0}}}}));
    must(pass.set_pipeline(pipeline));
    must(pass.set_bind_group(0, d.paint_group));
    must(pass.set_bind_group(1, picture));
    must(pass.draw(6));
    return pass.end();
  }));
  std::vector<uint8_t> image = read(colour);
  if (!draws()) {
    EXPECT_EQ(pixel(image, 4, 0, 0), (std::vector<uint8_t>{0, 0, 0, 0}));
    return;
  }
  EXPECT_EQ(pixel(image, 4, 0, 0), (std::vector<uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(image, 4, 3, 0), (std::vector<uint8_t>{0, 255, 0, 255}));
  EXPECT_EQ(pixel(image, 4, 0, 3), (std::vector<uint8_t>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(image, 4, 3, 3), (std::vector<uint8_t>{255, 255, 255, 255}));
}

// Two pipelines of one layout, each sampling a different texture of the same group:
// the group is set once and the second pipeline must still see its own texture. A
// texture upload between the draws moves what the graphics library has bound, as the
// renderer's uploads do between frames.
TEST_P(Conformance, PipelinesOfOneLayoutEachSampleTheirOwnTexturesOfASharedGroup) {
  const std::string module_text = R"(
@group(0) @binding(0) var first: texture_2d<f32>;
@group(0) @binding(1) var second: texture_2d<f32>;
@group(0) @binding(2) var linear_sampler: sampler;

@vertex
fn vs_full(@builtin(vertex_index) index: u32) -> @builtin(position) vec4<f32> {
  let corner = vec2<f32>(f32((index << 1u) & 2u), f32(index & 2u));
  return vec4<f32>(corner * 2.0 - 1.0, 0.5, 1.0);
}

@fragment
fn fs_first() -> @location(0) vec4<f32> { return textureSample(first, linear_sampler, vec2<f32>(0.5)); }

@fragment
fn fs_second() -> @location(0) vec4<f32> { return textureSample(second, linear_sampler, vec2<f32>(0.5)); }
)";
  ShaderModule module = must(device.create_shader_module({"two pictures", module_text}));
  std::vector<BindGroupLayoutEntry> entries(3);
  for (uint32_t i = 0; i < 2; ++i) {
    entries[i].binding = i;
    entries[i].visibility = ShaderStage::Fragment;
    entries[i].texture = {TextureSampleType::Float, TextureViewDimension::e2D, false};
  }
  entries[2].binding = 2;
  entries[2].visibility = ShaderStage::Fragment;
  entries[2].sampler.type = SamplerBindingType::Filtering;
  BindGroupLayout group_layout = must(device.create_bind_group_layout({"two pictures", entries}));
  PipelineLayout layout = must(device.create_pipeline_layout({"two pictures", {group_layout}}));
  auto pipeline = [&](const char* entry) {
    RenderPipelineDescriptor p;
    p.label = entry;
    p.layout = layout;
    p.vertex = {module, "vs_full", {}, {}};
    p.fragment = FragmentState{module, entry, {}, {{TextureFormat::RGBA8Unorm}}};
    return must(device.create_render_pipeline(p));
  };
  RenderPipeline samples_second = pipeline("fs_second");
  RenderPipeline samples_first = pipeline("fs_first");
  auto one_texel = [&](std::vector<uint8_t> colour) {
    Texture t = must(device.create_texture({"texel", {1, 1, 1}, 1, 1, TextureDimension::e2D, TextureFormat::RGBA8Unorm,
                                            TextureUsage::TextureBinding | TextureUsage::CopyDst}));
    must(queue.write_texture({t}, colour, {0, 4, 1}, {1, 1, 1}));
    return t;
  };
  const std::vector<uint8_t> red = {255, 0, 0, 255}, green = {0, 255, 0, 255}, blue = {0, 0, 255, 255};
  Texture first = one_texel(red), second = one_texel(green);
  BindGroup group = must(device.create_bind_group(
      {"two pictures", group_layout,
       {BindGroupEntry::of(0, must(first.create_view())), BindGroupEntry::of(1, must(second.create_view())),
        BindGroupEntry::of(2, must(device.create_sampler({"smooth"})))}}));
  Texture left = target(4), right = target(4);
  // Rounds of two passes: the second pipeline takes over inside each pass.
  for (int round = 0; round < 2; ++round) {
    for (Texture* colour : {&left, &right}) {
      must(run([&](CommandEncoder& encoder) -> Status {
        RenderPassEncoder pass = must(encoder.begin_render_pass(
            {"two pictures", {{must(colour->create_view()), {}, LoadOp::Clear, StoreOp::Store, {0, 0, 0, 0}}}}));
        must(pass.set_pipeline(colour == &left ? samples_second : samples_first));
        must(pass.set_bind_group(0, group));
        must(pass.draw(3));
        must(pass.set_pipeline(colour == &left ? samples_first : samples_second));
        must(pass.set_bind_group(0, group));
        must(pass.draw(3));
        return pass.end();
      }));
      (void)one_texel(blue);
    }
    if (!draws()) continue;
    EXPECT_EQ(pixel(read(left), 4, 1, 1), red) << "round " << round;
    EXPECT_EQ(pixel(read(right), 4, 2, 2), green) << "round " << round;
  }
}

TEST_P(Conformance, DestroyedResourcesAndALostDeviceFailAsValues) {
  Buffer buffer = must(device.create_buffer({"instances", 64, BufferUsage::Vertex | BufferUsage::CopyDst}));
  buffer.destroy();
  EXPECT_FALSE(queue.write_buffer(buffer, 0, std::vector<uint8_t>(4)));
  EXPECT_FALSE(device.create_buffer({"too big", device.limits().max_buffer_size + 4, BufferUsage::Vertex}));
  EXPECT_FALSE(device.create_texture({"empty", {0, 0, 1}, 1, 1, TextureDimension::e2D, TextureFormat::RGBA8Unorm,
                                      TextureUsage::TextureBinding}));
  EXPECT_FALSE(device.create_texture({"too wide", {device.limits().max_texture_dimension_2d + 1, 1, 1}, 1, 1,
                                      TextureDimension::e2D, TextureFormat::RGBA8Unorm, TextureUsage::TextureBinding}));

  // A device of its own, lost on purpose: every later call fails, nothing aborts.
  auto separate = GetParam() == "headless" ? sample::make_device() : native_device();
  ASSERT_TRUE(separate) << separate.error();
  Buffer kept = must(separate->create_buffer({"kept", 16, BufferUsage::CopyDst | BufferUsage::Vertex}));
  separate->destroy();
  EXPECT_TRUE(separate->lost());
  EXPECT_THAT(separate->create_buffer({"late", 16, BufferUsage::Vertex}).error(), HasSubstr("lost"));
  Queue lost_queue = separate->queue();
  EXPECT_FALSE(lost_queue.write_buffer(kept, 0, std::vector<uint8_t>(4)));
  EXPECT_FALSE(separate->create_command_encoder().and_then([](CommandEncoder e) { return e.finish(); }));
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, Conformance, ::testing::Values("headless", "dawn"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace tavorin::gpu
