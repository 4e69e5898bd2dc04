/*
 * Runs WGSL functions on a native device and returns their results as floats, so that tests can
 * compare them with reference values. The evaluate function appends a generated vertex and
 * fragment entry to a probe's module text, binds what that entry reaches, and draws one triangle
 * into a float texture in which each pixel is one case. Arguments travel in through a second float
 * texture, and results come back through a texture readback in the order of the cases. Callers get
 * the device from native_device, the module texts from the three text functions, and compare
 * results with close.
 */
#include "render/shader_harness.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "gpu/dawn.hpp"
#include "gpu/readback.hpp"
#include "gpu/wgsl.hpp"

// The module texts joined at build time (tests/render/CMakeLists.txt).
extern "C" {
// The texts are raw bytes with a separate size, so they are read by length and no terminating zero
// is relied on. C linkage keeps the symbol names unmangled.
extern const unsigned char tavorin_post_functions_wgsl[];
extern const uint64_t tavorin_post_functions_wgsl_size;
extern const unsigned char tavorin_terrain_functions_wgsl[];
extern const uint64_t tavorin_terrain_functions_wgsl_size;
extern const unsigned char tavorin_scene_functions_wgsl[];
extern const uint64_t tavorin_scene_functions_wgsl_size;
}

namespace tavorin::render::shader_harness {

namespace {

// Each step waits for its result, and the first error is handed on to the caller.
Result<gpu::Device> make_native_device() {
  auto instance = gpu::create_dawn_instance();
  if (!instance) return fail(instance.error());
  auto adapter = instance->request_adapter().wait();
  if (!adapter) return fail(adapter.error());
  gpu::DeviceDescriptor descriptor{"shader harness"};
  // A WebGPU device gets the default limits unless more is asked for. Requesting all that the
  // adapter offers lets larger modules and textures fit, and evaluate later reads the bind group
  // limit from this device.
  descriptor.required_limits = adapter->limits();
  return adapter->request_device(descriptor).wait();
}

// The test entry: a full-screen triangle, and a fragment entry that loads the case's
// arguments from the input texture (one texel per argument) and runs the body.
std::string entry_text(uint32_t group, uint32_t binding, uint32_t arguments, const std::string& body) {
  std::string text = "\n@group(" + std::to_string(group) + ") @binding(" + std::to_string(binding) +
                     ") var harness_arguments: texture_2d<f32>;\n";
  // Indexes 0, 1 and 2 give p = (0,0), (2,0) and (0,2), hence the corners (-1,-1), (3,-1) and
  // (-1,3). That one triangle covers the whole target without an inner edge. A fragment position
  // lies at a pixel centre, such as 2.5, and the conversion to i32 cuts it to cell 2.
  text +=
      "@vertex\n"
      "fn harness_vertex(@builtin(vertex_index) index: u32) -> @builtin(position) vec4<f32> {\n"
      "  let p = vec2<f32>(f32((index << 1u) & 2u), f32(index & 2u));\n"
      "  return vec4<f32>(2.0 * p - vec2<f32>(1.0), 0.0, 1.0);\n"
      "}\n"
      "@fragment\n"
      "fn harness_fragment(@builtin(position) harness_position: vec4<f32>) -> @location(0) vec4<f32> {\n"
      "  let harness_cell = vec2<i32>(harness_position.xy);\n";
  // Declares a0, a1 and so on as vec4 values for the body to use. With three arguments, the cell
  // at x = 2 loads columns 6, 7 and 8 of its row.
  for (uint32_t i = 0; i < arguments; ++i) {
    text += "  let a" + std::to_string(i) + " = textureLoad(harness_arguments, vec2<i32>(harness_cell.x * " +
            std::to_string(arguments) + " + " + std::to_string(i) + ", harness_cell.y), 0);\n";
  }
  // The body becomes the tail of the fragment entry, so it has to return a vec4<f32> itself.
  text += body;
  text += "\n}\n";
  return text;
}

gpu::ShaderStage stages() { return gpu::ShaderStage::Vertex | gpu::ShaderStage::Fragment; }

// The layout entry a declared resource needs; textures that are sampled through a
// filtering sampler are filterable, every other float texture is not, so that
// r32float and rgba32float textures may be bound.
Result<gpu::BindGroupLayoutEntry> layout_entry(const gpu::wgsl::ResourceBinding& binding, bool filtered) {
  gpu::BindGroupLayoutEntry entry;
  entry.binding = binding.binding;
  entry.visibility = stages();
  const std::string& type = binding.type;
  // Uniforms are recognised by address space before the type is looked at, because their type can
  // be any struct name. The remaining branches compare the type's exact spelling.
  if (binding.address_space == "uniform") {
    entry.buffer.type = gpu::BufferBindingType::Uniform;
  } else if (type == "sampler") {
    entry.sampler.type = gpu::SamplerBindingType::Filtering;
  } else if (type == "sampler_comparison") {
    entry.sampler.type = gpu::SamplerBindingType::Comparison;
  } else if (type == "texture_depth_2d") {
    entry.texture = {gpu::TextureSampleType::Depth, gpu::TextureViewDimension::e2D, false};
  } else if (type == "texture_2d<f32>") {
    // An unfilterable entry cannot be used with a filtering sampler, and a filterable one does not
    // accept 32-bit float textures without an extra device feature. The choice therefore has to
    // follow how the shader uses the texture.
    entry.texture = {filtered ? gpu::TextureSampleType::Float : gpu::TextureSampleType::UnfilterableFloat,
                     gpu::TextureViewDimension::e2D, false};
  } else if (type == "texture_2d_array<f32>") {
    entry.texture = {filtered ? gpu::TextureSampleType::Float : gpu::TextureSampleType::UnfilterableFloat,
                     gpu::TextureViewDimension::e2DArray, false};
  } else {
    // An unsupported type stops the evaluation with its name here, before any layout is created.
    return fail("the harness cannot bind \"" + binding.name + "\" of type " + type);
  }
  return entry;
}

// What a resource the probe leaves out is bound to.
Result<Resource> default_resource(const gpu::Device& device, const gpu::wgsl::ResourceBinding& binding) {
  const std::string& type = binding.type;
  if (binding.address_space == "uniform") {
    // The zeros cover the size the shader declares, but at least 16 bytes: a min_size of 0 gives
    // 16 and one of 40 gives 40.
    std::vector<uint8_t> zeros(std::max<uint64_t>(binding.min_size, 16), 0);
    gpu::Buffer buffer;
    TAVORIN_TRY(buffer, uniform_buffer(device, zeros));
    return Resource(buffer);
  }
  if (type == "sampler" || type == "sampler_comparison") {
    gpu::SamplerDescriptor d;
    d.label = "harness " + binding.name;
    if (type == "sampler") {
      d.mag_filter = gpu::FilterMode::Linear;
      d.min_filter = gpu::FilterMode::Linear;
    } else {
      // Setting a compare function is what makes this a comparison sampler, as the layout entry
      // for "sampler_comparison" demands. A plain sampler must leave it unset.
      d.compare = gpu::CompareFunction::Less;
    }
    gpu::Sampler sampler;
    TAVORIN_TRY(sampler, device.create_sampler(d));
    return Resource(sampler);
  }
  gpu::TextureDescriptor d;
  d.label = "harness " + binding.name;
  d.size = {1, 1, 1};
  d.usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst;
  d.format = gpu::TextureFormat::RGBA8Unorm;
  // WebGPU does not allow buffer data to be copied into a Depth32Float texture, so this one has no
  // CopyDst usage and skips the write below. Its content is the zero that WebGPU gives to texels
  // not yet written.
  if (type == "texture_depth_2d") {
    d.format = gpu::TextureFormat::Depth32Float;
    d.usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::RenderAttachment;
  }
  if (type == "texture_2d_array<f32>") d.texture_binding_view_dimension = gpu::TextureViewDimension::e2DArray;
  gpu::Texture texture;
  TAVORIN_TRY(texture, device.create_texture(d));
  if (d.format == gpu::TextureFormat::RGBA8Unorm) {
    const std::array<uint8_t, 4> zero{};
    TAVORIN_CHECK(device.queue().write_texture({texture}, zero, {0, 4, 1}, {1, 1, 1}));
  }
  gpu::TextureViewDescriptor view;
  // A view of a single-layer texture is plain 2D by default, which would not match the e2DArray
  // dimension in the layout entry.
  if (type == "texture_2d_array<f32>") view.dimension = gpu::TextureViewDimension::e2DArray;
  gpu::TextureView made;
  TAVORIN_TRY(made, texture.create_view(view));
  return Resource(made);
}

// Picks the entry by what the variant holds. Buffer and sampler are tried first; std::get then
// throws std::bad_variant_access if the remaining case is not a texture view.
gpu::BindGroupEntry group_entry(uint32_t binding, const Resource& resource) {
  if (auto* buffer = std::get_if<gpu::Buffer>(&resource)) return gpu::BindGroupEntry::of(binding, *buffer);
  if (auto* sampler = std::get_if<gpu::Sampler>(&resource)) return gpu::BindGroupEntry::of(binding, *sampler);
  return gpu::BindGroupEntry::of(binding, std::get<gpu::TextureView>(resource));
}

}  // namespace

std::string post_functions() {
  return {reinterpret_cast<const char*>(tavorin_post_functions_wgsl), size_t(tavorin_post_functions_wgsl_size)};
}

std::string terrain_functions() {
  return {reinterpret_cast<const char*>(tavorin_terrain_functions_wgsl), size_t(tavorin_terrain_functions_wgsl_size)};
}

std::string scene_functions() {
  return {reinterpret_cast<const char*>(tavorin_scene_functions_wgsl), size_t(tavorin_scene_functions_wgsl_size)};
}

// The device is made on the first call and shared by later ones. A failure is kept as well, so
// later calls return the same error without trying again.
Result<gpu::Device> native_device() {
  static const Result<gpu::Device> made = make_native_device();
  return made;
}

Result<gpu::Buffer> uniform_buffer(const gpu::Device& device, std::span<const uint8_t> bytes) {
  return device.create_buffer_init({"harness uniform", bytes, gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
}

// Uploads tightly packed rows and returns a view of the whole texture. The texels must fill width
// * height in the given format, because the row length is derived from their total size.
Result<gpu::TextureView> texture_view(const gpu::Device& device, uint32_t width, uint32_t height,
                                      gpu::TextureFormat format, std::span<const uint8_t> texels) {
  gpu::TextureDescriptor d;
  d.label = "harness texture";
  d.size = {width, height, 1};
  d.format = format;
  d.usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst;
  gpu::Texture texture;
  TAVORIN_TRY(texture, device.create_texture(d));
  // For 4 x 2 texels of RGBA32Float, 128 bytes over 2 rows give 64 bytes a row. The lower bound of
  // 1 avoids a division by zero; a queue write needs no 256-byte row alignment.
  const uint64_t row = texels.size() / std::max<uint32_t>(height, 1);
  TAVORIN_CHECK(device.queue().write_texture({texture}, texels, {0, uint32_t(row), height}, {width, height, 1}));
  return texture.create_view();
}

Result<std::vector<Vec4>> evaluate(const gpu::Device& device, const Probe& probe) {
  // The cases are one flat list, so 7 values for 3 arguments are refused. Zero arguments must be
  // tested first, since the modulo would otherwise divide by zero.
  if (probe.arguments == 0 || probe.cases.empty() || probe.cases.size() % probe.arguments != 0) {
    return fail("the probe's cases must hold a whole number of cases of at least one argument");
  }
  const uint32_t count = uint32_t(probe.cases.size() / probe.arguments);
  // Cases fill a grid row by row, and the row count is rounded up: 10 cases in 4 columns would
  // need 3 rows, with two cells left over.
  const uint32_t columns = std::min(count, grid_columns);
  const uint32_t rows = (count + columns - 1) / columns;

  // The arguments' group follows the module's own groups. A module that takes every
  // group the device has (the scene module) shares its last group with them, at a
  // binding after its own.
  gpu::wgsl::Reflection module;
  TAVORIN_TRY(module, gpu::wgsl::reflect(probe.functions));
  uint32_t group_count = 0;
  for (const auto& binding : module.bindings) group_count = std::max(group_count, binding.group + 1);
  uint32_t input_group = group_count;
  uint32_t input_binding = 0;
  // If a device allows 4 groups and the module uses 0 to 3, the arguments go into group 3; with
  // bindings 0 and 1 taken there, they get binding 2. Otherwise they have a new group to
  // themselves at binding 0.
  if (group_count >= device.limits().max_bind_groups) {
    input_group = group_count - 1;
    for (const auto& binding : module.bindings) {
      if (binding.group == input_group) input_binding = std::max(input_binding, binding.binding + 1);
    }
  } else {
    group_count += 1;
  }
  const std::string code = probe.functions + entry_text(input_group, input_binding, probe.arguments, probe.body);
  gpu::wgsl::Reflection joined;
  // The joined text is reflected again because what the new entry reaches depends on the body. The
  // indexes used below refer to this second list of bindings, not to the first.
  TAVORIN_TRY(joined, gpu::wgsl::reflect(code));
  const gpu::wgsl::EntryPoint* fragment = joined.find_entry_point("harness_fragment");
  if (!fragment) return fail("the harness entry is missing from the joined module");

  // Layouts and groups of what the entry reaches, group by group.
  std::vector<std::vector<gpu::BindGroupLayoutEntry>> layout_entries(group_count);
  std::vector<std::vector<gpu::BindGroupEntry>> group_entries(group_count);
  for (size_t index : fragment->bindings) {
    const auto& binding = joined.bindings[index];
    bool filtered = false;
    // One use with a plain sampler is enough to need a filterable entry. A comparison sampler does
    // not count.
    for (const auto& [texture, sampler] : fragment->sampled_pairs) {
      if (texture == index && joined.bindings[sampler].type == "sampler") filtered = true;
    }
    gpu::BindGroupLayoutEntry entry;
    TAVORIN_TRY(entry, layout_entry(binding, filtered));
    layout_entries[binding.group].push_back(entry);
    // The arguments need their layout entry now, but their texture does not exist yet; its group
    // entry is added once the texels are uploaded.
    if (binding.group == input_group && binding.binding == input_binding) continue;
    // Resources are matched by the variable's name in the shader. A name that the entry does not
    // reach is never looked up.
    auto given = probe.resources.find(binding.name);
    Resource resource;
    if (given != probe.resources.end()) {
      resource = given->second;
    } else {
      TAVORIN_TRY(resource, default_resource(device, binding));
    }
    group_entries[binding.group].push_back(group_entry(binding.binding, resource));
  }

  // The arguments, one rgba32float texel each.
  std::vector<float> texels(size_t(columns) * probe.arguments * rows * 4, 0.0f);
  for (uint32_t c = 0; c < count; ++c) {
    for (uint32_t a = 0; a < probe.arguments; ++a) {
      const Vec4& value = probe.cases[size_t(c) * probe.arguments + a];
      // This must agree with the load in entry_text. With 4 columns and 3 arguments, argument 2 of
      // case 5 lands at 1 * 12 + 1 * 3 + 2 = 17, which is x = 5, y = 1 in a row of 12 texels. The
      // shader's cell (1,1) loads x = 1 * 3 + 2 = 5 as well.
      const size_t texel = size_t(c / columns) * columns * probe.arguments + size_t(c % columns) * probe.arguments + a;
      std::copy(value.begin(), value.end(), texels.begin() + ptrdiff_t(texel * 4));
    }
  }
  gpu::TextureView inputs;
  TAVORIN_TRY(inputs, texture_view(device, columns * probe.arguments, rows, gpu::TextureFormat::RGBA32Float,
                                   std::span(reinterpret_cast<const uint8_t*>(texels.data()), texels.size() * 4)));
  group_entries[input_group].push_back(gpu::BindGroupEntry::of(input_binding, inputs));

  gpu::PipelineLayoutDescriptor pipeline_layout{"harness", {}};
  std::vector<gpu::BindGroup> groups(group_count);
  // Layouts are pushed in group order because their position in the pipeline layout is the group
  // number. Empty groups get a layout and a bind group too.
  for (uint32_t g = 0; g < group_count; ++g) {
    gpu::BindGroupLayout layout;
    TAVORIN_TRY(layout, device.create_bind_group_layout({"harness group " + std::to_string(g), layout_entries[g]}));
    pipeline_layout.bind_group_layouts.push_back(layout);
    TAVORIN_TRY(groups[g], device.create_bind_group({"harness group " + std::to_string(g), layout, group_entries[g]}));
  }
  gpu::PipelineLayout layout;
  TAVORIN_TRY(layout, device.create_pipeline_layout(pipeline_layout));
  gpu::ShaderModule shader;
  TAVORIN_TRY(shader, device.create_shader_module({"harness", code}));
  gpu::RenderPipelineDescriptor pipeline_descriptor;
  pipeline_descriptor.label = "harness";
  pipeline_descriptor.layout = layout;
  pipeline_descriptor.vertex = {shader, "harness_vertex", {}, {}};
  // The probe's constants go to the fragment stage alone, as the generated vertex entry uses none.
  // The float target has no blend state, so results are stored without clamping or rounding to a
  // normalised range.
  pipeline_descriptor.fragment =
      gpu::FragmentState{shader, "harness_fragment", probe.constants, {{gpu::TextureFormat::RGBA32Float}}};
  gpu::RenderPipeline pipeline;
  TAVORIN_TRY(pipeline, device.create_render_pipeline(pipeline_descriptor));

  gpu::TextureDescriptor target_descriptor;
  target_descriptor.label = "harness values";
  target_descriptor.size = {columns, rows, 1};
  target_descriptor.format = gpu::TextureFormat::RGBA32Float;
  target_descriptor.usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc;
  gpu::Texture target;
  TAVORIN_TRY(target, device.create_texture(target_descriptor));
  gpu::TextureView target_view;
  TAVORIN_TRY(target_view, target.create_view());

  gpu::CommandEncoder encoder;
  TAVORIN_TRY(encoder, device.create_command_encoder({"harness"}));
  {
    gpu::RenderPassEncoder pass;
    TAVORIN_TRY(pass, encoder.begin_render_pass({"harness", {{target_view, {}, gpu::LoadOp::Clear, gpu::StoreOp::Store, {}}}}));
    TAVORIN_CHECK(pass.set_pipeline(pipeline));
    for (uint32_t g = 0; g < group_count; ++g) TAVORIN_CHECK(pass.set_bind_group(g, groups[g]));
    TAVORIN_CHECK(pass.draw(3, 1));
    // The pass has to end before the encoder is finished, or WebGPU rejects the command buffer.
    TAVORIN_CHECK(pass.end());
  }
  gpu::CommandBuffer commands;
  TAVORIN_TRY(commands, encoder.finish());
  gpu::Queue queue = device.queue();
  TAVORIN_CHECK(queue.submit(std::span(&commands, 1)));
  std::vector<uint8_t> bytes;
  TAVORIN_TRY(bytes, gpu::read_texture(device, queue, target));

  std::vector<Vec4> values(count);
  // Each result is 16 bytes, and the offset relies on rows without padding: in 4 columns, case 5
  // is at byte 80, one row of 64 plus one texel. Unused cells at the end of the last row are not
  // copied.
  for (uint32_t c = 0; c < count; ++c) std::memcpy(values[c].data(), bytes.data() + size_t(c) * 16, 16);
  return values;
}

bool close(float gpu_value, float reference, float relative, float absolute) {
  if (std::isnan(gpu_value) || std::isnan(reference)) return false;
  if (gpu_value == reference) return true;  // equal infinities too
  const float difference = std::fabs(gpu_value - reference);
  return difference <= absolute || difference <= relative * std::fabs(reference);
}

}  // namespace tavorin::render::shader_harness
