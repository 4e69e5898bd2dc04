// The native back end's own parts: its declarations of the library's interface held
// against the interface's layout, and loading the library when it is missing or wrong.
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu/dawn.hpp"
#include "gpu/dawn/library.hpp"
#include "gpu/dawn/state.hpp"
#include "gpu/instance.hpp"

namespace tavorin::gpu::dawn {
namespace {

using ::testing::HasSubstr;

// One row of the table below. The first pair of numbers is what the compiler made of the
// declaration in namespace c, the expected pair is written by hand from the interface. Both offset
// lists must name the same fields in the same order, since nothing but position ties an offset to
// its field.
struct Layout {
  const char* name;
  // Comes from sizeof, so it includes the padding after the last field. A field added at the end
  // moves no listed offset and shows up here, unless it fits into that padding.
  size_t size;
  std::vector<size_t> offsets;
  size_t expected_size;
  // Holds only for 8-byte pointers and 8-byte alignment. In Limits, for example,
  // max_vertex_buffers sits at 88 and takes 4 bytes, but max_buffer_size needs a multiple of 8 and
  // so starts at 96, not 92.
  std::vector<size_t> expected_offsets;
};

// Sizes and field offsets of the interface's records on x86-64, as its header lays
// them out (webgpu.h of 2025-06-26): a record declared differently here would be read
// wrongly by the library.
TEST(DawnInterface, RecordsAreLaidOutAsTheLibraryReadsThem) {
  // Records that hold other records check them a second time. RenderPipelineDescriptor has vertex
  // at 32, and 32 + 64 for VertexState gives primitive at 96, then 96 + 32 gives depth_stencil at
  // 128. The device-lost callback info has no row of its own: it is held only by its place in
  // DeviceDescriptor, from 72 to 112, so by its 40 bytes. When a nested record changes, the rows
  // that embed it must change too.
  const std::vector<Layout> layouts = {
      {"StringView", sizeof(c::StringView), {offsetof(c::StringView, data), offsetof(c::StringView, length)}, 16, {0, 8}},
      {"ChainedStruct", sizeof(c::ChainedStruct), {offsetof(c::ChainedStruct, next), offsetof(c::ChainedStruct, s_type)}, 16, {0, 8}},
      {"Future", sizeof(c::Future), {offsetof(c::Future, id)}, 8, {0}},
      {"AdapterInfo", sizeof(c::AdapterInfo), {offsetof(c::AdapterInfo, next_in_chain), offsetof(c::AdapterInfo, vendor), offsetof(c::AdapterInfo, architecture), offsetof(c::AdapterInfo, device), offsetof(c::AdapterInfo, description), offsetof(c::AdapterInfo, backend_type), offsetof(c::AdapterInfo, adapter_type), offsetof(c::AdapterInfo, vendor_id), offsetof(c::AdapterInfo, device_id), offsetof(c::AdapterInfo, subgroup_min_size), offsetof(c::AdapterInfo, subgroup_max_size)}, 96, {0, 8, 24, 40, 56, 72, 76, 80, 84, 88, 92}},
      {"Limits", sizeof(c::Limits), {offsetof(c::Limits, next_in_chain), offsetof(c::Limits, max_texture_dimension_1d), offsetof(c::Limits, max_texture_dimension_2d), offsetof(c::Limits, max_texture_dimension_3d), offsetof(c::Limits, max_texture_array_layers), offsetof(c::Limits, max_bind_groups), offsetof(c::Limits, max_bind_groups_plus_vertex_buffers), offsetof(c::Limits, max_bindings_per_bind_group), offsetof(c::Limits, max_dynamic_uniform_buffers_per_pipeline_layout), offsetof(c::Limits, max_dynamic_storage_buffers_per_pipeline_layout), offsetof(c::Limits, max_sampled_textures_per_shader_stage), offsetof(c::Limits, max_samplers_per_shader_stage), offsetof(c::Limits, max_storage_buffers_per_shader_stage), offsetof(c::Limits, max_storage_textures_per_shader_stage), offsetof(c::Limits, max_uniform_buffers_per_shader_stage), offsetof(c::Limits, max_uniform_buffer_binding_size), offsetof(c::Limits, max_storage_buffer_binding_size), offsetof(c::Limits, min_uniform_buffer_offset_alignment), offsetof(c::Limits, min_storage_buffer_offset_alignment), offsetof(c::Limits, max_vertex_buffers), offsetof(c::Limits, max_buffer_size), offsetof(c::Limits, max_vertex_attributes), offsetof(c::Limits, max_vertex_buffer_array_stride), offsetof(c::Limits, max_inter_stage_shader_variables), offsetof(c::Limits, max_color_attachments), offsetof(c::Limits, max_color_attachment_bytes_per_sample), offsetof(c::Limits, max_compute_workgroup_storage_size), offsetof(c::Limits, max_compute_invocations_per_workgroup), offsetof(c::Limits, max_compute_workgroup_size_x), offsetof(c::Limits, max_compute_workgroup_size_y), offsetof(c::Limits, max_compute_workgroup_size_z), offsetof(c::Limits, max_compute_workgroups_per_dimension), offsetof(c::Limits, max_immediate_size)}, 152, {0, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 64, 72, 80, 84, 88, 96, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 144, 148}},
      {"RequestAdapterOptions", sizeof(c::RequestAdapterOptions), {offsetof(c::RequestAdapterOptions, next_in_chain), offsetof(c::RequestAdapterOptions, feature_level), offsetof(c::RequestAdapterOptions, power_preference), offsetof(c::RequestAdapterOptions, force_fallback_adapter), offsetof(c::RequestAdapterOptions, backend_type), offsetof(c::RequestAdapterOptions, compatible_surface)}, 32, {0, 8, 12, 16, 20, 24}},
      {"QueueDescriptor", sizeof(c::QueueDescriptor), {offsetof(c::QueueDescriptor, next_in_chain), offsetof(c::QueueDescriptor, label)}, 24, {0, 8}},
      {"DeviceDescriptor", sizeof(c::DeviceDescriptor), {offsetof(c::DeviceDescriptor, next_in_chain), offsetof(c::DeviceDescriptor, label), offsetof(c::DeviceDescriptor, required_feature_count), offsetof(c::DeviceDescriptor, required_features), offsetof(c::DeviceDescriptor, required_limits), offsetof(c::DeviceDescriptor, default_queue), offsetof(c::DeviceDescriptor, device_lost_callback_info), offsetof(c::DeviceDescriptor, uncaptured_error_callback_info)}, 144, {0, 8, 24, 32, 40, 48, 72, 112}},
      {"BufferDescriptor", sizeof(c::BufferDescriptor), {offsetof(c::BufferDescriptor, next_in_chain), offsetof(c::BufferDescriptor, label), offsetof(c::BufferDescriptor, usage), offsetof(c::BufferDescriptor, size), offsetof(c::BufferDescriptor, mapped_at_creation)}, 48, {0, 8, 24, 32, 40}},
      {"Extent3D", sizeof(c::Extent3D), {offsetof(c::Extent3D, width), offsetof(c::Extent3D, height), offsetof(c::Extent3D, depth_or_array_layers)}, 12, {0, 4, 8}},
      {"Origin3D", sizeof(c::Origin3D), {offsetof(c::Origin3D, x), offsetof(c::Origin3D, y), offsetof(c::Origin3D, z)}, 12, {0, 4, 8}},
      {"TextureDescriptor", sizeof(c::TextureDescriptor), {offsetof(c::TextureDescriptor, next_in_chain), offsetof(c::TextureDescriptor, label), offsetof(c::TextureDescriptor, usage), offsetof(c::TextureDescriptor, dimension), offsetof(c::TextureDescriptor, size), offsetof(c::TextureDescriptor, format), offsetof(c::TextureDescriptor, mip_level_count), offsetof(c::TextureDescriptor, sample_count), offsetof(c::TextureDescriptor, view_format_count), offsetof(c::TextureDescriptor, view_formats)}, 80, {0, 8, 24, 32, 36, 48, 52, 56, 64, 72}},
      {"TextureViewDescriptor", sizeof(c::TextureViewDescriptor), {offsetof(c::TextureViewDescriptor, next_in_chain), offsetof(c::TextureViewDescriptor, label), offsetof(c::TextureViewDescriptor, format), offsetof(c::TextureViewDescriptor, dimension), offsetof(c::TextureViewDescriptor, base_mip_level), offsetof(c::TextureViewDescriptor, mip_level_count), offsetof(c::TextureViewDescriptor, base_array_layer), offsetof(c::TextureViewDescriptor, array_layer_count), offsetof(c::TextureViewDescriptor, aspect), offsetof(c::TextureViewDescriptor, usage)}, 64, {0, 8, 24, 28, 32, 36, 40, 44, 48, 56}},
      {"SamplerDescriptor", sizeof(c::SamplerDescriptor), {offsetof(c::SamplerDescriptor, next_in_chain), offsetof(c::SamplerDescriptor, label), offsetof(c::SamplerDescriptor, address_mode_u), offsetof(c::SamplerDescriptor, address_mode_v), offsetof(c::SamplerDescriptor, address_mode_w), offsetof(c::SamplerDescriptor, mag_filter), offsetof(c::SamplerDescriptor, min_filter), offsetof(c::SamplerDescriptor, mipmap_filter), offsetof(c::SamplerDescriptor, lod_min_clamp), offsetof(c::SamplerDescriptor, lod_max_clamp), offsetof(c::SamplerDescriptor, compare), offsetof(c::SamplerDescriptor, max_anisotropy)}, 64, {0, 8, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60}},
      {"BufferBindingLayout", sizeof(c::BufferBindingLayout), {offsetof(c::BufferBindingLayout, next_in_chain), offsetof(c::BufferBindingLayout, type), offsetof(c::BufferBindingLayout, has_dynamic_offset), offsetof(c::BufferBindingLayout, min_binding_size)}, 24, {0, 8, 12, 16}},
      {"SamplerBindingLayout", sizeof(c::SamplerBindingLayout), {offsetof(c::SamplerBindingLayout, next_in_chain), offsetof(c::SamplerBindingLayout, type)}, 16, {0, 8}},
      {"TextureBindingLayout", sizeof(c::TextureBindingLayout), {offsetof(c::TextureBindingLayout, next_in_chain), offsetof(c::TextureBindingLayout, sample_type), offsetof(c::TextureBindingLayout, view_dimension), offsetof(c::TextureBindingLayout, multisampled)}, 24, {0, 8, 12, 16}},
      {"StorageTextureBindingLayout", sizeof(c::StorageTextureBindingLayout), {offsetof(c::StorageTextureBindingLayout, next_in_chain), offsetof(c::StorageTextureBindingLayout, access), offsetof(c::StorageTextureBindingLayout, format), offsetof(c::StorageTextureBindingLayout, view_dimension)}, 24, {0, 8, 12, 16}},
      {"BindGroupLayoutEntry", sizeof(c::BindGroupLayoutEntry), {offsetof(c::BindGroupLayoutEntry, next_in_chain), offsetof(c::BindGroupLayoutEntry, binding), offsetof(c::BindGroupLayoutEntry, visibility), offsetof(c::BindGroupLayoutEntry, binding_array_size), offsetof(c::BindGroupLayoutEntry, buffer), offsetof(c::BindGroupLayoutEntry, sampler), offsetof(c::BindGroupLayoutEntry, texture), offsetof(c::BindGroupLayoutEntry, storage_texture)}, 120, {0, 8, 16, 24, 32, 56, 72, 96}},
      {"BindGroupLayoutDescriptor", sizeof(c::BindGroupLayoutDescriptor), {offsetof(c::BindGroupLayoutDescriptor, next_in_chain), offsetof(c::BindGroupLayoutDescriptor, label), offsetof(c::BindGroupLayoutDescriptor, entry_count), offsetof(c::BindGroupLayoutDescriptor, entries)}, 40, {0, 8, 24, 32}},
      {"BindGroupEntry", sizeof(c::BindGroupEntry), {offsetof(c::BindGroupEntry, next_in_chain), offsetof(c::BindGroupEntry, binding), offsetof(c::BindGroupEntry, buffer), offsetof(c::BindGroupEntry, offset), offsetof(c::BindGroupEntry, size), offsetof(c::BindGroupEntry, sampler), offsetof(c::BindGroupEntry, texture_view)}, 56, {0, 8, 16, 24, 32, 40, 48}},
      {"BindGroupDescriptor", sizeof(c::BindGroupDescriptor), {offsetof(c::BindGroupDescriptor, next_in_chain), offsetof(c::BindGroupDescriptor, label), offsetof(c::BindGroupDescriptor, layout), offsetof(c::BindGroupDescriptor, entry_count), offsetof(c::BindGroupDescriptor, entries)}, 48, {0, 8, 24, 32, 40}},
      {"ShaderSourceWGSL", sizeof(c::ShaderSourceWGSL), {offsetof(c::ShaderSourceWGSL, chain), offsetof(c::ShaderSourceWGSL, code)}, 32, {0, 16}},
      {"ShaderModuleDescriptor", sizeof(c::ShaderModuleDescriptor), {offsetof(c::ShaderModuleDescriptor, next_in_chain), offsetof(c::ShaderModuleDescriptor, label)}, 24, {0, 8}},
      {"CompilationMessage", sizeof(c::CompilationMessage), {offsetof(c::CompilationMessage, next_in_chain), offsetof(c::CompilationMessage, message), offsetof(c::CompilationMessage, type), offsetof(c::CompilationMessage, line_num), offsetof(c::CompilationMessage, line_pos), offsetof(c::CompilationMessage, offset), offsetof(c::CompilationMessage, length)}, 64, {0, 8, 24, 32, 40, 48, 56}},
      {"CompilationInfo", sizeof(c::CompilationInfo), {offsetof(c::CompilationInfo, next_in_chain), offsetof(c::CompilationInfo, message_count), offsetof(c::CompilationInfo, messages)}, 24, {0, 8, 16}},
      {"PipelineLayoutDescriptor", sizeof(c::PipelineLayoutDescriptor), {offsetof(c::PipelineLayoutDescriptor, next_in_chain), offsetof(c::PipelineLayoutDescriptor, label), offsetof(c::PipelineLayoutDescriptor, bind_group_layout_count), offsetof(c::PipelineLayoutDescriptor, bind_group_layouts), offsetof(c::PipelineLayoutDescriptor, immediate_size)}, 48, {0, 8, 24, 32, 40}},
      {"ConstantEntry", sizeof(c::ConstantEntry), {offsetof(c::ConstantEntry, next_in_chain), offsetof(c::ConstantEntry, key), offsetof(c::ConstantEntry, value)}, 32, {0, 8, 24}},
      {"VertexAttribute", sizeof(c::VertexAttribute), {offsetof(c::VertexAttribute, next_in_chain), offsetof(c::VertexAttribute, format), offsetof(c::VertexAttribute, offset), offsetof(c::VertexAttribute, shader_location)}, 32, {0, 8, 16, 24}},
      {"VertexBufferLayout", sizeof(c::VertexBufferLayout), {offsetof(c::VertexBufferLayout, next_in_chain), offsetof(c::VertexBufferLayout, step_mode), offsetof(c::VertexBufferLayout, array_stride), offsetof(c::VertexBufferLayout, attribute_count), offsetof(c::VertexBufferLayout, attributes)}, 40, {0, 8, 16, 24, 32}},
      {"VertexState", sizeof(c::VertexState), {offsetof(c::VertexState, next_in_chain), offsetof(c::VertexState, module), offsetof(c::VertexState, entry_point), offsetof(c::VertexState, constant_count), offsetof(c::VertexState, constants), offsetof(c::VertexState, buffer_count), offsetof(c::VertexState, buffers)}, 64, {0, 8, 16, 32, 40, 48, 56}},
      {"PrimitiveState", sizeof(c::PrimitiveState), {offsetof(c::PrimitiveState, next_in_chain), offsetof(c::PrimitiveState, topology), offsetof(c::PrimitiveState, strip_index_format), offsetof(c::PrimitiveState, front_face), offsetof(c::PrimitiveState, cull_mode), offsetof(c::PrimitiveState, unclipped_depth)}, 32, {0, 8, 12, 16, 20, 24}},
      {"StencilFaceState", sizeof(c::StencilFaceState), {offsetof(c::StencilFaceState, compare), offsetof(c::StencilFaceState, fail_op), offsetof(c::StencilFaceState, depth_fail_op), offsetof(c::StencilFaceState, pass_op)}, 16, {0, 4, 8, 12}},
      {"DepthStencilState", sizeof(c::DepthStencilState), {offsetof(c::DepthStencilState, next_in_chain), offsetof(c::DepthStencilState, format), offsetof(c::DepthStencilState, depth_write_enabled), offsetof(c::DepthStencilState, depth_compare), offsetof(c::DepthStencilState, stencil_front), offsetof(c::DepthStencilState, stencil_back), offsetof(c::DepthStencilState, stencil_read_mask), offsetof(c::DepthStencilState, stencil_write_mask), offsetof(c::DepthStencilState, depth_bias), offsetof(c::DepthStencilState, depth_bias_slope_scale), offsetof(c::DepthStencilState, depth_bias_clamp)}, 72, {0, 8, 12, 16, 20, 36, 52, 56, 60, 64, 68}},
      {"MultisampleState", sizeof(c::MultisampleState), {offsetof(c::MultisampleState, next_in_chain), offsetof(c::MultisampleState, count), offsetof(c::MultisampleState, mask), offsetof(c::MultisampleState, alpha_to_coverage_enabled)}, 24, {0, 8, 12, 16}},
      {"BlendComponent", sizeof(c::BlendComponent), {offsetof(c::BlendComponent, operation), offsetof(c::BlendComponent, src_factor), offsetof(c::BlendComponent, dst_factor)}, 12, {0, 4, 8}},
      {"BlendState", sizeof(c::BlendState), {offsetof(c::BlendState, color), offsetof(c::BlendState, alpha)}, 24, {0, 12}},
      {"ColorTargetState", sizeof(c::ColorTargetState), {offsetof(c::ColorTargetState, next_in_chain), offsetof(c::ColorTargetState, format), offsetof(c::ColorTargetState, blend), offsetof(c::ColorTargetState, write_mask)}, 32, {0, 8, 16, 24}},
      {"FragmentState", sizeof(c::FragmentState), {offsetof(c::FragmentState, next_in_chain), offsetof(c::FragmentState, module), offsetof(c::FragmentState, entry_point), offsetof(c::FragmentState, constant_count), offsetof(c::FragmentState, constants), offsetof(c::FragmentState, target_count), offsetof(c::FragmentState, targets)}, 64, {0, 8, 16, 32, 40, 48, 56}},
      {"RenderPipelineDescriptor", sizeof(c::RenderPipelineDescriptor), {offsetof(c::RenderPipelineDescriptor, next_in_chain), offsetof(c::RenderPipelineDescriptor, label), offsetof(c::RenderPipelineDescriptor, layout), offsetof(c::RenderPipelineDescriptor, vertex), offsetof(c::RenderPipelineDescriptor, primitive), offsetof(c::RenderPipelineDescriptor, depth_stencil), offsetof(c::RenderPipelineDescriptor, multisample), offsetof(c::RenderPipelineDescriptor, fragment)}, 168, {0, 8, 24, 32, 96, 128, 136, 160}},
      {"CommandEncoderDescriptor", sizeof(c::CommandEncoderDescriptor), {offsetof(c::CommandEncoderDescriptor, next_in_chain), offsetof(c::CommandEncoderDescriptor, label)}, 24, {0, 8}},
      {"CommandBufferDescriptor", sizeof(c::CommandBufferDescriptor), {offsetof(c::CommandBufferDescriptor, next_in_chain), offsetof(c::CommandBufferDescriptor, label)}, 24, {0, 8}},
      {"Color", sizeof(c::Color), {offsetof(c::Color, r), offsetof(c::Color, g), offsetof(c::Color, b), offsetof(c::Color, a)}, 32, {0, 8, 16, 24}},
      {"RenderPassColorAttachment", sizeof(c::RenderPassColorAttachment), {offsetof(c::RenderPassColorAttachment, next_in_chain), offsetof(c::RenderPassColorAttachment, view), offsetof(c::RenderPassColorAttachment, depth_slice), offsetof(c::RenderPassColorAttachment, resolve_target), offsetof(c::RenderPassColorAttachment, load_op), offsetof(c::RenderPassColorAttachment, store_op), offsetof(c::RenderPassColorAttachment, clear_value)}, 72, {0, 8, 16, 24, 32, 36, 40}},
      {"RenderPassDepthStencilAttachment", sizeof(c::RenderPassDepthStencilAttachment), {offsetof(c::RenderPassDepthStencilAttachment, next_in_chain), offsetof(c::RenderPassDepthStencilAttachment, view), offsetof(c::RenderPassDepthStencilAttachment, depth_load_op), offsetof(c::RenderPassDepthStencilAttachment, depth_store_op), offsetof(c::RenderPassDepthStencilAttachment, depth_clear_value), offsetof(c::RenderPassDepthStencilAttachment, depth_read_only), offsetof(c::RenderPassDepthStencilAttachment, stencil_load_op), offsetof(c::RenderPassDepthStencilAttachment, stencil_store_op), offsetof(c::RenderPassDepthStencilAttachment, stencil_clear_value), offsetof(c::RenderPassDepthStencilAttachment, stencil_read_only)}, 48, {0, 8, 16, 20, 24, 28, 32, 36, 40, 44}},
      {"RenderPassDescriptor", sizeof(c::RenderPassDescriptor), {offsetof(c::RenderPassDescriptor, next_in_chain), offsetof(c::RenderPassDescriptor, label), offsetof(c::RenderPassDescriptor, color_attachment_count), offsetof(c::RenderPassDescriptor, color_attachments), offsetof(c::RenderPassDescriptor, depth_stencil_attachment), offsetof(c::RenderPassDescriptor, occlusion_query_set), offsetof(c::RenderPassDescriptor, timestamp_writes)}, 64, {0, 8, 24, 32, 40, 48, 56}},
      {"TexelCopyBufferLayout", sizeof(c::TexelCopyBufferLayout), {offsetof(c::TexelCopyBufferLayout, offset), offsetof(c::TexelCopyBufferLayout, bytes_per_row), offsetof(c::TexelCopyBufferLayout, rows_per_image)}, 16, {0, 8, 12}},
      {"TexelCopyBufferInfo", sizeof(c::TexelCopyBufferInfo), {offsetof(c::TexelCopyBufferInfo, layout), offsetof(c::TexelCopyBufferInfo, buffer)}, 24, {0, 16}},
      {"TexelCopyTextureInfo", sizeof(c::TexelCopyTextureInfo), {offsetof(c::TexelCopyTextureInfo, texture), offsetof(c::TexelCopyTextureInfo, mip_level), offsetof(c::TexelCopyTextureInfo, origin), offsetof(c::TexelCopyTextureInfo, aspect)}, 32, {0, 8, 12, 24}},
      {"UncapturedErrorCallbackInfo", sizeof(c::UncapturedErrorCallbackInfo), {offsetof(c::UncapturedErrorCallbackInfo, next_in_chain), offsetof(c::UncapturedErrorCallbackInfo, callback), offsetof(c::UncapturedErrorCallbackInfo, userdata1), offsetof(c::UncapturedErrorCallbackInfo, userdata2)}, 32, {0, 8, 16, 24}},
      {"RequestAdapterCallbackInfo", sizeof(c::RequestAdapterCallbackInfo), {offsetof(c::RequestAdapterCallbackInfo, next_in_chain), offsetof(c::RequestAdapterCallbackInfo, mode), offsetof(c::RequestAdapterCallbackInfo, callback), offsetof(c::RequestAdapterCallbackInfo, userdata1), offsetof(c::RequestAdapterCallbackInfo, userdata2)}, 40, {0, 8, 16, 24, 32}},
      {"BufferMapCallbackInfo", sizeof(c::BufferMapCallbackInfo), {offsetof(c::BufferMapCallbackInfo, next_in_chain), offsetof(c::BufferMapCallbackInfo, mode), offsetof(c::BufferMapCallbackInfo, callback), offsetof(c::BufferMapCallbackInfo, userdata1), offsetof(c::BufferMapCallbackInfo, userdata2)}, 40, {0, 8, 16, 24, 32}},
  };
  // The checks in the loop are EXPECTs, so one run reports each record that differs and not just
  // the first.
  for (const Layout& layout : layouts) {
    // Both comparisons below read the same for each row, so without the trace a failure would show
    // numbers but not which record they belong to.
    SCOPED_TRACE(layout.name);
    EXPECT_EQ(layout.size, layout.expected_size);
    // Comparing the vectors compares their lengths as well as their elements. A field left out of
    // both lists goes unnoticed here, so a new field needs an entry in each.
    EXPECT_EQ(layout.offsets, layout.expected_offsets);
  }
  // A few values that moved between versions of the interface.
  EXPECT_EQ(c::texture_format::RGBA8Unorm, 0x12u);
  // The layout table cannot catch a wrong constant: the record keeps its shape and the library
  // simply reads another format. That is why such values are pinned one by one.
  EXPECT_EQ(c::texture_format::Depth32Float, 0x2Au);
  // Back end types travel in both RequestAdapterOptions and AdapterInfo, so a shifted value would
  // ask for one back end and misreport another.
  EXPECT_EQ(c::backend_type::OpenGLES, 8u);
  EXPECT_EQ(c::vertex_format::Float32x3, 0x1Eu);
}

// Covers two different failures: a file that cannot be opened at all, and one that opens but does
// not have the functions. Both must come back as an error text in the result, and the second is
// then followed through create_dawn_instance as well.
TEST(DawnInterface, AMissingOrForeignLibraryIsAClearFailure) {
  auto missing = load_library("/nonexistent/libwebgpu_wrapper.so");
  // This is an ASSERT because the next line reads error(), which has a meaning only when loading
  // failed.
  ASSERT_FALSE(missing);
  // The message has to carry the path, or whoever reads it cannot tell which file was tried.
  EXPECT_THAT(missing.error(), HasSubstr("/nonexistent/libwebgpu_wrapper.so"));
  // A real library of something else: none of the functions are there.
  auto foreign = load_library("libz.so.1");
  // The bare name, without a slash, is left to the system's library search, so this part needs
  // zlib installed. Without it the load would fail for the other reason and the text expected
  // below would not appear.
  ASSERT_FALSE(foreign);
  // The missing function is named straight after "it lacks", so wgpuCreateInstance has to be the
  // first one reported. The expected text stops right after that name, which leaves the rest of
  // the message free to change.
  EXPECT_THAT(foreign.error(), HasSubstr("is not the WebGPU library this engine reads (it lacks wgpuCreateInstance"));
  // A library named by the caller must be used or fail. If creation quietly turned to the usual
  // library instead, this would succeed on a machine that has one, and the assertion below would
  // catch it.
  auto instance = create_dawn_instance({"libz.so.1"});
  ASSERT_FALSE(instance);
  // The loader's text must pass through unchanged, with nothing put before or after it on the way
  // up.
  EXPECT_EQ(instance.error(), foreign.error());
}

// Anisotropic filtering is offered only where a graphics card filters: on a rasteriser
// that runs on the processor each lookup would take up to 16 filtered taps in software.
TEST(DawnInterface, ALibraryNamedFromOutsideIsQuotedInItsFailure) {
  // TAVORIN_DAWN_LIBRARY names the file: its controls never reach the host's log.
  auto missing = load_library("/nonexistent/\x1b[31mlib\x07.so");
  // The path holds an escape byte (0x1b) and a bell (0x07), which a terminal would act on if the
  // message were printed as it is.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("\"/nonexistent/\\u{1b}[31mlib\\u{7}.so\": ", 0), 0u) << missing.error();
  // The prefix check covers only the quoted name. The system's own reason may repeat the path, as
  // the messages of dlopen usually do, so the whole text is searched for the raw byte.
  EXPECT_EQ(missing.error().find('\x1b'), std::string::npos) << missing.error();
  EXPECT_EQ(missing.error().find('\x07'), std::string::npos) << missing.error();
}

// Either sign is enough by itself: the adapter type the library reports, or a known rasteriser's
// name inside the adapter's name. The rows are chosen so that each sign is tried without help from
// the other.
TEST(DawnInterface, ARasteriserOnTheProcessorIsKnownByTypeOrName) {
  struct Case {
    AdapterType type;
    const char* name;
    bool on_processor;
  };
  // In the llvmpipe, softpipe and SwiftShader rows the type is Unknown, so only the name can
  // decide, and it must be found inside longer text such as "llvmpipe (LLVM 15.0.6, 256 bits)".
  // "Vulkan device" says nothing about a rasteriser, so there the type CPU must decide. The last
  // three rows guard against matching too much: "Mesa" in a name is no sign of software, and
  // neither is the type Unknown by itself.
  const std::vector<Case> cases = {
      {AdapterType::Unknown, "llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {AdapterType::Unknown, "softpipe", true},
      {AdapterType::CPU, "Vulkan device", true},
      {AdapterType::Unknown, "SwiftShader Device (Subzero)", true},
      {AdapterType::CPU, "", true},
      {AdapterType::DiscreteGPU, "Radeon RX 7600", false},
      {AdapterType::IntegratedGPU, "Mesa Intel(R) UHD Graphics 620", false},
      {AdapterType::Unknown, "unnamed adapter", false},
  };
  for (const Case& c : cases) {
    // The name is added to the message because the loop gives no other hint of which row failed.
    EXPECT_EQ(rasterises_on_processor(c.type, c.name), c.on_processor) << c.name;
  }
}

TEST(DawnInterface, OneNativeInstanceServesTheProcess) {
  // Every instance keeps memory inside the library after its objects are gone: a host
  // that starts the engine again gets the instance (and adapter) it had.
  auto first = create_dawn_instance();
  // A machine without a usable library or driver is no fault of the code, so the test is skipped
  // with the reason. GTEST_SKIP returns from the test, which also keeps the lines below from
  // reading a result that holds no instance.
  if (!first) GTEST_SKIP() << "the native back end is not available here: " << first.error();
  auto second = create_dawn_instance();
  // Once the first call has succeeded, the library is known to work here. A failure of the second
  // call is therefore a real one and must not be skipped.
  ASSERT_TRUE(second) << second.error();
  // Both results are still held at this point, so the comparison is between two live handles and
  // not between one handle and its successor.
  EXPECT_TRUE(*first == *second);
  // The route through the settings must arrive at the same shared instance. This also requires
  // "auto" to pick the native back end wherever it can be created.
  EXPECT_TRUE(choose_instance("auto").instance == *first);
}

// Follows a setting from its parsing to the instance it yields. Trouble is reported beside the
// instance in two separate texts: warning is for a setting that was not understood, not_drawing
// for a native back end that was wanted but could not be used.
TEST(DawnInterface, TheChoiceFallsBackToHeadlessWithAReason) {
  EXPECT_EQ(parse_backend_choice("dawn-opengles"), BackendChoice::DawnOpenGLES);
  // Choices are matched with their case: "dawn" is among the accepted words, "Dawn" is not.
  EXPECT_FALSE(parse_backend_choice("Dawn"));
  ChosenInstance headless = choose_instance("headless");
  EXPECT_TRUE(headless.warning.empty());
  // The adapter's backend_name is how the tests see which back end was really chosen. The loop
  // further down relies on the same string.
  EXPECT_EQ(headless.instance.request_adapter().wait()->info().backend_name, "headless");
  ChosenInstance odd = choose_instance("vulkan please");
  // An unknown word is quoted back together with the place it came from, and the accepted words
  // follow. Only the first of them is checked here; the full list is pinned in the test of the cut
  // warning.
  EXPECT_THAT(odd.warning, HasSubstr("the \"gpu\" setting is \"vulkan please\", not auto,"));
  // A bad setting must still leave the engine with an instance. Which back end it has is not
  // checked, as that depends on the machine.
  ASSERT_TRUE(odd.instance);
  // Asked for, the headless back end is no failure to draw; a native back end that
  // was wanted and stood in for says why nothing will be drawn.
  EXPECT_TRUE(headless.not_drawing.empty());
  // Whether these choices work depends on the machine, so no fixed outcome can be expected. The
  // loop checks a rule that must hold either way: not_drawing is empty exactly when the back end
  // is something other than headless.
  for (const char* wanted : {"dawn-vulkan", "dawn-opengles", "auto"}) {
    ChosenInstance chosen = choose_instance(wanted);
    // The adapter is read without a check, so each choice, fallback included, has to deliver one.
    bool draws = chosen.instance.request_adapter().wait()->info().backend_name != "headless";
    // On a machine without the library, "dawn-vulkan" ends up headless: draws is false, so
    // not_drawing must hold text. Where Vulkan works, draws is true and it must be empty.
    EXPECT_EQ(chosen.not_drawing.empty(), draws) << wanted;
    if (!draws) {
      // The expected text stops at the opening bracket because the reason after it differs from
      // machine to machine.
      EXPECT_THAT(chosen.not_drawing, HasSubstr("the native graphics back end cannot be used (")) << wanted;
    }
  }
}

// Gives the same hostile text once as the setting and once as the environment value, and expects
// both to be escaped, shortened and traced to their source in the warning.
TEST(DawnInterface, AnUnknownChoiceIsQuotedAndCutInItsWarning) {
  // The setting comes from the settings file, the environment value from whoever
  // started the program; both reach the host's log through the warning.
  std::string hostile = "\x1b]0;owned\x07\xC2\x9B" "31m";
  // The start is 15 bytes: a terminal's sequence for setting its title, ended by a bell, then
  // U+009B as the two bytes C2 9B, then "31m". That literal is written in two pieces because a hex
  // escape takes in all the hex digits after it, so "31" would otherwise join \x9B. With 1,048,576
  // letters added, the whole is 1,048,591 bytes.
  hostile += std::string(1 << 20, 'x');
  const std::string shown = "\"\\u{1b}]0;owned\\u{7}\\u{9b}31m";
  // The pointer refers to the environment's own storage, which setenv may replace. The value is
  // therefore copied before the variable is changed, and afterwards the pointer serves only to
  // tell whether the variable was set at all.
  const char* saved = std::getenv("TAVORIN_GPU");
  const std::string kept = saved ? saved : "";
  ::setenv("TAVORIN_GPU", hostile.c_str(), 1);
  // The last member is the start of the warning, which tells the user where to go and correct the
  // value.
  const struct {
    const char* what;
    std::string setting;
    std::string named;
  } table[] = {
      {"the setting", hostile, "the \"gpu\" setting is "},
      {"the environment", "", "TAVORIN_GPU is "},
  };
  // The environment variable holds the hostile text during both rows. The first row therefore also
  // shows that a given setting is named as the source ahead of the environment.
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    const std::string warning = choose_instance(row.setting).warning;
    // Only the first 200 bytes are printed on failure, since an uncut warning would put a megabyte
    // into the test log.
    EXPECT_EQ(warning.rfind(row.named + shown, 0), 0u) << warning.substr(0, 200);
    // The quote must be closed before the note about the cut, so that the note cannot be taken for
    // part of the quoted value. The length at which the text is cut is left open.
    EXPECT_THAT(warning, HasSubstr("\" (cut after "));
    // The size reported is that of the value as given, 1,048,591 bytes, not of its escaped form,
    // which is longer.
    EXPECT_THAT(warning, HasSubstr(" of " + std::to_string(hostile.size()) +
                                   " bytes), not auto, headless, dawn, dawn-vulkan or dawn-opengles"));
    // The limit covers the whole warning with its quoting and list of choices, so a value of any
    // great length cannot flood the log.
    EXPECT_LT(warning.size(), 1024u);
    for (const char c : warning) {
      // Plain char is signed on x86-64, so without the cast any byte from 0x80 up would be
      // negative and count as a control. Line breaks fall below 0x20 too, which keeps the warning
      // on one line. The byte is printed as a number so that a failure does not send the control
      // itself to the test log.
      EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << int(c);
    }
    // The loop cannot see this control, because both of its UTF-8 bytes lie above 0x1F, so it
    // needs a search of its own.
    EXPECT_EQ(warning.find("\xC2\x9B"), std::string::npos);
  }
  // Later tests in the same process read this variable too, so it goes back to its former value,
  // or is removed if it was not set. The checks above are all EXPECTs, which carry on after a
  // failure; an ASSERT among them would return early and leave the hostile value behind.
  if (saved) {
    ::setenv("TAVORIN_GPU", kept.c_str(), 1);
  } else {
    ::unsetenv("TAVORIN_GPU");
  }
}

}  // namespace
}  // namespace tavorin::gpu::dawn
