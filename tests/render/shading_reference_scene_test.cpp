// The scene references: normals through instance bases and normal maps, the fog, and the
// streamed ground and water planes held against the height map's land and sea.
#include "render/shading_reference/scene.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "render/expect_vec.hpp"

namespace tavorin::render::shading_reference {
namespace {

TEST(SceneNormals, FollowTheInstanceBasis) {
  const glm::vec3 n = glm::normalize(glm::vec3(1.0f, 2.0f, 3.0f));
  const struct {
    glm::vec3 ax, ay, az, n, want;
    const char* why;
  } table[] = {
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, n, n, "identity"},
      {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, "a quarter turn about z"},
      // Mirrored in x: a normal along the mesh's +x faces world -x, still outwards.
      {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {-1, 0, 0}, "mirrored"},
      // Stretched four times along x: a 45 degree slope's normal leans towards z
      // (cofactors scale by the other two axes, not normalised here).
      {{4, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 4}, "stretched"},
      // A flattened basis has no inverse: the mesh normal stays as it is.
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}, n, n, "flattened"},
      {{1e-3f, 0, 0}, {0, 1e-3f, 0}, {0, 0, 1e-3f}, n, n, "determinant 1e-9, below the cut"},
  };
  for (const auto& row : table) {
    expect_vec_near(instance_normal(row.ax, row.ay, row.az, row.n), row.want, 1e-6f, row.why);
  }
  // Just above the cut the rotation applies (scaled by the cofactors).
  expect_vec_near(instance_normal({0.01f, 0, 0}, {0, 0.01f, 0}, {0, 0, 0.2f}, {0, 0, 1}), {0, 0, 0.0001f}, 1e-9f,
                  "determinant 2e-5");
}

TEST(SceneNormals, ShortNormalsPointStraightUp) {
  EXPECT_EQ(unit_normal(glm::vec3(0.0f)), glm::vec3(0.0f, 0.0f, 1.0f));
  EXPECT_EQ(unit_normal(glm::vec3(1e-4f, 0.0f, 0.0f)), glm::vec3(0.0f, 0.0f, 1.0f));  // squared 1e-8
  expect_vec_near(unit_normal(glm::vec3(2e-4f, 0.0f, 0.0f)), {1.0f, 0.0f, 0.0f}, 1e-6f, "just long enough");
}

TEST(SceneNormalMaps, AlphaIsTheStrengthAndHalfAlphaMeansTwoChannels) {
  // Alpha 0: no detail, whatever the colour.
  EXPECT_EQ(material_detail({0.9f, 0.1f, 0.3f, 0.0f}), glm::vec3(0.0f, 0.0f, 1.0f));
  // Full alpha: the colour as a vector.
  expect_vec_near(material_detail({0.75f, 0.25f, 1.0f, 1.0f}), {0.5f, -0.5f, 1.0f}, 1e-6f, "full alpha");
  // Alpha 128/255: x and y from red and green, z rebuilt, the blue channel ignored.
  for (float blue : {0.0f, 0.5f, 1.0f}) {
    const glm::vec3 d = material_detail({0.8f, 0.5f, blue, 128.0f / 255.0f});
    expect_vec_near(d, {0.6f, 0.0f, 0.8f}, 1e-6f, "two channels");
  }
  // x and y beyond the unit circle: z is 0 and the vector is normalised.
  expect_vec_near(material_detail({1.0f, 1.0f, 0.0f, 128.0f / 255.0f}), {0.7071068f, 0.7071068f, 0.0f}, 1e-6f,
                  "beyond the circle");
  // Alpha 127/255 is an ordinary blend.
  const glm::vec3 blended = material_detail({1.0f, 0.5f, 0.5f, 127.0f / 255.0f});
  expect_vec_near(blended, {127.0f / 255.0f, 0.0f, 128.0f / 255.0f}, 1e-6f, "alpha 127");
}

TEST(SceneNormalMaps, DetailTiltsInTheFrameOfTheTextureAxes) {
  // A floor seen from above: u along world x, v along world y.
  ScreenDerivatives d{{1, 0, 0}, {0, 1, 0}, {1, 0}, {0, 1}};
  const glm::vec3 up(0, 0, 1);
  const glm::vec3 tilted = glm::normalize(glm::vec3(0.3f, 0.4f, 1.0f));
  expect_vec_near(mapped_material_normal(up, d, tilted), tilted, 1e-6f, "upright frame");
  expect_vec_near(mapped_material_normal(up, d, {0, 0, 1}), up, 0.0f, "no detail");
  // The texture mirrored in u: detail x now points along world -x, y unchanged.
  ScreenDerivatives mirrored{{1, 0, 0}, {0, 1, 0}, {-1, 0}, {0, 1}};
  expect_vec_near(mapped_material_normal(up, mirrored, tilted), glm::normalize(glm::vec3(-0.3f, 0.4f, 1.0f)), 1e-6f,
                  "mirrored u");
  // No texture gradient (a constant uv): nothing to build a frame from.
  ScreenDerivatives flat{{1, 0, 0}, {0, 1, 0}, {0, 0}, {0, 0}};
  expect_vec_near(mapped_material_normal({0, 0, 5}, flat, tilted), up, 0.0f, "constant uv");
  // A zero interpolated normal becomes straight up before the detail applies.
  expect_vec_near(mapped_material_normal(glm::vec3(0.0f), d, tilted), tilted, 1e-6f, "zero normal");
  // Detail that cancels out leaves the normal.
  expect_vec_near(mapped_material_normal(up, d, glm::vec3(0.0f)), up, 0.0f, "zero detail");
}

TEST(SceneFog, NightLeavesColourAndTheAmountScalesTheDaylightFog) {
  DaylightFrame f;
  f.eye = {0, 0, 1000};
  f.sun = glm::normalize(glm::vec3(0.35f, 0.25f, 0.9f));
  const glm::vec3 colour(0.2f, 0.4f, 0.1f);
  const glm::vec3 far(60000, 0, 0);
  EXPECT_EQ(fogged(f, true, colour, far, 1.0f), colour);
  EXPECT_EQ(fogged(f, false, colour, far, 0.0f), colour);
  EXPECT_EQ(fogged(f, false, colour, f.eye, 1.0f), colour);  // no fog at the eye, and no NaN
  const glm::vec3 full = fogged(f, false, colour, far, 1.0f);
  const glm::vec3 haze = daylight_haze(f, glm::normalize(far - f.eye));
  const float amount = daylight_fog_amount(f, far);
  expect_vec_near(full, colour * (1.0f - amount) + haze * amount, 1e-6f, "full");
  const glm::vec3 spot = fogged(f, false, colour, far, 0.15f);
  expect_vec_near(spot, colour * (1.0f - 0.15f * amount) + haze * (0.15f * amount), 1e-6f, "spot-lit");
}

// The daylight the ground and water references are checked in, with the storm's circle
// round the eye.
DaylightFrame ground_check_frame() {
  DaylightFrame f;
  f.eye = {1200.0f, -3400.0f, 2900.0f};
  f.sun = glm::normalize(glm::vec3(0.35f, 0.25f, 0.9f));
  f.time = 75.0f;
  f.sea_level = -200.0f;
  f.storm = {1500.0f, -2000.0f, 9000.0f, 1.0f};
  return f;
}

TEST(SceneGround, WithoutTexturesTheStreamedGroundIsTheHeightMapsLand) {
  const DaylightFrame f = ground_check_frame();
  GroundSetting g;
  g.ground = {1.0f, 512.0f, 1.0f, 0.0f};  // black cliffs at full strength, no relief
  for (const glm::vec3 world : {glm::vec3(1300, -3300, 35), glm::vec3(-8000, 2000, 2600), glm::vec3(90000, 0, 900)}) {
    for (const glm::vec3 normal : {glm::vec3(0, 0, 1), glm::vec3(0.6f, -0.18f, 1), glm::vec3(1, 0, 0)}) {
      expect_vec_near(streamed_ground_color(f, g, world, normal, glm::vec3(1.0f)),
                      terrain_color_untextured(f, 1.0f, world, normal, 0.0f), 1e-6f, "untextured");
    }
  }
}

TEST(SceneGround, ZeroNormalIsUprightAndTheTintLightsBeforeStormAndFog) {
  const DaylightFrame f = ground_check_frame();
  GroundSetting g;
  g.ground = {0.8f, 256.0f, 0.9f, 3.0f};
  g.detail_texel = {0.35f, 0.63f, 0.27f, 0.8f};
  g.grass_normal_texel = {0.67f, 0.35f};
  const glm::vec3 near_eye = f.eye + glm::vec3(300.0f, 200.0f, -900.0f);
  EXPECT_EQ(streamed_ground_color(f, g, near_eye, glm::vec3(0.0f), glm::vec3(1.0f)),
            streamed_ground_color(f, g, near_eye, {0, 0, 1}, glm::vec3(1.0f)));
  // At the eye there is no fog, and the storm's circle holds it: the tint scales the colour.
  const glm::vec3 tint(0.7f, 1.1f, 1.4f);
  expect_vec_near(streamed_ground_color(f, g, f.eye, {0.2f, 0.1f, 1}, tint),
                  tint * streamed_ground_color(f, g, f.eye, {0.2f, 0.1f, 1}, glm::vec3(1.0f)), 1e-6f, "tint");
}

TEST(SceneGround, GrassReliefTiltsOnlyWhatTheRockLeaves) {
  const DaylightFrame f = ground_check_frame();
  GroundSetting flat_grass;
  flat_grass.ground = {1.0f, 512.0f, 1.0f, 1.0f};  // the grass relief alone
  flat_grass.grass_normal_texel = {0.5f, 0.5f};
  GroundSetting tilted_grass = flat_grass;
  tilted_grass.grass_normal_texel = {0.9f, 0.2f};
  const glm::vec3 world = f.eye + glm::vec3(300.0f, 200.0f, -900.0f);
  // A cliff at full rock weight: the grass normal map changes nothing.
  EXPECT_EQ(streamed_ground_color(f, tilted_grass, world, {1, 0, 0.1f}, glm::vec3(1.0f)),
            streamed_ground_color(f, flat_grass, world, {1, 0, 0.1f}, glm::vec3(1.0f)));
  // Flat land near the eye: it tilts the normal and so the light.
  const glm::vec3 tilted = streamed_ground_color(f, tilted_grass, world, {0, 0, 1}, glm::vec3(1.0f));
  const glm::vec3 flat = streamed_ground_color(f, flat_grass, world, {0, 0, 1}, glm::vec3(1.0f));
  EXPECT_GT(glm::length(tilted - flat), 1e-3f);
}

TEST(SceneWater, WaterPlanesAreTheHeightMapsSeaAndNightLeavesThemUnfogged) {
  const DaylightFrame f = ground_check_frame();
  for (const glm::vec3 world : {glm::vec3(1200, -3400, -200), glm::vec3(91200, -43400, -200), f.eye}) {
    expect_vec_near(water_plane_color(f, false, world), terrain_color_untextured(f, 1.0f, world, {0, 0, 1}, 1.0f),
                    1e-6f, "by day");
    EXPECT_EQ(water_plane_color(f, true, world), storm_tinted(f, daylight_water(f, world), world));
  }
}

TEST(SceneSpotlight, RisesFromOneAndIsFullAtOnePointSeven) {
  const struct {
    glm::vec3 tint;
    float want;
  } table[] = {{{1, 1, 1}, 0.0f}, {{0.2f, 0.5f, 0.9f}, 0.0f}, {{1.35f, 1, 1}, 0.5f}, {{1, 1, 1.7f}, 1.0f}, {{3, 3, 3}, 1.0f}};
  for (const auto& row : table) EXPECT_NEAR(spotlight(row.tint), row.want, 1e-6f);
}

}  // namespace
}  // namespace tavorin::render::shading_reference
