#pragma once
// Short forms of the bind group layout entries and samplers that the renderer's and
// the lobby's layouts are written with.

#include <cstdint>
#include <string>
#include <utility>

#include "gpu/gpu.hpp"

namespace tavorin::gpu_upload {

// A 2-D (or array, or cube) texture entry, filterable float unless stated.
inline gpu::BindGroupLayoutEntry texture_entry(uint32_t binding, gpu::ShaderStage visibility,
                                               gpu::TextureSampleType type = gpu::TextureSampleType::Float,
                                               gpu::TextureViewDimension dimension = gpu::TextureViewDimension::e2D) {
  gpu::BindGroupLayoutEntry entry;
  entry.binding = binding;
  entry.visibility = visibility;
  entry.texture = {type, dimension, false};
  return entry;
}

inline gpu::BindGroupLayoutEntry sampler_entry(uint32_t binding, gpu::ShaderStage visibility,
                                               gpu::SamplerBindingType type = gpu::SamplerBindingType::Filtering) {
  gpu::BindGroupLayoutEntry entry;
  entry.binding = binding;
  entry.visibility = visibility;
  entry.sampler = {type};
  return entry;
}

// A uniform buffer without a dynamic offset.
inline gpu::BindGroupLayoutEntry uniform_entry(uint32_t binding, gpu::ShaderStage visibility,
                                               uint64_t min_binding_size = 0) {
  gpu::BindGroupLayoutEntry entry;
  entry.binding = binding;
  entry.visibility = visibility;
  entry.buffer = {gpu::BufferBindingType::Uniform, false, min_binding_size};
  return entry;
}

// A sampler with linear magnification, minification and mipmap filters, the level of
// detail clamped to 0..32 and no comparison.
inline gpu::SamplerDescriptor linear_sampler(std::string label, gpu::AddressMode address_uv,
                                             gpu::AddressMode address_w = gpu::AddressMode::ClampToEdge,
                                             uint16_t anisotropy = 1) {
  gpu::SamplerDescriptor descriptor;
  descriptor.label = std::move(label);
  descriptor.address_mode_u = address_uv;
  descriptor.address_mode_v = address_uv;
  descriptor.address_mode_w = address_w;
  descriptor.mag_filter = gpu::FilterMode::Linear;
  descriptor.min_filter = gpu::FilterMode::Linear;
  descriptor.mipmap_filter = gpu::MipmapFilterMode::Linear;
  descriptor.max_anisotropy = anisotropy;
  return descriptor;
}

}  // namespace tavorin::gpu_upload
