#pragma once
// What the layer knows about each texture and vertex format: block size, bytes,
// sample type, and what WebGPU allows with it.

#include <cstdint>

#include "gpu/gpu.hpp"

namespace tavorin::gpu {

struct FormatInfo {
  uint32_t block_width = 1;   // texels per block, 4 for BC formats
  uint32_t block_height = 1;
  uint32_t block_bytes = 0;   // bytes per block (per texel for uncompressed formats)
  bool depth = false;
  bool compressed = false;
  bool srgb = false;
  bool renderable = false;    // usable as a colour or depth attachment
  bool filterable = false;    // as a float texture without extra features
  bool blendable = false;
  bool resolvable = false;    // as a multisample resolve target
  bool multisample = false;   // 4 samples allowed
  TextureSampleType sample_type = TextureSampleType::Float;
};

const FormatInfo& format_info(TextureFormat format);

// What WebGPU allows with a format on every adapter, BC formats only with the
// texture-compression-bc feature.
TextureFormatFeatures table_format_features(TextureFormat format, bool bc_compression);

// The format with the sRGB suffix removed (itself for formats without one).
TextureFormat without_srgb(TextureFormat format);

// Bytes of one vertex attribute of this format.
uint32_t vertex_format_bytes(VertexFormat format);

// The shader-side scalar kind an attribute delivers: 'f' float, 'i' signed, 'u' unsigned.
char vertex_format_kind(VertexFormat format);

}  // namespace tavorin::gpu
