// Command encoders, render passes, the queue and buffer mapping of the native back
// end. Pass commands go straight to the library, which checks them when the encoder
// finishes; only empty handles and handles of another back end are caught here, as
// the library would not survive them.
#include <cstring>

#include "gpu/dawn/state.hpp"

namespace tavorin::gpu::dawn {

namespace {

// Records GPU work and sends it to the library. DawnEncoder opens passes and records copies, and
// finish() turns the recording into a DawnCommandBuffer that DawnQueue::submit takes. Failures
// caught before the library sees a command are noted in the encoder, by the encoder and by its
// DawnPass, so that finish() fails even when the caller ignored the earlier Status. The queue
// keeps at most one staged write, which its next write or submission uploads first, so writes keep
// their order. DawnBuffer maps a buffer for reading through a callback, and mapped_range() gives
// out its bytes until unmap() or destroy().
c::Enum load_of(LoadOp op) { return op == LoadOp::Clear ? c::load_op::Clear : c::load_op::Load; }
c::Enum store_of(StoreOp op) { return op == StoreOp::Store ? c::store_op::Store : c::store_op::Discard; }

}  // namespace

Result<RenderPassEncoder> DawnEncoder::begin_render_pass(const RenderPassDescriptor& d) {
  std::string what = named("render pass", d.label);
  // Records the text in the encoder as well as returning it, so a pass that could not begin also
  // makes finish() fail.
  auto refuse = [&](std::string text) -> Result<RenderPassEncoder> {
    note(text);
    return fail(std::move(text));
  };
  if (finished) return refuse(what + ": the command encoder has finished");
  std::vector<c::RenderPassColorAttachment> colors;
  for (size_t i = 0; i < d.color_attachments.size(); ++i) {
    const RenderPassColorAttachment& a = d.color_attachments[i];
    auto* view = own<DawnTextureView>(a.view);
    if (!view) return refuse(what + ", colour attachment " + std::to_string(i) + ": the view is missing");
    auto* resolve = own<DawnTextureView>(a.resolve_target);
    // An empty resolve target is allowed and goes on as null. Only a handle that is set but that
    // own() turns down is refused.
    if (a.resolve_target && !resolve) {
      return refuse(what + ", colour attachment " + std::to_string(i) + ": the resolve target belongs to another back end");
    }
    c::RenderPassColorAttachment n{};
    n.view = view->handle;
    // The zero left by the initialiser would name slice 0 of a 3D view. WebGPU wants the slice
    // undefined for views of other dimensions.
    n.depth_slice = c::depth_slice_undefined;
    n.resolve_target = resolve ? resolve->handle : nullptr;
    n.load_op = load_of(a.load_op);
    n.store_op = store_of(a.store_op);
    n.clear_value = {a.clear_value.r, a.clear_value.g, a.clear_value.b, a.clear_value.a};
    colors.push_back(n);
  }
  c::RenderPassDepthStencilAttachment depth{};
  if (d.depth_stencil_attachment) {
    const RenderPassDepthStencilAttachment& a = *d.depth_stencil_attachment;
    auto* view = own<DawnTextureView>(a.view);
    if (!view) return refuse(what + ", depth attachment: the view is missing");
    depth.view = view->handle;
    // A read-only depth takes no operations; a clear asked of one is passed on for the
    // library to refuse.
    bool read_only = a.depth_read_only;
    depth.depth_load_op = read_only && a.depth_load_op == LoadOp::Load ? c::load_op::Undefined : load_of(a.depth_load_op);
    // A read-only depth drops the store operation asked for, whichever it was, while the load
    // operation above is dropped only when it is Load.
    depth.depth_store_op = read_only ? c::store_op::Undefined : store_of(a.depth_store_op);
    depth.depth_clear_value = a.depth_clear_value;
    depth.depth_read_only = read_only;
  }
  c::RenderPassDescriptor native{};
  native.label = view_of(d.label);
  native.color_attachment_count = colors.size();
  // Taken after the loop, since push_back may move the elements. The array and the depth struct
  // are locals and need to last only until the begin call returns.
  native.color_attachments = colors.data();
  native.depth_stencil_attachment = d.depth_stencil_attachment ? &depth : nullptr;
  auto pass = std::make_shared<DawnPass>();
  pass->label = d.label;
  pass->device = device;
  // A plain pointer into the device's context, kept valid by the device reference stored just
  // above.
  pass->procs = &device->procs();
  // Keeps the encoder alive as long as the pass, which writes its refusals into it.
  pass->encoder = std::static_pointer_cast<DawnEncoder>(shared_from_this());
  pass->handle = device->procs().wgpuCommandEncoderBeginRenderPass(handle, &native);
  return RenderPassEncoder(pass);
}

Status DawnEncoder::copy_buffer_to_buffer(const Buffer& source, uint64_t source_offset, const Buffer& destination,
                                          uint64_t destination_offset, uint64_t size) {
  auto* from = own<DawnBuffer>(source);
  auto* to = own<DawnBuffer>(destination);
  // Offsets, size and usage are left to the library. Only the handles are tested, because from and
  // to are read just below.
  if (!from || !to) {
    std::string text = named("command encoder", label) + ": the buffer copy has a buffer missing or of another back end";
    note(text);
    return fail(text);
  }
  device->procs().wgpuCommandEncoderCopyBufferToBuffer(handle, from->handle, source_offset, to->handle,
                                                       destination_offset, size);
  return {};
}

Status DawnEncoder::copy_texture_to_buffer(const TexelCopyTextureInfo& source, const TexelCopyBufferInfo& destination,
                                           const Extent3D& size) {
  auto* from = own<DawnTexture>(source.texture);
  auto* to = own<DawnBuffer>(destination.buffer);
  if (!from || !to) {
    std::string text = named("command encoder", label) + ": the texture copy has a texture or buffer missing or of another back end";
    note(text);
    return fail(text);
  }
  c::TexelCopyTextureInfo texture{from->handle, source.mip_level, {source.origin.x, source.origin.y, source.origin.z},
                                  to_c(source.aspect)};
  c::TexelCopyBufferInfo buffer{};
  buffer.layout.offset = destination.layout.offset;
  // webgpu.h takes UINT32_MAX as "no stride given". A zero would be read as a real stride, so an
  // absent value must not become 0.
  buffer.layout.bytes_per_row = destination.layout.bytes_per_row.value_or(UINT32_MAX);
  buffer.layout.rows_per_image = destination.layout.rows_per_image.value_or(UINT32_MAX);
  buffer.buffer = to->handle;
  c::Extent3D extent{size.width, size.height, size.depth_or_array_layers};
  device->procs().wgpuCommandEncoderCopyTextureToBuffer(handle, &texture, &buffer, &extent);
  return {};
}

Result<CommandBuffer> DawnEncoder::finish() {
  std::string what = named("command encoder", label);
  if (finished) return fail(what + ": finished twice");
  // Set before the steps that can fail, so an encoder whose finish failed cannot be finished again
  // either.
  finished = true;
  if (auto lost = device->lost_text()) return fail(what + ": " + *lost);
  device->push_scopes();
  c::CommandBufferDescriptor native{};
  native.label = view_of(label);
  c::CommandBuffer made = device->procs().wgpuCommandEncoderFinish(handle, &native);
  // Popped before any return, so that each push_scopes() here is matched whatever the outcome.
  auto library_error = device->pop_scopes();
  // The library is asked to finish even when an error was noted earlier. The noted error is the
  // one reported, since the library's complaint may only follow from the command that was held
  // back. For example, a refused set_pipeline can leave a later draw without a pipeline.
  if (error || library_error) {
    // No DawnCommandBuffer has taken this handle yet, so nothing else would release it.
    if (made) device->procs().wgpuCommandBufferRelease(made);
    return fail(error ? *error : what + ": " + *library_error);
  }
  auto buffer = std::make_shared<DawnCommandBuffer>();
  buffer->label = label;
  buffer->device = device;
  buffer->handle = made;
  return CommandBuffer(buffer);
}

// ---------------------------------------------------------------------------------
// Render pass

Status DawnPass::refuse(std::string text) {
  // The encoder keeps only its first note, so later refusals in the same pass do not replace the
  // text that finish() reports.
  encoder->note(text);
  return fail(std::move(text));
}

void DawnPass::bind(uint32_t index, const DawnBindGroup* group) {
  c::BindGroup chosen = group ? group->handle : nullptr;
  // Swaps between group and twin when the same group is given again. With group G and twin T at
  // index 0, the first bind gives G, the next finds G in bound_handles and gives T, and the one
  // after finds T and gives G. The library thus sees a changed group set each time.
  if (index < bound_handles.size() && group && group->twin && bound_handles[index] == chosen) chosen = group->twin;
  procs->wgpuRenderPassEncoderSetBindGroup(handle, index, chosen, 0, nullptr);
  // The bound keeps a wild index from growing the vectors: index 4000000000 still reaches the
  // library, which judges it, but is not remembered. set_bind_group uses the same bound, so the
  // two vectors agree on what they track.
  if (index < 64) {
    if (bound_handles.size() <= index) bound_handles.resize(index + 1, nullptr);
    bound_handles[index] = chosen;
  }
}

Status DawnPass::set_pipeline(const RenderPipeline& pipeline) {
  auto* own_pipeline = own<DawnRenderPipeline>(pipeline);
  if (!own_pipeline) return refuse(named("render pass", label) + ": the pipeline is missing");
  // Must come before the groups are bound again, as their textures are to be applied for this
  // pipeline.
  procs->wgpuRenderPassEncoderSetPipeline(handle, own_pipeline->handle);
  // The groups bound before are given again for the new pipeline's texture units; only
  // groups with a twin (OpenGL ES) need that, elsewhere a group stays bound across
  // pipeline changes.
  for (uint32_t index = 0; index < bound_groups.size(); ++index) {
    auto* group = own<DawnBindGroup>(bound_groups[index]);
    if (group && group->twin) bind(index, group);
  }
  return {};
}

Status DawnPass::set_bind_group(uint32_t index, const BindGroup& group) {
  auto* own_group = own<DawnBindGroup>(group);
  // An empty group is a valid request to unbind the index, so only a set handle of another back
  // end is refused.
  if (group && !own_group) return refuse(named("render pass", label) + ": the bind group belongs to another back end");
  bind(index, own_group);
  if (index < 64) {
    if (bound_groups.size() <= index) bound_groups.resize(index + 1);
    // An empty group is stored too. Otherwise the next set_pipeline would bring back the group
    // that was just unbound.
    bound_groups[index] = group;
  }
  return {};
}

Status DawnPass::set_vertex_buffer(uint32_t slot, const Buffer& buffer, uint64_t offset, std::optional<uint64_t> size) {
  auto* own_buffer = own<DawnBuffer>(buffer);
  // As with bind groups, an empty handle clears the slot. An index buffer, in contrast, must be
  // present.
  if (buffer && !own_buffer) return refuse(named("render pass", label) + ": the vertex buffer belongs to another back end");
  procs->wgpuRenderPassEncoderSetVertexBuffer(handle, slot, own_buffer ? own_buffer->handle : nullptr, offset,
                                              size.value_or(c::whole_size));
  return {};
}

Status DawnPass::set_index_buffer(const Buffer& buffer, IndexFormat format, uint64_t offset,
                                  std::optional<uint64_t> size) {
  auto* own_buffer = own<DawnBuffer>(buffer);
  if (!own_buffer) return refuse(named("render pass", label) + ": the index buffer is missing");
  procs->wgpuRenderPassEncoderSetIndexBuffer(handle, own_buffer->handle, to_c(format), offset,
                                             size.value_or(c::whole_size));
  return {};
}

Status DawnPass::set_viewport(float x, float y, float width, float height, float min_depth, float max_depth) {
  // The success returned here and by the draw calls means only that the command was passed on. A
  // bad rectangle or vertex range shows up later, as the error of DawnEncoder::finish.
  procs->wgpuRenderPassEncoderSetViewport(handle, x, y, width, height, min_depth, max_depth);
  return {};
}

Status DawnPass::draw(uint32_t vertex_count, uint32_t instance_count, uint32_t first_vertex, uint32_t first_instance) {
  procs->wgpuRenderPassEncoderDraw(handle, vertex_count, instance_count, first_vertex, first_instance);
  return {};
}

Status DawnPass::draw_indexed(uint32_t index_count, uint32_t instance_count, uint32_t first_index, int32_t base_vertex,
                              uint32_t first_instance) {
  procs->wgpuRenderPassEncoderDrawIndexed(handle, index_count, instance_count, first_index, base_vertex, first_instance);
  return {};
}

Status DawnPass::end() {
  // A second end is kept from the library but still noted in the encoder, so it makes finish()
  // fail.
  if (ended) return refuse(named("render pass", label) + ": ended twice");
  ended = true;
  procs->wgpuRenderPassEncoderEnd(handle);
  return {};
}

// ---------------------------------------------------------------------------------
// Queue

Status DawnQueue::flush() {
  if (!staged_buffer) return {};
  // The staged handle is emptied before write_buffer runs, because write_buffer calls flush()
  // first. That inner call finds nothing staged and returns, where it would otherwise recurse
  // without end. It also means a staged write that fails is dropped and not tried again.
  Buffer buffer = std::move(staged_buffer);
  staged_buffer = Buffer();
  return write_buffer(buffer, staged_offset, staged);
}

Status DawnQueue::write_buffer(const Buffer& buffer, uint64_t offset, std::span<const uint8_t> data) {
  // Uploads an earlier staged write first, to keep the order of the calls. If that one fails, its
  // error is returned and the new data is not written.
  if (auto s = flush(); !s) return s;
  auto* own_buffer = own<DawnBuffer>(buffer);
  if (!own_buffer) return fail("the queue write has no buffer of this back end");
  std::string what = "the queue write to " + named("buffer", own_buffer->label);
  if (auto lost = device->lost_text()) return fail(what + ": " + *lost);
  // The scopes bring the library's validation error back from this very call, in place of a later
  // uncaptured report.
  device->push_scopes();
  device->procs().wgpuQueueWriteBuffer(handle, own_buffer->handle, offset, data.data(), data.size());
  if (auto error = device->pop_scopes()) return fail(what + ": " + *error);
  return {};
}

Result<std::span<uint8_t>> DawnQueue::write_buffer_with(const Buffer& buffer, uint64_t offset, uint64_t size) {
  // The old staged bytes must be uploaded before the resize below reuses their memory.
  if (auto s = flush(); !s) return fail(s.error());
  auto* own_buffer = own<DawnBuffer>(buffer);
  if (!own_buffer) return fail("the queue write has no buffer of this back end");
  std::string what = "the staged queue write to " + named("buffer", own_buffer->label);
  if (size == 0) return fail(what + " is empty");
  // Checked here because the library sees the write only at the next queue call, too late to blame
  // this one. Subtracting after the offset test avoids overflow in offset + size. For a buffer of
  // 256 bytes, offset 240 with size 16 passes (16 > 16 is false), and size 20 is refused.
  if (offset % 4 != 0 || size % 4 != 0 || offset > own_buffer->size || size > own_buffer->size - offset) {
    return fail(what + ": " + std::to_string(offset) + " + " + std::to_string(size) + " bytes are unaligned or reach past its " +
                std::to_string(own_buffer->size));
  }
  staged.resize(size);
  staged_buffer = buffer;
  staged_offset = offset;
  // The caller fills this span before its next call on the queue, which uploads it and may move
  // the memory. Bytes left from an earlier staged write can still be in it, so the whole span
  // should be written.
  return std::span<uint8_t>(staged.data(), staged.size());
}

Status DawnQueue::write_texture(const TexelCopyTextureInfo& destination, std::span<const uint8_t> data,
                                const TexelCopyBufferLayout& layout, const Extent3D& size) {
  if (auto s = flush(); !s) return s;
  auto* texture = own<DawnTexture>(destination.texture);
  if (!texture) return fail("the queue write has no texture of this back end");
  std::string what = "the queue write to " + named("texture", texture->label);
  if (auto lost = device->lost_text()) return fail(what + ": " + *lost);
  c::TexelCopyTextureInfo target{texture->handle, destination.mip_level,
                                 {destination.origin.x, destination.origin.y, destination.origin.z},
                                 to_c(destination.aspect)};
  c::TexelCopyBufferLayout native{layout.offset, layout.bytes_per_row.value_or(UINT32_MAX),
                                  layout.rows_per_image.value_or(UINT32_MAX)};
  c::Extent3D extent{size.width, size.height, size.depth_or_array_layers};
  device->push_scopes();
  device->procs().wgpuQueueWriteTexture(handle, &target, data.data(), data.size(), &native, &extent);
  if (auto error = device->pop_scopes()) return fail(what + ": " + *error);
  return {};
}

Status DawnQueue::submit(std::span<const CommandBuffer> command_buffers) {
  // Staged data goes up before the commands, so that they read it. An empty list of command
  // buffers still uploads it.
  if (auto s = flush(); !s) return s;
  std::vector<c::CommandBuffer> native;
  native.reserve(command_buffers.size());
  for (const CommandBuffer& buffer : command_buffers) {
    auto* own_buffer = own<DawnCommandBuffer>(buffer);
    // Returning from inside the loop means one bad entry stops the whole submission, before the
    // library is given any of it.
    if (!own_buffer) return fail("the submission holds an empty command buffer or one of another back end");
    native.push_back(own_buffer->handle);
  }
  if (auto lost = device->lost_text()) return fail("the submission: " + *lost);
  device->push_scopes();
  device->procs().wgpuQueueSubmit(handle, native.size(), native.data());
  if (auto error = device->pop_scopes()) return fail("the submission: " + *error);
  return {};
}

// ---------------------------------------------------------------------------------
// Buffers

void DawnBuffer::destroy() {
  destroyed = true;
  mapped = false;
  // The pointer belongs to the mapping, which ends with the buffer. Clearing it makes
  // mapped_range() refuse from here on.
  mapped_bytes = nullptr;
  device->procs().wgpuBufferDestroy(handle);
}

Pending<void> DawnBuffer::map_async(MapMode, uint64_t offset, uint64_t bytes) {
  std::string what = "mapping " + named("buffer", label);
  if (mapped) return Pending<void>(Status(fail(what + ": it is mapped already")));
  if (auto lost = device->lost_text()) return Pending<void>(Status(fail(what + ": " + *lost)));
  // What the callback needs after this method has returned. The answer is shared with the Pending
  // and stays empty until the callback fills it. The buffer is held weakly, so a map in flight
  // does not keep it alive.
  struct Waiting {
    std::shared_ptr<std::optional<Status>> answer = std::make_shared<std::optional<Status>>();
    std::string what;
    std::weak_ptr<DawnBuffer> buffer;
    uint64_t offset = 0, size = 0;
  };
  auto* waiting = new Waiting{};
  waiting->what = what;
  waiting->buffer = std::static_pointer_cast<DawnBuffer>(shared_from_this());
  waiting->offset = offset;
  waiting->size = bytes;
  // Copied out now, because the callback frees waiting and may run before this method returns.
  auto answer = waiting->answer;
  c::BufferMapCallbackInfo callback{};
  callback.mode = c::callback_mode::AllowProcessEvents;
  callback.callback = [](c::Enum status, c::StringView message, void* user, void*) {
    // Takes over the object allocated with new, so it is freed on both branches.
    std::unique_ptr<Waiting> w(static_cast<Waiting*>(user));
    auto buffer = w->buffer.lock();
    // A map that succeeded after its buffer went away is answered as a failure, since no one is
    // left to hold the bytes.
    if (status == c::map_status::Success && buffer) {
      buffer->mapped = true;
      buffer->mapped_offset = w->offset;
      buffer->mapped_size = w->size;
      // Points at the start of the mapped range, not of the buffer, so mapped_range() subtracts
      // mapped_offset. It may come back null, which mapped_range() tests for.
      buffer->mapped_bytes = static_cast<const uint8_t*>(
          buffer->device->procs().wgpuBufferGetConstMappedRange(buffer->handle, size_t(w->offset), size_t(w->size)));
      *w->answer = Status{};
    } else {
      *w->answer = Status(fail(w->what + ": " + one_line(text_of(message))));
    }
  };
  callback.userdata1 = waiting;
  device->push_scopes();
  device->procs().wgpuBufferMapAsync(handle, c::map_mode::Read, size_t(offset), size_t(bytes), callback);
  if (auto error = device->pop_scopes()) {
    // The callback still comes, with a failure; it frees what it was given.
    return Pending<void>(Status(fail(what + ": " + *error)));
  }
  std::shared_ptr<Context> context = device->context;
  // The function given to the Pending drives the library's events, which is how the callback gets
  // to run. It holds the context, so the instance outlasts the wait.
  return Pending<void>(answer, [context] { context->process_events(); });
}

Result<std::span<const uint8_t>> DawnBuffer::mapped_range(uint64_t offset, uint64_t bytes) const {
  if (!mapped || !mapped_bytes) return fail(named("buffer", label) + " is not mapped");
  // Written with subtractions that cannot wrap, as each is guarded by the test before it. With
  // 1024 bytes mapped from offset 256, a request for 512 at 768 passes (512 > 512 is false) and
  // starts 512 bytes into mapped_bytes. The same request at 772 is refused.
  if (offset < mapped_offset || bytes > mapped_size || offset - mapped_offset > mapped_size - bytes) {
    return fail(named("buffer", label) + ": the range is outside what is mapped");
  }
  return std::span<const uint8_t>(mapped_bytes + (offset - mapped_offset), bytes);
}

void DawnBuffer::unmap() {
  if (!handle) return;
  // Spans handed out by mapped_range() point into the mapping and must not be used after this.
  mapped = false;
  mapped_bytes = nullptr;
  device->procs().wgpuBufferUnmap(handle);
}

}  // namespace tavorin::gpu::dawn
