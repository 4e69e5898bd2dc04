// The frame's GPU jobs on the headless back end: the per-frame byte allowance and the
// queue's order, what each job leaves in the mesh table and material maps (read back
// from the device), the byte total, and jobs the graphics layer refuses.

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/frame_jobs.hpp"
#include "gpu/headless.hpp"
#include "render/started_renderer.hpp"

using namespace tavorin;
using namespace tavorin::core;

namespace {

// A 64-bit unsigned unit, so that products such as 20 * mib compare with the byte totals without
// narrowing.
constexpr uint64_t mib = 1 << 20;

// A scene of its own over a started renderer's device, with empty tables.
struct Jobs {
  // Declared first and so destroyed last: the started renderer outlives the scene, device and
  // queue taken from it.
  Shared<render::Renderer> started = render::test_renderers::started("full", 64, 64);
  // A copy of the started scene. The constructor empties its tables but keeps the default views
  // and the default material, which the material tests compare against.
  render::SceneResources scene;
  gpu::Device device;
  gpu::Queue queue;
  std::deque<stream::GpuJob> queued;
  // Texts handed to the refusal callback, in order. An empty list means the graphics layer
  // accepted the jobs.
  std::vector<std::string> refusals;

  Jobs() {
    auto r = started.borrow();
    scene = r->scene;
    device = r->device;
    queue = r->queue;
    scene.meshes.clear();
    scene.material_groups.clear();
    scene.material_kinds.clear();
    scene.material_bytes.clear();
    // The total has to go to zero together with the tables, or the exact sums below would be off
    // by whatever the started scene had counted.
    scene.mesh_bytes = 0;
  }

  JobTarget target() { return {scene, device, queue}; }
  // One frame's worth of work: jobs are taken from the front of `queued`, and what the allowance
  // keeps out stays there for the next call.
  JobRun run() {
    return run_gpu_jobs(target(), queued, [this](std::string text) { refusals.push_back(std::move(text)); });
  }
  // Runs a job at once, past both the queue and the allowance. The job is taken by value, so a
  // test can pass a named job and still compare against it afterwards.
  void run_one(stream::GpuJob job) {
    run_gpu_job(target(), std::move(job), [this](std::string text) { refusals.push_back(std::move(text)); });
  }
};

// A mesh job of exactly `bytes` counted bytes: three indices, the rest vertex bytes
// (whole 24-byte vertices are not needed by the device), with a recognisable pattern.
stream::UploadMeshJob mesh_job(int32_t id, uint64_t bytes, uint8_t seed = 1) {
  stream::UploadMeshJob job;
  job.mesh_id = id;
  job.indices = {0, 1, 2};
  // The three indices take 12 bytes, so a job of 300 counted bytes gets 288 vertex bytes. `bytes`
  // must be at least 12, as the unsigned subtraction would wrap below that.
  job.vertex_bytes.resize(bytes - 12);
  // Jobs with different seeds differ at every position, so a buffer filled from the wrong job
  // cannot compare equal.
  for (size_t i = 0; i < job.vertex_bytes.size(); ++i) job.vertex_bytes[i] = uint8_t(i * 7 + seed);
  return job;
}

MipLevel rgba_level(uint32_t w, uint32_t h, uint8_t value) {
  return MipLevel{w, h, std::vector<uint8_t>(size_t(w) * h * 4, value)};
}

// Halves the edge down to 1: an edge of 8 gives 8, 4, 2 and 1. Halving 1 gives 0, which ends the
// loop.
std::vector<MipLevel> rgba_chain(uint32_t edge, uint8_t value) {
  std::vector<MipLevel> levels;
  for (uint32_t e = edge; e >= 1; e /= 2) levels.push_back(rgba_level(e, e, value));
  return levels;
}

// Carries an albedo chain and nothing else, so normal and emission fall back to the defaults. Its
// four levels count 256 + 64 + 16 + 4 = 340 bytes.
stream::CreateMaterialJob material_job(uint32_t id, uint8_t kind = 0) {
  stream::CreateMaterialJob job;
  job.material_id = id;
  job.kind = kind;
  job.encoding = stream::encoding_rgba8;
  job.albedo = rgba_chain(8, 200);
  return job;
}

std::vector<uint8_t> bytes_of(const gpu::Buffer& buffer) {
  auto span = gpu::buffer_contents(buffer);
  return {span.begin(), span.end()};
}

// Finds a texture by binding number: 0 is the albedo, 2 the normal and 3 the emission. With no
// such entry the result is an empty view.
gpu::TextureView entry_view(const gpu::BindGroup& group, uint32_t binding) {
  for (const auto& entry : gpu::bind_group_entries(group)) {
    if (entry.binding == binding) return entry.texture_view;
  }
  return {};
}

// Binding 4 is a buffer rather than a texture. Its first 16 bytes are read as four floats, so it
// must hold at least that many.
std::array<float, 4> emission_uniform(const gpu::BindGroup& group) {
  std::array<float, 4> values{};
  for (const auto& entry : gpu::bind_group_entries(group)) {
    if (entry.binding == 4) std::memcpy(values.data(), gpu::buffer_contents(entry.buffer).data(), 16);
  }
  return values;
}

// A job starts while the bytes already spent are below the allowance. Before the four jobs those
// are 0, 5, 10 and 15 MiB, and at 15 the frame is over.
TEST(GpuJobs, FourFiveMebibyteUploadsRunThreeThisFrameAndTheFourthNext) {
  Jobs f;
  // The id doubles as the seed, so buffers swapped between two meshes would show up in the
  // comparison below.
  for (int32_t id = 0; id < 4; ++id) f.queued.push_back(mesh_job(id, 5 * mib, uint8_t(id)));
  JobRun first = f.run();
  EXPECT_EQ(first.jobs, 3u);
  EXPECT_EQ(first.bytes, 15 * mib);
  // Stops the test here if the queue is empty, since front() on an empty deque is undefined.
  ASSERT_EQ(f.queued.size(), 1u);
  EXPECT_EQ(std::get<stream::UploadMeshJob>(f.queued.front()).mesh_id, 3) << "the queue keeps its order";
  EXPECT_EQ(f.scene.meshes.size(), 3u);
  EXPECT_FALSE(f.scene.meshes.contains(3));

  JobRun second = f.run();
  EXPECT_EQ(second.jobs, 1u);
  EXPECT_TRUE(f.queued.empty());
  // JobRun counts one frame, while the scene's total carries on across frames: 15 + 5 MiB.
  EXPECT_EQ(f.scene.mesh_bytes, 20 * mib);
  // What the device holds is the job's bytes, unchanged.
  for (int32_t id = 0; id < 4; ++id) {
    // The queued job was consumed, so the expected bytes are made again from the same id, size and
    // seed.
    const stream::UploadMeshJob expected = mesh_job(id, 5 * mib, uint8_t(id));
    const render::GpuMesh& mesh = f.scene.meshes.at(id);
    EXPECT_EQ(bytes_of(mesh.vertices), expected.vertex_bytes) << id;
    const std::vector<uint8_t> indices = bytes_of(mesh.indices);
    ASSERT_EQ(indices.size(), 12u);
    EXPECT_EQ(std::memcmp(indices.data(), expected.indices.data(), 12), 0) << id;
  }
  EXPECT_TRUE(f.refusals.empty());
}

// With nothing spent yet the head job runs whatever its size; otherwise a job larger than the
// allowance would block the queue for good. The drop behind it costs no bytes but is not pulled
// forward, because order matters between uploads and drops.
TEST(GpuJobs, ALargeHeadJobRunsAloneInItsFrame) {
  Jobs f;
  f.queued.push_back(mesh_job(1, 20 * mib));
  f.queued.push_back(stream::DropMaterialJob{9});  // counts nothing, yet waits its turn
  f.queued.push_back(mesh_job(2, 1024));
  JobRun run = f.run();
  EXPECT_EQ(run.jobs, 1u);
  EXPECT_EQ(run.bytes, 20 * mib);
  EXPECT_EQ(f.queued.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<stream::DropMaterialJob>(f.queued.front()));
  // A frame that starts just below the allowance still runs the job that crosses it.
  Jobs g;
  g.queued.push_back(mesh_job(1, frame_upload_allowance - 1));
  // One byte of allowance is left, which is enough to start this 6 MiB job. The overshoot then
  // holds back the small third job.
  g.queued.push_back(mesh_job(2, 6 * mib));
  g.queued.push_back(mesh_job(3, 1024));
  EXPECT_EQ(g.run().jobs, 2u);
  EXPECT_EQ(g.queued.size(), 1u);
  // One that reaches it exactly leaves no room.
  Jobs h;
  h.queued.push_back(mesh_job(1, frame_upload_allowance));
  h.queued.push_back(mesh_job(2, 1024));
  EXPECT_EQ(h.run().jobs, 1u);
}

TEST(GpuJobs, DropsAndTheirOrderBehindUploads) {
  Jobs f;
  f.queued.push_back(stream::DropMeshJob{77});  // never uploaded: nothing changes
  f.queued.push_back(stream::DropMaterialJob{77});
  JobRun nothing = f.run();
  EXPECT_EQ(nothing.jobs, 2u);
  EXPECT_EQ(nothing.bytes, 0u);
  EXPECT_TRUE(f.scene.meshes.empty());

  f.queued.push_back(mesh_job(5, 1000));
  f.queued.push_back(mesh_job(6, 600));
  f.queued.push_back(stream::DropMeshJob{5});  // behind its own upload: removes it
  f.run();
  EXPECT_FALSE(f.scene.meshes.contains(5));
  ASSERT_TRUE(f.scene.meshes.contains(6));
  // 1000 + 600 were added and the drop took the 1000 of mesh 5 off again.
  EXPECT_EQ(f.scene.mesh_bytes, 600u);

  // Replacing a mesh swaps its bytes in the total.
  f.run_one(mesh_job(6, 300));
  EXPECT_EQ(f.scene.mesh_bytes, 300u);
  EXPECT_EQ(f.scene.meshes.at(6).vertex_bytes, 288u);
}

// A mesh lacking either vertices or indices cannot be drawn. Such an upload acts as a drop of its
// id: the old 2000 bytes leave the total, and mesh 8 with its 500 bytes is untouched.
TEST(GpuJobs, AnUploadWithNothingToDrawDropsTheOldMesh) {
  for (bool no_vertices : {true, false}) {
    Jobs f;
    f.run_one(mesh_job(4, 2000));
    f.run_one(mesh_job(8, 500));
    stream::UploadMeshJob empty = mesh_job(4, 100);
    if (no_vertices) {
      empty.vertex_bytes.clear();
    } else {
      empty.indices.clear();
    }
    f.run_one(std::move(empty));
    EXPECT_FALSE(f.scene.meshes.contains(4)) << no_vertices;
    EXPECT_EQ(f.scene.mesh_bytes, 500u) << no_vertices;
    EXPECT_TRUE(f.refusals.empty()) << "an empty mesh is not an error";
  }
}

TEST(GpuJobs, MaterialsBindTheirImagesOrTheDefaults) {
  struct Case {
    const char* label;
    uint8_t kind;
    bool normal;
    bool emission;
    // Undefined in the rows without a normal map, where the default view is checked instead.
    gpu::TextureFormat normal_format;  // when it has its own
  };
  const Case cases[] = {
      {"albedo only", 0, false, false, gpu::TextureFormat::Undefined},
      {"normal of a lit material is linear", 0, true, false, gpu::TextureFormat::RGBA8Unorm},
      {"normal of a flame is colour", 5, true, false, gpu::TextureFormat::RGBA8UnormSrgb},
      {"normal of a pad is colour", 15, true, true, gpu::TextureFormat::RGBA8UnormSrgb},
      {"emission with its colour", 2, false, true, gpu::TextureFormat::Undefined},
  };
  for (const Case& c : cases) {
    Jobs f;
    stream::CreateMaterialJob job = material_job(12, c.kind);
    // The 8 x 8 albedo chain counts 340 bytes. A normal chain from 4 x 4 adds 84 and the single 2
    // x 2 emission level 16, so the pad case comes to 440.
    uint64_t bytes = 8 * 8 * 4 + 4 * 4 * 4 + 2 * 2 * 4 + 4;
    if (c.normal) {
      job.normal = rgba_chain(4, 128);
      bytes += 4 * 4 * 4 + 2 * 2 * 4 + 4;
    }
    if (c.emission) {
      job.emission = stream::EmissionMips{{rgba_level(2, 2, 50)}, {1, 0.5f, 0}};
      bytes += 16;
    }
    EXPECT_EQ(job_bytes(job), bytes) << c.label;
    // Passes a copy: the levels in `job` are still needed for the comparisons below.
    f.run_one(job);
    ASSERT_TRUE(f.scene.material_groups.contains(12)) << c.label;
    const gpu::BindGroup& group = f.scene.material_groups.at(12);
    EXPECT_EQ(f.scene.material_kinds.at(12), c.kind) << c.label;
    EXPECT_EQ(f.scene.mesh_bytes, bytes) << c.label;

    const gpu::TextureView albedo = entry_view(group, 0);
    EXPECT_EQ(albedo.format(), gpu::TextureFormat::RGBA8UnormSrgb) << c.label;
    // Reads the second level, 4 x 4 texels or 64 bytes, which shows that the smaller levels are
    // uploaded as well as the first.
    EXPECT_EQ(gpu::texture_contents(albedo.texture(), 1, 0), job.albedo[1].bytes) << c.label;
    const gpu::TextureView normal = entry_view(group, 2);
    if (c.normal) {
      EXPECT_EQ(normal.format(), c.normal_format) << c.label;
      EXPECT_EQ(gpu::texture_contents(normal.texture(), 0, 0), job.normal->front().bytes) << c.label;
    } else {
      EXPECT_TRUE(normal == f.scene.default_normal) << c.label;
    }
    const gpu::TextureView emission = entry_view(group, 3);
    if (c.emission) {
      EXPECT_EQ(gpu::texture_contents(emission.texture(), 0, 0), job.emission->levels[0].bytes) << c.label;
      // The colour has three components; the fourth float of the uniform stays 0.
      EXPECT_EQ(emission_uniform(group), (std::array<float, 4>{1, 0.5f, 0, 0})) << c.label;
    } else {
      EXPECT_TRUE(emission == f.scene.default_emission) << c.label;
      EXPECT_EQ(emission_uniform(group), (std::array<float, 4>{0, 0, 0, 0})) << c.label;
    }
    EXPECT_TRUE(f.refusals.empty()) << c.label;
  }
}

TEST(GpuJobs, MaterialBytesLeaveTheTotalWhenReplacedOrDropped) {
  Jobs f;
  f.run_one(mesh_job(1, 1000));
  f.run_one(material_job(3));  // 340 bytes
  f.run_one(material_job(3));  // the same material again, say after a companion arrived
  // The second run replaces the first one's 340 bytes. Adding without subtracting would give 1680.
  EXPECT_EQ(f.scene.mesh_bytes, 1000u + 340u);
  f.run_one(stream::DropMaterialJob{3});
  EXPECT_EQ(f.scene.mesh_bytes, 1000u);
  EXPECT_FALSE(f.scene.material_groups.contains(3));
  EXPECT_FALSE(f.scene.material_kinds.contains(3));
}

TEST(GpuJobs, ARefusedMaterialLeavesTheDefaultAndTheFrameGoesOn) {
  Jobs f;
  // Kind 1 rather than 0, so that a kind recorded despite the refusal would be noticed below.
  stream::CreateMaterialJob broken = material_job(4, 1);
  broken.albedo[0].bytes.resize(10);  // not 8 x 8 texels
  stream::CreateMaterialJob broken_normal = material_job(5, 1);
  broken_normal.normal = std::vector<MipLevel>{rgba_level(4, 4, 1)};
  // The albedo of this material is valid. A bad normal map alone is enough to have the whole
  // material refused.
  broken_normal.normal->front().width = 0;
  f.queued.push_back(std::move(broken));
  f.queued.push_back(std::move(broken_normal));
  f.queued.push_back(mesh_job(2, 240));
  // Refused jobs count as run: they leave the queue and are not tried again.
  EXPECT_EQ(f.run().jobs, 3u);
  ASSERT_EQ(f.refusals.size(), 2u);
  EXPECT_NE(f.refusals[0].find("material 4: "), std::string::npos) << f.refusals[0];
  EXPECT_NE(f.refusals[1].find("material 5: "), std::string::npos) << f.refusals[1];
  for (uint32_t id : {4u, 5u}) {
    ASSERT_TRUE(f.scene.material_groups.contains(id));
    EXPECT_TRUE(f.scene.material_groups.at(id) == f.scene.default_material) << id;
    EXPECT_FALSE(f.scene.material_kinds.contains(id)) << "drawn as a plain lit material";
  }
  EXPECT_TRUE(f.scene.meshes.contains(2)) << "later jobs still run";
  // Just the mesh. Even the valid 340-byte albedo of material 5 adds nothing.
  EXPECT_EQ(f.scene.mesh_bytes, 240u) << "refused levels are not counted as held";

  // A material that already had its image keeps it when a later version is refused.
  f.run_one(material_job(6, 2));
  const gpu::BindGroup good = f.scene.material_groups.at(6);
  stream::CreateMaterialJob worse = material_job(6, 3);
  worse.albedo.clear();
  f.run_one(std::move(worse));
  EXPECT_TRUE(f.scene.material_groups.at(6) == good);
  // The kind stays with the image it came with: 2 from the accepted version, not 3 from the
  // refused one.
  EXPECT_EQ(f.scene.material_kinds.at(6), 2);
  EXPECT_EQ(f.refusals.size(), 3u);
}

}  // namespace
