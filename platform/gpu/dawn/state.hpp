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
  TAVORIN_GPU_INSTANCE_CALLS(, override);
};

struct DawnAdapter final : AdapterState {
  DawnAdapter() : AdapterState(this_backend) {}
  ~DawnAdapter() override;
  std::shared_ptr<Context> context;
  c::Adapter handle = nullptr;
  c::Limits native_limits{};
  bool compatibility = false;  // layers are bound as the texture says (OpenGL ES)
  TAVORIN_GPU_ADAPTER_CALLS(, override);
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
  TAVORIN_GPU_QUEUE_CALLS(, override);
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
  TAVORIN_GPU_DEVICE_CALLS(, override);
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
  TAVORIN_GPU_BUFFER_CALLS(, override);
};

struct DawnTexture final : Owned<TextureState, c::Texture, &c::Procs::wgpuTextureRelease> {
  TAVORIN_GPU_TEXTURE_CALLS(, override);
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
  TAVORIN_GPU_ENCODER_CALLS(, override);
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
  TAVORIN_GPU_PASS_CALLS(, override);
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
  TAVORIN_GPU_SURFACE_CALLS(, override);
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
bool rasterises_on_processor(AdapterType type, std::string_view name);

}  // namespace tavorin::gpu::dawn
