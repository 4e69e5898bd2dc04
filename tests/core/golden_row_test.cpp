// The golden row of the sample build, started as the demo starts it: it streams in with
// the lobby, stays out of the lobby camera's view, and once the lobby is switched off
// the free camera sees each of its meshes drawn with the material kind the golden
// frames draw it with.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "common/clock.hpp"
#include "core/command.hpp"
#include "core/engine.hpp"
#include "core/frame.hpp"
#include "core/start.hpp"
#include "fixtures/build_writer.hpp"
#include "fixtures/golden_build.hpp"
#include "fixtures/height_map.hpp"
#include "fixtures/golden_scene.hpp"
#include "render/frame_uniform.hpp"
#include "sample_engine.hpp"

using namespace tavorin;
using namespace tavorin::core;

namespace {

class GoldenRow : public tavorin::testing::SampleBuildEngine {
 protected:
  // The mesh slot ids of the golden meshes that are resident, by mesh path.
  std::map<std::string, int32_t> resident_golden_meshes() {
    std::map<std::string, int32_t> ids;
    auto r = renderer_.borrow();
    auto s = r->streamer->borrow();
    for (const auto& golden : fixtures::golden_content().expected) {
      auto found = s->state.mesh_index.find(golden.mesh);
      if (found == s->state.mesh_index.end()) continue;
      if (s->state.meshes[found->second].state == stream::asset_resident) ids[golden.mesh] = int32_t(found->second);
    }
    return ids;
  }

  // Each batch of the world list as (mesh id, the kind its material is drawn with; -1
  // for a batch without a ready material).
  std::multimap<int32_t, int> world_batches() {
    std::multimap<int32_t, int> out;
    auto r = renderer_.borrow();
    for (const DrawBatch& batch : r->scene.world.batches) {
      int kind = -1;
      if (batch.material_tag == 1) {
        auto found = r->scene.material_kinds.find(batch.material_id);
        if (found != r->scene.material_kinds.end()) kind = found->second;
      }
      out.emplace(batch.mesh_id, kind);
    }
    return out;
  }

  // The screen rectangle (-1..1 each way) that a golden mesh's vertices cover from the
  // renderer's camera, placed where streaming placed it and projected as the renderer
  // projects them; `behind` when a vertex lies behind the camera.
  struct Span {
    float x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    bool behind = false;
    float lowest = INFINITY;  // world height of the lowest vertex
  };
  Span screen_span(const fixtures::GoldenMesh& mesh, const std::string& path) {
    auto r = renderer_.borrow();
    auto s = r->streamer->borrow();
    const stream::LevelPlacement& t = s->state.meshes[s->state.mesh_index.at(path)].placements.at(0);
    const ViewCamera& c = r->camera;
    const render::Mat4 m = render::view_proj({c.x, c.y, c.z}, c.yaw, c.pitch, c.fov, c.near_distance, r->width(), r->height());
    Span span;
    const auto& p = mesh.geometry.positions;
    for (size_t v = 0; v + 2 < p.size(); v += 3) {
      float w[3];
      for (size_t k = 0; k < 3; ++k) w[k] = p[v] * t[k] + p[v + 1] * t[3 + k] + p[v + 2] * t[6 + k] + t[9 + k];
      span.lowest = std::min(span.lowest, w[2]);
      float clip[4];
      for (size_t k = 0; k < 4; ++k) clip[k] = m[k] * w[0] + m[4 + k] * w[1] + m[8 + k] * w[2] + m[12 + k];
      if (!(clip[3] > 0)) {
        span.behind = true;
        continue;
      }
      span.x0 = std::min(span.x0, clip[0] / clip[3]);
      span.x1 = std::max(span.x1, clip[0] / clip[3]);
      span.y0 = std::min(span.y0, clip[1] / clip[3]);
      span.y1 = std::max(span.y1, clip[1] / clip[3]);
    }
    return span;
  }

};

// The golden meshes as the sample build writes them, in the order of its expectations.
std::vector<fixtures::GoldenMesh> golden_row_meshes() {
  return fixtures::golden_meshes(fixtures::free_camera_start, fixtures::free_camera_start_yaw,
                                 fixtures::golden_row_pitch, fixtures::golden_row_distance, fixtures::golden_row_scale);
}

TEST_F(GoldenRow, StreamsWithTheLobbyAndShowsEachKindToTheFreeCamera) {
  const auto& golden = fixtures::golden_content();
  ASSERT_EQ(golden.expected.size(), 7u);

  // The lobby settles with the row resident: its level is placed near the lobby camera.
  ASSERT_TRUE(frames_until([&] { return renderer_.borrow()->streamer->borrow()->settled_ms.has_value(); }, 120))
      << "the lobby did not settle";
  const auto ids = resident_golden_meshes();
  ASSERT_EQ(ids.size(), golden.expected.size());
  {
    auto r = renderer_.borrow();
    auto s = r->streamer->borrow();
    for (const auto& expected : golden.expected) {
      const stream::MeshSlot& slot = s->state.meshes[size_t(ids.at(expected.mesh))];
      ASSERT_EQ(slot.placements.size(), 1u) << expected.name;
      const auto at = slot.placements[0].translation();
      for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(at[k], expected.position[k], 0.1f) << expected.name << " axis " << k;
    }
  }
  // The lobby camera's narrow view passes over the row: every vertex lies below it.
  const auto meshes = golden_row_meshes();
  ASSERT_EQ(meshes.size(), golden.expected.size());
  EXPECT_FLOAT_EQ(renderer_.borrow()->camera.fov, 32.642063f);
  for (size_t i = 0; i < meshes.size(); ++i) {
    const Span span = screen_span(meshes[i], golden.expected[i].mesh);
    EXPECT_FALSE(span.behind) << meshes[i].name;
    EXPECT_LT(span.y1, -1.0f) << meshes[i].name << " shows in the lobby";
  }

  ASSERT_TRUE(run_command_text(R"({"cmd":"lobby","on":false})"));
  // The free camera starts where the lobby camera stood, with its own wider view, and
  // draws each golden mesh with its material's kind once the world list is rebuilt.
  const bool all_drawn = frames_until(
      [&] {
        const auto drawn = world_batches();
        for (const auto& [mesh, id] : ids) {
          auto [first, last] = drawn.equal_range(id);
          if (first == last || first->second < 0) return false;
        }
        return true;
      },
      10);
  {
    auto r = renderer_.borrow();
    EXPECT_FLOAT_EQ(r->camera.x, fixtures::free_camera_start[0]);
    EXPECT_FLOAT_EQ(r->camera.y, fixtures::free_camera_start[1]);
    EXPECT_FLOAT_EQ(r->camera.z, fixtures::free_camera_start[2]);
    EXPECT_FLOAT_EQ(r->camera.yaw, fixtures::free_camera_start_yaw);
    EXPECT_FLOAT_EQ(r->camera.pitch, 0);
    EXPECT_FLOAT_EQ(r->camera.fov, 70);
  }
  // The whole row within the free camera's view, and above the sea, which would hide it.
  const float sea_level = renderer_.borrow()->sea_level;
  for (size_t i = 0; i < meshes.size(); ++i) {
    const Span span = screen_span(meshes[i], golden.expected[i].mesh);
    EXPECT_FALSE(span.behind) << meshes[i].name;
    EXPECT_GT(span.lowest, sea_level + 10) << meshes[i].name;
    EXPECT_GT(span.x0, -1.0f) << meshes[i].name;
    EXPECT_LT(span.x1, 1.0f) << meshes[i].name;
    EXPECT_GT(span.y0, -1.0f) << meshes[i].name;
    EXPECT_LT(span.y1, 1.0f) << meshes[i].name;
  }
  ASSERT_TRUE(all_drawn) << "the free camera does not draw every golden mesh with a ready material";
  const auto drawn = world_batches();
  std::set<int> kinds;
  for (const auto& expected : golden.expected) {
    auto [first, last] = drawn.equal_range(ids.at(expected.mesh));
    ASSERT_EQ(std::distance(first, last), 1) << expected.name;
    EXPECT_EQ(first->second, int(expected.kind)) << expected.name;
    kinds.insert(first->second);
  }
  EXPECT_EQ(kinds, (std::set<int>{0, 1, 2, 3, 8, 9, 10}));
}

}  // namespace
