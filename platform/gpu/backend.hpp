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

struct BufferState : ObjectState {
  using ObjectState::ObjectState;
  uint64_t size = 0;
  BufferUsage usage = BufferUsage::None;
  bool destroyed = false;
  virtual void destroy() = 0;
  virtual Pending<void> map_async(MapMode mode, uint64_t offset, uint64_t size) = 0;
  virtual Result<std::span<const uint8_t>> mapped_range(uint64_t offset, uint64_t size) const = 0;
  virtual void unmap() = 0;
};

struct TextureState : ObjectState {
  using ObjectState::ObjectState;
  TextureDescriptor descriptor;  // binding view dimension resolved, never Undefined
  bool destroyed = false;
  uint32_t mip_width(uint32_t mip) const { return std::max(descriptor.size.width >> mip, 1u); }
  uint32_t mip_height(uint32_t mip) const { return std::max(descriptor.size.height >> mip, 1u); }
  virtual Result<TextureView> create_view(const TextureViewDescriptor& descriptor) = 0;
  virtual void destroy() = 0;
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

struct RenderPassState : ObjectState {
  using ObjectState::ObjectState;
  virtual Status set_pipeline(const RenderPipeline& pipeline) = 0;
  virtual Status set_bind_group(uint32_t index, const BindGroup& group) = 0;
  virtual Status set_vertex_buffer(uint32_t slot, const Buffer& buffer, uint64_t offset,
                                   std::optional<uint64_t> size) = 0;
  virtual Status set_index_buffer(const Buffer& buffer, IndexFormat format, uint64_t offset,
                                  std::optional<uint64_t> size) = 0;
  virtual Status set_viewport(float x, float y, float width, float height, float min_depth, float max_depth) = 0;
  virtual Status draw(uint32_t vertex_count, uint32_t instance_count, uint32_t first_vertex,
                      uint32_t first_instance) = 0;
  virtual Status draw_indexed(uint32_t index_count, uint32_t instance_count, uint32_t first_index,
                              int32_t base_vertex, uint32_t first_instance) = 0;
  virtual Status end() = 0;
};

struct CommandEncoderState : ObjectState {
  using ObjectState::ObjectState;
  virtual Result<RenderPassEncoder> begin_render_pass(const RenderPassDescriptor& descriptor) = 0;
  virtual Status copy_buffer_to_buffer(const Buffer& source, uint64_t source_offset, const Buffer& destination,
                                       uint64_t destination_offset, uint64_t size) = 0;
  virtual Status copy_texture_to_buffer(const ImageCopyTexture& source, const ImageCopyBuffer& destination,
                                        const Extent3D& size) = 0;
  virtual Result<CommandBuffer> finish() = 0;
};

struct QueueState : ObjectState {
  using ObjectState::ObjectState;
  virtual Status write_buffer(const Buffer& buffer, uint64_t offset, std::span<const uint8_t> data) = 0;
  virtual Result<std::span<uint8_t>> write_buffer_with(const Buffer& buffer, uint64_t offset, uint64_t size) = 0;
  virtual Status write_texture(const ImageCopyTexture& destination, std::span<const uint8_t> data,
                               const TextureDataLayout& layout, const Extent3D& size) = 0;
  virtual Status submit(std::span<const CommandBuffer> command_buffers) = 0;
};

struct DeviceState : ObjectState {
  using ObjectState::ObjectState;
  Features features;
  Limits limits;
  std::atomic<uint64_t> created{0};
  std::atomic<uint64_t> refused{0};
  virtual Queue queue() = 0;
  virtual bool lost() const = 0;
  virtual void destroy() = 0;
  virtual Result<Buffer> create_buffer(const BufferDescriptor& descriptor) = 0;
  virtual Result<Buffer> create_buffer_init(const BufferInitDescriptor& descriptor) = 0;
  virtual Result<Texture> create_texture(const TextureDescriptor& descriptor) = 0;
  virtual Result<Sampler> create_sampler(const SamplerDescriptor& descriptor) = 0;
  virtual Result<BindGroupLayout> create_bind_group_layout(const BindGroupLayoutDescriptor& descriptor) = 0;
  virtual Result<BindGroup> create_bind_group(const BindGroupDescriptor& descriptor) = 0;
  virtual Result<ShaderModule> create_shader_module(const ShaderModuleDescriptor& descriptor) = 0;
  virtual Result<PipelineLayout> create_pipeline_layout(const PipelineLayoutDescriptor& descriptor) = 0;
  virtual Result<RenderPipeline> create_render_pipeline(const RenderPipelineDescriptor& descriptor) = 0;
  virtual Result<CommandEncoder> create_command_encoder(const CommandEncoderDescriptor& descriptor) = 0;
};

struct AdapterState : ObjectState {
  using ObjectState::ObjectState;
  AdapterInfo info;
  Features features;
  Limits limits;
  DownlevelCapabilities downlevel;
  virtual TextureFormatFeatures texture_format_features(TextureFormat format) const = 0;
  virtual Pending<Device> request_device(const DeviceDescriptor& descriptor) = 0;
};

struct SurfaceState : ObjectState {
  using ObjectState::ObjectState;
  virtual SurfaceCapabilities capabilities(const Adapter& adapter) const = 0;
  virtual Status configure(const Device& device, const SurfaceConfiguration& config) = 0;
  virtual SurfaceTexture get_current_texture() = 0;
  virtual Status present() = 0;
};

struct InstanceState : ObjectState {
  using ObjectState::ObjectState;
  virtual Pending<Adapter> request_adapter(const RequestAdapterOptions& options) = 0;
  // A surface whose presented images go to the host's panel (or nowhere).
  virtual Surface create_surface(std::string label, ::tavorin_gpu_panel* panel) = 0;
};

// Checks shared by the back ends, so that both name the same fault the same way.

// The texture's binding view dimension once its default is applied.
TextureViewDimension binding_view_dimension(const TextureDescriptor& descriptor);

// What a texture view descriptor resolves to against its texture, or why it cannot.
Result<TextureViewState> resolve_view(const TextureState& texture, const TextureViewDescriptor& descriptor);

}  // namespace tavorin::gpu::detail
