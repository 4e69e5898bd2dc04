/*
 * Checks the JSON text that describe_device gives for a device, by creating objects, parsing the
 * text and comparing fields with what was asked for. The first test covers the sample set's shader
 * module, layouts and pipelines together with a pipeline whose creation failed; the second covers
 * buffers, textures, views, samplers and bind groups made by hand. Objects refer to one another by
 * id, so links are checked by comparing two ids, not against fixed numbers. The text shows the
 * device as it stands at the call, so whatever is to be described must exist and still be held by
 * then.
 */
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
  // The attempt has to fail before the description is taken, yet it is expected in the list below
  // as the sixth pipeline, carrying its error text.
  ASSERT_FALSE(device->create_render_pipeline(refused));

  auto d = nlohmann::json::parse(describe_device(*device));
  EXPECT_EQ(d["version"], 1);
  EXPECT_EQ(d["features"], nlohmann::json::array({"texture-compression-bc"}));
  ASSERT_EQ(d["shaderModules"].size(), 1u);
  uint64_t module_id = d["shaderModules"][0]["id"];
  EXPECT_EQ(d["shaderModules"][0]["code"], std::string(sample::sample_wgsl()));

  // Layouts are found by label because their position is not fixed here; starting at the first one
  // keeps the pointer valid whatever the loop finds.
  const auto* sky = &d["pipelineLayouts"][0];
  for (const auto& l : d["pipelineLayouts"]) {
    if (l["label"] == "sky") sky = &l;
  }
  // Slots 1 and 2 have no layout and must still appear, as null. If they were dropped, the sky
  // group would move from index 3 to index 1.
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
  // A pipeline without a fragment stage leaves the key out. contains is needed to ask for it,
  // since operator[] on a const json requires the key to exist.
  EXPECT_FALSE(pipelines[3].contains("fragment"));
  EXPECT_EQ(opaque["headlessError"], "");
  EXPECT_EQ(pipelines[5]["label"], "refused");
  EXPECT_NE(pipelines[5]["headlessError"], "");
}

TEST(Describe, ListsTheLiveResourcesAndTheBindGroupsOverThem) {
  auto device = sample::make_device();
  ASSERT_TRUE(device) << device.error();
  Buffer uniform = device->create_buffer({"material emission", 16, BufferUsage::Uniform}).value();
  Texture cube = device
                     ->create_texture({"sky", {8, 8, 6}, 2, 1, TextureDimension::e2D, TextureFormat::Rgba16Float,
                                       TextureUsage::TextureBinding, {}, TextureViewDimension::Cube})
                     .value();
  TextureViewDescriptor cube_view;
  cube_view.dimension = TextureViewDimension::Cube;
  TextureView view = cube.create_view(cube_view).value();
  SamplerDescriptor compare{"shadow"};
  compare.compare = CompareFunction::LessEqual;
  Sampler sampler = device->create_sampler(compare).value();
  BindGroupLayoutEntry buffer_entry{0, ShaderStage::Fragment};
  buffer_entry.buffer = {BufferBindingType::Uniform};
  BindGroupLayout layout = device->create_bind_group_layout({"one buffer", {buffer_entry}}).value();
  BindGroup group = device->create_bind_group({"emission", layout, {BindGroupEntry::of(0, uniform, 0, 16)}}).value();
  { Buffer gone = device->create_buffer({"gone", 4, BufferUsage::Vertex}).value(); }

  auto d = nlohmann::json::parse(describe_device(*device));
  ASSERT_EQ(d["buffers"].size(), 1u);  // the released one is not described
  EXPECT_EQ(d["buffers"][0]["label"], "material emission");
  EXPECT_EQ(d["buffers"][0]["size"], 16);
  EXPECT_EQ(d["buffers"][0]["usage"], 64);  // WebGPU's UNIFORM bit
  ASSERT_EQ(d["textures"].size(), 1u);
  const auto& t = d["textures"][0];
  EXPECT_EQ(t["size"], nlohmann::json::array({8, 8, 6}));
  EXPECT_EQ(t["mipLevelCount"], 2);
  EXPECT_EQ(t["format"], "rgba16float");
  EXPECT_EQ(t["usage"], 4);  // TEXTURE_BINDING
  EXPECT_EQ(t["textureBindingViewDimension"], "cube");
  ASSERT_EQ(d["textureViews"].size(), 1u);
  EXPECT_EQ(d["textureViews"][0]["texture"], t["id"]);
  EXPECT_EQ(d["textureViews"][0]["dimension"], "cube");
  // The view descriptor gave no layer count, so the 6 is worked out from the cube's layers.
  EXPECT_EQ(d["textureViews"][0]["arrayLayerCount"], 6);
  ASSERT_EQ(d["samplers"].size(), 1u);
  EXPECT_EQ(d["samplers"][0]["compare"], "less-equal");
  // Only the label and the comparison were set on this sampler, so 1 is the default.
  EXPECT_EQ(d["samplers"][0]["maxAnisotropy"], 1);
  ASSERT_EQ(d["bindGroups"].size(), 1u);
  const auto& g = d["bindGroups"][0];
  EXPECT_EQ(g["label"], "emission");
  EXPECT_EQ(g["layout"], layout.state()->id);
  EXPECT_EQ(g["entries"][0]["buffer"], d["buffers"][0]["id"]);
  EXPECT_EQ(g["entries"][0]["size"], 16);
  (void)view;
  (void)sampler;
  (void)group;
}

}  // namespace
}  // namespace tavorin::gpu
