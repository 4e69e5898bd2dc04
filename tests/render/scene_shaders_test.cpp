// The scene module's instance transform of normals run on the native back end through
// the shader harness and held against its CPU reference: upright, turned, stretched,
// sheared, mirrored and degenerate bases, on cases kept off the determinant's cut and
// off the unit normal's length cut (the reference's own tests hold those).
//
// The scene module takes all four bind groups, so the harness's arguments share the
// last of them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "render/harness_fixture.hpp"
#include "render/shading_reference/scene.hpp"

namespace tavorin::render {
namespace {

namespace harness = shader_harness;
namespace reference = shading_reference;
using harness::Vec4;

using harness::xyz;

// The mesh vertex's normal (w is the vertex colour byte, which the normal ignores) and
// the instance's three axes; the position, uv and translation stay zero.
constexpr const char* instance_normal_body = R"(
  var vertex: VertexInput;
  vertex.normal = a0;
  vertex.ax = a1.xyz;
  vertex.ay = a2.xyz;
  vertex.az = a3.xyz;
  let shaded = mesh_vertex(vertex);
  return vec4<f32>(shaded.normal, 0.0);
)";

struct Basis {
  glm::vec3 ax, ay, az;
};

float determinant(const Basis& b) { return glm::dot(b.ax, glm::cross(b.ay, b.az)); }

// Bases worth naming, then a spread of pseudo-random ones with entries in -1.5..1.5.
std::vector<Basis> bases() {
  const float c = std::cos(0.7f), s = std::sin(0.7f);
  std::vector<Basis> out = {
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},                    // upright
      {{c, s, 0}, {-s, c, 0}, {0, 0, 1}},                   // turned about z
      {{1.5f, 0, 0}, {0, 0.75f, 0}, {0, 0, 0.25f}},         // stretched
      {{1, 0, 0}, {0.6f, 1, 0}, {0, 0.3f, 1}},              // sheared
      {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}},                   // mirrored in x
      {{c, s, 0}, {-s, c, 0}, {0, 0, -1.25f}},              // turned and mirrored in z
      {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},                    // two axes exchanged: mirrored
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}},                    // flattened: no inverse
      {{1, 0.5f, 0}, {2, 1, 0}, {0, 0, 1}},                 // two axes in line: no inverse
      {{1e-4f, 0, 0}, {0, 1e-4f, 0}, {0, 0, 1e-4f}},        // determinant 1e-12, far below the cut
      {{0.01f, 0, 0}, {0, 0.01f, 0}, {0, 0, 0.05f}},        // determinant 5e-6, well above it
  };
  uint32_t state = 12345;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return float(state >> 8) / float(1u << 24) * 3.0f - 1.5f;
  };
  while (out.size() < 96) {
    Basis b{{next(), next(), next()}, {next(), next(), next()}, {next(), next(), next()}};
    // Kept clear of the cut at 1e-8, where the last bits decide the branch.
    if (std::abs(determinant(b)) > 1e-6f) out.push_back(b);
  }
  return out;
}

// Unit normals all round, a longer and a shorter one as stored meshes carry, and the
// zero normal of a mesh streamed without normals.
std::vector<glm::vec3> normals() {
  std::vector<glm::vec3> out = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {0, 1, 0}, {0.5f, -0.25f, 1.0f}, {0.02f, 0.01f, 0.0f},
                                {0, 0, 0}};
  for (float yaw = 11.0f; yaw < 360.0f; yaw += 67.0f) {
    for (float pitch : {-53.0f, 8.0f, 61.0f}) {
      const float y = glm::radians(yaw), p = glm::radians(pitch);
      out.push_back({std::cos(p) * std::cos(y), std::cos(p) * std::sin(y), std::sin(p)});
    }
  }
  return out;
}

using SceneShaders = harness::HarnessTest;

TEST_F(SceneShaders, InstanceNormalsMatchTheReference) {
  harness::Probe plain;
  plain.functions = harness::scene_functions();
  plain.body = instance_normal_body;
  plain.arguments = 4;
  std::vector<glm::vec3> wanted_plain;
  std::vector<glm::vec3> wanted_ghost;
  for (const Basis& b : bases()) {
    for (const glm::vec3& n : normals()) {
      const glm::vec3 turned = reference::instance_normal(b.ax, b.ay, b.az, n);
      // Ghosts shade a unit normal: keep clear of its length cut at 1e-8 as well.
      const float length2 = glm::dot(turned, turned);
      if (length2 > 1e-10f && length2 < 1e-6f) continue;
      plain.cases.push_back({n.x, n.y, n.z, 0.5f});
      plain.cases.push_back({b.ax.x, b.ax.y, b.ax.z, 0});
      plain.cases.push_back({b.ay.x, b.ay.y, b.ay.z, 0});
      plain.cases.push_back({b.az.x, b.az.y, b.az.z, 0});
      wanted_plain.push_back(turned);
      wanted_ghost.push_back(reference::unit_normal(turned));
    }
  }
  // Ghost pipelines move the vertex and make the normal a unit one.
  harness::Probe ghost = plain;
  ghost.constants = {{"ghost_surface", 1}};

  const struct {
    const char* name;
    const harness::Probe& probe;
    const std::vector<glm::vec3>& wanted;
  } rows[] = {{"instance normal", plain, wanted_plain}, {"ghost's unit normal", ghost, wanted_ghost}};
  for (const auto& row : rows) {
    auto values = harness::evaluate(device, row.probe);
    ASSERT_TRUE(values) << row.name << ": " << values.error();
    ASSERT_EQ(values->size(), row.wanted.size()) << row.name;
    int mismatches = 0;
    for (size_t i = 0; i < values->size(); ++i) {
      const glm::vec3 got = xyz((*values)[i]);
      for (int k = 0; k < 3; ++k) {
        if (harness::close(got[k], row.wanted[i][k])) continue;
        if (++mismatches <= 3) {
          const Vec4* a = &row.probe.cases[i * 4];
          ADD_FAILURE() << row.name << " case " << i << " channel " << k << ": " << got[k] << " on the GPU, "
                        << row.wanted[i][k] << " in the reference (normal " << (*a)[0] << ", " << (*a)[1] << ", "
                        << (*a)[2] << "; determinant "
                        << determinant({xyz(a[1]), xyz(a[2]), xyz(a[3])}) << ")";
        }
      }
    }
    EXPECT_EQ(mismatches, 0) << row.name;
  }
}

}  // namespace
}  // namespace tavorin::render

namespace tavorin::render {
namespace {

namespace harness = shader_harness;
namespace reference = shading_reference;

// The scene module's daylight fog over a colour, by day and by night, held against its
// reference with the frame's eye, sun and fog scale set.
TEST_F(SceneShaders, FogMatchesTheReference) {
  reference::DaylightFrame f;
  f.eye = {1200.0f, -3400.0f, 2900.0f};
  f.sun = glm::normalize(glm::vec3(0.35f, 0.25f, 0.9f));
  f.time = 75.0f;
  f.sea_level = -200.0f;
  f.fog_scale = 120000.0f;
  for (const bool night : {false, true}) {
    std::vector<float> frame(272 / 4, 0.0f);
    frame[16] = f.eye.x, frame[17] = f.eye.y, frame[18] = f.eye.z;
    frame[20] = f.sun.x, frame[21] = f.sun.y, frame[22] = f.sun.z, frame[23] = f.time;
    frame[24] = f.sea_level, frame[25] = f.fog_scale, frame[26] = night ? 1.0f : 0.0f;
    auto buffer = harness::uniform_buffer(device, {reinterpret_cast<const uint8_t*>(frame.data()), 272});
    ASSERT_TRUE(buffer) << buffer.error();
    harness::Probe probe;
    probe.functions = harness::scene_functions();
    probe.body = "return vec4<f32>(fogged(a0.xyz, a1.xyz, a0.w), 0.0);";
    probe.arguments = 2;
    probe.resources["frame"] = *buffer;
    for (float dx : {-70000.0f, -130.0f, 450.0f, 21000.0f, 200000.0f}) {
      for (float z : {-200.0f, 35.0f, 2600.0f, 41000.0f}) {
        for (float amount : {0.0f, 0.15f, 1.0f}) {
          probe.cases.push_back({0.2f, 0.4f, 0.1f, amount});
          probe.cases.push_back({1200.0f + dx, -3400.0f + dx * 0.3f, z, 0});
        }
      }
    }
    auto values = harness::evaluate(device, probe);
    ASSERT_TRUE(values) << values.error();
    ASSERT_EQ(values->size(), probe.cases.size() / 2);
    int mismatches = 0;
    for (size_t i = 0; i < values->size(); ++i) {
      const harness::Vec4& a = probe.cases[2 * i];
      const glm::vec3 want = reference::fogged(f, night, harness::xyz(a), harness::xyz(probe.cases[2 * i + 1]), a[3]);
      for (int k = 0; k < 3; ++k) {
        if (harness::close((*values)[i][k], want[k])) continue;
        if (++mismatches <= 3) {
          ADD_FAILURE() << (night ? "night" : "day") << " case " << i << " channel " << k << ": " << (*values)[i][k]
                        << " on the GPU, " << want[k] << " in the reference";
        }
      }
    }
    EXPECT_EQ(mismatches, 0) << (night ? "night" : "day");
  }
}

}  // namespace
}  // namespace tavorin::render
