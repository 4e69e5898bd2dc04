// The handles: each call goes to the back end's object behind it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "gpu/backend.hpp"
#include "gpu/format.hpp"
#include "gpu/panel_surface.hpp"

namespace tavorin::gpu {

using namespace detail;

namespace detail {

// Ids start at 1, so 0 is not handed out before the 64-bit counter wraps. Relaxed order is enough
// because fetch_add by itself makes each id unique across threads. It orders no other memory, so
// holding an id does not mean that another thread's writes to the object are visible.
uint64_t next_object_id() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// Builds the subject of an error message: kind buffer with label lights gives buffer "lights",
// while an empty label gives the bare kind, so that no message shows an empty pair of quotes.
std::string named(std::string_view kind, const std::string& label) {
  if (label.empty()) return std::string(kind);
  return std::string(kind) + " \"" + label + "\"";
}

// Two views overlap when they share a texture and both their mip ranges and their layer ranges
// intersect. The ranges are half open: mips 0 to 1 (base 0, count 2) against mip 2 (base 2, count
// 1) gives 0 < 3 but not 2 < 2, so they are apart. Format and aspect play no part, so a depth-only
// view overlaps a full view of the same subresource.
bool overlap(const TextureViewState& a, const TextureViewState& b) {
  if (a.texture != b.texture) return false;
  bool mips = a.base_mip_level < b.base_mip_level + b.mip_level_count &&
              b.base_mip_level < a.base_mip_level + a.mip_level_count;
  bool layers = a.base_array_layer < b.base_array_layer + b.array_layer_count &&
                b.base_array_layer < a.base_array_layer + a.array_layer_count;
  return mips && layers;
}

// A binary search, so entries must be sorted by binding. With bindings 0, 2 and 5, a search for 3
// stops at 5, and the equality test turns that into null. The result points into the entries
// vector and is good only while that vector is unchanged.
const BindGroupLayoutEntry* BindGroupLayoutState::find(uint32_t binding) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), binding,
                             [](const BindGroupLayoutEntry& e, uint32_t b) { return e.binding < b; });
  return it != entries.end() && it->binding == binding ? &*it : nullptr;
}

// An explicit choice in the descriptor wins; otherwise the layer count decides. A texture of 6
// layers gives a 2d array here, so a cube has to be asked for by name.
TextureViewDimension binding_view_dimension(const TextureDescriptor& d) {
  if (d.texture_binding_view_dimension != TextureViewDimension::Undefined) return d.texture_binding_view_dimension;
  return d.size.depth_or_array_layers == 1 ? TextureViewDimension::e2D : TextureViewDimension::e2DArray;
}

// Turns a view descriptor with optional parts into a complete, checked state: first the defaults
// are filled in, then the results are tested against the texture. The order matters, because each
// base index is checked before it is subtracted from a count.
Result<TextureViewState> resolve_view(const TextureState& texture, const TextureViewDescriptor& d) {
  const TextureDescriptor& t = texture.descriptor;
  std::string what = named("view of texture", texture.label);
  if (texture.destroyed) return fail(what + ": the texture was destroyed");
  // An undefined format means the texture's own, which needs no entry in view_formats. Any other
  // format must have been listed there when the texture was described.
  TextureFormat format = d.format == TextureFormat::Undefined ? t.format : d.format;
  if (format != t.format &&
      std::find(t.view_formats.begin(), t.view_formats.end(), format) == t.view_formats.end()) {
    return fail(what + ": " + std::string(name_of(format)) + " is not one of the texture's view formats");
  }
  uint32_t layers = t.size.depth_or_array_layers;
  TextureViewDimension dimension = d.dimension;
  if (dimension == TextureViewDimension::Undefined) {
    dimension = layers == 1 ? TextureViewDimension::e2D : TextureViewDimension::e2DArray;
  }
  // This test must come before the subtraction below, which is unsigned: a base past the last mip
  // would wrap to a huge count. With 5 mips and base 2, a missing count becomes 3.
  if (d.base_mip_level >= t.mip_level_count) return fail(what + ": the first mip level is past the texture's");
  uint32_t mip_count = d.mip_level_count.value_or(t.mip_level_count - d.base_mip_level);
  // The sum is widened to 64 bits because a caller may give any 32-bit count. Base 1 with count
  // 0xFFFFFFFF would wrap to 0 in 32 bits and pass as being inside the texture.
  if (mip_count == 0 || d.base_mip_level + uint64_t(mip_count) > t.mip_level_count) {
    return fail(what + ": the mip range is outside the texture");
  }
  if (d.base_array_layer >= layers) return fail(what + ": the first array layer is past the texture's");
  // The default depends on the resolved dimension: one layer for 2d, six for a cube, and the rest
  // of the texture for an array. The cube's 6 is not cut to fit, so base 2 in a texture of 6
  // layers gives 2 + 6 = 8 and is refused below.
  uint32_t layer_count = d.array_layer_count.value_or(dimension == TextureViewDimension::e2D     ? 1
                                                      : dimension == TextureViewDimension::Cube ? 6
                                                                                                : layers - d.base_array_layer);
  if (layer_count == 0 || d.base_array_layer + uint64_t(layer_count) > layers) {
    return fail(what + ": the layer range is outside the texture");
  }
  // The default above is already 1 for a 2d view, so this can fail only when the caller gave a
  // layer count. The same holds for the cube's count of 6 below.
  if (dimension == TextureViewDimension::e2D && layer_count != 1) {
    return fail(what + ": a 2d view shows one layer, not " + std::to_string(layer_count));
  }
  if (dimension == TextureViewDimension::Cube) {
    if (layer_count != 6) return fail(what + ": a cube view shows 6 layers, not " + std::to_string(layer_count));
    if (t.size.width != t.size.height) return fail(what + ": a cube view needs square layers");
  }
  // The test looks at the texture's format rather than the view's, since it is the texture that
  // must hold a depth aspect.
  if (d.aspect == TextureAspect::DepthOnly && !format_info(t.format).depth) {
    return fail(what + ": a depth-only view of a texture without depth");
  }
  // The state is filled only after the last check, so a failure leaves nothing half built. The
  // function does not assign view.texture, which overlap() compares and TextureView::texture()
  // reads. A view without a label takes the texture's, so that messages can still name it.
  TextureViewState view(texture.kind);
  view.label = d.label.empty() ? texture.label : d.label;
  view.format = format;
  view.dimension = dimension;
  view.aspect = d.aspect;
  view.base_mip_level = d.base_mip_level;
  view.mip_level_count = mip_count;
  view.base_array_layer = d.base_array_layer;
  view.array_layer_count = layer_count;
  return view;
}

}  // namespace detail

void yield_thread() { std::this_thread::yield(); }

bool SupportedFeatures::has(FeatureName feature) const {
  return std::find(names.begin(), names.end(), feature) != names.end();
}

// Each overload fills in one kind of resource and leaves the others at their defaults. Offset and
// size are stored as given, with no check here, and an absent size stays absent for whoever reads
// the entry.
BindGroupEntry BindGroupEntry::of(uint32_t binding, const Buffer& buffer, uint64_t offset,
                                  std::optional<uint64_t> size) {
  BindGroupEntry entry;
  entry.binding = binding;
  entry.buffer = buffer;
  entry.offset = offset;
  entry.size = size;
  return entry;
}

BindGroupEntry BindGroupEntry::of(uint32_t binding, const Sampler& sampler) {
  BindGroupEntry entry;
  entry.binding = binding;
  entry.sampler = sampler;
  return entry;
}

BindGroupEntry BindGroupEntry::of(uint32_t binding, const TextureView& view) {
  BindGroupEntry entry;
  entry.binding = binding;
  entry.texture_view = view;
  return entry;
}

// ---------------------------------------------------------------------------------
// Accessors and calls

const std::string& Buffer::label() const { return state_->label; }
uint64_t Buffer::size() const { return state_->size; }
BufferUsage Buffer::usage() const { return state_->usage; }
// Destroying an empty handle or an already destroyed buffer does nothing, so repeated calls are
// allowed. Handles that share this state all see the buffer as destroyed, because the flag lives
// in the state and not in the handle.
void Buffer::destroy() {
  if (state_ && !state_->destroyed) state_->destroy();
}
// An empty handle still yields a Pending, one built from an error status, so callers have a single
// path for failure and need no separate test before waiting.
Pending<void> Buffer::map_async(MapMode mode, uint64_t offset, uint64_t size) {
  if (!state_) return Pending<void>(Status(fail("the buffer to map is missing")));
  return state_->map_async(mode, offset, size);
}
Result<std::span<const uint8_t>> Buffer::get_const_mapped_range(uint64_t offset, uint64_t size) const {
  if (!state_) return fail("the buffer is missing");
  return state_->mapped_range(offset, size);
}
// There is no result to report through, so an empty handle is passed over silently, unlike the two
// mapping calls above, which return an error.
void Buffer::unmap() {
  if (state_) state_->unmap();
}

const std::string& TextureView::label() const { return state_->label; }
TextureFormat TextureView::format() const { return state_->format; }
TextureViewDimension TextureView::dimension() const { return state_->dimension; }
// Makes a new handle on the state that the view refers to, not a copy of the texture: destroying
// through it affects every other handle on that texture.
Texture TextureView::texture() const { return Texture(state_->texture); }

const std::string& Texture::label() const { return state_->label; }
uint32_t Texture::width() const { return state_->descriptor.size.width; }
uint32_t Texture::height() const { return state_->descriptor.size.height; }
uint32_t Texture::depth_or_array_layers() const { return state_->descriptor.size.depth_or_array_layers; }
uint32_t Texture::mip_level_count() const { return state_->descriptor.mip_level_count; }
uint32_t Texture::sample_count() const { return state_->descriptor.sample_count; }
TextureFormat Texture::format() const { return state_->descriptor.format; }
TextureUsage Texture::usage() const { return state_->descriptor.usage; }
TextureViewDimension Texture::texture_binding_view_dimension() const {
  return state_->descriptor.texture_binding_view_dimension;
}
// An empty descriptor leaves each choice to the defaults, so both overloads go through the same
// state call and cannot drift apart.
Result<TextureView> Texture::create_view() const { return state_->create_view({}); }
Result<TextureView> Texture::create_view(const TextureViewDescriptor& descriptor) const {
  return state_->create_view(descriptor);
}
void Texture::destroy() {
  if (state_ && !state_->destroyed) state_->destroy();
}

const std::string& Sampler::label() const { return state_->label; }
const std::string& BindGroupLayout::label() const { return state_->label; }
const std::string& BindGroup::label() const { return state_->label; }
const std::string& ShaderModule::label() const { return state_->label; }
const std::string& PipelineLayout::label() const { return state_->label; }
const std::string& RenderPipeline::label() const { return state_->label; }
const std::string& CommandBuffer::label() const { return state_->label; }

// The encoder and queue calls from here on do not test state_, so the handle must hold an object.
// Arguments go through unchanged, and the Status returned is the back end's own answer.
Status RenderPassEncoder::set_pipeline(const RenderPipeline& pipeline) { return state_->set_pipeline(pipeline); }
Status RenderPassEncoder::set_bind_group(uint32_t index, const BindGroup& group) {
  return state_->set_bind_group(index, group);
}
Status RenderPassEncoder::set_vertex_buffer(uint32_t slot, const Buffer& buffer, uint64_t offset,
                                            std::optional<uint64_t> size) {
  return state_->set_vertex_buffer(slot, buffer, offset, size);
}
Status RenderPassEncoder::set_index_buffer(const Buffer& buffer, IndexFormat format, uint64_t offset,
                                           std::optional<uint64_t> size) {
  return state_->set_index_buffer(buffer, format, offset, size);
}
Status RenderPassEncoder::set_viewport(float x, float y, float width, float height, float min_depth,
                                       float max_depth) {
  return state_->set_viewport(x, y, width, height, min_depth, max_depth);
}
Status RenderPassEncoder::draw(uint32_t vertex_count, uint32_t instance_count, uint32_t first_vertex,
                               uint32_t first_instance) {
  return state_->draw(vertex_count, instance_count, first_vertex, first_instance);
}
Status RenderPassEncoder::draw_indexed(uint32_t index_count, uint32_t instance_count, uint32_t first_index,
                                       int32_t base_vertex, uint32_t first_instance) {
  return state_->draw_indexed(index_count, instance_count, first_index, base_vertex, first_instance);
}
Status RenderPassEncoder::end() { return state_->end(); }

Result<RenderPassEncoder> CommandEncoder::begin_render_pass(const RenderPassDescriptor& descriptor) {
  return state_->begin_render_pass(descriptor);
}
Status CommandEncoder::copy_buffer_to_buffer(const Buffer& source, uint64_t source_offset, const Buffer& destination,
                                             uint64_t destination_offset, uint64_t size) {
  return state_->copy_buffer_to_buffer(source, source_offset, destination, destination_offset, size);
}
Status CommandEncoder::copy_texture_to_buffer(const TexelCopyTextureInfo& source, const TexelCopyBufferInfo& destination,
                                              const Extent3D& size) {
  return state_->copy_texture_to_buffer(source, destination, size);
}
Result<CommandBuffer> CommandEncoder::finish() { return state_->finish(); }

Status Queue::write_buffer(const Buffer& buffer, uint64_t offset, std::span<const uint8_t> data) {
  return state_->write_buffer(buffer, offset, data);
}
// Unlike write_buffer, this takes no data: it returns a span of writable bytes for the caller to
// fill. The span belongs to the back end, so its lifetime is the back end's to set.
Result<std::span<uint8_t>> Queue::write_buffer_with(const Buffer& buffer, uint64_t offset, uint64_t size) {
  return state_->write_buffer_with(buffer, offset, size);
}
Status Queue::write_texture(const TexelCopyTextureInfo& destination, std::span<const uint8_t> data,
                            const TexelCopyBufferLayout& layout, const Extent3D& size) {
  return state_->write_texture(destination, data, layout, size);
}
Status Queue::submit(std::span<const CommandBuffer> command_buffers) { return state_->submit(command_buffers); }

namespace {

// Counts what a device made and refused, for the checks that the engine's start
// made its objects.
template <class T, class Make>
Result<T> counted(DeviceState& device, Make make) {
  // A lost device is tested first, so make() does not run and the back end is not touched. The
  // refusal still goes into the refused counter below, so each call through here raises exactly
  // one of the two counters by one. The counters are independent tallies, hence the relaxed order.
  Result<T> made = device.lost() ? Result<T>(fail("the graphics device was lost")) : make();
  (made ? device.created : device.refused).fetch_add(1, std::memory_order_relaxed);
  return made;
}

}  // namespace

const std::string& Device::label() const { return state_->label; }
Queue Device::queue() const { return state_->queue(); }
const SupportedFeatures& Device::features() const { return state_->features; }
const Limits& Device::limits() const { return state_->limits; }
bool Device::lost() const { return state_->lost(); }
void Device::destroy() { state_->destroy(); }
// This and the next call read two separate atomics, so while other threads create objects the pair
// need not describe one single moment.
uint64_t Device::created_objects() const { return state_->created.load(); }
uint64_t Device::refused_creations() const { return state_->refused.load(); }
// The lambda may capture by reference because counted() runs it before returning, while d and the
// state are still alive. The other create calls that go through counted() rely on the same thing.
Result<Buffer> Device::create_buffer(const BufferDescriptor& d) const {
  return counted<Buffer>(*state_, [&] { return state_->create_buffer(d); });
}
Result<Buffer> Device::create_buffer_init(const BufferInitDescriptor& d) const {
  return counted<Buffer>(*state_, [&] { return state_->create_buffer_init(d); });
}
Result<Texture> Device::create_texture(const TextureDescriptor& d) const {
  return counted<Texture>(*state_, [&] { return state_->create_texture(d); });
}
Result<Sampler> Device::create_sampler(const SamplerDescriptor& d) const {
  return counted<Sampler>(*state_, [&] { return state_->create_sampler(d); });
}
Result<BindGroupLayout> Device::create_bind_group_layout(const BindGroupLayoutDescriptor& d) const {
  return counted<BindGroupLayout>(*state_, [&] { return state_->create_bind_group_layout(d); });
}
Result<BindGroup> Device::create_bind_group(const BindGroupDescriptor& d) const {
  return counted<BindGroup>(*state_, [&] { return state_->create_bind_group(d); });
}
Result<ShaderModule> Device::create_shader_module(const ShaderModuleDescriptor& d) const {
  return counted<ShaderModule>(*state_, [&] { return state_->create_shader_module(d); });
}
Result<PipelineLayout> Device::create_pipeline_layout(const PipelineLayoutDescriptor& d) const {
  return counted<PipelineLayout>(*state_, [&] { return state_->create_pipeline_layout(d); });
}
Result<RenderPipeline> Device::create_render_pipeline(const RenderPipelineDescriptor& d) const {
  return counted<RenderPipeline>(*state_, [&] { return state_->create_render_pipeline(d); });
}
Result<CommandEncoder> Device::create_command_encoder() const { return create_command_encoder({}); }
// Command encoders bypass counted(), so they appear in neither counter. The loss test therefore
// has to be repeated here, and its message names the encoder.
Result<CommandEncoder> Device::create_command_encoder(const CommandEncoderDescriptor& d) const {
  if (state_->lost()) return fail(named("command encoder", d.label) + ": the graphics device was lost");
  return state_->create_command_encoder(d);
}

const AdapterInfo& Adapter::info() const { return state_->info; }
const SupportedFeatures& Adapter::features() const { return state_->features; }
const Limits& Adapter::limits() const { return state_->limits; }
DownlevelCapabilities Adapter::downlevel_capabilities() const { return state_->downlevel; }
TextureFormatFeatures Adapter::texture_format_features(TextureFormat format) const {
  return state_->texture_format_features(format);
}
Pending<Device> Adapter::request_device(const DeviceDescriptor& descriptor) const {
  return state_->request_device(descriptor);
}

SurfaceCapabilities Surface::capabilities(const Adapter& adapter) const { return state_->capabilities(adapter); }

// Takes the first entry of each capability list, so the order of those lists decides the format,
// present mode and alpha mode. An empty list means there is nothing valid to choose, and the
// result is nullopt. Width and height are copied without a check, so a zero size reaches
// configure() as it is.
std::optional<SurfaceConfiguration> Surface::default_config(const Adapter& adapter, uint32_t width,
                                                            uint32_t height) const {
  SurfaceCapabilities caps = capabilities(adapter);
  if (caps.formats.empty() || caps.present_modes.empty() || caps.alpha_modes.empty()) return std::nullopt;
  SurfaceConfiguration config;
  config.usage = TextureUsage::RenderAttachment;
  config.format = caps.formats.front();
  config.width = width;
  config.height = height;
  config.present_mode = caps.present_modes.front();
  config.alpha_mode = caps.alpha_modes.front();
  config.desired_maximum_frame_latency = 2;
  return config;
}

Status Surface::configure(const Device& device, const SurfaceConfiguration& config) {
  return state_->configure(device, config);
}
SurfaceTexture Surface::get_current_texture() { return state_->get_current_texture(); }
Status Surface::present() { return state_->present(); }

Pending<Adapter> Instance::request_adapter(const RequestAdapterOptions& options) const {
  return state_->request_adapter(options);
}
Pending<Adapter> Instance::request_adapter() const { return state_->request_adapter({}); }

// Checks the panel in steps: null, then the magic, then the version, and only then is the pointer
// cast to the panel type. The version is not looked at until the magic matches, since in a foreign
// structure that field would mean nothing.
Result<Surface> surface_from_panel(const Instance& instance, void* panel) {
  if (!panel) return fail("the display panel is missing");
  tavorin_gpu_panel header;
  // Copying the header avoids reading through a typed pointer before the kind of the object is
  // known. The caller must still supply at least sizeof header readable bytes, because the copy
  // comes before any check of the contents.
  std::memcpy(&header, panel, sizeof header);
  if (header.magic != TAVORIN_GPU_PANEL_MAGIC) {
    // The text is 0x, eight hex digits and the terminator, 11 bytes in all, so 16 are enough and
    // snprintf cuts nothing off.
    char magic[16];
    std::snprintf(magic, sizeof magic, "0x%08X", header.magic);
    return fail(std::string("the display panel is not a tavorin_gpu_panel (its magic is ") + magic + ", not 0x4C4E5054)");
  }
  // The version must match exactly: a newer panel is refused just like an older one, and the
  // message gives both numbers.
  if (header.version != TAVORIN_GPU_PANEL_VERSION) {
    return fail("the display panel has version " + std::to_string(header.version) + "; this engine reads version " +
                std::to_string(TAVORIN_GPU_PANEL_VERSION));
  }
  return state_of(instance)->create_surface("panel", static_cast<tavorin_gpu_panel*>(panel));
}

}  // namespace tavorin::gpu
