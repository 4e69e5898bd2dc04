#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/adapter_profiles.hpp"
#include "gpu/headless.hpp"
#include "render/instances.hpp"
#include "render/renderer.hpp"

using namespace tavorin;
using namespace tavorin::render;

namespace {

TEST(UploadMesh, KeepsOneEntryPerIdAndTheByteTotal) {
  gpu::Device device = fixtures::device_of(fixtures::full_adapter());
  MeshTable meshes;
  uint64_t bytes = 0;
  const std::vector<uint8_t> vertices(1000, 7);
  const std::vector<uint32_t> indices(150, 3);
  ASSERT_TRUE(upload_mesh(meshes, bytes, device, 7, vertices, indices));
  EXPECT_EQ(bytes, 1600u);
  const GpuMesh& mesh = meshes.at(7);
  EXPECT_EQ(mesh.vertices.label(), "mesh vertices");
  EXPECT_EQ(mesh.vertices.usage(), gpu::BufferUsage::Vertex);
  EXPECT_EQ(mesh.indices.label(), "mesh indices");
  EXPECT_EQ(mesh.indices.usage(), gpu::BufferUsage::Index);
  auto stored = gpu::buffer_contents(mesh.indices);
  ASSERT_EQ(stored.size(), 600u);
  uint32_t first;
  std::memcpy(&first, stored.data(), 4);
  EXPECT_EQ(first, 3u);

  ASSERT_TRUE(upload_mesh(meshes, bytes, device, -2, std::vector<uint8_t>(24), std::vector<uint32_t>{0, 0, 0}));
  EXPECT_EQ(bytes, 1600u + 36);
  // Replacing mesh 7 by a mesh of 500 and 300 bytes lowers the total by 800.
  ASSERT_TRUE(upload_mesh(meshes, bytes, device, 7, std::vector<uint8_t>(500), std::vector<uint32_t>(75)));
  EXPECT_EQ(bytes, 800u + 36);
  EXPECT_EQ(meshes.size(), 2u);
  EXPECT_EQ(meshes.at(7).vertex_bytes, 500u);
  // A mesh with nothing to draw leaves no entry behind.
  ASSERT_TRUE(upload_mesh(meshes, bytes, device, 7, {}, std::vector<uint32_t>(3)));
  EXPECT_EQ(bytes, 36u);
  EXPECT_FALSE(meshes.count(7));
  // The total never goes below 0, whatever was counted before.
  uint64_t low = 10;
  ASSERT_TRUE(upload_mesh(meshes, low, device, -2, std::vector<uint8_t>(24), {}));
  EXPECT_EQ(low, 0u);
}

TEST(InstanceSlot, StartsWithRoomForSixtyFourInstances) {
  gpu::Device device = fixtures::device_of(fixtures::full_adapter());
  auto slot = create_instance_slot(device, "actor instances");
  ASSERT_TRUE(slot) << slot.error();
  EXPECT_EQ(slot->buffer.label(), "actor instances");
  EXPECT_EQ(slot->capacity, 4352u);
  EXPECT_EQ(slot->buffer.size(), 4352u);
}

// A renderer with only what the estimate reads: the drawable, the formats, the
// targets' presence and the recorded byte counts.
Renderer estimated(const gpu::Device& device, gpu::TextureFormat format, uint32_t samples) {
  Renderer r;
  r.surface_config.width = 640;
  r.surface_config.height = 480;
  r.sample_count = samples;
  if (samples == 4) r.antialias_view = gpu::TextureView();
  r.post.scene_format = format;
  r.post.width = 640;
  r.post.height = 480;
  r.terrain.vertices = device.create_buffer({"terrain vertices", 3200, gpu::BufferUsage::Vertex}).value();
  r.terrain.indices = device.create_buffer({"terrain indices", 1200, gpu::BufferUsage::Index}).value();
  r.frame.layer_bytes = {100, 4, 4, 4};
  r.scene.fog.bytes = 1000;
  r.scene.sky.bytes = 2000;
  r.scene.platform.bytes = 3000;
  return r;
}

TEST(EstimateGpuBytes, CountsTheTargetsOfEachAdapterKind) {
  gpu::Device device = fixtures::device_of(fixtures::full_adapter());
  const uint64_t pixels = 640 * 480;
  const uint64_t common = 6'291'464 + 3200 + 1200 + 112 + 4 + 12 + 6000 + 8 * pixels;
  // Full: rgba16float at 4 samples with an antialiasing target.
  EXPECT_EQ(estimate_gpu_bytes(estimated(device, gpu::TextureFormat::Rgba16Float, 4)),
            common + pixels * 4 * 8 + pixels * 4 * 4 + 8 * (2 * 160 * 120 + 2 * pixels + 320 * 240));
  // Fallback: rgba8unorm-srgb at 1 sample, no antialiasing target.
  EXPECT_EQ(estimate_gpu_bytes(estimated(device, gpu::TextureFormat::Rgba8UnormSrgb, 1)),
            common + pixels * 4 + 4 * (2 * 160 * 120 + 2 * pixels + 320 * 240));
  // A post size of 1 x 1 counts its quarter and half targets as 1 x 1.
  Renderer tiny = estimated(device, gpu::TextureFormat::Rgba8UnormSrgb, 1);
  tiny.surface_config.width = tiny.surface_config.height = 1;
  tiny.post.width = tiny.post.height = 1;
  EXPECT_EQ(estimate_gpu_bytes(tiny), 6'291'464 + 3200 + 1200 + 112 + 4 + 12 + 6000 + 8 + 4 + 4 * (2 + 2 + 1));
}

}  // namespace
