// The scene module's lobby functions run on the native back end through the shader
// harness, each held against its CPU reference: the black-body colour, the light
// colours, the sky's irradiance, the light shapes, the specular and coat response, the
// whole light sum under several pad states, the pad hover, the pad material and its
// lighting, the table lookups past their ends, and the effects' motions and fades.
// Inputs are kept off the exact thresholds (the references' own tests hold those).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "render/harness_fixture.hpp"
#include "render/shading_reference/lobby.hpp"

namespace tavorin::render {
namespace {

namespace harness = shader_harness;
namespace reference = shading_reference;
using harness::Vec4;
using harness::xyz;

// The lobby camera, in the world.
const glm::vec3 lobby_eye(-10.0f, 425992.5f, 90.45f);

// One function of the module: its body, its inputs, its reference and how closely the
// GPU must follow it.
struct LobbyRow {
  // Shown in the failure trace, so rows that test different outputs of one function carry
  // different names.
  const char* name;
  // Shader text that reads the case's vectors as a0, a1 and so on, and returns a vec4 even when
  // fewer channels matter.
  std::string body;
  // How many vectors make up one case. It must agree with the highest a-number in the body and
  // with the way the cases were pushed.
  uint32_t arguments;
  // Cases lie flat, one after another: with 3 arguments, case 2 is made of entries 6, 7 and 8. The
  // length has to be a multiple of the argument count.
  std::vector<Vec4> cases;
  // Gets a pointer to the first vector of its case, so a[1] here is a1 in the body. Reading past
  // the argument count would run into the next case.
  std::function<Vec4(const Vec4* arguments)> reference;
  // Channels from this number on are ignored; the bodies pad them with zeros.
  int channels;
  // Tolerances handed to the harness comparison. Rows with long sums or large coordinates widen
  // them, and the table lookups set both to 0.
  float relative = 1e-4f;
  float absolute = 1e-5f;
};

// The fourth channel is free for a scalar, which many cases use to pack a flag or a coat value
// beside a vector.
Vec4 vec4_of(glm::vec3 v, float w = 0.0f) { return {v.x, v.y, v.z, w}; }

// Unit normals spread over the sphere, the axes among them.
std::vector<glm::vec3> spread_normals(int count) {
  // The four axis directions come on top of the count, so a request for 12 gives 16 normals.
  std::vector<glm::vec3> out = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {0, -1, 0}};
  for (int i = 0; i < count; ++i) {
    // Heights step evenly through the middles of equal bands, so the poles are not repeated: a
    // count of 6 runs from 0.833 down to -0.833.
    const float z = 1.0f - 2.0f * (float(i) + 0.5f) / float(count);
    // Rounding could push the difference just below 0, where the square root would give NaN.
    const float r = std::sqrt(std::max(1.0f - z * z, 0.0f));
    // Turning by the golden angle, in radians, keeps successive points from lining up.
    const float a = float(i) * 2.3999632f;
    out.push_back({r * std::cos(a), r * std::sin(a), z});
  }
  return out;
}

// World points over the lobby floor and around the pads and their lights.
std::vector<glm::vec3> lobby_points() {
  // Six by five by three positions give 90 points. They are written in the lobby's own coordinates
  // and moved into the world by the offset.
  std::vector<glm::vec3> out;
  for (float x : {-250.0f, -121.0f, -7.0f, 61.0f, 131.0f, 259.0f}) {
    for (float y : {124881.0f, 125152.0f, 125302.0f, 125421.0f, 125561.0f}) {
      for (float z : {0.5f, 31.0f, 123.0f}) out.push_back(glm::vec3(x, y, z) + reference::lobby_offset);
    }
  }
  return out;
}

// Fixture for the rows below: lobby_frame builds the uniform that the light and pad functions
// read, and check runs one row on the GPU and compares it with the CPU reference, case by case.
class LobbyShaders : public harness::HarnessTest {
 protected:
  // A frame uniform for the lobby at night: the lobby camera, the moon, shadows off,
  // `pads_shown` in eye.w and `hovered` in lobby_lights.x.
  harness::Resource lobby_frame(const reference::LobbyFrame& f, float time = 0.0f) {
    // 272 bytes are 68 floats. They start at zero, so whatever is not set below, shadows among it,
    // stays off. The indices that follow are float positions and must match the shader's frame
    // layout; float 16, for instance, is byte 64.
    std::vector<float> frame(272 / 4, 0.0f);
    frame[16] = lobby_eye.x, frame[17] = lobby_eye.y, frame[18] = lobby_eye.z, frame[19] = f.pads_shown;
    // The sun direction and the time share one vector. The reference gets the same direction from
    // f, so both sides light from the same side.
    frame[20] = f.sun.x, frame[21] = f.sun.y, frame[22] = f.sun.z, frame[23] = time;
    frame[26] = 1.0f;  // night
    frame[64] = f.hovered;
    auto buffer = harness::uniform_buffer(device, {reinterpret_cast<const uint8_t*>(frame.data()), 272});
    // A function that returns a resource cannot use ASSERT, so a failed buffer is reported here
    // and an empty resource returned.
    EXPECT_TRUE(buffer) << buffer.error();
    return buffer ? harness::Resource(*buffer) : harness::Resource();
  }

  // Evaluates all cases of a row in one probe, then walks the results beside the reference.
  // Resource names must be those of the shader module's bindings, and a row that reads no binding
  // can pass an empty map.
  void check(const LobbyRow& row, const std::map<std::string, harness::Resource>& resources) {
    SCOPED_TRACE(row.name);
    harness::Probe probe;
    probe.functions = harness::scene_functions();
    probe.body = row.body;
    probe.arguments = row.arguments;
    probe.cases = row.cases;
    probe.resources = resources;
    auto values = harness::evaluate(device, probe);
    ASSERT_TRUE(values) << values.error();
    // One result per case, not per vector. Without this check a short result would leave the last
    // cases uncompared.
    ASSERT_EQ(values->size(), row.cases.size() / row.arguments);
    // Limits the output when a function is wrong everywhere. The limit is tested between cases, so
    // a case that starts with five misses still reports its remaining channels: up to eight misses
    // for three channels.
    int misses = 0;
    for (size_t i = 0; i < values->size() && misses < 6; ++i) {
      const Vec4 expected = row.reference(&row.cases[i * row.arguments]);
      for (int channel = 0; channel < row.channels; ++channel) {
        const float got = (*values)[i][channel];
        if (harness::close(got, expected[channel], row.relative, row.absolute)) continue;
        ++misses;
        std::string inputs;
        // Prints every vector of the failing case, so the inputs can be put straight into the
        // reference for debugging.
        for (uint32_t a = 0; a < row.arguments; ++a) {
          for (float v : row.cases[i * row.arguments + a]) inputs += std::to_string(v) + " ";
        }
        ADD_FAILURE() << "case " << i << " (" << inputs << ") channel " << channel << ": gpu " << got << ", cpu "
                      << expected[channel];
      }
    }
  }
};

// Holds the colour helpers and the light falloffs to the reference. The first three rows take one
// vector per case; the light row takes three and carries its light data inside the shader text.
TEST_F(LobbyShaders, ColoursSkyAndLightShapesMatchTheReference) {
  std::vector<Vec4> kelvins;
  for (float t :
       {400.0f, 1000.0f, 1700.0f, 2856.0f, 4100.0f, 5500.0f, 6500.0f, 7842.201f, 12000.0f, 15000.0f, 31000.0f}) {
    kelvins.push_back({t, 0, 0, 0});
  }
  std::vector<Vec4> bytes;
  // 18 triples whose channels move differently, so swapped channels show: c = 45 gives 45, 210 and
  // 59, the last being 315 less 256.
  for (float c = 0; c <= 255; c += 15) bytes.push_back({c, 255 - c, std::fmod(c * 7, 256.0f), 0});
  std::vector<Vec4> normals;
  for (const glm::vec3& n : spread_normals(40)) normals.push_back(vec4_of(n));

  // Point and spot lights of the table seen from points around them, some beyond
  // their radius, some behind their cone, one at a spot's own position.
  const auto& lights = reference::lobby_fixed_lights();
  std::vector<Vec4> shapes;  // light index, then world, then normal
  // Six plus the four axes, so ten directions. With three distances and the light's own position,
  // each light gets 31 cases.
  const auto spread = spread_normals(6);
  for (size_t l = 0; l < lights.size(); ++l) {
    const glm::vec3 at = lights[l].position + reference::lobby_offset;
    int k = 0;
    for (const glm::vec3& d : spread) {
      // Fractions of the light's radius: two inside it and one beyond, where the falloff has to
      // end.
      for (float reach : {0.31f, 0.77f, 1.2f}) {
        const glm::vec3 world = at + d * (lights[l].radius * reach);
        shapes.push_back({float(l), 0, 0, 0});
        shapes.push_back(vec4_of(world));
        // The counter runs on over the distances too, so the surface normal is not tied to the
        // direction from the light, and lit as well as turned-away surfaces occur.
        shapes.push_back(vec4_of(spread[size_t(k++) % spread.size()]));
      }
    }
    // Here the vector to the light has no length, which a careless normalize would turn into NaN.
    shapes.push_back({float(l), 0, 0, 0});
    shapes.push_back(vec4_of(at));
    shapes.push_back(vec4_of({0, 0, 1}));
  }
  // The body picks the light's numbers from a table the test writes into the text.
  std::string table = "  var p = array<vec4<f32>, 17>(";
  // The three arrays are declared with 17 entries and filled from the light table, so a change in
  // the number of lights must be made in these declarations as well, or the shader will not
  // compile.
  std::string shape = "  var s = array<vec4<f32>, 17>(";
  std::string tint = "  var c = array<vec4<f32>, 17>(";
  for (size_t l = 0; l < lights.size(); ++l) {
    const auto& light = lights[l];
    // std::to_string writes six decimals, so the shader gets slightly rounded numbers. The
    // reference rounds its copies the same way through as_text.
    auto v = [](float a, float b, float c, float d) {
      return "vec4<f32>(" + std::to_string(a) + ", " + std::to_string(b) + ", " + std::to_string(c) + ", " +
             std::to_string(d) + ")";
    };
    // The last entry closes the array constructor and its statement instead of adding a comma.
    const char* comma = l + 1 < lights.size() ? ", " : ");\n";
    table += v(light.position.x, light.position.y, light.position.z, light.radius) + comma;
    shape += v(light.rotation.x, light.rotation.y, light.inner, light.outer) + comma;
    // The sign of w tells the kinds apart: point lights store their intensity negated and spot
    // lights as it is. This needs intensities above 0, because a negated 0 is not below 0 and
    // would take the spot branch.
    tint += v(light.color.r, light.color.g, light.color.b, light.spot ? light.intensity : -light.intensity) + comma;
  }
  // a0.x picks the light, a1 is the world point and a2 the normal. Light positions go in without
  // the lobby offset, though the points have it added, and the reference is called in the same
  // way.
  const std::string shape_body =
      table + shape + tint +
      "  let i = u32(a0.x);\n"
      "  if (c[i].w < 0.0) {\n"
      "    return vec4<f32>(lobby_local_light(a1.xyz, a2.xyz, p[i].xyz, p[i].w, -c[i].w, "
      "c[i].xyz), 0.0);\n"
      "  }\n"
      "  return vec4<f32>(lobby_spot_light(a1.xyz, a2.xyz, p[i].xyz, s[i].xy, p[i].w, c[i].w, "
      "s[i].z, s[i].w, c[i].xyz), 0.0);";
  // The shader's numbers went through text; the reference takes them the same way.
  auto as_text = [](float v) { return std::stof(std::to_string(v)); };

  const LobbyRow rows[] = {
      {"lobby_temperature", "return vec4<f32>(lobby_temperature(a0.x), 0.0);", 1, kelvins,
       [](const Vec4* a) { return vec4_of(reference::lobby_temperature(a[0][0])); }, 3},
      {"lobby_light_color", "return vec4<f32>(lobby_light_color(a0.xyz), 0.0);", 1, bytes,
       [](const Vec4* a) { return vec4_of(reference::lobby_light_color(xyz(a[0]))); }, 3},
      {"lobby_sky_diffuse", "return vec4<f32>(lobby_sky_diffuse(a0.xyz), 0.0);", 1, normals,
       [](const Vec4* a) { return vec4_of(reference::lobby_sky_diffuse(xyz(a[0]))); }, 3},
      {"light shapes", shape_body, 3, shapes,
       [&](const Vec4* a) {
         // The index was stored as a float and is a small whole number, so the conversion is
         // exact.
         const auto& light = lights[size_t(a[0][0])];
         const glm::vec3 position(as_text(light.position.x), as_text(light.position.y), as_text(light.position.z));
         const glm::vec3 color(as_text(light.color.r), as_text(light.color.g), as_text(light.color.b));
         const float radius = as_text(light.radius), intensity = as_text(light.intensity);
         // The same choice as the sign test in the shader body, made here from the table's own
         // flag.
         if (!light.spot)
           return vec4_of(reference::lobby_local_light(xyz(a[1]), xyz(a[2]), position, radius, intensity, color));
         return vec4_of(reference::lobby_spot_light(xyz(a[1]), xyz(a[2]), position,
                                                    {as_text(light.rotation.x), as_text(light.rotation.y)}, radius,
                                                    intensity, as_text(light.inner), as_text(light.outer), color));
       },
       3, 1e-3f, 1e-5f},
  };
  // A default lobby state serves all four rows; one buffer is built and bound for each of them.
  const auto frame = lobby_frame({});
  for (const LobbyRow& row : rows) check(row, {{"frame", frame}});
}

// Goes from the parts to the whole: the specular term, then the response to one light direction,
// then the sum over the lobby's lights, which is repeated for several pad states.
TEST_F(LobbyShaders, SpecularCoatAndTheWholeLightSumMatchTheReference) {
  // 16 normals times four roughness values give 64 cases for each of the two lists.
  const auto normals = spread_normals(12);
  std::vector<Vec4> specular;  // n, v, l, (roughness, f0 grey, f0 green)
  std::vector<Vec4> response;  // n, l, view, (diffuse, roughness), (specular, coat)
  int k = 0;
  for (const glm::vec3& n : normals) {
    for (float roughness : {0.0f, 0.23f, 0.61f, 1.0f}) {
      // The normal is tilted by a shorter vector, so the sum cannot vanish and stays on the
      // normal's side: its dot product with n is at least 1 - 0.8 = 0.2, and 0.1 for the light
      // direction below.
      const glm::vec3 v = glm::normalize(n + normals[size_t(k + 3) % normals.size()] * 0.8f);
      const glm::vec3 l = glm::normalize(n + normals[size_t(k + 7) % normals.size()] * 0.9f);
      // Every third case has a very low green reflectance, so the channels do not all behave
      // alike.
      const float green = k % 3 == 0 ? 0.01f : 0.04f;
      specular.push_back(vec4_of(n));
      specular.push_back(vec4_of(v));
      specular.push_back(vec4_of(l));
      // The body uses y for red and blue and z for green. Red and blue alternate between 0.04 and
      // 0.34.
      specular.push_back({roughness, 0.04f + 0.3f * float(k % 2), green, 0});
      response.push_back(vec4_of(n));
      response.push_back(vec4_of(l));
      response.push_back(vec4_of(v));
      response.push_back({0.4f, 0.3f, 0.2f, roughness});
      // Coat runs over 0, 0.25, 0.5, 0.75 and 1, with every fourth case forced to 0 so that
      // uncoated surfaces are well covered: k = 9 gives 1 and k = 8 gives 0.
      response.push_back({0.04f, green, 0.5f, k % 4 == 0 ? 0.0f : 0.25f * float(k % 5)});
      ++k;
    }
  }
  // The light sum at lobby points with a plain irradiance query and with a pad-like
  // response, per point: world, (normal, enabled).
  std::vector<Vec4> sum;
  const auto points = lobby_points();
  for (size_t i = 0; i < points.size(); ++i) {
    const glm::vec3 n = normals[i % normals.size()];
    sum.push_back(vec4_of(points[i]));
    // A unit normal plus 1.2 upward keeps a height of at least 0.2, so the surface faces up and
    // the normalize has a length to work with. The w flag alternates between 0 and 1 and selects
    // whether the response is enabled.
    sum.push_back(vec4_of(glm::normalize(n + glm::vec3(0, 0, 1.2f)), float(i % 2)));
  }
  // The constants of this response are repeated in the reference below; the two must change
  // together. The view vector is taken from the eye in the frame uniform, which lobby_frame fills
  // from lobby_eye.
  const std::string sum_body =
      "  let response = LobbySurfaceResponse(vec3<f32>(0.3, 0.25, 0.2), vec3<f32>(0.05, 0.04, 0.06),\n"
      "      normalize(frame.eye.xyz - a0.xyz), 0.35, 0.6, a1.w > 0.5);\n"
      "  return vec4<f32>(lobby_surface_lighting(response, a0.xyz, a1.xyz), 0.0);";
  auto sum_reference = [](const reference::LobbyFrame& f) {
    // Captures the state by value, because the returned function outlives this call and is kept in
    // a row.
    return [f](const Vec4* a) {
      const reference::SurfaceResponse r{
          {0.3f, 0.25f, 0.2f}, {0.05f, 0.04f, 0.06f}, glm::normalize(lobby_eye - xyz(a[0])), 0.35f, 0.6f,
          a[1][3] > 0.5f};
      return vec4_of(reference::lobby_surface_lighting(f, r, xyz(a[0]), xyz(a[1])));
    };
  };

  const LobbyRow rows[] = {
      {"lobby_microfacet_specular",
       "return vec4<f32>(lobby_microfacet_specular(a0.xyz, a1.xyz, a2.xyz, a3.x, vec3<f32>(a3.y, a3.z, a3.y)), 0.0);",
       4, specular,
       [](const Vec4* a) {
         // Builds the reflectance as y, z, y, just as the shader body does.
         return vec4_of(reference::lobby_microfacet_specular(xyz(a[0]), xyz(a[1]), xyz(a[2]), a[3][0],
                                                             {a[3][1], a[3][2], a[3][1]}));
       },
       3, 1e-3f, 1e-6f},
      {"lobby_light_response",
       "  let response = LobbySurfaceResponse(vec3<f32>(a3.xyz), vec3<f32>(a4.xyz), a2.xyz, a3.w, a4.w, true);\n"
       "  return vec4<f32>(lobby_light_response(response, a0.xyz, a1.xyz), 0.0);",
       5, response,
       [](const Vec4* a) {
         // The fields follow the order of the shader's constructor: diffuse, specular, view,
         // roughness, coat, enabled. Roughness rides in w of the diffuse vector and coat in w of
         // the specular one.
         const reference::SurfaceResponse r{xyz(a[3]), xyz(a[4]), xyz(a[2]), a[3][3], a[4][3], true};
         return vec4_of(reference::lobby_light_response(r, xyz(a[0]), xyz(a[1])));
       },
       3, 1e-3f, 1e-6f},
  };
  const auto plain = lobby_frame({});
  for (const LobbyRow& row : rows) check(row, {{"frame", plain}});

  // No pad on; the first two shown and the last hovered; all four shown and the
  // second hovered.
  const reference::LobbyFrame states[] = {{0, -1}, {2, 3}, {4, 1.2f}};
  // Each state gets a uniform of its own, and the reference receives the same state, so a pad
  // whose lights are switched differently on the two sides shows up. The wider tolerance leaves
  // room for rounding gathered over the sum.
  for (const reference::LobbyFrame& f : states) {
    SCOPED_TRACE("pads shown " + std::to_string(f.pads_shown) + ", hovered " + std::to_string(f.hovered));
    check({"lobby_surface_lighting", sum_body, 2, sum, sum_reference(f), 3, 2e-3f, 1e-4f}, {{"frame", lobby_frame(f)}});
  }
}

// Covers a pad from its hover test through normal, material and emission to its final lighting.
// The material cases are packed into vectors once and unpacked in two places, pad_of and
// material_call, which must agree.
TEST_F(LobbyShaders, PadsMatchTheReference) {
  // The hover: points near each pad and between them, for each hovered index.
  std::vector<Vec4> hover;
  // Three points for each of the four pads: the origin itself, one high above it and one off to
  // the side.
  for (int pad = 0; pad < 4; ++pad) {
    for (const glm::vec3& d : {glm::vec3(0), glm::vec3(40, -30, 200), glm::vec3(-70, 55, 0)}) {
      hover.push_back(vec4_of(reference::lobby_pad_origin(pad) + reference::lobby_offset + d));
    }
  }
  // The material over a spread of inputs: (base, occupied), (emission, selected),
  // mask, (red, green, mouseover, gradient), (nv).
  std::vector<Vec4> material;
  // A fixed seed gives the same inputs on every run, so a failure can be repeated.
  uint32_t state = 977;
  auto next = [&] {
    // The unsigned product wraps at 32 bits, which is well defined and part of how the sequence is
    // made.
    state = state * 1664525u + 1013904223u;
    // The upper 24 bits divided by 2 to the 24th: from 0 up to but not including 1, and exact,
    // since a float holds 24 bits.
    return float(state >> 8) / float(1u << 24);
  };
  for (int i = 0; i < 48; ++i) {
    // Two of every four cases pin the green mask to its ends, 1 and 0, and the rest draw a value.
    // Since that draw is conditional, changing the pattern shifts every later random input.
    const float green = i % 4 == 0 ? 1.0f : (i % 4 == 1 ? 0.0f : next());
    const float red = i % 5 == 0 ? 1.0f : (i % 3 == 0 ? next() : 0.0f);
    const float hovered = i % 2 == 0 ? 1.0f : 0.0f;
    // w packs two things: 0 or at least 1 for the pad's state, and the part above 1 as a fraction.
    // The unpacking clamps w - 1, so 0 and 1 both give 0 and 1.5 gives 0.5. The braces evaluate
    // from left to right, so the draws keep their order.
    material.push_back({next() * 0.3f, next() * 0.3f, next() * 0.3f, i % 3 == 0 ? 0.0f : 1.0f + next()});
    material.push_back({next(), next(), next(), hovered});
    material.push_back({next(), next(), next(), next()});
    // The hover flag goes in a second time as the mouseover input, so both agree within a case.
    material.push_back({red, green, hovered, next() * 1.6f});
    // Keeps the view cosine between 0.02 and 0.98, away from both ends.
    material.push_back({0.02f + next() * 0.96f, 0, 0, 0});
  }
  auto pad_of = [](const Vec4* a) {
    // Reads the five vectors of a case in the same places as the shader text below. A change to
    // the packing has to be made in both.
    return reference::native_pad_material(xyz(a[0]), xyz(a[1]), {a[2][0], a[2][1], a[2][2], a[2][3]},
                                          {a[3][0], a[3][1]}, std::clamp(a[0][3] - 1.0f, 0.0f, 1.0f), a[1][3], a[3][2],
                                          a[3][3], a[4][0]);
  };
  const std::string material_call =
      "  let pad = native_pad_material(a0.xyz, a1.xyz, a2, a3.xy, clamp(a0.w - 1.0, 0.0, 1.0), a1.w, a3.z, a3.w, "
      "a4.x);\n";
  // The material's lighting at pad points: the five material inputs, then world and
  // normal.
  std::vector<Vec4> lit;
  // Six vectors per case, taken from the first 24 of the 48 material cases.
  for (int i = 0; i < 24; ++i) {
    // Copies four of the five vectors and leaves out the view cosine, which this row works out
    // from the eye, the point and the normal.
    lit.insert(lit.end(), material.begin() + i * 5, material.begin() + i * 5 + 4);
    const int pad = i % 4;
    const glm::vec3 world = reference::lobby_pad_origin(pad) + reference::lobby_offset +
                            glm::vec3(float(i % 5) * 17.0f - 40.0f, float(i % 3) * 23.0f - 30.0f, 3.0f);
    lit.push_back(vec4_of(world));
    // Tilts the normal by at most 0.1 and 0.15 sideways, so the surfaces stay nearly flat like the
    // top of a pad.
    lit.push_back(vec4_of(glm::normalize(glm::vec3(0.1f * float(i % 3) - 0.1f, 0.05f * float(i % 4), 1.0f))));
  }
  // Two pads shown and the one at index 2 hovered, under a normalized sun direction. The same f
  // fills the uniform and feeds the references, which capture it by reference.
  const reference::LobbyFrame f{2, 2, glm::normalize(glm::vec3(0.19f, -0.96f, 0.2f))};
  std::vector<Vec4> brdf;
  for (float r : {0.0001f, 0.1f, 0.4f, 0.75f, 1.0f}) {
    // The comma makes both pushes the body of the loop, so each case gets its colour and then its
    // roughness and view cosine. Five by four values give 20 cases.
    for (float nv : {0.0f, 0.2f, 0.55f, 1.0f}) brdf.push_back({0.04f, 0.5f, 0.9f, 0}), brdf.push_back({r, nv, 0, 0});
  }
  std::vector<Vec4> normals;
  // 0.125 is exact in binary, so the loop does reach 1.0: nine steps with three strengths, 27
  // cases.
  for (float r = 0.0f; r <= 1.0f; r += 0.125f) {
    for (float g : {0.0f, 0.37f, 1.0f}) normals.push_back({r, 1.0f - r * 0.5f, g, 0});
  }

  const LobbyRow rows[] = {
      {"lobby_pad_hovered", "return vec4<f32>(lobby_pad_hovered(a0.xyz), 0.0, 0.0, 0.0);", 1, hover,
       [&](const Vec4* a) {
         return Vec4{reference::lobby_pad_hovered(f, xyz(a[0])), 0, 0, 0};
       },
       1},
      {"native_pad_normal", "return vec4<f32>(native_pad_normal(a0.xy, a0.z), 0.0);", 1, normals,
       [](const Vec4* a) {
         return vec4_of(reference::native_pad_normal({a[0][0], a[0][1]}, a[0][2]));
       },
       3, 1e-4f, 1e-6f},
      {"native_pad_material base and coat", material_call + "  return vec4<f32>(pad.base, pad.coat);", 5, material,
       [&](const Vec4* a) {
         // The material is checked in three rows because one probe returns four channels and the
         // material has ten: base with coat here, then emission, then surface.
         const auto pad = pad_of(a);
         return vec4_of(pad.base, pad.coat);
       },
       4, 1e-4f, 1e-6f},
      {"native_pad_material emission", material_call + "  return vec4<f32>(pad.emission, 0.0);", 5, material,
       [&](const Vec4* a) { return vec4_of(pad_of(a).emission); }, 3, 1e-4f, 1e-6f},
      {"native_pad_material surface", material_call + "  return vec4<f32>(pad.surface, 0.0);", 5, material,
       [&](const Vec4* a) { return vec4_of(pad_of(a).surface); }, 3, 1e-4f, 1e-6f},
      {"lobby_pad_light",
       "  let view = normalize(frame.eye.xyz - a4.xyz);\n"
       "  let nv = clamp(dot(a5.xyz, view), 0.0, 1.0);\n"
       "  let pad = native_pad_material(a0.xyz, a1.xyz, a2, a3.xy, clamp(a0.w - 1.0, 0.0, 1.0), a1.w, a3.z, a3.w, "
       "nv);\n"
       "  return vec4<f32>(lobby_pad_light(lobby_pad_response(pad, view), a4.xyz, a5.xyz, 1.0), 0.0);",
       6, lit,
       [&](const Vec4* a) {
         // The view and its cosine are worked out as in the shader body, with the same clamp for
         // normals that face away from the eye.
         const glm::vec3 view = glm::normalize(lobby_eye - xyz(a[4]));
         const float nv = std::clamp(glm::dot(xyz(a[5]), view), 0.0f, 1.0f);
         const auto pad = reference::native_pad_material(xyz(a[0]), xyz(a[1]), {a[2][0], a[2][1], a[2][2], a[2][3]},
                                                         {a[3][0], a[3][1]}, std::clamp(a[0][3] - 1.0f, 0.0f, 1.0f),
                                                         a[1][3], a[3][2], a[3][3], nv);
         // Uses the material built with the cosine from this point and not the one stored in the
         // material cases.
         return vec4_of(reference::lobby_pad_light(f, reference::lobby_pad_response(pad, view), xyz(a[4]), xyz(a[5])));
       },
       3, 2e-3f, 1e-4f},
      {"lobby_environment_brdf", "return vec4<f32>(lobby_environment_brdf(a0.xyz, a1.x, a1.y), 0.0);", 2, brdf,
       [](const Vec4* a) { return vec4_of(reference::lobby_environment_brdf(xyz(a[0]), a[1][0], a[1][1])); }, 3, 1e-4f,
       1e-6f},
  };
  const auto frame = lobby_frame(f);
  for (const LobbyRow& row : rows) check(row, {{"frame", frame}});
}

// The pad colour table and the sky's horizon table read past their ends give their
// last entries, whatever follows them in memory.
TEST_F(LobbyShaders, TableLookupsPastTheEndReadTheLastEntry) {
  // 2144 byte entries here and 592 float entries below, so each table ends at a different index
  // and the shared index list has to pass both ends.
  std::vector<uint8_t> colours(2144);
  // 37 is odd, so no value repeats within a run of 256, and adding i / 256 shifts each run against
  // the one before. A read from a neighbouring entry therefore gives a different number.
  for (size_t i = 0; i < colours.size(); ++i) colours[i] = uint8_t((i * 37 + i / 256) & 255);
  // The pattern would put 195 here. 201 differs from that, from the entry before it (158) and from
  // entry 0, so a lookup that stops one short or wraps around is caught.
  colours.back() = 201;
  std::vector<float> horizon(592);
  // Rises evenly from 0 to 1, so the last entry is exactly 1 and every index has its own value.
  for (size_t i = 0; i < horizon.size(); ++i) horizon[i] = float(i) / 591.0f;
  auto colour_buffer = harness::uniform_buffer(device, colours);
  auto horizon_buffer =
      harness::uniform_buffer(device, {reinterpret_cast<const uint8_t*>(horizon.data()), horizon.size() * 4});
  ASSERT_TRUE(colour_buffer) << colour_buffer.error();
  ASSERT_TRUE(horizon_buffer) << horizon_buffer.error();
  std::vector<Vec4> indices;
  // The small indices cross the edges of 4-byte words and 16-byte vectors, the way uniform data is
  // packed. 591 and 592 lie on either side of the horizon's end, 2143 and 2144 of the colour
  // table's. The largest is 2 to the 24th, still exact as a float.
  for (float i : {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 15.0f, 16.0f, 17.0f, 591.0f, 592.0f, 1000.0f, 2142.0f, 2143.0f,
                  2144.0f, 2145.0f, 2160.0f, 65536.0f, 16777216.0f}) {
    indices.push_back({i, 0, 0, 0});
  }
  const LobbyRow rows[] = {
      {"pad_color_byte", "return vec4<f32>(pad_color_byte(u32(a0.x)), 0.0, 0.0, 0.0);", 1, indices,
       [&](const Vec4* a) {
         // The index is converted with the same cast to an unsigned number as in the shader;
         // clamping it to the table is left to the function on both sides.
         return Vec4{reference::pad_color_byte(colours, uint32_t(a[0][0])), 0, 0, 0};
       },
       1, 0.0f, 0.0f},
      {"sky_horizon_at", "return vec4<f32>(sky_horizon_at(u32(a0.x)), 0.0, 0.0, 0.0);", 1, indices,
       [&](const Vec4* a) {
         return Vec4{reference::sky_horizon_at(horizon, uint32_t(a[0][0])), 0, 0, 0};
       },
       1, 0.0f, 0.0f},
  };
  // Zero tolerances mean the table values must come through unchanged. Both buffers are bound for
  // both rows.
  for (const LobbyRow& row : rows) {
    check(row, {{"pad_colors", *colour_buffer}, {"sky_coordinates", *horizon_buffer}});
  }
}

// The inputs here are small grids, one per effect, with values outside the usual range among them:
// texture coordinates below 0 and above 1, surfaces facing away and gaps behind the scene.
TEST_F(LobbyShaders, EffectMotionsAndFadesMatchTheReference) {
  // Candle vertices: world, (normal), (uv, t), pivot. The motion is compared, and the
  // vertices stand near the world's origin (the motion reads only their height), so
  // that the lobby's large coordinates do not round it away.
  std::vector<Vec4> candles;
  // Pivots in the lobby's own coordinates; the offset is added when a case is built, as for the
  // points above.
  const glm::vec3 pivots[] = {glm::vec3(-88, 125390, 30), glm::vec3(35, 125634, 30), glm::vec3(-180, 124874, 60)};
  int k = 0;
  for (const glm::vec3& p : pivots) {
    for (float v : {-0.4f, 0.0f, 0.35f, 0.8f, 1.0f}) {
      for (float t : {0.0f, 1.7f, 13.25f}) {
        const glm::vec3 pivot = p + reference::lobby_offset;
        // Height falls as v grows: v = 1 sits at the pivot's height and v = -0.4 is 16.8 above it.
        candles.push_back(vec4_of(glm::vec3(1.5f, -0.5f, p.z + 12.0f * (1.0f - v))));
        // k turns the normal by one radian per case, so the push along it is tested in many
        // directions.
        candles.push_back(vec4_of(glm::normalize(glm::vec3(std::cos(float(k)), std::sin(float(k)), 0.3f))));
        // The vector holds u, v and the time, which the body picks apart as a2.xy and a2.z.
        candles.push_back({0.25f + 0.1f * float(k % 5), v, t, 0});
        candles.push_back(vec4_of(pivot));
        ++k;
      }
    }
  }
  std::vector<Vec4> ghosts;
  for (float x : {-300.0f, 12.0f, 170.0f}) {
    for (float y : {124700.0f, 125000.0f, 125390.0f}) {
      // Near the world's origin, so that the motion is not rounded away.
      for (float t : {0.0f, 3.3f, 9.75f}) ghosts.push_back({x, y - 125000.0f, 40.0f + x * 0.1f, t});
    }
  }
  std::vector<Vec4> uvs;
  // The steps add up rounding, but both sides receive the finished values, so this does not loosen
  // the comparison. Ten u, eight v and two times give 160 cases, used by two rows.
  for (float u = -0.3f; u < 1.3f; u += 0.173f) {
    for (float v = -0.2f; v < 1.2f; v += 0.191f) {
      for (float t : {0.0f, 6.1f}) uvs.push_back({u, v, t, 0});
    }
  }
  std::vector<Vec4> fades;
  // Facing, distance and gap are crossed, so a fade that mixes up two of its factors fails in some
  // of the 48 cases.
  for (float facing : {-0.3f, 0.05f, 0.5f, 1.0f}) {
    for (float distance : {20.0f, 77.0f, 160.0f, 900.0f}) {
      for (float gap : {-5.0f, 30.0f, 200.0f}) fades.push_back({facing, distance, gap, 0});
    }
  }
  std::vector<Vec4> glows;
  for (float u : {0.1f, 0.37f, 0.5f, 0.66f}) {
    for (float elapsed : {0.0f, 2.4f, 31.7f}) {
      for (float gap : {4.0f, 16.0f, 40.0f}) glows.push_back({u, 0.45f, elapsed, gap});
    }
  }

  const LobbyRow rows[] = {
      {"native_candle_position",
       "return vec4<f32>(native_candle_position(a0.xyz, a1.xyz, a2.xy, a3.xyz, a2.z) - a0.xyz, 0.0);", 4, candles,
       [](const Vec4* a) {
         // The input position is subtracted on both sides, so the tolerance applies to the small
         // motion and not to the position it is added to.
         return vec4_of(
             reference::native_candle_position(xyz(a[0]), xyz(a[1]), {a[2][0], a[2][1]}, xyz(a[3]), a[2][2]) -
             xyz(a[0]));
       },
       3, 1e-3f, 2e-4f},
      {"native_ghost_position", "return vec4<f32>(native_ghost_position(a0.xyz, a0.w) - a0.xyz, 0.0);", 1, ghosts,
       [](const Vec4* a) { return vec4_of(reference::native_ghost_position(xyz(a[0]), a[0][3]) - xyz(a[0])); }, 3,
       1e-3f, 2e-4f},
      {"native_moon_uv", "return vec4<f32>(native_moon_uv(a0.xy, a0.z), 0.0, 0.0);", 1, uvs,
       [](const Vec4* a) {
         const glm::vec2 uv = reference::native_moon_uv({a[0][0], a[0][1]}, a[0][2]);
         return Vec4{uv.x, uv.y, 0, 0};
       },
       2, 1e-4f, 1e-5f},
      {"native_sky_twist", "return vec4<f32>(native_sky_twist(a0.xy, 0.027523, 2.933525, 8.105301, a0.z), 0.0, 0.0);",
       1, uvs,
       [](const Vec4* a) {
         // The three constants are written out in the shader body as well and must stay equal to
         // these.
         const glm::vec2 uv = reference::native_sky_twist({a[0][0], a[0][1]}, 0.027523f, 2.933525f, 8.105301f, a[0][2]);
         return Vec4{uv.x, uv.y, 0, 0};
       },
       2, 1e-4f, 1e-5f},
      {"ground_fog_fade", "return vec4<f32>(ground_fog_fade(a0.x, a0.y, a0.z), 0.0, 0.0, 0.0);", 1, fades,
       [](const Vec4* a) {
         return Vec4{reference::ground_fog_fade(a[0][0], a[0][1], a[0][2]), 0, 0, 0};
       },
       1, 1e-4f, 1e-6f},
      {"candle_glow_alpha", "return vec4<f32>(candle_glow_alpha(a0.xy, a0.z, a0.w), 0.0, 0.0, 0.0);", 1, glows,
       [](const Vec4* a) {
         return Vec4{reference::candle_glow_alpha({a[0][0], a[0][1]}, a[0][2], a[0][3]), 0, 0, 0};
       },
       1, 1e-3f, 1e-7f},
  };
  // These functions work from their arguments alone, so no resource is bound.
  for (const LobbyRow& row : rows) check(row, {});
}

// The soft-depth gap reads the lobby distance under the fragment's pixel, held to the
// target's size, and falls back to its default where nothing was drawn.
TEST_F(LobbyShaders, TheDepthGapReadsTheDistanceTargetUnderThePixel) {
  // Two rows of four distances, with a 0 in each row for a pixel where nothing was drawn.
  const float texels[4 * 2] = {0.0f, 350.0f, 420.0f, 900.0f, 510.0f, 0.0f, 275.0f, 1200.0f};
  auto target = harness::texture_view(device, 4, 2, gpu::TextureFormat::R32Float,
                                      {reinterpret_cast<const uint8_t*>(texels), sizeof texels});
  ASSERT_TRUE(target) << target.error();
  std::vector<Vec4> cases;  // (pixel x, pixel y, 1 / clip w, distance)
  // Pixel centres of the 4 by 2 target plus positions outside each edge, 24 cases. The clip w of
  // 260 and the distance of 300 stay the same throughout.
  for (float x : {-3.0f, 0.5f, 1.5f, 2.5f, 3.5f, 9.0f}) {
    for (float y : {-1.0f, 0.5f, 1.5f, 7.0f}) cases.push_back({x, y, 1.0f / 260.0f, 300.0f});
  }
  const LobbyRow row{
      "lobby_depth_gap",
      "return vec4<f32>(lobby_depth_gap(vec4<f32>(a0.xy, 0.5, a0.z), a0.w, 80.0), 0.0, 0.0, 0.0);",
      1,
      cases,
      [&](const Vec4* a) {
        // Drops the fraction and then clamps, as a pixel position maps to a texel: x = 9, y = 0.5
        // reads texel 3, which is 900, and x = 2.5, y = 1.5 reads texel 6, which is 275.
        const int x = std::clamp(int(a[0][0]), 0, 3), y = std::clamp(int(a[0][1]), 0, 1);
        // The fragment position carries 1 / w, so it is inverted to get w back, about 260 here.
        // The lower bound keeps the division finite for a 0. The last argument is the default gap,
        // equal to the 80.0 in the body.
        return Vec4{reference::lobby_depth_gap(texels[y * 4 + x], a[0][3], 1.0f / std::max(a[0][2], 0.000001f), 80.0f),
                    0, 0, 0};
      },
      1,
      1e-4f,
      1e-4f};
  check(row, {{"fog_scene_depth", *target}});
}

}  // namespace
}  // namespace tavorin::render
