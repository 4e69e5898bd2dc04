#pragma once
// The headless back end's objects behind the handles. Only the back end's own files
// include this.

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gpu/backend.hpp"
#include "gpu/format.hpp"
#include "gpu/headless.hpp"
#include "gpu/panel.h"
#include "gpu/wgsl.hpp"

namespace tavorin::gpu::headless {

using namespace detail;

inline constexpr BackendKind this_backend = BackendKind::Headless;

template <class Own, class Handle>
Own* own(const Handle& handle) {
  return detail::own<Own>(handle, this_backend);
}

struct HeadlessDevice;

// Objects in creation order, held weakly: an object gone from every handle drops out
// at the next pruning, which runs whenever the list has doubled since the last one.
template <class T>
class LiveList {
 public:
  void add(const std::shared_ptr<T>& object) {
    if (entries_.size() >= 2 * live_after_prune_ + 64) {
      std::erase_if(entries_, [](const std::weak_ptr<T>& entry) { return entry.expired(); });
      live_after_prune_ = entries_.size();
    }
    entries_.push_back(object);
  }
  template <class F>
  void for_each(F&& f) const {
    for (const auto& entry : entries_) {
      if (auto object = entry.lock()) f(*object);
    }
  }

 private:
  std::vector<std::weak_ptr<T>> entries_;
  size_t live_after_prune_ = 0;
};

struct HeadlessInstance final : InstanceState {
  HeadlessInstance() : InstanceState(this_backend) {}
  HeadlessOptions options;
  TAVORIN_GPU_INSTANCE_CALLS(, override);
};

struct HeadlessAdapter final : AdapterState {
  HeadlessAdapter() : AdapterState(this_backend) {}
  HeadlessOptions options;
  TAVORIN_GPU_ADAPTER_CALLS(, override);
};

struct HeadlessBuffer final : BufferState {
  HeadlessBuffer() : BufferState(this_backend) {}
  std::vector<uint8_t> data;
  std::optional<std::pair<uint64_t, uint64_t>> mapped;  // offset and size
  TAVORIN_GPU_BUFFER_CALLS(, override);
};

// One mip level of one array layer. Its bytes are made only when something reads or
// partly writes them; a clear is kept as a value until then, so that clearing a large
// target each frame costs nothing.
struct Subresource {
  std::vector<uint8_t> bytes;
  std::optional<std::array<double, 4>> clear;
};

struct HeadlessTexture final : TextureState {
  HeadlessTexture() : TextureState(this_backend) {}
  std::vector<Subresource> subresources;  // layer * mip_level_count + mip
  HeadlessDevice* device = nullptr;       // for the limits; the device outlives its use here

  // Bytes of one mip level in whole blocks.
  uint64_t mip_bytes(uint32_t mip) const;
  Subresource& sub(uint32_t mip, uint32_t layer) {
    return subresources[size_t(layer) * descriptor.mip_level_count + mip];
  }
  // Gives the subresource its bytes, applying a pending clear.
  std::vector<uint8_t>& materialize(uint32_t mip, uint32_t layer);
  TAVORIN_GPU_TEXTURE_CALLS(, override);
};

struct HeadlessSampler final : SamplerState {
  HeadlessSampler() : SamplerState(this_backend) {}
  bool filtering = false;   // some filter is linear
  bool comparison = false;  // compare function set
};

// Two layouts made from equal entries are interchangeable, as in WebGPU.
bool compatible(const BindGroupLayoutState* a, const BindGroupLayoutState* b);

struct HeadlessBindGroup final : BindGroupState {
  HeadlessBindGroup() : BindGroupState(this_backend) {}
  // The texture views it binds, for the rule that a pass never samples what it draws to.
  std::vector<const TextureViewState*> views;
};

struct HeadlessShaderModule final : ShaderModuleState {
  HeadlessShaderModule() : ShaderModuleState(this_backend) {}
  wgsl::Reflection reflection;
};

struct HeadlessRenderPipeline final : RenderPipelineState {
  HeadlessRenderPipeline() : RenderPipelineState(this_backend) {}
  std::vector<TextureFormat> color_formats;
  TextureFormat depth_format = TextureFormat::Undefined;
  uint32_t sample_count = 1;
  // Per vertex buffer: the end of its last attribute, which is all a draw's last
  // element must reach (the others take a whole stride).
  std::vector<uint64_t> element_bytes;
  // Buffers the shaders read: group, binding, and the bytes a bound range must hold.
  struct BufferMinimum {
    uint32_t group = 0, binding = 0;
    uint64_t bytes = 0;
  };
  std::vector<BufferMinimum> buffer_minimums;
};

// A render pipeline creation as the device saw it.
struct PipelineRecord {
  uint64_t id = 0;  // the pipeline's id, or a fresh one when creation failed
  RenderPipelineDescriptor descriptor;
  std::string error;  // empty when the headless checks accepted it
};

struct HeadlessQueue final : QueueState {
  HeadlessQueue() : QueueState(this_backend) {}
  HeadlessDevice* device = nullptr;
  std::deque<std::shared_ptr<const RecordedCommandBuffer>> kept;
  uint64_t submissions = 0;
  TAVORIN_GPU_QUEUE_CALLS(, override);
};

struct HeadlessDevice final : DeviceState {
  HeadlessDevice() : DeviceState(this_backend) {}
  std::shared_ptr<HeadlessAdapter> adapter;
  HeadlessQueue queue_state;
  // Every module, layout and pipeline the device was asked for, in creation order.
  std::vector<std::shared_ptr<HeadlessShaderModule>> modules;
  std::vector<std::shared_ptr<BindGroupLayoutState>> bind_group_layouts;
  std::vector<std::shared_ptr<PipelineLayoutState>> pipeline_layouts;
  std::vector<PipelineRecord> pipelines;
  // The most commands one pass recorded so far: later passes reserve that much, so a
  // steady frame records without regrowing its lists.
  size_t pass_command_hint = 0;
  // The buffers and textures the device made that are still alive, for the count of
  // bytes held.
  LiveList<HeadlessBuffer> buffers;
  LiveList<HeadlessTexture> textures;

  Queue queue() override;
  bool destroyed = false;
  bool lost() const override { return destroyed; }
  void destroy() override { destroyed = true; }
  TAVORIN_GPU_DEVICE_CALLS(, override);
};

// What the adapter allows with a format: the options' override or the built-in table.
TextureFormatFeatures format_features(const HeadlessAdapter& adapter, TextureFormat format);

struct HeadlessSurface final : SurfaceState {
  HeadlessSurface() : SurfaceState(this_backend) {}
  ::tavorin_gpu_panel* panel = nullptr;  // the host's readback, or none
  std::shared_ptr<HeadlessDevice> device;
  std::optional<SurfaceConfiguration> config;
  // The images presented in turn, as a swap chain's, made at configure; `texture` is
  // the current one.
  std::shared_ptr<HeadlessTexture> images[2];
  std::shared_ptr<HeadlessTexture> texture;
  bool acquired = false;
  std::optional<SurfaceGetCurrentTextureStatus> next_status;
  TAVORIN_GPU_SURFACE_CALLS(, override);
};

struct HeadlessCommandBuffer final : CommandBufferState {
  HeadlessCommandBuffer() : CommandBufferState(this_backend) {}
  std::shared_ptr<RecordedCommandBuffer> log;
  bool submitted = false;
};

struct HeadlessEncoder final : CommandEncoderState {
  HeadlessEncoder() : CommandEncoderState(this_backend) {}
  HeadlessDevice* device = nullptr;
  std::shared_ptr<HeadlessDevice> device_keep;
  RecordedCommandBuffer log;
  std::optional<std::string> error;
  bool pass_open = false;
  bool finished = false;
  void note(const std::string& text) {
    if (!error) error = text;
  }
  TAVORIN_GPU_ENCODER_CALLS(, override);
};

struct VertexBinding {
  const HeadlessBuffer* buffer = nullptr;
  uint64_t offset = 0;
  uint64_t size = 0;
};

struct HeadlessPass final : RenderPassState {
  HeadlessPass() : RenderPassState(this_backend) {}
  std::shared_ptr<HeadlessEncoder> encoder;
  RecordedPass* pass = nullptr;      // the encoder's record of this pass
  std::optional<std::string> error;  // the pass's own first failure
  bool ended = false;

  // The attachments' shape, which every pipeline set must match, and their views,
  // which no bind group of the pass may show.
  std::vector<TextureFormat> color_formats;
  TextureFormat depth_format = TextureFormat::Undefined;
  uint32_t sample_count = 1;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<const TextureViewState*> attachments;

  // What is bound now, sized from the device's limits; the recorded commands keep
  // these objects alive.
  const HeadlessRenderPipeline* pipeline = nullptr;
  std::vector<const HeadlessBindGroup*> groups;
  std::vector<VertexBinding> vertex_buffers;
  VertexBinding index_buffer;
  IndexFormat index_format = IndexFormat::Undefined;
  bool groups_checked = false;  // the bound groups were checked against the pipeline

  TAVORIN_GPU_PASS_CALLS(, override);
};

}  // namespace tavorin::gpu::headless
