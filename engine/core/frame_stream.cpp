/*
 * Carries world streaming through each frame. A timed drive trades requests and replies with the
 * package loader, the queued GPU jobs are run, and the instance lists are rebuilt when a job ran,
 * the view changed or enough time passed. Replies and planning leave pending jobs in the
 * streamer's state; these join one queue, which run_gpu_jobs works on. All steps share the
 * streamer behind r.streamer, which must exist, and each borrow of it ends before the next begins.
 */
#include "core/frame_stream.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>
#include <variant>
#include <vector>

#include "archive/remote.hpp"
#include "common/clock.hpp"
#include "common/vec3.hpp"
#include "core/frame.hpp"
#include "core/frame_jobs.hpp"
#include "render/instances.hpp"
#include "stream/apply.hpp"
#include "stream/character_skins.hpp"
#include "stream/distances.hpp"
#include "stream/draw_lists.hpp"
#include "stream/planning.hpp"
#include "world/terrain.hpp"

namespace tavorin::core {

namespace {

constexpr size_t max_focus_points = 8;
constexpr float moved_distance_squared = 4096;  // 64 units
constexpr float turned_cosine = 0.9998477f;     // about one degree
constexpr float fov_tolerance = 0.01f;
constexpr float aspect_tolerance = 0.0001f;
constexpr float shadow_list_distance = 13000;

stream::Position camera_position(const ViewCamera& camera) { return {camera.x, camera.y, camera.z}; }

// What streaming left for the frame joins the end of the queue, in order.
void queue_pending_jobs(stream::WorldStreamer& s) {
  // Moving leaves the emptied jobs in the pending list at its old length, so the clear is what
  // keeps them from being queued again on the next call.
  std::move(s.state.pending_jobs.begin(), s.state.pending_jobs.end(), std::back_inserter(s.jobs));
  s.state.pending_jobs.clear();
}

std::optional<world::Segment2> bus_segment(const render::Renderer& r, FrameServices& services) {
  if (r.lobby_shown) return std::nullopt;
  // A solo match in phase 0 or 1 decides the answer alone: without a route it gives none and does
  // not fall through to the online match. From phase 2 on, the online match is asked.
  if (r.solo && services.solo_local_player(*r.solo).phase < 2) {
    if (auto route = services.solo_bus_route(*r.solo)) {
      const auto& [from, to] = *route;
      return world::Segment2{from[0], from[1], to[0], to[1]};
    }
    return std::nullopt;
  }
  if (r.online && services.online_local_player(*r.online).phase <= 1 && r.online->view.bus) {
    const protocol::BusView& bus = *r.online->view.bus;
    return world::Segment2{bus.from[0], bus.from[1], bus.to[0], bus.to[1]};
  }
  return std::nullopt;
}

}  // namespace

void place_focus_points(render::Renderer& r, FrameServices& services) {
  std::vector<Vec3> points;
  world::sample_height_profile(r.height_map, bus_segment(r, services), points);
  auto s = r.streamer->borrow_mut();
  std::vector<stream::Position>& focus = s->state.focus_points;
  focus.clear();
  for (const Vec3& p : points) {
    // The limit counts kept points, not sampled ones. Of ten points with the second not finite,
    // points 1 and 3 to 9 are kept and the tenth is dropped.
    if (focus.size() == max_focus_points) break;
    if (finite(p)) focus.push_back(p);
  }
}

void drive_streaming(render::Renderer& r, double now) {
  const uint64_t gpu = render::estimate_gpu_bytes(r);
  r.terrain_bytes = gpu;
  std::vector<archive::LoadRequest> requests;
  Shared<archive::PackageLoader> loader;
  {
    auto s = r.streamer->borrow_mut();
    loader = s->loader;
    stream::continue_character_bake(s->state);
    std::vector<archive::LoadReply> replies;
    if (loader) replies = archive::take_loaded_packages(loader);
    if (!replies.empty()) {
      // Marks where this batch begins, so that the first-mesh test looks only at jobs the replies
      // added: with 5 jobs before and 3 added, it checks indexes 5 to 7. The min below keeps the
      // start within the queue should it have become shorter.
      const size_t queued = s->jobs.size();
      for (archive::LoadReply& reply : replies) stream::apply_load_reply(*s, std::move(reply));
      queue_pending_jobs(*s);
      // The launcher shows the engine ready once the first streamed mesh is on its way.
      if (!s->first_mesh_ms &&
          std::any_of(s->jobs.begin() + std::ptrdiff_t(std::min(queued, s->jobs.size())), s->jobs.end(),
                      [](const stream::GpuJob& job) { return std::holds_alternative<stream::UploadMeshJob>(job); })) {
        s->first_mesh_ms = now;
      }
    }
    // Set before planning, which reads the same state, so that requests are planned against this
    // drive's figure.
    s->state.fixed_bytes = gpu;
    // The subtraction below is unsigned and would wrap if more than 24 were out. With 20 out the
    // room is 4, and 3 planned requests bring the count to 23. At the limit, planning is skipped
    // altogether.
    if (s->in_flight < max_requests_in_flight) {
      // Without a loader nothing could answer, so nothing is asked; the budget and the
      // materials are still kept up.
      const uint64_t room = loader ? max_requests_in_flight - s->in_flight : 0;
      requests = stream::plan_stream_requests(s->state, camera_position(r.camera), room);
      s->in_flight += requests.size();
    }
    queue_pending_jobs(*s);
    // The list of requests is also empty when planning was skipped at the limit, so the in-flight
    // count has to be zero too. Pending jobs were queued just above, so they hold this back as
    // well. The time is recorded once.
    if (requests.empty() && s->in_flight == 0 && s->jobs.empty() && !s->state.character_assets.bake_unfinished &&
        !s->settled_ms) {
      s->settled_ms = now;
    }
  }
  // Sent after the borrow has ended, through the loader handle copied out of it. The requests were
  // already counted as in flight.
  for (archive::LoadRequest& request : requests) archive::request_package(loader, std::move(request));
}

float surface_aspect(const render::Renderer& r) {
  // A height of 0 counts as 1, which avoids a division by zero.
  return float(r.width()) / float(std::max<uint32_t>(r.height(), 1));
}

bool camera_moved(const std::optional<render::Renderer::StreamedView>& streamed, const ViewCamera& camera,
                  float aspect) {
  if (!streamed) return true;
  const ViewCamera& old = streamed->camera;
  const float dx = camera.x - old.x;
  const float dy = camera.y - old.y;
  const float dz = camera.z - old.z;
  // Measured from the view of the last rebuild, not the last frame, so slow movement adds up. A
  // shift of 60 units gives 3600 and does not count; exactly 64 gives 4096 and does not count
  // either.
  if (dx * dx + dy * dy + dz * dz > moved_distance_squared) return true;
  const auto a = view_direction(camera.yaw, camera.pitch);
  const auto b = view_direction(old.yaw, old.pitch);
  // Comparing directions instead of angles means a yaw that differs by a full turn is no turn at
  // all.
  if (a[0] * b[0] + a[1] * b[1] + a[2] * b[2] < turned_cosine) return true;
  if (std::fabs(camera.fov - old.fov) > fov_tolerance) return true;
  return std::fabs(aspect - streamed->aspect) > aspect_tolerance;
}

void rebuild_world_lists(render::Renderer& r, double now, float aspect) {
  r.lists_ms = now;
  r.streamed_view = render::Renderer::StreamedView{r.camera, aspect};
  stream::WorldDrawList view;
  stream::WorldDrawList shadow;
  {
    auto s = r.streamer->borrow();
    view = stream::collect_view_instances(s->state, r.camera, aspect);
    shadow = stream::collect_world_instances(s->state, camera_position(r.camera), {0, 0, 0}, shadow_list_distance,
                                             std::nullopt);
  }
  // Only the camera's list is counted; the shadow list's triangles are left out.
  r.triangles = view.triangles;
  upload_slot(r, r.scene.world, "world instances", DrawList{std::move(view.instances), std::move(view.batches)});
  upload_slot(r, r.scene.shadow_world, "shadow world instances",
              DrawList{std::move(shadow.instances), std::move(shadow.batches)});
}

void stream_world(render::Renderer& r, FrameServices& services) {
  place_focus_points(r, services);
  advance_streaming(r);
}

void advance_streaming(render::Renderer& r) {
  const double now = engine_clock_ms();
  if (!r.drive_ms || now - *r.drive_ms >= drive_interval_ms) {
    r.drive_ms = now;
    drive_streaming(r, now);
  }

  const float aspect = surface_aspect(r);
  const bool moved = camera_moved(r.streamed_view, r.camera, aspect);
  JobRun run;
  {
    auto s = r.streamer->borrow_mut();
    // A position that is not finite leaves the last good camera and its asset distances in place.
    if (moved && finite(camera_position(r.camera))) {
      s->state.camera = camera_position(r.camera);
      stream::update_asset_distances(s->state);
    }
    queue_pending_jobs(*s);
    stream::WorldStreamer& streamer = *s;
    // The callback writes through the borrow already held here, so noting an error needs no second
    // one.
    run = run_gpu_jobs({r.scene, r.device, r.queue}, streamer.jobs,
                       [&streamer](std::string text) { stream::note_load_error(streamer, std::move(text)); });
  }

  // A moved camera must lead to a rebuild, since that is what stores the view camera_moved
  // compares with; otherwise every following frame would count as moved. With no job and no
  // movement, lists built at 1000 ms stay at 1150 ms and are rebuilt at 1170 ms.
  if (run.jobs > 0 || moved || !r.lists_ms || now - *r.lists_ms >= lists_interval_ms) {
    rebuild_world_lists(r, now, aspect);
  }
}

}  // namespace tavorin::core
