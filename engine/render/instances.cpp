#include "render/instances.hpp"

#include <algorithm>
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

void upload_instances(InstanceSlot& slot, DrawList list) {
  slot.instances = std::move(list.instances);
  slot.batches = std::move(list.batches);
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
  if (vertices.empty() || indices.empty()) {
    forget_old();
    return {};
  }
  std::vector<uint8_t> index_bytes(indices.size() * 4);
  std::memcpy(index_bytes.data(), indices.data(), index_bytes.size());
  GpuMesh mesh;
  TAVORIN_TRY(mesh.vertices, device.create_buffer_init({"mesh vertices", vertices, gpu::BufferUsage::Vertex}));
  TAVORIN_TRY(mesh.indices, device.create_buffer_init({"mesh indices", index_bytes, gpu::BufferUsage::Index}));
  mesh.vertex_bytes = vertices.size();
  mesh.index_bytes = index_bytes.size();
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
  const uint64_t p = r.post.scene_format == gpu::TextureFormat::Rgba16Float ? 8 : 4;
  if (r.antialias_view) bytes += w * h * s * p;
  bytes += w * h * s * 4;
  const uint64_t pw = r.post.width;
  const uint64_t ph = r.post.height;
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
