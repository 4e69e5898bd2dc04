// The CPU references of the post module held to the numbers the lobby's look rests
// on: the exposure the meter settles at, the history's encoding, the tone curve, the
// fog's fade, the height haze and the distance atlas's box.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "render/shading_reference/post.hpp"

namespace reference = tavorin::render::shading_reference;

namespace {

TEST(PostReference, MeteringSettlesWhereTheLobbyExpectsIt) {
  const struct {
    const char* scene;
    glm::vec3 color;
    float stops;
    float tolerance;
  } table[] = {
      // Every sample in bin 0: the average is below 0.03 of middle grey.
      {"black", {0, 0, 0}, std::log2(1.0f / 0.03f), 1e-5f},
      {"negative colour counts as black", {-4, -1, -2}, std::log2(1.0f / 0.03f), 1e-5f},
      // Middle grey lands in a bin whose centre is within a bin's width of it.
      {"middle grey", {0.18f, 0.18f, 0.18f}, 0.0f, 0.02f},
      // Brightening is capped at a ratio of 2.
      {"bright", {50, 50, 50}, -1.0f, 1e-6f},
      {"beyond the histogram", {1e6f, 1e6f, 1e6f}, -1.0f, 1e-6f},
  };
  for (const auto& row : table) {
    EXPECT_NEAR(reference::metered_exposure(row.color), row.stops, row.tolerance) << row.scene;
  }
  EXPECT_NEAR(reference::metered_exposure({0, 0, 0}), 5.0589f, 1e-4f);
}

TEST(PostReference, TheHistogramMeanSkipsTheDarkerHalf) {
  const uint32_t dark = reference::exposure_bin({0, 0, 0});
  const uint32_t grey = reference::exposure_bin({0.18f, 0.18f, 0.18f});
  EXPECT_EQ(dark, 0u);
  EXPECT_EQ(grey, 29u);
  const auto split = [&](float dark_samples) {
    std::array<float, 64> bins{};
    bins[dark] = dark_samples;
    bins[grey] = 576.0f - dark_samples;
    return reference::histogram_exposure(bins);
  };
  // Up to half of the samples may be black without moving the exposure at all.
  EXPECT_FLOAT_EQ(split(0), split(288));
  // One more black sample inside the window darkens the mean, so the exposure rises.
  EXPECT_GT(split(289), split(288));
  EXPECT_GT(split(400), split(289));
  // The brightest 1.7% are ignored: a few blinding samples leave grey alone.
  std::array<float, 64> bins{};
  bins[grey] = 567;
  bins[63] = 9;
  EXPECT_FLOAT_EQ(reference::histogram_exposure(bins), split(0));
}

TEST(PostReference, TheExposureEncodingRoundTripsThroughEightBitTexels) {
  for (float stops = -6.0f; stops <= 6.0f; stops += 0.0173f) {
    const glm::vec4 texel = reference::encode_exposure(stops);
    // What an rgba8unorm target stores and gives back.
    const glm::vec4 stored(std::round(texel.r * 255.0f) / 255.0f, std::round(texel.g * 255.0f) / 255.0f, 0, 1);
    EXPECT_NEAR(reference::exposure_ev(stored), stops, 12.0f / 65535.0f) << stops;
    EXPECT_EQ(texel.a, 1.0f);
  }
  EXPECT_FLOAT_EQ(reference::exposure_ev(reference::encode_exposure(-9.0f)), -6.0f);
  EXPECT_FLOAT_EQ(reference::exposure_ev(reference::encode_exposure(7.5f)), 6.0f);
  // A fresh target (all zeros) reads as the lowest exposure; its alpha tells it apart.
  EXPECT_FLOAT_EQ(reference::exposure_ev({0, 0, 0, 0}), -6.0f);
}

TEST(PostReference, ExposureAdaptsFasterWhenDarkening) {
  const float up = reference::adapted_exposure(0.0f, 2.0f, 0.1f);
  const float down = reference::adapted_exposure(0.0f, -2.0f, 0.1f);
  EXPECT_NEAR(up, 2.0f * (1.0f - std::exp(-0.1f)), 1e-6f);
  EXPECT_NEAR(down, -2.0f * (1.0f - std::exp(-0.3f)), 1e-6f);
  // A long or broken frame step moves no further than a quarter second does.
  EXPECT_FLOAT_EQ(reference::adapted_exposure(0.0f, 2.0f, 3.0f), reference::adapted_exposure(0.0f, 2.0f, 0.25f));
  EXPECT_FLOAT_EQ(reference::adapted_exposure(1.0f, 2.0f, -1.0f), 1.0f);
}

TEST(PostReference, FilmRisesWithinZeroToOne) {
  float previous = reference::film(0.0f);
  EXPECT_GE(previous, 0.0f);
  EXPECT_FLOAT_EQ(reference::film(-5.0f), previous);
  for (float c = 0.0001f; c < 1000.0f; c *= 1.05f) {
    const float value = reference::film(c);
    EXPECT_GE(value, previous) << c;
    EXPECT_LE(value, 1.0f) << c;
    previous = value;
  }
  EXPECT_LT(reference::film(0.001f), 0.01f);
  EXPECT_GT(reference::film(100.0f), 0.95f);
  // Values of the curve worked out independently in double precision.
  EXPECT_NEAR(reference::film(0.18f), 0.173864f, 2e-5f);
  EXPECT_NEAR(reference::film(1.0f), 0.657851f, 2e-5f);
}

TEST(PostReference, TheFogFadesOutTowardTheFarLimit) {
  EXPECT_FLOAT_EQ(reference::native_lobby_volume_fade(0.0f), 0.01f);
  EXPECT_FLOAT_EQ(reference::native_lobby_volume_fade(2947.0f), 0.01f);
  EXPECT_NEAR(reference::native_lobby_volume_fade(4912.8438f), 0.0f, 1e-12f);
  EXPECT_FLOAT_EQ(reference::native_lobby_volume_fade(9000.0f), 0.0f);
  const float halfway = reference::native_lobby_volume_fade(0.8f * 4912.8438f);
  EXPECT_NEAR(halfway, 0.125f * 0.01f, 1e-7f);
}

TEST(PostReference, HeightHazeGrowsWithDistanceAndThinsWithHeight) {
  const glm::vec3 color(0.1f, 0.2f, 0.3f);
  const glm::vec3 eye(0, 0, 253);
  EXPECT_EQ(reference::height_haze(color, eye, eye), color);
  const glm::vec3 near_haze = reference::height_haze(color, eye + glm::vec3(1000, 0, 0), eye);
  const glm::vec3 far_haze = reference::height_haze(color, eye + glm::vec3(100000, 0, 0), eye);
  const glm::vec3 haze(0.320125f, 0.564787f, 0.985f);
  EXPECT_GT(glm::length(near_haze - color), 0.0f);
  EXPECT_LT(glm::length(far_haze - haze), glm::length(near_haze - haze));
  // Seen from higher up, the same stretch of air is thinner.
  const glm::vec3 high_eye(0, 0, 2253);
  EXPECT_LT(glm::length(reference::height_haze(color, high_eye + glm::vec3(10000, 0, 0), high_eye) - color),
            glm::length(reference::height_haze(color, eye + glm::vec3(10000, 0, 0), eye) - color));
  // The series used for nearly level rays joins the exact form at |k| = 0.01.
  const glm::vec3 below = reference::height_haze(color, eye + glm::vec3(20000, 0, 4.999f), eye);
  const glm::vec3 above = reference::height_haze(color, eye + glm::vec3(20000, 0, 5.001f), eye);
  EXPECT_NEAR(below.b, above.b, 1e-4f);
  // Looking far down does not overflow.
  const glm::vec3 down = reference::height_haze(color, eye + glm::vec3(0, 0, -1e6f), eye);
  EXPECT_TRUE(std::isfinite(down.r) && std::isfinite(down.g) && std::isfinite(down.b));
}

TEST(PostReference, TheDistanceAtlasCoversOnlyTheLobbyBox) {
  const auto half = [](glm::vec2) { return 0.5f; };
  const glm::vec3 inside(0, 423200, 1000);
  EXPECT_FLOAT_EQ(reference::lobby_geometry_distance(inside, half), 100.0f);
  const glm::vec3 outside[] = {
      {-4001, 423200, 1000}, {4001, 423200, 1000}, {0, 419999, 1000},
      {0, 426401, 1000},     {0, 423200, -601},    {0, 423200, 2601},
  };
  for (const glm::vec3& p : outside) {
    EXPECT_FLOAT_EQ(reference::lobby_geometry_distance(p, half), 200.0f) << p.x << " " << p.y << " " << p.z;
  }
  // The corners themselves are inside.
  EXPECT_FLOAT_EQ(reference::lobby_geometry_distance({-4000, 420000, -600}, half), 100.0f);
  EXPECT_FLOAT_EQ(reference::lobby_geometry_distance({4000, 426400, 2600}, half), 100.0f);
  // Slices are blended along z: a field that reads its slice's row gives a value
  // between the two slices it lies between.
  const auto by_row = [](glm::vec2 uv) { return std::floor(uv.y * 8.0f) / 8.0f; };
  const float z_of_slice_15_5 = -600.0f + (15.5f + 0.5f) / 128.0f * 3200.0f;
  EXPECT_NEAR(reference::lobby_geometry_distance({0, 423200, z_of_slice_15_5}, by_row), 0.5f / 8.0f * 200.0f, 1e-3f);
}

}  // namespace
