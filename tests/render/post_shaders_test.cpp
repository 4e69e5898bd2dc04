// The post module's functions run on the native back end through the shader harness,
// each held against its CPU reference on a grid of inputs kept off the exact
// thresholds (the reference's own tests hold those).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "render/harness_fixture.hpp"
#include "render/shading_reference/post.hpp"

using namespace tavorin;
using namespace tavorin::render;
namespace harness = tavorin::render::shader_harness;
namespace reference = tavorin::render::shading_reference;
using harness::Vec4;

namespace {

// Fixture for the comparisons below. A test fills a probe with a shader body, its cases and its
// resources, and run() adds the post module's functions and gives back one value per case.
class PostShaders : public harness::HarnessTest {
 protected:
  // The body's values over the cases, or a test failure.
  std::vector<Vec4> run(harness::Probe probe) {
    // The probe is a copy, so the caller's own stays without the functions and its resources can
    // be used again for a second probe.
    probe.functions = harness::post_functions();
    auto values = harness::evaluate(device, probe);
    EXPECT_TRUE(values) << values.error();
    // A failed run gives an empty vector instead of reading a missing value; the callers' size
    // assertions then end the test before anything is indexed.
    return values ? *values : std::vector<Vec4>{};
  }

  // A frame uniform with only the eye and the sun row set.
  harness::Resource frame_with(glm::vec3 eye, glm::vec4 sun = {0, 0, 1, 0}) {
    // 272 bytes are 68 floats. The eye starts at float 16, byte 64, and the sun row at float 20,
    // byte 80; these indices must follow the layout of the shader's frame uniform, or the
    // functions read zeros.
    std::vector<float> frame(272 / 4, 0.0f);
    frame[16] = eye.x, frame[17] = eye.y, frame[18] = eye.z;
    frame[20] = sun.x, frame[21] = sun.y, frame[22] = sun.z, frame[23] = sun.w;
    auto buffer = harness::uniform_buffer(device, {reinterpret_cast<const uint8_t*>(frame.data()), 272});
    EXPECT_TRUE(buffer) << buffer.error();
    return buffer ? harness::Resource(*buffer) : harness::Resource();
  }
};

// One function of the module, its inputs and its reference.
struct Row {
  // The body is shader code that names its inputs a0, a1 and so on. One case takes as many
  // consecutive entries of cases as arguments says, and the reference gets a pointer to the first
  // of them, so both sides must read the inputs in the same order.
  const char* name;
  std::string body;
  uint32_t arguments;
  std::vector<Vec4> cases;
  std::function<Vec4(const Vec4* arguments)> reference;
  int channels;  // how many of the result's channels the reference gives
};

using harness::xyz;

// Exposures whose 16-bit code is not near a rounding step, so that a last-bit
// difference cannot flip it.
std::vector<Vec4> exposure_cases() {
  std::vector<Vec4> cases;
  // The range runs one stop past -6 and 6 on both sides, so the clamp is exercised at each end.
  for (double stops = -7.0; stops <= 7.0; stops += 0.01731) {
    // Adding 0.5 turns the floor into rounding, so a fraction near 0 or 1 means that a tiny error
    // would change the code. For example -5.99602 stops gives about 22.24, whose fraction 0.24 is
    // kept. Outside -6..6 the clamp fixes the code and no case is dropped.
    const double code = std::clamp((stops + 6.0) / 12.0, 0.0, 1.0) * 65535.0 + 0.5;
    const double frac = code - std::floor(code);
    if (stops > -6.0 && stops < 6.0 && (frac < 0.1 || frac > 0.9)) continue;
    cases.push_back({float(stops), 0, 0, 0});
  }
  return cases;
}

// Colours at the centres of the histogram's bins, grey and tinted, and some below
// and above its range.
std::vector<Vec4> bin_cases() {
  std::vector<Vec4> cases;
  for (int bin = -3; bin < 67; ++bin) {
    // The 64 bins share 12 stops from -8 to 4, so each is 0.1875 stops wide and the centre of bin
    // 0 is at -7.90625. Bins -3 to -1 and 64 to 66 lie outside the range.
    const float luminance = std::exp2(-8.0f + (float(bin) + 0.5f) * 12.0f / 64.0f);
    cases.push_back({luminance, luminance, luminance, 0});
    // With luma weights of 0.30, 0.59 and 0.11 this colour sums to 0.60 + 0.29 + 0.11 = 1 times
    // the luminance, so the tint stays at the centre of the same bin.
    cases.push_back({2.0f * luminance, 0.29f / 0.59f * luminance, luminance, 0});
  }
  // Zero and negative colours have no finite logarithm, so both sides must treat them alike before
  // taking one.
  cases.push_back({0, 0, 0, 0});
  cases.push_back({-1, -2, -3, 0});
  return cases;
}

// Two filled bins and the rest of the 576 samples in a third: (bin, count, bin,
// count), (bin of the rest).
std::vector<Vec4> histogram_cases() {
  std::vector<Vec4> cases;
  const float counts[] = {0, 100, 287.5f, 300, 450};
  // For these values of a the three bins differ. With a = 7 they are 7, 46 and 50, and a count of
  // 450 leaves 96 for the second and 30 for the third, so no bin goes negative.
  for (int a = 0; a < 64; a += 7) {
    for (float count : counts) {
      const int b = (a * 5 + 11) % 64;
      const int rest = (a * 3 + 29) % 64;
      cases.push_back({float(a), count, float(b), std::min(96.0f, 576.0f - count)});
      cases.push_back({float(rest), 0, 0, 0});
    }
  }
  return cases;
}

// CPU counterpart of the body in the histogram_exposure row: the same three additions in the same
// order. A change to how the cases are packed has to be made in both places.
std::array<float, 64> histogram_of(const Vec4* a) {
  std::array<float, 64> bins{};
  bins[size_t(a[0][0])] += a[0][1];
  bins[size_t(a[0][2])] += a[0][3];
  bins[size_t(a[1][0])] += 576.0f - a[0][1] - a[0][3];
  return bins;
}

std::vector<Vec4> haze_cases() {
  std::vector<Vec4> cases;
  const float heights[] = {-30000, -800, -100, -2, 3, 40, 700, 9000, 60000};
  // Each case is a colour followed by a world position. The position is the probe eye (1200,
  // -3400, 900) moved by dz in height and by reach sideways, so a reach of 0 is straight above or
  // below the eye and the small dz values are nearly level with it.
  for (float dz : heights) {
    for (float reach : {0.0f, 50.0f, 3000.0f, 40000.0f, 300000.0f}) {
      cases.push_back({0.2f, 0.5f, 0.9f, 0});
      cases.push_back({1200.0f + reach, -3400.0f + 0.5f * reach, 900.0f + dz, 0});
    }
  }
  return cases;
}

std::vector<Vec4> box_cases() {
  std::vector<Vec4> cases;
  // Each x meets each y and z, 125 points in all, so the axes are tried in combination and not
  // only one at a time.
  for (float x : {-5000.0f, -3990.0f, -12.5f, 3990.0f, 5000.0f}) {
    for (float y : {419000.0f, 420010.0f, 423333.0f, 426390.0f, 427000.0f}) {
      for (float z : {-700.0f, -590.0f, 1010.0f, 2590.0f, 2700.0f}) cases.push_back({x, y, z, 0});
    }
  }
  return cases;
}

// The shader reads this eye from the frame uniform while the CPU reference takes it as an
// argument; both must get the same value, and the haze positions are laid out around it.
const glm::vec3 probe_eye(1200.0f, -3400.0f, 900.0f);
// The byte the distance atlas is filled with, and the distance it stands for.
constexpr uint8_t atlas_byte = 128;

// Each row of the table becomes one probe run, and its results are compared channel by channel
// with the row's CPU reference.
TEST_F(PostShaders, EachFunctionMatchesItsReference) {
  std::vector<float> film_inputs;
  // Steps by a factor of 1.37 spread 39 values evenly over the orders of magnitude from 0.0005 to
  // 80. Zero, a negative and a very large value are added for the ends of the curve.
  for (float c = 0.0005f; c < 80.0f; c *= 1.37f) film_inputs.push_back(c);
  film_inputs.insert(film_inputs.end(), {0.0f, -2.0f, 1e6f});
  std::vector<Vec4> film_cases;
  for (size_t i = 0; i < film_inputs.size(); i += 3) {
    // Three inputs share one case, one per colour channel, as the curve is compared channel by
    // channel. The 42 inputs fill 14 cases; with a count not divisible by three, the minimum
    // repeats the last input instead of reading past the end.
    film_cases.push_back({film_inputs[i], film_inputs[std::min(i + 1, film_inputs.size() - 1)],
                          film_inputs[std::min(i + 2, film_inputs.size() - 1)], 0.0f});
  }
  std::vector<Vec4> texels;
  // Red and green are whole bytes over 255, as a read from an 8-bit texture gives them: 52 reds
  // with 16 greens, 832 cases.
  for (int r = 0; r < 256; r += 5) {
    for (int g = 0; g < 256; g += 17) texels.push_back({float(r) / 255.0f, float(g) / 255.0f, 0, 1});
  }
  std::vector<Vec4> adapt_cases;
  // The desired values lie on both sides of the old ones, so adaptation is tested upwards and
  // downwards, with elapsed times from a negative step and no step at all up to a long one.
  for (float old : {-6.0f, -1.0f, 0.0f, 2.5f, 5.06f}) {
    for (float desired : {-5.0f, -0.5f, 0.3f, 4.0f}) {
      for (float elapsed : {-1.0f, 0.0f, 0.016f, 0.1f, 0.3f, 10.0f}) adapt_cases.push_back({old, desired, elapsed, 0});
    }
  }
  std::vector<Vec4> fade_cases;
  for (float depth = -100.0f; depth < 7000.0f; depth += 61.7f) fade_cases.push_back({depth, 0, 0, 0});
  // The reference ignores the position because the atlas has the same byte everywhere: a filtered
  // read gives 128/255 wherever it lands, so the comparison tests the geometry and not the atlas
  // lookup.
  const auto field = [](glm::vec2) { return float(atlas_byte) / 255.0f; };

  const Row rows[] = {
      {"film", "return vec4<f32>(film(a0.xyz), 0.0);", 1, film_cases,
       [](const Vec4* a) {
         return Vec4{reference::film(a[0][0]), reference::film(a[0][1]), reference::film(a[0][2]), 0};
       },
       3},
      {"encode_exposure", "return encode_exposure(a0.x);", 1, exposure_cases(),
       [](const Vec4* a) {
         glm::vec4 e = reference::encode_exposure(a[0][0]);
         return Vec4{e.r, e.g, e.b, e.a};
       },
       4},
      {"exposure_ev", "return vec4<f32>(exposure_ev(a0), 0.0, 0.0, 0.0);", 1, texels,
       [](const Vec4* a) { return Vec4{reference::exposure_ev({a[0][0], a[0][1], a[0][2], a[0][3]}), 0, 0, 0}; }, 1},
      {"exposure_bin", "return vec4<f32>(f32(exposure_bin(a0.xyz)), 0.0, 0.0, 0.0);", 1, bin_cases(),
       [](const Vec4* a) { return Vec4{float(reference::exposure_bin(xyz(a[0]))), 0, 0, 0}; }, 1},
      {"histogram_exposure",
       "var bins: array<f32, 64>;\n"
       "  bins[u32(a0.x)] += a0.y;\n"
       "  bins[u32(a0.z)] += a0.w;\n"
       "  bins[u32(a1.x)] += 576.0 - a0.y - a0.w;\n"
       "  return vec4<f32>(histogram_exposure(bins), 0.0, 0.0, 0.0);",
       2, histogram_cases(),
       [](const Vec4* a) { return Vec4{reference::histogram_exposure(histogram_of(a)), 0, 0, 0}; }, 1},
      {"adapted_exposure", "return vec4<f32>(adapted_exposure(a0.x, a0.y, a0.z), 0.0, 0.0, 0.0);", 1, adapt_cases,
       [](const Vec4* a) { return Vec4{reference::adapted_exposure(a[0][0], a[0][1], a[0][2]), 0, 0, 0}; }, 1},
      {"native_lobby_volume_fade", "return vec4<f32>(native_lobby_volume_fade(a0.x), 0.0, 0.0, 0.0);", 1,
       fade_cases, [](const Vec4* a) { return Vec4{reference::native_lobby_volume_fade(a[0][0]), 0, 0, 0}; }, 1},
      {"height_haze", "return vec4<f32>(height_haze(a0.xyz, a1.xyz), 0.0);", 2, haze_cases(),
       [](const Vec4* a) {
         // The eye is passed explicitly here; the shader's height_haze takes only the colour and
         // the position as arguments.
         glm::vec3 c = reference::height_haze(xyz(a[0]), xyz(a[1]), probe_eye);
         return Vec4{c.r, c.g, c.b, 0};
       },
       3},
      {"lobby_geometry_distance", "return vec4<f32>(lobby_geometry_distance(a0.xyz, 0.0), 0.0, 0.0, 0.0);", 1,
       box_cases(), [&](const Vec4* a) { return Vec4{reference::lobby_geometry_distance(xyz(a[0]), field), 0, 0, 0}; },
       1},
  };

  std::vector<uint8_t> atlas(2048 * 1024, atlas_byte);
  auto atlas_view = harness::texture_view(device, 2048, 1024, gpu::TextureFormat::R8Unorm, atlas);
  ASSERT_TRUE(atlas_view) << atlas_view.error();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    harness::Probe probe;
    probe.body = row.body;
    probe.arguments = row.arguments;
    probe.cases = row.cases;
    // Each row gets the same two resources, bound by the names the module declares. A row whose
    // function reads another resource needs it added here.
    probe.resources["frame"] = frame_with(probe_eye);
    probe.resources["lobby_distance_field"] = *atlas_view;
    auto values = run(probe);
    // There is one result per case, not per input: the 100 entries of the histogram row make 50
    // results. The check also stops the test when the run failed.
    ASSERT_EQ(values.size(), row.cases.size() / row.arguments);
    int misses = 0;
    // The limit is tested between cases, so a systematic error reports about ten mismatches for a
    // row and not hundreds; the next row starts counting again.
    for (size_t i = 0; i < values.size() && misses < 10; ++i) {
      const Vec4 expected = row.reference(&row.cases[i * row.arguments]);
      for (int channel = 0; channel < row.channels; ++channel) {
        if (harness::close(values[i][channel], expected[channel])) continue;
        ++misses;
        std::string inputs;
        for (uint32_t a = 0; a < row.arguments; ++a) {
          for (float v : row.cases[i * row.arguments + a]) inputs += std::to_string(v) + " ";
        }
        ADD_FAILURE() << "case " << i << " (" << inputs << ") channel " << channel << ": gpu " << values[i][channel]
                      << ", cpu " << expected[channel];
      }
    }
  }
}

// A small atlas of pseudo-random texels.
reference::NoiseImage noise_image(uint32_t width, uint32_t height) {
  // The start state is fixed, so each run makes the same texels and a failure can be repeated.
  reference::NoiseImage image{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
  uint32_t state = 12345;
  for (uint8_t& byte : image.texels) {
    state = state * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of a generator modulo a power of two repeat after
    // short periods.
    byte = uint8_t(state >> 24);
  }
  return image;
}

TEST_F(PostShaders, TheNoiseAtlasReadsAsItsSamplerWould) {
  const reference::NoiseImage image = noise_image(64, 32);
  auto view = harness::texture_view(device, image.width, image.height, gpu::TextureFormat::RGBA8Unorm, image.texels);
  ASSERT_TRUE(view) << view.error();
  gpu::SamplerDescriptor repeat;
  repeat.label = "ground detail";
  // Repeat matters since the coordinates below leave 0..1 on both sides; a clamping sampler would
  // read the edge texels there and disagree with the wrapped lookup.
  repeat.address_mode_u = repeat.address_mode_v = gpu::AddressMode::Repeat;
  repeat.mag_filter = repeat.min_filter = gpu::FilterMode::Linear;
  auto sampler = device.create_sampler(repeat);
  ASSERT_TRUE(sampler) << sampler.error();

  harness::Probe atlas;
  // The first three channels hold the module's own lookup and the fourth the hardware sampler's
  // red at the same coordinate, so one run tests the function against the CPU and against the
  // sampler.
  atlas.body = "return vec4<f32>(lobby_noise_at(a0.xy), textureSampleLevel(lobby_noise, ground_sampler, a0.xy, 0.0).r);";
  for (float u = -1.3f; u < 2.0f; u += 0.0371f) {
    for (float v = -0.6f; v < 1.6f; v += 0.1173f) atlas.cases.push_back({u, v, 0, 0});
  }
  atlas.resources["lobby_noise"] = *view;
  atlas.resources["ground_sampler"] = *sampler;
  auto values = run(atlas);
  ASSERT_EQ(values.size(), atlas.cases.size());
  int misses = 0;
  for (size_t i = 0; i < values.size() && misses < 10; ++i) {
    const glm::vec3 expected = reference::lobby_noise_at(image, {atlas.cases[i][0], atlas.cases[i][1]});
    for (int c = 0; c < 3; ++c) {
      if (!harness::close(values[i][c], expected[c])) {
        ++misses;
        ADD_FAILURE() << "uv " << atlas.cases[i][0] << ", " << atlas.cases[i][1] << " channel " << c << ": gpu "
                      << values[i][c] << ", cpu " << expected[c];
      }
    }
    // The sampler filters with weights of limited precision.
    EXPECT_NEAR(values[i][3], values[i][0], 2.0f / 255.0f) << "the sampler disagrees at uv " << atlas.cases[i][0]
                                                           << ", " << atlas.cases[i][1];
  }

  harness::Probe volume;
  volume.body = "return vec4<f32>(lobby_volume_sample(a0.xyz), 0.0);";
  // Deriving y from x varies all three coordinates with two loops: x = -2.1 gives y = 1.42. The
  // fine steps in z cross the integer planes at 0 and 1.
  for (float x = -2.1f; x < 2.0f; x += 0.53f) {
    for (float z = -0.7f; z < 1.4f; z += 0.0213f) volume.cases.push_back({x, 0.37f - 0.5f * x, z, 0});
  }
  volume.resources = atlas.resources;
  values = run(volume);
  ASSERT_EQ(values.size(), volume.cases.size());
  // The count starts again so that mismatches of the atlas lookup do not use up the reports of the
  // volume sample.
  misses = 0;
  for (size_t i = 0; i < values.size() && misses < 10; ++i) {
    const glm::vec3 expected = reference::lobby_volume_sample(image, xyz(volume.cases[i]));
    for (int c = 0; c < 3; ++c) {
      if (harness::close(values[i][c], expected[c])) continue;
      ++misses;
      ADD_FAILURE() << "p " << volume.cases[i][0] << ", " << volume.cases[i][1] << ", " << volume.cases[i][2]
                    << " channel " << c << ": gpu " << values[i][c] << ", cpu " << expected[c];
    }
  }
}

}  // namespace
