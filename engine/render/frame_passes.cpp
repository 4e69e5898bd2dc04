/*
 * Records, submits and presents one frame. draw_frame takes a surface image, writes the frame
 * uniform, then has record_scene_passes and record_post_passes fill one command encoder for a
 * single submission. The scene passes leave their result in the scene colour target, and for the
 * lobby chain also in a distance target, before the post passes finish in the surface image. The
 * exposure history index and the note of whether the lobby chain ran carry over to the next frame,
 * so they may advance only with a submitted frame.
 */
#include "render/frame_passes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/clock.hpp"
#include "render/frame_uniform.hpp"
#include "render/instances.hpp"

namespace tavorin::render {

namespace {

BatchTables batch_tables(const Renderer& r) {
  return {r.scene.meshes, r.scene.material_kinds, r.scene.material_groups, r.scene.default_material};
}

// Completes the sentence draw_frame starts with "the display surface". SuccessOptimal gets here
// only when the status was good but no texture came with it.
std::string_view surface_status_text(gpu::SurfaceGetCurrentTextureStatus status) {
  switch (status) {
    case gpu::SurfaceGetCurrentTextureStatus::SuccessOptimal:
      return "gave an empty image";
    case gpu::SurfaceGetCurrentTextureStatus::Timeout:
      return "timed out";
    case gpu::SurfaceGetCurrentTextureStatus::Outdated:
      return "is outdated";
    case gpu::SurfaceGetCurrentTextureStatus::Lost:
      return "was lost";
    case gpu::SurfaceGetCurrentTextureStatus::Error:
      break;
  }
  return "failed";
}

// A skipped frame; a long run of them is reported once, until a frame is shown again.
void note_failed_acquisition(Renderer& r, const std::string& text) {
  // Testing for equality gives one line per run of failures, with the text of the 300th miss;
  // draw_frame zeroes the count after a present.
  if (++r.failed_acquisitions == acquisition_warning_count) {
    std::fprintf(stderr, "tavorin engine: %s\n", text.c_str());
  }
}

}  // namespace

Status record_lobby_depth_pass(Renderer& r, gpu::CommandEncoder& encoder) {
  gpu::RenderPassEncoder pass;
  TAVORIN_TRY(pass, encoder.begin_render_pass(
                        {"lobby geometry depth",
                         {{r.post.scene_distance.view, {}, gpu::LoadOp::Clear, gpu::StoreOp::Store, {0, 0, 0, 1}}},
                         gpu::RenderPassDepthStencilAttachment{r.post.scene_distance_depth.view, gpu::LoadOp::Clear,
                                                               gpu::StoreOp::Store, 0.0f}}));
  const BatchTables tables = batch_tables(r);
  TAVORIN_CHECK(pass.set_pipeline(r.scene.pipeline(ScenePipeline::SceneDepth)));
  TAVORIN_CHECK(pass.set_bind_group(0, r.frame.bind_group));
  for (const InstanceSlot* slot : {&r.scene.world, &r.scene.actors}) {
    for (uint8_t kind : {0, 15, 1}) TAVORIN_CHECK(draw_batches(tables, pass, *slot, true, kind));
  }
  TAVORIN_CHECK(pass.set_pipeline(r.scene.pipeline(ScenePipeline::SkyDepth)));
  TAVORIN_CHECK(pass.set_bind_group(0, r.frame.bind_group));
  for (const InstanceSlot* slot : {&r.scene.world, &r.scene.actors}) {
    TAVORIN_CHECK(draw_batches(tables, pass, *slot, true, 4));
  }
  return pass.end();
}

Status record_shadow_pass(Renderer& r, gpu::CommandEncoder& encoder) {
  gpu::RenderPassEncoder pass;
  // A depth-only pass. It clears to 1, the far end of sun_shadow_matrix's depth, which shrinks
  // towards the sun; the lobby depth and main passes clear theirs to 0.
  TAVORIN_TRY(pass, encoder.begin_render_pass({"sun shadows",
                                               {},
                                               gpu::RenderPassDepthStencilAttachment{
                                                   r.frame.shadow_view, gpu::LoadOp::Clear, gpu::StoreOp::Store, 1.0f}}));
  TAVORIN_CHECK(pass.set_pipeline(r.terrain.shadow_pipeline));
  TAVORIN_CHECK(pass.set_bind_group(0, r.frame.shadow_bind_group));
  TAVORIN_CHECK(pass.set_vertex_buffer(0, r.terrain.vertices));
  TAVORIN_CHECK(pass.set_index_buffer(r.terrain.indices, gpu::IndexFormat::Uint32));
  // The island's ground casts no shadow into the lobby.
  if (!r.lobby_shown) TAVORIN_CHECK(pass.draw_indexed(r.terrain.index_count, 1));
  const BatchTables tables = batch_tables(r);
  TAVORIN_CHECK(pass.set_pipeline(r.scene.pipeline(ScenePipeline::SunShadow)));
  TAVORIN_CHECK(pass.set_bind_group(0, r.frame.shadow_bind_group));
  // World casters come from their own slot, not the one the main pass draws; actors share one slot
  // between both passes.
  for (const InstanceSlot* slot : {&r.scene.shadow_world, &r.scene.actors}) {
    for (uint8_t kind : {0, 8}) TAVORIN_CHECK(draw_batches(tables, pass, *slot, true, kind));
  }
  return pass.end();
}

namespace {

// The locker preview draws its character only once every part can be drawn whole.
bool preview_ready(const Renderer& r) {
  const InstanceSlot& actors = r.scene.actors;
  // The empty list needs its own test because all_of holds for it, which would count a preview
  // without batches as ready.
  if (actors.batches.empty() || r.scene.meshes.empty()) return false;
  return std::all_of(actors.batches.begin(), actors.batches.end(), [&](const DrawBatch& batch) {
    if (!r.scene.meshes.count(batch.mesh_id)) return false;
    return batch.material_tag != 1 || r.scene.material_groups.count(batch.material_id) > 0;
  });
}

// The group a kind's pipeline takes besides the frame and the material, and where.
std::pair<uint32_t, const gpu::BindGroup*> extra_group(const Renderer& r, uint8_t kind) {
  switch (kind) {
    case 4:
      return {3, &r.scene.sky.bind_group};
    case 7:
    case 18:
      return {2, &r.scene.fog.bind_group};
    case 15:
      return {2, &r.scene.platform.bind_group};
    default:
      return {0, nullptr};
  }
}

}  // namespace

Status record_main_pass(Renderer& r, gpu::CommandEncoder& encoder) {
  gpu::RenderPassColorAttachment color{r.post.scene_color.view, {}, gpu::LoadOp::Clear, gpu::StoreOp::Store,
                                       r.lobby_shown ? lobby_clear_color : island_clear_color};
  // With antialiasing the pass draws into the multisampled view and resolves into scene colour, so
  // its result lands in the same target either way. resolve_target must take color.view before
  // that is overwritten.
  if (r.antialias_view) {
    color.resolve_target = color.view;
    color.view = *r.antialias_view;
  }
  gpu::RenderPassEncoder pass;
  TAVORIN_TRY(pass, encoder.begin_render_pass({"terrain",
                                               {color},
                                               gpu::RenderPassDepthStencilAttachment{
                                                   r.depth_view, gpu::LoadOp::Clear, gpu::StoreOp::Store, 0.0f}}));
  const gpu::BindGroup& frame = r.frame.bind_group;
  if (!r.lobby_shown) {
    TAVORIN_CHECK(pass.set_pipeline(r.terrain.sky_pipeline));
    TAVORIN_CHECK(pass.set_bind_group(0, frame));
    TAVORIN_CHECK(pass.draw(3, 1));
    TAVORIN_CHECK(pass.set_pipeline(r.terrain.terrain_pipeline));
    TAVORIN_CHECK(pass.set_bind_group(0, frame));
    TAVORIN_CHECK(pass.set_vertex_buffer(0, r.terrain.vertices));
    TAVORIN_CHECK(pass.set_index_buffer(r.terrain.indices, gpu::IndexFormat::Uint32));
    TAVORIN_CHECK(pass.draw_indexed(r.terrain.index_count, 1));
  }
  std::array<const InstanceSlot*, 2> slots = {&r.scene.world, &r.scene.actors};
  size_t slot_count = 2;
  if (r.preview_mode) {
    // The background covers the whole target, so it is drawn before the viewport narrows; the
    // viewport then holds for the rest of the pass.
    TAVORIN_CHECK(pass.set_pipeline(r.terrain.locker_pipeline));
    TAVORIN_CHECK(pass.set_bind_group(0, frame));
    TAVORIN_CHECK(pass.draw(3, 1));
    const auto viewport = preview_viewport_pixels(r);
    TAVORIN_CHECK(pass.set_viewport(viewport[0], viewport[1], viewport[2], viewport[3], 0, 1));
    if (!preview_ready(r)) return pass.end();
    slots = {&r.scene.actors, nullptr};
    // The count must drop with the slots: the second entry is now null and the loop below
    // dereferences each slot it visits.
    slot_count = 1;
  }
  const BatchTables tables = batch_tables(r);
  static const gpu::BindGroup unbound;
  for (uint8_t kind : main_pass_kinds) {
    TAVORIN_CHECK(pass.set_pipeline(r.scene.kind_pipeline(kind)));
    TAVORIN_CHECK(pass.set_bind_group(0, frame));
    const auto [index, group] = extra_group(r, kind);
    if (group) TAVORIN_CHECK(pass.set_bind_group(index, *group));
    for (size_t i = 0; i < slot_count; ++i) TAVORIN_CHECK(draw_batches(tables, pass, *slots[i], true, kind));
    // Clears the extra slot with an empty group, so that slot 3 from kind 4, or slot 2 from kinds
    // 7, 15 and 18, is not carried into the next kind's pipeline.
    if (group) TAVORIN_CHECK(pass.set_bind_group(index, unbound));
  }
  TAVORIN_CHECK(pass.set_pipeline(r.scene.pipeline(ScenePipeline::Translucent)));
  TAVORIN_CHECK(pass.set_bind_group(0, frame));
  TAVORIN_CHECK(draw_batches(tables, pass, r.scene.translucent, false, 0));
  return pass.end();
}

// record_scene_passes uses the same test for the lobby depth pass, so whenever the chain runs this
// frame has written the distance target. The two must stay in step.
bool lobby_chain_runs(const Renderer& r) { return lobby_night(r); }

std::array<float, 8> post_parameters(const PostChain& post, bool lobby_chain, float dt) {
  // A stall of 1 s counts as 0.25 s and a negative step as 0. NaN is tested first because clamp
  // would let it through.
  const float step = std::isfinite(dt) ? std::clamp(dt, 0.0f, 0.25f) : 0.0f;
  // The third value asks for an exposure reset when the previous frame did not run the chain, so
  // it must be read before record_post_passes updates previous_in_lobby.
  return {lobby_chain ? 1.0f : 0.0f,
          post.shader_encodes_srgb ? 1.0f : 0.0f,
          post.previous_in_lobby ? 0.0f : 1.0f,
          step,
          float(post.width),
          float(post.height),
          0.0f,
          0.0f};
}

Status record_scene_passes(Renderer& r, gpu::CommandEncoder& encoder) {
  const bool lobby = lobby_night(r);
  // Comes before the main pass because the ground fog drawn there takes its soft edges from this
  // distance target.
  if (lobby) TAVORIN_CHECK(record_lobby_depth_pass(r, encoder));
  if (r.sun_shadows && !r.lobby_variant && !r.preview_mode) TAVORIN_CHECK(record_shadow_pass(r, encoder));
  return record_main_pass(r, encoder);
}

Status record_post_passes(Renderer& r, gpu::CommandEncoder& encoder, const gpu::TextureView& target, float dt) {
  PostChain& post = r.post;
  const bool chain = lobby_chain_runs(r);
  const std::array<float, 8> parameters = post_parameters(post, chain, dt);
  TAVORIN_CHECK(r.queue.write_buffer(post.parameters, 0,
                                     {reinterpret_cast<const uint8_t*>(parameters.data()), sizeof parameters}));
  const gpu::BindGroup& frame = r.frame.bind_group;
  auto pipeline = [&](PostPipeline which) -> const gpu::RenderPipeline& { return post.pipelines[size_t(which)]; };
  if (chain) {
    // Exposure alternates between two textures, since one pass cannot both sample and render the
    // same one. With e = 0 the meter writes exposure[1] using set 5, then downsample takes set 6
    // and composite set 4; with e = 1 it writes exposure[0] using set 6, then they take sets 5 and
    // 2.
    const uint32_t e = post.history_index;
    TAVORIN_CHECK(encode_post_pass(frame, encoder, post.fogged_scene.view, pipeline(PostPipeline::MeterScene), post.sets[0]));
    TAVORIN_CHECK(encode_post_pass(frame, encoder, post.exposure[1 - e].view, pipeline(PostPipeline::Meter), post.sets[5 + e]));
    TAVORIN_CHECK(encode_post_pass(frame, encoder, post.bloom_a.view, pipeline(PostPipeline::Downsample), post.sets[6 - e]));
    TAVORIN_CHECK(encode_post_pass(frame, encoder, post.bloom_b.view, pipeline(PostPipeline::Blur), post.sets[1]));
    TAVORIN_CHECK(encode_post_pass(frame, encoder, post.far_blur.view, pipeline(PostPipeline::FarBlur), post.sets[5]));
    TAVORIN_CHECK(encode_post_pass(frame, encoder, target, pipeline(PostPipeline::Composite), post.sets[e == 0 ? 4 : 2]));
    // Flipped only once all six passes are recorded; a failure above returns with the index
    // unchanged.
    post.history_index = 1 - e;
  } else {
    TAVORIN_CHECK(encode_post_pass(frame, encoder, target, pipeline(PostPipeline::Composite), post.sets[3]));
  }
  // A frame without the chain stores false, so the next lobby frame asks for an exposure reset.
  post.previous_in_lobby = chain;
  return {};
}

Status draw_frame(Renderer& r, float dt) {
  if (!r.render_visible) return r.queue.submit({});
  // A renderer without a surface (one made by tests of the frame step) has nothing to show.
  if (!r.surface) return {};
  gpu::SurfaceTexture current = r.surface.get_current_texture();
  if (current.status != gpu::SurfaceGetCurrentTextureStatus::SuccessOptimal || !current.texture) {
    std::string text = "the display surface " + std::string(surface_status_text(current.status));
    const bool again = current.status == gpu::SurfaceGetCurrentTextureStatus::Outdated ||
                       current.status == gpu::SurfaceGetCurrentTextureStatus::Lost ||
                       current.status == gpu::SurfaceGetCurrentTextureStatus::SuccessOptimal;
    if (again) {
      // A failed configure only replaces the warning text: the frame is still skipped without an
      // error, and the next call tries the surface again.
      if (auto configured = r.surface.configure(r.device, r.surface_config); !configured) text = configured.error();
    }
    note_failed_acquisition(r, text);
    return {};
  }
  // The passes are recorded whole before anything is submitted: a failure submits nothing.
  TAVORIN_CHECK(write_frame_uniform(r));
  gpu::TextureView view;
  TAVORIN_TRY(view, current.texture.create_view());
  gpu::CommandEncoder encoder;
  TAVORIN_TRY(encoder, r.device.create_command_encoder({"frame"}));
  TAVORIN_CHECK(record_scene_passes(r, encoder));
  // The post chain's state moves only with a frame that is submitted.
  const uint32_t history = r.post.history_index;
  const bool previous = r.post.previous_in_lobby;
  // Kept in a variable rather than returned through TAVORIN_CHECK: the history may already be
  // flipped when finish or submit fails, and the rollback below must then run.
  Status recorded = record_post_passes(r, encoder, view, dt);
  Result<gpu::CommandBuffer> commands = recorded ? encoder.finish() : Result<gpu::CommandBuffer>(fail(recorded.error()));
  if (commands) {
    if (auto submitted = r.queue.submit(std::span(&*commands, 1)); !submitted) commands = fail(submitted.error());
  }
  if (!commands) {
    // Without this the next frame would take an exposure texture that was never rendered as its
    // history, and could miss a due exposure reset.
    r.post.history_index = history;
    r.post.previous_in_lobby = previous;
    return fail(commands.error());
  }
  // The work is submitted by now, so a failed present leaves the post state advanced; the frame is
  // not counted and the run of misses is not cleared.
  TAVORIN_CHECK(r.surface.present());
  if (!r.first_frame_ms) r.first_frame_ms = engine_clock_ms();
  r.presented_frames += 1;
  r.failed_acquisitions = 0;
  return {};
}

}  // namespace tavorin::render
