#pragma once
// The GPU work that world streaming leaves for the frame: mesh uploads, materials made
// from mip chains, and the drops of both. Streaming decides and queues; only the frame
// touches the device, a bounded amount each frame, oldest job first.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "gpu/gpu.hpp"
#include "render/scene.hpp"
#include "stream/stream.hpp"

namespace tavorin::core {

// A frame starts no job once this many bytes were counted; the job that crosses the
// mark still runs whole.
inline constexpr uint64_t frame_upload_allowance = 0xC00000;

// What one frame's run did.
struct JobRun {
  uint64_t bytes = 0;
  uint64_t jobs = 0;
};

// Where the jobs act: the scene's mesh table, material maps and byte total, with the
// device and queue that make the buffers and textures.
struct JobTarget {
  render::SceneResources& scene;
  const gpu::Device& device;
  gpu::Queue& queue;
};

// Told the text of each job the graphics layer refused; the frame goes on regardless.
using JobRefused = std::function<void(std::string)>;

// The bytes a job counts against the frame's allowance: a mesh's vertex bytes and 4
// per index, a material's levels of all its chains, nothing for a drop.
uint64_t job_bytes(const stream::GpuJob& job);

// Runs one job, consuming its data.
//   upload mesh: creates or replaces the mesh's buffers. A mesh with no vertices or no
//     indices has nothing to draw: whatever the id held is dropped instead. A refused
//     upload drops the old buffers too, so a mesh never draws stale data.
//   create material: the albedo, the surface normal (sRGB only for the flame and pad
//     kinds) and the emission image with its colour, or the scene's defaults for the
//     missing two, bound together and entered under the material id with its kind;
//     their bytes join the total in place of an earlier material's under the id. When
//     the layer refuses it, a material that had no group gets the default one, so its
//     meshes still draw, and one that had a group keeps it.
//   drop mesh / drop material: removes the id's entries and their bytes, when there
//     are any.
void run_gpu_job(const JobTarget& target, stream::GpuJob job, const JobRefused& refused);

// Runs the oldest jobs while fewer than frame_upload_allowance bytes were counted;
// the rest stay queued in order.
JobRun run_gpu_jobs(const JobTarget& target, std::deque<stream::GpuJob>& jobs, const JobRefused& refused);

}  // namespace tavorin::core
