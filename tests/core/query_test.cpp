// The "stats" document's fixed template, held against exact texts: a renderer without
// a streamer, and one whose streamer holds a few meshes, textures and errors.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/query.hpp"
#include "stream/stream.hpp"

namespace tavorin::core {
namespace {

// The renderer both tests start from. Its numbers lie between the steps the answer prints, so the
// exact texts show the rounding: 1.2349 ms becomes 1.23, 59.96 frames a second become 60.0, camera
// x 1200.6 becomes 1201, yaw -90.04 becomes -90.0 and pitch 12.26 becomes 12.3.
render::Renderer stats_renderer() {
  render::Renderer r;
  r.backend_name = "headless";
  r.adapter_label = "the \"fake\" adapter (Cpu)";
  r.step_ms = 1.2349;
  r.submit_ms = 0.5;
  r.fps = 59.96f;
  r.frames = 42;
  r.presented_frames = 40;
  r.render_visible = false;
  r.camera.x = 1200.6f;
  r.camera.y = -350.4f;
  r.camera.z = 90;
  r.camera.yaw = -90.04f;
  r.camera.pitch = 12.26f;
  r.terrain_bytes = 4096;
  // Printed only inside the world object, so the test without a streamer does not show it.
  r.triangles = 9866;
  return r;
}

TEST(StatsAnswer, WithoutAStreamerTheWorldIsNull) {
  render::Renderer r = stats_renderer();
  // The document is compared as one string, so the order of the keys and the number of decimals
  // count too. first_frame_ms is left unset and prints as null.
  EXPECT_EQ(stats_answer(r),
            "{\"backend\":\"headless\",\"adapter\":\"the \\\"fake\\\" adapter (Cpu)\",\"not_drawing\":null,"
            "\"step_cpu_ms\":1.23,"
            "\"submit_cpu_ms\":0.50,\"first_frame_ms\":null,\"fps\":60.0,\"frames\":42,\"render_visible\":false,"
            "\"presented_frames\":40,\"camera\":[1201,-350,90,-90.0,12.3],\"terrain_bytes\":4096,\"world\":null}");

  // Nothing measured yet: nulls, never a number that is not one.
  render::Renderer fresh;
  fresh.backend_name = "headless";
  // JSON has no NaN, so this coordinate turns to null; y and z still print as 0 and the pitch as
  // its default, -20.0.
  fresh.camera.x = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(stats_answer(fresh),
            "{\"backend\":\"headless\",\"adapter\":\"\",\"not_drawing\":null,\"step_cpu_ms\":null,"
            "\"submit_cpu_ms\":null,"
            "\"first_frame_ms\":null,\"fps\":null,\"frames\":0,\"render_visible\":true,\"presented_frames\":0,"
            "\"camera\":[null,0,0,0.0,-20.0],\"terrain_bytes\":0,\"world\":null}");

  // A native back end that was wanted and could not be used: the host hears why.
  fresh.not_drawing = "the native graphics back end cannot be used (\"no adapter\")";
  // Only this member is looked up; the commas at both ends pin its complete value, escaped quotes
  // included.
  EXPECT_NE(stats_answer(fresh).find(
                ",\"not_drawing\":\"the native graphics back end cannot be used (\\\"no adapter\\\")\","),
            std::string::npos)
      << stats_answer(fresh);
}

TEST(StatsAnswer, TheWorldObjectReadsTheStreamer) {
  render::Renderer r = stats_renderer();
  r.first_frame_ms = 812.6;
  stream::WorldStreamer streamer;
  streamer.state = stream::new_world_streamer(uint64_t(1) << 30, 20000);
  // Adds a mesh slot and its index entry. The entry must be made before the push, while size() is
  // still the position the slot will get.
  auto slot = [&](std::string path, uint8_t state, uint64_t bytes) {
    stream::MeshSlot mesh;
    mesh.path = path;
    mesh.state = state;
    mesh.bytes = bytes;
    streamer.state.mesh_index.emplace(path, streamer.state.meshes.size());
    streamer.state.meshes.push_back(std::move(mesh));
  };
  // The resident sizes add up: 1000 + 200 + 30 = 1230, which is both mesh_bytes and used_bytes.
  slot("/game/athena/aircraft/meshes/vehicle_athena_bus", stream::asset_resident, 1000);
  slot("/game/athena/aircraft/meshes/vehicle_athena_bus_apparatus", stream::asset_resident, 200);
  slot("/game/athena/aircraft/meshes/vehicle_athena_bus_balloon_full", stream::asset_resident, 30);
  // Counts in meshes_known, which is 4, but not in meshes_ready, which is 3.
  slot("/game/props/rock", stream::asset_not_loaded, 0);
  streamer.state.textures.resize(3);
  streamer.state.textures[1].state = stream::asset_resident;
  streamer.in_flight = 2;
  streamer.started_ms = 100.4;
  streamer.first_mesh_ms = 250.6;
  streamer.errors = {"could not unpack \"a\"", "b"};
  // The streamer is moved away here, so everything it should report has to be set before this
  // line.
  r.streamer = Shared<stream::WorldStreamer>::make(std::move(streamer));
  EXPECT_EQ(stats_answer(r),
            "{\"backend\":\"headless\",\"adapter\":\"the \\\"fake\\\" adapter (Cpu)\",\"not_drawing\":null,"
            "\"step_cpu_ms\":1.23,"
            "\"submit_cpu_ms\":0.50,\"first_frame_ms\":813,\"fps\":60.0,\"frames\":42,\"render_visible\":false,"
            "\"presented_frames\":40,\"camera\":[1201,-350,90,-90.0,12.3],\"terrain_bytes\":4096,\"world\":{"
            "\"requests\":0,\"fetched_bytes\":0,\"memory_hits\":0,\"stored_hits\":0,\"budget_bytes\":1073741824,"
            "\"used_bytes\":1230,\"mesh_bytes\":1230,\"texture_bytes\":0,\"placement_bytes\":0,\"extra_bytes\":0,"
            "\"gpu_bytes\":0,\"meshes_ready\":3,\"meshes_known\":4,\"textures_ready\":1,\"textures_known\":3,"
            "\"placements\":0,\"map_levels\":0,\"gpu_meshes\":0,\"gpu_textures\":0,\"draws\":0,\"triangles\":9866,"
            "\"in_flight\":2,\"queued_jobs\":0,\"evictions\":0,\"stream_started_ms\":100,\"first_mesh_ms\":251,"
            "\"settled_ms\":null,\"characters\":false,\"bus\":true,"
            "\"errors\":[\"could not unpack \\\"a\\\"\",\"b\"]}}");
}

}  // namespace
}  // namespace tavorin::core
