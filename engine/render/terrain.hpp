#pragma once
// The terrain module: the island's ground and sea as one static mesh from the height
// map, and the four pipelines of its shader module ("terrain"): the ground, the
// daytime sky, the locker backdrop and the ground's sun shadow.

#include <cstdint>
#include <string_view>

#include "base/result.hpp"
#include "gpu/gpu.hpp"
#include "world/terrain.hpp"

namespace tavorin::render {

struct TerrainResources {
  gpu::Buffer vertices;  // "terrain vertices", 32-byte vertices
  gpu::Buffer indices;   // "terrain indices", 32-bit
  uint32_t index_count = 0;
  gpu::ShaderModule module;
  gpu::RenderPipeline terrain_pipeline;  // "terrain"
  gpu::RenderPipeline sky_pipeline;      // "daylight sky"
  gpu::RenderPipeline locker_pipeline;   // "locker background"
  gpu::RenderPipeline shadow_pipeline;   // "sun terrain shadow"
};

// The terrain module's WGSL text, as the engine carries it.
std::string_view terrain_module_text();

// The terrain mesh of the height map in its two buffers.
Status create_terrain_buffers(const gpu::Device& device, const world::HeightMap& map, TerrainResources& terrain);

// The shader module made from `module_text`, the "terrain" pipeline layout (group 0:
// the frame layout) and the "terrain", "daylight sky" and "locker background"
// pipelines for the scene colour format and the main pass's sample count. On a
// failure `terrain` keeps its module and pipelines.
Status create_terrain_pipelines(const gpu::Device& device, const gpu::BindGroupLayout& frame_layout,
                                gpu::TextureFormat color_format, uint32_t sample_count, std::string_view module_text,
                                TerrainResources& terrain);

// The "sun terrain shadow" pipeline layout and pipeline from the terrain's module:
// position only, no fragment stage, ordinary depth with a bias, into the shadow map.
Status create_terrain_shadow_pipeline(const gpu::Device& device, const gpu::BindGroupLayout& shadow_frame_layout,
                                      TerrainResources& terrain);

}  // namespace tavorin::render
