/*
 * Applies queued streaming jobs to the scene's mesh and material tables, oldest first, until the
 * frame's byte allowance is reached. Meshes and materials share one byte total, and a separate
 * table remembers each material's part so that replacing or dropping it can take the right amount
 * off. A refusal goes to the callback and the queue moves on.
 */
#include "core/frame_jobs.hpp"

#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>

#include "gpu_upload/textures.hpp"
#include "stream/material_kind.hpp"

namespace tavorin::core {

namespace {

// The surface normal images of flame and pad materials hold colour, not directions.
bool srgb_normal(uint8_t kind) { return kind == stream::kind_candle_flame || kind == stream::kind_lobby_pad; }

// Serves both the frame's allowance and the scene's byte total. The scene's default normal and
// emission images add nothing, since they are not made for the job.
uint64_t material_bytes(const stream::CreateMaterialJob& job) {
  uint64_t bytes = gpu_upload::mip_chain_bytes(job.albedo);
  if (job.normal) bytes += gpu_upload::mip_chain_bytes(*job.normal);
  if (job.emission) bytes += gpu_upload::mip_chain_bytes(job.emission->levels);
  return bytes;
}

// A material's levels leave the byte total when it is replaced or dropped.
void forget_material_bytes(render::SceneResources& scene, uint32_t material_id) {
  auto found = scene.material_bytes.find(material_id);
  if (found == scene.material_bytes.end()) return;
  // The total is unsigned, so subtracting more than it holds would wrap to a huge number; the
  // minimum stops it at 0.
  scene.mesh_bytes -= std::min(scene.mesh_bytes, found->second);
  scene.material_bytes.erase(found);
}

// Does nothing for an unknown id. `mesh` refers into the table, so its sizes are read and its
// buffers destroyed before the entry is erased.
void drop_mesh(render::SceneResources& scene, int32_t mesh_id) {
  auto found = scene.meshes.find(mesh_id);
  if (found == scene.meshes.end()) return;
  render::GpuMesh& mesh = found->second;
  scene.mesh_bytes -= std::min(scene.mesh_bytes, mesh.vertex_bytes + mesh.index_bytes);
  mesh.vertices.destroy();
  mesh.indices.destroy();
  scene.meshes.erase(found);
}

void upload(const JobTarget& target, stream::UploadMeshJob& job, const JobRefused& refused) {
  render::SceneResources& scene = target.scene;
  if (job.vertex_bytes.empty() || job.indices.empty()) {
    drop_mesh(scene, job.mesh_id);
    return;
  }
  if (auto done = render::upload_mesh(scene.meshes, scene.mesh_bytes, target.device, job.mesh_id,
                                      job.vertex_bytes, job.indices);
      !done) {
    drop_mesh(scene, job.mesh_id);
    refused(done.error());
  }
}

// Writes nothing to the scene, so a refusal at any texture or at the binding leaves the tables as
// they were for create_material to settle.
Result<gpu::BindGroup> material_group(const JobTarget& target, const stream::CreateMaterialJob& job) {
  const render::SceneResources& scene = target.scene;
  gpu::TextureView albedo;
  TAVORIN_TRY(albedo, gpu_upload::create_albedo_texture(target.device, target.queue, job.albedo, true, job.encoding));
  gpu::TextureView normal = scene.default_normal;
  if (job.normal) {
    TAVORIN_TRY(normal, gpu_upload::create_albedo_texture(target.device, target.queue, *job.normal,
                                                          srgb_normal(job.kind), gpu_upload::encoding_rgba8));
  }
  gpu::TextureView emission = scene.default_emission;
  // Without an emission image the colour stays black, paired with the scene's default emission
  // view.
  std::array<float, 3> colour{0, 0, 0};
  if (job.emission) {
    TAVORIN_TRY(emission, gpu_upload::create_albedo_texture(target.device, target.queue, job.emission->levels, true,
                                                            gpu_upload::encoding_rgba8));
    colour = job.emission->colour;
  }
  return gpu_upload::create_material_bind_group(target.device, scene.albedo_layout, albedo, normal, emission, colour,
                                                scene.albedo_sampler);
}

void create_material(const JobTarget& target, const stream::CreateMaterialJob& job, const JobRefused& refused) {
  render::SceneResources& scene = target.scene;
  auto group = material_group(target, job);
  if (!group) {
    // The meshes that use it draw plain rather than vanish; an earlier image of the
    // same texture stays as it was.
    scene.material_groups.try_emplace(job.material_id, scene.default_material);
    refused("material " + std::to_string(job.material_id) + ": " + group.error());
    return;
  }
  // Reached only once the new group exists. The old size must go before the emplace below, which
  // would not overwrite it: replacing a material of 4 MB with one of 1 MB then changes the total
  // by -4 and +1.
  forget_material_bytes(scene, job.material_id);
  const uint64_t bytes = material_bytes(job);
  scene.material_groups.insert_or_assign(job.material_id, std::move(*group));
  scene.material_kinds.insert_or_assign(job.material_id, job.kind);
  scene.material_bytes.emplace(job.material_id, bytes);
  scene.mesh_bytes += bytes;
}

}  // namespace

uint64_t job_bytes(const stream::GpuJob& job) {
  return std::visit(
      [](const auto& j) -> uint64_t {
        using J = std::decay_t<decltype(j)>;
        if constexpr (std::is_same_v<J, stream::UploadMeshJob>) {
          // Indices are counted at 4 bytes each: 3200 vertex bytes with 600 indices make 3200 +
          // 2400 = 5600.
          return j.vertex_bytes.size() + 4 * uint64_t(j.indices.size());
        } else if constexpr (std::is_same_v<J, stream::CreateMaterialJob>) {
          return material_bytes(j);
        } else {
          return 0;
        }
      },
      job);
}

void run_gpu_job(const JobTarget& target, stream::GpuJob job, const JobRefused& refused) {
  render::SceneResources& scene = target.scene;
  if (auto* upload_job = std::get_if<stream::UploadMeshJob>(&job)) {
    upload(target, *upload_job, refused);
  } else if (auto* material = std::get_if<stream::CreateMaterialJob>(&job)) {
    create_material(target, *material, refused);
  } else if (auto* mesh = std::get_if<stream::DropMeshJob>(&job)) {
    drop_mesh(scene, mesh->mesh_id);
  } else if (auto* dropped = std::get_if<stream::DropMaterialJob>(&job)) {
    scene.material_groups.erase(dropped->material_id);
    scene.material_kinds.erase(dropped->material_id);
    // The material's size is kept in its own table, so erasing the group and kind alone would
    // leave its bytes in the total.
    forget_material_bytes(scene, dropped->material_id);
  }
}

JobRun run_gpu_jobs(const JobTarget& target, std::deque<stream::GpuJob>& jobs, const JobRefused& refused) {
  JobRun run;
  // The test comes before each job, not after it. With an allowance of 12 MB and three jobs of 10
  // MB, the second still starts at 10 and ends the run at 20, and the third waits. Drops count 0,
  // so a queue of drops alone empties in one frame.
  while (run.bytes < frame_upload_allowance && !jobs.empty()) {
    stream::GpuJob job = std::move(jobs.front());
    // The job leaves the queue before it runs, so a refused one is not tried again.
    jobs.pop_front();
    // Counted before the move below, which hands the job's data away.
    run.bytes += job_bytes(job);
    run.jobs += 1;
    run_gpu_job(target, std::move(job), refused);
  }
  return run;
}

}  // namespace tavorin::core
