/*
 * Runs reflect() over WGSL source text and checks the description it returns, or the error text
 * when the source can't be read. An entry point stores indices into the module-wide binding and
 * override lists, so the tests look names up through the Reflection before comparing them. One
 * test reads the sample module, one a table of malformed snippets, and one a small compute module.
 */
#include "gpu/wgsl.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu-sample/sample_set.hpp"

namespace tavorin::gpu::wgsl {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Sorting makes the expected lists independent of the order in which bindings are found, so they
// must be written alphabetically. The entry point has to exist, because the lookup result is
// dereferenced unchecked.
std::vector<std::string> reached(const Reflection& r, std::string_view entry) {
  std::vector<std::string> names;
  for (size_t i : r.find_entry_point(entry)->bindings) names.push_back(r.bindings[i].name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Wgsl, ReadsEntryPointsBindingsInputsAndConstantsOfTheSampleModule) {
  auto r = reflect(sample::sample_wgsl());
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->bindings.size(), 10u);
  // Found by name, so the sample may reorder its bindings. The pointer refers into r->bindings and
  // is valid only while r is.
  const ResourceBinding* emission = nullptr;
  for (const auto& b : r->bindings) {
    if (b.name == "emission") emission = &b;
  }
  ASSERT_NE(emission, nullptr);
  EXPECT_EQ(emission->group, 1u);
  EXPECT_EQ(emission->binding, 2u);
  EXPECT_EQ(emission->address_space, "uniform");
  EXPECT_EQ(emission->type, "vec4<f32>");

  const EntryPoint* vs = r->find_entry_point("vs");
  ASSERT_NE(vs, nullptr);
  EXPECT_EQ(vs->stage, Stage::Vertex);
  std::vector<uint32_t> locations;
  for (const auto& input : vs->inputs) locations.push_back(input.location);
  EXPECT_THAT(locations, ElementsAre(0, 1, 2, 3, 4));
  // vs reaches frame and flame_motion through the helper it calls.
  EXPECT_THAT(reached(*r, "vs"), ElementsAre("frame"));
  // Stops the test here on a wrong count, since the next line indexes the list.
  ASSERT_EQ(vs->overrides.size(), 1u);
  EXPECT_EQ(r->overrides[vs->overrides[0]].name, "flame_motion");

  // The sky reads no material group; the member access input.world is not the
  // binding-free name "world" of vs.
  EXPECT_THAT(reached(*r, "fs_sky"), ElementsAre("frame", "overlay_sampler", "reflection"));
  EXPECT_THAT(reached(*r, "fs"),
              ElementsAre("albedo", "albedo_sampler", "emission", "overlay_sampler", "sun_shadow", "sun_shadow_sampler",
                          "surfaces"));
  const EntryPoint* fs = r->find_entry_point("fs");
  ASSERT_EQ(fs->outputs.size(), 1u);
  EXPECT_EQ(fs->outputs[0].type, "vec4<f32>");
  EXPECT_TRUE(r->find_entry_point("vs_fullscreen")->inputs.empty());
  ASSERT_NE(r->find_override("fog_steps"), nullptr);
  EXPECT_TRUE(r->find_override("fog_steps")->has_default);
}

TEST(Wgsl, ReportsWhatItCannotReadWithLineAndColumn) {
  struct Case {
    const char* code;
    const char* text;
  };
  const Case cases[] = {
      {"/* open", "1:1: unterminated block comment"},
      {"fn f() {\n  let a = (1;\n}", "3:1: expected ')' before '}'"},
      {"@group(0) var t: texture_2d<f32>;", "'t' needs both @group and @binding"},
      {"@group(0) @binding(x) var t: texture_2d<f32>;", "not a number"},
      {"struct S { a: f32 }\nlet x = 1;", "2:1: unexpected 'let'"},
      {"fn f() {}\nfn f() {}", "2:4: the function 'f' is declared twice"},
      {"@fragment fn f() -> @location(0) vec4<f32> {", "unexpected end of the module"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto r = reflect(c.code);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), HasSubstr(c.text));
  }
}

TEST(Wgsl, OverridesWithoutDefaultAndNestedTemplatesAndScalarKinds) {
  auto r = reflect(
      "override steps: u32;\n"
      "@group(0) @binding(0) var<storage, read> data: array<vec4<f32>, 4>;\n"
      "@compute @workgroup_size(1) fn main() { _ = data[0] * f32(steps); }\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->overrides[0].has_default);
  // Type text comes back without the space after the comma, so comparisons must use this spelling.
  EXPECT_EQ(r->bindings[0].type, "array<vec4<f32>,4>");
  EXPECT_EQ(r->bindings[0].access, "read");
  EXPECT_EQ(r->entry_points[0].stage, Stage::Compute);
  // The templated and the shorthand spelling both give the component's letter; a matrix gives 0.
  EXPECT_EQ(scalar_kind("vec3<f32>"), 'f');
  EXPECT_EQ(scalar_kind("vec2u"), 'u');
  EXPECT_EQ(scalar_kind("i32"), 'i');
  EXPECT_EQ(scalar_kind("mat4x4<f32>"), 0);
}

}  // namespace
}  // namespace tavorin::gpu::wgsl
