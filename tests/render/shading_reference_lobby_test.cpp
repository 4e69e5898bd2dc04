// The lobby references against the numbers their shading is built around: a known
// black body, the windowed falloff, the cone, the specular lobe at normal incidence,
// the coat, which lights are on, the sky's irradiance, the table lookups past their
// ends, the pad material's rim and the effects' fades.
#include "render/shading_reference/lobby.hpp"

#include <cmath>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "render/expect_vec.hpp"

namespace tavorin::render::shading_reference {
namespace {

bool finite(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

TEST(LobbyColours, BlackBodyFollowsThePlanckianLocusAndIsHeldTo1000To15000) {
  // CIE illuminant A (2856 K) sits on the locus at x 0.44757, y 0.40745: Y = 1 gives
  // XYZ (1.09847, 1, 0.35582), which the sRGB matrix makes (1.8451, 0.8263, 0.2333).
  expect_vec_near(lobby_temperature(2856.0f), {1.8451f, 0.8263f, 0.2333f}, 0.004f, "illuminant A");
  // Brightness stays near 1 in green; low temperatures go red with negative blue, high
  // ones blue.
  const glm::vec3 warm = lobby_temperature(1700.0f);
  EXPECT_GT(warm.r, warm.g);
  EXPECT_LT(warm.b, 0.0f) << "the warm colour is not clamped";
  const glm::vec3 moon = lobby_temperature(12000.0f);
  EXPECT_GT(moon.b, moon.g);
  EXPECT_GT(moon.g, moon.r);
  EXPECT_EQ(lobby_temperature(200.0f), lobby_temperature(1000.0f));
  EXPECT_EQ(lobby_temperature(40000.0f), lobby_temperature(15000.0f));
}

TEST(LobbyColours, LightColoursAreSrgbBytesDecoded) {
  expect_vec_near(lobby_light_color({255, 255, 255}), {1, 1, 1}, 1e-6f, "white");
  expect_vec_near(lobby_light_color({0, 180, 255}), {0, 0.45641f, 1}, 1e-4f, "pad blue");
  expect_vec_near(lobby_light_color({10, 10, 10}), glm::vec3(10.0f / 255 / 12.92f), 1e-7f, "the linear toe");
}

// A point light straight above an upward surface at `height`.
glm::vec3 above(float height, float radius = 1000.0f) {
  const glm::vec3 light(0, 125000, 100);
  return lobby_local_light(light + lobby_offset - glm::vec3(0, 0, height), {0, 0, 1}, light, radius, 600.0f,
                           glm::vec3(1.0f));
}

TEST(LobbyLightShapes, PointLightsFallOffInverseSquareUnderAWindow) {
  // At half the radius the window is (1 - 1/16)^2.
  EXPECT_NEAR(above(500.0f).x, 600.0f * 16.0f * 0.87890625f / 250000.0f, 1e-6f);
  EXPECT_NEAR(above(100.0f).x, 600.0f * 16.0f * std::pow(1.0f - 1e-4f, 2.0f) / 10000.0f, 1e-6f);
  EXPECT_EQ(above(1000.0f), glm::vec3(0.0f)) << "at the radius";
  EXPECT_EQ(above(1500.0f), glm::vec3(0.0f)) << "beyond it";
  // Nearer than one unit the falloff holds at one unit; at the light itself the
  // direction is zero and so is the light.
  EXPECT_NEAR(above(0.5f).x, above(1.0f).x * 0.5f, 1e-3f);
  EXPECT_EQ(above(0.0f), glm::vec3(0.0f));
  // A surface facing away gets nothing.
  const glm::vec3 light(0, 125000, 100);
  EXPECT_EQ(lobby_local_light(light + lobby_offset - glm::vec3(0, 0, 50), {0, 0, -1}, light, 1000, 600, glm::vec3(1)),
            glm::vec3(0.0f));
}

TEST(LobbyLightShapes, SpotsNarrowThePointLightToTheirCone) {
  const glm::vec3 light(0, 125000, 300);
  const glm::vec2 down(-90.0f, 0.0f);
  auto spot = [&](glm::vec3 offset, float inner, float outer) {
    const glm::vec3 world = light + lobby_offset + offset;
    return lobby_spot_light(world, {0, 0, 1}, light, down, 500.0f, 1000.0f, inner, outer, glm::vec3(1.0f));
  };
  auto point = [&](glm::vec3 offset) {
    return lobby_local_light(light + lobby_offset + offset, {0, 0, 1}, light, 500.0f, 1000.0f, glm::vec3(1.0f));
  };
  expect_vec_near(spot({0, 0, -200}, 10, 30), point({0, 0, -200}), 1e-5f, "on the axis");
  const float at = std::tan(20.0f * 3.14159265f / 180.0f) * 200.0f;  // 20 degrees off the axis
  const float cone = (std::cos(20.0f * 3.14159265f / 180.0f) - std::cos(30.0f * 3.14159265f / 180.0f)) /
                     (std::cos(10.0f * 3.14159265f / 180.0f) - std::cos(30.0f * 3.14159265f / 180.0f));
  expect_vec_near(spot({at, 0, -200}, 10, 30), point({at, 0, -200}) * cone * cone, 1e-5f, "inside the ramp");
  EXPECT_EQ(spot({400, 0, -200}, 10, 30), glm::vec3(0.0f)) << "outside the cone";
  EXPECT_EQ(spot({0, 0, 200}, 10, 30), glm::vec3(0.0f)) << "behind the light";
  // At the light's own position: 0, not the NaN of a normalised zero vector.
  const glm::vec3 own = spot({0, 0, 0}, 0, 44);
  EXPECT_TRUE(finite(own));
  EXPECT_EQ(own, glm::vec3(0.0f));
}

TEST(LobbySpecular, GgxLobeHeightCorrelatedVisibilityAndSchlick) {
  const glm::vec3 up(0, 0, 1);
  // Normal incidence at roughness 1: D = 1/pi, visibility 1/4, Fresnel F0.
  expect_vec_near(lobby_microfacet_specular(up, up, up, 1.0f, glm::vec3(0.04f)), glm::vec3(0.04f / (4 * 3.14159265f)),
                  1e-7f, "normal incidence");
  // Roughness is held at 0.04 and above.
  EXPECT_EQ(lobby_microfacet_specular(up, up, up, 0.0f, glm::vec3(0.04f)),
            lobby_microfacet_specular(up, up, up, 0.04f, glm::vec3(0.04f)));
  // Light or view below the surface, or opposite each other: nothing.
  EXPECT_EQ(lobby_microfacet_specular(up, up, {0, 0, -1}, 0.5f, glm::vec3(0.04f)), glm::vec3(0.0f));
  EXPECT_EQ(lobby_microfacet_specular(up, {1, 0, 0}, {-1, 0, 0}, 0.5f, glm::vec3(0.04f)), glm::vec3(0.0f));
  // The grazing Fresnel value comes from green for every channel: with no green
  // reflectance the grazing reflection goes dark in red too.
  const glm::vec3 v = glm::normalize(glm::vec3(1, 0, 0.05f));
  const glm::vec3 l = glm::normalize(glm::vec3(-1, 0, 0.05f));
  const glm::vec3 bright = lobby_microfacet_specular(up, v, l, 0.5f, glm::vec3(0.04f));
  const glm::vec3 dim = lobby_microfacet_specular(up, v, l, 0.5f, glm::vec3(0.04f, 0.0f, 0.04f));
  EXPECT_EQ(dim.g, 0.0f);
  EXPECT_LT(dim.r, bright.r * 0.02f);
}

TEST(LobbySpecular, TheCoatKeepsBackItsReflectionAndAddsItsOwn) {
  const glm::vec3 up(0, 0, 1);
  SurfaceResponse response{{0.5f, 0.5f, 0.5f}, glm::vec3(0.04f), up, 0.6f, 0.0f, true};
  EXPECT_EQ(lobby_light_response(SurfaceResponse{}, up, up), glm::vec3(1.0f)) << "disabled";
  const glm::vec3 bare = lobby_light_response(response, up, up);
  expect_vec_near(bare, glm::vec3(0.5f / 3.14159265f) + lobby_microfacet_specular(up, up, up, 0.6f, glm::vec3(0.04f)),
                  1e-7f, "no coat");
  response.coat = 1.0f;
  // At normal incidence the coat reflects 4 %, so 96 % goes in and 96 % comes out.
  const glm::vec3 coated = lobby_light_response(response, up, up);
  expect_vec_near(coated, bare * 0.96f * 0.96f + lobby_microfacet_specular(up, up, up, 0.1f, glm::vec3(0.04f)), 1e-6f,
                  "full coat");
}

// A point on the floor below the middle of the pads, facing up.
const glm::vec3 floor_point = glm::vec3(60, 125330, 0) + lobby_offset;

TEST(LobbyLightSum, OnlyTheFixedLightsWithNoPadOnAndThePadsAsTheyComeOn) {
  const SurfaceResponse plain;
  const glm::vec3 up(0, 0, 1);
  glm::vec3 fixed(0.0f);
  for (const LobbyLight& light : lobby_fixed_lights()) fixed += lobby_surface_light_of(light, plain, floor_point, up);
  ASSERT_EQ(lobby_fixed_lights().size(), 17u);
  // No pad shown and none hovered: the seventeen lights alone, divided by pi.
  expect_vec_near(lobby_surface_lighting({0, -1}, plain, floor_point, up), fixed / 3.14159265f, 1e-6f, "none on");
  EXPECT_GT(fixed.b, 0.0f);
  // The first two pads shown, the fourth hovered though not shown: three pads' lights.
  glm::vec3 pads = fixed;
  for (int pad : {0, 1}) {
    for (const LobbyLight& light : lobby_pad_lights(pad, false))
      pads += lobby_surface_light_of(light, plain, floor_point, up);
  }
  for (const LobbyLight& light : lobby_pad_lights(3, true))
    pads += lobby_surface_light_of(light, plain, floor_point, up);
  expect_vec_near(lobby_surface_lighting({2, 3}, plain, floor_point, up), pads / 3.14159265f, 1e-5f, "three on");
  // An enabled response does not divide by pi: its BRDF already does.
  const SurfaceResponse lambert{glm::vec3(1.0f), glm::vec3(0.0f), up, 1.0f, 0.0f, true};
  const glm::vec3 through = lobby_surface_lighting({0, -1}, lambert, floor_point, up);
  EXPECT_GT(through.b, 0.0f);
}

TEST(LobbyLightSum, AHoveredPadSwitchesItsTopUnderAndMiddleLights) {
  const std::vector<LobbyLight> calm = lobby_pad_lights(1, false);
  const std::vector<LobbyLight> hovered = lobby_pad_lights(1, true);
  ASSERT_EQ(calm.size(), 6u);
  const float calm_intensity[] = {1500, 40000, 8000, 8000, 200, 200};
  const float hovered_intensity[] = {18000, 40000, 150000, 150000, 2000, 2000};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(calm[i].intensity, calm_intensity[i]) << i;
    EXPECT_EQ(hovered[i].intensity, hovered_intensity[i]) << i;
  }
  // The lights turn with the pad: pad 1 is turned 10 degrees, its middle light at its origin.
  expect_vec_near(calm[4].position, lobby_pad_origin(1), 0.0f, "middle light");
  EXPECT_NEAR(calm[5].position.x, 126.5f + 32.0f * std::sin(10.0f * 3.14159265f / 180.0f), 1e-4f);
  EXPECT_NEAR(calm[0].rotation.y, -179.9999f + 10.0f, 1e-4f);
  EXPECT_TRUE(lobby_helper_active({0, 1.4f}, 1)) << "hovered within 0.5";
  EXPECT_FALSE(lobby_helper_active({1, 1.6f}, 1));
  EXPECT_TRUE(lobby_helper_active({2, -1}, 1)) << "shown";
}

TEST(LobbySky, IrradianceIsBluerAndBrighterFromAboveAndNeverNegative) {
  const glm::vec3 up = lobby_sky_diffuse({0, 0, 1});
  const glm::vec3 down = lobby_sky_diffuse({0, 0, -1});
  const glm::vec3 side = lobby_sky_diffuse({1, 0, 0});
  // Straight up: c0 Y00 + c2 Y10 2/3 + c6 Y20 (3 - 1) / 4, times 0.733945.
  const glm::vec3 want = (glm::vec3(0.119291089f, 0.240671536f, 0.405985245f) * 0.282094792f +
                          glm::vec3(0.072932969f, 0.154622813f, 0.300987099f) * (0.488602512f * 2.0f / 3.0f) +
                          glm::vec3(-0.045969684f, -0.089328794f, -0.089400139f) * (0.315391565f * 0.5f)) *
                         0.733945f;
  expect_vec_near(up, want, 1e-6f, "up");
  EXPECT_GT(up.b, side.b);
  EXPECT_GT(side.b, down.b);
  EXPECT_GT(up.b, up.r);
  for (const glm::vec3& n : {glm::vec3(0, 0, -1), glm::vec3(0.6f, -0.8f, 0), glm::vec3(0, 0.6f, -0.8f)}) {
    const glm::vec3 v = lobby_sky_diffuse(n);
    EXPECT_GE(std::min({v.r, v.g, v.b}), 0.0f);
  }
}

TEST(LobbyPads, TheNearestPadAcrossTheGroundDecidesTheHover) {
  const LobbyFrame second{0, 1};
  for (int pad = 0; pad < 4; ++pad) {
    const glm::vec3 at = lobby_pad_origin(pad) + lobby_offset + glm::vec3(10, -5, 300);  // height does not count
    EXPECT_EQ(lobby_pad_hovered(second, at), pad == 1 ? 1.0f : 0.0f) << pad;
  }
}

TEST(LobbyTables, LookupsPastTheEndReadTheLastEntry) {
  std::vector<uint8_t> colours(2144);
  for (size_t i = 0; i < colours.size(); ++i) colours[i] = uint8_t(i * 7);
  EXPECT_EQ(pad_color_byte(colours, 5), float(uint8_t(35)) / 255.0f);
  EXPECT_EQ(pad_color_byte(colours, 2143), float(colours[2143]) / 255.0f);
  EXPECT_EQ(pad_color_byte(colours, 2144), float(colours[2143]) / 255.0f);
  EXPECT_EQ(pad_color_byte(colours, 100000), float(colours[2143]) / 255.0f);
  std::vector<float> horizon(592);
  std::iota(horizon.begin(), horizon.end(), 0.0f);
  EXPECT_EQ(sky_horizon_at(horizon, 591), 591.0f);
  EXPECT_EQ(sky_horizon_at(horizon, 592), 591.0f);
  EXPECT_EQ(sky_horizon_at(horizon, 4000), 591.0f);
}

TEST(LobbyPadMaterial, AGreenRimIsPlainDarkNonMetallicAndKeepsOnlyTheMovingGlow) {
  const glm::vec3 base(0.3f, 0.2f, 0.1f);
  const glm::vec3 emission(0.2f, 0.9f, 0.8f);
  const glm::vec4 mask(0.8f, 0.7f, 0.5f, 0.6f);
  const PadMaterial rim = native_pad_material(base, emission, mask, {0, 1}, 1, 1, 1, 0.9f, 0.7f);
  EXPECT_EQ(rim.surface.x, 0.0f) << "not metallic";
  EXPECT_NEAR(rim.surface.z, 0.4f, 1e-6f);
  // Only the moving gradient's glow: 0.9^8 x 0.1 in the pad's blue.
  expect_vec_near(rim.emission, glm::vec3(0, 1, 1) * (std::pow(0.9f, 8.0f) * 0.1f), 1e-6f, "moving glow");
  const PadMaterial not_hovered = native_pad_material(base, emission, mask, {0, 1}, 1, 1, 0, 0.9f, 0.7f);
  EXPECT_EQ(not_hovered.emission, glm::vec3(0.0f));
  // The inlay lights up with a character on it, brighter when selected.
  const PadMaterial empty = native_pad_material(base, emission, mask, {0, 0}, 0, 0, 0, 0, 0.7f);
  const PadMaterial occupied = native_pad_material(base, emission, mask, {0, 0}, 1, 0, 0, 0, 0.7f);
  const PadMaterial selected = native_pad_material(base, emission, mask, {0, 0}, 1, 1, 0, 0, 0.7f);
  expect_vec_near(empty.emission, glm::vec3((0.2f + 0.2f) * 0.8f * 0.5f), 1e-6f, "grey when off");
  EXPECT_EQ(occupied.emission.r, 0.0f) << "the pad's tint has no red";
  EXPECT_GT(selected.emission.g, occupied.emission.g);
  // A red vertex colour cuts the colour out.
  EXPECT_EQ(native_pad_material(base, emission, mask, {1, 0}, 0, 0, 0, 0, 0.7f).base, glm::vec3(0.0f));
}

TEST(LobbyPadMaterial, EnvironmentFitAtItsEnds) {
  // Rough and head-on: a = 0.015, so the reflectance x 0.4524 - 0.0024.
  expect_vec_near(lobby_environment_brdf(glm::vec3(0.5f), 1.0f, 1.0f), glm::vec3(0.5f * 0.4524f - 0.0024f), 1e-6f,
                  "rough");
  // Never negative, even for a black reflectance.
  EXPECT_EQ(lobby_environment_brdf(glm::vec3(0.0f), 1.0f, 1.0f), glm::vec3(0.0f));
  // Smooth and grazing reflects nearly everything of a white reflectance.
  EXPECT_GT(lobby_environment_brdf(glm::vec3(1.0f), 0.0f, 0.0f).x, 0.95f);
}

TEST(LobbyEffects, CandlesMoveInTheirOwnPhaseAndGhostsLoop) {
  const glm::vec3 world = glm::vec3(-88, 125390, 40) + lobby_offset;
  const glm::vec3 n(1, 0, 0);
  const glm::vec3 pivot_a = glm::vec3(-88, 125390, 30) + lobby_offset;
  const glm::vec3 pivot_b = glm::vec3(35, 125634, 30) + lobby_offset;
  EXPECT_EQ(native_candle_position(world, n, {0.5f, 0.7f}, pivot_a, 3.0f),
            native_candle_position(world, n, {0.5f, 0.7f}, pivot_a, 3.0f));
  EXPECT_NE(native_candle_position(world, n, {0.5f, 0.7f}, pivot_a, 3.0f),
            native_candle_position(world, n, {0.5f, 0.7f}, pivot_b, 3.0f));
  // Below the flame's foot (uv.y -0.5) only the bob moves it.
  const glm::vec3 foot = native_candle_position(world, n, {0.5f, -0.5f}, pivot_a, 3.0f);
  EXPECT_EQ(foot.x, world.x);
  EXPECT_EQ(foot.y, world.y);
  // Where every phase is at a loop's start the ghost is only nudged by 0.01.
  const glm::vec3 still = glm::vec3(0, 0, 0) + lobby_offset;
  expect_vec_near(native_ghost_position(still, 10.0f), still + glm::vec3(0.01f), 1e-4f, "loop start");
  EXPECT_TRUE(finite(native_ghost_position(still + glm::vec3(33, 77, 5), 2.5f)));
}

TEST(LobbyEffects, FadesNearTheEyeAndAtTheGeometryBehind) {
  EXPECT_EQ(lobby_depth_gap(0.0f, 300.0f, 280.0f, 80.0f), 80.0f) << "nothing drawn behind";
  EXPECT_NEAR(lobby_depth_gap(400.0f, 300.0f, 270.0f, 80.0f), 90.0f, 1e-4f);
  EXPECT_EQ(ground_fog_fade(1.0f, 30.0f, 80.0f), 0.0f) << "nearer than 50";
  EXPECT_NEAR(ground_fog_fade(1.0f, 125.0f, 80.0f), 0.5f, 1e-6f);
  EXPECT_EQ(ground_fog_fade(1.0f, 900.0f, 80.0f), 1.0f) << "beyond 200";
  EXPECT_NEAR(ground_fog_fade(1.0f, 900.0f, 40.0f), 0.5f, 1e-6f);
  EXPECT_NEAR(ground_fog_fade(0.0f, 900.0f, 80.0f), 0.0f, 1e-20f) << "edge-on";
  // A glow's middle at full gap: the flicker to the sixth power times 0.035.
  EXPECT_EQ(candle_glow_alpha({0.5f, 0.5f}, 0.0f, 16.0f), 0.035f);
  EXPECT_LT(candle_glow_alpha({1.0f, 0.5f}, 0.0f, 16.0f), 1e-30f) << "the card's edge";
  EXPECT_NEAR(candle_glow_alpha({0.5f, 0.5f}, 0.0f, 8.0f), 0.0175f, 1e-7f);
}

}  // namespace
}  // namespace tavorin::render::shading_reference
