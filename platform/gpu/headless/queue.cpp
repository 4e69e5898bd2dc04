// The queue (writes and submission) and the surface with its panel readback.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gpu/headless/state.hpp"

namespace tavorin::gpu::headless {

namespace {

// The rules both buffer write calls share. State and usage come before alignment and range, so a
// destroyed buffer is reported as such whatever the offset.
Status check_buffer_write(const HeadlessBuffer& b, uint64_t offset, uint64_t size) {
  // A function rather than a string, so that the text is built only when a check fails and an
  // accepted write does not pay for it.
  auto what = [&] { return "the queue write to " + named("buffer", b.label); };
  if (b.destroyed) return fail(what() + ": the buffer was destroyed");
  if (b.mapped) return fail(what() + ": the buffer is mapped");
  if (!has_all(b.usage, BufferUsage::CopyDst)) return fail(what() + ": the buffer lacks the copy-destination usage");
  // The size counts as well as the offset: 10 bytes of data have to be padded to 12 by the caller.
  if (offset % 4 != 0 || size % 4 != 0) {
    return fail(what() + ": the offset " + std::to_string(offset) + " and size " + std::to_string(size) +
                " must be multiples of 4");
  }
  // Written as a subtraction because offset + size could wrap around in 64 bits. The first half
  // guarantees that b.size - offset does not go below zero. In a 256-byte buffer, 8 bytes at 252
  // are refused, since only 4 remain.
  if (offset > b.size || size > b.size - offset) {
    return fail(what() + ": " + std::to_string(offset) + " + " + std::to_string(size) + " bytes reach past its " +
                std::to_string(b.size));
  }
  return {};
}

// The cast is unchecked, so the view must come from this back end.
HeadlessTexture& texture_of(const TextureView& view) { return static_cast<HeadlessTexture&>(*state_of(view)->texture); }

// Runs a pass's clears and resolves on its attachments' contents.
void execute(const RecordedPass& pass) {
  // A clear drops the stored bytes and notes the value instead, so its cost does not grow with the
  // texture. Readers go through materialize to get actual bytes. Only the view's base mip level
  // and base layer are affected.
  auto clear = [](const TextureView& view, const std::array<double, 4>& value) {
    TextureViewState& v = *state_of(view);
    Subresource& s = texture_of(view).sub(v.base_mip_level, v.base_array_layer);
    s.bytes.clear();
    s.clear = value;
  };
  // The steps follow the order of a real pass: clear on load, resolve, then discard on store.
  // Discarding before the resolve would hand the resolve target zeros. The pass's draw commands
  // are not carried out, so only these steps change an attachment.
  for (const auto& a : pass.color_attachments) {
    if (a.load_op == LoadOp::Clear) {
      clear(a.view, {a.clear_value.r, a.clear_value.g, a.clear_value.b, a.clear_value.a});
    }
    // Resolving copies the whole subresource, its bytes and any noted clear value alike; no
    // samples are averaged.
    if (a.resolve_target) {
      TextureViewState& from = *state_of(a.view);
      TextureViewState& to = *state_of(a.resolve_target);
      texture_of(a.resolve_target).sub(to.base_mip_level, to.base_array_layer) =
          texture_of(a.view).sub(from.base_mip_level, from.base_array_layer);
    }
    // Discarded contents become zero, so a later read gives a repeatable result rather than
    // leftovers.
    if (a.store_op == StoreOp::Discard) clear(a.view, {0, 0, 0, 0});
  }
  // Depth uses the same clear record as colour, with the depth value in the first component and
  // zeros in the rest.
  if (const auto& d = pass.depth_stencil_attachment) {
    if (d->load_op == LoadOp::Clear) clear(d->view, {d->clear_value, 0, 0, 0});
    if (d->store_op == StoreOp::Discard) clear(d->view, {0, 0, 0, 0});
  }
}

// Copies from a buffer if one is recorded, otherwise from a texture. The handles, and for a
// texture source the row pitch and rows per image, are dereferenced untested here, so a recorded
// copy must already carry them.
void execute(const RecordedCopy& copy) {
  HeadlessBuffer& to = *own<HeadlessBuffer>(copy.destination);
  if (copy.source_buffer) {
    const HeadlessBuffer& from = *own<HeadlessBuffer>(copy.source_buffer);
    std::memcpy(to.data.data() + copy.destination_layout.offset, from.data.data() + copy.source_offset, copy.size);
    return;
  }
  HeadlessTexture& from = *own<HeadlessTexture>(copy.source_texture.texture);
  const FormatInfo& info = format_info(from.descriptor.format);
  uint32_t mip = copy.source_texture.mip_level;
  const Origin3D& o = copy.source_texture.origin;
  // The source row is counted in blocks and rounded up, because a level's edge may hold partial
  // blocks. A level 10 texels wide with 4-wide blocks of 8 bytes has 3 blocks, or 24 bytes, per
  // row.
  uint64_t mip_row_bytes = uint64_t((from.mip_width(mip) + info.block_width - 1) / info.block_width) * info.block_bytes;
  // The copied part rounds down instead, so the extent is expected to be a whole number of blocks.
  uint64_t row_bytes = uint64_t(copy.extent.width / info.block_width) * info.block_bytes;
  uint64_t rows = copy.extent.height / info.block_height;
  uint64_t pitch = *copy.destination_layout.bytes_per_row;
  // Distance between layers in the destination, with rows counted in blocks. A pitch of 256 and 64
  // rows per image put layer 1 at byte 16384 after the offset.
  uint64_t image = pitch * *copy.destination_layout.rows_per_image;
  for (uint32_t layer = 0; layer < copy.extent.depth_or_array_layers; ++layer) {
    // The source may have been cleared and hold no bytes, so they are produced first. The origin's
    // z chooses the first array layer.
    const std::vector<uint8_t>& bytes = from.materialize(mip, o.z + layer);
    for (uint64_t row = 0; row < rows; ++row) {
      // Only the row's own bytes are written; padding up to the pitch keeps what the destination
      // held before.
      std::memcpy(to.data.data() + copy.destination_layout.offset + layer * image + row * pitch,
                  bytes.data() + (o.y / info.block_height + row) * mip_row_bytes + uint64_t(o.x / info.block_width) * info.block_bytes,
                  row_bytes);
    }
  }
}

// A submission may not use what was destroyed or is mapped.
std::optional<std::string> unusable(const RecordedCommandBuffer& log) {
  // A null buffer is no problem here: a bind group entry may hold a texture or sampler instead,
  // and a copy from a texture has no source buffer.
  auto buffer = [](const HeadlessBuffer* b) -> std::optional<std::string> {
    if (b && b->destroyed) return named("buffer", b->label) + " was destroyed";
    if (b && b->mapped) return named("buffer", b->label) + " is mapped";
    return std::nullopt;
  };
  auto texture = [](const TextureState* t) -> std::optional<std::string> {
    if (t && t->destroyed) return named("texture", t->label) + " was destroyed";
    return std::nullopt;
  };
  for (const RecordedPass& pass : log.passes) {
    for (const auto& a : pass.color_attachments) {
      if (auto e = texture(state_of(a.view)->texture.get())) return e;
      if (a.resolve_target) {
        if (auto e = texture(state_of(a.resolve_target)->texture.get())) return e;
      }
    }
    if (pass.depth_stencil_attachment) {
      if (auto e = texture(state_of(pass.depth_stencil_attachment->view)->texture.get())) return e;
    }
    // The object's type follows from the command kind, and the casts below trust that pairing.
    // Commands that carry no object have nothing to test.
    for (const RecordedCommand& c : pass.commands) {
      if (!c.object) continue;
      if (c.kind == CommandKind::SetVertexBuffer || c.kind == CommandKind::SetIndexBuffer) {
        if (auto e = buffer(static_cast<const HeadlessBuffer*>(c.object.get()))) return e;
      } else if (c.kind == CommandKind::SetBindGroup) {
        // A bind group is opened up because its buffers and textures can be destroyed or mapped
        // after the group was made and recorded.
        for (const BindGroupEntry& entry : static_cast<const HeadlessBindGroup*>(c.object.get())->entries) {
          if (auto e = buffer(own<HeadlessBuffer>(entry.buffer))) return e;
          if (entry.texture_view) {
            if (auto e = texture(state_of(entry.texture_view)->texture.get())) return e;
          }
        }
      }
    }
  }
  for (const RecordedCopy& copy : log.copies) {
    if (auto e = buffer(own<HeadlessBuffer>(copy.destination))) return e;
    if (auto e = buffer(own<HeadlessBuffer>(copy.source_buffer))) return e;
    if (copy.source_texture.texture) {
      if (auto e = texture(state_of(copy.source_texture.texture).get())) return e;
    }
  }
  return std::nullopt;
}

}  // namespace

// The bytes are in place on return, so passes and copies submitted later see them. An empty write
// passes the checks if its offset is valid and changes nothing.
Status HeadlessQueue::write_buffer(const Buffer& buffer, uint64_t offset, std::span<const uint8_t> data) {
  if (device->destroyed) return fail("the queue write: the graphics device was lost");
  HeadlessBuffer* own_buffer = own<HeadlessBuffer>(buffer);
  if (!own_buffer) return fail("the queue write has no buffer of this back end");
  HeadlessBuffer& b = *own_buffer;
  if (auto s = check_buffer_write(b, offset, data.size()); !s) return s;
  // Nothing runs on another timeline here, so the bytes go straight into the buffer:
  // the one copy a write costs.
  if (!data.empty()) std::memcpy(b.data.data() + offset, data.data(), data.size());
  return {};
}

// Gives the caller a window onto the buffer's own storage to fill in place, so there is no staging
// copy and no closing call. The span does not keep the buffer alive and is valid only as long as
// that storage is.
Result<std::span<uint8_t>> HeadlessQueue::write_buffer_with(const Buffer& buffer, uint64_t offset, uint64_t size) {
  if (device->destroyed) return fail("the queue write: the graphics device was lost");
  HeadlessBuffer* own_buffer = own<HeadlessBuffer>(buffer);
  if (!own_buffer) return fail("the queue write has no buffer of this back end");
  HeadlessBuffer& b = *own_buffer;
  if (auto s = check_buffer_write(b, offset, size); !s) return fail(s.error());
  // Unlike write_buffer, an empty request is refused, since there would be no bytes to hand out.
  if (size == 0) return fail("the staged queue write to " + named("buffer", b.label) + " is empty");
  return std::span<uint8_t>(b.data.data() + offset, size);
}

// Tests the texture, then the region, then the layout of the caller's data, and touches the
// texture only after all of them pass, so a refused write leaves it as it was.
Status HeadlessQueue::write_texture(const TexelCopyTextureInfo& destination, std::span<const uint8_t> data,
                                   const TexelCopyBufferLayout& layout, const Extent3D& size) {
  if (device->destroyed) return fail("the queue write: the graphics device was lost");
  HeadlessTexture* own_texture = own<HeadlessTexture>(destination.texture);
  if (!own_texture) return fail("the queue write has no texture of this back end");
  HeadlessTexture& t = *own_texture;
  const TextureDescriptor& d = t.descriptor;
  const FormatInfo& info = format_info(d.format);
  std::string what = "the queue write to " + named("texture", t.label);
  if (t.destroyed) return fail(what + ": the texture was destroyed");
  if (!has_all(d.usage, TextureUsage::CopyDst)) return fail(what + ": the texture lacks the copy-destination usage");
  if (d.sample_count != 1) return fail(what + ": a multisampled texture cannot be written");
  if (info.depth) return fail(what + ": " + std::string(name_of(d.format)) + " cannot be written by the queue");
  if (destination.mip_level >= d.mip_level_count) {
    return fail(what + ": mip level " + std::to_string(destination.mip_level) + " of " + std::to_string(d.mip_level_count));
  }
  const Origin3D& o = destination.origin;
  // Formats with 1 x 1 blocks always pass. With 4 x 4 blocks, a width of 8 at x = 4 is fine, but x
  // = 2 would split a block.
  if (o.x % info.block_width != 0 || o.y % info.block_height != 0 || size.width % info.block_width != 0 ||
      size.height % info.block_height != 0) {
    return fail(what + ": a " + std::string(name_of(d.format)) + " copy must cover whole 4 x 4 blocks, not " +
                std::to_string(size.width) + " x " + std::to_string(size.height) + " at (" + std::to_string(o.x) + ", " +
                std::to_string(o.y) + ")");
  }
  // The mip level's size in whole blocks: a copy may cover the partial blocks of a
  // small level's edge.
  uint32_t mip_width = t.mip_width(destination.mip_level);
  uint32_t mip_height = t.mip_height(destination.mip_level);
  // Rounds the level up to whole blocks. A level 10 texels wide with 4-wide blocks counts as 12,
  // so a copy 12 wide is accepted there.
  uint64_t physical_width = (uint64_t(mip_width) + info.block_width - 1) / info.block_width * info.block_width;
  uint64_t physical_height = (uint64_t(mip_height) + info.block_height - 1) / info.block_height * info.block_height;
  // The sums are made in 64 bits so that a large origin plus size cannot wrap and look small. The
  // layer count is compared unscaled, as array layers do not shrink with the mip level.
  if (uint64_t(o.x) + size.width > physical_width || uint64_t(o.y) + size.height > physical_height ||
      uint64_t(o.z) + size.depth_or_array_layers > d.size.depth_or_array_layers) {
    return fail(what + ": " + std::to_string(size.width) + " x " + std::to_string(size.height) + " x " +
                std::to_string(size.depth_or_array_layers) + " at (" + std::to_string(o.x) + ", " + std::to_string(o.y) +
                ", " + std::to_string(o.z) + ") reaches outside mip level " + std::to_string(destination.mip_level) + " (" +
                std::to_string(mip_width) + " x " + std::to_string(mip_height) + " x " +
                std::to_string(d.size.depth_or_array_layers) + ")");
  }
  uint64_t blocks_wide = size.width / info.block_width;
  uint64_t blocks_high = size.height / info.block_height;
  uint64_t row_bytes = blocks_wide * info.block_bytes;
  uint32_t layers = size.depth_or_array_layers;
  // The distance between rows matters only if there is a second row to find, so a single row of a
  // single layer may leave it out.
  if ((blocks_high > 1 || layers > 1) && !layout.bytes_per_row) {
    return fail(what + ": a copy of several rows needs bytes per row");
  }
  // Left out, the rows count as tightly packed.
  uint64_t bytes_per_row = layout.bytes_per_row.value_or(uint32_t(row_bytes));
  if (layout.bytes_per_row && blocks_high > 0 && bytes_per_row < row_bytes) {
    return fail(what + ": " + std::to_string(bytes_per_row) + " bytes per row are fewer than a row's " +
                std::to_string(row_bytes));
  }
  if (layers > 1 && !layout.rows_per_image) return fail(what + ": a copy of several layers needs rows per image");
  // Counted in rows of blocks, not texels: a copy 16 texels high in a format with 4 x 4 blocks has
  // 4.
  uint64_t rows_per_image = layout.rows_per_image.value_or(uint32_t(blocks_high));
  if (layout.rows_per_image && rows_per_image < blocks_high) {
    return fail(what + ": " + std::to_string(rows_per_image) + " rows per image are fewer than the copy's " +
                std::to_string(blocks_high));
  }
  // An empty copy succeeds once its region and layout are found valid. It must stop here, because
  // the unsigned layers - 1 and blocks_high - 1 below would wrap around.
  if (blocks_wide == 0 || blocks_high == 0 || layers == 0) return {};
  // The last layer needs no padding rows and the last row no padding bytes. Two layers of 3 rows
  // with 100 bytes each, at 256 bytes per row and 4 rows per image, need 1024 + 512 + 100 = 1636
  // bytes from an offset of 0.
  uint64_t needed = layout.offset + bytes_per_row * rows_per_image * (layers - 1) + bytes_per_row * (blocks_high - 1) +
                    row_bytes;
  // The offset is also tested alone, since a huge one could make the sum wrap to a small number.
  if (layout.offset > data.size() || needed > data.size()) {
    return fail(what + ": the copy needs " + std::to_string(needed) + " bytes, the data holds " +
                std::to_string(data.size()));
  }
  uint64_t mip_row_bytes = (physical_width / info.block_width) * info.block_bytes;
  uint64_t mip_rows = physical_height / info.block_height;
  bool whole = o.x == 0 && o.y == 0 && size.width == physical_width && size.height == physical_height;
  for (uint32_t layer = 0; layer < layers; ++layer) {
    const uint8_t* source = data.data() + layout.offset + bytes_per_row * rows_per_image * layer;
    Subresource& sub = t.sub(destination.mip_level, o.z + layer);
    // Everything in the level is replaced, so the old contents need not be produced first. The
    // noted clear value has to go, as the new bytes are now what the level holds. Padded rows
    // cannot take this path, because the padding would be stored too.
    if (whole && bytes_per_row == row_bytes) {
      // A whole level from packed rows: one copy into the texture's storage.
      sub.clear.reset();
      sub.bytes.assign(source, source + row_bytes * blocks_high);
      continue;
    }
    // A partial write keeps the texels around it, so the level must exist as real bytes first,
    // including those that a noted clear stands for.
    std::vector<uint8_t>& bytes = t.materialize(destination.mip_level, o.z + layer);
    uint64_t first_row = o.y / info.block_height;
    // Byte position within a row: x = 8 with 4-wide blocks of 16 bytes is 2 blocks, or 32 bytes,
    // in.
    uint64_t first_column = uint64_t(o.x / info.block_width) * info.block_bytes;
    for (uint64_t row = 0; row < blocks_high && first_row + row < mip_rows; ++row) {
      std::memcpy(bytes.data() + (first_row + row) * mip_row_bytes + first_column, source + row * bytes_per_row, row_bytes);
    }
  }
  return {};
}

// Works in two rounds: the first only checks, the second executes. One bad command buffer
// therefore stops the whole call before any of them has run or been marked as submitted.
Status HeadlessQueue::submit(std::span<const CommandBuffer> command_buffers) {
  HeadlessQueue& queue = *this;
  if (device->destroyed) return fail("the submission: the graphics device was lost");
  for (const CommandBuffer& buffer : command_buffers) {
    const HeadlessCommandBuffer* state = own<HeadlessCommandBuffer>(buffer);
    if (!state) return fail("the submission holds an empty command buffer or one of another back end");
    if (state->submitted) return fail(named("command buffer", state->label) + " was already submitted");
    if (auto problem = unusable(*state->log)) {
      return fail("the submission of " + named("command buffer", state->label) + ": " + *problem);
    }
  }
  for (const CommandBuffer& buffer : command_buffers) {
    HeadlessCommandBuffer& state = *own<HeadlessCommandBuffer>(buffer);
    // Marks the command buffer as used, which makes a later submission of it fail.
    state.submitted = true;
    const RecordedCommandBuffer& log = *state.log;
    // Passes and copies are recorded in separate lists and merged here. Each copy names how many
    // passes come before it, and the list must be in rising order, as the cursor only moves
    // forward.
    auto copy = log.copies.begin();
    // The loop runs once more than there are passes, so that copies after the last one still
    // happen. With two passes and copies marked 0, 1 and 2, the order is copy, pass, copy, pass,
    // copy.
    for (size_t done = 0;; ++done) {
      for (; copy != log.copies.end() && copy->after_passes == done; ++copy) execute(*copy);
      if (done == log.passes.size()) break;
      execute(log.passes[done]);
    }
    // Counts command buffers, not calls: submitting three at once adds three.
    ++queue.submissions;
    queue.kept.push_back(state.log);
    // Only the newest logs are kept, up to the adapter's option, and the oldest leave first. A
    // setting of 0 keeps none.
    size_t keep = queue.device->adapter->options.kept_submissions;
    while (queue.kept.size() > keep) queue.kept.pop_front();
  }
  return {};
}

// ---------------------------------------------------------------------------------
// Surface

Surface HeadlessInstance::create_surface(std::string label, ::tavorin_gpu_panel* panel) {
  // The surface stores the panel pointer without owning it, so the panel must outlive the
  // surface's use of it. A null panel is allowed; presenting then skips the readback.
  auto surface = std::make_shared<HeadlessSurface>();
  surface->label = std::move(label);
  surface->panel = panel;
  return Surface(surface);
}

// Only the formats depend on the adapter; the other lists are fixed. An adapter of another back
// end gets the default, unfilled answer.
SurfaceCapabilities HeadlessSurface::capabilities(const Adapter& adapter) const {
  SurfaceCapabilities caps;
  const HeadlessAdapter* own_adapter = own<HeadlessAdapter>(adapter);
  if (!own_adapter) return caps;
  caps.formats = own_adapter->options.surface_formats;
  caps.present_modes = {PresentMode::Fifo, PresentMode::Mailbox, PresentMode::Immediate};
  caps.alpha_modes = {CompositeAlphaMode::Opaque};
  caps.usages = TextureUsage::RenderAttachment | TextureUsage::CopySrc | TextureUsage::TextureBinding;
  return caps;
}

namespace {

// Builds the image directly rather than through the device, from a configuration that configure
// has already checked. One layer and one level need a single subresource.
std::shared_ptr<HeadlessTexture> surface_texture(const SurfaceConfiguration& config, const std::string& label) {
  auto texture = std::make_shared<HeadlessTexture>();
  texture->label = label;
  texture->descriptor.label = label;
  texture->descriptor.size = Extent3D{config.width, config.height, 1};
  texture->descriptor.format = config.format;
  texture->descriptor.usage = config.usage;
  texture->descriptor.view_formats = config.view_formats;
  texture->descriptor.texture_binding_view_dimension = TextureViewDimension::e2D;
  texture->subresources.resize(1);
  return texture;
}

}  // namespace

// All checks come before the first change, so a refused configuration leaves the earlier one and
// its images in force.
Status HeadlessSurface::configure(const Device& device_handle, const SurfaceConfiguration& config) {
  HeadlessSurface& surface = *this;
  std::string what = named("surface", surface.label);
  HeadlessDevice* own_device = own<HeadlessDevice>(device_handle);
  if (!own_device) return fail(what + ": no device of this back end to configure with");
  SurfaceCapabilities caps = capabilities(Adapter(own_device->adapter));
  uint32_t largest = own_device->limits.max_texture_dimension_2d;
  if (config.width == 0 || config.height == 0 || config.width > largest || config.height > largest) {
    return fail(what + ": " + std::to_string(config.width) + " x " + std::to_string(config.height) +
                " is outside 1 to " + std::to_string(largest));
  }
  if (std::find(caps.formats.begin(), caps.formats.end(), config.format) == caps.formats.end()) {
    return fail(what + ": it cannot show " + std::string(name_of(config.format)));
  }
  // An empty usage counts as contained in any set, so it has to be refused by its own test.
  if (!has_all(caps.usages, config.usage) || config.usage == TextureUsage::None) {
    return fail(what + ": the usage is not one the surface offers");
  }
  if (std::find(caps.present_modes.begin(), caps.present_modes.end(), config.present_mode) == caps.present_modes.end()) {
    return fail(what + ": the present mode is not offered");
  }
  // Auto leaves the choice to the surface and so is accepted without being in the list.
  if (config.alpha_mode != CompositeAlphaMode::Auto &&
      std::find(caps.alpha_modes.begin(), caps.alpha_modes.end(), config.alpha_mode) == caps.alpha_modes.end()) {
    return fail(what + ": the alpha mode is not offered");
  }
  // A view format may differ from the surface's only in its sRGB encoding: RGBA8Unorm with
  // RGBA8UnormSrgb is accepted, RGBA8Unorm with BGRA8Unorm is not.
  for (TextureFormat view_format : config.view_formats) {
    if (without_srgb(view_format) != without_srgb(config.format)) {
      return fail(what + ": " + std::string(name_of(view_format)) + " is not a view format of " +
                  std::string(name_of(config.format)));
    }
  }
  // The surface shares ownership of the device, which keeps it alive while the surface is
  // configured with it.
  surface.device = std::static_pointer_cast<HeadlessDevice>(own_device->shared_from_this());
  surface.config = config;
  // Two images take turns, as present switches between them. Both are made anew, so nothing drawn
  // under an earlier configuration carries over.
  surface.images[0] = surface_texture(config, surface.label);
  surface.images[1] = surface_texture(config, surface.label);
  surface.texture = surface.images[0];
  // A frame taken before this call can no longer be presented; the caller has to acquire again.
  surface.acquired = false;
  own_device->created.fetch_add(1, std::memory_order_relaxed);  // the surface's image
  return {};
}

// Repeated calls before present return the same image, because only present and configure change
// which one is current.
SurfaceTexture HeadlessSurface::get_current_texture() {
  HeadlessSurface& surface = *this;
  // A status set in advance replaces the result of one call and is then cleared. A preset success
  // falls through to the normal path, which can still fail if the surface is not configured.
  if (surface.next_status) {
    SurfaceGetCurrentTextureStatus status = *surface.next_status;
    surface.next_status.reset();
    if (status != SurfaceGetCurrentTextureStatus::SuccessOptimal) return SurfaceTexture{status, {}};
  }
  if (!surface.config) return SurfaceTexture{SurfaceGetCurrentTextureStatus::Error, {}};
  surface.acquired = true;
  return SurfaceTexture{SurfaceGetCurrentTextureStatus::SuccessOptimal, Texture(surface.texture)};
}

namespace {

// Writes the presented image into the host's panel as RGBA bytes.
void write_panel(tavorin_gpu_panel& panel, HeadlessTexture& texture) {
  uint32_t width = texture.descriptor.size.width;
  uint32_t height = texture.descriptor.size.height;
  // Computed in 64 bits, since width times height times 4 can exceed 32 bits.
  uint64_t bytes = uint64_t(width) * height * 4;
  // The size is reported even when no pixels can be delivered, so the host can work out the
  // capacity it needs: width x height x 4 bytes.
  panel.width = width;
  panel.height = height;
  TextureFormat format = texture.descriptor.format;
  bool four_bytes = format == TextureFormat::RGBA8Unorm || format == TextureFormat::RGBA8UnormSrgb ||
                    format == TextureFormat::BGRA8Unorm || format == TextureFormat::BGRA8UnormSrgb;
  // Zero pixel bytes tell the host that this frame brought no image, be it for a missing or short
  // buffer or for a format other than these four. The buffer itself is then left untouched.
  if (!panel.pixels || panel.pixels_capacity < bytes || !four_bytes) {
    panel.pixel_bytes = 0;
  } else {
    // An image that was only cleared holds no bytes until they are produced here.
    const std::vector<uint8_t>& source = texture.materialize(0, 0);
    bool bgra = format == TextureFormat::BGRA8Unorm || format == TextureFormat::BGRA8UnormSrgb;
    if (!bgra) {
      std::memcpy(panel.pixels, source.data(), bytes);
    } else {
      // Swaps the first and third byte of each pixel and keeps green and alpha: 10, 20, 30, 255
      // becomes 30, 20, 10, 255.
      for (uint64_t i = 0; i < bytes; i += 4) {
        panel.pixels[i] = source[i + 2];
        panel.pixels[i + 1] = source[i + 1];
        panel.pixels[i + 2] = source[i];
        panel.pixels[i + 3] = source[i + 3];
      }
    }
    panel.pixel_bytes = bytes;
  }
  // Counts every presented frame, also one whose pixels could not be delivered.
  ++panel.presented_frames;
}

}  // namespace

// Each present needs its own get_current_texture before it; a second present in a row fails
// because the flag is cleared here.
Status HeadlessSurface::present() {
  HeadlessSurface& surface = *this;
  if (!surface.acquired) return fail(named("surface", surface.label) + ": no current texture to present");
  surface.acquired = false;
  // The readback must happen before the switch below, after which surface.texture names the other
  // image.
  if (surface.panel) write_panel(*surface.panel, *surface.texture);
  // The next frame gets a texture of its own, as a swap chain's next image.
  surface.texture = surface.texture == surface.images[0] ? surface.images[1] : surface.images[0];
  return {};
}

}  // namespace tavorin::gpu::headless
