// The daylight references against the numbers the shading is built around.
#include "render/shading_reference/daylight.hpp"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

namespace tavorin::render::shading_reference {
namespace {

TEST(DaylightColor, DecodingAndEncodingRoundTripOnBothSidesOfTheKnee) {
  for (float c : {0.0f, 0.002f, 0.0031308f, 0.04f, 0.04045f, 0.0405f, 0.2f, 0.5f, 0.79f, 1.0f}) {
    const glm::vec3 back = display_color(linear_color(glm::vec3(c)), true);
    EXPECT_NEAR(back.x, c, 2e-6f) << c;
  }
  // The straight part and the curve.
  EXPECT_FLOAT_EQ(linear_color(glm::vec3(0.04f)).x, 0.04f / 12.92f);
  EXPECT_NEAR(linear_color(glm::vec3(0.5f)).x, 0.2140411f, 1e-6f);
  EXPECT_NEAR(display_color(glm::vec3(0.5f), true).x, 0.7353570f, 1e-6f);
}

TEST(DaylightColor, NegativeColourIsClampedEvenWithoutEncoding) {
  const glm::vec3 raw = display_color({-0.5f, 0.25f, -1e-9f}, false);
  EXPECT_EQ(raw, glm::vec3(0.0f, 0.25f, 0.0f));
  EXPECT_EQ(display_color({-2.0f, -2.0f, -2.0f}, true), glm::vec3(0.0f));
}

TEST(DaylightSky, TheSunsDiskStartsNearTwoDegreesAndIsFullNearOne) {
  EXPECT_EQ(sun_disk(0.99945f), 0.0f);
  EXPECT_EQ(sun_disk(0.999f), 0.0f);
  EXPECT_EQ(sun_disk(0.9998f), 1.0f);
  EXPECT_EQ(sun_disk(1.0f), 1.0f);
  const float middle = sun_disk(0.999625f);
  EXPECT_NEAR(middle, 0.5f, 1e-3f);
  // In angles: 1.9 degrees is just outside, 1.15 degrees just inside.
  const float degree = std::numbers::pi_v<float> / 180.0f;
  EXPECT_EQ(sun_disk(std::cos(1.91f * degree)), 0.0f);
  EXPECT_EQ(sun_disk(std::cos(1.14f * degree)), 1.0f);
  // The sky straight at the sun carries the whole disk over the haze.
  DaylightFrame f;
  f.sun = glm::normalize(glm::vec3(0.35f, 0.25f, 0.9f));
  const glm::vec3 at_sun = daylight_sky(f, f.sun);
  const glm::vec3 beside = daylight_sky(f, glm::normalize(f.sun + glm::vec3(0.05f, 0.0f, 0.0f)));
  EXPECT_GT(at_sun.r - beside.r, 0.9f);
}

TEST(DaylightSky, HazeRunsFromHorizonToZenithWithAGlowTowardsTheSun) {
  DaylightFrame f;
  f.sun = {0.0f, 1.0f, 0.0f};  // on the horizon along y: no glow along x or z
  EXPECT_EQ(daylight_haze(f, {1.0f, 0.0f, 0.0f}), linear_color({0.79f, 0.82f, 0.84f}));
  EXPECT_EQ(daylight_haze(f, {0.0f, 0.0f, 1.0f}), linear_color({0.24f, 0.46f, 0.74f}));
  // Looking down counts as the horizon.
  EXPECT_EQ(daylight_haze(f, {0.0f, 0.0f, -1.0f}), linear_color({0.79f, 0.82f, 0.84f}));
  f.sun = {1.0f, 0.0f, 0.0f};
  const glm::vec3 glow = daylight_haze(f, {1.0f, 0.0f, 0.0f}) - linear_color({0.79f, 0.82f, 0.84f});
  EXPECT_NEAR(glow.r, 0.14f, 1e-6f);
  EXPECT_NEAR(glow.b, 0.055f, 1e-6f);
}

TEST(DaylightSky, CloudNoiseTakesItsCornerValuesOnTheGridAndStaysInRange) {
  // On a grid point the noise is that corner's hash alone.
  const glm::vec2 k(3.0f, -7.0f);
  const float hashed = std::sin(glm::dot(k, glm::vec2(127.1f, 311.7f))) * 43758.5453f;
  EXPECT_FLOAT_EQ(cloud_noise(k), hashed - std::floor(hashed));
  for (float x = -20.0f; x < 20.0f; x += 0.37f) {
    for (float y = -20.0f; y < 20.0f; y += 0.53f) {
      const float v = cloud_noise({x, y});
      ASSERT_GE(v, 0.0f);
      ASSERT_LE(v, 1.0f);
    }
  }
  // Continuous across a cell edge.
  EXPECT_NEAR(cloud_noise({4.0f - 1e-4f, 0.5f}), cloud_noise({4.0f, 0.5f}), 1e-3f);
}

TEST(DaylightFog, IsZeroAtTheEyeAndStaysBelowEightyFivePercent) {
  DaylightFrame f;
  f.eye = {1000.0f, -2000.0f, 3000.0f};
  f.sea_level = -50.0f;
  EXPECT_EQ(daylight_fog_amount(f, f.eye), 0.0f);
  float last = 0.0f;
  for (float d : {100.0f, 10000.0f, 100000.0f, 1e6f}) {
    const float amount = daylight_fog_amount(f, f.eye + glm::vec3(d, 0.0f, 0.0f));
    EXPECT_GT(amount, last) << d;
    EXPECT_LT(amount, 0.85f) << d;
    last = amount;
  }
  EXPECT_NEAR(last, 0.85f, 1e-4f);
  EXPECT_EQ(daylight_fog_amount(f, f.eye + glm::vec3(1e9f, 0.0f, 0.0f)), 0.85f);
  // At sea level and one fog scale away the density is 1.35.
  f.eye = {0.0f, 0.0f, -50.0f};
  EXPECT_NEAR(daylight_fog_amount(f, {120000.0f, 0.0f, -50.0f}), (1.0f - std::exp(-1.35f)) * 0.85f, 1e-6f);
  // High sight lines are clearer.
  f.eye = {0.0f, 0.0f, 40000.0f};
  EXPECT_LT(daylight_fog_amount(f, {120000.0f, 0.0f, 40000.0f}), (1.0f - std::exp(-0.6f)) * 0.85f);
}

TEST(DaylightWater, FarSeaIsCalmAndGrazingViewsReflectTheSky) {
  DaylightFrame f;
  f.sun = {0.0f, 0.0f, -1.0f};  // no glint
  f.time = 12.5f;
  // Looking straight down from far above: calm water (no detail), Fresnel at its floor.
  f.eye = {0.0f, 0.0f, 100000.0f};
  const glm::vec3 down = daylight_water(f, {0.0f, 0.0f, 0.0f});
  const glm::vec3 base = linear_color({0.075f, 0.28f, 0.38f});
  const glm::vec3 sky_up = daylight_haze(f, {0.0f, 0.0f, 1.0f});
  const glm::vec3 want = base * 0.975f + sky_up * 0.025f;
  EXPECT_NEAR(down.r, want.r, 1e-6f);
  EXPECT_NEAR(down.b, want.b, 1e-6f);
  // Near the camera the waves move with time.
  f.eye = {0.0f, 0.0f, 300.0f};
  const glm::vec3 now = daylight_water(f, {500.0f, 200.0f, 0.0f});
  f.time = 13.5f;
  EXPECT_NE(now, daylight_water(f, {500.0f, 200.0f, 0.0f}));
}

TEST(DaylightStorm, TintsFromTheRadiusOutwardsOnlyWhenOn) {
  DaylightFrame f;
  f.storm = {100.0f, 100.0f, 50.0f, 1.0f};
  EXPECT_EQ(storm_outside(f, {100.0f, 149.0f, 9999.0f}), 0.0f);
  EXPECT_EQ(storm_outside(f, {100.0f, 150.0f, -9999.0f}), 1.0f);
  f.storm.w = 0.0f;
  EXPECT_EQ(storm_outside(f, {1e6f, 0.0f, 0.0f}), 0.0f);
}

TEST(DaylightShadow, IsExactlyOneOffTheMapOutsideItsDepthsOrWhenOff) {
  int lookups = 0;
  ShadowLookup shadow{true, 1.0f / 2048, [&](glm::vec2, float) {
                        ++lookups;
                        return 0.0f;
                      }};
  // Map positions x * 0.5 + 0.5 and -y * 0.5 + 0.5: 0.0019 and 0.9981 lie in the border.
  const struct {
    glm::vec4 projected;
    const char* why;
  } outside[] = {
      {{-0.9962f, 0.0f, 0.5f, 1.0f}, "left border"},
      {{0.9962f, 0.0f, 0.5f, 1.0f}, "right border"},
      {{0.0f, 0.9962f, 0.5f, 1.0f}, "top border"},
      {{0.0f, -0.9962f, 0.5f, 1.0f}, "bottom border"},
      {{0.0f, 0.0f, 0.0f, 1.0f}, "at the near depth"},
      {{0.0f, 0.0f, 1.0f, 1.0f}, "at the far depth"},
      {{0.0f, 0.0f, -3.0f, 1.0f}, "in front of the map"},
      {{0.0f, 0.0f, 7.0f, 1.0f}, "behind the map"},
  };
  for (const auto& row : outside) EXPECT_EQ(sun_visibility(shadow, row.projected), 1.0f) << row.why;
  EXPECT_EQ(lookups, 0);
  shadow.on = false;
  EXPECT_EQ(sun_visibility(shadow, {0.0f, 0.0f, 0.5f, 1.0f}), 1.0f);
  EXPECT_EQ(lookups, 0);
}

TEST(DaylightShadow, FiltersNineLookupsAndFadesTowardsTheBorder) {
  std::vector<glm::vec2> seen;
  float reference = 0.0f;
  ShadowLookup shadow{true, 0.25f, [&](glm::vec2 uv, float r) {
                        seen.push_back(uv);
                        reference = r;
                        return uv.x < 0.5f ? 0.0f : 1.0f;  // the left column in shadow
                      }};
  // The map's centre: three of nine lookups in shadow, full strength.
  EXPECT_FLOAT_EQ(sun_visibility(shadow, {0.0f, 0.0f, 0.5f, 1.0f}), 6.0f / 9.0f);
  ASSERT_EQ(seen.size(), 9u);
  EXPECT_EQ(seen.front(), glm::vec2(0.25f, 0.25f));
  EXPECT_EQ(seen.back(), glm::vec2(0.75f, 0.75f));
  EXPECT_FLOAT_EQ(reference, 0.5f - 0.00015f);
  // At map position 0.06 the shadow is at half strength (the fade ends at 0.12).
  shadow.texel = 0.0f;
  shadow.lookup = [](glm::vec2, float) { return 0.0f; };
  EXPECT_NEAR(sun_visibility(shadow, {-0.88f, 0.0f, 0.5f, 1.0f}), 0.5f, 1e-5f);
  // The lookup point is pushed out along the normal by 2.5 units.
  const glm::vec4 p = sun_shadow_position(glm::mat4(1.0f), {1.0f, 2.0f, 3.0f}, {0.0f, 0.0f, 1.0f});
  EXPECT_EQ(p, glm::vec4(1.0f, 2.0f, 5.5f, 1.0f));
}

TEST(DaylightLocker, RunsFromLightAtItsCentreToDarkInTheFarCorner) {
  const glm::vec2 size(320.0f, 180.0f);
  EXPECT_EQ(locker_color(size, size * glm::vec2(0.29f, 0.18f)), linear_color({0.612f, 0.769f, 0.867f}));
  const glm::vec3 corner = locker_color(size, size);
  EXPECT_NEAR(glm::distance(corner, linear_color({0.141f, 0.239f, 0.459f})), 0.0f, 1e-6f);
  // At 0.46 of the radius the middle colour, exactly.
  const float radius = glm::length(size * glm::vec2(0.71f, 0.82f));
  const glm::vec3 middle = locker_color(size, size * glm::vec2(0.29f, 0.18f) + glm::vec2(radius * 0.46f, 0.0f));
  EXPECT_NEAR(glm::distance(middle, linear_color({0.341f, 0.537f, 0.749f})), 0.0f, 1e-5f);
  // A drawable of nothing counts as one pixel and still gives a colour.
  const glm::vec3 tiny = locker_color({0.0f, 0.0f}, {0.5f, 0.5f});
  EXPECT_TRUE(std::isfinite(tiny.r) && std::isfinite(tiny.b));
}

}  // namespace
}  // namespace tavorin::render::shading_reference
