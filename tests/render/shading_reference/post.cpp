/*
 * Works out exposure metering, tone mapping, haze and distance lookups on plain floats, keeping no
 * state between calls. In metering, a colour picks a histogram bin and the histogram yields a
 * desired exposure in stops. Separate steps ease an old exposure toward such a target and convert
 * stops to and from two colour channels.
 */
#include "render/shading_reference/post.hpp"

#include <algorithm>
#include <cmath>

namespace tavorin::render::shading_reference {

namespace {

float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }

float mix(float a, float b, float t) { return a + (b - a) * t; }

}  // namespace

glm::vec4 encode_exposure(float stops) {
  // Stops outside -6..6 saturate. 0 stops gives 32768, stored as high byte 128 in red and low byte
  // 0 in green.
  const float n = std::floor(clamp01((stops + 6.0f) / 12.0f) * 65535.0f + 0.5f);
  return {std::floor(n / 256.0f) / 255.0f, std::fmod(n, 256.0f) / 255.0f, 0.0f, 1.0f};
}

float exposure_ev(glm::vec4 texel) { return (texel.r * 65280.0f + texel.g * 255.0f) / 65535.0f * 12.0f - 6.0f; }

uint32_t exposure_bin(glm::vec3 color) {
  const glm::vec3 c = glm::max(color, glm::vec3(0.0f));
  const float luminance = c.r * 0.3f + c.g * 0.59f + c.b * 0.11f;
  // Bins are 12/64 stop wide from -8 up, so luminance 1 lands in bin 42. Clamping must precede the
  // cast, since converting a negative float to unsigned is undefined.
  const float bin = std::floor((std::log2(std::max(luminance, 0.000001f)) + 8.0f) / 12.0f * 64.0f);
  return uint32_t(std::clamp(bin, 0.0f, 63.0f));
}

float histogram_exposure(const std::array<float, 64>& bins) {
  // Ranks out of 576 samples: the darker half and the brightest 1.7% do not count toward the
  // average.
  const float low = 288.0f, high = 566.208f;
  float sum = 0.0f, start = 0.0f;
  for (uint32_t bin = 0; bin < 64; ++bin) {
    const float end = start + bins[bin];
    // The bin's centre in stops, weighted by how many of its samples fall between the two ranks.
    sum += (-8.0f + (float(bin) + 0.5f) * 12.0f / 64.0f) * std::max(std::min(end, high) - std::max(start, low), 0.0f);
    start = end;
  }
  const float average = std::exp2(sum / (high - low));
  // The clamp bounds the result to about -1..5.06 stops, within what encode_exposure can hold.
  return std::log2(1.0f / std::clamp(average / 0.18f, 0.03f, 2.0f));
}

float adapted_exposure(float old, float desired, float elapsed) {
  const float speed = desired < old ? 3.0f : 1.0f;
  // The cap on elapsed time limits one step to about 53% of the way down or 22% up.
  return mix(old, desired, 1.0f - std::exp(-speed * std::clamp(elapsed, 0.0f, 0.25f)));
}

float metered_exposure(glm::vec3 uniform_color) {
  std::array<float, 64> bins{};
  bins[exposure_bin(uniform_color)] = 576.0f;
  return histogram_exposure(bins);
}

float film(float c) {
  const float slope = 0.917431f, toe = 0.42844f;
  const float ts = 1.0f - toe;
  const float cm = 0.18f / ts - 1.0f;
  const float toe_match = std::log10(0.18f) - 0.5f * std::log((1.0f + cm) / (1.0f - cm)) * ts / slope;
  const float straight_match = (1.0f - toe) / slope - toe_match;
  const float shoulder_match = -straight_match;
  const float l = std::log10(std::max(c, 1e-10f));
  const float straight = slope * (l + straight_match);
  // On its own the toe maps 0.18 to 0.18.
  const float low = l < toe_match ? 2.0f * ts / (1.0f + std::exp(-2.0f * slope / ts * (l - toe_match))) : straight;
  const float high =
      l > shoulder_match ? 1.04f - 2.08f / (1.0f + std::exp(2.0f * slope / 1.04f * (l - shoulder_match))) : straight;
  float b = clamp01((l - toe_match) / (shoulder_match - toe_match));
  // With these constants shoulder_match (-0.845) lies below toe_match (-0.222), so the flip makes
  // the weight rise from toe to shoulder as the input brightens.
  if (shoulder_match < toe_match) b = 1.0f - b;
  b = b * b * (3.0f - 2.0f * b);
  return clamp01(mix(low, high, b));
}

float native_lobby_volume_fade(float view_depth) {
  // Full up to 60% of the range, about 2948, and zero from 4912.8438.
  const float f = 1.0f - clamp01((view_depth / 4912.8438f - 0.6f) * 2.5f);
  return f * f * f * 0.01f;
}

glm::vec3 height_haze(glm::vec3 color, glm::vec3 world, glm::vec3 eye) {
  const glm::vec3 d = world - eye;
  const float k = std::max(-127.0f, 0.002f * d.z);
  // Series form for a nearly level ray, where the exact quotient would approach 0/0.
  float i = 0.69314718f - 0.24022651f * k;
  if (std::fabs(k) > 0.01f) i = (1.0f - std::exp2(-k)) / k;
  const float density = 0.000017431f * std::exp2(std::clamp(-0.002f * (eye.z - 253.0f), -125.0f, 126.0f));
  const float opacity = 1.0f - clamp01(std::exp2(-density * i * glm::length(d)));
  return glm::mix(color, glm::vec3(0.320125f, 0.564787f, 0.985f), opacity);
}

float lobby_geometry_distance(glm::vec3 world, const std::function<float(glm::vec2)>& field) {
  const glm::vec3 s = world - glm::vec3(0.0f, 300000.0f, 0.0f);
  const glm::vec3 c = (s - glm::vec3(-4000.0f, 120000.0f, -600.0f)) / glm::vec3(8000.0f, 6400.0f, 3200.0f);
  for (int axis = 0; axis < 3; ++axis) {
    if (c[axis] < 0.0f || c[axis] > 1.0f) return 200.0f;
  }
  // Staying on texel centres keeps filtering from reaching into the neighbouring slice's tile.
  const glm::vec3 v = glm::clamp(128.0f * c - 0.5f, glm::vec3(0.0f), glm::vec3(127.0f));
  const float z0 = std::floor(v.z);
  const float z1 = std::min(z0 + 1.0f, 127.0f);
  // Slices lie 16 to a row: slice 17 starts at texel (128, 128).
  const auto offset = [](float k) { return glm::vec2(std::fmod(k, 16.0f), std::floor(k / 16.0f)) * 128.0f; };
  const glm::vec2 t = glm::vec2(v.x, v.y) + 0.5f;
  const glm::vec2 atlas(2048.0f, 1024.0f);
  return mix(field((offset(z0) + t) / atlas), field((offset(z1) + t) / atlas), v.z - std::floor(v.z)) * 200.0f;
}

}  // namespace tavorin::render::shading_reference
