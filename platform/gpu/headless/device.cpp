// Instance, adapter and device of the headless back end, and the creation of every
// object with WebGPU's checks.
#include "gpu/headless.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "gpu/headless/state.hpp"

namespace tavorin::gpu {

namespace headless {

// Size of one layer of one mip in bytes. Both sides are rounded up to whole blocks, since a small
// mip of a compressed format still fills a full block: with 4 x 4 blocks a 2 x 2 mip gives (2 + 3)
// / 4 = 1 block each way. For formats with 1 x 1 blocks the rounding changes nothing.
uint64_t HeadlessTexture::mip_bytes(uint32_t mip) const {
  const FormatInfo& info = format_info(descriptor.format);
  uint64_t blocks_wide = (mip_width(mip) + info.block_width - 1) / info.block_width;
  uint64_t blocks_high = (mip_height(mip) + info.block_height - 1) / info.block_height;
  return blocks_wide * blocks_high * info.block_bytes;
}

namespace {

// Converts by moving bits: the exponent is rebiased from 127 to 15 and the mantissa cut from 23 to
// 10 bits. The cut bits are dropped, so results go towards zero. 1.0 has exponent field 127, which
// becomes 15, and 15 << 10 is 0x3C00.
uint16_t half_from_float(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  uint32_t sign = (bits >> 16) & 0x8000u;
  int32_t exponent = int32_t((bits >> 23) & 0xFF) - 127 + 15;
  uint32_t mantissa = bits & 0x7FFFFFu;
  // Infinity and NaN share the all-ones exponent and must be taken out before the range test
  // below, which would turn a NaN into infinity. A NaN keeps a nonzero mantissa through the 0x200
  // bit.
  if (((bits >> 23) & 0xFF) == 0xFF) return uint16_t(sign | 0x7C00u | (mantissa ? 0x200u : 0));
  // Magnitudes from 65536 up have no half value and become infinity. 65535 still has exponent 30
  // and is cut to 0x7BFF, which is 65504.
  if (exponent >= 31) return uint16_t(sign | 0x7C00u);
  if (exponent <= 0) {
    // Too small even for a subnormal half, so only the sign is left. This also bounds the shift
    // below to at most 24.
    if (exponent < -10) return uint16_t(sign);
    // A subnormal half has no implied leading one, so the bit is made explicit and then shifted
    // into place. For 2^-15 the exponent is 0 and 0x800000 >> 14 gives 0x200, that is 512 steps of
    // 2^-24.
    mantissa |= 0x800000u;
    return uint16_t(sign | (mantissa >> (14 - exponent)));
  }
  return uint16_t(sign | (uint32_t(exponent) << 10) | (mantissa >> 13));
}

// The negated comparison sends NaN to 0 along with zero and negative values, so lround only sees
// numbers strictly between 0 and 1. 0.5 becomes 127.5 and rounds to 128.
uint8_t unorm8(double value) {
  if (!(value > 0)) return 0;
  if (value >= 1) return 255;
  return uint8_t(std::lround(value * 255.0));
}

double srgb_encode(double linear) {
  if (!(linear > 0)) return 0;
  if (linear >= 1) return 1;
  return linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

// One texel of a clear value in the format's bytes.
std::vector<uint8_t> clear_texel(TextureFormat format, const std::array<double, 4>& c) {
  std::vector<uint8_t> texel;
  // Appends the four bytes of the float as they lie in memory, so a multi-channel format is built
  // by calling it once per channel.
  auto push_float = [&](float f) {
    uint8_t bytes[4];
    std::memcpy(bytes, &f, 4);
    texel.insert(texel.end(), bytes, bytes + 4);
  };
  switch (format) {
    case TextureFormat::R8Unorm: texel = {unorm8(c[0])}; break;
    case TextureFormat::R32Float:
    // A depth clear travels in the first component; the other three are ignored.
    case TextureFormat::Depth32Float: push_float(float(c[0])); break;
    case TextureFormat::RGBA8Unorm: texel = {unorm8(c[0]), unorm8(c[1]), unorm8(c[2]), unorm8(c[3])}; break;
    case TextureFormat::RGBA8UnormSrgb:
      // Only the colour channels go through the sRGB curve; alpha is stored linearly.
      texel = {unorm8(srgb_encode(c[0])), unorm8(srgb_encode(c[1])), unorm8(srgb_encode(c[2])), unorm8(c[3])};
      break;
    // The clear value is in red, green, blue, alpha order whatever the format, so the BGRA cases
    // swap components 0 and 2 while writing.
    case TextureFormat::BGRA8Unorm: texel = {unorm8(c[2]), unorm8(c[1]), unorm8(c[0]), unorm8(c[3])}; break;
    case TextureFormat::BGRA8UnormSrgb:
      texel = {unorm8(srgb_encode(c[2])), unorm8(srgb_encode(c[1])), unorm8(srgb_encode(c[0])), unorm8(c[3])};
      break;
    case TextureFormat::RGBA16Float:
      for (double v : c) {
        uint16_t h = half_from_float(float(v));
        // Low byte first: 1.0 is 0x3C00 and is stored as 00 3C.
        texel.push_back(uint8_t(h & 0xFF));
        texel.push_back(uint8_t(h >> 8));
      }
      break;
    case TextureFormat::RGBA32Float:
      for (double v : c) push_float(float(v));
      break;
    default: texel.assign(format_info(format).block_bytes, 0); break;  // not renderable
  }
  return texel;
}

}  // namespace

// Turns a subresource into real bytes on demand and returns the storage itself, so writes through
// the reference change the texture. A subresource is in one of three states: a pending clear,
// which is expanded here; no bytes yet, which become zeros; or bytes of the right size, which are
// returned untouched.
std::vector<uint8_t>& HeadlessTexture::materialize(uint32_t mip, uint32_t layer) {
  Subresource& s = sub(mip, layer);
  uint64_t bytes = mip_bytes(mip);
  // A pending clear wins over bytes already present: it stands for the whole subresource, so the
  // old contents are overwritten.
  if (s.clear) {
    std::vector<uint8_t> texel = clear_texel(descriptor.format, *s.clear);
    s.bytes.resize(bytes);
    // One texel, then the filled part copied onto the rest, doubling each time: a
    // frame-sized target fills in a few dozen copies.
    uint64_t filled = std::min<uint64_t>(texel.size(), bytes);
    std::memcpy(s.bytes.data(), texel.data(), filled);
    // The filled part starts as one texel and doubles, so each copy begins on a texel boundary and
    // the pattern stays in step; the last copy takes only what remains. A 1920 x 1080 target of
    // 4-byte texels needs 21 copies. The test for zero matters, since doubling nothing would never
    // end.
    while (filled > 0 && filled < bytes) {
      uint64_t more = std::min(filled, bytes - filled);
      std::memcpy(s.bytes.data() + filled, s.bytes.data(), more);
      filled += more;
    }
    // The clear must be dropped once it is expanded, or the next call would wipe whatever was
    // written in the meantime.
    s.clear.reset();
  } else if (s.bytes.size() != bytes) {
    // A subresource that nothing has written reads as zeros, as WebGPU promises. Allocation waits
    // until this point, so a texture that is created but not used costs no pixel storage.
    s.bytes.assign(bytes, 0);
  }
  return s.bytes;
}

// Layouts match by content, not identity, and labels do not count. The entries can be compared in
// order because create_bind_group_layout sorts them by binding number. Two null layouts match each
// other; a null and a real one do not.
bool compatible(const BindGroupLayoutState* a, const BindGroupLayoutState* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return a->entries == b->entries;
}

// ---------------------------------------------------------------------------------
// Instance and adapter

Pending<Adapter> HeadlessInstance::request_adapter(const RequestAdapterOptions& requested) {
  if (requested.compatible_surface && state_of(requested.compatible_surface)->kind != this_backend) {
    return Pending<Adapter>(fail("the compatible surface belongs to another graphics back end"));
  }
  // A failure set in the options is returned as an ordinary failed request, which lets a caller
  // exercise its path for a missing adapter.
  if (options.adapter_failure) return Pending<Adapter>(fail(*options.adapter_failure));
  auto adapter = std::make_shared<HeadlessAdapter>();
  adapter->label = options.info.name;
  // The whole options are kept besides the fields copied out below, because format_features looks
  // up its per-format overrides in them.
  adapter->options = options;
  adapter->info = options.info;
  adapter->features.names = options.features;
  adapter->limits = options.limits;
  adapter->downlevel = options.downlevel;
  return Pending<Adapter>(Adapter(adapter));
}

// Overrides from the options come first and the first match for a format wins; otherwise the
// built-in table answers. The table is told whether the adapter has BC compression, not whether a
// device enabled it, so create_texture tests the device's own features separately.
TextureFormatFeatures format_features(const HeadlessAdapter& adapter, TextureFormat format) {
  for (const auto& [f, features] : adapter.options.format_features) {
    if (f == format) return features;
  }
  return table_format_features(format, adapter.features.has(FeatureName::TextureCompressionBC));
}

TextureFormatFeatures HeadlessAdapter::texture_format_features(TextureFormat format) const {
  return format_features(*this, format);
}

namespace {

// Every limit a device asks for must be within what the adapter offers.
std::optional<std::string> limits_beyond(const Limits& wanted, const Limits& offered) {
  // Returns the name of the first limit that is exceeded, for the error text, or nothing when all
  // of those compared fit. A limit equal to the offer passes.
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
  // Alignments compare the other way round: on an adapter that needs offsets in multiples of 256,
  // asking for 64 is asking for more, while 512 is fine.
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

// The device gets just what was asked for, not all the adapter could give, so code that forgets to
// request a feature or a higher limit fails here as it would on a real back end.
Pending<Device> HeadlessAdapter::request_device(const DeviceDescriptor& descriptor) {
  for (FeatureName feature : descriptor.required_features) {
    if (!features.has(feature)) {
      return Pending<Device>(fail("the adapter does not offer the feature " + std::string(name_of(feature))));
    }
  }
  // With no limits requested the defaults apply, and they too are checked: an adapter set up below
  // the defaults refuses a plain request.
  Limits wanted = descriptor.required_limits.value_or(Limits{});
  if (auto beyond = limits_beyond(wanted, limits)) {
    return Pending<Device>(fail("the device asks for more than the adapter offers (" + *beyond + ")"));
  }
  auto device = std::make_shared<HeadlessDevice>();
  device->label = descriptor.label;
  // The device shares ownership of its adapter, since later format checks read the adapter's
  // features and overrides.
  device->adapter = std::static_pointer_cast<HeadlessAdapter>(shared_from_this());
  // Going through a set drops features that were requested twice and leaves the list in enum
  // order.
  std::set<FeatureName> unique(descriptor.required_features.begin(), descriptor.required_features.end());
  device->features.names.assign(unique.begin(), unique.end());
  device->limits = wanted;
  // The queue state is a member of the device, so its pointer back is a bare one; a shared pointer
  // here would be a cycle that keeps the device alive for good.
  device->queue_state.device = device.get();
  device->queue_state.label = descriptor.label;
  return Pending<Device>(Device(device));
}

// ---------------------------------------------------------------------------------
// Device: resources

Queue HeadlessDevice::queue() {
  // The aliasing constructor gives a pointer to the member that shares the device's reference
  // count. Holding only the queue therefore keeps the whole device alive, and each call returns a
  // handle to the same queue state.
  return Queue(std::shared_ptr<QueueState>(shared_from_this(), &queue_state));
}

// All checks come before the allocation, so a refused buffer leaves nothing behind. A size of zero
// is accepted, which create_buffer_init depends on. The storage starts as zeros.
Result<Buffer> HeadlessDevice::create_buffer(const BufferDescriptor& d) {
  std::string what = named("buffer", d.label);
  if (d.usage == BufferUsage::None) return fail(what + ": the usage is empty");
  if (has_any(d.usage, BufferUsage::MapWrite)) {
    return fail(what + ": mapping for writing is not offered; write buffers through the queue");
  }
  // The test asks whether the usage lies within map-read plus copy-destination: map-read alone or
  // with copy-destination passes, and any further bit fails.
  if (has_any(d.usage, BufferUsage::MapRead) && !has_all(BufferUsage::MapRead | BufferUsage::CopyDst, d.usage)) {
    return fail(what + ": a buffer mapped for reading may only be a copy destination besides");
  }
  if (d.mapped_at_creation) return fail(what + ": mapping at creation is not offered; use create_buffer_init");
  if (d.size > limits.max_buffer_size) {
    return fail(what + ": " + std::to_string(d.size) + " bytes exceed the limit of " +
                std::to_string(limits.max_buffer_size));
  }
  auto buffer = std::make_shared<HeadlessBuffer>();
  buffer->label = d.label;
  buffer->size = d.size;
  buffer->usage = d.usage;
  buffer->data.assign(d.size, 0);
  // Registered with the device so that held_bytes can count it.
  buffers.add(buffer);
  return Buffer(buffer);
}

Result<Buffer> HeadlessDevice::create_buffer_init(const BufferInitDescriptor& d) {
  // Rounded up to a multiple of 4, so 5 bytes of contents make a buffer of 8. The size of the
  // buffer then differs from the size of the contents.
  uint64_t size = (uint64_t(d.contents.size()) + 3) & ~uint64_t(3);
  // Created with size zero so that the usage checks run without first filling storage with zeros
  // that would be overwritten. The size limit has to be tested again below, because create_buffer
  // only saw the zero.
  BufferDescriptor plain{d.label, 0, d.usage};
  auto buffer = create_buffer(plain);
  if (!buffer) return buffer;
  if (size > limits.max_buffer_size) {
    return fail(named("buffer", d.label) + ": " + std::to_string(size) + " bytes exceed the limit of " +
                std::to_string(limits.max_buffer_size));
  }
  auto& s = *own<HeadlessBuffer>(*buffer);
  s.size = size;
  // The contents are copied once, straight into the buffer's storage.
  s.data.resize(size);
  // Empty contents may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (!d.contents.empty()) std::memcpy(s.data.data(), d.contents.data(), d.contents.size());
  return buffer;
}

// The checks run from the format and size to the finer rules, and later ones lean on earlier ones:
// the mip count assumes a size that is neither empty nor beyond the limits. Nothing is allocated
// until all have passed, and even then only empty subresource slots are made.
Result<Texture> HeadlessDevice::create_texture(const TextureDescriptor& d) {
  std::string what = named("texture", d.label);
  const FormatInfo& info = format_info(d.format);
  if (d.format == TextureFormat::Undefined) return fail(what + ": the format is undefined");
  if (d.usage == TextureUsage::None) return fail(what + ": the usage is empty");
  if (info.compressed && !features.has(FeatureName::TextureCompressionBC)) {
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
  // Only the base level must be whole blocks; smaller mips are rounded up by mip_bytes. A 10 x 8
  // texture of 4 x 4 blocks is refused because 10 leaves a remainder of 2.
  if (info.compressed && (size.width % info.block_width != 0 || size.height % info.block_height != 0)) {
    return fail(what + ": a " + std::string(name_of(d.format)) + " texture must be a whole number of 4 x 4 blocks, not " +
                std::to_string(size.width) + " x " + std::to_string(size.height));
  }
  uint32_t largest = std::max(size.width, size.height);
  // Counts how often the larger side can be halved before it reaches zero: for 256, shifting by 8
  // still leaves 1 and shifting by 9 leaves 0, so the loop ends at 9 levels.
  uint32_t max_mips = 1;
  while (largest >> max_mips) ++max_mips;
  if (d.mip_level_count == 0 || d.mip_level_count > max_mips) {
    return fail(what + ": " + std::to_string(d.mip_level_count) + " mip levels; a texture of this size has 1 to " +
                std::to_string(max_mips));
  }
  if (d.sample_count != 1 && d.sample_count != 4) {
    return fail(what + ": the sample count must be 1 or 4, not " + std::to_string(d.sample_count));
  }
  // This asks about the adapter's support for the format, overrides included, so a test can take a
  // usage away from a format and see the creation refused.
  TextureFormatFeatures allowed = format_features(*adapter, d.format);
  if (!has_all(allowed.allowed_usages, d.usage)) {
    return fail(what + ": " + std::string(name_of(d.format)) + " does not allow the requested usage");
  }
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
  for (TextureFormat view_format : d.view_formats) {
    // A view format may differ from the texture's only in being sRGB or not, since the bytes are
    // then read the same way. RGBA8Unorm and RGBA8UnormSrgb go together; RGBA8Unorm and BGRA8Unorm
    // do not.
    if (view_format != d.format && without_srgb(view_format) != without_srgb(d.format)) {
      return fail(what + ": " + std::string(name_of(view_format)) + " is not a view format of " +
                  std::string(name_of(d.format)));
    }
  }
  TextureViewDimension binding = binding_view_dimension(d);
  // A texture has one dimension for binding, fixed at creation. A 2-D binding needs exactly one
  // layer, a cube needs six square ones, and of the remaining dimensions only the 2-D array is
  // accepted.
  bool binding_fits = binding == TextureViewDimension::e2D      ? size.depth_or_array_layers == 1
                      : binding == TextureViewDimension::Cube ? size.depth_or_array_layers == 6 && size.width == size.height
                                                              : binding == TextureViewDimension::e2DArray;
  if (!binding_fits) {
    return fail(what + ": a " + std::to_string(size.width) + " x " + std::to_string(size.height) + " x " +
                std::to_string(size.depth_or_array_layers) + " texture cannot be bound as " +
                std::string(name_of(binding)));
  }
  auto texture = std::make_shared<HeadlessTexture>();
  texture->label = d.label;
  texture->descriptor = d;
  // The resolved dimension replaces the requested one, because create_bind_group compares each
  // view with this field.
  texture->descriptor.texture_binding_view_dimension = binding;
  texture->device = this;
  // One slot for each pair of mip and layer: 9 mips and 6 layers make 54. The slots hold no bytes
  // until materialize fills them.
  texture->subresources.resize(size_t(d.mip_level_count) * size.depth_or_array_layers);
  textures.add(texture);
  return Texture(texture);
}

// The slots are emptied but their number stays, so a mip and layer index remains valid. The flag
// is what tells users to stop, since materialize would simply fill an empty slot again.
void HeadlessTexture::destroy() {
  destroyed = true;
  subresources.assign(subresources.size(), Subresource{});
}

// The mapping is dropped with the storage, so mapped_range refuses afterwards. The size field
// keeps its old value while the data is empty, so code that reads the data must look at the
// destroyed flag, not the size.
void HeadlessBuffer::destroy() {
  destroyed = true;
  mapped.reset();
  data.clear();
  data.shrink_to_fit();
}

// Completes at once, and the mode argument is ignored because the usage check admits reading only.
// The buffer stays mapped until unmap or destroy, and a second request in between fails.
Pending<void> HeadlessBuffer::map_async(MapMode, uint64_t offset, uint64_t bytes) {
  std::string what = "mapping " + named("buffer", label);
  if (destroyed) return Pending<void>(Status(fail(what + ": the buffer was destroyed")));
  if (!has_all(usage, BufferUsage::MapRead)) return Pending<void>(Status(fail(what + ": it lacks the map-read usage")));
  if (mapped) return Pending<void>(Status(fail(what + ": it is mapped already")));
  // The offset is compared with the size first, so the subtraction after it cannot wrap. With 16
  // bytes, offset 8 and length 8 pass, while offset 8 and length 12 reach past the end.
  if (offset % 8 != 0 || bytes % 4 != 0 || offset > size || bytes > size - offset) {
    return Pending<void>(Status(fail(what + ": the range " + std::to_string(offset) + " + " + std::to_string(bytes) +
                                     " is not aligned or reaches past its " + std::to_string(size) + " bytes")));
  }
  // Submitted work has run already, so the bytes are there at once.
  mapped = std::pair{offset, bytes};
  return Pending<void>(Status{});
}

Result<std::span<const uint8_t>> HeadlessBuffer::mapped_range(uint64_t offset, uint64_t bytes) const {
  if (!mapped) return fail(named("buffer", label) + " is not mapped");
  if (offset < mapped->first || offset > size || bytes > mapped->first + mapped->second - offset) {
    return fail(named("buffer", label) + ": the range is outside what is mapped");
  }
  // The span looks straight into the buffer's storage and copies nothing, so it must not be used
  // once the buffer is destroyed.
  return std::span<const uint8_t>(data.data() + offset, bytes);
}

// Does nothing on a buffer that is not mapped.
void HeadlessBuffer::unmap() { mapped.reset(); }

Result<TextureView> HeadlessTexture::create_view(const TextureViewDescriptor& d) {
  auto resolved = resolve_view(*this, d);
  if (!resolved) return fail(resolved.error());
  auto view = std::make_shared<TextureViewState>(std::move(*resolved));
  // The view shares ownership of its texture, so a view can outlive the caller's texture handle.
  // It does not stop destroy(), which is why create_bind_group checks the texture's flag.
  view->texture = std::static_pointer_cast<TextureState>(shared_from_this());
  return TextureView(view);
}

Result<Sampler> HeadlessDevice::create_sampler(const SamplerDescriptor& d) {
  std::string what = named("sampler", d.label);
  // Written as negated comparisons so that a NaN clamp is refused too; the direct form would let
  // it through.
  if (!(d.lod_min_clamp >= 0) || !(d.lod_max_clamp >= d.lod_min_clamp)) {
    return fail(what + ": the level-of-detail clamp must satisfy 0 <= min <= max");
  }
  if (d.max_anisotropy < 1) return fail(what + ": the anisotropy clamp must be at least 1");
  if (d.max_anisotropy > 1 && (d.mag_filter != FilterMode::Linear || d.min_filter != FilterMode::Linear ||
                               d.mipmap_filter != MipmapFilterMode::Linear)) {
    return fail(what + ": anisotropic filtering needs linear magnification, minification and mipmap filters");
  }
  auto sampler = std::make_shared<HeadlessSampler>();
  sampler->label = d.label;
  sampler->descriptor = d;
  // Too high an anisotropy is lowered rather than refused: a request for 16 on a device limited to
  // 8 is stored as 8. The stored descriptor can therefore differ from the one passed in.
  sampler->descriptor.max_anisotropy =
      std::min<uint16_t>(d.max_anisotropy, uint16_t(std::min<uint32_t>(limits.max_anisotropy, 16)));
  // One linear filter is enough to make the sampler a filtering one. create_bind_group matches
  // these two flags against the sampler type in the layout.
  sampler->filtering = d.mag_filter == FilterMode::Linear || d.min_filter == FilterMode::Linear ||
                       d.mipmap_filter == MipmapFilterMode::Linear;
  sampler->comparison = d.compare != CompareFunction::Undefined;
  return Sampler(sampler);
}

Result<BindGroupLayout> HeadlessDevice::create_bind_group_layout(const BindGroupLayoutDescriptor& d) {
  std::string what = named("bind group layout", d.label);
  auto layout = std::make_shared<BindGroupLayoutState>(this_backend);
  layout->label = d.label;
  layout->entries = d.entries;
  // Sorting puts duplicate bindings side by side for the check below, and makes two layouts with
  // the same entries in a different order equal for compatible().
  std::sort(layout->entries.begin(), layout->entries.end(),
            [](const BindGroupLayoutEntry& a, const BindGroupLayoutEntry& b) { return a.binding < b.binding; });
  // Per-stage counts of each kind of resource.
  std::map<ShaderStage, std::array<uint32_t, 4>> counts;
  for (size_t i = 0; i < layout->entries.size(); ++i) {
    const BindGroupLayoutEntry& e = layout->entries[i];
    std::string entry = what + ", binding " + std::to_string(e.binding);
    if (i > 0 && layout->entries[i - 1].binding == e.binding) return fail(entry + ": declared twice");
    if (e.binding >= limits.max_bindings_per_bind_group) return fail(entry + ": the binding number is too large");
    // Each comparison adds 0 or 1, so the sum is the number of kinds the entry declares. Both an
    // empty entry, with 0, and an ambiguous one, with 2 or 3, are refused.
    int kinds = (e.buffer.type != BufferBindingType::Undefined) + (e.sampler.type != SamplerBindingType::Undefined) +
                (e.texture.sample_type != TextureSampleType::Undefined);
    if (kinds != 1) return fail(entry + ": must be exactly one of a buffer, a sampler or a texture");
    // Read-only storage buffers remain allowed in the vertex stage.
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
    // The index into the per-stage counts: uniform buffers, storage buffers, samplers, textures.
    // Writable and read-only storage buffers share one count. The last case needs no test, because
    // exactly one kind is known to be set.
    int kind = e.buffer.type == BufferBindingType::Uniform                ? 0
               : e.buffer.type != BufferBindingType::Undefined            ? 1
               : e.sampler.type != SamplerBindingType::Undefined          ? 2
                                                                          : 3;
    // A binding visible to both stages counts once in each. The map creates a stage's counts as
    // zeros on first use.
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
  bind_group_layouts.push_back(layout);
  return BindGroupLayout(layout);
}

namespace {

// Can a view of this format be bound where the layout asks for this sample type?
bool sample_type_fits(TextureFormat format, TextureSampleType wanted, const HeadlessAdapter& adapter) {
  const FormatInfo& info = format_info(format);
  switch (wanted) {
    case TextureSampleType::Float: {
      // Depth formats are never taken as filterable floats; they fit the depth and unfilterable
      // sample types.
      if (info.depth) return false;
      TextureFormatFeatures f = format_features(adapter, format);
      // Being a float format is not enough: the adapter must also report it as filterable, so an
      // override in the options can change the answer.
      return info.sample_type == TextureSampleType::Float && has_all(f.flags, TextureFormatFeatureFlags::Filterable);
    }
    case TextureSampleType::UnfilterableFloat:
      return info.sample_type == TextureSampleType::Float || info.sample_type == TextureSampleType::UnfilterableFloat ||
             info.depth;
    case TextureSampleType::Depth: return info.depth;
    case TextureSampleType::Sint:
    case TextureSampleType::Uint: return info.sample_type == wanted;
    case TextureSampleType::Undefined: return false;
  }
  return false;
}

}  // namespace

// Entries are checked against the layout one by one, and a last pass finds layout bindings that
// got nothing. Since duplicates and unknown bindings are refused first, a group that passes has
// exactly one resource for each binding of its layout.
Result<BindGroup> HeadlessDevice::create_bind_group(const BindGroupDescriptor& d) {
  std::string what = named("bind group", d.label);
  if (!own<BindGroupLayoutState>(d.layout)) return fail(what + ": the layout is missing or of another back end");
  const BindGroupLayoutState& layout = *state_of(d.layout);
  auto group = std::make_shared<HeadlessBindGroup>();
  group->label = d.label;
  group->layout = state_of(d.layout);
  group->entries = d.entries;
  std::sort(group->entries.begin(), group->entries.end(),
            [](const BindGroupEntry& a, const BindGroupEntry& b) { return a.binding < b.binding; });
  for (size_t i = 0; i < group->entries.size(); ++i) {
    const BindGroupEntry& e = group->entries[i];
    std::string entry = what + ", binding " + std::to_string(e.binding);
    if (i > 0 && group->entries[i - 1].binding == e.binding) return fail(entry + ": given twice");
    const BindGroupLayoutEntry* want = layout.find(e.binding);
    if (!want) return fail(entry + ": " + named("layout", layout.label) + " has no such binding");
    if (want->buffer.type != BufferBindingType::Undefined) {
      const HeadlessBuffer* buffer = own<HeadlessBuffer>(e.buffer);
      if (!buffer) return fail(entry + ": the layout asks for a buffer");
      if (buffer->destroyed) return fail(entry + ": " + named("buffer", buffer->label) + " was destroyed");
      bool uniform = want->buffer.type == BufferBindingType::Uniform;
      BufferUsage usage = uniform ? BufferUsage::Uniform : BufferUsage::Storage;
      if (!has_all(buffer->usage, usage)) {
        return fail(entry + ": " + named("buffer", buffer->label) + " lacks the " +
                    (uniform ? "uniform" : "storage") + " usage");
      }
      // The alignment comes from the device's limits, not the adapter's, so it is the value the
      // caller requested that counts.
      uint32_t alignment = uniform ? limits.min_uniform_buffer_offset_alignment : limits.min_storage_buffer_offset_alignment;
      if (e.offset % alignment != 0) {
        return fail(entry + ": the offset " + std::to_string(e.offset) + " is not a multiple of " +
                    std::to_string(alignment));
      }
      // Must come before the next line, where the offset is subtracted from the size and would
      // wrap if it were larger.
      if (e.offset > buffer->size) return fail(entry + ": the offset is past the end of the buffer");
      // Without a given size the binding runs to the end of the buffer: offset 64 in a buffer of
      // 256 bytes binds 192. An offset equal to the buffer size leaves 0, which the next check
      // refuses.
      uint64_t size = e.size.value_or(buffer->size - e.offset);
      if (size == 0 || e.offset + size > buffer->size) {
        return fail(entry + ": the range " + std::to_string(e.offset) + " + " + std::to_string(size) +
                    " is outside the buffer's " + std::to_string(buffer->size) + " bytes");
      }
      if (size < want->buffer.min_binding_size) {
        return fail(entry + ": " + std::to_string(size) + " bytes are fewer than the layout's minimum of " +
                    std::to_string(want->buffer.min_binding_size));
      }
      uint64_t max = uniform ? limits.max_uniform_buffer_binding_size : limits.max_storage_buffer_binding_size;
      if (size > max) return fail(entry + ": the range is larger than a binding may be");
    } else if (want->sampler.type != SamplerBindingType::Undefined) {
      const HeadlessSampler* sampler = own<HeadlessSampler>(e.sampler);
      if (!sampler) return fail(entry + ": the layout asks for a sampler");
      const HeadlessSampler& s = *sampler;
      switch (want->sampler.type) {
        case SamplerBindingType::Filtering:
          // A filtering entry also accepts a sampler that does not filter; only comparison
          // samplers are turned away.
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
      const TextureViewState* bound = own<TextureViewState>(e.texture_view);
      if (!bound) return fail(entry + ": the layout asks for a texture view");
      const TextureViewState& v = *bound;
      const TextureDescriptor& t = v.texture->descriptor;
      std::string view = named("texture", v.texture->label);
      if (v.texture->destroyed) return fail(entry + ": " + view + " was destroyed");
      if (!has_all(t.usage, TextureUsage::TextureBinding)) return fail(entry + ": " + view + " lacks the texture-binding usage");
      // The view must first agree with the binding dimension fixed when the texture was created,
      // and only then with the layout. A cube view of a six-layer texture bound as a 2-D array
      // fails here even if the layout asks for a cube.
      if (v.dimension != t.texture_binding_view_dimension) {
        return fail(entry + ": a " + std::string(name_of(v.dimension)) + " view of " + view + ", which is bound as " +
                    std::string(name_of(t.texture_binding_view_dimension)) +
                    " (a texture made for cube binding says so in its descriptor)");
      }
      if (v.dimension != want->texture.view_dimension) {
        return fail(entry + ": a " + std::string(name_of(v.dimension)) + " view where the layout asks for " +
                    std::string(name_of(want->texture.view_dimension)));
      }
      if ((t.sample_count > 1) != want->texture.multisampled) {
        return fail(entry + ": " + view + (t.sample_count > 1 ? " is multisampled" : " is not multisampled") +
                    ", unlike the layout's entry");
      }
      if (!sample_type_fits(v.format, want->texture.sample_type, *adapter)) {
        return fail(entry + ": a " + std::string(name_of(v.format)) + " view does not fit the layout's sample type");
      }
      // Bare pointers, listed in binding order because the entries were sorted. They are valid
      // only while the view states live.
      group->views.push_back(&v);
    }
  }
  for (const auto& want : layout.entries) {
    bool found = std::any_of(group->entries.begin(), group->entries.end(),
                             [&](const BindGroupEntry& e) { return e.binding == want.binding; });
    if (!found) return fail(what + ": binding " + std::to_string(want.binding) + " of the layout has no resource");
  }
  return BindGroup(group);
}

Result<ShaderModule> HeadlessDevice::create_shader_module(const ShaderModuleDescriptor& d) {
  auto module = std::make_shared<HeadlessShaderModule>();
  module->label = d.label;
  module->code = d.code;
  // The module is kept for the device description even when it does not read, so
  // that the reference check reports the same fault with its own words.
  modules.push_back(module);
  // The kept module is the same object as the one returned, so the reflection stored below is
  // visible through both. If the code does not read, the caller gets the error and the kept module
  // has its label and code but no reflection result.
  auto reflection = wgsl::reflect(d.code);
  if (!reflection) return fail(named("shader module", d.label) + ": " + reflection.error());
  module->reflection = std::move(*reflection);
  return ShaderModule(module);
}

Result<PipelineLayout> HeadlessDevice::create_pipeline_layout(const PipelineLayoutDescriptor& d) {
  std::string what = named("pipeline layout", d.label);
  // Empty places count towards this limit too, since a group's position in the list is its index.
  if (d.bind_group_layouts.size() > limits.max_bind_groups) {
    return fail(what + ": " + std::to_string(d.bind_group_layouts.size()) + " groups exceed the limit of " +
                std::to_string(limits.max_bind_groups));
  }
  auto layout = std::make_shared<PipelineLayoutState>(this_backend);
  layout->label = d.label;
  // The per-stage limits hold for the whole layout, across its groups.
  std::map<ShaderStage, std::array<uint32_t, 4>> counts;
  for (const auto& group : d.bind_group_layouts) {
    if (!group || !*group) {
      // An empty place is kept as a null so that the groups after it keep their index: a list of a
      // layout, nothing and a layout still has its last one at group 2.
      layout->groups.push_back(nullptr);
      continue;
    }
    auto* entries = own<BindGroupLayoutState>(*group);
    if (!entries) return fail(what + ": a group layout belongs to another graphics back end");
    layout->groups.push_back(state_of(*group));
    for (const BindGroupLayoutEntry& e : entries->entries) {
      // The same four kinds in the same order as in create_bind_group_layout. Each group may be
      // within the limits alone and still break them together: with a limit of 16 textures, two
      // groups of 10 for the fragment stage add up to 20.
      int resource = e.buffer.type == BufferBindingType::Uniform       ? 0
                     : e.buffer.type != BufferBindingType::Undefined   ? 1
                     : e.sampler.type != SamplerBindingType::Undefined ? 2
                                                                       : 3;
      for (ShaderStage stage : {ShaderStage::Vertex, ShaderStage::Fragment}) {
        if (has_any(e.visibility, stage)) ++counts[stage][size_t(resource)];
      }
    }
  }
  for (const auto& [stage, c] : counts) {
    // Two names are enough because the loop above only ever adds the vertex and fragment stages to
    // the map.
    std::string in_stage = stage == ShaderStage::Vertex ? " in the vertex stage" : " in the fragment stage";
    // Gives the message when a count is over its limit and nothing otherwise, so that a count
    // equal to the limit passes.
    auto over = [&](uint32_t count, uint32_t limit, const char* what_kind) -> std::optional<std::string> {
      if (count <= limit) return std::nullopt;
      return what + ": " + std::to_string(count) + " " + what_kind + in_stage + " across its groups exceed the limit of " +
             std::to_string(limit);
    };
    if (auto e = over(c[0], limits.max_uniform_buffers_per_shader_stage, "uniform buffers")) return fail(*e);
    if (auto e = over(c[1], limits.max_storage_buffers_per_shader_stage, "storage buffers")) return fail(*e);
    if (auto e = over(c[2], limits.max_samplers_per_shader_stage, "samplers")) return fail(*e);
    if (auto e = over(c[3], limits.max_sampled_textures_per_shader_stage, "sampled textures")) return fail(*e);
  }
  pipeline_layouts.push_back(layout);
  return PipelineLayout(layout);
}

Result<CommandEncoder> HeadlessDevice::create_command_encoder(const CommandEncoderDescriptor& d) {
  auto encoder = std::make_shared<HeadlessEncoder>();
  encoder->label = d.label;
  encoder->device = this;
  // Beside the plain pointer the encoder holds a share in the device, so the device lives at least
  // as long as an encoder that is still recording.
  encoder->device_keep = std::static_pointer_cast<HeadlessDevice>(shared_from_this());
  encoder->log.label = d.label;
  return CommandEncoder(encoder);
}

}  // namespace headless

using namespace headless;

// ---------------------------------------------------------------------------------
// Inspection

Instance create_headless_instance(const HeadlessOptions& options) {
  auto state = std::make_shared<HeadlessInstance>();
  state->label = "instance";
  // The options are copied, so changing the caller's object later has no effect on this instance
  // or its adapters.
  state->options = options;
  return Instance(state);
}

// The view points into the object's own label, so it must not outlive that object. A command
// without an object gives an empty view.
std::string_view RecordedCommand::label() const { return object ? std::string_view(object->label) : std::string_view(); }

const RecordedCommandBuffer& recorded(const CommandBuffer& command_buffer) {
  // Returned for a handle that is not a headless command buffer. It is static because the function
  // returns a reference, which must stay valid after the call.
  static const RecordedCommandBuffer nothing;
  auto* buffer = own<HeadlessCommandBuffer>(command_buffer);
  return buffer ? *buffer->log : nothing;
}

const std::deque<std::shared_ptr<const RecordedCommandBuffer>>& submitted(const Queue& queue) {
  static const std::deque<std::shared_ptr<const RecordedCommandBuffer>> nothing;
  auto* state = own<HeadlessQueue>(queue);
  return state ? state->kept : nothing;
}

uint64_t submission_count(const Queue& queue) {
  auto* state = own<HeadlessQueue>(queue);
  return state ? state->submissions : 0;
}

// A live view of the storage, not a copy: it shows later writes and must not be used after the
// buffer is destroyed. Neither a mapping nor the map-read usage is needed.
std::span<const uint8_t> buffer_contents(const Buffer& buffer) {
  auto* state = own<HeadlessBuffer>(buffer);
  return state ? std::span<const uint8_t>(state->data) : std::span<const uint8_t>();
}

std::vector<uint8_t> texture_contents(const Texture& texture, uint32_t mip_level, uint32_t array_layer) {
  auto* t = own<HeadlessTexture>(texture);
  if (!t || t->destroyed) return {};
  // The indices are checked here so that materialize is only given a subresource that exists.
  if (mip_level >= t->descriptor.mip_level_count || array_layer >= t->descriptor.size.depth_or_array_layers) return {};
  // Reading can change the state: a pending clear or an untouched subresource is turned into bytes
  // first, so held_bytes may grow after this call. The result is a copy.
  return t->materialize(mip_level, array_layer);
}

const void* recorded_object(const RenderPipeline& pipeline) {
  // The pointer is converted to the common base before it becomes untyped. The base may lie at
  // another address than the full object, so without this the identities from the different
  // overloads could not be compared with a pointer to the base.
  return static_cast<const ObjectState*>(state_of(pipeline).get());
}

const void* recorded_object(const BindGroup& group) {
  return static_cast<const ObjectState*>(state_of(group).get());
}

const void* recorded_object(const Buffer& buffer) {
  return static_cast<const ObjectState*>(state_of(buffer).get());
}

SamplerDescriptor sampler_descriptor(const Sampler& sampler) {
  // The descriptor as stored by create_sampler, with the anisotropy already lowered to the
  // device's limit.
  return sampler ? state_of(sampler)->descriptor : SamplerDescriptor{};
}

std::vector<BindGroupLayoutEntry> layout_entries(const BindGroupLayout& layout) {
  // The entries come back sorted by binding number, not in the order they were declared.
  return layout ? state_of(layout)->entries : std::vector<BindGroupLayoutEntry>{};
}

std::vector<BindGroupEntry> bind_group_entries(const BindGroup& group) {
  return group ? state_of(group)->entries : std::vector<BindGroupEntry>{};
}

BindGroupLayout bind_group_layout(const BindGroup& group) {
  // The handle shares the layout the group was created with, so it is the same object and not an
  // equal copy.
  return group ? BindGroupLayout(state_of(group)->layout) : BindGroupLayout();
}

RenderPipelineDescriptor pipeline_descriptor(const RenderPipeline& pipeline) {
  return pipeline ? state_of(pipeline)->descriptor : RenderPipelineDescriptor{};
}

uint64_t held_bytes(const Device& device) {
  const HeadlessDevice* state = own<HeadlessDevice>(device);
  if (!state) return 0;
  uint64_t bytes = 0;
  // Counts the data actually stored, not the declared size, so a destroyed buffer adds 0.
  state->buffers.for_each([&](const HeadlessBuffer& buffer) { bytes += buffer.data.size(); });
  state->textures.for_each([&](const HeadlessTexture& texture) {
    // Only subresources with real bytes count. A new texture adds 0; once one 256 x 256 level of
    // RGBA8 is materialized it adds 262144.
    for (const Subresource& sub : texture.subresources) bytes += sub.bytes.size();
  });
  return bytes;
}

void set_next_surface_status(Surface& surface, SurfaceGetCurrentTextureStatus status) {
  // A surface of another back end is left alone without an error.
  if (auto* state = own<HeadlessSurface>(surface)) state->next_status = status;
}

}  // namespace tavorin::gpu
