// The daylight functions the terrain and scene modules share, and the terrain module's
// sky, run on the native back end through the shader harness, each held against its
// CPU reference on a grid of inputs kept off the exact thresholds (the references' own
// tests hold those).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "render/harness_fixture.hpp"
#include "render/shading_reference/daylight.hpp"

namespace tavorin::render {
namespace {

namespace harness = shader_harness;
namespace reference = shading_reference;
using harness::Vec4;

using harness::xyz;

class DaylightShaders : public harness::HarnessTest {
 protected:
  void SetUp() override {
    HarnessTest::SetUp();
    if (IsSkipped()) return;
    auto buffer = harness::frame_buffer(device, harness::daylight_frame_values(harness::probe_daylight()));
    ASSERT_TRUE(buffer) << buffer.error();
    frame_buffer = *buffer;
  }

  std::vector<Vec4> run(const std::string& functions, harness::Probe probe) {
    probe.functions = functions;
    probe.resources["frame"] = frame_buffer;
    auto values = harness::evaluate(device, probe);
    EXPECT_TRUE(values) << values.error();
    return values ? *values : std::vector<Vec4>{};
  }

  gpu::Buffer frame_buffer;
};

struct Row {
  const char* name;
  std::string body;
  std::vector<Vec4> cases;  // one argument per case
  std::function<glm::vec3(const Vec4&)> reference;
  int channels;
  // The clouds' hash multiplies sin of arguments in the thousands by 43758.5453, so the
  // last bits of the GPU's sin show in its third decimal, and the sky's coverage edge
  // (a smoothstep over 0.19 of noise) steepens that eightfold: those rows hold the
  // shape of the clouds, not their bits.
  float absolute = 1e-5f;
};

// Unit directions all round, kept off the sun's disk edges and the horizon's clamp.
std::vector<Vec4> directions() {
  std::vector<Vec4> cases;
  for (float yaw = 3.0f; yaw < 360.0f; yaw += 29.0f) {
    for (float pitch : {-61.0f, -7.0f, 4.0f, 13.0f, 37.0f, 71.0f}) {
      const float y = glm::radians(yaw), p = glm::radians(pitch);
      cases.push_back({std::cos(p) * std::cos(y), std::cos(p) * std::sin(y), std::sin(p), 0});
    }
  }
  return cases;
}

// World points around the probe eye, near and far, above and below it.
std::vector<Vec4> points() {
  std::vector<Vec4> cases;
  for (float dx : {-70000.0f, -9000.0f, -130.0f, 450.0f, 21000.0f, 200000.0f}) {
    for (float dy : {-33000.0f, 17.0f, 5200.0f}) {
      for (float z : {-200.0f, 35.0f, 2600.0f, 41000.0f}) cases.push_back({1200.0f + dx, -3400.0f + dy, z, 0});
    }
  }
  return cases;
}

TEST_F(DaylightShaders, FunctionsMatchTheirReferences) {
  const reference::DaylightFrame f = harness::probe_daylight();
  std::vector<Vec4> colours;
  for (float c = 0.0013f; c < 1.2f; c += 0.0217f) colours.push_back({c, c * 0.5f, 1.0f - c, 0});
  colours.push_back({-0.3f, 0.02f, 0.5f, 0});
  std::vector<Vec4> noise;
  for (float x = -9.93f; x < 10.0f; x += 0.731f) {
    for (float y = -4.87f; y < 5.0f; y += 1.113f) noise.push_back({x, y, 0, 0});
  }
  const std::vector<Row> rows = {
      {"linear_color", "return vec4<f32>(linear_color(a0.xyz), 0.0);", colours,
       [](const Vec4& a) { return reference::linear_color(xyz(a)); }, 3},
      {"display_color", "return vec4<f32>(display_color(a0.xyz), 0.0);", colours,
       [](const Vec4& a) { return reference::display_color(xyz(a), false); }, 3},
      {"daylight_haze", "return vec4<f32>(daylight_haze(a0.xyz), 0.0);", directions(),
       [&](const Vec4& a) { return reference::daylight_haze(f, xyz(a)); }, 3},
      {"cloud_noise", "return vec4<f32>(cloud_noise(a0.xy), 0.0, 0.0, 0.0);", noise,
       [](const Vec4& a) { return glm::vec3(reference::cloud_noise({a[0], a[1]}), 0, 0); }, 1, 5e-3f},
      {"daylight_sky", "return vec4<f32>(daylight_sky(a0.xyz), 0.0);", directions(),
       [&](const Vec4& a) { return reference::daylight_sky(f, xyz(a)); }, 3, 2e-2f},
      {"daylight_fog_amount", "return vec4<f32>(daylight_fog_amount(a0.xyz), 0.0, 0.0, 0.0);", points(),
       [&](const Vec4& a) { return glm::vec3(reference::daylight_fog_amount(f, xyz(a)), 0, 0); }, 1},
      {"daylight_water", "return vec4<f32>(daylight_water(a0.xyz), 0.0);", points(),
       [&](const Vec4& a) { return reference::daylight_water(f, xyz(a)); }, 3},
  };
  for (const Row& row : rows) {
    harness::Probe probe;
    probe.body = row.body;
    probe.cases = row.cases;
    const auto values = run(harness::terrain_functions(), probe);
    ASSERT_EQ(values.size(), row.cases.size()) << row.name;
    int mismatches = 0;
    for (size_t i = 0; i < values.size(); ++i) {
      const glm::vec3 want = row.reference(row.cases[i]);
      for (int k = 0; k < row.channels; ++k) {
        if (harness::close(values[i][k], want[k], 1e-4f, row.absolute)) continue;
        if (++mismatches <= 3) {
          ADD_FAILURE() << row.name << " case " << i << " channel " << k << ": " << values[i][k] << " on the GPU, "
                        << want[k] << " in the reference";
        }
      }
    }
    EXPECT_EQ(mismatches, 0) << row.name;
  }
}

// The storm tint, the locker backdrop and the sun's shadow where no lookup decides it,
// with a frame whose storm, shadow projection and drawable size are set: a wrong
// constant in any of them fails here, not only in a golden frame made by the engine.
TEST_F(DaylightShaders, StormLockerAndShadowBoundsMatchTheirReferences) {
  reference::DaylightFrame f = harness::probe_daylight();
  f.storm = {1500.0f, -2000.0f, 9000.0f, 1.0f};
  const glm::vec2 drawable{1280.0f, 720.0f};
  // An orthographic sun view over a 20000-unit square round (1000, -3000), depths 0..1
  // over 40000 units of height.
  glm::mat4 shadow(1.0f);
  shadow[0][0] = 1.0f / 10000.0f;
  shadow[1][1] = 1.0f / 10000.0f;
  shadow[2][2] = -1.0f / 40000.0f;
  shadow[3] = {-1000.0f / 10000.0f, 3000.0f / 10000.0f, 0.5f, 1.0f};
  auto frame_with = [&](float shadows_on) {
    std::vector<float> frame = harness::daylight_frame_values(f);
    for (int c = 0; c < 4; ++c) {
      for (int r = 0; r < 4; ++r) frame[size_t(40 + 4 * c + r)] = shadow[c][r];
    }
    frame[56] = shadows_on, frame[57] = 1.0f / 2048.0f, frame[58] = drawable.x, frame[59] = drawable.y;
    auto buffer = harness::frame_buffer(device, frame);
    EXPECT_TRUE(buffer) << buffer.error();
    return buffer ? *buffer : gpu::Buffer{};
  };
  const gpu::Buffer lit = frame_with(1.0f);
  const gpu::Buffer unlit = frame_with(0.0f);
  // The ground's frame: shadows off, the cliffs at full strength (their texture is the
  // harness's black one), the minimap, paint, grass and relief off.
  const gpu::Buffer ground = [&] {
    std::vector<float> frame = harness::daylight_frame_values(f);
    frame[37] = 512.0f, frame[38] = 1.0f;  // detail tile size, cliff strength
    auto buffer = harness::frame_buffer(device, frame);
    EXPECT_TRUE(buffer) << buffer.error();
    return buffer ? *buffer : gpu::Buffer{};
  }();
  // World points with normals from flat to steep, on land, shore and sea; w is the water
  // mark (ground, sea colour, sea shading), kept off its cuts at 0.5 and 0.99.
  auto ground_cases = [&] {
    std::vector<Vec4> cases;
    for (const Vec4& p : points()) {
      for (float tilt : {0.0f, 0.25f, 0.6f, 1.4f}) {
        for (float water : {0.0f, 0.7f, 1.0f}) {
          cases.push_back(p);
          cases.push_back({tilt, -0.3f * tilt, 1.0f, water});
        }
      }
    }
    return cases;
  };

  std::vector<Vec4> tinted;  // colour, then world point: inside and outside the circle
  for (const Vec4& p : points()) {
    tinted.push_back({0.8f, 0.45f, 0.2f, 0});
    tinted.push_back(p);
  }
  std::vector<Vec4> pixels;
  for (float x = 3.5f; x < drawable.x; x += 97.0f) {
    for (float y = 1.5f; y < drawable.y; y += 61.0f) pixels.push_back({x, y, 0, 0});
  }
  // World points whose pushed-out position lies off the map or beyond its depths, with
  // their normals.
  std::vector<Vec4> off_map;
  for (const Vec4& p : points()) {
    const glm::vec4 projected = reference::sun_shadow_position(shadow, xyz(p), {0, 0, 1});
    const glm::vec2 uv(projected.x * 0.5f + 0.5f, projected.y * -0.5f + 0.5f);
    const bool inside = uv.x > 0.01f && uv.y > 0.01f && uv.x < 0.99f && uv.y < 0.99f && projected.z > 0.01f &&
                        projected.z < 0.99f;
    if (inside) continue;
    off_map.push_back(p);
    off_map.push_back({0, 0, 1, 0});
  }
  ASSERT_GE(off_map.size(), 20u);
  const reference::ShadowLookup never{.on = true, .texel = 1.0f / 2048, .lookup = [](glm::vec2, float) {
                                        ADD_FAILURE() << "a lookup off the map";
                                        return 0.0f;
                                      }};

  const struct {
    const char* name;
    std::string body;
    uint32_t arguments;
    std::vector<Vec4> cases;
    const gpu::Buffer* frame;
    std::function<glm::vec3(const Vec4*)> reference;
  } rows[] = {
      {"storm_tinted", "return vec4<f32>(storm_tinted(a0.xyz, a1.xyz), 0.0);", 2, tinted, &lit,
       [&](const Vec4* a) { return reference::storm_tinted(f, xyz(a[0]), xyz(a[1])); }},
      {"locker_color", "return vec4<f32>(locker_color(a0.xy), 0.0);", 1, pixels, &lit,
       [&](const Vec4* a) { return reference::locker_color(drawable, {(*a)[0], (*a)[1]}); }},
      {"sun_visibility off the map", "return vec4<f32>(sun_visibility(a0.xyz, a1.xyz), 0.0, 0.0, 0.0);", 2, off_map,
       &lit,
       [&](const Vec4* a) {
         return glm::vec3(reference::sun_visibility(never, reference::sun_shadow_position(shadow, xyz(a[0]), xyz(a[1]))),
                          0, 0);
       }},
      {"sun_visibility with shadows off", "return vec4<f32>(sun_visibility(a0.xyz, a1.xyz), 0.0, 0.0, 0.0);", 2,
       tinted, &unlit, [](const Vec4*) { return glm::vec3(1, 0, 0); }},
      {"terrain_color", "return vec4<f32>(terrain_color(a0.xyz, a1.xyz, a1.w), 0.0);", 2, ground_cases(), &ground,
       [&](const Vec4* a) {
         return reference::terrain_color_untextured(f, 1.0f, xyz(a[0]), xyz(a[1]), a[1][3]);
       }},
  };
  for (const auto& row : rows) {
    harness::Probe probe;
    probe.functions = harness::terrain_functions();
    probe.body = row.body;
    probe.arguments = row.arguments;
    probe.cases = row.cases;
    probe.resources["frame"] = *row.frame;
    auto values = harness::evaluate(device, probe);
    ASSERT_TRUE(values) << row.name << ": " << values.error();
    ASSERT_EQ(values->size(), row.cases.size() / row.arguments) << row.name;
    int mismatches = 0;
    for (size_t i = 0; i < values->size(); ++i) {
      const glm::vec3 want = row.reference(&row.cases[i * row.arguments]);
      for (int k = 0; k < 3; ++k) {
        if (harness::close((*values)[i][k], want[k])) continue;
        if (++mismatches <= 3) {
          ADD_FAILURE() << row.name << " case " << i << " channel " << k << ": " << (*values)[i][k]
                        << " on the GPU, " << want[k] << " in the reference";
        }
      }
    }
    EXPECT_EQ(mismatches, 0) << row.name;
  }
}

}  // namespace
}  // namespace tavorin::render
