/*
 * Checks how meshes and instances reach GPU buffers and how batches become draw commands, reading
 * back buffer contents and recorded commands instead of pixels. Meshes go into a table with a
 * running byte total. An instance slot then takes a draw list's floats and batches, and
 * draw_batches joins slot, mesh table and material tables inside a render pass. The upload tests
 * build their device straight from an adapter fixture, while the drawing tests borrow a started
 * renderer, because a draw needs its pipelines and bind groups. The last test holds the GPU memory
 * estimate to sums written out by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "fixtures/adapter_profiles.hpp"
#include "gpu/headless.hpp"
#include "render/instances.hpp"
#include "render/renderer.hpp"
#include "render/started_renderer.hpp"

using namespace tavorin;
using namespace tavorin::render;

namespace {

TEST(UploadMesh, KeepsOneEntryPerIdAndTheByteTotal) {
  gpu::Device device = fixtures::device_of(fixtures::full_adapter());
  MeshTable meshes;
  uint64_t bytes = 0;
  const std::vector<uint8_t> vertices(1000, 7);
  const std::vector<uint32_t> indices(150, 3);
  // 1000 vertex bytes plus 150 indices of 4 bytes make the 1600 expected below.
  ASSERT_TRUE(upload_mesh(meshes, bytes, device, 7, vertices, indices));
  EXPECT_EQ(bytes, 1600u);
  // This reference into the table is read before mesh 7 is uploaded again further down; read
  // later, it could describe the replacement or nothing valid.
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

  // Ids may be negative. The new entry adds 24 vertex bytes and 3 * 4 index bytes, 36 in all, and
  // leaves mesh 7 alone.
  ASSERT_TRUE(upload_mesh(meshes, bytes, device, -2, std::vector<uint8_t>(24), std::vector<uint32_t>{0, 0, 0}));
  EXPECT_EQ(bytes, 1600u + 36);
  // Replacing mesh 7 by a mesh of 500 and 300 bytes lowers the total by 800.
  ASSERT_TRUE(upload_mesh(meshes, bytes, device, 7, std::vector<uint8_t>(500), std::vector<uint32_t>(75)));
  EXPECT_EQ(bytes, 800u + 36);
  EXPECT_EQ(meshes.size(), 2u);
  EXPECT_EQ(meshes.at(7).vertex_bytes, 500u);
  // A mesh with nothing to draw could never be bound: it is refused and the table
  // keeps what it had.
  for (const auto& [vertex_bytes, index_count] : {std::pair{size_t(0), size_t(3)}, std::pair{size_t(24), size_t(0)}}) {
    // One round has no vertices and the other no indices; either is enough to refuse. Id 7 is
    // already in the table, so a refusal that erased or overwrote first would show in the two
    // checks after the loop.
    auto refused = upload_mesh(meshes, bytes, device, 7, std::vector<uint8_t>(vertex_bytes),
                               std::vector<uint32_t>(index_count));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "mesh 7 has no vertices or no indices");
  }
  EXPECT_EQ(bytes, 800u + 36);
  EXPECT_EQ(meshes.at(7).index_bytes, 300u);
  // The total never goes below 0, whatever was counted before.
  uint64_t low = 10;
  // Mesh -2 already holds 36 bytes, more than the 10 counted in this separate total. A plain
  // unsigned 10 - 36 would wrap to a huge number; held at 0 before the new 36 bytes are added, the
  // total ends at 36.
  ASSERT_TRUE(upload_mesh(meshes, low, device, -2, std::vector<uint8_t>(24), std::vector<uint32_t>{0, 0, 0}));
  EXPECT_EQ(low, 36u);
}

TEST(UploadInstances, GrowsToAPowerOfTwoAndWritesTheFloats) {
  gpu::Device device = fixtures::device_of(fixtures::fallback_adapter());
  gpu::Queue queue = device.queue();
  InstanceSlot slot;
  // The rows share one slot, so their order matters. Three instances of 68 bytes take 204 bytes
  // and round up to 256; four take 272 and force 512. The rows after a large one show that the
  // capacity does not shrink again.
  const struct {
    size_t instances;
    uint64_t capacity;
  } uploads[] = {{3, 256}, {2, 256}, {0, 256}, {4, 512}, {1, 512}};
  // The whole buffer as the last non-empty upload left it, kept for comparison with the empty
  // upload.
  std::vector<uint8_t> last_bytes;
  for (const auto& upload : uploads) {
    SCOPED_TRACE(upload.instances);
    DrawList list;
    // Each float has its own value, so a shifted or shortened write shows. Small halves are exact
    // in a float, which lets the test compare with plain equality.
    for (size_t i = 0; i < upload.instances * mesh_instance_floats; ++i) list.instances.push_back(float(i) + 0.5f);
    list.batches = {DrawBatch{0, 0, 1, 0, 3, 0, uint32_t(upload.instances)}};
    ASSERT_TRUE(upload_instances(slot, device, queue, "actor instances", list));
    EXPECT_EQ(slot.capacity, upload.capacity);
    EXPECT_EQ(slot.buffer.size(), upload.capacity);
    EXPECT_EQ(slot.buffer.label(), "actor instances");
    EXPECT_EQ(slot.buffer.usage(), gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst);
    EXPECT_EQ(slot.uploaded_instances, upload.instances);
    // The batches are replaced even when there are no instances, so a slot does not keep drawing
    // an earlier list.
    EXPECT_EQ(slot.batches, list.batches);
    auto bytes = gpu::buffer_contents(slot.buffer);
    if (upload.instances == 0) {
      // An empty list leaves the buffer's old bytes.
      EXPECT_TRUE(std::vector<uint8_t>(bytes.begin(), bytes.end()) == last_bytes);
      continue;
    }
    std::vector<float> written(list.instances.size());
    // The buffer is usually longer than the list, so just the part this upload wrote is compared.
    std::memcpy(written.data(), bytes.data(), written.size() * 4);
    EXPECT_EQ(written, list.instances);
    last_bytes.assign(bytes.begin(), bytes.end());
  }
  // A queue that cannot stage the write leaves the frame nothing to draw from.
  slot.buffer.destroy();
  // 17 floats are 68 bytes and fit the slot's 512, so no growth replaces the destroyed buffer and
  // the queue write itself has to fail.
  auto refused = upload_instances(slot, device, queue, "actor instances", DrawList{std::vector<float>(17, 1.0f), {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Instance upload staging could not be allocated");
  // One float needs four bytes, the smallest power of two that holds them.
  InstanceSlot tiny;
  ASSERT_TRUE(upload_instances(tiny, device, queue, "world instances", DrawList{{1.0f}, {}}));
  EXPECT_EQ(tiny.capacity, 4u);
}

// What draw_batches records into a pass of a started renderer with the pipeline of
// `pipeline_kind` and its groups bound, as the frame binds them.
std::vector<gpu::RecordedCommand> recorded_batches(Renderer& r, const BatchTables& tables, const InstanceSlot& slot,
                                                   bool filter, uint8_t kind, uint8_t pipeline_kind) {
  auto encoder = r.device.create_command_encoder({"batches"}).value();
  // The pass uses the renderer's own colour and depth views because a pipeline can be used only in
  // a pass whose attachment formats and sample count match its own.
  auto pass = encoder
                  .begin_render_pass({"batches",
                                      {{r.post.scene_color.view, {}, gpu::LoadOp::Clear, gpu::StoreOp::Store, {}}},
                                      gpu::RenderPassDepthStencilAttachment{r.depth_view}})
                  .value();
  EXPECT_TRUE(pass.set_pipeline(r.scene.kind_pipeline(pipeline_kind)));
  EXPECT_TRUE(pass.set_bind_group(0, r.frame.bind_group));
  // Kind 4 is the sky pipeline, which reads its own resources from group 3.
  if (pipeline_kind == 4) {
    EXPECT_TRUE(pass.set_bind_group(3, r.scene.sky.bind_group));
  }
  EXPECT_TRUE(draw_batches(tables, pass, slot, filter, kind));
  EXPECT_TRUE(pass.end());
  // Encoding mistakes, such as a draw whose bindings are incomplete, come out as an error from
  // finish, so every batch test is also a validity check.
  auto commands = encoder.finish();
  EXPECT_TRUE(commands) << commands.error();
  // A function that returns a value cannot use ASSERT, so a failure is noted above and an empty
  // list goes back to the caller.
  if (!commands) return {};
  return gpu::recorded(*commands).passes[0].commands;
}

// Which batches a slot draws, for each rule that skips one: recorded into a pass of a
// started renderer whose opaque pipeline is bound.
TEST(DrawBatches, DrawOnlyWhatCanBeDrawnWhole) {
  auto renderer = test_renderers::started("fallback", 32, 32);
  auto r = renderer.borrow_mut();
  constexpr int32_t mesh = 9;
  // Three vertices and six indices: ranges 0 to 3, 3 to 6 and 0 to 6 lie inside the mesh, while
  // six indices from the third on would end at 9.
  ASSERT_TRUE(upload_mesh(r->scene.meshes, r->scene.mesh_bytes, r->device, mesh,
                          std::vector<uint8_t>(3 * sizeof(MeshVertex)), std::vector<uint32_t>{0, 1, 2, 0, 2, 1}));
  gpu::BindGroup material = r->scene.default_material;
  std::unordered_map<uint32_t, uint8_t> kinds = {{20, 0}, {21, 2}, {24, 1}};
  // Material 24 has a kind but no group, and 23 has neither, which gives the two missing-group
  // cases their inputs.
  std::unordered_map<uint32_t, gpu::BindGroup> groups = {{20, material}, {21, material}};
  InstanceSlot slot;
  // An earlier, larger frame leaves bytes for six instances; this one uploads four.
  ASSERT_TRUE(upload_instances(slot, r->device, r->queue, "world instances",
                               DrawList{std::vector<float>(6 * mesh_instance_floats, 1.0f), {}}));
  // A batch reads: has a material, material id, mesh id, first index, index count, first instance,
  // instance count. A batch without a material counts as kind 0 when the filter is on.
  const struct {
    const char* what;
    DrawBatch batch;
    bool filter;
    uint8_t kind;
    bool kinds_known;
    bool drawn;
  } cases[] = {
      {"no material, kind 0", {0, 0, mesh, 0, 3, 0, 1}, true, 0, true, true},
      {"no material, other kind", {0, 0, mesh, 0, 3, 0, 1}, true, 2, true, false},
      {"material of kind 0", {1, 20, mesh, 3, 3, 1, 2}, true, 0, true, true},
      {"material of kind 2 asked as 0", {1, 21, mesh, 0, 3, 0, 1}, true, 0, true, false},
      {"material of kind 2", {1, 21, mesh, 0, 6, 0, 1}, true, 2, true, true},
      {"without kinds every batch is 0", {1, 21, mesh, 0, 3, 0, 1}, true, 0, false, true},
      {"without kinds no other kind", {1, 21, mesh, 0, 3, 0, 1}, true, 2, false, false},
      {"a material without a group", {1, 23, mesh, 0, 3, 0, 1}, false, 0, true, false},
      {"a kind without a group", {1, 24, mesh, 0, 3, 0, 1}, true, 1, true, false},
      {"unknown mesh", {0, 0, 77, 0, 3, 0, 1}, false, 0, true, false},
      {"no instances", {0, 0, mesh, 0, 3, 0, 0}, false, 0, true, false},
      {"past this frame's upload", {0, 0, mesh, 0, 3, 3, 2}, false, 0, true, false},
      {"last instance of this frame", {0, 0, mesh, 0, 3, 3, 1}, false, 0, true, true},
      {"indices past the mesh", {0, 0, mesh, 3, 6, 0, 1}, false, 0, true, false},
      {"no indices", {0, 0, mesh, 0, 0, 0, 1}, false, 0, true, false},
      {"filter off draws any kind", {1, 21, mesh, 0, 3, 0, 1}, false, 9, true, true},
  };
  // This must follow the upload of six. Instances 3 and 4 end at 5, inside the buffer's bytes but
  // past the four uploaded now, so they are skipped; instance 3 alone ends at 4 and is drawn.
  ASSERT_TRUE(upload_instances(slot, r->device, r->queue, "world instances",
                               DrawList{std::vector<float>(4 * mesh_instance_floats, 1.0f), {}}));
  const std::unordered_map<uint32_t, uint8_t> no_kinds;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Setting the batches directly leaves the uploaded count at four, so each case changes nothing
    // but its batch.
    slot.batches = {c.batch};
    const BatchTables tables{r->scene.meshes, c.kinds_known ? kinds : no_kinds, groups, r->scene.default_material};
    const auto recorded = recorded_batches(*r, tables, slot, c.filter, c.kind, 0);
    const auto draw = std::find_if(recorded.begin(), recorded.end(),
                                   [](const auto& command) { return command.kind == gpu::CommandKind::DrawIndexed; });
    ASSERT_EQ(draw != recorded.end(), c.drawn);
    if (!c.drawn) continue;
    EXPECT_EQ(draw->count, c.batch.index_count);
    EXPECT_EQ(draw->first, c.batch.first_index);
    EXPECT_EQ(draw->instance_count, c.batch.instance_count);
    // The batch's first instance travels as the byte offset of vertex buffer 1, so the draw itself
    // starts at 0. For first instance 1 and count 2, the offset is 68 and the size 136.
    EXPECT_EQ(draw->first_instance, 0u);
    for (const auto& command : recorded) {
      if (command.kind == gpu::CommandKind::SetVertexBuffer && command.index == 1) {
        EXPECT_EQ(command.offset, c.batch.first_instance * mesh_instance_bytes);
        EXPECT_EQ(command.size, c.batch.instance_count * mesh_instance_bytes);
      }
      // Materials 20 and 21 map to the default group as well, so one expectation serves batches
      // with and without a material.
      if (command.kind == gpu::CommandKind::SetBindGroup && command.index == 1) {
        EXPECT_TRUE(command.refers_to(material));
      }
      if (command.kind == gpu::CommandKind::SetIndexBuffer) {
        EXPECT_EQ(command.index_format, gpu::IndexFormat::Uint32);
      }
    }
  }
}

// The lobby sky takes no material: its batches draw with group 1 unbound, even
// those whose material has no group yet.
TEST(DrawBatches, TheSkyDrawsWithoutAMaterialGroup) {
  auto renderer = test_renderers::started("fallback", 32, 32);
  auto r = renderer.borrow_mut();
  ASSERT_TRUE(upload_mesh(r->scene.meshes, r->scene.mesh_bytes, r->device, 9,
                          std::vector<uint8_t>(3 * sizeof(MeshVertex)), std::vector<uint32_t>{0, 1, 2}));
  InstanceSlot slot;
  // Material 30 is of kind 4 and has no group. A batch like this of another kind would be skipped,
  // as the cases above show.
  ASSERT_TRUE(upload_instances(slot, r->device, r->queue, "world instances",
                               DrawList{std::vector<float>(mesh_instance_floats, 1.0f), {{1, 30, 9, 0, 3, 0, 1}}}));
  const std::unordered_map<uint32_t, uint8_t> kinds = {{30, 4}};
  const std::unordered_map<uint32_t, gpu::BindGroup> groups;
  const auto recorded = recorded_batches(*r, {r->scene.meshes, kinds, groups, r->scene.default_material}, slot, true, 4, 4);
  ASSERT_FALSE(recorded.empty());
  ASSERT_EQ(recorded.back().kind, gpu::CommandKind::DrawIndexed);
  // The unbinding must be recorded as a command of its own, a group 1 setting without an object;
  // otherwise a group left by an earlier batch would stay bound.
  const auto unbind = std::find_if(recorded.begin(), recorded.end(), [](const auto& command) {
    return command.kind == gpu::CommandKind::SetBindGroup && command.index == 1;
  });
  ASSERT_NE(unbind, recorded.end());
  EXPECT_FALSE(unbind->object);
}

TEST(InstanceSlot, StartsWithRoomForSixtyFourInstances) {
  gpu::Device device = fixtures::device_of(fixtures::full_adapter());
  auto slot = create_instance_slot(device, "actor instances");
  ASSERT_TRUE(slot) << slot.error();
  EXPECT_EQ(slot->buffer.label(), "actor instances");
  // 64 instances of 68 bytes. The first size is exact and not rounded to a power of two, which
  // would be 8192.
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
  // An empty view is enough here, since the estimate asks whether the target exists and takes its
  // size from the drawable.
  if (samples == 4) r.antialias_view = gpu::TextureView();
  r.post.scene_format = format;
  r.post.width = 640;
  r.post.height = 480;
  r.terrain.vertices = device.create_buffer({"terrain vertices", 3200, gpu::BufferUsage::Vertex}).value();
  r.terrain.indices = device.create_buffer({"terrain indices", 1200, gpu::BufferUsage::Index}).value();
  // The four layers add up to the 112 in the expected sums, and the three scene parts below to the
  // 6000.
  r.frame.layer_bytes = {100, 4, 4, 4};
  r.scene.fog.bytes = 1000;
  r.scene.sky.bytes = 2000;
  r.scene.platform.bytes = 3000;
  return r;
}

TEST(EstimateGpuBytes, CountsTheTargetsOfEachAdapterKind) {
  gpu::Device device = fixtures::device_of(fixtures::full_adapter());
  const uint64_t pixels = 640 * 480;
  // Shared by both adapter kinds: the fixed part, the terrain buffers, the layers, the scene parts
  // and 8 bytes for each of the 307200 pixels, 8759592 in all. What differs is added per case:
  // bytes per texel, sample count, and the post targets at quarter, full and half size.
  const uint64_t common = 6'291'464 + 3200 + 1200 + 112 + 4 + 12 + 6000 + 8 * pixels;
  // Full: rgba16float at 4 samples with an antialiasing target.
  EXPECT_EQ(estimate_gpu_bytes(estimated(device, gpu::TextureFormat::RGBA16Float, 4)),
            common + pixels * 4 * 8 + pixels * 4 * 4 + 8 * (2 * 160 * 120 + 2 * pixels + 320 * 240));
  // Fallback: rgba8unorm-srgb at 1 sample, no antialiasing target.
  EXPECT_EQ(estimate_gpu_bytes(estimated(device, gpu::TextureFormat::RGBA8UnormSrgb, 1)),
            common + pixels * 4 + 4 * (2 * 160 * 120 + 2 * pixels + 320 * 240));
  // A post size of 1 x 1 counts its quarter and half targets as 1 x 1.
  Renderer tiny = estimated(device, gpu::TextureFormat::RGBA8UnormSrgb, 1);
  tiny.surface_config.width = tiny.surface_config.height = 1;
  tiny.post.width = tiny.post.height = 1;
  // With one pixel the per-pixel parts shrink to 8 and 4 bytes. The post chain counts two quarter,
  // two full and one half target of one 4-byte texel each, 20 bytes; plain division of 1 by 4 or 2
  // would have dropped three of them.
  EXPECT_EQ(estimate_gpu_bytes(tiny), 6'291'464 + 3200 + 1200 + 112 + 4 + 12 + 6000 + 8 + 4 + 4 * (2 + 2 + 1));
}

}  // namespace
