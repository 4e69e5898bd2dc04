#pragma once
// The GPU side of drawing by instances: the per-frame instance slots, the table of
// mesh buffers by mesh id, and the renderer's estimate of its own GPU memory.

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/draw_list.hpp"
#include "base/result.hpp"
#include "gpu/gpu.hpp"

namespace tavorin::render {

struct Renderer;

// One per-frame instance list on the GPU: the frame's batches and the vertex buffer
// (per-instance step) that holds its MeshInstance records.
struct InstanceSlot {
  std::vector<DrawBatch> batches;
  gpu::Buffer buffer;
  uint64_t capacity = 0;  // the buffer's size in bytes
  // The instances the last upload wrote; the buffer's bytes past them are an earlier
  // frame's and are never drawn.
  uint64_t uploaded_instances = 0;
};

// Replaces the slot's instances and batches with the list's: the floats go through one
// staged queue write at offset 0, into a buffer grown first to the smallest power of
// two that holds them when it is too small (it never shrinks). The batches are
// replaced even when the list has no instances.
Status upload_instances(InstanceSlot& slot, const gpu::Device& device, gpu::Queue& queue, const std::string& label,
                        DrawList list);

// An upload of an empty list: no batches, no instances; the buffer stays.
void clear_instances(InstanceSlot& slot);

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
// below 0). A mesh without vertices or indices could never be bound for drawing and is
// refused. A failure leaves the table as it was.
Status upload_mesh(MeshTable& meshes, uint64_t& mesh_bytes, const gpu::Device& device, int32_t mesh_id,
                   std::span<const uint8_t> vertices, std::span<const uint32_t> indices);

// What draw_batches reads besides the slot: the mesh table, the material kinds and
// groups, and the group of batches without a material.
struct BatchTables {
  const MeshTable& meshes;
  const std::unordered_map<uint32_t, uint8_t>& material_kinds;
  const std::unordered_map<uint32_t, gpu::BindGroup>& material_groups;
  const gpu::BindGroup& default_material;
};

// The kind a batch draws as: its material's kind when it names a material the kind
// map knows, else 0 (also for every batch while the map is empty).
uint8_t batch_kind(const DrawBatch& batch, const std::unordered_map<uint32_t, uint8_t>& material_kinds);

// Records the slot's batches into an open pass whose pipeline and group 0 are bound:
// with `filter` on only the batches of `kind`, in list order. A batch is skipped when
// its mesh is not in the table, it draws no instances or more than the last upload
// wrote, its indices reach past the mesh's index buffer, or its material has no group
// yet. Kind 4 (the lobby sky) draws with group 1 unbound; a batch without a material
// takes the default group. The first failure of the graphics layer ends it.
Status draw_batches(const BatchTables& tables, gpu::RenderPassEncoder& pass, const InstanceSlot& slot,
                    bool filter, uint8_t kind);

// The renderer's fixed GPU memory: the lobby noise and distance-field textures and
// the exposure targets, the depth and antialiasing targets, the post targets, the
// terrain buffers, the terrain layers, the overlay and landscape textures and the
// three lobby sets. Reported as "terrain_bytes".
uint64_t estimate_gpu_bytes(const Renderer& renderer);

}  // namespace tavorin::render
