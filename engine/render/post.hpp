#pragma once
// The post-processing chain: its render targets, the lobby distance-field texture,
// the post module's six full-screen pipelines with their layout, sampler, parameters
// and seven bind groups, and the state the lobby passes keep between frames.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "gpu/gpu.hpp"

namespace tavorin::render {

// One "scene postprocessing" target and its view.
struct PostTarget {
  gpu::Texture texture;
  gpu::TextureView view;
};

// The chain's pipelines, in creation order.
enum class PostPipeline : uint8_t { Downsample, Blur, Composite, Meter, MeterScene, FarBlur };
inline constexpr size_t post_pipeline_count = 6;
inline constexpr size_t post_set_count = 7;

// The `Parameters` uniform, written before the post passes of every frame.
inline constexpr uint64_t post_parameters_bytes = 32;

struct PostChain {
  PostTarget scene_color;           // the main pass's colour (its resolve target when multisampling)
  PostTarget scene_distance;        // r32float: eye distance of the nearest lobby surface, 0 for none
  PostTarget scene_distance_depth;  // the depth buffer of the lobby geometry depth pass
  PostTarget bloom_a;               // quarter size
  PostTarget bloom_b;
  std::array<PostTarget, 2> exposure;  // 1 x 1 rgba8unorm, alternating history
  PostTarget fogged_scene;
  PostTarget far_blur;  // half size
  gpu::TextureView lobby_distance_field;  // "original lobby distance fields", 2048 x 1024 r8unorm
  gpu::BindGroupLayout layout;            // "scene postprocessing": group 1 of every post pipeline
  gpu::Sampler sampler;                   // "scene composite"
  gpu::Buffer parameters;                 // "scene composite", 32 bytes
  std::array<gpu::RenderPipeline, post_pipeline_count> pipelines;  // by PostPipeline
  std::array<gpu::BindGroup, post_set_count> sets;                 // the passes' group 1, sets 0 to 6
  uint32_t history_index = 0;             // which exposure target holds the previous lobby frame's
  gpu::TextureFormat scene_format = gpu::TextureFormat::Undefined;
  uint32_t width = 1;
  uint32_t height = 1;
  bool previous_in_lobby = false;
  bool shader_encodes_srgb = false;  // the surface format is not an sRGB one
};

inline constexpr uint32_t lobby_distance_field_width = 2048;
inline constexpr uint32_t lobby_distance_field_height = 1024;

// Whether a format stores sRGB-encoded colour.
bool is_srgb_format(gpu::TextureFormat format);

// A 2-D target of one level and one sample, sampled and rendered to; a side of 0
// becomes 1.
Result<PostTarget> create_post_target(const gpu::Device& device, uint32_t width, uint32_t height,
                                      gpu::TextureFormat format);

// The chain at the drawable size: layout, sampler, parameters, module and pipelines,
// its nine targets, the lobby distance fields uploaded from the embedded blob and the
// seven groups. `frame_layout` is group 0 of the chain's pipelines.
// A distance-field blob that does not decode fails with "The bundled original lobby
// distance field must be valid: " and the decoder's text.
Result<PostChain> create_post_chain(const gpu::Device& device, gpu::Queue& queue,
                                    const gpu::BindGroupLayout& frame_layout, uint32_t width, uint32_t height,
                                    gpu::TextureFormat scene_format, gpu::TextureFormat surface_format);

// The layout, sampler, parameters buffer, the module made from `module_text` and the
// six pipelines of a chain whose scene format is set. On a failure `post` keeps them.
Status create_post_pipelines(const gpu::Device& device, const gpu::BindGroupLayout& frame_layout,
                             gpu::TextureFormat surface_format, std::string_view module_text, PostChain& post);

// The post module's text: the frame uniform, group 0's textures, the colour helpers,
// the lobby lighting and the post entries.
std::string_view post_module_text();

// The targets and views a chain's bind groups read.
struct CompositeInputs {
  gpu::TextureView scene_color;
  gpu::TextureView bloom_a;
  gpu::TextureView bloom_b;
  gpu::TextureView scene_distance;
  gpu::TextureView exposure_0;
  gpu::TextureView exposure_1;
  gpu::TextureView fogged_scene;
  gpu::TextureView far_blur;
  gpu::TextureView lobby_distance_field;
};

// The seven "scene composite" groups in set order; each binds the sampler, the whole
// parameters buffer, the scene distance and the distance field besides its images.
Result<std::array<gpu::BindGroup, post_set_count>> create_composite_bind_groups(const gpu::Device& device,
                                                                               const gpu::BindGroupLayout& layout,
                                                                               const gpu::Sampler& sampler,
                                                                               const gpu::Buffer& parameters,
                                                                               const CompositeInputs& inputs);

// The inputs of a chain's groups, from its targets.
CompositeInputs composite_inputs(const PostChain& post);

// One "scene postprocessing" pass: the target cleared to opaque black, the pipeline
// with the frame group at 0 and the pass's group at 1, one full-screen triangle.
Status encode_post_pass(const gpu::BindGroup& frame_group, gpu::CommandEncoder& encoder,
                        const gpu::TextureView& target, const gpu::RenderPipeline& pipeline,
                        const gpu::BindGroup& pass_group);

// "original lobby distance fields": the 2048 x 1024 one-byte atlas as an r8unorm
// texture. The field must hold exactly 2048 x 1024 bytes.
Result<gpu::TextureView> create_distance_field_texture(const gpu::Device& device, gpu::Queue& queue,
                                                       std::span<const uint8_t> field);

// Makes the seven size-dependent targets again at the new size and rebuilds the seven
// groups over them; the exposure targets, the history, the distance field, the
// pipelines, the parameters and the formats stay.
Status resize_post_targets(const gpu::Device& device, PostChain& post, uint32_t width, uint32_t height);

}  // namespace tavorin::render
