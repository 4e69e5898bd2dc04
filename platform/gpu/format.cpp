/*
 * Answers what the graphics layer needs to know about a texture or vertex format: block geometry,
 * permitted uses, byte sizes and printable names. Small constexpr builders fill one FormatInfo per
 * kind of format, and format_info hands out references to records built from them.
 * table_format_features turns such a record into WebGPU usage and feature flags, so a change to a
 * builder also changes what that function reports. The remaining functions are plain switches that
 * keep no state.
 */
#include "gpu/format.hpp"

#include <array>

namespace tavorin::gpu {

namespace {

// Builds the record of an uncompressed colour format, where a block is a single texel and so bytes
// is the texel size. Renderable and multisample are always set here; a format that lacks either
// has to clear it afterwards, as rgba32float does.
constexpr FormatInfo colour(uint32_t bytes, bool srgb, bool filterable, bool blendable,
                            TextureSampleType type = TextureSampleType::Float) {
  FormatInfo info;
  info.block_bytes = bytes;
  info.srgb = srgb;
  info.renderable = true;
  info.filterable = filterable;
  info.blendable = blendable;
  // Resolving follows blending, so r8 and rgba16f can be resolve targets while the 32-bit float
  // formats cannot.
  info.resolvable = blendable;
  info.multisample = true;
  info.sample_type = type;
  return info;
}

// Builds the record of a 4x4 block-compressed format; bytes covers 16 texels, not one. With 8
// bytes, a 256x256 level is 64 by 64 blocks, or 32768 bytes. Renderable, blendable, resolvable and
// multisample keep their false defaults.
constexpr FormatInfo block(uint32_t bytes, bool srgb) {
  FormatInfo info;
  info.block_width = 4;
  info.block_height = 4;
  info.block_bytes = bytes;
  info.compressed = true;
  info.srgb = srgb;
  info.filterable = true;
  return info;
}

constexpr FormatInfo depth32() {
  FormatInfo info;
  info.block_bytes = 4;
  info.depth = true;
  info.renderable = true;
  info.multisample = true;
  info.sample_type = TextureSampleType::Depth;
  return info;
}

// Can be drawn to and multisampled, but neither filtered nor blended, hence the UnfilterableFloat
// sample type.
constexpr FormatInfo r32float() {
  FormatInfo info = colour(4, false, false, false, TextureSampleType::UnfilterableFloat);
  info.resolvable = false;
  return info;
}

constexpr FormatInfo rgba32float() {
  FormatInfo info = colour(16, false, false, false, TextureSampleType::UnfilterableFloat);
  info.resolvable = false;
  // Undoes the multisample flag that colour sets, which leaves this format with no feature flags
  // at all in table_format_features.
  info.multisample = false;
  return info;
}

}  // namespace

// The reference points at a function-local static, so it stays valid until the program exits and
// callers may keep it. Undefined and values outside the enum give a default record whose
// block_bytes is 0, so check that before dividing by it.
const FormatInfo& format_info(TextureFormat format) {
  static const FormatInfo undefined{};
  static const FormatInfo r8 = colour(1, false, true, true);
  static const FormatInfo r32f = r32float();
  static const FormatInfo rgba8 = colour(4, false, true, true);
  static const FormatInfo rgba8s = colour(4, true, true, true);
  static const FormatInfo rgba16f = colour(8, false, true, true);
  static const FormatInfo rgba32f = rgba32float();
  static const FormatInfo d32 = depth32();
  static const FormatInfo bc1 = block(8, false);
  static const FormatInfo bc1s = block(8, true);
  static const FormatInfo bc3 = block(16, false);
  static const FormatInfo bc3s = block(16, true);
  switch (format) {
    case TextureFormat::Undefined: return undefined;
    case TextureFormat::R8Unorm: return r8;
    case TextureFormat::R32Float: return r32f;
    case TextureFormat::RGBA8Unorm: return rgba8;
    case TextureFormat::RGBA8UnormSrgb: return rgba8s;
    // BGRA shares the RGBA record because the two differ only in channel order, which FormatInfo
    // does not hold.
    case TextureFormat::BGRA8Unorm: return rgba8;
    case TextureFormat::BGRA8UnormSrgb: return rgba8s;
    case TextureFormat::RGBA16Float: return rgba16f;
    case TextureFormat::RGBA32Float: return rgba32f;
    case TextureFormat::Depth32Float: return d32;
    case TextureFormat::BC1RGBAUnorm: return bc1;
    case TextureFormat::BC1RGBAUnormSrgb: return bc1s;
    case TextureFormat::BC3RGBAUnorm: return bc3;
    case TextureFormat::BC3RGBAUnormSrgb: return bc3s;
  }
  return undefined;
}

// Derives the flags from the format's record. RGBA8Unorm gets all four feature flags and every
// usage except StorageBinding, which is never granted here. Depth32Float gets CopySrc,
// TextureBinding and RenderAttachment, with MultisampleX4 as its only feature flag.
TextureFormatFeatures table_format_features(TextureFormat format, bool bc_compression) {
  const FormatInfo& info = format_info(format);
  TextureFormatFeatures features;
  // Needed because the default record is neither compressed nor depth, so Undefined would
  // otherwise be granted copy and binding usages.
  if (format == TextureFormat::Undefined) return features;
  if (info.compressed && !bc_compression) return features;
  features.allowed_usages = TextureUsage::CopySrc | TextureUsage::TextureBinding;
  // WebGPU does not allow copies into the depth aspect of depth32float, so such a texture is
  // filled by rendering.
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

TextureFormat without_srgb(TextureFormat format) {
  switch (format) {
    case TextureFormat::RGBA8UnormSrgb: return TextureFormat::RGBA8Unorm;
    case TextureFormat::BGRA8UnormSrgb: return TextureFormat::BGRA8Unorm;
    case TextureFormat::BC1RGBAUnormSrgb: return TextureFormat::BC1RGBAUnorm;
    case TextureFormat::BC3RGBAUnormSrgb: return TextureFormat::BC3RGBAUnorm;
    // A new sRGB format needs its own case above, or it passes through here unchanged.
    default: return format;
  }
}

uint32_t vertex_format_bytes(VertexFormat format) {
  switch (format) {
    case VertexFormat::Unorm8x4:
    case VertexFormat::Snorm8x4:
    case VertexFormat::Uint8x4:
    case VertexFormat::Uint32:
    case VertexFormat::Sint32:
    case VertexFormat::Float32: return 4;
    case VertexFormat::Float32x2: return 8;
    case VertexFormat::Float32x3: return 12;
    case VertexFormat::Float32x4: return 16;
  }
  return 4;
}

char vertex_format_kind(VertexFormat format) {
  switch (format) {
    case VertexFormat::Uint8x4:
    case VertexFormat::Uint32: return 'u';
    case VertexFormat::Sint32: return 'i';
    // Unorm8x4 and Snorm8x4 land here too: they are stored as integers but reach the shader as
    // normalised floats.
    default: return 'f';
  }
}

std::string_view name_of(TextureFormat format) {
  switch (format) {
    case TextureFormat::Undefined: return "undefined";
    case TextureFormat::R8Unorm: return "r8unorm";
    case TextureFormat::R32Float: return "r32float";
    case TextureFormat::RGBA8Unorm: return "rgba8unorm";
    case TextureFormat::RGBA8UnormSrgb: return "rgba8unorm-srgb";
    case TextureFormat::BGRA8Unorm: return "bgra8unorm";
    case TextureFormat::BGRA8UnormSrgb: return "bgra8unorm-srgb";
    case TextureFormat::RGBA16Float: return "rgba16float";
    case TextureFormat::RGBA32Float: return "rgba32float";
    case TextureFormat::Depth32Float: return "depth32float";
    case TextureFormat::BC1RGBAUnorm: return "bc1-rgba-unorm";
    case TextureFormat::BC1RGBAUnormSrgb: return "bc1-rgba-unorm-srgb";
    case TextureFormat::BC3RGBAUnorm: return "bc3-rgba-unorm";
    case TextureFormat::BC3RGBAUnormSrgb: return "bc3-rgba-unorm-srgb";
  }
  return "undefined";
}

std::string_view name_of(TextureViewDimension dimension) {
  switch (dimension) {
    case TextureViewDimension::Undefined: return "undefined";
    case TextureViewDimension::e2D: return "2d";
    case TextureViewDimension::e2DArray: return "2d-array";
    case TextureViewDimension::Cube: return "cube";
  }
  return "undefined";
}

std::string_view name_of(VertexFormat format) {
  switch (format) {
    case VertexFormat::Unorm8x4: return "unorm8x4";
    case VertexFormat::Snorm8x4: return "snorm8x4";
    case VertexFormat::Uint8x4: return "uint8x4";
    case VertexFormat::Uint32: return "uint32";
    case VertexFormat::Sint32: return "sint32";
    case VertexFormat::Float32: return "float32";
    case VertexFormat::Float32x2: return "float32x2";
    case VertexFormat::Float32x3: return "float32x3";
    case VertexFormat::Float32x4: return "float32x4";
  }
  return "float32";
}

// The texts keep the spelling the adapter label has always shown in the stats.
std::string_view name_of(AdapterType type) {
  // Unlike the other overloads, these texts do not follow WebGPU's JavaScript spelling.
  switch (type) {
    case AdapterType::Unknown: return "Other";
    case AdapterType::IntegratedGPU: return "IntegratedGpu";
    case AdapterType::DiscreteGPU: return "DiscreteGpu";
    case AdapterType::CPU: return "Cpu";
  }
  return "Other";
}

std::string_view name_of(FeatureName feature) {
  switch (feature) {
    case FeatureName::TextureCompressionBC: return "texture-compression-bc";
  }
  // The fallback is an empty text here, where the other overloads return a readable name.
  return "";
}


}  // namespace tavorin::gpu
