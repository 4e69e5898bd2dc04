#include "gpu/format.hpp"

#include <array>

namespace tavorin::gpu {

namespace {

constexpr FormatInfo colour(uint32_t bytes, bool srgb, bool filterable, bool blendable,
                            TextureSampleType type = TextureSampleType::Float) {
  FormatInfo info;
  info.block_bytes = bytes;
  info.srgb = srgb;
  info.renderable = true;
  info.filterable = filterable;
  info.blendable = blendable;
  info.resolvable = blendable;
  info.multisample = true;
  info.sample_type = type;
  return info;
}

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

constexpr FormatInfo r32float() {
  FormatInfo info = colour(4, false, false, false, TextureSampleType::UnfilterableFloat);
  info.resolvable = false;
  return info;
}

constexpr FormatInfo rgba32float() {
  FormatInfo info = colour(16, false, false, false, TextureSampleType::UnfilterableFloat);
  info.resolvable = false;
  info.multisample = false;
  return info;
}

}  // namespace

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
    case TextureFormat::Rgba8Unorm: return rgba8;
    case TextureFormat::Rgba8UnormSrgb: return rgba8s;
    case TextureFormat::Bgra8Unorm: return rgba8;
    case TextureFormat::Bgra8UnormSrgb: return rgba8s;
    case TextureFormat::Rgba16Float: return rgba16f;
    case TextureFormat::Rgba32Float: return rgba32f;
    case TextureFormat::Depth32Float: return d32;
    case TextureFormat::Bc1RgbaUnorm: return bc1;
    case TextureFormat::Bc1RgbaUnormSrgb: return bc1s;
    case TextureFormat::Bc3RgbaUnorm: return bc3;
    case TextureFormat::Bc3RgbaUnormSrgb: return bc3s;
  }
  return undefined;
}

TextureFormatFeatures table_format_features(TextureFormat format, bool bc_compression) {
  const FormatInfo& info = format_info(format);
  TextureFormatFeatures features;
  if (format == TextureFormat::Undefined) return features;
  if (info.compressed && !bc_compression) return features;
  features.allowed_usages = TextureUsage::CopySrc | TextureUsage::TextureBinding;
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
    case TextureFormat::Rgba8UnormSrgb: return TextureFormat::Rgba8Unorm;
    case TextureFormat::Bgra8UnormSrgb: return TextureFormat::Bgra8Unorm;
    case TextureFormat::Bc1RgbaUnormSrgb: return TextureFormat::Bc1RgbaUnorm;
    case TextureFormat::Bc3RgbaUnormSrgb: return TextureFormat::Bc3RgbaUnorm;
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
    default: return 'f';
  }
}

std::string_view name_of(TextureFormat format) {
  switch (format) {
    case TextureFormat::Undefined: return "undefined";
    case TextureFormat::R8Unorm: return "r8unorm";
    case TextureFormat::R32Float: return "r32float";
    case TextureFormat::Rgba8Unorm: return "rgba8unorm";
    case TextureFormat::Rgba8UnormSrgb: return "rgba8unorm-srgb";
    case TextureFormat::Bgra8Unorm: return "bgra8unorm";
    case TextureFormat::Bgra8UnormSrgb: return "bgra8unorm-srgb";
    case TextureFormat::Rgba16Float: return "rgba16float";
    case TextureFormat::Rgba32Float: return "rgba32float";
    case TextureFormat::Depth32Float: return "depth32float";
    case TextureFormat::Bc1RgbaUnorm: return "bc1-rgba-unorm";
    case TextureFormat::Bc1RgbaUnormSrgb: return "bc1-rgba-unorm-srgb";
    case TextureFormat::Bc3RgbaUnorm: return "bc3-rgba-unorm";
    case TextureFormat::Bc3RgbaUnormSrgb: return "bc3-rgba-unorm-srgb";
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

std::string_view name_of(DeviceType type) {
  switch (type) {
    case DeviceType::Other: return "Other";
    case DeviceType::IntegratedGpu: return "IntegratedGpu";
    case DeviceType::DiscreteGpu: return "DiscreteGpu";
    case DeviceType::VirtualGpu: return "VirtualGpu";
    case DeviceType::Cpu: return "Cpu";
  }
  return "Other";
}

std::string_view name_of(FeatureName feature) {
  switch (feature) {
    case FeatureName::TextureCompressionBC: return "texture-compression-bc";
  }
  return "";
}


}  // namespace tavorin::gpu
