#pragma once
// Puts the night lobby scene of tools/fixtures straight into a started renderer: its
// meshes and materials, in the world and sun-shadow instance lists, as streaming would
// have left them, with the lobby shown from the lobby camera.

#include "core/frame.hpp"
#include "fixtures/lobby_scene.hpp"
#include "gpu_upload/textures.hpp"
#include "lobby_backdrop/lobby_pad.hpp"
#include "render/frame_uniform.hpp"
#include "render/golden_scene.hpp"
#include "render/renderer.hpp"

namespace tavorin::render::golden {

// Mesh and material ids of the lobby scene start here, clear of the golden scene's.
inline constexpr int32_t first_lobby_mesh_id = 9200;

// Adds the lobby scene's meshes and materials to the renderer and its instances to
// the two lists (the world list and the sun-shadow list), after what they hold.
inline Status add_lobby_scene(Renderer& r, DrawList& world, DrawList& shadow) {
  lobby::LobbyPlatformPack platform;
  TAVORIN_TRY(platform, lobby::decode_lobby_pad());
  const auto meshes = fixtures::lobby_scene_meshes(platform.vertex_colors, {lobby_sun[0], lobby_sun[1], lobby_sun[2]});
  for (size_t i = 0; i < meshes.size(); ++i) {
    const fixtures::LobbySceneMesh& mesh = meshes[i];
    const int32_t id = first_lobby_mesh_id + int32_t(i);
    TAVORIN_CHECK(upload_mesh(r.scene.meshes, r.scene.mesh_bytes, r.device, id, mesh.mesh.vertices, mesh.mesh.indices));
    gpu::TextureView albedo, second = r.scene.default_normal;
    TAVORIN_TRY(albedo, image_texture(r, mesh.material.albedo, true));
    if (!mesh.material.normal.pixels.empty())
      TAVORIN_TRY(second, image_texture(r, mesh.material.normal, mesh.srgb_second));
    gpu::BindGroup group;
    TAVORIN_TRY(group, gpu_upload::create_material_bind_group(r.device, r.scene.albedo_layout, albedo, second,
                                                              r.scene.default_emission, mesh.material.emission_color,
                                                              r.scene.albedo_sampler));
    r.scene.material_groups[uint32_t(id)] = group;
    r.scene.material_kinds[uint32_t(id)] = mesh.material.kind;
    const uint32_t count = uint32_t(mesh.placements.size());
    const uint32_t index_count = uint32_t(mesh.mesh.indices.size());
    for (DrawList* list : {&world, &shadow}) {
      if (list == &shadow && !mesh.casts_shadow) continue;
      list->batches.push_back({1, uint32_t(id), id, 0, index_count, list->instance_count(), count});
      for (const MeshInstance& placement : mesh.placements) append_instance(list->instances, placement);
    }
  }
  return {};
}

// Shows the lobby at night from the lobby camera, `pads_shown` pads on and `hovered`
// hovered (-1 for none), its clock at `clock` seconds.
inline void show_night_lobby(Renderer& r, uint32_t pads_shown, int32_t hovered, float clock) {
  r.lobby_shown = true;
  r.preview_mode = false;
  r.backdrop_only = false;
  r.lobby_variant = false;
  r.camera = core::lobby_camera({0, 1});
  r.lobby_helpers = pads_shown;
  r.selected_pad = hovered;
  r.lobby_clock = clock;
}

}  // namespace tavorin::render::golden
