#pragma once
// A sample set of graphics objects in the shape of the renderer's (a shared frame
// group, a material group, a cube-map group behind two empty slots, two vertex
// buffers, blending, depth bias, multisampling, overridable constants), made on any
// device of the graphics layer. The layer's tests, its benchmark and the WGSL
// reader's seeds share it.

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "gpu/gpu.hpp"
#include "gpu/headless.hpp"

namespace tavorin::gpu::sample {

// For tests and benchmarks: the value, or the failure thrown as an exception.
template <class T>
T must(Result<T> result) {
  if (!result) throw std::runtime_error(result.error());
  return std::move(*result);
}

inline void must(Status status) {
  if (!status) throw std::runtime_error(status.error());
}

std::string_view sample_wgsl();
// WGSL that reads well but does not type-check.
std::string_view broken_wgsl();

// Instance, adapter and device of the headless back end with these options.
Result<Device> make_device(const HeadlessOptions& options = {});

struct SampleSet {
  BindGroupLayout frame_layout;     // 0 uniform, 1 texture, 2 sampler, 3 depth texture,
                                    // 4 comparison sampler, 5 2-D array texture
  BindGroupLayout material_layout;  // 0 texture, 1 sampler, 2 uniform (16 bytes)
  BindGroupLayout sky_layout;       // 0 cube texture
  BindGroupLayout shadow_layout;    // 0 uniform, vertex only
  PipelineLayout meshes;            // frame, material
  PipelineLayout sky;               // frame, none, none, sky
  PipelineLayout shadow;            // shadow
  PipelineLayout post;              // frame
  ShaderModule module;
  RenderPipeline opaque;            // vs / fs, no blending, depth write
  RenderPipeline translucent;       // vs / fs, alpha blending, no depth write
  RenderPipeline sky_pipeline;      // vs / fs_sky, cull back
  RenderPipeline shadow_pipeline;   // vs_shadow, no fragment stage, depth bias, 1 sample
  RenderPipeline post_pipeline;     // vs_fullscreen / fs_post, no vertex buffers, 1 sample
  TextureFormat color_format = TextureFormat::RGBA16Float;
  TextureFormat post_format = TextureFormat::RGBA8Unorm;
  uint32_t sample_count = 4;
};

// The renderer's busiest pass in miniature: 2,000 indexed draws, a material change
// every 10 draws, a vertex, instance and index buffer per draw, into a multisampled
// colour target with depth.
struct DrawFrame {
  DrawFrame(const Device& device, TextureFormat color_format, Extent3D size);
  void record();  // records, finishes and submits one frame

  Device device;
  Queue queue;
  SampleSet set;
  TextureView color, resolved, depth;
  BindGroup frame_group;
  std::vector<BindGroup> materials;
  std::vector<Buffer> mesh_vertices, mesh_indices;
  Buffer instances;
};

inline constexpr uint64_t vertex_stride_bytes = 24;
inline constexpr uint64_t instance_stride_bytes = 68;

Result<SampleSet> make_sample_set(const Device& device, TextureFormat color_format = TextureFormat::RGBA16Float,
                                  uint32_t sample_count = 4);

// The two vertex buffer layouts of the sample pipelines: 24-byte vertices and 68-byte
// instances.
std::vector<VertexBufferLayout> sample_vertex_buffers();

}  // namespace tavorin::gpu::sample
