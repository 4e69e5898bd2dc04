#pragma once
// What the scene module's pipelines draw with: the four per-frame instance slots, the
// lobby's fog, sky and platform sets, the "albedo" material layout, sampler and
// default material, the mesh table and the material maps. The 23 scene pipelines
// come with the frame renderer.

#include <cstdint>
#include <unordered_map>

#include "common/result.hpp"
#include "gpu/gpu.hpp"
#include "lobby/lobby_fog.hpp"
#include "lobby/lobby_pad.hpp"
#include "lobby/lobby_sky.hpp"
#include "render/instances.hpp"

namespace tavorin::render {

struct SceneResources {
  InstanceSlot world;         // "world instances": the view list of streamed placements
  InstanceSlot shadow_world;  // "shadow world instances": the sun's list of them
  InstanceSlot actors;        // "actor instances": actors, items, the bus, the lobby's characters
  InstanceSlot translucent;   // "translucent instances": the storm wall first
  lobby::LobbyFogResources fog;
  // The defaults of materials without their own surface normal or emission image.
  gpu::TextureView default_normal;
  gpu::TextureView default_emission;
  lobby::LobbySkyResources sky;
  lobby::LobbyPlatformResources platform;
  std::unordered_map<uint32_t, uint8_t> material_kinds;  // material id -> MaterialKind
  gpu::BindGroupLayout albedo_layout;                    // group 1, "albedo"
  gpu::Sampler albedo_sampler;
  gpu::BindGroup default_material;  // white, flat, no emission: batches without material
  MeshTable meshes;
  std::unordered_map<uint32_t, gpu::BindGroup> material_groups;  // material id -> group 1
  uint64_t mesh_bytes = 0;  // meshes and material levels on the GPU
};

// What the scene set-up is given: the device and queue, the two group-0 layouts, the
// formats and sample count of the main pass, the anisotropy clamp of the material
// sampler, and the post chain's scene-distance view that the ground fog reads.
struct SceneSetup {
  gpu::Device device;
  gpu::Queue queue;
  gpu::BindGroupLayout frame_layout;
  gpu::BindGroupLayout shadow_frame_layout;
  gpu::TextureFormat color_format = gpu::TextureFormat::Undefined;
  gpu::TextureFormat depth_format = gpu::TextureFormat::Depth32Float;
  uint16_t anisotropy = 1;
  uint32_t sample_count = 1;
  gpu::TextureView scene_distance;
};

// The lobby sets (fog, sky, platform: the first failure ends it with its text), the
// material layout and sampler, the default material and the four instance slots,
// with empty maps.
Result<SceneResources> create_scene_resources(const SceneSetup& setup);

}  // namespace tavorin::render
