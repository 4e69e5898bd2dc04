/*
 * Checks the terrain's GPU objects on headless adapters by reading back what was created. The
 * pipeline test builds the frame's layouts first, then the terrain pipelines over them, and
 * compares each pipeline's descriptor with a table row. The buffer test uploads a small island's
 * mesh and compares the result with a mesh built again from the same height map, so it relies on
 * mesh building giving the same result twice.
 */
#include <gtest/gtest.h>

#include "fixtures/adapter_profiles.hpp"
#include "fixtures/height_map.hpp"
#include "gpu/headless.hpp"
#include "render/frame_resources.hpp"
#include "render/frame_uniform.hpp"
#include "render/terrain.hpp"

using namespace tavorin;
using namespace tavorin::render;

namespace {

TEST(TerrainPipelines, FollowTheirTable) {
  gpu::Device device = fixtures::device_of(fixtures::full_adapter());
  FrameResources frame;
  frame.layout = create_frame_layout(device).value();
  frame.buffer = device.create_buffer({"frame", 272, gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst}).value();
  // This comes before the shadow pipeline because frame.shadow_layout, which that pipeline is made
  // from, is set by nothing else here.
  ASSERT_TRUE(create_shadow_frame_group(device, frame));
  TerrainResources terrain;
  ASSERT_TRUE(create_terrain_pipelines(device, frame.layout, gpu::TextureFormat::RGBA16Float, 4, terrain_module_text(),
                                       terrain));
  ASSERT_TRUE(create_terrain_shadow_pipeline(device, frame.shadow_layout, terrain));
  EXPECT_EQ(terrain.module.label(), "terrain");

  using gpu::CompareFunction;
  // Each row holds what differs between the pipelines; the loop checks what they share. The main
  // pass keeps the greater depth and the shadow map the lesser, so their depths run in opposite
  // directions. The two backgrounds pass at any depth and write none, which leaves the depth
  // target as it was.
  const struct {
    gpu::RenderPipeline pipeline;
    const char* label;
    const char* layout;
    const char* vertex;
    const char* fragment;  // none: no fragment stage
    bool terrain_vertices;
    gpu::CullMode cull;
    bool depth_write;
    CompareFunction compare;
    int32_t bias;
    uint32_t samples;
  } table[] = {
      {terrain.terrain_pipeline, "terrain", "terrain", "vs", "fs", true, gpu::CullMode::Back, true,
       CompareFunction::Greater, 0, 4},
      {terrain.sky_pipeline, "daylight sky", "terrain", "vs_daylight", "fs_daylight", false, gpu::CullMode::None, false,
       CompareFunction::Always, 0, 4},
      {terrain.locker_pipeline, "locker background", "terrain", "vs_daylight", "fs_locker", false, gpu::CullMode::None,
       false, CompareFunction::Always, 0, 4},
      {terrain.shadow_pipeline, "sun terrain shadow", "sun terrain shadow", "vs_shadow", nullptr, true,
       gpu::CullMode::None, true, CompareFunction::Less, 2, 1},
  };
  for (const auto& row : table) {
    const gpu::RenderPipelineDescriptor d = gpu::pipeline_descriptor(row.pipeline);
    EXPECT_EQ(d.label, row.label);
    EXPECT_EQ(d.layout.label(), row.layout) << row.label;
    EXPECT_EQ(d.vertex.entry_point, row.vertex) << row.label;
    EXPECT_TRUE(d.vertex.constants.empty()) << row.label;
    EXPECT_EQ(d.primitive.topology, gpu::PrimitiveTopology::TriangleList) << row.label;
    EXPECT_EQ(d.primitive.front_face, gpu::FrontFace::CCW) << row.label;
    EXPECT_EQ(d.primitive.cull_mode, row.cull) << row.label;
    ASSERT_TRUE(d.depth_stencil) << row.label;
    EXPECT_EQ(d.depth_stencil->format, gpu::TextureFormat::Depth32Float) << row.label;
    EXPECT_EQ(d.depth_stencil->depth_write_enabled, row.depth_write) << row.label;
    EXPECT_EQ(d.depth_stencil->depth_compare, row.compare) << row.label;
    EXPECT_EQ(d.depth_stencil->depth_bias, row.bias) << row.label;
    // The slope scale goes with the constant bias: the shadow row's bias of 2 expects 2.0, and the
    // rows with 0 expect 0.0.
    EXPECT_EQ(d.depth_stencil->depth_bias_slope_scale, row.bias ? 2.0f : 0.0f) << row.label;
    EXPECT_EQ(d.depth_stencil->stencil_write_mask, 0u) << row.label;
    EXPECT_EQ(d.multisample.count, row.samples) << row.label;
    EXPECT_EQ(d.multisample.mask, 0xFFFFFFFFu) << row.label;
    if (row.terrain_vertices) {
      ASSERT_EQ(d.vertex.buffers.size(), 1u) << row.label;
      const auto& buffer = d.vertex.buffers[0];
      // In each 32-byte vertex, attribute 1 takes bytes 12 to 23 and attribute 2 bytes 24 to 27;
      // the last four bytes belong to neither.
      EXPECT_EQ(buffer.array_stride, 32u) << row.label;
      ASSERT_EQ(buffer.attributes.size(), 3u) << row.label;
      EXPECT_EQ(buffer.attributes[1].format, gpu::VertexFormat::Float32x3) << row.label;
      EXPECT_EQ(buffer.attributes[1].offset, 12u) << row.label;
      EXPECT_EQ(buffer.attributes[2].format, gpu::VertexFormat::Float32) << row.label;
      EXPECT_EQ(buffer.attributes[2].offset, 24u) << row.label;
    } else {
      EXPECT_TRUE(d.vertex.buffers.empty()) << row.label;
    }
    // Only the shadow pipeline has no fragment stage. Its row ends here, since the checks below
    // would use the absent stage and the null name.
    if (!row.fragment) {
      EXPECT_FALSE(d.fragment) << row.label;
      continue;
    }
    ASSERT_TRUE(d.fragment) << row.label;
    EXPECT_EQ(d.fragment->entry_point, row.fragment) << row.label;
    ASSERT_EQ(d.fragment->targets.size(), 1u) << row.label;
    EXPECT_EQ(d.fragment->targets[0].format, gpu::TextureFormat::RGBA16Float) << row.label;
    EXPECT_FALSE(d.fragment->targets[0].blend) << row.label;
    EXPECT_EQ(d.fragment->targets[0].write_mask, gpu::ColorWriteMask::All) << row.label;
  }
}

TEST(TerrainBuffers, HoldTheHeightMapsMesh) {
  gpu::Device device = fixtures::device_of(fixtures::fallback_adapter());
  auto map = world::load_height_map(fixtures::height_map_file(fixtures::island_height_map(8, 500))).value();
  TerrainResources terrain;
  ASSERT_TRUE(create_terrain_buffers(device, map, terrain));
  const auto mesh = world::build_terrain_mesh(map);
  EXPECT_EQ(terrain.index_count, mesh.indices.size());
  auto vertices = gpu::buffer_contents(terrain.vertices);
  const auto want = world::terrain_mesh_buffers(mesh.vertices);
  // Compared inside EXPECT_TRUE, a mismatch reports only false rather than printing both byte
  // vectors.
  EXPECT_TRUE(std::vector<uint8_t>(vertices.begin(), vertices.end()) == want);
  // The buffer's size is in bytes while index_count counts indices: at 4 bytes each, 6 indices
  // would take 24 bytes.
  EXPECT_EQ(terrain.indices.size(), mesh.indices.size() * 4);
}

}  // namespace
