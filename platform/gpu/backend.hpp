#pragma once
// The table every back end implements: one abstract object per WebGPU object, with
// what the handles' accessors answer kept here in common form. A back end derives
// its own objects from these; the handles in gpu.hpp call through them. Only back
// ends and the handles' own code include this.

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gpu/gpu.hpp"
#include "gpu/panel.h"

namespace tavorin::gpu::detail {

uint64_t next_object_id();

// Each object's calls are listed once, in the TAVORIN_GPU_*_CALLS macros below: an
// abstract object here declares them with (virtual, = 0) and each back end's object
// with (, override), so a call's signature is written in one place.

// Which back end made an object: handles of two back ends never mix.
enum class BackendKind : uint8_t { Headless, Dawn };

struct ObjectState : std::enable_shared_from_this<ObjectState> {
  explicit ObjectState(BackendKind kind_) : kind(kind_), id(next_object_id()) {}
  virtual ~ObjectState() = default;
  BackendKind kind;
  std::string label;
  uint64_t id = 0;
};

// "buffer \"label\"", or just the kind when there is no label: how failure texts name
// an object.
std::string named(std::string_view kind, const std::string& label);

// The object behind a handle, null for an empty one: only back ends and their
// inspection functions reach it.
struct StateAccess {
  template <class State>
  static const std::shared_ptr<State>& of(const Handle<State>& handle) {
    return handle.state_;
  }
};

template <class State>
const std::shared_ptr<State>& state_of(const Handle<State>& handle) {
  return StateAccess::of(handle);
}

// The back end's own object behind a handle, or null when the handle is empty or
// belongs to another back end.
template <class Own, class Handle>
Own* own(const Handle& handle, BackendKind kind) {
  auto* state = state_of(handle).get();
  if (!state || state->kind != kind) return nullptr;
  return static_cast<Own*>(state);
}

#define TAVORIN_GPU_BUFFER_CALLS(first, last)                                            \
  first void destroy() last;                                                            \
  first Pending<void> map_async(MapMode mode, uint64_t offset, uint64_t size) last;     \
  first Result<std::span<const uint8_t>> mapped_range(uint64_t offset, uint64_t size) const last; \
  first void unmap() last

struct BufferState : ObjectState {
  using ObjectState::ObjectState;
  uint64_t size = 0;
  BufferUsage usage = BufferUsage::None;
  bool destroyed = false;
  TAVORIN_GPU_BUFFER_CALLS(virtual, = 0);
};

#define TAVORIN_GPU_TEXTURE_CALLS(first, last)                                    \
  first Result<TextureView> create_view(const TextureViewDescriptor& descriptor) last; \
  first void destroy() last

struct TextureState : ObjectState {
  using ObjectState::ObjectState;
  TextureDescriptor descriptor;  // binding view dimension resolved, never Undefined
  bool destroyed = false;
  uint32_t mip_width(uint32_t mip) const { return std::max(descriptor.size.width >> mip, 1u); }
  uint32_t mip_height(uint32_t mip) const { return std::max(descriptor.size.height >> mip, 1u); }
  TAVORIN_GPU_TEXTURE_CALLS(virtual, = 0);
};

struct TextureViewState : ObjectState {
  using ObjectState::ObjectState;
  std::shared_ptr<TextureState> texture;
  TextureFormat format = TextureFormat::Undefined;
  TextureViewDimension dimension = TextureViewDimension::e2D;
  TextureAspect aspect = TextureAspect::All;
  uint32_t base_mip_level = 0;
  uint32_t mip_level_count = 1;
  uint32_t base_array_layer = 0;
  uint32_t array_layer_count = 1;
};

// Do two views show a common subresource of one texture?
bool overlap(const TextureViewState& a, const TextureViewState& b);

struct SamplerState : ObjectState {
  using ObjectState::ObjectState;
  SamplerDescriptor descriptor;
};

struct BindGroupLayoutState : ObjectState {
  using ObjectState::ObjectState;
  std::vector<BindGroupLayoutEntry> entries;  // sorted by binding
  const BindGroupLayoutEntry* find(uint32_t binding) const;
};

struct BindGroupState : ObjectState {
  using ObjectState::ObjectState;
  std::shared_ptr<BindGroupLayoutState> layout;
  std::vector<BindGroupEntry> entries;  // sorted by binding
};

struct ShaderModuleState : ObjectState {
  using ObjectState::ObjectState;
  std::string code;
};

struct PipelineLayoutState : ObjectState {
  using ObjectState::ObjectState;
  std::vector<std::shared_ptr<BindGroupLayoutState>> groups;  // empty slot: nullptr
};

struct RenderPipelineState : ObjectState {
  using ObjectState::ObjectState;
  RenderPipelineDescriptor descriptor;
};

struct CommandBufferState : ObjectState {
  using ObjectState::ObjectState;
};

#define TAVORIN_GPU_PASS_CALLS(first, last)                                                            \
  first Status set_pipeline(const RenderPipeline& pipeline) last;                                    \
  first Status set_bind_group(uint32_t index, const BindGroup& group) last;                          \
  first Status set_vertex_buffer(uint32_t slot, const Buffer& buffer, uint64_t offset,               \
                                 std::optional<uint64_t> size) last;                                 \
  first Status set_index_buffer(const Buffer& buffer, IndexFormat format, uint64_t offset,           \
                                std::optional<uint64_t> size) last;                                  \
  first Status set_viewport(float x, float y, float width, float height, float min_depth,            \
                            float max_depth) last;                                                   \
  first Status draw(uint32_t vertex_count, uint32_t instance_count, uint32_t first_vertex,           \
                    uint32_t first_instance) last;                                                   \
  first Status draw_indexed(uint32_t index_count, uint32_t instance_count, uint32_t first_index,      \
                            int32_t base_vertex, uint32_t first_instance) last;                      \
  first Status end() last

struct RenderPassState : ObjectState {
  using ObjectState::ObjectState;
  TAVORIN_GPU_PASS_CALLS(virtual, = 0);
};

#define TAVORIN_GPU_ENCODER_CALLS(first, last)                                                          \
  first Result<RenderPassEncoder> begin_render_pass(const RenderPassDescriptor& descriptor) last;     \
  first Status copy_buffer_to_buffer(const Buffer& source, uint64_t source_offset,                    \
                                     const Buffer& destination, uint64_t destination_offset,          \
                                     uint64_t size) last;                                             \
  first Status copy_texture_to_buffer(const TexelCopyTextureInfo& source,                             \
                                      const TexelCopyBufferInfo& destination, const Extent3D& size) last; \
  first Result<CommandBuffer> finish() last

struct CommandEncoderState : ObjectState {
  using ObjectState::ObjectState;
  TAVORIN_GPU_ENCODER_CALLS(virtual, = 0);
};

#define TAVORIN_GPU_QUEUE_CALLS(first, last)                                                               \
  first Status write_buffer(const Buffer& buffer, uint64_t offset, std::span<const uint8_t> data) last;  \
  first Result<std::span<uint8_t>> write_buffer_with(const Buffer& buffer, uint64_t offset,             \
                                                     uint64_t size) last;                               \
  first Status write_texture(const TexelCopyTextureInfo& destination, std::span<const uint8_t> data,    \
                             const TexelCopyBufferLayout& layout, const Extent3D& size) last;           \
  first Status submit(std::span<const CommandBuffer> command_buffers) last

struct QueueState : ObjectState {
  using ObjectState::ObjectState;
  TAVORIN_GPU_QUEUE_CALLS(virtual, = 0);
};

// The device's creations; queue(), lost() and destroy() stay apart, as a back end
// may define them in place.
#define TAVORIN_GPU_DEVICE_CALLS(first, last)                                                                \
  first Result<Buffer> create_buffer(const BufferDescriptor& descriptor) last;                             \
  first Result<Buffer> create_buffer_init(const BufferInitDescriptor& descriptor) last;                    \
  first Result<Texture> create_texture(const TextureDescriptor& descriptor) last;                          \
  first Result<Sampler> create_sampler(const SamplerDescriptor& descriptor) last;                          \
  first Result<BindGroupLayout> create_bind_group_layout(const BindGroupLayoutDescriptor& descriptor) last; \
  first Result<BindGroup> create_bind_group(const BindGroupDescriptor& descriptor) last;                   \
  first Result<ShaderModule> create_shader_module(const ShaderModuleDescriptor& descriptor) last;          \
  first Result<PipelineLayout> create_pipeline_layout(const PipelineLayoutDescriptor& descriptor) last;    \
  first Result<RenderPipeline> create_render_pipeline(const RenderPipelineDescriptor& descriptor) last;    \
  first Result<CommandEncoder> create_command_encoder(const CommandEncoderDescriptor& descriptor) last

struct DeviceState : ObjectState {
  using ObjectState::ObjectState;
  SupportedFeatures features;
  Limits limits;
  std::atomic<uint64_t> created{0};
  std::atomic<uint64_t> refused{0};
  virtual Queue queue() = 0;
  virtual bool lost() const = 0;
  virtual void destroy() = 0;
  TAVORIN_GPU_DEVICE_CALLS(virtual, = 0);
};

#define TAVORIN_GPU_ADAPTER_CALLS(first, last)                                          \
  first TextureFormatFeatures texture_format_features(TextureFormat format) const last; \
  first Pending<Device> request_device(const DeviceDescriptor& descriptor) last

struct AdapterState : ObjectState {
  using ObjectState::ObjectState;
  AdapterInfo info;
  SupportedFeatures features;
  Limits limits;
  DownlevelCapabilities downlevel;
  TAVORIN_GPU_ADAPTER_CALLS(virtual, = 0);
};

#define TAVORIN_GPU_SURFACE_CALLS(first, last)                                          \
  first SurfaceCapabilities capabilities(const Adapter& adapter) const last;            \
  first Status configure(const Device& device, const SurfaceConfiguration& config) last; \
  first SurfaceTexture get_current_texture() last;                                      \
  first Status present() last

struct SurfaceState : ObjectState {
  using ObjectState::ObjectState;
  TAVORIN_GPU_SURFACE_CALLS(virtual, = 0);
};

// create_surface makes a surface whose presented images go to the host's panel (or
// nowhere).
#define TAVORIN_GPU_INSTANCE_CALLS(first, last)                                     \
  first Pending<Adapter> request_adapter(const RequestAdapterOptions& options) last; \
  first Surface create_surface(std::string label, ::tavorin_gpu_panel* panel) last

struct InstanceState : ObjectState {
  using ObjectState::ObjectState;
  TAVORIN_GPU_INSTANCE_CALLS(virtual, = 0);
};

// Checks shared by the back ends, so that both name the same fault the same way.

// The texture's binding view dimension once its default is applied.
TextureViewDimension binding_view_dimension(const TextureDescriptor& descriptor);

// What a texture view descriptor resolves to against its texture, or why it cannot.
Result<TextureViewState> resolve_view(const TextureState& texture, const TextureViewDescriptor& descriptor);

}  // namespace tavorin::gpu::detail
