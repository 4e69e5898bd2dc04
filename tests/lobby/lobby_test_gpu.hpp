#pragma once
// Shared by the tests of the lobby's GPU sets: what a set's layout, samplers and
// textures must look like.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/adapter_profiles.hpp"
#include "gpu/headless.hpp"
#include "lobby_backdrop/lobby_pack.hpp"

namespace tavorin::lobby::testing {

inline const gpu::Device& full_device() {
  static const gpu::Device device = fixtures::device_of(fixtures::full_adapter());
  return device;
}

// A 2-D r32float target such as the post chain's scene distance.
inline gpu::TextureView scene_depth_view(const gpu::Device& device, uint32_t size = 8) {
  gpu::Texture texture = device
                             .create_texture({"scene postprocessing", {size, size, 1}, 1, 1, gpu::TextureDimension::e2D,
                                              gpu::TextureFormat::R32Float,
                                              gpu::TextureUsage::TextureBinding | gpu::TextureUsage::RenderAttachment})
                             .value();
  return texture.create_view().value();
}

// One layout entry as a test states it: the resource kind ("texture", "unfilterable
// texture", "cube texture", "sampler" or "uniform") and the stages that see it.
struct EntryWant {
  uint32_t binding;
  std::string kind;
  gpu::ShaderStage visibility;
};

inline std::string kind_of(const gpu::BindGroupLayoutEntry& e) {
  if (e.buffer.type == gpu::BufferBindingType::Uniform && !e.buffer.has_dynamic_offset) return "uniform";
  if (e.sampler.type == gpu::SamplerBindingType::Filtering) return "sampler";
  if (e.texture.multisampled) return "multisampled texture";
  if (e.texture.view_dimension == gpu::TextureViewDimension::Cube && e.texture.sample_type == gpu::TextureSampleType::Float) {
    return "cube texture";
  }
  if (e.texture.view_dimension != gpu::TextureViewDimension::e2D) return "other";
  if (e.texture.sample_type == gpu::TextureSampleType::Float) return "texture";
  if (e.texture.sample_type == gpu::TextureSampleType::UnfilterableFloat) return "unfilterable texture";
  return "other";
}

inline void expect_layout(const gpu::BindGroupLayout& layout, const std::string& label,
                          const std::vector<EntryWant>& want) {
  EXPECT_EQ(layout.label(), label);
  auto entries = gpu::layout_entries(layout);
  ASSERT_EQ(entries.size(), want.size()) << label;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(entries[i].binding, want[i].binding) << label;
    EXPECT_EQ(kind_of(entries[i]), want[i].kind) << label << " binding " << want[i].binding;
    EXPECT_EQ(entries[i].visibility, want[i].visibility) << label << " binding " << want[i].binding;
  }
}

// Linear filtering throughout, level of detail 0..32, no comparison, anisotropy 1.
inline void expect_linear_sampler(const gpu::Sampler& sampler, const std::string& label, gpu::AddressMode uv) {
  gpu::SamplerDescriptor d = gpu::sampler_descriptor(sampler);
  EXPECT_EQ(d.label, label);
  EXPECT_EQ(d.address_mode_u, uv) << label;
  EXPECT_EQ(d.address_mode_v, uv) << label;
  EXPECT_EQ(d.address_mode_w, gpu::AddressMode::ClampToEdge) << label;
  EXPECT_EQ(d.mag_filter, gpu::FilterMode::Linear) << label;
  EXPECT_EQ(d.min_filter, gpu::FilterMode::Linear) << label;
  EXPECT_EQ(d.mipmap_filter, gpu::MipmapFilterMode::Linear) << label;
  EXPECT_EQ(d.lod_min_clamp, 0.0f) << label;
  EXPECT_EQ(d.lod_max_clamp, 32.0f) << label;
  EXPECT_EQ(d.compare, gpu::CompareFunction::Undefined) << label;
  EXPECT_EQ(d.max_anisotropy, 1u) << label;
}

// A packed texture on the GPU: an "albedo" texture of its size, format and levels,
// each level holding the pack's pixels.
inline void expect_packed_texture(const gpu::TextureView& view, const PackedTexture& pack, gpu::TextureFormat format,
                                  const std::string& name) {
  gpu::Texture texture = view.texture();
  EXPECT_EQ(texture.label(), "albedo") << name;
  EXPECT_EQ(texture.format(), format) << name;
  EXPECT_EQ(view.dimension(), gpu::TextureViewDimension::e2D) << name;
  ASSERT_EQ(texture.mip_level_count(), pack.mips.size()) << name;
  EXPECT_EQ(texture.width(), pack.mips[0].width) << name;
  EXPECT_EQ(texture.depth_or_array_layers(), 1u) << name;
  // The largest level and the smallest carry the pack's bytes (the levels between go
  // through the same write).
  EXPECT_TRUE(gpu::texture_contents(texture, 0, 0) == pack.mips.front().bytes) << name;
  const uint32_t last = uint32_t(pack.mips.size() - 1);
  EXPECT_TRUE(gpu::texture_contents(texture, last, 0) == pack.mips.back().bytes) << name;
}

}  // namespace tavorin::lobby::testing
