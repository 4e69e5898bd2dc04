#pragma once
// The GPU work world streaming asks for. The streamer never calls the graphics device:
// it queues these jobs, and the frame step runs them.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "common/mip_level.hpp"
#include "stream/registries.hpp"

namespace tavorin::stream {

// Jobs are appended to `pending_jobs`; a job owns its data.
struct UploadMeshJob {
  std::vector<uint8_t> vertex_bytes;  // MeshVertex records
  std::vector<uint32_t> indices;
  int32_t mesh_id = 0;
};
// Albedo encodings.
enum : uint8_t { encoding_bc1 = 0, encoding_bc3 = 1, encoding_rgba8 = 2 };
// Bytes per 4 x 4 block of a block encoding: 8 for BC1, 16 for BC3.
inline uint64_t encoding_block_bytes(uint8_t encoding) { return encoding == encoding_bc3 ? 16 : 8; }
struct CreateMaterialJob {
  std::vector<MipLevel> albedo;  // level 0 first
  std::optional<std::vector<MipLevel>> normal;
  std::optional<EmissionMips> emission;
  uint32_t material_id = 0;
  uint8_t encoding = encoding_rgba8;
  uint8_t kind = 0;  // MaterialKind from the texture key
};
struct DropMeshJob {
  int32_t mesh_id = 0;
};
struct DropMaterialJob {
  uint32_t material_id = 0;
};
using GpuJob = std::variant<UploadMeshJob, CreateMaterialJob, DropMeshJob, DropMaterialJob>;

}  // namespace tavorin::stream
