// The terrain, scene and post pipelines made again from a module text the caller
// gives (the shading benchmark puts its flat modules in this way): every pipeline is
// made anew from the text, and a text that lacks an entry or does not read fails with
// the graphics layer's words and leaves the renderer's pipelines as they were.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu/headless.hpp"
#include "render/post.hpp"
#include "render/renderer.hpp"
#include "render/scene.hpp"
#include "render/started_renderer.hpp"
#include "render/terrain.hpp"

namespace tavorin::render {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// One way of making pipelines from a text: the engine's own text, every entry its
// pipelines name, the call, and the pipelines the call makes.
struct Seam {
  const char* name;
  std::string_view text;
  std::vector<std::string> entries;
  std::function<Status(Renderer&, std::string_view)> make;
  std::function<std::vector<gpu::RenderPipeline>(const Renderer&)> pipelines;
};

std::vector<Seam> seams() {
  return {
      {"terrain", terrain_module_text(), {"vs", "fs", "vs_daylight", "fs_daylight", "fs_locker"},
       [](Renderer& r, std::string_view text) {
         return create_terrain_pipelines(r.device, r.frame.layout, r.post.scene_format, r.sample_count, text,
                                         r.terrain);
       },
       [](const Renderer& r) {
         return std::vector{r.terrain.terrain_pipeline, r.terrain.sky_pipeline, r.terrain.locker_pipeline};
       }},
      // The shadow pipeline comes from the module the terrain's pipelines were made with.
      {"terrain shadow", terrain_module_text(), {"vs_shadow"},
       [](Renderer& r, std::string_view text) -> Status {
         TAVORIN_CHECK(create_terrain_pipelines(r.device, r.frame.layout, r.post.scene_format, r.sample_count, text,
                                                r.terrain));
         return create_terrain_shadow_pipeline(r.device, r.frame.shadow_layout, r.terrain);
       },
       [](const Renderer& r) { return std::vector{r.terrain.shadow_pipeline}; }},
      {"scene",
       scene_module_text(),
       {"vs",          "vs_shadow",      "vs_pad",        "vs_sky",         "vs_fog",         "vs_candle_glow",
        "fs",          "fs_unlit",       "fs_blend",      "fs_modulate",    "fs_add",         "fs_terrain",
        "fs_water",    "fs_shadow",      "fs_scene_depth", "fs_sky_depth",  "fs_lobby_pad",   "fs_lobby_cone",
        "fs_sky",      "fs_fog",         "fs_candle_glow", "fs_flame",      "fs_troll_ghost", "fs_taker_ghost",
        "fs_moon",     "fs_moon_fog",    "fs_moon_cloud", "fs_eyeshadow"},
       [](Renderer& r, std::string_view text) { return create_scene_pipelines(scene_setup(r), text, r.scene); },
       [](const Renderer& r) { return std::vector(r.scene.pipelines.begin(), r.scene.pipelines.end()); }},
      {"post", post_module_text(), {"vertex", "downsample", "blur", "composite", "meter", "meter_scene", "far_blur"},
       [](Renderer& r, std::string_view text) {
         return create_post_pipelines(r.device, r.frame.layout, r.surface_config.format, text, r.post);
       },
       [](const Renderer& r) { return std::vector(r.post.pipelines.begin(), r.post.pipelines.end()); }},
  };
}

// The text with one entry renamed, so that no entry of that name is left.
std::string without_entry(std::string_view text, const std::string& entry) {
  std::string changed(text);
  const std::string head = "fn " + entry + "(";
  const size_t at = changed.find(head);
  if (at == std::string::npos || changed.find(head, at + 1) != std::string::npos) {
    ADD_FAILURE() << "the module does not declare '" << entry << "' once";
    return changed;
  }
  changed.insert(at + head.size() - 1, "_renamed");
  return changed;
}

Shared<Renderer> fresh_renderer() {
  auto started = test_renderers::start("full", 64, 48);
  if (!started) throw std::runtime_error(started.error());
  return started->first;
}

TEST(ModuleTexts, EveryPipelineIsMadeAgainFromTheGivenText) {
  Shared<Renderer> renderer = fresh_renderer();
  auto r = renderer.borrow_mut();
  for (const Seam& seam : seams()) {
    const std::vector<gpu::RenderPipeline> before = seam.pipelines(*r);
    const auto made = seam.make(*r, std::string(seam.text) + "\n// made again\n");
    ASSERT_TRUE(made) << seam.name << ": " << made.error();
    const std::vector<gpu::RenderPipeline> after = seam.pipelines(*r);
    ASSERT_EQ(after.size(), before.size()) << seam.name;
    const gpu::ShaderModule module = gpu::pipeline_descriptor(after[0]).vertex.module;
    EXPECT_NE(module, gpu::pipeline_descriptor(before[0]).vertex.module) << seam.name;
    for (size_t i = 0; i < after.size(); ++i) {
      ASSERT_TRUE(after[i]) << seam.name << " " << i;
      EXPECT_NE(after[i], before[i]) << seam.name << " " << i;
      // The same pipeline as before in all but its module, which is the one new module.
      const gpu::RenderPipelineDescriptor now = gpu::pipeline_descriptor(after[i]);
      const gpu::RenderPipelineDescriptor was = gpu::pipeline_descriptor(before[i]);
      EXPECT_EQ(now.label, was.label) << seam.name << " " << i;
      EXPECT_EQ(now.vertex.entry_point, was.vertex.entry_point) << seam.name << " " << i;
      EXPECT_EQ(now.vertex.module, module) << seam.name << " " << now.label;
      ASSERT_EQ(bool(now.fragment), bool(was.fragment)) << seam.name << " " << now.label;
      if (now.fragment) {
        EXPECT_EQ(now.fragment->entry_point, was.fragment->entry_point) << seam.name << " " << now.label;
        EXPECT_EQ(now.fragment->module, module) << seam.name << " " << now.label;
      }
    }
  }
  EXPECT_EQ(r->device.refused_creations(), 0u);
}

TEST(ModuleTexts, ATextWithoutAnEntryFailsWithTheLayersWordsAndKeepsThePipelines) {
  Shared<Renderer> renderer = fresh_renderer();
  auto r = renderer.borrow_mut();
  for (const Seam& seam : seams()) {
    for (const std::string& entry : seam.entries) {
      const std::vector<gpu::RenderPipeline> before = seam.pipelines(*r);
      const auto made = seam.make(*r, without_entry(seam.text, entry));
      ASSERT_FALSE(made) << seam.name << " without " << entry;
      EXPECT_THAT(made.error(), StartsWith("render pipeline \"")) << seam.name;
      EXPECT_THAT(made.error(), HasSubstr("has no entry point '" + entry + "'")) << seam.name;
      EXPECT_EQ(seam.pipelines(*r), before) << seam.name << " without " << entry;
    }
  }
}

TEST(ModuleTexts, ATextThatDoesNotReadFailsAndKeepsThePipelines) {
  Shared<Renderer> renderer = fresh_renderer();
  auto r = renderer.borrow_mut();
  for (const Seam& seam : seams()) {
    const std::vector<gpu::RenderPipeline> before = seam.pipelines(*r);
    const auto made = seam.make(*r, std::string(seam.text) + "\nfn broken(\n");
    ASSERT_FALSE(made) << seam.name;
    EXPECT_THAT(made.error(), StartsWith("shader module \"")) << seam.name;
    EXPECT_EQ(seam.pipelines(*r), before) << seam.name;
  }
}

}  // namespace
}  // namespace tavorin::render
