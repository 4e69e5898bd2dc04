#pragma once
// The headless back end: it applies WebGPU's validation rules, keeps buffer and
// texture contents in memory, and records every submitted command buffer, so that
// the engine runs (and is tested) on a machine without a graphics device. Nothing is
// rasterised: a pass's clears and resolves are applied to its attachments, draws are
// only checked and recorded.
//
// The adapter it offers (features, limits, per-format abilities) comes from
// HeadlessOptions, so tests can run with and without BC compression or with small
// limits.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "gpu/gpu.hpp"

namespace tavorin::gpu {

struct HeadlessOptions {
  AdapterInfo info{"headless adapter", "", AdapterType::CPU, "headless"};
  std::vector<FeatureName> features = {FeatureName::TextureCompressionBC};
  Limits limits;
  DownlevelCapabilities downlevel{true};
  // Per-format abilities that replace the built-in ones (for example a format that
  // cannot be filtered, or no 4-sample support).
  std::vector<std::pair<TextureFormat, TextureFormatFeatures>> format_features;
  // What surfaces offer this adapter; the first is the default configuration's.
  std::vector<TextureFormat> surface_formats = {TextureFormat::RGBA8Unorm, TextureFormat::RGBA8UnormSrgb,
                                                TextureFormat::BGRA8Unorm, TextureFormat::BGRA8UnormSrgb};
  // When set, the adapter request fails with this text.
  std::optional<std::string> adapter_failure;
  // How many submitted command buffers the queue keeps for inspection (the oldest go
  // first), so that a long run does not grow without bound.
  size_t kept_submissions = 16;
};

Instance create_headless_instance(const HeadlessOptions& options = {});

// ---------------------------------------------------------------------------------
// The record of submitted work.

enum class CommandKind { SetPipeline, SetBindGroup, SetVertexBuffer, SetIndexBuffer, SetViewport, Draw, DrawIndexed };

namespace detail {
struct ObjectState;
}

// The object behind a pipeline, bind group or buffer as a recorded command holds it
// (RecordedCommand::object), null for an empty handle: a key for finding the handle a
// command names.
const void* recorded_object(const RenderPipeline& pipeline);
const void* recorded_object(const BindGroup& group);
const void* recorded_object(const Buffer& buffer);

struct RecordedCommand {
  CommandKind kind = CommandKind::Draw;
  uint32_t index = 0;  // bind group index or vertex buffer slot
  // The pipeline, bind group or buffer; empty when a bind group index is unbound.
  std::shared_ptr<const detail::ObjectState> object;
  uint64_t offset = 0;  // buffer range
  uint64_t size = 0;
  IndexFormat index_format = IndexFormat::Undefined;
  // Draws: vertex or index count, instance count, first vertex or index, first instance.
  uint32_t count = 0;
  uint32_t instance_count = 0;
  uint32_t first = 0;
  uint32_t first_instance = 0;
  int32_t base_vertex = 0;
  std::array<float, 6> viewport{};  // x, y, width, height, min depth, max depth

  std::string_view label() const;  // the object's label, empty without one
  template <class H>
  bool refers_to(const H& handle) const {
    return object.get() == recorded_object(handle);
  }
};

struct RecordedColorAttachment {
  TextureView view;
  TextureView resolve_target;  // empty without one
  LoadOp load_op = LoadOp::Clear;
  StoreOp store_op = StoreOp::Store;
  Color clear_value;
};

struct RecordedDepthAttachment {
  TextureView view;
  LoadOp load_op = LoadOp::Clear;
  StoreOp store_op = StoreOp::Store;
  float clear_value = 0;
};

struct RecordedPass {
  std::string label;
  std::vector<RecordedColorAttachment> color_attachments;
  std::optional<RecordedDepthAttachment> depth_stencil_attachment;
  std::vector<RecordedCommand> commands;
};

// A copy between resources, run at submission after the passes recorded before it.
struct RecordedCopy {
  size_t after_passes = 0;
  Buffer source_buffer;  // a buffer-to-buffer copy, or
  TexelCopyTextureInfo source_texture;  // a texture-to-buffer copy
  uint64_t source_offset = 0;
  Buffer destination;
  TexelCopyBufferLayout destination_layout;  // offset, and the row pitch of texture copies
  uint64_t size = 0;                     // bytes of a buffer copy
  Extent3D extent;                       // texels of a texture copy
};

struct RecordedCommandBuffer {
  std::string label;  // the encoder's
  std::vector<RecordedPass> passes;
  std::vector<RecordedCopy> copies;
};

// What a command buffer recorded (before or after it was submitted).
const RecordedCommandBuffer& recorded(const CommandBuffer& command_buffer);

// The last submitted command buffers, oldest first, at most kept_submissions.
const std::deque<std::shared_ptr<const RecordedCommandBuffer>>& submitted(const Queue& queue);

// Command buffers submitted since the queue was made, kept or not.
uint64_t submission_count(const Queue& queue);

// The bytes of a buffer.
std::span<const uint8_t> buffer_contents(const Buffer& buffer);

// The bytes of one mip level of one array layer, rows of whole blocks, tightly packed
// (for BC formats each row is a row of 4 x 4 blocks).
std::vector<uint8_t> texture_contents(const Texture& texture, uint32_t mip_level, uint32_t array_layer);

// What an object was made with (an empty handle gives the defaults or nothing).
SamplerDescriptor sampler_descriptor(const Sampler& sampler);
std::vector<BindGroupLayoutEntry> layout_entries(const BindGroupLayout& layout);  // by binding
std::vector<BindGroupEntry> bind_group_entries(const BindGroup& group);            // by binding
BindGroupLayout bind_group_layout(const BindGroup& group);
RenderPipelineDescriptor pipeline_descriptor(const RenderPipeline& pipeline);

// The bytes that the device's live buffers and textures hold in memory now (texture
// levels that were never written or read hold none).
uint64_t held_bytes(const Device& device);

// Makes the surface's next get_current_texture answer this status (once), as a real
// surface does when its window changes or its device is lost.
void set_next_surface_status(Surface& surface, SurfaceGetCurrentTextureStatus status);

}  // namespace tavorin::gpu
