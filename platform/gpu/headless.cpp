// Instance, adapter and device of the headless back end, and the creation of every
// object with WebGPU's checks.
#include "gpu/headless.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "gpu/state.hpp"

namespace tavorin::gpu {

using namespace detail;

namespace detail {

// The function-local static is initialised once even when threads race to the first call, and
// fetch_add then gives each caller a different number. The ids show which was drawn first but say
// nothing about when an object became ready.
uint64_t next_object_id() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// Each level halves the size and rounds down, but not below one texel: a width of 300 is 37 at mip
// 3 (300 >> 3), and a 256 x 4 texture is 32 x 1 at mip 3. The mip must be less than 32 for the
// shift to be defined.
uint32_t TextureState::mip_width(uint32_t mip) const { return std::max(descriptor.size.width >> mip, 1u); }
uint32_t TextureState::mip_height(uint32_t mip) const { return std::max(descriptor.size.height >> mip, 1u); }

// Size in bytes of one layer of one mip, counted in whole blocks and rounded up. With 4 x 4
// blocks, a mip 10 texels wide takes (10 + 3) / 4 = 3 blocks, and a 1 x 1 mip still takes a full
// block. The sample count does not enter into it.
uint64_t TextureState::mip_bytes(uint32_t mip) const {
  const FormatInfo& info = format_info(descriptor.format);
  uint64_t blocks_wide = (mip_width(mip) + info.block_width - 1) / info.block_width;
  uint64_t blocks_high = (mip_height(mip) + info.block_height - 1) / info.block_height;
  return blocks_wide * blocks_high * info.block_bytes;
}

namespace {

// Converts by moving bit fields: the sign goes from bit 31 to bit 15, the exponent changes its
// bias from 127 to 15, and the mantissa shrinks from 23 bits to 10. Bits that do not fit are cut
// off, not rounded. For 1.0 the exponent becomes 15, which gives 0x3C00.
uint16_t half_from_float(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  uint32_t sign = (bits >> 16) & 0x8000u;
  int32_t exponent = int32_t((bits >> 23) & 0xFF) - 127 + 15;
  uint32_t mantissa = bits & 0x7FFFFFu;
  // Infinity and NaN share the all-ones exponent and must be caught before the range test below,
  // which would turn a NaN into infinity. A nonzero mantissa becomes the single bit 0x200, so a
  // NaN stays a NaN but loses its payload.
  if (((bits >> 23) & 0xFF) == 0xFF) return uint16_t(sign | 0x7C00u | (mantissa ? 0x200u : 0));
  // Values too large for a half become infinity with the same sign: 65536 is 2 to the 16th, so its
  // exponent is 16 + 15 = 31.
  if (exponent >= 31) return uint16_t(sign | 0x7C00u);
  // Small values become subnormal halves. The implicit leading one has to be written into the
  // mantissa, because a subnormal has none, and the shift grows as the value shrinks. For 2 to the
  // -15 the exponent is 0, and 0x800000 >> 14 gives 0x200. Below -10 no bit would survive, and the
  // early return also keeps the shift count in range.
  if (exponent <= 0) {
    if (exponent < -10) return uint16_t(sign);
    mantissa |= 0x800000u;
    return uint16_t(sign | (mantissa >> (14 - exponent)));
  }
  return uint16_t(sign | (uint32_t(exponent) << 10) | (mantissa >> 13));
}

uint8_t unorm8(double value) {
  // Written as a negated comparison so that NaN lands here too and becomes 0, instead of reaching
  // lround. In between, values round to the nearest step: 0.5 gives 127.5 and so 128.
  if (!(value > 0)) return 0;
  if (value >= 1) return 255;
  return uint8_t(std::lround(value * 255.0));
}

// Linear light to sRGB, clamped to 0 and 1, with NaN becoming 0 as in unorm8(). The short straight
// part near black meets the power curve at 0.0031308. A linear 0.5 encodes to about 0.735, which
// unorm8() stores as 188.
double srgb_encode(double linear) {
  if (!(linear > 0)) return 0;
  if (linear >= 1) return 1;
  return linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

// One texel of a clear value in the format's bytes.
std::vector<uint8_t> clear_texel(TextureFormat format, const std::array<double, 4>& c) {
  std::vector<uint8_t> texel;
  // Appends the float's four bytes in the machine's own order, which is also how a caller that
  // copies floats into or out of the storage sees them.
  auto push_float = [&](float f) {
    uint8_t bytes[4];
    std::memcpy(bytes, &f, 4);
    texel.insert(texel.end(), bytes, bytes + 4);
  };
  // The clear value arrives as red, green, blue, alpha in linear terms, and each case puts it into
  // the order and encoding of the stored texel. The Bgra cases swap c[0] and c[2]. The sRGB cases
  // encode the three colours but leave alpha linear.
  switch (format) {
    case TextureFormat::R8Unorm: texel = {unorm8(c[0])}; break;
    case TextureFormat::R32Float:
    case TextureFormat::Depth32Float: push_float(float(c[0])); break;
    case TextureFormat::Rgba8Unorm: texel = {unorm8(c[0]), unorm8(c[1]), unorm8(c[2]), unorm8(c[3])}; break;
    case TextureFormat::Rgba8UnormSrgb:
      texel = {unorm8(srgb_encode(c[0])), unorm8(srgb_encode(c[1])), unorm8(srgb_encode(c[2])), unorm8(c[3])};
      break;
    case TextureFormat::Bgra8Unorm: texel = {unorm8(c[2]), unorm8(c[1]), unorm8(c[0]), unorm8(c[3])}; break;
    case TextureFormat::Bgra8UnormSrgb:
      texel = {unorm8(srgb_encode(c[2])), unorm8(srgb_encode(c[1])), unorm8(srgb_encode(c[0])), unorm8(c[3])};
      break;
    case TextureFormat::Rgba16Float:
      for (double v : c) {
        uint16_t h = half_from_float(float(v));
        // The low byte goes first whatever the machine's order: 1.0 is 0x3C00 and is stored as 00,
        // 3C.
        texel.push_back(uint8_t(h & 0xFF));
        texel.push_back(uint8_t(h >> 8));
      }
      break;
    case TextureFormat::Rgba32Float:
      for (double v : c) push_float(float(v));
      break;
    // Zeros of one block's size keep the result non-empty for formats with a nonzero block size.
    // That matters to materialize(), whose fill loop advances by the texel's size.
    default: texel.assign(format_info(format).block_bytes, 0); break;  // not renderable
  }
  return texel;
}

}  // namespace

// Storage is filled in on demand. A subresource can be untouched, hold real bytes or carry a
// pending clear value, and this call brings it to real bytes of the full mip size. The result is
// the storage itself, so writing through the reference changes the texture.
std::vector<uint8_t>& TextureState::materialize(uint32_t mip, uint32_t layer) {
  Subresource& s = sub(mip, layer);
  uint64_t bytes = mip_bytes(mip);
  // A pending clear takes precedence over bytes already stored. An 8 x 8 Rgba8Unorm mip has 256
  // bytes, so the 4-byte texel is copied 64 times.
  if (s.clear) {
    std::vector<uint8_t> texel = clear_texel(descriptor.format, *s.clear);
    s.bytes.resize(bytes);
    for (uint64_t at = 0; at + texel.size() <= bytes; at += texel.size()) {
      std::memcpy(s.bytes.data() + at, texel.data(), texel.size());
    }
    // The clear must be dropped once it is written out. Otherwise the next call would fill the
    // subresource again and wipe whatever had been written since.
    s.clear.reset();
  } else if (s.bytes.size() != bytes) {
    s.bytes.assign(bytes, 0);
  }
  return s.bytes;
}

// Depends on create_bind_group_layout() having sorted the entries by binding. lower_bound gives
// the first entry not below the wanted number, which may be a later binding, so equality has to be
// tested as well as the end.
const BindGroupLayoutEntry* BindGroupLayoutState::find(uint32_t binding) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), binding,
                             [](const BindGroupLayoutEntry& e, uint32_t b) { return e.binding < b; });
  return it != entries.end() && it->binding == binding ? &*it : nullptr;
}

// Layouts are compared by content, so two separate objects with equal entries are interchangeable
// and their labels do not matter. Because the entries are sorted at creation, the order in which
// they were declared does not matter either. Two nulls match, but a null does not match a layout.
bool compatible(const BindGroupLayoutState* a, const BindGroupLayoutState* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return a->entries == b->entries;
}

}  // namespace detail

void yield_thread() { std::this_thread::yield(); }

// ---------------------------------------------------------------------------------
// Handles' plain accessors

const std::string& Buffer::label() const { return state_->label; }
uint64_t Buffer::size() const { return state_->size; }
BufferUsage Buffer::usage() const { return state_->usage; }

const std::string& TextureView::label() const { return state_->label; }
TextureFormat TextureView::format() const { return state_->format; }
TextureViewDimension TextureView::dimension() const { return state_->dimension; }
// The new handle shares the view's texture state, so it shows the same contents and not a copy.
Texture TextureView::texture() const { return Texture(state_->texture); }

const std::string& Texture::label() const { return state_->label; }
uint32_t Texture::width() const { return state_->descriptor.size.width; }
uint32_t Texture::height() const { return state_->descriptor.size.height; }
uint32_t Texture::depth_or_array_layers() const { return state_->descriptor.size.depth_or_array_layers; }
uint32_t Texture::mip_level_count() const { return state_->descriptor.mip_level_count; }
uint32_t Texture::sample_count() const { return state_->descriptor.sample_count; }
TextureFormat Texture::format() const { return state_->descriptor.format; }
TextureUsage Texture::usage() const { return state_->descriptor.usage; }

const std::string& Sampler::label() const { return state_->label; }
const std::string& BindGroupLayout::label() const { return state_->label; }
const std::string& BindGroup::label() const { return state_->label; }
const std::string& ShaderModule::label() const { return state_->label; }
const std::string& PipelineLayout::label() const { return state_->label; }
const std::string& RenderPipeline::label() const { return state_->label; }
const std::string& CommandBuffer::label() const { return state_->label; }

bool Features::has(FeatureName feature) const {
  return std::find(names.begin(), names.end(), feature) != names.end();
}

BindGroupEntry BindGroupEntry::of(uint32_t binding, const Buffer& buffer, uint64_t offset,
                                  std::optional<uint64_t> size) {
  BindGroupEntry entry;
  entry.binding = binding;
  // The entry stores the object's state rather than the handle, since create_bind_group() reads
  // usage and size straight from it. An absent size is kept absent and is resolved there to the
  // rest of the buffer.
  entry.buffer = buffer.state();
  entry.offset = offset;
  entry.size = size;
  return entry;
}

BindGroupEntry BindGroupEntry::of(uint32_t binding, const Sampler& sampler) {
  BindGroupEntry entry;
  entry.binding = binding;
  entry.sampler = sampler.state();
  return entry;
}

BindGroupEntry BindGroupEntry::of(uint32_t binding, const TextureView& view) {
  BindGroupEntry entry;
  entry.binding = binding;
  entry.texture_view = view.state();
  return entry;
}

// ---------------------------------------------------------------------------------
// Instance and adapter

Instance create_instance(const InstanceDescriptor& descriptor, const HeadlessOptions& options) {
  // The options are copied into the instance, so later changes to the caller's object have no
  // effect on adapters requested from it.
  auto state = std::make_shared<InstanceState>();
  state->label = "instance";
  state->options = options;
  // An instance is returned even if the descriptor does not list the headless back end. The
  // refusal is stored as adapter_failure, replacing any text set in the options, and surfaces when
  // request_adapter() is called.
  if (std::find(descriptor.backends.begin(), descriptor.backends.end(), Backend::Headless) ==
      descriptor.backends.end()) {
    state->options.adapter_failure = "no enabled back end is available on this machine";
  }
  return Instance(state);
}

Pending<Adapter> Instance::request_adapter(const RequestAdapterOptions&) const {
  // The answer is complete before the Pending is returned, so nothing has to run later to finish
  // it. The request options are not read: a single configured adapter is offered, or the
  // configured failure.
  auto answer = std::make_shared<std::optional<Result<Adapter>>>();
  const HeadlessOptions& config = state_->options;
  if (config.adapter_failure) {
    *answer = fail(*config.adapter_failure);
  } else {
    auto adapter = std::make_shared<AdapterState>();
    adapter->label = config.info.name;
    adapter->options = config;
    adapter->features.names = config.features;
    *answer = Adapter(adapter);
  }
  return Pending<Adapter>(answer);
}

const AdapterInfo& Adapter::info() const { return state_->options.info; }
const Features& Adapter::features() const { return state_->features; }
const Limits& Adapter::limits() const { return state_->options.limits; }
DownlevelCapabilities Adapter::downlevel_capabilities() const { return state_->options.downlevel; }

namespace detail {

// Works out what a format can do on this adapter. An entry in the configured list is returned as
// it stands, before any other rule, so it can grant or withhold anything, even for a compressed
// format whose feature is absent. Other formats get capabilities derived from the format table.
TextureFormatFeatures format_features(const AdapterState& adapter, TextureFormat format) {
  for (const auto& [f, features] : adapter.options.format_features) {
    if (f == format) return features;
  }
  const FormatInfo& info = format_info(format);
  TextureFormatFeatures features;
  // Empty features mean that no usage is allowed, which makes create_texture() refuse such a
  // format. The same answer is given for a compressed format when the adapter lacks the feature.
  if (format == TextureFormat::Undefined) return features;
  if (info.compressed && !adapter.features.has(FeatureName::TextureCompressionBC)) return features;
  features.allowed_usages = TextureUsage::CopySrc | TextureUsage::TextureBinding;
  // Depth formats are left without CopyDst. Storage binding is not added for any format in these
  // rules, so it takes a configured entry to allow it.
  if (!info.depth) features.allowed_usages = features.allowed_usages | TextureUsage::CopyDst;
  if (info.renderable) features.allowed_usages = features.allowed_usages | TextureUsage::RenderAttachment;
  TextureFormatFeatureFlags flags = TextureFormatFeatureFlags::None;
  if (info.filterable) flags = flags | TextureFormatFeatureFlags::Filterable;
  if (info.multisample) flags = flags | TextureFormatFeatureFlags::MultisampleX4;
  if (info.resolvable) flags = flags | TextureFormatFeatureFlags::MultisampleResolve;
  if (info.blendable) flags = flags | TextureFormatFeatureFlags::Blendable;
  features.flags = flags;
  return features;
}

}  // namespace detail

TextureFormatFeatures Adapter::texture_format_features(TextureFormat format) const {
  return format_features(*state_, format);
}

namespace {

// Every limit a device asks for must be within what the adapter offers.
std::optional<std::string> limits_beyond(const Limits& wanted, const Limits& offered) {
  // Returns the name of the first limit that goes too far, in the order of the tests, so a request
  // with several excesses reports one. A limit that has no line here is accepted unchecked, so a
  // new field in Limits needs its own test.
  auto more = [](auto w, auto o) { return w > o; };
  auto less = [](auto w, auto o) { return w < o; };  // alignments: smaller is more
  if (more(wanted.max_texture_dimension_2d, offered.max_texture_dimension_2d)) return "max_texture_dimension_2d";
  if (more(wanted.max_texture_array_layers, offered.max_texture_array_layers)) return "max_texture_array_layers";
  if (more(wanted.max_bind_groups, offered.max_bind_groups)) return "max_bind_groups";
  if (more(wanted.max_bindings_per_bind_group, offered.max_bindings_per_bind_group))
    return "max_bindings_per_bind_group";
  if (more(wanted.max_sampled_textures_per_shader_stage, offered.max_sampled_textures_per_shader_stage))
    return "max_sampled_textures_per_shader_stage";
  if (more(wanted.max_samplers_per_shader_stage, offered.max_samplers_per_shader_stage))
    return "max_samplers_per_shader_stage";
  if (more(wanted.max_uniform_buffers_per_shader_stage, offered.max_uniform_buffers_per_shader_stage))
    return "max_uniform_buffers_per_shader_stage";
  if (more(wanted.max_storage_buffers_per_shader_stage, offered.max_storage_buffers_per_shader_stage))
    return "max_storage_buffers_per_shader_stage";
  if (more(wanted.max_uniform_buffer_binding_size, offered.max_uniform_buffer_binding_size))
    return "max_uniform_buffer_binding_size";
  if (more(wanted.max_storage_buffer_binding_size, offered.max_storage_buffer_binding_size))
    return "max_storage_buffer_binding_size";
  // Alignments run the other way: offered 256, a wish for 64 is refused since 64 < 256, while a
  // wish for 512 passes because every multiple of 512 is also a multiple of 256.
  if (less(wanted.min_uniform_buffer_offset_alignment, offered.min_uniform_buffer_offset_alignment))
    return "min_uniform_buffer_offset_alignment";
  if (less(wanted.min_storage_buffer_offset_alignment, offered.min_storage_buffer_offset_alignment))
    return "min_storage_buffer_offset_alignment";
  if (more(wanted.max_vertex_buffers, offered.max_vertex_buffers)) return "max_vertex_buffers";
  if (more(wanted.max_buffer_size, offered.max_buffer_size)) return "max_buffer_size";
  if (more(wanted.max_vertex_attributes, offered.max_vertex_attributes)) return "max_vertex_attributes";
  if (more(wanted.max_vertex_buffer_array_stride, offered.max_vertex_buffer_array_stride))
    return "max_vertex_buffer_array_stride";
  if (more(wanted.max_color_attachments, offered.max_color_attachments)) return "max_color_attachments";
  if (more(wanted.max_anisotropy, offered.max_anisotropy)) return "max_anisotropy";
  return std::nullopt;
}

}  // namespace

Pending<Device> Adapter::request_device(const DeviceDescriptor& descriptor) const {
  auto answer = std::make_shared<std::optional<Result<Device>>>();
  // All checks come before the device is made, and the first one that fails settles the answer. As
  // with the adapter, the answer is filled in before the Pending is returned.
  for (FeatureName feature : descriptor.required_features) {
    if (!state_->features.has(feature)) {
      *answer = fail("the adapter does not offer the feature " + std::string(name_of(feature)));
      return Pending<Device>(answer);
    }
  }
  // Without explicit limits the defaults of Limits are requested, not the adapter's best, and they
  // are checked in the same way. An adapter configured below those defaults therefore refuses even
  // a plain request.
  Limits limits = descriptor.required_limits.value_or(Limits{});
  if (auto beyond = limits_beyond(limits, state_->options.limits)) {
    *answer = fail("the device asks for more than the adapter offers (" + *beyond + ")");
    return Pending<Device>(answer);
  }
  auto device = std::make_shared<DeviceState>();
  device->label = descriptor.label;
  device->adapter = state_;
  // The set removes features that were asked for twice and leaves the list sorted. The device gets
  // just what was requested, so a feature the adapter has but the caller did not name stays off.
  std::set<FeatureName> unique(descriptor.required_features.begin(), descriptor.required_features.end());
  device->features.names.assign(unique.begin(), unique.end());
  device->limits = limits;
  // The queue is a member of the device, so it points back with a plain pointer; a shared one
  // would form a cycle and the device would not be freed. The pointer holds as long as the device
  // state lives, which Device::queue() sees to.
  device->queue.device = device.get();
  *answer = Device(device);
  return Pending<Device>(answer);
}

// ---------------------------------------------------------------------------------
// Device: resources

namespace {

std::string named(std::string_view kind, const std::string& label) {
  if (label.empty()) return std::string(kind);
  return std::string(kind) + " \"" + label + "\"";
}

}  // namespace

const std::string& Device::label() const { return state_->label; }
// This shared_ptr points at the queue member but shares ownership of the whole device state. A
// Queue handle thus keeps the device state alive even after the last Device handle is gone.
Queue Device::queue() const { return Queue(std::shared_ptr<QueueState>(state_, &state_->queue)); }
const Features& Device::features() const { return state_->features; }
const Limits& Device::limits() const { return state_->limits; }

Result<Buffer> Device::create_buffer(const BufferDescriptor& d) const {
  // Each refusal returns before anything is allocated. The size is tested against the limits the
  // device was given, which can be lower than the adapter's. A size of zero passes, and
  // create_buffer_init() relies on that.
  std::string what = named("buffer", d.label);
  if (d.usage == BufferUsage::None) return fail(what + ": the usage is empty");
  if (has_any(d.usage, BufferUsage::MapRead | BufferUsage::MapWrite)) {
    return fail(what + ": mapping is not offered; write buffers through the queue");
  }
  if (d.mapped_at_creation) return fail(what + ": mapping at creation is not offered; use create_buffer_init");
  if (d.size > state_->limits.max_buffer_size) {
    return fail(what + ": " + std::to_string(d.size) + " bytes exceed the limit of " +
                std::to_string(state_->limits.max_buffer_size));
  }
  auto buffer = std::make_shared<BufferState>();
  buffer->label = d.label;
  buffer->size = d.size;
  buffer->usage = d.usage;
  // New buffers read as zeros, so contents are defined even where nothing has been written.
  buffer->data.assign(d.size, 0);
  return Buffer(buffer);
}

Result<Buffer> Device::create_buffer_init(const BufferInitDescriptor& d) const {
  // Rounds the size up to a multiple of 4: 5 bytes give (5 + 3) & ~3 = 8, and 8 stays 8. The added
  // bytes are zero, because growing the vector clears them before the copy.
  uint64_t size = (uint64_t(d.contents.size()) + 3) & ~uint64_t(3);
  // The buffer is first made with size 0, so that create_buffer() checks the usage without
  // allocating the full storage. Its size test sees that 0, so the limit must be tested again
  // below, on the rounded size.
  BufferDescriptor plain{d.label, 0, d.usage};
  auto buffer = create_buffer(plain);
  if (!buffer) return buffer;
  if (size > state_->limits.max_buffer_size) {
    return fail(named("buffer", d.label) + ": " + std::to_string(size) + " bytes exceed the limit of " +
                std::to_string(state_->limits.max_buffer_size));
  }
  BufferState& s = *buffer->state();
  s.size = size;
  // The contents are copied once, straight into the buffer's storage.
  s.data.resize(size);
  // The test keeps memcpy from being called with the null pointer that an empty span or vector may
  // give, which is undefined even for zero bytes.
  if (!d.contents.empty()) std::memcpy(s.data.data(), d.contents.data(), d.contents.size());
  return buffer;
}

Result<Texture> Device::create_texture(const TextureDescriptor& d) const {
  std::string what = named("texture", d.label);
  const Limits& limits = state_->limits;
  // Looked up before the format is checked, but its fields are first read after the undefined
  // format has been refused.
  const FormatInfo& info = format_info(d.format);
  if (d.format == TextureFormat::Undefined) return fail(what + ": the format is undefined");
  if (d.usage == TextureUsage::None) return fail(what + ": the usage is empty");
  if (info.compressed && !state_->features.has(FeatureName::TextureCompressionBC)) {
    return fail(what + ": " + std::string(name_of(d.format)) +
                " needs the texture-compression-bc feature, which the device lacks");
  }
  const Extent3D& size = d.size;
  if (size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0) {
    return fail(what + ": the size " + std::to_string(size.width) + " x " + std::to_string(size.height) + " x " +
                std::to_string(size.depth_or_array_layers) + " is empty");
  }
  if (size.width > limits.max_texture_dimension_2d || size.height > limits.max_texture_dimension_2d) {
    return fail(what + ": " + std::to_string(size.width) + " x " + std::to_string(size.height) +
                " exceeds the largest 2-D size, " + std::to_string(limits.max_texture_dimension_2d));
  }
  if (size.depth_or_array_layers > limits.max_texture_array_layers) {
    return fail(what + ": " + std::to_string(size.depth_or_array_layers) + " array layers exceed the limit of " +
                std::to_string(limits.max_texture_array_layers));
  }
  // The rule covers the top level only. Smaller mips of a compressed texture may end inside a
  // block, and mip_bytes() rounds those up to whole blocks.
  if (info.compressed && (size.width % info.block_width != 0 || size.height % info.block_height != 0)) {
    return fail(what + ": a " + std::string(name_of(d.format)) + " texture must be a whole number of 4 x 4 blocks, not " +
                std::to_string(size.width) + " x " + std::to_string(size.height));
  }
  // Counts the levels down to one texel on the longer side. For 300 x 20, 300 >> 8 is 1 and 300 >>
  // 9 is 0, so the loop stops at 9 levels; a 1 x 1 texture has one.
  uint32_t largest = std::max(size.width, size.height);
  uint32_t max_mips = 1;
  while (largest >> max_mips) ++max_mips;
  if (d.mip_level_count == 0 || d.mip_level_count > max_mips) {
    return fail(what + ": " + std::to_string(d.mip_level_count) + " mip levels; a texture of this size has 1 to " +
                std::to_string(max_mips));
  }
  if (d.sample_count != 1 && d.sample_count != 4) {
    return fail(what + ": the sample count must be 1 or 4, not " + std::to_string(d.sample_count));
  }
  // Asks the adapter rather than the device, so the formats configured in the headless options
  // take effect here. Every requested usage bit must be allowed, not just one of them.
  TextureFormatFeatures allowed = format_features(*state_->adapter, d.format);
  if (!has_all(allowed.allowed_usages, d.usage)) {
    return fail(what + ": " + std::string(name_of(d.format)) + " does not allow the requested usage");
  }
  // Multisampling takes three things together: a format that allows it, a single mip and layer,
  // and a usage that includes rendering but not storage.
  if (d.sample_count == 4) {
    if (!has_all(allowed.flags, TextureFormatFeatureFlags::MultisampleX4)) {
      return fail(what + ": " + std::string(name_of(d.format)) + " cannot be multisampled");
    }
    if (d.mip_level_count != 1 || size.depth_or_array_layers != 1) {
      return fail(what + ": a multisampled texture has one mip level and one layer");
    }
    if (!has_all(d.usage, TextureUsage::RenderAttachment) || has_any(d.usage, TextureUsage::StorageBinding)) {
      return fail(what + ": a multisampled texture must be a render attachment and not a storage texture");
    }
  }
  // A view format may differ from the texture's only in being sRGB or not: Rgba8Unorm and
  // Rgba8UnormSrgb can stand for each other, but Bgra8Unorm cannot stand for either. Both sides
  // are reduced, so it works in both directions.
  for (TextureFormat view_format : d.view_formats) {
    if (view_format != d.format && without_srgb(view_format) != without_srgb(d.format)) {
      return fail(what + ": " + std::string(name_of(view_format)) + " is not a view format of " +
                  std::string(name_of(d.format)));
    }
  }
  auto texture = std::make_shared<TextureState>();
  texture->label = d.label;
  texture->descriptor = d;
  // One slot for each mip of each layer: 3 mips and 2 layers make 6. No texel storage is set aside
  // yet; materialize() does that when a subresource is first needed, so large textures that go
  // unread cost little. The product is computed as size_t, not in 32 bits.
  texture->subresources.resize(size_t(d.mip_level_count) * size.depth_or_array_layers);
  return Texture(texture);
}

// Resolves the descriptor's optional parts against the texture, then checks the outcome. Failures
// name the texture and not the view, because the view may have no label of its own.
Result<TextureView> Texture::create_view(const TextureViewDescriptor& d) const {
  const TextureDescriptor& t = state_->descriptor;
  std::string what = named("view of texture", state_->label);
  TextureFormat format = d.format == TextureFormat::Undefined ? t.format : d.format;
  if (format != t.format && std::find(t.view_formats.begin(), t.view_formats.end(), format) == t.view_formats.end()) {
    return fail(what + ": " + std::string(name_of(format)) + " is not the texture's format or one of its view formats");
  }
  uint32_t layers = t.size.depth_or_array_layers;
  TextureViewDimension dimension = d.dimension;
  if (dimension == TextureViewDimension::Undefined) {
    dimension = layers == 1 ? TextureViewDimension::e2D : TextureViewDimension::e2DArray;
  }
  if (d.base_mip_level >= t.mip_level_count) return fail(what + ": the first mip level is past the texture's");
  // The base is already known to be below the mip count, so the unsigned subtraction cannot wrap
  // and gives at least 1. A zero can therefore come only from the caller, and the next test
  // refuses it.
  uint32_t mip_count = d.mip_level_count.value_or(t.mip_level_count - d.base_mip_level);
  if (mip_count == 0 || d.base_mip_level + uint64_t(mip_count) > t.mip_level_count) {
    return fail(what + ": the mip range is outside the texture");
  }
  if (d.base_array_layer >= layers) return fail(what + ": the first array layer is past the texture's");
  // Layers that are left out follow the dimension just settled: a 2d view of layer 3 in an array
  // of 8 shows that one layer, while a 2d array view from layer 3 shows the remaining 5.
  uint32_t layer_count = d.array_layer_count.value_or(dimension == TextureViewDimension::e2D ? 1
                                                      : dimension == TextureViewDimension::Cube
                                                          ? 6
                                                          : layers - d.base_array_layer);
  if (layer_count == 0 || d.base_array_layer + uint64_t(layer_count) > layers) {
    return fail(what + ": the layer range is outside the texture");
  }
  if (dimension == TextureViewDimension::e2D && layer_count != 1) {
    return fail(what + ": a 2d view shows one layer, not " + std::to_string(layer_count));
  }
  if (dimension == TextureViewDimension::Cube) {
    if (layer_count != 6) return fail(what + ": a cube view shows 6 layers, not " + std::to_string(layer_count));
    if (t.size.width != t.size.height) return fail(what + ": a cube view needs square layers");
  }
  if (d.aspect == TextureAspect::DepthOnly && !format_info(t.format).depth) {
    return fail(what + ": a depth-only view of a texture without depth");
  }
  auto view = std::make_shared<TextureViewState>();
  view->label = d.label.empty() ? state_->label : d.label;
  // The view shares the texture's state and so keeps it alive after the last Texture handle is
  // dropped.
  view->texture = state_;
  view->format = format;
  view->dimension = dimension;
  view->aspect = d.aspect;
  view->base_mip_level = d.base_mip_level;
  view->mip_level_count = mip_count;
  view->base_array_layer = d.base_array_layer;
  view->array_layer_count = layer_count;
  return TextureView(view);
}

Result<Sampler> Device::create_sampler(const SamplerDescriptor& d) const {
  std::string what = named("sampler", d.label);
  // The comparisons are negated so that a NaN clamp fails them and is refused; written as min < 0
  // they would let it through.
  if (!(d.lod_min_clamp >= 0) || !(d.lod_max_clamp >= d.lod_min_clamp)) {
    return fail(what + ": the level-of-detail clamp must satisfy 0 <= min <= max");
  }
  if (d.max_anisotropy < 1) return fail(what + ": the anisotropy clamp must be at least 1");
  if (d.max_anisotropy > 1 && (d.mag_filter != FilterMode::Linear || d.min_filter != FilterMode::Linear ||
                               d.mipmap_filter != MipmapFilterMode::Linear)) {
    return fail(what + ": anisotropic filtering needs linear magnification, minification and mipmap filters");
  }
  auto sampler = std::make_shared<SamplerState>();
  sampler->label = d.label;
  sampler->descriptor = d;
  // A request above the limit is lowered without an error: 32 on a device that allows 16 becomes
  // 16. The fixed 16 also caps a larger device limit and makes the narrowing to 16 bits lossless.
  sampler->descriptor.max_anisotropy =
      std::min<uint16_t>(d.max_anisotropy, uint16_t(std::min<uint32_t>(state_->limits.max_anisotropy, 16)));
  // One linear filter of the three is enough to count as filtering. create_bind_group() uses this
  // flag and the next to match the sampler with the layout's type.
  sampler->filtering = d.mag_filter == FilterMode::Linear || d.min_filter == FilterMode::Linear ||
                       d.mipmap_filter == MipmapFilterMode::Linear;
  sampler->comparison = d.compare != CompareFunction::Undefined;
  return Sampler(sampler);
}

Result<BindGroupLayout> Device::create_bind_group_layout(const BindGroupLayoutDescriptor& d) const {
  std::string what = named("bind group layout", d.label);
  const Limits& limits = state_->limits;
  auto layout = std::make_shared<BindGroupLayoutState>();
  layout->label = d.label;
  layout->entries = d.entries;
  // Sorting serves three readers: the duplicate test below needs equal bindings side by side,
  // find() does a binary search, and compatible() compares the lists element by element.
  std::sort(layout->entries.begin(), layout->entries.end(),
            [](const BindGroupLayoutEntry& a, const BindGroupLayoutEntry& b) { return a.binding < b.binding; });
  // Per-stage counts of each kind of resource.
  std::map<ShaderStage, std::array<uint32_t, 4>> counts;
  for (size_t i = 0; i < layout->entries.size(); ++i) {
    const BindGroupLayoutEntry& e = layout->entries[i];
    std::string entry = what + ", binding " + std::to_string(e.binding);
    if (i > 0 && layout->entries[i - 1].binding == e.binding) return fail(entry + ": declared twice");
    if (e.binding >= limits.max_bindings_per_bind_group) return fail(entry + ": the binding number is too large");
    // Each comparison adds 0 or 1, so the sum is the number of resource kinds declared. Anything
    // but 1 is an empty or an ambiguous entry.
    int kinds = (e.buffer.type != BufferBindingType::Undefined) + (e.sampler.type != SamplerBindingType::Undefined) +
                (e.texture.sample_type != TextureSampleType::Undefined);
    if (kinds != 1) return fail(entry + ": must be exactly one of a buffer, a sampler or a texture");
    if (has_any(e.visibility, ShaderStage::Vertex) && e.buffer.type == BufferBindingType::Storage) {
      return fail(entry + ": a writable storage buffer is not visible to the vertex stage");
    }
    if (e.texture.sample_type != TextureSampleType::Undefined) {
      if (e.texture.view_dimension == TextureViewDimension::Undefined) {
        return fail(entry + ": the texture's view dimension is missing");
      }
      if (e.texture.multisampled && (e.texture.view_dimension != TextureViewDimension::e2D ||
                                     e.texture.sample_type == TextureSampleType::Float)) {
        return fail(entry + ": a multisampled texture is 2d and not filterable");
      }
    }
    // The index selects the slot in the counts checked below: 0 for uniform buffers, 1 for storage
    // buffers including read-only ones, 2 for samplers and 3 for textures. The two orders must
    // stay in step.
    int kind = e.buffer.type == BufferBindingType::Uniform                ? 0
               : e.buffer.type != BufferBindingType::Undefined            ? 1
               : e.sampler.type != SamplerBindingType::Undefined          ? 2
                                                                          : 3;
    // Limits apply to each stage separately, so an entry visible to both the vertex and fragment
    // stages counts once in each. An entry visible to neither counts nowhere.
    for (ShaderStage stage : {ShaderStage::Vertex, ShaderStage::Fragment}) {
      if (has_any(e.visibility, stage)) ++counts[stage][size_t(kind)];
    }
  }
  for (const auto& [stage, c] : counts) {
    if (c[0] > limits.max_uniform_buffers_per_shader_stage) return fail(what + ": too many uniform buffers for one stage");
    if (c[1] > limits.max_storage_buffers_per_shader_stage) return fail(what + ": too many storage buffers for one stage");
    if (c[2] > limits.max_samplers_per_shader_stage) return fail(what + ": too many samplers for one stage");
    if (c[3] > limits.max_sampled_textures_per_shader_stage) return fail(what + ": too many textures for one stage");
  }
  // The device keeps a reference of its own, so the layout's state outlives the caller's handles.
  // A layout that fails a check is not added.
  state_->bind_group_layouts.push_back(layout);
  return BindGroupLayout(layout);
}

namespace {

// Can a view of this format be bound where the layout asks for this sample type?
bool sample_type_fits(TextureFormat format, TextureSampleType wanted, const AdapterState& adapter) {
  const FormatInfo& info = format_info(format);
  switch (wanted) {
    case TextureSampleType::Float: {
      // A depth format does not fit Float even if the adapter marks it as filterable; it can be
      // bound as Depth or as UnfilterableFloat. For other formats the adapter's Filterable flag
      // decides, so a configured entry can change the answer.
      if (info.depth) return false;
      TextureFormatFeatures f = format_features(adapter, format);
      return info.sample_type == TextureSampleType::Float && has_all(f.flags, TextureFormatFeatureFlags::Filterable);
    }
    case TextureSampleType::UnfilterableFloat:
      return info.sample_type == TextureSampleType::Float || info.sample_type == TextureSampleType::UnfilterableFloat ||
             info.depth;
    case TextureSampleType::Depth: return info.depth;
    case TextureSampleType::Sint:
    // Integer types must agree exactly: a signed format does not fit an unsigned binding, nor the
    // reverse.
    case TextureSampleType::Uint: return info.sample_type == wanted;
    case TextureSampleType::Undefined: return false;
  }
  return false;
}

}  // namespace

// Checks the entries against the layout in both directions: the first loop demands that each given
// entry suits a declared binding, and the last loop that each declared binding was given.
Result<BindGroup> Device::create_bind_group(const BindGroupDescriptor& d) const {
  std::string what = named("bind group", d.label);
  if (!d.layout) return fail(what + ": the layout is missing");
  const BindGroupLayoutState& layout = *d.layout;
  const Limits& limits = state_->limits;
  auto group = std::make_shared<BindGroupState>();
  group->label = d.label;
  group->layout = d.layout;
  group->entries = d.entries;
  // The group's own copy is sorted, which puts repeated bindings next to each other for the test
  // below and leaves the caller's list as it was.
  std::sort(group->entries.begin(), group->entries.end(),
            [](const BindGroupEntry& a, const BindGroupEntry& b) { return a.binding < b.binding; });
  for (size_t i = 0; i < group->entries.size(); ++i) {
    const BindGroupEntry& e = group->entries[i];
    std::string entry = what + ", binding " + std::to_string(e.binding);
    if (i > 0 && group->entries[i - 1].binding == e.binding) return fail(entry + ": given twice");
    const BindGroupLayoutEntry* want = layout.find(e.binding);
    if (!want) return fail(entry + ": " + named("layout", layout.label) + " has no such binding");
    // The layout's entry decides which resource is read. The messages therefore speak of what the
    // layout asks for, and a missing resource is reported before its properties are looked at.
    if (want->buffer.type != BufferBindingType::Undefined) {
      if (!e.buffer) return fail(entry + ": the layout asks for a buffer");
      bool uniform = want->buffer.type == BufferBindingType::Uniform;
      BufferUsage usage = uniform ? BufferUsage::Uniform : BufferUsage::Storage;
      if (!has_all(e.buffer->usage, usage)) {
        return fail(entry + ": " + named("buffer", e.buffer->label) + " lacks the " +
                    (uniform ? "uniform" : "storage") + " usage");
      }
      uint32_t alignment = uniform ? limits.min_uniform_buffer_offset_alignment : limits.min_storage_buffer_offset_alignment;
      if (e.offset % alignment != 0) {
        return fail(entry + ": the offset " + std::to_string(e.offset) + " is not a multiple of " +
                    std::to_string(alignment));
      }
      // Must come before the subtraction below, which is unsigned. An offset equal to the buffer's
      // size gets past this test but leaves a default size of 0, which the next test refuses.
      if (e.offset > e.buffer->size) return fail(entry + ": the offset is past the end of the buffer");
      // An absent size means the rest of the buffer: offset 256 in a buffer of 1024 bytes binds
      // 768. The resolved value is used for checking, while the entry keeps its size absent.
      uint64_t size = e.size.value_or(e.buffer->size - e.offset);
      if (size == 0 || e.offset + size > e.buffer->size) {
        return fail(entry + ": the range " + std::to_string(e.offset) + " + " + std::to_string(size) +
                    " is outside the buffer's " + std::to_string(e.buffer->size) + " bytes");
      }
      if (size < want->buffer.min_binding_size) {
        return fail(entry + ": " + std::to_string(size) + " bytes are fewer than the layout's minimum of " +
                    std::to_string(want->buffer.min_binding_size));
      }
      uint64_t max = uniform ? limits.max_uniform_buffer_binding_size : limits.max_storage_buffer_binding_size;
      if (size > max) return fail(entry + ": the range is larger than a binding may be");
    } else if (want->sampler.type != SamplerBindingType::Undefined) {
      if (!e.sampler) return fail(entry + ": the layout asks for a sampler");
      const SamplerState& s = *e.sampler;
      switch (want->sampler.type) {
        // A filtering binding also accepts a sampler without linear filters, since that asks for
        // less than the layout permits. The non-filtering binding is the strict one, and a
        // comparison sampler fits neither.
        case SamplerBindingType::Filtering:
          if (s.comparison) return fail(entry + ": a comparison sampler where a filtering one is asked for");
          break;
        case SamplerBindingType::NonFiltering:
          if (s.comparison || s.filtering) return fail(entry + ": the layout asks for a non-filtering sampler");
          break;
        case SamplerBindingType::Comparison:
          if (!s.comparison) return fail(entry + ": the layout asks for a comparison sampler");
          break;
        case SamplerBindingType::Undefined: break;
      }
    } else {
      if (!e.texture_view) return fail(entry + ": the layout asks for a texture view");
      const TextureViewState& v = *e.texture_view;
      const TextureDescriptor& t = v.texture->descriptor;
      std::string view = named("texture", v.texture->label);
      if (!has_all(t.usage, TextureUsage::TextureBinding)) return fail(entry + ": " + view + " lacks the texture-binding usage");
      if (v.dimension != want->texture.view_dimension) {
        return fail(entry + ": a " + std::string(name_of(v.dimension)) + " view where the layout asks for " +
                    std::string(name_of(want->texture.view_dimension)));
      }
      if ((t.sample_count > 1) != want->texture.multisampled) {
        return fail(entry + ": " + view + (t.sample_count > 1 ? " is multisampled" : " is not multisampled") +
                    ", unlike the layout's entry");
      }
      // The view's format counts here, not the texture's, because a view may read the texels
      // through another listed format.
      if (!sample_type_fits(v.format, want->texture.sample_type, *state_->adapter)) {
        return fail(entry + ": a " + std::string(name_of(v.format)) + " view does not fit the layout's sample type");
      }
    }
  }
  // The first loop has already refused duplicates and unknown bindings, so finding each declared
  // binding here makes the match one to one.
  for (const auto& want : layout.entries) {
    bool found = std::any_of(group->entries.begin(), group->entries.end(),
                             [&](const BindGroupEntry& e) { return e.binding == want.binding; });
    if (!found) return fail(what + ": binding " + std::to_string(want.binding) + " of the layout has no resource");
  }
  return BindGroup(group);
}

Result<ShaderModule> Device::create_shader_module(const ShaderModuleDescriptor& d) const {
  auto module = std::make_shared<ShaderModuleState>();
  module->label = d.label;
  module->code = d.code;
  // The module is kept for the device description even when it does not read, so
  // that the reference check reports the same fault with its own words.
  state_->modules.push_back(module);
  // Reflection runs after the module has joined the device's list. On failure the caller gets the
  // reader's message, while the listed module keeps its code and a reflection that was not filled
  // in.
  auto reflection = wgsl::reflect(d.code);
  if (!reflection) return fail(named("shader module", d.label) + ": " + reflection.error());
  module->reflection = std::move(*reflection);
  return ShaderModule(module);
}

Result<PipelineLayout> Device::create_pipeline_layout(const PipelineLayoutDescriptor& d) const {
  std::string what = named("pipeline layout", d.label);
  if (d.bind_group_layouts.size() > state_->limits.max_bind_groups) {
    return fail(what + ": " + std::to_string(d.bind_group_layouts.size()) + " groups exceed the limit of " +
                std::to_string(state_->limits.max_bind_groups));
  }
  auto layout = std::make_shared<PipelineLayoutState>();
  layout->label = d.label;
  for (const auto& group : d.bind_group_layouts) {
    // An absent group is stored as null instead of being skipped, so that the position in the list
    // remains the group index: with groups A, none, B, the last one must stay at index 2.
    layout->groups.push_back(group && *group ? group->state() : nullptr);
  }
  state_->pipeline_layouts.push_back(layout);
  return PipelineLayout(layout);
}

Result<CommandEncoder> Device::create_command_encoder(const CommandEncoderDescriptor& d) const {
  auto encoder = std::make_shared<CommandEncoderState>();
  encoder->label = d.label;
  // The plain pointer is for use and device_keep is for ownership: together they let an encoder
  // outlive the caller's Device handle without its device going away.
  encoder->device = state_.get();
  encoder->device_keep = state_;
  encoder->log.label = d.label;
  return CommandEncoder(encoder);
}

// ---------------------------------------------------------------------------------
// Inspection

std::string_view RecordedCommand::label() const { return object ? std::string_view(object->label) : std::string_view(); }

const RecordedCommandBuffer& recorded(const CommandBuffer& command_buffer) { return *command_buffer.state()->log; }

// Returns the queue's own list and not a copy, so the reference follows later changes and requires
// the queue's state to stay alive.
const std::deque<std::shared_ptr<const RecordedCommandBuffer>>& submitted(const Queue& queue) {
  return queue.state()->kept;
}

uint64_t submission_count(const Queue& queue) { return queue.state()->submissions; }

// A view of the live storage: later writes to the buffer show through it, and it must not outlast
// the buffer's state.
std::span<const uint8_t> buffer_contents(const Buffer& buffer) { return buffer.state()->data; }

// Reading a subresource can change its state, since materialize() writes out a pending clear or
// allocates zeros first. The caller receives a copy, and an index out of range gives an empty
// vector instead of an error.
std::vector<uint8_t> texture_contents(const Texture& texture, uint32_t mip_level, uint32_t array_layer) {
  TextureState& t = *texture.state();
  if (mip_level >= t.descriptor.mip_level_count || array_layer >= t.descriptor.size.depth_or_array_layers) return {};
  return t.materialize(mip_level, array_layer);
}

void set_next_surface_status(Surface& surface, SurfaceStatus status) { surface.state()->next_status = status; }

}  // namespace tavorin::gpu
