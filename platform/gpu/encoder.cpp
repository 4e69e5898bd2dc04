// Command encoders and render passes: every call checked and recorded.
#include <algorithm>

#include "gpu/state.hpp"

namespace tavorin::gpu {

using namespace detail;

namespace {

// Builds the subject of an error message: named("texture", "shadow") gives texture "shadow", with
// the quotes, and an empty label leaves just the kind.
std::string named(std::string_view kind, const std::string& label) {
  if (label.empty()) return std::string(kind);
  return std::string(kind) + " \"" + label + "\"";
}

// Joins the format names with commas for set_pipeline's message. An empty list reads "no colour",
// which is the case of a depth-only pass or pipeline.
std::string formats_text(const std::vector<TextureFormat>& formats) {
  if (formats.empty()) return "no colour";
  std::string text;
  for (TextureFormat f : formats) {
    if (!text.empty()) text += ", ";
    text += name_of(f);
  }
  return text;
}

// The size and sample count that the attachments of a pass must share. A sample count of 0 marks a
// shape that no attachment has filled yet.
struct AttachmentShape {
  uint32_t width = 0, height = 0, samples = 0;
};

// A view used as an attachment shows one mip level of one layer.
Status check_attachment_view(const TextureViewState& view, const std::string& what, AttachmentShape& shape) {
  const TextureState& texture = *view.texture;
  if (!has_all(texture.descriptor.usage, TextureUsage::RenderAttachment)) {
    return fail(what + ": " + named("texture", texture.label) + " lacks the render-attachment usage");
  }
  // A cube view is refused whatever its counts say. An array view passes as long as it covers a
  // single layer.
  if (view.mip_level_count != 1 || view.array_layer_count != 1 || view.dimension == TextureViewDimension::Cube) {
    return fail(what + ": an attachment view shows one mip level of one layer");
  }
  // Sizes are taken at the view's own mip level, so level 1 of a 1024 x 512 texture can stand
  // beside level 0 of a 512 x 256 one.
  uint32_t width = texture.mip_width(view.base_mip_level);
  uint32_t height = texture.mip_height(view.base_mip_level);
  uint32_t samples = texture.descriptor.sample_count;
  // The first attachment fills the shape and has nothing to be compared with; the later ones must
  // match it. This is why the caller passes the same shape for the colour and depth attachments.
  if (shape.samples == 0) {
    shape = AttachmentShape{width, height, samples};
    return {};
  }
  if (width != shape.width || height != shape.height) {
    return fail(what + ": " + std::to_string(width) + " x " + std::to_string(height) + " differs from the other attachments' " +
                std::to_string(shape.width) + " x " + std::to_string(shape.height));
  }
  if (samples != shape.samples) {
    return fail(what + ": " + std::to_string(samples) + " samples differ from the other attachments' " +
                std::to_string(shape.samples));
  }
  return {};
}

}  // namespace

// Checks the whole descriptor while building the pass state and its record on the side. The log
// and pass_open change only after the last check, so a refused pass leaves no half-made record and
// does not block the next one. The refusal is still noted with the encoder and so comes back from
// finish().
Result<RenderPassEncoder> CommandEncoder::begin_render_pass(const RenderPassDescriptor& d) {
  CommandEncoderState& encoder = *state_;
  std::string what = named("render pass", d.label);
  // Notes the text before moving it into the returned failure; the other way round the note would
  // get a moved-from string.
  auto refuse = [&](std::string text) -> Result<RenderPassEncoder> {
    encoder.note(text);
    return fail(std::move(text));
  };
  if (encoder.finished) return refuse(what + ": the command encoder has finished");
  // Only one pass may be open at a time. The pointer into log.passes taken at the end of this
  // method depends on it.
  if (encoder.pass_open) return refuse(what + ": another render pass is still open");
  if (d.color_attachments.empty() && !d.depth_stencil_attachment) return refuse(what + ": it has no attachment");
  if (d.color_attachments.size() > encoder.device->limits.max_color_attachments) {
    return refuse(what + ": too many colour attachments");
  }
  auto pass = std::make_shared<RenderPassState>();
  pass->label = d.label;
  // Gives the pass access to the encoder's state: its calls note failures there, read the device
  // limits through it, and end() clears pass_open.
  pass->encoder = state_;
  AttachmentShape shape;
  RecordedPass record;
  record.label = d.label;
  // Reserves room for as many commands as the hint, which end() raises to the longest pass seen,
  // so that recording a similar pass does not have to grow the vector step by step.
  record.commands.reserve(encoder.device->pass_command_hint);
  for (size_t i = 0; i < d.color_attachments.size(); ++i) {
    const RenderPassColorAttachment& a = d.color_attachments[i];
    std::string where = what + ", colour attachment " + std::to_string(i);
    if (!a.view) return refuse(where + ": the view is missing");
    const FormatInfo& info = format_info(a.view->format);
    if (info.depth || !info.renderable) {
      return refuse(where + ": " + std::string(name_of(a.view->format)) + " is not a colour format to render to");
    }
    if (auto s = check_attachment_view(*a.view, where, shape); !s) return refuse(s.error());
    // A resolve target is valid only for a multisampled attachment. It must have one sample, the
    // same format as the attachment, a format the adapter can resolve into, and the same size.
    if (a.resolve_target) {
      const TextureViewState& r = *a.resolve_target;
      std::string target = where + ", resolve target";
      if (a.view->texture->descriptor.sample_count == 1) return refuse(target + ": the attachment is not multisampled");
      if (r.texture->descriptor.sample_count != 1) return refuse(target + ": a resolve target has one sample");
      if (r.format != a.view->format) {
        return refuse(target + ": " + std::string(name_of(r.format)) + " differs from the attachment's " +
                      std::string(name_of(a.view->format)));
      }
      if (!has_all(format_features(*encoder.device->adapter, r.format).flags, TextureFormatFeatureFlags::MultisampleResolve)) {
        return refuse(target + ": " + std::string(name_of(r.format)) + " cannot be resolved into");
      }
      // The target gets a fresh shape because its sample count must differ from the pass's:
      // compared with a 4-sample shape, a valid 1-sample target would be refused. Only width and
      // height are then compared by hand.
      AttachmentShape resolve_shape;
      if (auto s = check_attachment_view(r, target, resolve_shape); !s) return refuse(s.error());
      if (resolve_shape.width != shape.width || resolve_shape.height != shape.height) {
        return refuse(target + ": its size differs from the attachment's");
      }
    }
    // Kept in attachment order, since set_pipeline compares this list with the pipeline's element
    // by element.
    pass->color_formats.push_back(a.view->format);
    record.color_attachments.push_back(RecordedColorAttachment{TextureView(a.view), TextureView(a.resolve_target),
                                                               a.load_op, a.store_op, a.clear_value});
  }
  if (d.depth_stencil_attachment) {
    const RenderPassDepthStencilAttachment& a = *d.depth_stencil_attachment;
    std::string where = what + ", depth attachment";
    if (!a.view) return refuse(where + ": the view is missing");
    if (!format_info(a.view->format).depth) {
      return refuse(where + ": " + std::string(name_of(a.view->format)) + " is not a depth format");
    }
    if (auto s = check_attachment_view(*a.view, where, shape); !s) return refuse(s.error());
    // The range test is written as a negation so that NaN, for which both comparisons are false,
    // is refused too. The value is checked only if the load operation is a clear, as it is not
    // used otherwise.
    if (a.depth_load_op == LoadOp::Clear && !(a.depth_clear_value >= 0.0f && a.depth_clear_value <= 1.0f)) {
      return refuse(where + ": the clear value must be within 0 to 1");
    }
    pass->depth_format = a.view->format;
    record.depth_stencil_attachment =
        RecordedDepthAttachment{TextureView(a.view), a.depth_load_op, a.depth_store_op, a.depth_clear_value};
  }
  // The shape is filled by now, because a descriptor without attachments was refused at the start.
  pass->width = shape.width;
  pass->height = shape.height;
  pass->sample_count = shape.samples;
  encoder.log.passes.push_back(std::move(record));
  // Points into the passes vector and would dangle if the vector grew. No pass can be added while
  // pass_open is set, and end() drops the pointer when it clears that flag.
  pass->pass = &encoder.log.passes.back();
  encoder.pass_open = true;
  return RenderPassEncoder(pass);
}

// Closes the encoder and hands its log over as a command buffer. Failures of earlier calls surface
// here, so a caller that ignored their status still gets no command buffer from a faulty
// recording.
Result<CommandBuffer> CommandEncoder::finish() {
  CommandEncoderState& encoder = *state_;
  std::string what = named("command encoder", encoder.label);
  if (encoder.finished) return fail(what + ": finished twice");
  // Noted and not returned at once, so that an error noted earlier is the one reported below.
  if (encoder.pass_open) {
    encoder.note(what + ": a render pass is still open");
  }
  // Set before the error test: a failed finish() closes the encoder as well, and a second call
  // reports "finished twice".
  encoder.finished = true;
  if (encoder.error) return fail(*encoder.error);
  auto buffer = std::make_shared<CommandBufferState>();
  buffer->label = encoder.label;
  // Moves the log out of the encoder. The finished flag keeps later passes from being added to
  // what is left of it.
  buffer->log = std::make_shared<RecordedCommandBuffer>(std::move(encoder.log));
  return CommandBuffer(buffer);
}

// ---------------------------------------------------------------------------------
// Render pass

namespace {

// Notes a failure with the encoder (the first one is finish()'s) and returns it.
Status refuse(RenderPassState& pass, std::string text) {
  pass.encoder->note(text);
  // The pass keeps its own first error beside the encoder's, so that end() can report what went
  // wrong in this pass. The text is copied here and moved only in the last step.
  if (!pass.error) pass.error = text;
  return fail(std::move(text));
}

std::string pass_name(const RenderPassState& pass) { return named("render pass", pass.label); }

// The bound groups against the pipeline's layout, once per change of either.
Status check_groups(RenderPassState& pass) {
  // set_pipeline and set_bind_group clear this flag, so a run of draws with the same state walks
  // the layout once.
  if (pass.groups_checked) return {};
  // Needs a pipeline to be set, which check_draw_state makes sure of before it calls this.
  const PipelineLayoutState& layout = *pass.pipeline->descriptor.layout;
  for (size_t i = 0; i < layout.groups.size(); ++i) {
    const BindGroupLayoutState* wanted = layout.groups[i].get();
    // A slot the layout leaves empty needs no group. Groups bound there or past the end of the
    // layout are ignored and do not fail the draw.
    if (!wanted) continue;
    const BindGroupState* bound = pass.groups[i];
    if (!bound) {
      return refuse(pass, pass_name(pass) + ": the draw needs a bind group at index " + std::to_string(i) + " for " +
                              named("render pipeline", pass.pipeline->label));
    }
    if (!compatible(bound->layout.get(), wanted)) {
      return refuse(pass, pass_name(pass) + ": " + named("bind group", bound->label) + " at index " + std::to_string(i) +
                              " does not match " + named("layout", wanted->label) + " of " +
                              named("render pipeline", pass.pipeline->label));
    }
  }
  // Reached only if all groups match, so after a failure the next draw checks again.
  pass.groups_checked = true;
  return {};
}

// The vertex buffers a draw reads, with the elements it reads of each; indexed draws
// check only the per-instance buffers, as their vertices come from the indices.
Status check_vertex_buffers(RenderPassState& pass, bool indexed, uint32_t vertex_count, uint32_t first_vertex,
                           uint32_t instance_count, uint32_t first_instance) {
  const RenderPipelineState& pipeline = *pass.pipeline;
  const auto& layouts = pipeline.descriptor.vertex.buffers;
  for (size_t slot = 0; slot < layouts.size(); ++slot) {
    const VertexBinding& bound = pass.vertex_buffers[slot];
    // Tested before the indexed case is skipped below: an indexed draw also needs each of the
    // pipeline's buffers to be set.
    if (!bound.buffer) {
      return refuse(pass, pass_name(pass) + ": vertex buffer " + std::to_string(slot) + " of " +
                              named("render pipeline", pipeline.label) + " is not set");
    }
    bool per_instance = layouts[slot].step_mode == VertexStepMode::Instance;
    if (indexed && !per_instance) continue;
    // Widened to 64 bits so that the sum of first and count cannot wrap as it could in 32 bits.
    uint64_t count = per_instance ? instance_count : vertex_count;
    uint64_t first = per_instance ? first_instance : first_vertex;
    // Nothing is read for a count of 0, and with first also 0 the expression first + count - 1
    // would wrap round to a huge number.
    if (count == 0) continue;
    uint64_t stride = layouts[slot].array_stride;
    // The last element needs only its own bytes and not a full stride. With a stride of 20, 16
    // element bytes, first 2 and count 3 the draw needs (2 + 3 - 1) * 20 + 16 = 96 bytes. With a
    // stride of 0 all elements read the same bytes, so one element is enough.
    uint64_t needed = stride == 0 ? pipeline.element_bytes[slot] : (first + count - 1) * stride + pipeline.element_bytes[slot];
    if (needed > bound.size) {
      return refuse(pass, pass_name(pass) + ": the draw reads " + std::to_string(needed) + " bytes of vertex buffer " +
                              std::to_string(slot) + ", which holds " + std::to_string(bound.size) + " (" +
                              (per_instance ? "instances " : "vertices ") + std::to_string(first) + " to " +
                              std::to_string(first + count - 1) + ")");
    }
  }
  return {};
}

// Must come first in the recording calls. end() sets the pointer to the recorded pass to null, and
// this check returns before a late call could follow it.
Status begin_call(RenderPassState& pass) {
  if (pass.ended || pass.encoder->finished) return refuse(pass, pass_name(pass) + ": the pass has ended");
  return {};
}

// The order matters: check_groups dereferences the pipeline that is tested here.
Status check_draw_state(RenderPassState& pass) {
  if (!pass.pipeline) return refuse(pass, pass_name(pass) + ": a draw without a pipeline");
  return check_groups(pass);
}

}  // namespace

// A pipeline must agree with the pass in colour formats, depth format and sample count. If it does
// not, the call fails before anything is stored and the previous pipeline stays set.
Status RenderPassEncoder::set_pipeline(const RenderPipeline& pipeline) {
  RenderPassState& pass = *state_;
  if (auto s = begin_call(pass); !s) return s;
  if (!pipeline) return refuse(pass, pass_name(pass) + ": the pipeline is missing");
  const RenderPipelineState& p = *pipeline.state();
  auto what = [&] { return pass_name(pass) + ": " + named("render pipeline", p.label); };
  // Compares whole lists, so the number and the order of the formats count as well as the formats
  // themselves.
  if (p.color_formats != pass.color_formats) {
    return refuse(pass, what() + " writes " + formats_text(p.color_formats) + ", the pass has " +
                            formats_text(pass.color_formats));
  }
  if (p.depth_format != pass.depth_format) {
    auto depth = [](TextureFormat f) {
      return f == TextureFormat::Undefined ? std::string("no depth") : std::string(name_of(f)) + " depth";
    };
    return refuse(pass, what() + " has " + depth(p.depth_format) + ", the pass " + depth(pass.depth_format));
  }
  if (p.sample_count != pass.sample_count) {
    return refuse(pass, what() + " draws with " + std::to_string(p.sample_count) + " samples, the pass's attachments have " +
                            std::to_string(pass.sample_count));
  }
  // The pass keeps a plain pointer for its draw checks; the pipeline's state itself goes into the
  // recorded command. A new pipeline may have another layout, so the groups must be checked again.
  pass.pipeline = &p;
  pass.groups_checked = false;
  RecordedCommand command;
  command.kind = CommandKind::SetPipeline;
  command.object = pipeline.state();
  pass.pass->commands.push_back(std::move(command));
  return {};
}

Status RenderPassEncoder::set_bind_group(uint32_t index, const BindGroup& group) {
  RenderPassState& pass = *state_;
  if (auto s = begin_call(pass); !s) return s;
  // Takes the smaller of the device's limit and the size of the pass's own table, so an accepted
  // index stays within the table even if the limit is larger. With a limit of 4 and a table of 8,
  // indices 0 to 3 are accepted.
  uint32_t max_groups = std::min<uint32_t>(pass.encoder->device->limits.max_bind_groups, uint32_t(pass.groups.size()));
  if (index >= max_groups) {
    return refuse(pass, pass_name(pass) + ": bind group index " + std::to_string(index) + " is beyond the limit of " +
                            std::to_string(max_groups));
  }
  // An empty handle unbinds the slot and is recorded as a command without an object. Whether a
  // group fits the pipeline is left to the next draw, so groups and pipeline can be set in either
  // order.
  pass.groups[index] = group ? group.state().get() : nullptr;
  pass.groups_checked = false;
  RecordedCommand command;
  command.kind = CommandKind::SetBindGroup;
  command.index = index;
  if (group) command.object = group.state();
  pass.pass->commands.push_back(std::move(command));
  return {};
}

Status RenderPassEncoder::set_vertex_buffer(uint32_t slot, const Buffer& buffer, uint64_t offset,
                                            std::optional<uint64_t> size) {
  RenderPassState& pass = *state_;
  if (auto s = begin_call(pass); !s) return s;
  uint32_t max_slots = std::min<uint32_t>(pass.encoder->device->limits.max_vertex_buffers, uint32_t(pass.vertex_buffers.size()));
  auto what = [&] { return pass_name(pass) + ": vertex buffer " + std::to_string(slot); };
  if (slot >= max_slots) return refuse(pass, what() + " is beyond the limit of " + std::to_string(max_slots));
  RecordedCommand command;
  command.kind = CommandKind::SetVertexBuffer;
  command.index = slot;
  // An empty buffer clears the slot, and the offset and size arguments are then ignored. The
  // command is recorded all the same, without an object.
  if (!buffer) {
    pass.vertex_buffers[slot] = VertexBinding{};
  } else {
    const BufferState& b = *buffer.state();
    if (!has_all(b.usage, BufferUsage::Vertex)) return refuse(pass, what() + ": " + named("buffer", b.label) + " lacks the vertex usage");
    if (offset % 4 != 0) return refuse(pass, what() + ": the offset " + std::to_string(offset) + " is not a multiple of 4");
    // Has to come before the subtraction in the next step, which is unsigned and would wrap for an
    // offset past the end. An offset equal to the size is allowed and leaves 0 bytes.
    if (offset > b.size) return refuse(pass, what() + ": the offset is past the end of the buffer");
    // Without a size the binding takes the rest of the buffer: 256 bytes at offset 64 give 192.
    // This count, not the size of the whole buffer, is what check_vertex_buffers compares with.
    uint64_t bytes = size.value_or(b.size - offset);
    if (offset + bytes > b.size) {
      return refuse(pass, what() + ": the range " + std::to_string(offset) + " + " + std::to_string(bytes) +
                              " is outside the buffer's " + std::to_string(b.size) + " bytes");
    }
    pass.vertex_buffers[slot] = VertexBinding{&b, offset, bytes};
    command.object = buffer.state();
    command.offset = offset;
    command.size = bytes;
  }
  pass.pass->commands.push_back(std::move(command));
  return {};
}

Status RenderPassEncoder::set_index_buffer(const Buffer& buffer, IndexFormat format, uint64_t offset,
                                           std::optional<uint64_t> size) {
  RenderPassState& pass = *state_;
  if (auto s = begin_call(pass); !s) return s;
  auto what = [&] { return pass_name(pass) + ": the index buffer"; };
  // Unlike a vertex buffer slot, the index buffer cannot be cleared with an empty handle.
  if (!buffer) return refuse(pass, what() + " is missing");
  const BufferState& b = *buffer.state();
  if (!has_all(b.usage, BufferUsage::Index)) return refuse(pass, what() + " " + named("buffer", b.label) + " lacks the index usage");
  if (format == IndexFormat::Undefined) return refuse(pass, what() + " has no index format");
  uint64_t index_bytes = format == IndexFormat::Uint16 ? 2 : 4;
  // The offset must fall on a whole index: 6 is accepted for Uint16 but refused for 4-byte
  // indices.
  if (offset % index_bytes != 0) return refuse(pass, what() + " offset is not a multiple of the index size");
  if (offset > b.size) return refuse(pass, what() + " offset is past the end of the buffer");
  uint64_t bytes = size.value_or(b.size - offset);
  if (offset + bytes > b.size) return refuse(pass, what() + " range is outside the buffer");
  // The format is stored along with the range, because draw_indexed needs it to turn index counts
  // into bytes and to compare it with the pipeline's strip format.
  pass.index_buffer = VertexBinding{&b, offset, bytes};
  pass.index_format = format;
  RecordedCommand command;
  command.kind = CommandKind::SetIndexBuffer;
  command.object = buffer.state();
  command.offset = offset;
  command.size = bytes;
  command.index_format = format;
  pass.pass->commands.push_back(std::move(command));
  return {};
}

Status RenderPassEncoder::set_viewport(float x, float y, float width, float height, float min_depth, float max_depth) {
  RenderPassState& pass = *state_;
  if (auto s = begin_call(pass); !s) return s;
  std::string what = pass_name(pass) + ": the viewport";
  // This test and the two below are written as negations so that a NaN argument fails them. A
  // width or height of 0 is accepted.
  if (!(x >= 0 && y >= 0 && width >= 0 && height >= 0)) return refuse(pass, what + " must have a non-negative origin and size");
  // Touching the edge is allowed: on a 1920 wide pass, x 100 with width 1820 is accepted and with
  // width 1821 refused.
  if (!(x + width <= float(pass.width) && y + height <= float(pass.height))) {
    return refuse(pass, what + " reaches outside the " + std::to_string(pass.width) + " x " + std::to_string(pass.height) +
                            " attachments");
  }
  if (!(min_depth >= 0 && max_depth <= 1 && min_depth <= max_depth)) {
    return refuse(pass, what + " depth range must satisfy 0 <= min <= max <= 1");
  }
  RecordedCommand command;
  command.kind = CommandKind::SetViewport;
  // The viewport lives only in the recorded command; the pass keeps no copy, as no later check
  // needs it.
  command.viewport = {x, y, width, height, min_depth, max_depth};
  pass.pass->commands.push_back(std::move(command));
  return {};
}

// Runs the state checks before the buffer check, which reads the pipeline's vertex layout. A
// command is recorded only if all of them succeed; counts of 0 are recorded too.
Status RenderPassEncoder::draw(uint32_t vertex_count, uint32_t instance_count, uint32_t first_vertex,
                               uint32_t first_instance) {
  RenderPassState& pass = *state_;
  if (auto s = begin_call(pass); !s) return s;
  if (auto s = check_draw_state(pass); !s) return s;
  if (auto s = check_vertex_buffers(pass, false, vertex_count, first_vertex, instance_count, first_instance); !s) return s;
  RecordedCommand command;
  command.kind = CommandKind::Draw;
  command.count = vertex_count;
  command.instance_count = instance_count;
  command.first = first_vertex;
  command.first_instance = first_instance;
  pass.pass->commands.push_back(std::move(command));
  return {};
}

Status RenderPassEncoder::draw_indexed(uint32_t index_count, uint32_t instance_count, uint32_t first_index,
                                       int32_t base_vertex, uint32_t first_instance) {
  RenderPassState& pass = *state_;
  if (auto s = begin_call(pass); !s) return s;
  if (auto s = check_draw_state(pass); !s) return s;
  if (!pass.index_buffer.buffer) return refuse(pass, pass_name(pass) + ": an indexed draw without an index buffer");
  IndexFormat strip = pass.pipeline->descriptor.primitive.strip_index_format;
  // Matters only for pipelines that name a strip index format, which in WebGPU also fixes the
  // index value that restarts a strip. The format bound with set_index_buffer must then be the
  // same.
  if (strip != IndexFormat::Undefined && strip != pass.index_format) {
    return refuse(pass, pass_name(pass) + ": the index format differs from the pipeline's strip index format");
  }
  uint64_t index_bytes = pass.index_format == IndexFormat::Uint16 ? 2 : 4;
  // Widened before adding, so large 32-bit arguments cannot wrap. First index 30 and 12 indices of
  // Uint16 need (30 + 12) * 2 = 84 bytes, counted from the offset the buffer was bound at.
  uint64_t needed = (uint64_t(first_index) + index_count) * index_bytes;
  if (needed > pass.index_buffer.size) {
    return refuse(pass, pass_name(pass) + ": indices " + std::to_string(first_index) + " to " +
                            std::to_string(uint64_t(first_index) + index_count) + " reach past the index buffer's " +
                            std::to_string(pass.index_buffer.size / index_bytes) + " indices");
  }
  // The vertex count and first vertex are passed as 0 because the indexed case skips the
  // per-vertex buffers and does not use them.
  if (auto s = check_vertex_buffers(pass, true, 0, 0, instance_count, first_instance); !s) return s;
  RecordedCommand command;
  command.kind = CommandKind::DrawIndexed;
  command.count = index_count;
  command.instance_count = instance_count;
  command.first = first_index;
  command.base_vertex = base_vertex;
  command.first_instance = first_instance;
  pass.pass->commands.push_back(std::move(command));
  return {};
}

// Closes the pass and returns its first error, if there was one, even though the failing call has
// returned it already.
Status RenderPassEncoder::end() {
  RenderPassState& pass = *state_;
  if (pass.ended) return refuse(pass, pass_name(pass) + ": ended twice");
  // Both flags change before the error is returned, so the encoder can open another pass after a
  // failed one.
  pass.ended = true;
  pass.encoder->pass_open = false;
  size_t& hint = pass.encoder->device->pass_command_hint;
  // The hint rises to the longest pass so far and is capped at 65536 commands, which bounds what
  // begin_render_pass reserves. From a hint of 100, a pass of 250 commands makes it 250 and one of
  // 70000 makes it 65536. This has to run before the pointer to the recorded pass is cleared.
  hint = std::min<size_t>(std::max(hint, pass.pass->commands.size()), 1 << 16);
  pass.pass = nullptr;
  if (pass.error) return fail(*pass.error);
  return {};
}

}  // namespace tavorin::gpu
