#pragma once
// The GPU side of drawing by instances: the per-frame instance slots, the table of
// mesh buffers by mesh id, and the renderer's estimate of its own GPU memory.

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/draw_list.hpp"
#include "common/result.hpp"
#include "gpu/gpu.hpp"

namespace tavorin::render {

struct Renderer;

// One per-frame instance list on the GPU: the frame's batches and the vertex buffer
// (per-instance step) that holds its MeshInstance records. Until the frame renderer
// writes the records into the buffer, an upload keeps them in `instances`, where the
// statistics find them.
struct InstanceSlot {
  std::vector<DrawBatch> batches;
  std::vector<float> instances;
  gpu::Buffer buffer;
  uint64_t capacity = 0;  // the buffer's size in bytes
};

// Replaces the slot's instances and batches with the list's.
void upload_instances(InstanceSlot& slot, DrawList list);

// Room for 64 instances until a frame needs more.
inline constexpr uint64_t initial_instance_slot_bytes = 64 * mesh_instance_bytes;

// An empty slot with a buffer of initial_instance_slot_bytes under `label`, vertex
// and copy-destination usage.
Result<InstanceSlot> create_instance_slot(const gpu::Device& device, const std::string& label);

// A mesh's buffers: "mesh vertices" (MeshVertex records) and "mesh indices" (32-bit).
struct GpuMesh {
  gpu::Buffer vertices;
  uint64_t vertex_bytes = 0;
  gpu::Buffer indices;
  uint64_t index_bytes = 0;
};

using MeshTable = std::unordered_map<int32_t, GpuMesh>;

// Creates the mesh's two buffers and enters them under `mesh_id`, adding their bytes
// to `mesh_bytes`; an entry already there is replaced and its bytes subtracted (not
// below 0). A mesh without vertices or indices has nothing to draw: it only removes
// the id's entry. A failure of the graphics layer leaves the table as it was.
Status upload_mesh(MeshTable& meshes, uint64_t& mesh_bytes, const gpu::Device& device, int32_t mesh_id,
                   std::span<const uint8_t> vertices, std::span<const uint32_t> indices);

// The renderer's fixed GPU memory: the lobby noise and distance-field textures and
// the exposure targets, the depth and antialiasing targets, the post targets, the
// terrain buffers, the terrain layers, the overlay and landscape textures and the
// three lobby sets. Reported as "terrain_bytes".
uint64_t estimate_gpu_bytes(const Renderer& renderer);

}  // namespace tavorin::render
