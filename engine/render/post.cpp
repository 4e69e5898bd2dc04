/*
 * Builds the post-processing chain, remakes its size-dependent parts on a resize, and encodes
 * single full-screen passes with it. Creation runs from the pipelines, whose layout, sampler and
 * parameters buffer the bind groups need, through the targets and the distance field to the
 * groups, which come last because they hold views of all of these. Replacing a target therefore
 * means making the groups again. Pipeline creation and resizing work on a copy of the chain and
 * move it back only after every step has succeeded.
 */
#include "render/post.hpp"

#include <algorithm>
#include <string>

#include "gpu_upload/bindings.hpp"
#include "lobby_backdrop/lobby_blobs.hpp"
#include "lobby_backdrop/lobby_pad.hpp"

// The module's pieces joined at build time (engine/shaders).
extern "C" {
// An array declared without a bound has no sizeof here, so its length comes as a separate symbol.
extern const unsigned char tavorin_post_wgsl[];
extern const uint64_t tavorin_post_wgsl_size;
}

namespace tavorin::render {

// Needs post.scene_format set beforehand, since four of the six pipelines render to it. It
// replaces the layout, sampler and parameters buffer but does not touch post.sets;
// create_post_chain makes the groups afterwards from the new objects.
Status create_post_pipelines(const gpu::Device& device, const gpu::BindGroupLayout& frame_layout,
                             gpu::TextureFormat surface_format, std::string_view module_text, PostChain& post) {
  using gpu::ShaderStage;
  using gpu::TextureSampleType;
  using gpu_upload::texture_entry;
  const auto fragment = ShaderStage::Fragment;
  // Made aside and kept only whole, so a failure leaves the chain drawable as it was.
  PostChain made = post;
  // The binding numbers must agree with those in create_composite_bind_groups. Binding 4 takes the
  // R32Float scene distance, a format WebGPU does not filter by default, hence the unfilterable
  // type; binding 5, the exposure history, is declared the same way.
  TAVORIN_TRY(made.layout,
              device.create_bind_group_layout(
                  {"scene postprocessing",
                   {texture_entry(0, fragment), gpu_upload::sampler_entry(1, fragment), texture_entry(2, fragment),
                    gpu_upload::uniform_entry(3, fragment), texture_entry(4, fragment, TextureSampleType::UnfilterableFloat),
                    texture_entry(5, fragment, TextureSampleType::UnfilterableFloat), texture_entry(6, fragment),
                    texture_entry(7, fragment)}}));
  gpu::SamplerDescriptor sampler = gpu_upload::linear_sampler("scene composite", gpu::AddressMode::ClampToEdge);
  // The targets have a single mip level, so there is nothing to blend between levels.
  sampler.mipmap_filter = gpu::MipmapFilterMode::Nearest;
  TAVORIN_TRY(made.sampler, device.create_sampler(sampler));
  const std::array<uint8_t, post_parameters_bytes> zeros{};
  TAVORIN_TRY(made.parameters, device.create_buffer_init({"scene composite", zeros,
                                                          gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst}));
  gpu::ShaderModule module;
  TAVORIN_TRY(module, device.create_shader_module({"lobby postprocessing", std::string(module_text)}));
  gpu::PipelineLayout layout;
  // The order fixes the group numbers: the frame group is 0 and the chain's own group is 1, as
  // encode_post_pass binds them.
  TAVORIN_TRY(layout, device.create_pipeline_layout({"scene composite", {frame_layout, made.layout}}));

  // Each row ties a slot in made.pipelines to a fragment entry and the format it writes. The
  // format must equal that of the target the pass draws to: Meter uses RGBA8Unorm because
  // create_post_chain makes the exposure targets in it, and Composite uses the surface's format.
  const struct {
    PostPipeline which;
    const char* entry;
    gpu::TextureFormat format;
  } table[] = {
      {PostPipeline::Downsample, "downsample", post.scene_format},
      {PostPipeline::Blur, "blur", post.scene_format},
      {PostPipeline::Composite, "composite", surface_format},
      {PostPipeline::Meter, "meter", gpu::TextureFormat::RGBA8Unorm},
      {PostPipeline::MeterScene, "meter_scene", post.scene_format},
      {PostPipeline::FarBlur, "far_blur", post.scene_format},
  };
  for (const auto& row : table) {
    gpu::RenderPipelineDescriptor d;
    d.label = row.entry;
    d.layout = layout;
    // No vertex buffers are described, which is why encode_post_pass can draw without binding one.
    d.vertex = {module, "vertex", {}, {}};
    d.fragment = gpu::FragmentState{module, row.entry, {{"lobby_fog_steps", 12}}, {{row.format}}};
    TAVORIN_TRY(made.pipelines[size_t(row.which)], device.create_render_pipeline(d));
  }
  post = std::move(made);
  return {};
}

namespace {

// The targets whose size follows the drawable's: full, quarter and half size.
Status create_sized_targets(const gpu::Device& device, PostChain& post, uint32_t width, uint32_t height) {
  // Targets are assigned one by one, so a failure leaves the chain partly replaced. Both callers
  // therefore pass a chain that is not yet in use.
  const gpu::TextureFormat color = post.scene_format;
  TAVORIN_TRY(post.scene_color, create_post_target(device, width, height, color));
  TAVORIN_TRY(post.scene_distance, create_post_target(device, width, height, gpu::TextureFormat::R32Float));
  TAVORIN_TRY(post.scene_distance_depth, create_post_target(device, width, height, gpu::TextureFormat::Depth32Float));
  // The shift rounds down: 1920 x 1080 gives 480 x 270, while a side of 3 gives 0, which
  // create_post_target raises to 1.
  TAVORIN_TRY(post.bloom_a, create_post_target(device, width >> 2, height >> 2, color));
  TAVORIN_TRY(post.bloom_b, create_post_target(device, width >> 2, height >> 2, color));
  return {};
}

// Split from the other targets but under the same rule: fogged_scene has the full size and
// far_blur half of it, rounded down, so 1081 rows become 540.
Status create_blur_targets(const gpu::Device& device, PostChain& post, uint32_t width, uint32_t height) {
  TAVORIN_TRY(post.fogged_scene, create_post_target(device, width, height, post.scene_format));
  TAVORIN_TRY(post.far_blur, create_post_target(device, width >> 1, height >> 1, post.scene_format));
  return {};
}

}  // namespace

// The view points straight at the embedded bytes without copying them, and its length comes from
// the size symbol, so no terminating zero is needed.
std::string_view post_module_text() {
  return {reinterpret_cast<const char*>(tavorin_post_wgsl), size_t(tavorin_post_wgsl_size)};
}

// Passes pick a group by its index, so the row order matters. The layout wants every binding
// filled, and WebGPU forbids sampling a texture that the same pass renders to, so rows repeat an
// image instead of naming another target. Row 1 reads bloom_a but not bloom_b, which leaves
// bloom_b free to be written. Rows 2 and 4, like rows 5 and 6, differ only in the exposure target,
// so one can be read while the other is written.
Result<std::array<gpu::BindGroup, post_set_count>> create_composite_bind_groups(const gpu::Device& device,
                                                                               const gpu::BindGroupLayout& layout,
                                                                               const gpu::Sampler& sampler,
                                                                               const gpu::Buffer& parameters,
                                                                               const CompositeInputs& in) {
  using gpu::BindGroupEntry;
  // image, glow, exposure history, blurred scene.
  const std::array<std::array<const gpu::TextureView*, 4>, post_set_count> sets = {{
      {&in.scene_color, &in.scene_color, &in.exposure_0, &in.scene_color},
      {&in.bloom_a, &in.bloom_a, &in.exposure_0, &in.bloom_a},
      {&in.fogged_scene, &in.bloom_b, &in.exposure_0, &in.far_blur},
      {&in.scene_color, &in.scene_color, &in.exposure_0, &in.scene_color},
      {&in.fogged_scene, &in.bloom_b, &in.exposure_1, &in.far_blur},
      {&in.fogged_scene, &in.fogged_scene, &in.exposure_0, &in.fogged_scene},
      {&in.fogged_scene, &in.fogged_scene, &in.exposure_1, &in.fogged_scene},
  }};
  std::array<gpu::BindGroup, post_set_count> groups;
  for (size_t i = 0; i < post_set_count; ++i) {
    const auto& set = sets[i];
    TAVORIN_TRY(groups[i], device.create_bind_group(
                               {"scene composite",
                                layout,
                                {BindGroupEntry::of(0, *set[0]), BindGroupEntry::of(1, sampler),
                                 BindGroupEntry::of(2, *set[1]), BindGroupEntry::of(3, parameters),
                                 BindGroupEntry::of(4, in.scene_distance), BindGroupEntry::of(5, *set[2]),
                                 BindGroupEntry::of(6, *set[3]), BindGroupEntry::of(7, in.lobby_distance_field)}}));
  }
  return groups;
}

// The values are matched to the fields of CompositeInputs by position. All have the same type, so
// a changed order would still compile and bind the wrong images. Call it only after the targets
// exist, because it takes the views as they are now.
CompositeInputs composite_inputs(const PostChain& post) {
  return {post.scene_color.view,     post.bloom_a.view,      post.bloom_b.view,
          post.scene_distance.view,  post.exposure[0].view,  post.exposure[1].view,
          post.fogged_scene.view,    post.far_blur.view,     post.lobby_distance_field};
}

Status encode_post_pass(const gpu::BindGroup& frame_group, gpu::CommandEncoder& encoder,
                        const gpu::TextureView& target, const gpu::RenderPipeline& pipeline,
                        const gpu::BindGroup& pass_group) {
  gpu::RenderPassEncoder pass;
  TAVORIN_TRY(pass, encoder.begin_render_pass(
                        {"scene postprocessing", {{target, {}, gpu::LoadOp::Clear, gpu::StoreOp::Store, {0, 0, 0, 1}}}}));
  TAVORIN_CHECK(pass.set_pipeline(pipeline));
  TAVORIN_CHECK(pass.set_bind_group(0, frame_group));
  TAVORIN_CHECK(pass.set_bind_group(1, pass_group));
  // Three vertices make the one triangle that covers the target; no vertex buffer is bound.
  TAVORIN_CHECK(pass.draw(3, 1));
  return pass.end();
}

Result<gpu::TextureView> create_distance_field_texture(const gpu::Device& device, gpu::Queue& queue,
                                                       std::span<const uint8_t> field) {
  // 2048 x 1024 at one byte per texel is 2097152 bytes, and the row stride in the upload below is
  // simply the width.
  const uint64_t want = uint64_t(lobby_distance_field_width) * lobby_distance_field_height;
  if (field.size() != want) {
    return fail("the lobby distance fields hold " + std::to_string(field.size()) + " bytes, not " + std::to_string(want));
  }
  gpu::TextureDescriptor descriptor;
  descriptor.label = "original lobby distance fields";
  descriptor.size = {lobby_distance_field_width, lobby_distance_field_height, 1};
  descriptor.format = gpu::TextureFormat::R8Unorm;
  descriptor.usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst;
  gpu::Texture texture;
  TAVORIN_TRY(texture, device.create_texture(descriptor));
  TAVORIN_CHECK(queue.write_texture({texture}, field, {0, lobby_distance_field_width, lobby_distance_field_height},
                                    {lobby_distance_field_width, lobby_distance_field_height, 1}));
  return texture.create_view();
}

// Only the four formats listed count; any other gives false. For a BGRA8Unorm surface
// create_post_chain thus sets shader_encodes_srgb, whereas an sRGB surface encodes on write and
// must not be encoded twice.
bool is_srgb_format(gpu::TextureFormat format) {
  using F = gpu::TextureFormat;
  return format == F::RGBA8UnormSrgb || format == F::BGRA8UnormSrgb || format == F::BC1RGBAUnormSrgb ||
         format == F::BC3RGBAUnormSrgb;
}

Result<PostTarget> create_post_target(const gpu::Device& device, uint32_t width, uint32_t height,
                                      gpu::TextureFormat format) {
  gpu::TextureDescriptor descriptor;
  descriptor.label = "scene postprocessing";
  // WebGPU refuses a texture with a zero side, which a zero drawable or the halving and quartering
  // shifts can produce.
  descriptor.size = {std::max<uint32_t>(width, 1), std::max<uint32_t>(height, 1), 1};
  descriptor.format = format;
  descriptor.usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::RenderAttachment;
  PostTarget target;
  TAVORIN_TRY(target.texture, device.create_texture(descriptor));
  TAVORIN_TRY(target.view, target.texture.create_view());
  return target;
}

Result<PostChain> create_post_chain(const gpu::Device& device, gpu::Queue& queue,
                                    const gpu::BindGroupLayout& frame_layout, uint32_t width, uint32_t height,
                                    gpu::TextureFormat scene_format, gpu::TextureFormat surface_format) {
  PostChain post;
  post.scene_format = scene_format;
  post.width = std::max<uint32_t>(width, 1);
  post.height = std::max<uint32_t>(height, 1);
  TAVORIN_CHECK(create_post_pipelines(device, frame_layout, surface_format, post_module_text(), post));
  TAVORIN_CHECK(create_sized_targets(device, post, post.width, post.height));
  // These stay 1 x 1 whatever the drawable size, so resize_post_targets keeps them and the
  // exposure history survives a resize.
  for (PostTarget& exposure : post.exposure) {
    TAVORIN_TRY(exposure, create_post_target(device, 1, 1, gpu::TextureFormat::RGBA8Unorm));
  }
  TAVORIN_CHECK(create_blur_targets(device, post, post.width, post.height));
  {
    // The decoded field is freed as soon as it is on the GPU.
    auto field = lobby::decode_lobby_distance_fields();
    if (!field) return fail(std::string(lobby::lobby_distance_field_fault) + ": " + field.error());
    TAVORIN_TRY(post.lobby_distance_field, create_distance_field_texture(device, queue, *field));
  }
  // Has to follow every target and the distance field, since each group stores their views.
  TAVORIN_TRY(post.sets, create_composite_bind_groups(device, post.layout, post.sampler, post.parameters,
                                                      composite_inputs(post)));
  post.shader_encodes_srgb = !is_srgb_format(surface_format);
  return post;
}

// The copy carries over the pipelines, layout, sampler, parameters and exposure targets. Every
// group reads the remade scene_distance, so all seven are rebuilt. On failure post keeps its old
// targets, groups and recorded size; a 0 x 0 request is recorded as 1 x 1.
Status resize_post_targets(const gpu::Device& device, PostChain& post, uint32_t width, uint32_t height) {
  PostChain resized = post;
  resized.width = std::max<uint32_t>(width, 1);
  resized.height = std::max<uint32_t>(height, 1);
  TAVORIN_CHECK(create_sized_targets(device, resized, resized.width, resized.height));
  TAVORIN_CHECK(create_blur_targets(device, resized, resized.width, resized.height));
  TAVORIN_TRY(resized.sets, create_composite_bind_groups(device, resized.layout, resized.sampler, resized.parameters,
                                                         composite_inputs(resized)));
  post = std::move(resized);
  return {};
}

}  // namespace tavorin::render
