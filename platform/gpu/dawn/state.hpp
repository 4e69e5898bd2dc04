#pragma once
// The native back end's objects: each holds its object of the WebGPU library and
// releases it when the last handle goes.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/backend.hpp"
#include "gpu/dawn.hpp"
#include "gpu/dawn/library.hpp"
#include "gpu/dawn/webgpu.hpp"

namespace tavorin::gpu::dawn {

using namespace detail;

inline constexpr BackendKind this_backend = BackendKind::Dawn;

template <class Own, class Handle>
Own* own(const Handle& handle) {
  return detail::own<Own>(handle, this_backend);
}

inline c::StringView view_of(const std::string& text) { return {text.data(), text.size()}; }
inline std::string text_of(c::StringView view) {
  if (!view.data) return {};
  return view.length == c::strlen_undefined ? std::string(view.data) : std::string(view.data, view.length);
}

// What a device's callbacks report; owned by the instance's context, so that a late
// callback always finds it.
struct DeviceSink {
  std::mutex guard;
  bool lost = false;
  std::string lost_message;
  std::string uncaptured;  // the first error no scope caught
};

// The library and its instance, shared by every object made from them.
struct Context {
  std::shared_ptr<const c::Procs> procs;
  c::Instance instance = nullptr;
  std::vector<std::shared_ptr<DeviceSink>> sinks;
  ~Context();
  void process_events() const { procs->wgpuInstanceProcessEvents(instance); }
};

struct DawnAdapter;
struct DawnDevice;

struct DawnInstance final : InstanceState {
  DawnInstance() : InstanceState(this_backend) {}
  std::shared_ptr<Context> context;
  std::shared_ptr<DawnAdapter> adapter;  // found when the instance was made
  Pending<Adapter> request_adapter(const RequestAdapterOptions& options) override;
  Surface create_surface(std::string label, ::tavorin_gpu_panel* panel) override;
};

struct DawnAdapter final : AdapterState {
  DawnAdapter() : AdapterState(this_backend) {}
  ~DawnAdapter() override;
  std::shared_ptr<Context> context;
  c::Adapter handle = nullptr;
  c::Limits native_limits{};
  bool compatibility = false;  // layers are bound as the texture says (OpenGL ES)
  TextureFormatFeatures texture_format_features(TextureFormat format) const override;
  Pending<Device> request_device(const DeviceDescriptor& descriptor) override;
};

struct DawnQueue final : QueueState {
  DawnQueue() : QueueState(this_backend) {}
  DawnDevice* device = nullptr;
  c::Queue handle = nullptr;
  // A staged write, uploaded at the next call on the queue.
  Buffer staged_buffer;
  uint64_t staged_offset = 0;
  std::vector<uint8_t> staged;
  Status flush();
  Status write_buffer(const Buffer& buffer, uint64_t offset, std::span<const uint8_t> data) override;
  Result<std::span<uint8_t>> write_buffer_with(const Buffer& buffer, uint64_t offset, uint64_t size) override;
  Status write_texture(const ImageCopyTexture& destination, std::span<const uint8_t> data,
                       const TextureDataLayout& layout, const Extent3D& size) override;
  Status submit(std::span<const CommandBuffer> command_buffers) override;
};

struct DawnDevice final : DeviceState {
  DawnDevice() : DeviceState(this_backend) {}
  ~DawnDevice() override;
  std::shared_ptr<Context> context;
  std::shared_ptr<DawnAdapter> adapter;
  std::shared_ptr<DeviceSink> sink;
  c::Device handle = nullptr;
  DawnQueue queue_state;

  const c::Procs& procs() const { return *context->procs; }
  // Opens the error scopes around a call whose failure must come back at once...
  void push_scopes() const;
  // ...and closes them: the first error they caught, with the device's loss and the
  // errors no scope caught before.
  std::optional<std::string> pop_scopes() const;
  // Why nothing can be done on the device, if it was lost.
  std::optional<std::string> lost_text() const;

  Queue queue() override;
  bool lost() const override;
  void destroy() override;
  Result<Buffer> create_buffer(const BufferDescriptor& descriptor) override;
  Result<Buffer> create_buffer_init(const BufferInitDescriptor& descriptor) override;
  Result<Texture> create_texture(const TextureDescriptor& descriptor) override;
  Result<Sampler> create_sampler(const SamplerDescriptor& descriptor) override;
  Result<BindGroupLayout> create_bind_group_layout(const BindGroupLayoutDescriptor& descriptor) override;
  Result<BindGroup> create_bind_group(const BindGroupDescriptor& descriptor) override;
  Result<ShaderModule> create_shader_module(const ShaderModuleDescriptor& descriptor) override;
  Result<PipelineLayout> create_pipeline_layout(const PipelineLayoutDescriptor& descriptor) override;
  Result<RenderPipeline> create_render_pipeline(const RenderPipelineDescriptor& descriptor) override;
  Result<CommandEncoder> create_command_encoder(const CommandEncoderDescriptor& descriptor) override;
};

// The library's object and the device it came from, released together.
template <class Base, class Native, void (*c::Procs::*Release)(Native)>
struct Owned : Base {
  Owned() : Base(this_backend) {}
  ~Owned() override {
    if (handle) (device->procs().*Release)(handle);
  }
  std::shared_ptr<DawnDevice> device;
  Native handle = nullptr;
};

struct DawnBuffer final : Owned<BufferState, c::Buffer, &c::Procs::wgpuBufferRelease> {
  bool mapped = false;
  const uint8_t* mapped_bytes = nullptr;
  uint64_t mapped_offset = 0, mapped_size = 0;
  void destroy() override;
  Pending<void> map_async(MapMode mode, uint64_t offset, uint64_t size) override;
  Result<std::span<const uint8_t>> mapped_range(uint64_t offset, uint64_t size) const override;
  void unmap() override;
};

struct DawnTexture final : Owned<TextureState, c::Texture, &c::Procs::wgpuTextureRelease> {
  Result<TextureView> create_view(const TextureViewDescriptor& descriptor) override;
  void destroy() override;
};

using DawnTextureView = Owned<TextureViewState, c::TextureView, &c::Procs::wgpuTextureViewRelease>;
using DawnSampler = Owned<SamplerState, c::Sampler, &c::Procs::wgpuSamplerRelease>;
using DawnBindGroupLayout = Owned<BindGroupLayoutState, c::BindGroupLayout, &c::Procs::wgpuBindGroupLayoutRelease>;
// On OpenGL ES each pipeline gives the textures of a group texture units of its own,
// but the library binds a group's textures again only when the group set differs from
// the one it last applied, not when a pipeline of the same layout takes over. So each
// group there has a twin of the same entries, and a pass sets the one not bound now.
struct DawnBindGroup final : Owned<BindGroupState, c::BindGroup, &c::Procs::wgpuBindGroupRelease> {
  c::BindGroup twin = nullptr;
  ~DawnBindGroup() override {
    if (twin) device->procs().wgpuBindGroupRelease(twin);
  }
};
using DawnShaderModule = Owned<ShaderModuleState, c::ShaderModule, &c::Procs::wgpuShaderModuleRelease>;
using DawnPipelineLayout = Owned<PipelineLayoutState, c::PipelineLayout, &c::Procs::wgpuPipelineLayoutRelease>;
using DawnRenderPipeline = Owned<RenderPipelineState, c::RenderPipeline, &c::Procs::wgpuRenderPipelineRelease>;
using DawnCommandBuffer = Owned<CommandBufferState, c::CommandBuffer, &c::Procs::wgpuCommandBufferRelease>;

struct DawnEncoder final : Owned<CommandEncoderState, c::CommandEncoder, &c::Procs::wgpuCommandEncoderRelease> {
  std::optional<std::string> error;  // the first failure found before the library saw it
  bool finished = false;
  void note(const std::string& text) {
    if (!error) error = text;
  }
  Result<RenderPassEncoder> begin_render_pass(const RenderPassDescriptor& descriptor) override;
  Status copy_buffer_to_buffer(const Buffer& source, uint64_t source_offset, const Buffer& destination,
                               uint64_t destination_offset, uint64_t size) override;
  Status copy_texture_to_buffer(const ImageCopyTexture& source, const ImageCopyBuffer& destination,
                                const Extent3D& size) override;
  Result<CommandBuffer> finish() override;
};

struct DawnPass final : Owned<RenderPassState, c::RenderPassEncoder, &c::Procs::wgpuRenderPassEncoderRelease> {
  std::shared_ptr<DawnEncoder> encoder;
  const c::Procs* procs = nullptr;
  bool ended = false;
  // The groups bound so far, by index (null for an unbound index): the library's
  // OpenGL ES path keeps the textures of groups bound before a pipeline change in the
  // old pipeline's texture units, so each set_pipeline binds them again.
  std::vector<BindGroup> bound_groups;  // held, so their handles outlive the pass's use
  std::vector<c::BindGroup> bound_handles;  // what the library was last given, by index
  // Gives the library `group` at `index`, as its twin when the group itself is bound
  // there now, so that the library applies its textures for the current pipeline.
  void bind(uint32_t index, const DawnBindGroup* group);
  Status refuse(std::string text);
  Status set_pipeline(const RenderPipeline& pipeline) override;
  Status set_bind_group(uint32_t index, const BindGroup& group) override;
  Status set_vertex_buffer(uint32_t slot, const Buffer& buffer, uint64_t offset, std::optional<uint64_t> size) override;
  Status set_index_buffer(const Buffer& buffer, IndexFormat format, uint64_t offset,
                          std::optional<uint64_t> size) override;
  Status set_viewport(float x, float y, float width, float height, float min_depth, float max_depth) override;
  Status draw(uint32_t vertex_count, uint32_t instance_count, uint32_t first_vertex, uint32_t first_instance) override;
  Status draw_indexed(uint32_t index_count, uint32_t instance_count, uint32_t first_index, int32_t base_vertex,
                      uint32_t first_instance) override;
  Status end() override;
};

struct DawnSurface final : SurfaceState {
  DawnSurface() : SurfaceState(this_backend) {}
  ::tavorin_gpu_panel* panel = nullptr;
  std::shared_ptr<DawnDevice> device;
  std::optional<SurfaceConfiguration> config;
  // The images drawn to and the buffers they are read back through, used in turn.
  Texture images[2];
  Buffer readback[2];
  uint32_t row_pitch = 0;
  uint32_t current = 0;
  bool acquired = false;
  SurfaceCapabilities capabilities(const Adapter& adapter) const override;
  Status configure(const Device& device, const SurfaceConfiguration& config) override;
  SurfaceTexture get_current_texture() override;
  Status present() override;
};

// Conversions to the library's values.
c::Enum to_c(TextureFormat format);
c::Enum to_c(TextureViewDimension dimension);
c::Enum to_c(TextureAspect aspect);
c::Enum to_c(IndexFormat format);

// A library error as one line of text.
std::string one_line(std::string text);

// Whether an adapter rasterises on the processor: the library says so by the adapter's
// type on some back ends; on OpenGL ES the renderer's name is all there is to go by.
bool rasterises_on_processor(DeviceType type, std::string_view name);

}  // namespace tavorin::gpu::dawn
