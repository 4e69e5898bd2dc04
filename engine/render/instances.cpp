/*
 * Keeps instance data and meshes on the GPU, records draws from them and adds up a memory
 * estimate. A frame's draw list goes through upload_instances, which notes how many instances it
 * wrote. draw_batches then checks each batch against that count and against the mesh table filled
 * by upload_mesh, and skips one that does not fit instead of failing, so the upload has to come
 * before the draws that use the slot. estimate_gpu_bytes stands apart and only reads sizes from
 * the renderer.
 */
#include "render/instances.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "render/renderer.hpp"

namespace tavorin::render {

Result<InstanceSlot> create_instance_slot(const gpu::Device& device, const std::string& label) {
  InstanceSlot slot;
  TAVORIN_TRY(slot.buffer, device.create_buffer({label, initial_instance_slot_bytes,
                                                 gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst}));
  slot.capacity = initial_instance_slot_bytes;
  return slot;
}

Status upload_instances(InstanceSlot& slot, const gpu::Device& device, gpu::Queue& queue, const std::string& label,
                        DrawList list) {
  const uint64_t bytes = uint64_t(list.instances.size()) * sizeof(float);
  if (bytes > slot.capacity) {
    // A list of 5000 bytes that does not fit gets a buffer of 8192, which leaves room for later
    // growth. Nothing is copied from the old buffer, as the write below starts at offset 0 and
    // covers the whole list.
    const uint64_t capacity = std::bit_ceil(bytes);
    gpu::Buffer grown;
    TAVORIN_TRY(grown, device.create_buffer({label, capacity, gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst}));
    // Swapped in only after creation has succeeded, so a failure there leaves the slot's buffer
    // and capacity matching.
    slot.buffer = std::move(grown);
    slot.capacity = capacity;
  }
  if (bytes > 0) {
    auto staged = queue.write_buffer_with(slot.buffer, 0, bytes);
    if (!staged) return fail("Instance upload staging could not be allocated");
    std::memcpy(staged->data(), list.instances.data(), bytes);
  }
  // Integer division drops a trailing partial record, and draw_batches then skips a batch that
  // reaches into it.
  slot.uploaded_instances = list.instances.size() / mesh_instance_floats;
  slot.batches = std::move(list.batches);
  return {};
}

void clear_instances(InstanceSlot& slot) {
  slot.batches.clear();
  slot.uploaded_instances = 0;
}

uint8_t batch_kind(const DrawBatch& batch, const std::unordered_map<uint32_t, uint8_t>& material_kinds) {
  if (material_kinds.empty() || batch.material_tag != 1) return 0;
  auto found = material_kinds.find(batch.material_id);
  return found == material_kinds.end() ? 0 : found->second;
}

Status draw_batches(const BatchTables& tables, gpu::RenderPassEncoder& pass, const InstanceSlot& slot,
                    bool filter, uint8_t kind) {
  // The lobby sky's pipeline has no material group.
  const bool sky = filter && kind == 4;
  for (const DrawBatch& batch : slot.batches) {
    if (filter && batch_kind(batch, tables.material_kinds) != kind) continue;
    auto mesh = tables.meshes.find(batch.mesh_id);
    if (mesh == tables.meshes.end()) continue;
    // Added in 64 bits, so a large first instance plus its count cannot wrap round to a small
    // number and pass the checks below.
    const uint64_t end_instance = uint64_t(batch.first_instance) + batch.instance_count;
    if (batch.instance_count == 0 || end_instance > slot.uploaded_instances ||
        end_instance * mesh_instance_bytes > slot.capacity) {
      continue;
    }
    // An index takes 4 bytes: a first index of 6 and a count of 6 need an index buffer of at least
    // 48 bytes.
    if (batch.index_count == 0 || (uint64_t(batch.first_index) + batch.index_count) * 4 > mesh->second.index_bytes) {
      continue;
    }
    const gpu::BindGroup* material = &tables.default_material;
    if (batch.material_tag == 1 && !sky) {
      auto group = tables.material_groups.find(batch.material_id);
      if (group == tables.material_groups.end()) continue;
      material = &group->second;
    }
    static const gpu::BindGroup unbound;
    TAVORIN_CHECK(pass.set_bind_group(1, sky ? unbound : *material));
    TAVORIN_CHECK(pass.set_vertex_buffer(0, mesh->second.vertices));
    // The first instance is applied here as a byte offset, so the draw below passes 0 for it;
    // giving it there as well would shift the instances twice.
    TAVORIN_CHECK(pass.set_vertex_buffer(1, slot.buffer, uint64_t(batch.first_instance) * mesh_instance_bytes,
                                         uint64_t(batch.instance_count) * mesh_instance_bytes));
    TAVORIN_CHECK(pass.set_index_buffer(mesh->second.indices, gpu::IndexFormat::Uint32));
    TAVORIN_CHECK(pass.draw_indexed(batch.index_count, batch.instance_count, batch.first_index, 0, 0));
  }
  return {};
}

Status upload_mesh(MeshTable& meshes, uint64_t& mesh_bytes, const gpu::Device& device, int32_t mesh_id,
                   std::span<const uint8_t> vertices, std::span<const uint32_t> indices) {
  auto forget_old = [&] {
    auto old = meshes.find(mesh_id);
    if (old == meshes.end()) return;
    const uint64_t bytes = old->second.vertex_bytes + old->second.index_bytes;
    mesh_bytes -= std::min(mesh_bytes, bytes);
    meshes.erase(old);
  };
  if (vertices.empty() || indices.empty()) return fail("mesh " + std::to_string(mesh_id) + " has no vertices or no indices");
  std::vector<uint8_t> index_bytes(indices.size() * 4);
  std::memcpy(index_bytes.data(), indices.data(), index_bytes.size());
  GpuMesh mesh;
  TAVORIN_TRY(mesh.vertices, device.create_buffer_init({"mesh vertices", vertices, gpu::BufferUsage::Vertex}));
  TAVORIN_TRY(mesh.indices, device.create_buffer_init({"mesh indices", index_bytes, gpu::BufferUsage::Index}));
  mesh.vertex_bytes = vertices.size();
  mesh.index_bytes = index_bytes.size();
  // emplace leaves an existing key alone, so without this the old mesh would stay in the table
  // while the new one's bytes were counted. It waits until both buffers exist, because a failure
  // above must not cost the old mesh.
  forget_old();
  mesh_bytes += mesh.vertex_bytes + mesh.index_bytes;
  meshes.emplace(mesh_id, std::move(mesh));
  return {};
}

uint64_t estimate_gpu_bytes(const Renderer& r) {
  // The lobby noise image (1024 x 1024 x 4), the distance fields (2048 x 1024) and
  // the two 1 x 1 exposure targets.
  uint64_t bytes = 4194304 + 2097152 + 8;
  const uint64_t w = r.surface_config.width;
  const uint64_t h = r.surface_config.height;
  const uint64_t s = r.sample_count;
  const uint64_t p = r.post.scene_format == gpu::TextureFormat::RGBA16Float ? 8 : 4;
  if (r.antialias_view) bytes += w * h * s * p;
  // Four bytes for each sample: 1920 x 1080 with 4 samples comes to 33177600 bytes.
  bytes += w * h * s * 4;
  const uint64_t pw = r.post.width;
  const uint64_t ph = r.post.height;
  // Two quarter-size, two full-size and one half-size target at p bytes a pixel. The max counts a
  // reduced side as at least one pixel where the division gives 0, so a width of 3 counts as 1 at
  // quarter size.
  bytes += p * (2 * std::max<uint64_t>(pw / 4, 1) * std::max<uint64_t>(ph / 4, 1) + 2 * pw * ph +
                std::max<uint64_t>(pw / 2, 1) * std::max<uint64_t>(ph / 2, 1));
  bytes += 8 * pw * ph;  // the lobby depth pass's distance colour and depth buffer
  if (r.terrain.vertices) bytes += r.terrain.vertices.size();
  if (r.terrain.indices) bytes += r.terrain.indices.size();
  for (uint64_t layer : r.frame.layer_bytes) bytes += layer;
  bytes += r.frame.overlay_bytes + r.frame.surfaces_bytes;
  bytes += r.scene.fog.bytes + r.scene.sky.bytes + r.scene.platform.bytes;
  return bytes;
}

}  // namespace tavorin::render
