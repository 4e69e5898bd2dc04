#pragma once
// The headless back end's objects behind the handles. Only the back end's own files
// and the device description include this.

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gpu/format.hpp"
#include "gpu/gpu.hpp"
#include "gpu/headless.hpp"
#include "gpu/panel.h"
#include "gpu/wgsl.hpp"

namespace tavorin::gpu::detail {

uint64_t next_object_id();

struct ObjectState {
  ObjectState() : id(next_object_id()) {}
  explicit ObjectState(std::string label_) : label(std::move(label_)), id(next_object_id()) {}
  virtual ~ObjectState() = default;
  std::string label;
  uint64_t id = 0;
};

struct InstanceState : ObjectState {
  HeadlessOptions options;
};

struct AdapterState : ObjectState {
  HeadlessOptions options;
  Features features;
};

// What the adapter allows with a format: the options' override or the built-in table.
TextureFormatFeatures format_features(const AdapterState& adapter, TextureFormat format);

struct BufferState : ObjectState {
  uint64_t size = 0;
  BufferUsage usage = BufferUsage::None;
  std::vector<uint8_t> data;
};

// One mip level of one array layer. Its bytes are made only when something reads or
// partly writes them; a clear is kept as a value until then, so that clearing a large
// target each frame costs nothing.
struct Subresource {
  std::vector<uint8_t> bytes;
  std::optional<std::array<double, 4>> clear;
};

struct SurfaceState;

struct TextureState : ObjectState {
  TextureDescriptor descriptor;
  std::vector<Subresource> subresources;  // layer * mip_level_count + mip

  uint32_t mip_width(uint32_t mip) const;
  uint32_t mip_height(uint32_t mip) const;
  // Bytes of one mip level in whole blocks.
  uint64_t mip_bytes(uint32_t mip) const;
  Subresource& sub(uint32_t mip, uint32_t layer) {
    return subresources[size_t(layer) * descriptor.mip_level_count + mip];
  }
  // Gives the subresource its bytes, applying a pending clear.
  std::vector<uint8_t>& materialize(uint32_t mip, uint32_t layer);
};

struct TextureViewState : ObjectState {
  std::shared_ptr<TextureState> texture;
  TextureFormat format = TextureFormat::Undefined;
  TextureViewDimension dimension = TextureViewDimension::e2D;
  TextureAspect aspect = TextureAspect::All;
  uint32_t base_mip_level = 0;
  uint32_t mip_level_count = 1;
  uint32_t base_array_layer = 0;
  uint32_t array_layer_count = 1;
};

struct SamplerState : ObjectState {
  SamplerDescriptor descriptor;
  bool filtering = false;   // some filter is linear
  bool comparison = false;  // compare function set
};

struct BindGroupLayoutState : ObjectState {
  std::vector<BindGroupLayoutEntry> entries;  // sorted by binding
  const BindGroupLayoutEntry* find(uint32_t binding) const;
};

// Two layouts made from equal entries are interchangeable, as in WebGPU.
bool compatible(const BindGroupLayoutState* a, const BindGroupLayoutState* b);

struct BindGroupState : ObjectState {
  std::shared_ptr<BindGroupLayoutState> layout;
  std::vector<BindGroupEntry> entries;  // sorted by binding
};

struct ShaderModuleState : ObjectState {
  std::string code;
  wgsl::Reflection reflection;
};

struct PipelineLayoutState : ObjectState {
  std::vector<std::shared_ptr<BindGroupLayoutState>> groups;  // empty slot: nullptr
};

struct RenderPipelineState : ObjectState {
  RenderPipelineDescriptor descriptor;
  std::vector<TextureFormat> color_formats;
  TextureFormat depth_format = TextureFormat::Undefined;
  uint32_t sample_count = 1;
  // Per vertex buffer: the end of its last attribute, which is all a draw's last
  // element must reach (the others take a whole stride).
  std::vector<uint64_t> element_bytes;
};

// A render pipeline creation as the device saw it, kept for the device description.
struct PipelineRecord {
  uint64_t id = 0;  // the pipeline's id, or a fresh one when creation failed
  RenderPipelineDescriptor descriptor;
  std::string error;  // empty when the headless checks accepted it
};

struct QueueState {
  DeviceState* device = nullptr;
  std::deque<std::shared_ptr<const RecordedCommandBuffer>> kept;
  uint64_t submissions = 0;
};

struct DeviceState : ObjectState {
  std::shared_ptr<AdapterState> adapter;
  Features features;
  Limits limits;
  QueueState queue;
  // Everything the device description reports, in creation order.
  std::vector<std::shared_ptr<ShaderModuleState>> modules;
  std::vector<std::shared_ptr<BindGroupLayoutState>> bind_group_layouts;
  std::vector<std::shared_ptr<PipelineLayoutState>> pipeline_layouts;
  std::vector<PipelineRecord> pipelines;
  // The most commands one pass recorded so far: later passes reserve that much, so a
  // steady frame records without regrowing its lists.
  size_t pass_command_hint = 0;
};

struct SurfaceState : ObjectState {
  tavorin_gpu_panel* panel = nullptr;  // the host's readback, or none
  std::shared_ptr<DeviceState> device;
  std::optional<SurfaceConfiguration> config;
  std::shared_ptr<TextureState> texture;  // current texture, made at configure
  bool acquired = false;
  std::optional<SurfaceStatus> next_status;
};

struct CommandBufferState : ObjectState {
  std::shared_ptr<RecordedCommandBuffer> log;
  bool submitted = false;
};

struct CommandEncoderState : ObjectState {
  DeviceState* device = nullptr;
  std::shared_ptr<DeviceState> device_keep;
  RecordedCommandBuffer log;
  std::optional<std::string> error;
  bool pass_open = false;
  bool finished = false;
  void note(const std::string& text) {
    if (!error) error = text;
  }
};

struct VertexBinding {
  const BufferState* buffer = nullptr;
  uint64_t offset = 0;
  uint64_t size = 0;
};

struct RenderPassState : ObjectState {
  std::shared_ptr<CommandEncoderState> encoder;
  RecordedPass* pass = nullptr;  // the encoder's record of this pass
  std::optional<std::string> error;  // the pass's own first failure
  bool ended = false;

  // The attachments' shape, which every pipeline set must match.
  std::vector<TextureFormat> color_formats;
  TextureFormat depth_format = TextureFormat::Undefined;
  uint32_t sample_count = 1;
  uint32_t width = 0;
  uint32_t height = 0;

  // What is bound now; the recorded commands keep these objects alive.
  const RenderPipelineState* pipeline = nullptr;
  std::array<const BindGroupState*, 8> groups{};
  std::array<VertexBinding, 16> vertex_buffers{};
  VertexBinding index_buffer;
  IndexFormat index_format = IndexFormat::Undefined;
  bool groups_checked = false;  // the bound groups were checked against the pipeline
};

}  // namespace tavorin::gpu::detail
