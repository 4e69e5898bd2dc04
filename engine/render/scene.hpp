#pragma once
// What every mesh is drawn with: the scene module and its 23 pipelines, the four
// per-frame instance slots, the lobby's fog, sky and platform sets, the "albedo"
// material layout, sampler and default material, the mesh table and the material maps.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.hpp"
#include "gpu/gpu.hpp"
#include "lobby_backdrop/lobby_fog.hpp"
#include "lobby_backdrop/lobby_pad.hpp"
#include "lobby_backdrop/lobby_sky.hpp"
#include "render/instances.hpp"

namespace tavorin::render {

// The scene pipelines in their table's order: the shadow caster, the two lobby
// distance pipelines, then the main pass's twenty.
enum class ScenePipeline : uint8_t {
  SunShadow,        // "sun mesh shadow": vs_shadow, fs_shadow
  SceneDepth,       // "fs_scene_depth": lobby geometry distance
  SkyDepth,         // "fs_sky_depth": lobby sky distance
  Lit,              // fs, kind 0
  Translucent,      // fs blended: every batch of the translucent slot
  Unlit,            // fs_unlit, kind 1
  Blend,            // fs_blend, kind 2
  CandleGlow,       // fs_candle_glow, kind 18
  Modulate,         // fs_modulate, kind 10
  Eyeshadow,        // fs_eyeshadow, kind 17
  Add,              // fs_add, kind 3
  Sky,              // fs_sky, kind 4
  Flame,            // fs_flame, kind 5
  Moon,             // fs_moon, kind 6
  Fog,              // fs_fog, kind 7
  MoonFog,          // fs_moon_fog, kind 11
  MoonCloud,        // fs_moon_cloud, kind 12
  TrollGhost,       // fs_troll_ghost, kind 13
  TakerGhost,       // fs_taker_ghost, kind 14
  Terrain,          // fs_terrain, kind 8
  Water,            // fs_water, kind 9
  Pad,              // fs_lobby_pad, kind 15
  Cone,             // fs_lobby_cone, kind 16
};
inline constexpr size_t scene_pipeline_count = 23;
inline constexpr size_t material_kind_count = 19;

// The main-pass pipeline that draws each material kind (0 to 18).
inline constexpr std::array<ScenePipeline, material_kind_count> kind_pipelines = {
    ScenePipeline::Lit,        ScenePipeline::Unlit,      ScenePipeline::Blend,      ScenePipeline::Add,
    ScenePipeline::Sky,        ScenePipeline::Flame,      ScenePipeline::Moon,       ScenePipeline::Fog,
    ScenePipeline::Terrain,    ScenePipeline::Water,      ScenePipeline::Modulate,   ScenePipeline::MoonFog,
    ScenePipeline::MoonCloud,  ScenePipeline::TrollGhost, ScenePipeline::TakerGhost, ScenePipeline::Pad,
    ScenePipeline::Cone,       ScenePipeline::Eyeshadow,  ScenePipeline::CandleGlow,
};

// The scene module's text: the frame uniform, group 0's textures, the colour helpers,
// the mesh entries, the lobby lighting and the lobby's entries.
std::string_view scene_module_text();

// How a main-pass pipeline mixes its colour into the target.
enum class SceneBlend : uint8_t { Alpha, Additive, Multiply };
gpu::BlendState blend_state(SceneBlend blend);

// What make_scene_pipeline builds with: the device, the main pass's four pipeline
// layouts, the module, the two vertex buffer layouts and the pass's formats.
struct ScenePipelineContext {
  gpu::Device device;
  gpu::PipelineLayout meshes;          // "meshes": frame, albedo
  gpu::PipelineLayout ground_fog;      // "original ground fog": frame, albedo, ground fog
  gpu::PipelineLayout lobby_sky;       // "original lobby sky": frame, -, -, lobby sky
  gpu::PipelineLayout lobby_platform;  // "original lobby platform": frame, albedo, lobby platform
  gpu::ShaderModule module;
  std::array<gpu::VertexBufferLayout, 2> vertex_buffers;
  gpu::TextureFormat color_format = gpu::TextureFormat::Undefined;
  gpu::TextureFormat depth_format = gpu::TextureFormat::Depth32Float;
  uint32_t sample_count = 1;
};

// The two vertex buffers of every scene pipeline: MeshVertex records (24 bytes) and
// MeshInstance records (68 bytes, one per instance).
std::array<gpu::VertexBufferLayout, 2> scene_vertex_buffers();

// A main-pass pipeline for a fragment entry: its layout and vertex entry follow from
// the entry's name, and so do the flame and ghost motions and back-face culling. An
// unblended pipeline is labelled "meshes" and writes depth; a blended one is labelled
// "translucent meshes" and does not.
Result<gpu::RenderPipeline> make_scene_pipeline(const ScenePipelineContext& context, std::string_view fragment_entry,
                                                std::optional<SceneBlend> blend);

struct SceneResources {
  InstanceSlot world;         // "world instances": the view list of streamed placements
  InstanceSlot shadow_world;  // "shadow world instances": the sun's list of them
  InstanceSlot actors;        // "actor instances": actors, items, the bus, the lobby's characters
  InstanceSlot translucent;   // "translucent instances": the storm wall first
  lobby::LobbyFogResources fog;
  // The defaults of materials without their own surface normal or emission image.
  gpu::TextureView default_normal;
  gpu::TextureView default_emission;
  std::array<gpu::RenderPipeline, scene_pipeline_count> pipelines;  // by ScenePipeline
  lobby::LobbySkyResources sky;
  lobby::LobbyPlatformResources platform;
  std::unordered_map<uint32_t, uint8_t> material_kinds;  // material id -> MaterialKind
  gpu::BindGroupLayout albedo_layout;                    // group 1, "albedo"
  gpu::Sampler albedo_sampler;
  gpu::BindGroup default_material;  // white, flat, no emission: batches without material
  MeshTable meshes;
  std::unordered_map<uint32_t, gpu::BindGroup> material_groups;  // material id -> group 1
  uint64_t mesh_bytes = 0;  // meshes and material levels on the GPU
  // The levels' bytes of each material in `material_groups`, so that replacing or
  // dropping it takes them out of `mesh_bytes` again.
  std::unordered_map<uint32_t, uint64_t> material_bytes;

  const gpu::RenderPipeline& pipeline(ScenePipeline which) const { return pipelines[size_t(which)]; }
  // The main-pass pipeline of a material kind; kinds past 18 draw as kind 0.
  const gpu::RenderPipeline& kind_pipeline(uint8_t kind) const {
    return pipeline(kind < material_kind_count ? kind_pipelines[kind] : ScenePipeline::Lit);
  }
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
// material layout and sampler, the default material, the scene module, its six
// pipeline layouts and 23 pipelines, and the four instance slots, with empty maps.
Result<SceneResources> create_scene_resources(const SceneSetup& setup);

// The module made from `module_text`, its six pipeline layouts over the scene's
// material and lobby layouts, and the 23 pipelines in their table's order. On a
// failure `scene` keeps its pipelines.
Status create_scene_pipelines(const SceneSetup& setup, std::string_view module_text, SceneResources& scene);

}  // namespace tavorin::render
