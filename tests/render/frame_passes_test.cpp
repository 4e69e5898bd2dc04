// The frame's passes as the headless queue records them: which passes run in the
// lobby, on the island and in the locker preview, what they draw into and clear to,
// the order of the material kinds, the post chain's alternating exposure and its
// parameters, resizes and the frames a surface refuses.
#include "render/frame_passes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "gpu/headless.hpp"
#include "render/instances.hpp"
#include "render/started_renderer.hpp"
#include "render/targets.hpp"

namespace tavorin::render {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Mesh 5: one triangle.
constexpr int32_t triangle_mesh = 5;

void give_triangle(Renderer& r) {
  std::vector<uint8_t> vertices(3 * sizeof(MeshVertex), 0);
  ASSERT_TRUE(upload_mesh(r.scene.meshes, r.scene.mesh_bytes, r.device, triangle_mesh, vertices,
                          std::vector<uint32_t>{0, 1, 2}));
}

DrawList instances(uint32_t count) {
  DrawList list;
  list.instances.assign(size_t(count) * mesh_instance_floats, 1.0f);
  return list;
}

DrawBatch batch(uint32_t material_id, uint32_t first_instance = 0, uint32_t count = 1) {
  return {material_id ? 1u : 0u, material_id, triangle_mesh, 0, 3, first_instance, count};
}

void upload(Renderer& r, InstanceSlot& slot, DrawList list) {
  ASSERT_TRUE(upload_instances(slot, r.device, r.queue, slot.buffer.label(), std::move(list)));
}

struct Started {
  Shared<Renderer> cell;
  Renderer& r;
  explicit Started(Shared<Renderer> c) : cell(std::move(c)), r(*cell.borrow_mut()) {}
};

Shared<Renderer> fresh(const std::string& profile, uint32_t w = 64, uint32_t h = 48) {
  auto made = test_renderers::start(profile, w, h);
  if (!made) throw std::runtime_error(made.error());
  return made->first;
}

const gpu::RecordedCommandBuffer& last_frame(const Renderer& r) { return *gpu::submitted(r.queue).back(); }

std::vector<std::string> labels(const gpu::RecordedCommandBuffer& frame) {
  std::vector<std::string> out;
  for (const auto& pass : frame.passes) out.push_back(pass.label);
  return out;
}

// The bind groups a test can name, to look into what a recorded command bound.
std::vector<gpu::BindGroup> known_groups(const Renderer& r) {
  std::vector<gpu::BindGroup> groups = {r.frame.bind_group,     r.frame.shadow_bind_group, r.scene.fog.bind_group,
                                        r.scene.sky.bind_group, r.scene.platform.bind_group, r.scene.default_material};
  groups.insert(groups.end(), r.post.sets.begin(), r.post.sets.end());
  for (const auto& [id, group] : r.scene.material_groups) groups.push_back(group);
  return groups;
}

TEST(DrawFrame, RecordsItsPassesInTheLobbyOnTheIslandAndInThePreview) {
  const struct {
    const char* profile;
    bool antialiased;
  } profiles[] = {{"full", true}, {"fallback", false}};
  for (const auto& profile : profiles) {
    SCOPED_TRACE(profile.profile);
    Started s(fresh(profile.profile));
    Renderer& r = s.r;
    give_triangle(r);
    DrawList world = instances(1);
    world.batches = {batch(0)};
    upload(r, r.scene.world, world);
    upload(r, r.scene.shadow_world, world);
    upload(r, r.scene.actors, world);

    r.lobby_shown = true;
    ASSERT_TRUE(draw_frame(r, 1.0f / 60));
    const auto& lobby = last_frame(r);
    EXPECT_THAT(labels(lobby), ElementsAre("lobby geometry depth", "sun shadows", "terrain", "scene postprocessing",
                                           "scene postprocessing", "scene postprocessing", "scene postprocessing",
                                           "scene postprocessing", "scene postprocessing"));
    const auto& depth = lobby.passes[0];
    ASSERT_EQ(depth.color_attachments.size(), 1u);
    EXPECT_EQ(depth.color_attachments[0].view, r.post.scene_distance.view);
    EXPECT_EQ(depth.color_attachments[0].clear_value.a, 1.0);
    EXPECT_EQ(depth.depth_stencil_attachment->view, r.post.scene_distance_depth.view);
    EXPECT_EQ(depth.depth_stencil_attachment->clear_value, 0.0f);
    const auto& shadow = lobby.passes[1];
    EXPECT_TRUE(shadow.color_attachments.empty());
    EXPECT_EQ(shadow.depth_stencil_attachment->view, r.frame.shadow_view);
    EXPECT_EQ(shadow.depth_stencil_attachment->clear_value, 1.0f);
    const auto& main = lobby.passes[2];
    ASSERT_EQ(main.color_attachments.size(), 1u);
    const auto& color = main.color_attachments[0];
    if (profile.antialiased) {
      EXPECT_EQ(color.view, *r.antialias_view);
      EXPECT_EQ(color.resolve_target, r.post.scene_color.view);
    } else {
      EXPECT_EQ(color.view, r.post.scene_color.view);
      EXPECT_FALSE(color.resolve_target);
    }
    EXPECT_EQ(color.clear_value.r, lobby_clear_color.r);
    EXPECT_EQ(color.clear_value.b, lobby_clear_color.b);
    EXPECT_EQ(main.depth_stencil_attachment->view, r.depth_view);
    EXPECT_EQ(main.depth_stencil_attachment->clear_value, 0.0f);
    // The last post pass draws into the surface's image, cleared to opaque black.
    const auto& composite = lobby.passes.back();
    EXPECT_NE(composite.color_attachments[0].view.texture().label(), "scene postprocessing");
    EXPECT_EQ(composite.color_attachments[0].clear_value.a, 1.0);
    EXPECT_EQ(composite.commands.back().kind, gpu::CommandKind::Draw);
    EXPECT_EQ(composite.commands.back().count, 3u);

    r.lobby_shown = false;
    ASSERT_TRUE(draw_frame(r, 1.0f / 60));
    const auto& island = last_frame(r);
    EXPECT_THAT(labels(island), ElementsAre("sun shadows", "terrain", "scene postprocessing"));
    EXPECT_EQ(island.passes[1].color_attachments[0].clear_value.g, island_clear_color.g);
    // The island's ground is drawn into the shadow map and first into the main pass.
    EXPECT_EQ(island.passes[0].commands[4].kind, gpu::CommandKind::DrawIndexed);
    EXPECT_EQ(island.passes[0].commands[4].count, r.terrain.index_count);

    // The locker preview: no lobby depth or shadows, and the backdrop first.
    r.lobby_shown = true;
    r.preview_mode = true;
    ASSERT_TRUE(draw_frame(r, 1.0f / 60));
    const auto& preview = last_frame(r);
    EXPECT_THAT(labels(preview), ElementsAre("terrain", "scene postprocessing"));
    EXPECT_EQ(preview.passes[0].commands[0].label(), "locker background");
    r.preview_mode = false;
    EXPECT_EQ(r.presented_frames, 3u);
    EXPECT_TRUE(r.first_frame_ms);
  }
}

// No pass samples what it draws into: every view a bound group holds belongs to
// another texture than the pass's attachments.
TEST(DrawFrame, NoPassBindsAViewOfItsOwnAttachments) {
  Started s(fresh("full"));
  Renderer& r = s.r;
  give_triangle(r);
  r.scene.material_kinds = {{7, 7}, {15, 15}, {18, 18}, {4, 4}};
  for (uint32_t id : {7u, 15u, 18u, 4u}) r.scene.material_groups[id] = r.scene.default_material;
  DrawList world = instances(4);
  world.batches = {batch(7, 0), batch(15, 1), batch(18, 2), batch(4, 3)};
  upload(r, r.scene.world, world);
  r.lobby_shown = true;
  ASSERT_TRUE(draw_frame(r, 1.0f / 60));
  const std::vector<gpu::BindGroup> groups = known_groups(r);
  for (const auto& pass : last_frame(r).passes) {
    std::vector<gpu::Texture> attached;
    for (const auto& c : pass.color_attachments) {
      attached.push_back(c.view.texture());
      if (c.resolve_target) attached.push_back(c.resolve_target.texture());
    }
    if (pass.depth_stencil_attachment) attached.push_back(pass.depth_stencil_attachment->view.texture());
    for (const auto& command : pass.commands) {
      if (command.kind != gpu::CommandKind::SetBindGroup || !command.object) continue;
      auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return command.refers_to(g); });
      ASSERT_NE(group, groups.end()) << pass.label << ": a group the test does not know";
      for (const auto& entry : gpu::bind_group_entries(*group)) {
        if (!entry.texture_view) continue;
        for (const auto& texture : attached) EXPECT_FALSE(entry.texture_view.texture() == texture) << pass.label;
      }
    }
  }
}

// The main pass walks the kinds in its fixed order; the sky, fog, glow and pad
// kinds bring their own groups and take them away again.
TEST(DrawFrame, DrawsTheKindsInOrderWithTheirGroups) {
  Started s(fresh("fallback"));
  Renderer& r = s.r;
  give_triangle(r);
  // Batches in the opposite order of drawing, one per kind, with material id = kind.
  DrawList world = instances(19);
  for (uint32_t kind = 0; kind < 19; ++kind) {
    r.scene.material_kinds[kind + 100] = uint8_t(kind);
    r.scene.material_groups[kind + 100] = r.scene.default_material;
  }
  for (size_t i = main_pass_kinds.size(); i-- > 0;) world.batches.push_back(batch(main_pass_kinds[i] + 100, uint32_t(i)));
  upload(r, r.scene.world, world);
  r.lobby_shown = true;
  ASSERT_TRUE(draw_frame(r, 1.0f / 60));
  const auto& main = last_frame(r).passes[2];
  ASSERT_EQ(main.label, "terrain");

  std::vector<std::string> drawn;  // fragment entry of the pipeline at each draw
  std::vector<std::string> events;
  std::string entry;
  for (const auto& command : main.commands) {
    if (command.kind == gpu::CommandKind::SetPipeline) {
      for (size_t p = 0; p < r.scene.pipelines.size(); ++p) {
        if (command.refers_to(r.scene.pipelines[p])) entry = gpu::pipeline_descriptor(r.scene.pipelines[p]).fragment->entry_point;
      }
    }
    if (command.kind == gpu::CommandKind::DrawIndexed) drawn.push_back(entry);
    if (command.kind == gpu::CommandKind::SetBindGroup && command.index >= 2) {
      const char* what = !command.object                         ? "unbound"
                         : command.refers_to(r.scene.sky.bind_group) ? "sky"
                         : command.refers_to(r.scene.fog.bind_group) ? "fog"
                                                                     : "platform";
      events.push_back(entry + " " + std::to_string(command.index) + " " + what);
    }
    // Kind 4 draws without a material group.
    if (entry == "fs_sky" && command.kind == gpu::CommandKind::SetBindGroup && command.index == 1) {
      EXPECT_FALSE(command.object);
    }
  }
  EXPECT_THAT(drawn, ElementsAre("fs_sky", "fs", "fs_lobby_pad", "fs_terrain", "fs_water", "fs_unlit", "fs_moon",
                                 "fs_blend", "fs_lobby_cone", "fs_modulate", "fs_eyeshadow", "fs_fog", "fs_moon_fog",
                                 "fs_moon_cloud", "fs_troll_ghost", "fs_taker_ghost", "fs_flame", "fs_candle_glow",
                                 "fs_add"));
  EXPECT_THAT(events, ElementsAre("fs_sky 3 sky", "fs_sky 3 unbound", "fs_lobby_pad 2 platform",
                                  "fs_lobby_pad 2 unbound", "fs_fog 2 fog", "fs_fog 2 unbound", "fs_candle_glow 2 fog",
                                  "fs_candle_glow 2 unbound"));
}

// Lobby frames alternate the exposure targets and composite groups; a frame without
// the lobby chain makes the next one restart its exposure.
TEST(DrawFrame, LobbyFramesAlternateTheExposureHistory) {
  Started s(fresh("fallback"));
  Renderer& r = s.r;
  auto parameters = [&] {
    std::array<float, 8> values;
    std::memcpy(values.data(), gpu::buffer_contents(r.post.parameters).data(), sizeof values);
    return values;
  };
  r.lobby_shown = true;
  const struct {
    bool lobby;
    uint32_t exposure_written;  // by the meter
    size_t composite_set;
    float restart;
  } frames[] = {{true, 1, 4, 1}, {true, 0, 2, 0}, {true, 1, 4, 0}, {false, 0, 3, 0}, {true, 0, 2, 1}};
  for (size_t i = 0; i < std::size(frames); ++i) {
    const auto& frame = frames[i];
    SCOPED_TRACE(i);
    r.lobby_shown = frame.lobby;
    ASSERT_TRUE(draw_frame(r, 1.0f / 60));
    const auto& passes = last_frame(r).passes;
    if (frame.lobby) {
      ASSERT_EQ(passes.size(), 9u);
      EXPECT_EQ(passes[4].color_attachments[0].view, r.post.exposure[frame.exposure_written].view);
    }
    const auto& composite = passes.back();
    EXPECT_TRUE(composite.commands[2].refers_to(r.post.sets[frame.composite_set]));
    EXPECT_EQ(parameters()[0], frame.lobby ? 1.0f : 0.0f);
    EXPECT_EQ(parameters()[2], frame.restart);
    EXPECT_EQ(parameters()[4], 64.0f);
    EXPECT_EQ(parameters()[5], 48.0f);
  }
}

TEST(PostParameters, ClampTheStepAndSayWhetherToEncode) {
  PostChain post;
  post.width = 800;
  post.height = 600;
  const struct {
    float dt;
    float step;
  } steps[] = {{std::numeric_limits<float>::quiet_NaN(), 0},
               {std::numeric_limits<float>::infinity(), 0},
               {1.0f, 0.25f},
               {-1.0f, 0},
               {0.016f, 0.016f}};
  for (const auto& row : steps) EXPECT_EQ(post_parameters(post, true, row.dt)[3], row.step) << row.dt;
  post.shader_encodes_srgb = true;
  post.previous_in_lobby = true;
  EXPECT_EQ(post_parameters(post, true, 0), (std::array<float, 8>{1, 1, 0, 0, 800, 600, 0, 0}));
  post.shader_encodes_srgb = false;
  post.previous_in_lobby = false;
  EXPECT_EQ(post_parameters(post, false, 0), (std::array<float, 8>{0, 0, 1, 0, 800, 600, 0, 0}));
}

TEST(DrawFrame, ResizeRemakesTheSizedTargetsAndTheirGroups) {
  Started s(fresh("full", 800, 600));
  Renderer& r = s.r;
  const gpu::BindGroup fog = r.scene.fog.bind_group;
  const gpu::TextureView exposure = r.post.exposure[0].view;
  ASSERT_TRUE(resize_render_targets(r, 801, 601));
  EXPECT_EQ(r.post.bloom_a.texture.width(), 200u);
  EXPECT_EQ(r.post.bloom_b.texture.height(), 150u);
  EXPECT_EQ(r.post.far_blur.texture.width(), 400u);
  EXPECT_EQ(r.post.far_blur.texture.height(), 300u);
  EXPECT_EQ(r.surface_config.width, 801u);
  EXPECT_EQ(r.depth_view.texture().width(), 801u);
  // The antialiasing target keeps the scene colour format, whatever the surface's.
  EXPECT_EQ(r.antialias_view->texture().format(), r.post.scene_format);
  EXPECT_EQ(r.antialias_view->texture().width(), 801u);
  EXPECT_FALSE(r.scene.fog.bind_group == fog);
  EXPECT_EQ(gpu::bind_group_entries(r.scene.fog.bind_group)[3].texture_view, r.post.scene_distance.view);
  EXPECT_EQ(gpu::bind_group_entries(r.post.sets[0])[0].texture_view, r.post.scene_color.view);
  EXPECT_EQ(r.post.exposure[0].view, exposure);
  ASSERT_TRUE(draw_frame(r, 0));

  // 0 x 0 draws at 1 x 1, made once.
  ASSERT_TRUE(resize_render_targets(r, 0, 0));
  EXPECT_EQ(r.surface_config.width, 1u);
  const gpu::TextureView depth = r.depth_view;
  ASSERT_TRUE(resize_render_targets(r, 0, 0));
  EXPECT_EQ(r.depth_view, depth);
  ASSERT_TRUE(draw_frame(r, 0));
}

// A surface that gives no image skips the frame, is configured again when outdated
// or lost, and after a long run of refusals says so once.
TEST(DrawFrame, ARefusedImageSkipsTheFrame) {
  Started s(fresh("fallback"));
  Renderer& r = s.r;
  ASSERT_TRUE(draw_frame(r, 0));
  const uint64_t submissions = gpu::submission_count(r.queue);
  for (gpu::SurfaceGetCurrentTextureStatus status :
       {gpu::SurfaceGetCurrentTextureStatus::Outdated, gpu::SurfaceGetCurrentTextureStatus::Lost,
        gpu::SurfaceGetCurrentTextureStatus::Timeout, gpu::SurfaceGetCurrentTextureStatus::Error}) {
    gpu::set_next_surface_status(r.surface, status);
    ASSERT_TRUE(draw_frame(r, 0));
  }
  EXPECT_EQ(r.presented_frames, 1u);
  EXPECT_EQ(gpu::submission_count(r.queue), submissions);
  EXPECT_EQ(r.failed_acquisitions, 4u);

  ::testing::internal::CaptureStderr();
  for (uint32_t i = 4; i < acquisition_warning_count + 5; ++i) {
    gpu::set_next_surface_status(r.surface, gpu::SurfaceGetCurrentTextureStatus::Timeout);
    ASSERT_TRUE(draw_frame(r, 0));
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tavorin engine: the display surface timed out\n");
  // A shown frame re-arms the warning.
  ASSERT_TRUE(draw_frame(r, 0));
  EXPECT_EQ(r.failed_acquisitions, 0u);

  // A hidden renderer submits nothing and presents nothing.
  r.render_visible = false;
  ASSERT_TRUE(draw_frame(r, 0));
  EXPECT_EQ(r.presented_frames, 2u);
  r.render_visible = true;
}

// A failure of the graphics layer while recording is the frame's failure, and
// nothing of that frame is submitted.
TEST(DrawFrame, ARecordingFailureSubmitsNothing) {
  Started s(fresh("fallback"));
  Renderer& r = s.r;
  ASSERT_TRUE(draw_frame(r, 0));
  const uint64_t submissions = gpu::submission_count(r.queue);
  const uint32_t history = r.post.history_index;
  r.lobby_shown = true;
  // A destroyed scene target cannot be drawn into.
  r.post.scene_color.texture.destroy();
  auto drawn = draw_frame(r, 0);
  ASSERT_FALSE(drawn);
  EXPECT_FALSE(drawn.error().empty());
  EXPECT_EQ(gpu::submission_count(r.queue), submissions);
  EXPECT_EQ(r.post.history_index, history);
  EXPECT_EQ(r.presented_frames, 1u);
}

}  // namespace
}  // namespace tavorin::render
