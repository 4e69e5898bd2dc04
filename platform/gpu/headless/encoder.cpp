// Command encoders and render passes: every call checked and recorded.
#include <algorithm>

#include "gpu/headless/state.hpp"

namespace tavorin::gpu::headless {

namespace {

// Lists the formats in order, separated by commas, for the mismatch message in set_pipeline(). An
// empty list gets words of its own, so that the message still reads as a sentence for a pass with
// depth alone.
std::string formats_text(const std::vector<TextureFormat>& formats) {
  if (formats.empty()) return "no colour";
  std::string text;
  for (TextureFormat f : formats) {
    if (!text.empty()) text += ", ";
    text += name_of(f);
  }
  return text;
}

// The size and sample count that the attachments of one pass must share. A sample count of 0 marks
// a shape that no attachment has filled yet.
struct AttachmentShape {
  uint32_t width = 0, height = 0, samples = 0;
};

// A view used as an attachment shows one mip level of one layer.
Status check_attachment_view(const TextureViewState& view, const std::string& what, AttachmentShape& shape) {
  const TextureState& texture = *view.texture;
  if (!has_all(texture.descriptor.usage, TextureUsage::RenderAttachment)) {
    return fail(what + ": " + named("texture", texture.label) + " lacks the render-attachment usage");
  }
  if (view.mip_level_count != 1 || view.array_layer_count != 1 || view.dimension == TextureViewDimension::Cube) {
    return fail(what + ": an attachment view shows one mip level of one layer");
  }
  // The size compared is that of the mip level shown, not of the whole texture: level 2 of a 256 x
  // 256 texture counts as 64 x 64 and fits beside a 64 x 64 texture at level 0.
  uint32_t width = texture.mip_width(view.base_mip_level);
  uint32_t height = texture.mip_height(view.base_mip_level);
  uint32_t samples = texture.descriptor.sample_count;
  // The first attachment checked sets the shape and passes; each later one given the same shape is
  // held to it. Callers must therefore pass one shape through all the attachments that have to
  // agree.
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

// Checks the descriptor while building two things side by side: the pass object that later calls
// are checked against, and the record that goes into the encoder's log. Until every check has
// passed, the encoder is changed only by a noted error, so a refused descriptor leaves no record
// and no open pass behind.
Result<RenderPassEncoder> HeadlessEncoder::begin_render_pass(const RenderPassDescriptor& d) {
  HeadlessEncoder& encoder = *this;
  std::string what = named("render pass", d.label);
  // Failures go to the encoder as well as to the caller, so finish() still reports them if the
  // caller ignores this result. The note comes first because the move then gives the text away.
  auto refuse = [&](std::string text) -> Result<RenderPassEncoder> {
    encoder.note(text);
    return fail(std::move(text));
  };
  if (encoder.finished) return refuse(what + ": the command encoder has finished");
  // One pass at a time: the open pass writes through a pointer into the log's last record, and
  // copies are placed by the number of passes recorded.
  if (encoder.pass_open) return refuse(what + ": another render pass is still open");
  if (d.color_attachments.empty() && !d.depth_stencil_attachment) return refuse(what + ": it has no attachment");
  if (d.color_attachments.size() > encoder.device->limits.max_color_attachments) {
    return refuse(what + ": too many colour attachments");
  }
  auto pass = std::make_shared<HeadlessPass>();
  pass->label = d.label;
  pass->encoder = std::static_pointer_cast<HeadlessEncoder>(shared_from_this());
  // These sizes double as the limits that set_bind_group() and set_vertex_buffer() check their
  // index against, so neither list may be resized later in the pass.
  pass->groups.assign(encoder.device->limits.max_bind_groups, nullptr);
  pass->vertex_buffers.assign(encoder.device->limits.max_vertex_buffers, VertexBinding{});
  AttachmentShape shape;
  RecordedPass record;
  record.label = d.label;
  // The hint is the largest command count seen in earlier passes on this device, kept up to date
  // by end(), so that a typical pass records without regrowing the list.
  record.commands.reserve(encoder.device->pass_command_hint);
  for (size_t i = 0; i < d.color_attachments.size(); ++i) {
    const RenderPassColorAttachment& a = d.color_attachments[i];
    std::string where = what + ", colour attachment " + std::to_string(i);
    const TextureViewState* view = own<TextureViewState>(a.view);
    if (!view) return refuse(where + ": the view is missing");
    const FormatInfo& info = format_info(view->format);
    // Depth formats are refused here because they have their own attachment slot, checked further
    // down.
    if (info.depth || !info.renderable) {
      return refuse(where + ": " + std::string(name_of(view->format)) + " is not a colour format to render to");
    }
    if (auto s = check_attachment_view(*view, where, shape); !s) return refuse(s.error());
    // This list is what set_bind_group() tests sampled views against; a view left out of it could
    // be drawn to and sampled in the same pass.
    pass->attachments.push_back(view);
    if (a.resolve_target) {
      const TextureViewState* resolve = own<TextureViewState>(a.resolve_target);
      std::string target = where + ", resolve target";
      if (!resolve) return refuse(target + ": it belongs to another graphics back end");
      const TextureViewState& r = *resolve;
      // Resolving turns several samples into one, so the source needs more than one and the target
      // exactly one: 4 to 1 passes, while 1 to 1 and 4 to 4 are refused.
      if (view->texture->descriptor.sample_count == 1) return refuse(target + ": the attachment is not multisampled");
      if (r.texture->descriptor.sample_count != 1) return refuse(target + ": a resolve target has one sample");
      if (r.format != view->format) {
        return refuse(target + ": " + std::string(name_of(r.format)) + " differs from the attachment's " +
                      std::string(name_of(view->format)));
      }
      // Whether a format can be resolved depends on the adapter, so the features are looked up for
      // this device and not taken from the general format table.
      if (!has_all(format_features(*encoder.device->adapter, r.format).flags, TextureFormatFeatureFlags::MultisampleResolve)) {
        return refuse(target + ": " + std::string(name_of(r.format)) + " cannot be resolved into");
      }
      // The target gets a fresh shape since its single sample would fail against the pass's
      // multisampled one. Only width and height are then compared by hand.
      AttachmentShape resolve_shape;
      if (auto s = check_attachment_view(r, target, resolve_shape); !s) return refuse(s.error());
      if (resolve_shape.width != shape.width || resolve_shape.height != shape.height) {
        return refuse(target + ": its size differs from the attachment's");
      }
      // The resolve target is written by the pass too, so binding it for sampling must be refused
      // like the attachment itself.
      pass->attachments.push_back(&r);
    }
    // The order matters: set_pipeline() compares this list element by element with the pipeline's
    // colour formats.
    pass->color_formats.push_back(view->format);
    record.color_attachments.push_back(
        RecordedColorAttachment{a.view, a.resolve_target, a.load_op, a.store_op, a.clear_value});
  }
  if (d.depth_stencil_attachment) {
    const RenderPassDepthStencilAttachment& a = *d.depth_stencil_attachment;
    std::string where = what + ", depth attachment";
    const TextureViewState* view = own<TextureViewState>(a.view);
    if (!view) return refuse(where + ": the view is missing");
    if (!format_info(view->format).depth) {
      return refuse(where + ": " + std::string(name_of(view->format)) + " is not a depth format");
    }
    // With colour attachments present, the shape already holds their size and samples and the
    // depth view must match. In a pass with depth alone, this call fills it.
    if (auto s = check_attachment_view(*view, where, shape); !s) return refuse(s.error());
    if (a.depth_read_only && a.depth_load_op == LoadOp::Clear) {
      return refuse(where + ": a read-only depth attachment cannot be cleared");
    }
    // Written as a negated range test so that NaN is refused as well, since every comparison with
    // NaN is false. The value is ignored unless the load operation clears.
    if (a.depth_load_op == LoadOp::Clear && !(a.depth_clear_value >= 0.0f && a.depth_clear_value <= 1.0f)) {
      return refuse(where + ": the clear value must be within 0 to 1");
    }
    pass->depth_format = view->format;
    // A depth the pass only reads may be sampled in it too.
    if (!a.depth_read_only) pass->attachments.push_back(view);
    // A read-only depth is recorded as loaded and stored whatever operations the descriptor gave,
    // as its contents must come through the pass unchanged.
    record.depth_stencil_attachment = RecordedDepthAttachment{
        a.view, a.depth_read_only ? LoadOp::Load : a.depth_load_op, a.depth_read_only ? StoreOp::Store : a.depth_store_op,
        a.depth_clear_value};
  }
  // At least one attachment has been checked by now, so the shape is filled. set_viewport() uses
  // the size as its bounds and set_pipeline() compares the sample count.
  pass->width = shape.width;
  pass->height = shape.height;
  pass->sample_count = shape.samples;
  encoder.log.passes.push_back(std::move(record));
  // Taken after the push so that it points at the record inside the log and not at the local one
  // just moved from. It stays good while the pass is open, because no other pass can be added
  // until end() clears it.
  pass->pass = &encoder.log.passes.back();
  encoder.pass_open = true;
  return RenderPassEncoder(pass);
}

// Closes the encoder and hands over its log, or returns the error noted during recording. An
// ignored failure of an earlier call thus surfaces here, and no command buffer is made from a
// faulty recording.
Result<CommandBuffer> HeadlessEncoder::finish() {
  HeadlessEncoder& encoder = *this;
  std::string what = named("command encoder", encoder.label);
  if (encoder.finished) return fail(what + ": finished twice");
  // An open pass is noted and not returned at once, so that an error noted earlier keeps its place
  // as the one reported below.
  if (encoder.pass_open) {
    encoder.note(what + ": a render pass is still open");
  }
  // Set before the error is looked at, so an encoder that failed is finished too: it takes no more
  // commands, and a second finish() is refused.
  encoder.finished = true;
  if (encoder.error) return fail(*encoder.error);
  auto buffer = std::make_shared<HeadlessCommandBuffer>();
  buffer->label = encoder.label;
  // The log is moved, not copied, which leaves the encoder's own log spent. The finished flag
  // keeps later calls from recording into it.
  buffer->log = std::make_shared<RecordedCommandBuffer>(std::move(encoder.log));
  return CommandBuffer(buffer);
}

// Checks both buffers and both ranges, then adds a copy to the log. Nothing is recorded when a
// check fails, and no bytes are moved here.
Status HeadlessEncoder::copy_buffer_to_buffer(const Buffer& source, uint64_t source_offset, const Buffer& destination,
                                              uint64_t destination_offset, uint64_t size) {
  std::string what = named("command encoder", label) + ": the buffer copy";
  auto refuse = [&](std::string text) -> Status {
    note(text);
    return fail(std::move(text));
  };
  if (finished) return refuse(what + ": the encoder has finished");
  // Copies belong between passes, so the open pass must end first. This also means that every pass
  // counted in after_passes below is complete.
  if (pass_open) return refuse(what + ": a render pass is open");
  const HeadlessBuffer* from = own<HeadlessBuffer>(source);
  const HeadlessBuffer* to = own<HeadlessBuffer>(destination);
  if (!from || !to) return refuse(what + ": a buffer is missing or of another graphics back end");
  if (from == to) return refuse(what + ": a buffer cannot be copied into itself");
  if (!has_all(from->usage, BufferUsage::CopySrc)) return refuse(what + ": " + named("buffer", from->label) + " lacks the copy-source usage");
  if (!has_all(to->usage, BufferUsage::CopyDst)) return refuse(what + ": " + named("buffer", to->label) + " lacks the copy-destination usage");
  if (source_offset % 4 != 0 || destination_offset % 4 != 0 || size % 4 != 0) {
    return refuse(what + ": offsets and size must be multiples of 4");
  }
  // Each offset is checked before it is subtracted, so the unsigned difference cannot wrap, and no
  // sum is formed that could overflow. With a 64-byte buffer and offset 16, 48 bytes are left: a
  // size of 48 passes and 52 is refused.
  if (source_offset > from->size || size > from->size - source_offset || destination_offset > to->size ||
      size > to->size - destination_offset) {
    return refuse(what + ": " + std::to_string(size) + " bytes reach past a buffer's end");
  }
  RecordedCopy copy;
  // Copies and passes are kept in separate lists, and this count ties them together: 2 means the
  // copy comes after the second pass and before the third. Copies with the same count follow one
  // another in list order.
  copy.after_passes = log.passes.size();
  copy.source_buffer = source;
  copy.source_offset = source_offset;
  copy.destination = destination;
  copy.destination_layout.offset = destination_offset;
  copy.size = size;
  log.copies.push_back(std::move(copy));
  return {};
}

// Works out the buffer layout of the texels, checks it against the buffer's size, and records the
// copy with the layout's defaults filled in.
Status HeadlessEncoder::copy_texture_to_buffer(const TexelCopyTextureInfo& source, const TexelCopyBufferInfo& destination,
                                               const Extent3D& size) {
  std::string what = named("command encoder", label) + ": the texture copy";
  auto refuse = [&](std::string text) -> Status {
    note(text);
    return fail(std::move(text));
  };
  if (finished) return refuse(what + ": the encoder has finished");
  if (pass_open) return refuse(what + ": a render pass is open");
  const HeadlessTexture* from = own<HeadlessTexture>(source.texture);
  const HeadlessBuffer* to = own<HeadlessBuffer>(destination.buffer);
  if (!from || !to) return refuse(what + ": the texture or buffer is missing or of another graphics back end");
  const TextureDescriptor& t = from->descriptor;
  const FormatInfo& info = format_info(t.format);
  if (!has_all(t.usage, TextureUsage::CopySrc)) return refuse(what + ": " + named("texture", from->label) + " lacks the copy-source usage");
  if (t.sample_count != 1) return refuse(what + ": a multisampled texture cannot be copied");
  if (!has_all(to->usage, BufferUsage::CopyDst)) return refuse(what + ": " + named("buffer", to->label) + " lacks the copy-destination usage");
  // Must come before the region check, which asks the texture for the size of this level.
  if (source.mip_level >= t.mip_level_count) return refuse(what + ": the mip level is past the texture's");
  const Origin3D& o = source.origin;
  // Block-compressed formats store whole blocks only: with 4 x 4 blocks, an origin of 4 passes and
  // one of 2 does not. For formats with 1 x 1 blocks this always holds.
  if (o.x % info.block_width || o.y % info.block_height || size.width % info.block_width ||
      size.height % info.block_height) {
    return refuse(what + ": the copy must cover whole blocks");
  }
  // Widened to 64 bits before adding, so a large origin plus size cannot wrap round to a small
  // number and pass.
  if (uint64_t(o.x) + size.width > from->mip_width(source.mip_level) ||
      uint64_t(o.y) + size.height > from->mip_height(source.mip_level) ||
      uint64_t(o.z) + size.depth_or_array_layers > t.size.depth_or_array_layers) {
    return refuse(what + ": the copied region reaches outside the texture");
  }
  // Rows are counted in blocks, not texels. A width of 100 with 1 x 1 blocks of 4 bytes gives 400
  // bytes; a width of 100 with 4 x 4 blocks of 8 bytes gives 25 blocks, or 200 bytes.
  uint64_t row_bytes = uint64_t(size.width / info.block_width) * info.block_bytes;
  uint64_t rows = size.height / info.block_height;
  const TexelCopyBufferLayout& layout = destination.layout;
  uint64_t bytes_per_row = layout.bytes_per_row.value_or(uint32_t(row_bytes));
  // The distance between rows matters only when a second row or layer follows. Then it must be
  // given outright: rows of 400 bytes need 512, as the tight 400 is not a multiple of 256.
  if ((rows > 1 || size.depth_or_array_layers > 1) && (!layout.bytes_per_row || bytes_per_row % 256 != 0)) {
    return refuse(what + ": copies into a buffer need bytes per row, a multiple of 256");
  }
  if (bytes_per_row < row_bytes) return refuse(what + ": bytes per row are fewer than a row's");
  if (layout.offset % info.block_bytes != 0) return refuse(what + ": the buffer offset is not a multiple of a block");
  uint64_t rows_per_image = layout.rows_per_image.value_or(uint32_t(rows));
  // An empty copy touches no bytes and skips the size check; with a height of 0, rows - 1 would
  // wrap round to a huge number. It is still recorded.
  if (size.width && size.height && size.depth_or_array_layers) {
    // The last row needs only its own bytes, not the full distance to a next one. For 100 x 50
    // texels of 4 bytes at 512 bytes per row and offset 0, that is 512 * 49 + 400 = 25488. A
    // second layer with 50 rows per image adds 512 * 50, making 51088.
    uint64_t needed = layout.offset + bytes_per_row * rows_per_image * (size.depth_or_array_layers - 1) +
                      bytes_per_row * (rows - 1) + row_bytes;
    if (needed > to->size) {
      return refuse(what + ": it needs " + std::to_string(needed) + " bytes of the buffer, which holds " +
                    std::to_string(to->size));
    }
  }
  RecordedCopy copy;
  copy.after_passes = log.passes.size();
  copy.source_texture = source;
  copy.destination = destination.buffer;
  copy.destination_layout = layout;
  // The values in use replace the optional ones, so whoever reads the log need not work out the
  // defaults again.
  copy.destination_layout.bytes_per_row = uint32_t(bytes_per_row);
  copy.destination_layout.rows_per_image = uint32_t(rows_per_image);
  copy.extent = size;
  log.copies.push_back(std::move(copy));
  return {};
}

// ---------------------------------------------------------------------------------
// Render pass

namespace {

// Notes a failure with the encoder (the first one is finish()'s) and returns it.
Status refuse(HeadlessPass& pass, std::string text) {
  pass.encoder->note(text);
  // Only the pass's first failure is kept, for end() to return, since later ones often follow from
  // it. The text is copied here before the move below gives it away.
  if (!pass.error) pass.error = text;
  return fail(std::move(text));
}

std::string pass_name(const HeadlessPass& pass) { return named("render pass", pass.label); }

// The bound groups against the pipeline's layout, once per change of either.
Status check_groups(HeadlessPass& pass) {
  // Set only when every check below has passed, and cleared by set_pipeline() and
  // set_bind_group(). A draw that fails here therefore leaves the next draw to check again.
  if (pass.groups_checked) return {};
  const PipelineLayoutState& layout = *state_of(pass.pipeline->descriptor.layout);
  for (size_t i = 0; i < layout.groups.size(); ++i) {
    const BindGroupLayoutState* wanted = layout.groups[i].get();
    // A layout may leave an index empty; whatever is bound there does not matter to this pipeline.
    if (!wanted) continue;
    // A layout with more groups than the pass has room for is treated as having nothing bound
    // there, which avoids reading past the end of the list.
    const HeadlessBindGroup* bound = i < pass.groups.size() ? pass.groups[i] : nullptr;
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
  // Each buffer a shader reads binds at least the bytes of its type.
  for (const auto& minimum : pass.pipeline->buffer_minimums) {
    const HeadlessBindGroup& group = *pass.groups[minimum.group];
    for (const BindGroupEntry& e : group.entries) {
      if (e.binding != minimum.binding || !e.buffer) continue;
      // An entry without a size reaches to the end of its buffer: offset 192 in a 256-byte buffer
      // binds 64 bytes, too few for a shader type of 80.
      uint64_t bound = e.size.value_or(state_of(e.buffer)->size - e.offset);
      if (bound < minimum.bytes) {
        return refuse(pass, pass_name(pass) + ": " + named("bind group", group.label) + " binds " + std::to_string(bound) +
                                " bytes at binding " + std::to_string(minimum.binding) + ", where " +
                                named("render pipeline", pass.pipeline->label) + " reads " + std::to_string(minimum.bytes));
      }
    }
  }
  pass.groups_checked = true;
  return {};
}

// The vertex buffers a draw reads, with the elements it reads of each; indexed draws
// check only the per-instance buffers, as their vertices come from the indices.
Status check_vertex_buffers(HeadlessPass& pass, bool indexed, uint32_t vertex_count, uint32_t first_vertex,
                           uint32_t instance_count, uint32_t first_instance) {
  const HeadlessRenderPipeline& pipeline = *pass.pipeline;
  const auto& layouts = pipeline.descriptor.vertex.buffers;
  for (size_t slot = 0; slot < layouts.size(); ++slot) {
    const VertexBinding& bound = pass.vertex_buffers[slot];
    // Comes before the skip for indexed draws, so a per-vertex buffer must be set for those as
    // well, even though its range is not checked.
    if (!bound.buffer) {
      return refuse(pass, pass_name(pass) + ": vertex buffer " + std::to_string(slot) + " of " +
                              named("render pipeline", pipeline.label) + " is not set");
    }
    bool per_instance = layouts[slot].step_mode == VertexStepMode::Instance;
    if (indexed && !per_instance) continue;
    uint64_t count = per_instance ? instance_count : vertex_count;
    uint64_t first = per_instance ? first_instance : first_vertex;
    // Nothing is read, and first + count - 1 would wrap when both are 0.
    if (count == 0) continue;
    uint64_t stride = layouts[slot].array_stride;
    // The last element needs only its own bytes, not a full stride. With stride 32, elements of 24
    // bytes, first 10 and count 3, the last index is 12 and the draw needs 12 * 32 + 24 = 408
    // bytes. With stride 0 every vertex or instance reads the same element.
    uint64_t needed = stride == 0 ? pipeline.element_bytes[slot] : (first + count - 1) * stride + pipeline.element_bytes[slot];
    // Compared with the range given to set_vertex_buffer(), not with the whole buffer behind it.
    if (needed > bound.size) {
      return refuse(pass, pass_name(pass) + ": the draw reads " + std::to_string(needed) + " bytes of vertex buffer " +
                              std::to_string(slot) + ", which holds " + std::to_string(bound.size) + " (" +
                              (per_instance ? "instances " : "vertices ") + std::to_string(first) + " to " +
                              std::to_string(first + count - 1) + ")");
    }
  }
  return {};
}

// Comes first in each set and draw call, because end() clears the pointer they record through. The
// encoder's flag covers a pass that was still open when finish() ran.
Status begin_call(HeadlessPass& pass) {
  if (pass.ended || pass.encoder->finished) return refuse(pass, pass_name(pass) + ": the pass has ended");
  return {};
}

Status check_draw_state(HeadlessPass& pass) {
  // Must precede check_groups(), which reads the pipeline's layout without testing for null.
  if (!pass.pipeline) return refuse(pass, pass_name(pass) + ": a draw without a pipeline");
  return check_groups(pass);
}

}  // namespace

// Accepts a pipeline only if its formats and sample count equal those of the attachments. These
// are fixed for the whole pass, so checking here once spares each draw from doing it.
Status HeadlessPass::set_pipeline(const RenderPipeline& pipeline) {
  HeadlessPass& pass = *this;
  if (auto s = begin_call(pass); !s) return s;
  const HeadlessRenderPipeline* own_pipeline = own<HeadlessRenderPipeline>(pipeline);
  if (!own_pipeline) return refuse(pass, pass_name(pass) + ": the pipeline is missing");
  const HeadlessRenderPipeline& p = *own_pipeline;
  // A lambda, so the text is put together only when a check fails.
  auto what = [&] { return pass_name(pass) + ": " + named("render pipeline", p.label); };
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
  pass.pipeline = &p;
  // The new pipeline may have another layout or larger buffer minimums, so groups that suited the
  // last one must be checked again at the next draw.
  pass.groups_checked = false;
  RecordedCommand command;
  command.kind = CommandKind::SetPipeline;
  command.object = state_of(pipeline);
  pass.pass->commands.push_back(std::move(command));
  return {};
}

Status HeadlessPass::set_bind_group(uint32_t index, const BindGroup& group) {
  HeadlessPass& pass = *this;
  if (auto s = begin_call(pass); !s) return s;
  uint32_t max_groups = uint32_t(pass.groups.size());
  if (index >= max_groups) {
    return refuse(pass, pass_name(pass) + ": bind group index " + std::to_string(index) + " is beyond the limit of " +
                            std::to_string(max_groups));
  }
  const HeadlessBindGroup* bound = own<HeadlessBindGroup>(group);
  // An empty handle is allowed and clears the index. One that is set but not recognised is an
  // error, which is why both are tested.
  if (group && !bound) return refuse(pass, pass_name(pass) + ": the bind group belongs to another graphics back end");
  if (bound) {
    // A texture is either drawn to or sampled within one pass, never both.
    for (const TextureViewState* view : bound->views) {
      // The list leaves out a read-only depth attachment, so sampling that one passes. Testing at
      // binding time is enough, since the attachments do not change during the pass.
      for (const TextureViewState* attachment : pass.attachments) {
        if (overlap(*view, *attachment)) {
          return refuse(pass, pass_name(pass) + ": " + named("bind group", bound->label) + " samples " +
                                  named("texture", view->texture->label) + ", which the pass draws to");
        }
      }
    }
  }
  // Whether the group fits the pipeline is left to the next draw, so groups and pipeline may be
  // set in either order.
  pass.groups[index] = bound;
  pass.groups_checked = false;
  RecordedCommand command;
  command.kind = CommandKind::SetBindGroup;
  command.index = index;
  if (group) command.object = state_of(group);
  pass.pass->commands.push_back(std::move(command));
  return {};
}

Status HeadlessPass::set_vertex_buffer(uint32_t slot, const Buffer& buffer, uint64_t offset,
                                            std::optional<uint64_t> size) {
  HeadlessPass& pass = *this;
  if (auto s = begin_call(pass); !s) return s;
  uint32_t max_slots = uint32_t(pass.vertex_buffers.size());
  auto what = [&] { return pass_name(pass) + ": vertex buffer " + std::to_string(slot); };
  if (slot >= max_slots) return refuse(pass, what() + " is beyond the limit of " + std::to_string(max_slots));
  RecordedCommand command;
  command.kind = CommandKind::SetVertexBuffer;
  command.index = slot;
  // An empty handle unsets the slot and is recorded as a command without an object. A later draw
  // fails only if its pipeline uses that slot.
  if (!buffer) {
    pass.vertex_buffers[slot] = VertexBinding{};
  } else {
    const HeadlessBuffer* own_buffer = own<HeadlessBuffer>(buffer);
    if (!own_buffer) return refuse(pass, what() + ": the buffer belongs to another graphics back end");
    const HeadlessBuffer& b = *own_buffer;
    if (!has_all(b.usage, BufferUsage::Vertex)) return refuse(pass, what() + ": " + named("buffer", b.label) + " lacks the vertex usage");
    if (offset % 4 != 0) return refuse(pass, what() + ": the offset " + std::to_string(offset) + " is not a multiple of 4");
    // Keeps the subtraction below from wrapping. An offset equal to the size is allowed and leaves
    // a range of 0 bytes.
    if (offset > b.size) return refuse(pass, what() + ": the offset is past the end of the buffer");
    uint64_t bytes = size.value_or(b.size - offset);
    if (offset + bytes > b.size) {
      return refuse(pass, what() + ": the range " + std::to_string(offset) + " + " + std::to_string(bytes) +
                              " is outside the buffer's " + std::to_string(b.size) + " bytes");
    }
    pass.vertex_buffers[slot] = VertexBinding{&b, offset, bytes};
    command.object = state_of(buffer);
    command.offset = offset;
    command.size = bytes;
  }
  pass.pass->commands.push_back(std::move(command));
  return {};
}

// Checks and stores the range that draw_indexed() measures against. Unlike a vertex buffer, the
// index buffer cannot be unset: an empty handle is refused.
Status HeadlessPass::set_index_buffer(const Buffer& buffer, IndexFormat format, uint64_t offset,
                                           std::optional<uint64_t> size) {
  HeadlessPass& pass = *this;
  if (auto s = begin_call(pass); !s) return s;
  auto what = [&] { return pass_name(pass) + ": the index buffer"; };
  const HeadlessBuffer* own_buffer = own<HeadlessBuffer>(buffer);
  if (!own_buffer) return refuse(pass, what() + " is missing");
  const HeadlessBuffer& b = *own_buffer;
  if (!has_all(b.usage, BufferUsage::Index)) return refuse(pass, what() + " " + named("buffer", b.label) + " lacks the index usage");
  if (format == IndexFormat::Undefined) return refuse(pass, what() + " has no index format");
  uint64_t index_bytes = format == IndexFormat::Uint16 ? 2 : 4;
  // Indices must start on a multiple of their own size: an offset of 6 is fine for 2-byte indices
  // and refused for 4-byte ones.
  if (offset % index_bytes != 0) return refuse(pass, what() + " offset is not a multiple of the index size");
  if (offset > b.size) return refuse(pass, what() + " offset is past the end of the buffer");
  uint64_t bytes = size.value_or(b.size - offset);
  if (offset + bytes > b.size) return refuse(pass, what() + " range is outside the buffer");
  pass.index_buffer = VertexBinding{&b, offset, bytes};
  pass.index_format = format;
  RecordedCommand command;
  command.kind = CommandKind::SetIndexBuffer;
  command.object = state_of(buffer);
  command.offset = offset;
  command.size = bytes;
  command.index_format = format;
  pass.pass->commands.push_back(std::move(command));
  return {};
}

Status HeadlessPass::set_viewport(float x, float y, float width, float height, float min_depth, float max_depth) {
  HeadlessPass& pass = *this;
  if (auto s = begin_call(pass); !s) return s;
  std::string what = pass_name(pass) + ": the viewport";
  // This test and the two below are negated so that NaN fails them too. A width or height of 0 is
  // accepted.
  if (!(x >= 0 && y >= 0 && width >= 0 && height >= 0)) return refuse(pass, what + " must have a non-negative origin and size");
  if (!(x + width <= float(pass.width) && y + height <= float(pass.height))) {
    return refuse(pass, what + " reaches outside the " + std::to_string(pass.width) + " x " + std::to_string(pass.height) +
                            " attachments");
  }
  if (!(min_depth >= 0 && max_depth <= 1 && min_depth <= max_depth)) {
    return refuse(pass, what + " depth range must satisfy 0 <= min <= max <= 1");
  }
  RecordedCommand command;
  command.kind = CommandKind::SetViewport;
  command.viewport = {x, y, width, height, min_depth, max_depth};
  pass.pass->commands.push_back(std::move(command));
  return {};
}

// Checks run in order of dependence: the pass is open, a pipeline with matching groups is set,
// then the vertex buffers that pipeline names cover the draw. The command is recorded only after
// all of them, and also when a count is 0.
Status HeadlessPass::draw(uint32_t vertex_count, uint32_t instance_count, uint32_t first_vertex,
                               uint32_t first_instance) {
  HeadlessPass& pass = *this;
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

Status HeadlessPass::draw_indexed(uint32_t index_count, uint32_t instance_count, uint32_t first_index,
                                       int32_t base_vertex, uint32_t first_instance) {
  HeadlessPass& pass = *this;
  if (auto s = begin_call(pass); !s) return s;
  if (auto s = check_draw_state(pass); !s) return s;
  if (!pass.index_buffer.buffer) return refuse(pass, pass_name(pass) + ": an indexed draw without an index buffer");
  // Read only after check_draw_state() has made sure there is a pipeline. Undefined means the
  // pipeline sets no strip index format, so either index size is accepted.
  IndexFormat strip = pass.pipeline->descriptor.primitive.strip_index_format;
  if (strip != IndexFormat::Undefined && strip != pass.index_format) {
    return refuse(pass, pass_name(pass) + ": the index format differs from the pipeline's strip index format");
  }
  uint64_t index_bytes = pass.index_format == IndexFormat::Uint16 ? 2 : 4;
  // Widened before adding so that the sum cannot wrap. First index 30 and count 12 with 2-byte
  // indices need 42 * 2 = 84 bytes of the range that was set.
  uint64_t needed = (uint64_t(first_index) + index_count) * index_bytes;
  if (needed > pass.index_buffer.size) {
    return refuse(pass, pass_name(pass) + ": indices " + std::to_string(first_index) + " to " +
                            std::to_string(uint64_t(first_index) + index_count) + " reach past the index buffer's " +
                            std::to_string(pass.index_buffer.size / index_bytes) + " indices");
  }
  // The vertex count and first vertex are passed as 0 because per-vertex ranges are skipped for
  // indexed draws; only the instance values are used.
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

// Closes the pass and lets the encoder take copies, another pass or finish() again. It does so
// even if the pass has failed, so the encoder is not left waiting on a broken pass.
Status HeadlessPass::end() {
  HeadlessPass& pass = *this;
  if (pass.ended) return refuse(pass, pass_name(pass) + ": ended twice");
  pass.ended = true;
  pass.encoder->pass_open = false;
  size_t& hint = pass.encoder->device->pass_command_hint;
  // Grows to the largest pass so far and stops at 65536, so one huge pass does not make all later
  // ones reserve as much. A hint of 100 after a pass of 240 commands becomes 240, and a smaller
  // pass leaves it alone.
  hint = std::min<size_t>(std::max(hint, pass.pass->commands.size()), 1 << 16);
  // The record may move when the next pass is added or finish() takes the log, so the pointer must
  // not outlive the pass. The command count above has to be read before this.
  pass.pass = nullptr;
  if (pass.error) return fail(*pass.error);
  return {};
}

}  // namespace tavorin::gpu::headless
