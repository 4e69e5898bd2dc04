#include "gpu/describe.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gpu-check/sample/sample_set.hpp"
#include "gpu/backend.hpp"

namespace tavorin::gpu {
namespace {

TEST(Describe, LinksObjectsByIdKeepsEmptySlotsAndRefusedPipelines) {
  auto device = sample::make_device();
  ASSERT_TRUE(device) << device.error();
  auto set = sample::make_sample_set(*device);
  ASSERT_TRUE(set) << set.error();
  RenderPipelineDescriptor refused;
  refused.label = "refused";
  refused.layout = set->post;
  refused.vertex = {set->module, "vs_missing"};
  refused.depth_stencil = DepthStencilState{TextureFormat::Depth32Float, true, CompareFunction::Less};
  ASSERT_FALSE(device->create_render_pipeline(refused));

  auto d = nlohmann::json::parse(describe_device(*device));
  EXPECT_EQ(d["version"], 1);
  EXPECT_EQ(d["features"], nlohmann::json::array({"texture-compression-bc"}));
  ASSERT_EQ(d["shaderModules"].size(), 1u);
  uint64_t module_id = d["shaderModules"][0]["id"];
  EXPECT_EQ(d["shaderModules"][0]["code"], std::string(sample::sample_wgsl()));

  const auto* sky = &d["pipelineLayouts"][0];
  for (const auto& l : d["pipelineLayouts"]) {
    if (l["label"] == "sky") sky = &l;
  }
  EXPECT_TRUE((*sky)["bindGroupLayouts"][1].is_null());
  EXPECT_TRUE((*sky)["bindGroupLayouts"][2].is_null());
  EXPECT_EQ((*sky)["bindGroupLayouts"][3], set->sky_layout.state()->id);

  const auto& pipelines = d["renderPipelines"];
  ASSERT_EQ(pipelines.size(), 6u);
  const auto& opaque = pipelines[0];
  EXPECT_EQ(opaque["label"], "meshes");
  EXPECT_EQ(opaque["vertex"]["module"], module_id);
  EXPECT_EQ(opaque["vertex"]["constants"]["flame_motion"], 0.0);
  EXPECT_EQ(opaque["vertex"]["buffers"][1]["stepMode"], "instance");
  EXPECT_EQ(opaque["vertex"]["buffers"][0]["attributes"][1]["format"], "snorm8x4");
  EXPECT_EQ(opaque["multisample"]["count"], 4);
  EXPECT_EQ(opaque["depthStencil"]["depthCompare"], "greater");
  EXPECT_EQ(opaque["fragment"]["targets"][0]["format"], "rgba16float");
  EXPECT_EQ(pipelines[1]["fragment"]["targets"][0]["blend"]["color"]["srcFactor"], "src-alpha");
  EXPECT_EQ(pipelines[3]["depthStencil"]["depthBias"], 2);
  EXPECT_FALSE(pipelines[3].contains("fragment"));
  EXPECT_EQ(opaque["headlessError"], "");
  EXPECT_EQ(pipelines[5]["label"], "refused");
  EXPECT_NE(pipelines[5]["headlessError"], "");
}

}  // namespace
}  // namespace tavorin::gpu
