// The scene module's functions run on the native back end through the shader harness
// and held against their CPU references: the instance transform of normals (upright,
// turned, stretched, sheared, mirrored and degenerate bases, on cases kept off the
// determinant's cut and off the unit normal's length cut, which the reference's own
// tests hold), the daylight fog, the streamed ground and water planes, and the material
// normal.
//
// The scene module takes all four bind groups, so the harness's arguments share the
// last of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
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

// The scene module's daylight fog over a colour, by day and by night, held against its
// reference with the frame's eye, sun and fog scale set.
TEST_F(SceneShaders, FogMatchesTheReference) {
  const reference::DaylightFrame f = harness::probe_daylight();
  for (const bool night : {false, true}) {
    auto buffer = harness::frame_buffer(device, harness::daylight_frame_values(f, night));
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

// The daylight the ground and water probes see, with the storm on.
reference::DaylightFrame plane_frame() {
  reference::DaylightFrame f = harness::probe_daylight();
  f.storm = {1500.0f, -2000.0f, 9000.0f, 1.0f};
  return f;
}

// The frame uniform for a daylight frame and ground setting, by day or by night, with
// shadows and landscape paint off.
Result<gpu::Buffer> plane_frame_buffer(const gpu::Device& device, const reference::DaylightFrame& f, bool night,
                                       const reference::GroundSetting& g) {
  std::vector<float> frame = harness::daylight_frame_values(f, night);
  for (int i = 0; i < 4; ++i) {
    frame[size_t(28 + i)] = g.overlay[i];
    frame[size_t(36 + i)] = g.ground[i];
  }
  return harness::frame_buffer(device, frame);
}

// World points round the eye, near and far, on the beach, on land and high up, inside
// and outside the storm; the eye itself; straight below it at sea level; and sea far
// off, seen at a grazing angle.
std::vector<glm::vec3> plane_points(const reference::DaylightFrame& f) {
  std::vector<glm::vec3> out;
  for (float dx : {-70000.0f, -9000.0f, -130.0f, 450.0f, 21000.0f, 200000.0f}) {
    for (float dy : {-33000.0f, 17.0f, 5200.0f}) {
      for (float z : {-200.0f, 35.0f, 2600.0f, 41000.0f}) out.push_back({f.eye.x + dx, f.eye.y + dy, z});
    }
  }
  out.push_back(f.eye);
  out.push_back({f.eye.x, f.eye.y, f.sea_level});
  out.push_back({f.eye.x + 90000.0f, f.eye.y - 40000.0f, f.sea_level});
  out.push_back({f.eye.x - 3000.0f, f.eye.y + 250000.0f, f.sea_level});
  return out;
}

// Compares the GPU's colours with the reference's, three channels a case, and reports
// the first few mismatches.
void expect_planes_match(const char* name, const std::vector<Vec4>& got, const std::vector<glm::vec3>& wanted) {
  ASSERT_EQ(got.size(), wanted.size()) << name;
  int mismatches = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    for (int k = 0; k < 3; ++k) {
      if (harness::close(got[i][k], wanted[i][k])) continue;
      if (++mismatches <= 3) {
        ADD_FAILURE() << name << " case " << i << " channel " << k << ": " << got[i][k] << " on the GPU, "
                      << wanted[i][k] << " in the reference";
      }
    }
  }
  EXPECT_EQ(mismatches, 0) << name;
}

// One texel, the value a 1 x 1 texture gives at every position.
using Texel = std::array<uint8_t, 4>;

glm::vec4 texel_value(const Texel& t) { return glm::vec4(t[0], t[1], t[2], t[3]) / 255.0f; }

// The streamed landscape's ground, held against its reference on three settings: plain
// procedural ground; grass detail, cliff rock and both reliefs under a green minimap;
// and the grass relief alone under a greyish green minimap at part strength, where the
// grass shows only in part. The minimap's edge runs between the points near the eye.
// Normals run from flat to overhanging, with a zero one (taken as straight up), one
// across the sun, and a long one.
TEST_F(SceneShaders, StreamedGroundMatchesTheReference) {
  const reference::DaylightFrame f = plane_frame();
  const struct {
    const char* name;
    glm::vec4 ground;
    glm::vec4 overlay;
    Texel overlay_texel, detail_texel, cliff_texel, grass_normal_texel, cliff_normal_texel;
  } settings[] = {
      {"plain ground",
       {0.0f, 512.0f, 0.0f, 0.0f},
       {0.0f, 0.0f, 1.0f, 0.0f},
       {},
       {},
       {},
       {128, 128, 0, 0},
       {128, 128, 0, 0}},
      {"grass, cliffs and relief under a green minimap",
       {0.8f, 256.0f, 0.9f, 3.0f},
       {f.eye.x + 200.0f, f.eye.y - 20000.0f, 60000.0f, 1.0f},
       {20, 50, 15, 255},
       {90, 160, 70, 200},
       {120, 110, 100, 255},
       {170, 90, 255, 255},
       {60, 200, 255, 255}},
      {"grass relief alone under a greyish green minimap",
       {1.0f, 512.0f, 1.0f, 1.0f},
       {f.eye.x + 200.0f, f.eye.y - 20000.0f, 60000.0f, 0.7f},
       {60, 70, 50, 255},
       {90, 160, 70, 255},
       {120, 110, 100, 255},
       {40, 220, 255, 255},
       {60, 200, 255, 255}},
  };
  const glm::vec3 across_sun = glm::normalize(glm::cross(f.sun, glm::vec3(0.0f, 0.0f, 1.0f)));
  std::vector<glm::vec3> normals = {{0, 0, 1},       {0.25f, -0.075f, 1},  {0.6f, -0.18f, 1}, {1.4f, -0.42f, 1},
                                    {1, 0, 0},       {0.2f, 0.1f, -1},     {0, 0, 0},         {0, 0, 3},
                                    across_sun};
  const glm::vec3 tints[] = {{1, 1, 1}, {0.7f, 1.1f, 1.4f}};

  for (const auto& row : settings) {
    reference::GroundSetting g;
    g.ground = row.ground;
    g.overlay = row.overlay;
    g.overlay_texel = texel_value(row.overlay_texel);
    g.detail_texel = texel_value(row.detail_texel);
    g.cliff_texel = texel_value(row.cliff_texel);
    g.grass_normal_texel = texel_value(row.grass_normal_texel);
    g.cliff_normal_texel = texel_value(row.cliff_normal_texel);
    auto frame = plane_frame_buffer(device, f, false, g);
    ASSERT_TRUE(frame) << frame.error();
    harness::Probe probe;
    probe.functions = harness::scene_functions();
    probe.body = "return vec4<f32>(streamed_ground_color(a0.xyz, a1.xyz, a2.xyz), 0.0);";
    probe.arguments = 3;
    probe.resources["frame"] = *frame;
    const std::pair<const char*, const Texel*> textures[] = {{"overlay_texture", &row.overlay_texel},
                                                             {"ground_texture", &row.detail_texel},
                                                             {"cliff_texture", &row.cliff_texel},
                                                             {"grass_normal", &row.grass_normal_texel},
                                                             {"cliff_normal", &row.cliff_normal_texel}};
    for (const auto& [name, texel] : textures) {
      auto view = harness::texture_view(device, 1, 1, gpu::TextureFormat::RGBA8Unorm, *texel);
      ASSERT_TRUE(view) << view.error();
      probe.resources[name] = *view;
    }
    std::vector<glm::vec3> wanted;
    for (const glm::vec3& p : plane_points(f)) {
      for (const glm::vec3& n : normals) {
        for (const glm::vec3& tint : tints) {
          probe.cases.push_back({p.x, p.y, p.z, 0});
          probe.cases.push_back({n.x, n.y, n.z, 0});
          probe.cases.push_back({tint.x, tint.y, tint.z, 0});
          wanted.push_back(reference::streamed_ground_color(f, g, p, n, tint));
        }
      }
    }
    auto values = harness::evaluate(device, probe);
    ASSERT_TRUE(values) << row.name << ": " << values.error();
    expect_planes_match(row.name, *values, wanted);
  }
}

// Water planes: the sea at points near and far, at the eye, straight below it and at
// grazing angles, inside and outside the storm, by day and by night (unfogged).
TEST_F(SceneShaders, WaterPlanesMatchTheReference) {
  const reference::DaylightFrame f = plane_frame();
  for (const bool night : {false, true}) {
    auto frame = plane_frame_buffer(device, f, night, {});
    ASSERT_TRUE(frame) << frame.error();
    harness::Probe probe;
    probe.functions = harness::scene_functions();
    probe.body = "return vec4<f32>(water_plane_color(a0.xyz), 0.0);";
    probe.resources["frame"] = *frame;
    std::vector<glm::vec3> wanted;
    for (const glm::vec3& p : plane_points(f)) {
      probe.cases.push_back({p.x, p.y, p.z, 0});
      wanted.push_back(reference::water_plane_color(f, night, p));
    }
    auto values = harness::evaluate(device, probe);
    ASSERT_TRUE(values) << values.error();
    expect_planes_match(night ? "water by night" : "water by day", *values, wanted);
  }
}

// The cell where a case laid over a 2 x 2 block of the grid is read: the block's
// top-left one.
size_t block_cell(size_t index) {
  const size_t per_row = harness::grid_columns / 2;
  return (index / per_row) * 2 * harness::grid_columns + (index % per_row) * 2;
}

// Lays each case (`arguments` values) over a 2 x 2 block of cells, so that the screen
// derivatives of a block see one case, filling the last rows with the last case.
std::vector<Vec4> block_cases(const std::vector<Vec4>& cases, uint32_t arguments) {
  const size_t count = cases.size() / arguments;
  const size_t per_row = harness::grid_columns / 2;
  const size_t cells = (count + per_row - 1) / per_row * 2 * harness::grid_columns;
  std::vector<Vec4> out;
  for (size_t cell = 0; cell < cells; ++cell) {
    const size_t x = cell % harness::grid_columns, y = cell / harness::grid_columns;
    const size_t index = std::min((y / 2) * per_row + x / 2, count - 1);
    for (uint32_t a = 0; a < arguments; ++a) out.push_back(cases[index * arguments + a]);
  }
  return out;
}

// The material normal: each case's world position and uv move across its 2 x 2 block
// by the case's screen derivatives, and its surface-normal texel is one of an atlas,
// read at the texel's centre in the block's top-left cell. Texels of alpha 0, full,
// partial and 127/255 strength and of two channels (128/255, blue ignored, also beyond
// the unit circle); frames from above, mirrored, turned, at a grazing angle and on a
// wall, and without a frame (constant uv, or uv axes in line); normals upright, tilted,
// downward, zero (taken as straight up) and long.
TEST_F(SceneShaders, MaterialNormalsMatchTheReference) {
  const std::vector<Texel> texels = {{200, 60, 255, 0},    {191, 64, 255, 255}, {230, 128, 20, 128},
                                     {255, 255, 0, 128},   {255, 128, 128, 127}, {40, 210, 180, 90},
                                     {128, 128, 255, 255}, {0, 255, 128, 255}};
  std::vector<uint8_t> atlas;
  for (const Texel& t : texels) atlas.insert(atlas.end(), t.begin(), t.end());
  auto atlas_view = harness::texture_view(device, uint32_t(texels.size()), 1, gpu::TextureFormat::RGBA8Unorm, atlas);
  ASSERT_TRUE(atlas_view) << atlas_view.error();
  auto nearest = device.create_sampler({.label = "material normal atlas"});
  ASSERT_TRUE(nearest) << nearest.error();

  // Texture steps in powers of two keep the uv's derivatives exact.
  const float s = 1.0f / 64.0f;
  const reference::ScreenDerivatives frames[] = {
      {{1, 0, 0}, {0, 1, 0}, {s, 0}, {0, s}},                   // a floor from above
      {{1, 0, 0}, {0, 1, 0}, {-s, 0}, {0, s}},                  // mirrored in u
      {{0.8f, 0.6f, 0}, {-0.6f, 0.8f, 0.1f}, {0.02f, 0.011f}, {-0.007f, 0.03f}},  // turned and stretched
      {{1, 0, 0}, {0, 350, -0.5f}, {s, 0}, {0, 4 * s}},         // a floor at a grazing angle
      {{0, 1, 0}, {0, 0, -1}, {s, 0}, {0, s}},                  // a wall
      {{1, 0, 0}, {0, 1, 0}, {0, 0}, {0, 0}},                   // constant uv
      {{1, 0, 0}, {0, 1, 0}, {s, 2 * s}, {2 * s, 4 * s}},       // uv axes in line
  };
  const glm::vec3 normals[] = {{0, 0, 1}, {0.3f, -0.2f, 0.9f}, {0, 0, -1}, {1, 0, 0.2f}, {0, -0.7f, 0.7f},
                               {0, 0, 0}, {0, 0, 4}};

  std::vector<Vec4> cases;
  std::vector<glm::vec3> wanted;
  for (size_t t = 0; t < texels.size(); ++t) {
    const glm::vec2 uv((float(t) + 0.5f) / float(texels.size()), 0.5f);
    for (const reference::ScreenDerivatives& d : frames) {
      // What the GPU's differences of uv give: exact for the powers of two.
      reference::ScreenDerivatives seen = d;
      seen.uv_dx = (uv + d.uv_dx) - uv;
      seen.uv_dy = (uv + d.uv_dy) - uv;
      for (const glm::vec3& n : normals) {
        cases.push_back({n.x, n.y, n.z, 0});
        cases.push_back({d.dx.x, d.dx.y, d.dx.z, 0});
        cases.push_back({d.dy.x, d.dy.y, d.dy.z, 0});
        cases.push_back({uv.x, uv.y, 0, 0});
        cases.push_back({d.uv_dx.x, d.uv_dx.y, d.uv_dy.x, d.uv_dy.y});
        wanted.push_back(reference::material_normal(texel_value(texels[t]), n, seen));
      }
    }
  }
  harness::Probe probe;
  probe.functions = harness::scene_functions();
  probe.body = R"(
    let corner = vec2<f32>(harness_cell % vec2<i32>(2));
    var surface: Out;
    surface.world = a1.xyz * corner.x + a2.xyz * corner.y;
    surface.uv = a3.xy + a4.xy * corner.x + a4.zw * corner.y;
    surface.normal = a0.xyz;
    return vec4<f32>(material_normal(surface), 0.0);
  )";
  probe.arguments = 5;
  probe.cases = block_cases(cases, probe.arguments);
  probe.resources["surface_normal"] = *atlas_view;
  probe.resources["albedo_sampler"] = *nearest;
  auto values = harness::evaluate(device, probe);
  ASSERT_TRUE(values) << values.error();
  std::vector<Vec4> read;
  for (size_t i = 0; i < wanted.size(); ++i) read.push_back((*values)[block_cell(i)]);
  expect_planes_match("material_normal", read, wanted);
}

}  // namespace
}  // namespace tavorin::render
