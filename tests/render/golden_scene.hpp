#pragma once
// Puts the golden scene of tools/fixtures straight into a started renderer: the minimap
// over the whole island, the grass detail, and the seven meshes with their materials
// in the world and sun-shadow instance lists, as streaming would have left them.

#include <string>

#include "base/result.hpp"
#include "fixtures/golden_scene.hpp"
#include "gpu_upload/textures.hpp"
#include "render/overlay.hpp"
#include "render/renderer.hpp"

namespace tavorin::render::golden {

// Mesh and material ids of the scene start here, clear of the reserved ids.
inline constexpr int32_t first_mesh_id = 9000;

inline Result<gpu::TextureView> image_texture(Renderer& r, const fixtures::GoldenImage& image, bool srgb) {
  MipLevel level{image.width, image.height, image.pixels};
  return gpu_upload::create_albedo_texture(r.device, r.queue, std::span(&level, 1), srgb, gpu_upload::encoding_rgba8);
}

// Lays the minimap and grass over the island and adds the seven meshes with their
// materials to the renderer and their instances to `list`, after what it holds.
inline Status add_golden_scene(Renderer& r, DrawList& list) {
  const fixtures::GoldenImage minimap = fixtures::golden_minimap();
  const world::HeightMap& map = r.height_map;
  const float extent = map.step * float(map.columns - 1);
  // The image's top row is the island's largest x, its left column the smallest y.
  TAVORIN_CHECK(set_overlay_image(r, minimap.pixels, minimap.width, minimap.height, map.origin_x + extent,
                                  map.origin_y, extent));
  const fixtures::GoldenImage grass = fixtures::golden_grass();
  TAVORIN_CHECK(set_ground_detail(r, grass.pixels, grass.width, grass.height));

  const auto meshes = fixtures::golden_meshes({r.camera.x, r.camera.y, r.camera.z});
  for (size_t i = 0; i < meshes.size(); ++i) {
    const fixtures::GoldenMesh& mesh = meshes[i];
    const int32_t id = first_mesh_id + int32_t(i);
    TAVORIN_CHECK(upload_mesh(r.scene.meshes, r.scene.mesh_bytes, r.device, id, mesh.mesh.vertices, mesh.mesh.indices));
    gpu::TextureView albedo, normal = r.scene.default_normal, emission = r.scene.default_emission;
    TAVORIN_TRY(albedo, image_texture(r, mesh.material.albedo, true));
    if (!mesh.material.normal.pixels.empty()) TAVORIN_TRY(normal, image_texture(r, mesh.material.normal, false));
    if (!mesh.material.emission.pixels.empty()) TAVORIN_TRY(emission, image_texture(r, mesh.material.emission, true));
    gpu::BindGroup group;
    TAVORIN_TRY(group, gpu_upload::create_material_bind_group(r.device, r.scene.albedo_layout, albedo, normal, emission,
                                                              mesh.material.emission_color, r.scene.albedo_sampler));
    r.scene.material_groups[uint32_t(id)] = group;
    r.scene.material_kinds[uint32_t(id)] = mesh.material.kind;
    list.batches.push_back({1, uint32_t(id), id, 0, uint32_t(mesh.mesh.indices.size()), list.instance_count(), 1});
    append_instance(list.instances, mesh.placement);
  }
  return {};
}

// The world and sun-shadow lists as given.
inline Status upload_world_lists(Renderer& r, DrawList world, DrawList shadow) {
  TAVORIN_CHECK(upload_instances(r.scene.shadow_world, r.device, r.queue, "shadow world instances", std::move(shadow)));
  return upload_instances(r.scene.world, r.device, r.queue, "world instances", std::move(world));
}

inline Status install_golden_scene(Renderer& r) {
  DrawList list;
  TAVORIN_CHECK(add_golden_scene(r, list));
  return upload_world_lists(r, list, list);
}

}  // namespace tavorin::render::golden
