/*
 * Computes lobby lighting and effects on the CPU: lights, sky, pad surfaces, moving vertices,
 * twisted texture coordinates and fades. For a pad, native_pad_material turns texture values into
 * a PadMaterial, lobby_pad_response joins it with the view direction, and lobby_pad_light adds
 * sky, moon and lamps for that response. Lamps come from a fixed list plus a set per active pad,
 * chosen by the LobbyFrame. Their positions are stored without lobby_offset, which the shading
 * functions add, so both sides of that split must stay in step. Apart from constant tables,
 * nothing is kept between calls.
 */
#include "render/shading_reference/lobby.hpp"

#include <algorithm>
#include <cmath>

#include "render/shading_reference/daylight.hpp"

namespace tavorin::render::shading_reference {

namespace {

constexpr float pi = 3.14159265f;

float radians(float degrees) { return degrees * (pi / 180.0f); }

float fifth(float x) { return x * x * x * x * x; }

// The pad must be 0 to 3, as the table is read without a check; lobby_pad_origin has the same
// rule.
float lobby_pad_yaw(int pad) {
  static const float yaws[4] = {0, 10, -5, 15};
  return yaws[pad];
}

}  // namespace

glm::vec3 lobby_light_color(glm::vec3 c) { return linear_color(c / 255.0f); }

// Follows a rational fit of the black-body curve in u, v chromaticity, then converts to x, y and
// to linear sRGB. The result is not clipped: at 1700 K blue comes out near -0.035, because that
// colour lies outside the sRGB gamut.
glm::vec3 lobby_temperature(float kelvin) {
  const float t = std::clamp(kelvin, 1000.0f, 15000.0f);
  const float t2 = t * t;
  const float u = (0.860117757f + 0.000154118254f * t + 0.000000128641212f * t2) /
                  (1.0f + 0.000842420235f * t + 0.000000708145163f * t2);
  const float v = (0.317398726f + 0.0000422806245f * t + 0.0000000420481691f * t2) /
                  (1.0f - 0.0000289741816f * t + 0.000000161456053f * t2);
  const float d = 2.0f * u - 8.0f * v + 4.0f;
  const float x = 3.0f * u / d;
  const float y = 2.0f * v / d;
  // Y is fixed at 1, so temperature changes the hue while luminance stays put and brightness is
  // left to the light's intensity.
  const glm::vec3 xyz(x / y, 1.0f, (1.0f - x - y) / y);
  // XYZ to linear sRGB, D65, as the sRGB standard gives it.
  return {glm::dot(glm::vec3(3.2406f, -1.5372f, -0.4986f), xyz), glm::dot(glm::vec3(-0.9689f, 1.8758f, 0.0415f), xyz),
          glm::dot(glm::vec3(0.0557f, -0.2040f, 1.0570f), xyz)};
}

glm::vec3 lobby_local_light(glm::vec3 world, glm::vec3 normal, glm::vec3 position, float radius, float intensity,
                            glm::vec3 color) {
  // Points from the surface to the light; the spot light's delta runs the other way.
  const glm::vec3 delta = position + lobby_offset - world;
  // The floor of one unit stops the inverse square from growing without bound close to the light.
  const float square = std::max(glm::dot(delta, delta), 1.0f);
  const float radius_square = radius * radius;
  if (square >= radius_square) return glm::vec3(0.0f);
  const float ratio = square / radius_square;
  // Brings the light smoothly to zero at its radius instead of cutting it off. For radius 1000 at
  // distance 500, ratio is 0.25, window 0.9375 and its square about 0.88.
  const float window = std::max(1.0f - ratio * ratio, 0.0f);
  // The cosine with the normal is already applied here, so lobby_light_response must not apply it
  // again.
  return color * (intensity * 16.0f) * window * window / square *
         std::max(glm::dot(normal, delta / std::sqrt(square)), 0.0f);
}

glm::vec3 lobby_spot_light(glm::vec3 world, glm::vec3 normal, glm::vec3 position, glm::vec2 rotation, float radius,
                           float intensity, float inner, float outer, glm::vec3 color) {
  const glm::vec3 delta = world - position - lobby_offset;
  const float square = glm::dot(delta, delta);
  // At the light itself there is no direction; the point light gives 0 there.
  if (square >= radius * radius || square <= 0.0f) return glm::vec3(0.0f);
  const float pitch = radians(rotation.x);
  const float yaw = radians(rotation.y);
  // Pitch is measured from the horizontal, so -90 degrees points straight down; yaw turns from +x
  // towards +y.
  const glm::vec3 axis(std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw), std::sin(pitch));
  const float outer_cos = std::cos(radians(outer));
  // The floor avoids a division by zero when the inner and outer angles are equal.
  const float spread = std::max(std::cos(radians(inner)) - outer_cos, 0.0001f);
  // Goes from 1 within the inner angle to 0 at the outer one, linear in the cosine. For 0 and 44
  // degrees, a point 30 degrees off the axis gives (0.866 - 0.719) / 0.281, about 0.52, and 0.27
  // once squared.
  const float cone = std::clamp((glm::dot(delta / std::sqrt(square), axis) - outer_cos) / spread, 0.0f, 1.0f);
  return lobby_local_light(world, normal, position, radius, intensity, color) * cone * cone;
}

// A GGX highlight for unit vectors, without the cosine of the light angle, which the incident
// light carries.
glm::vec3 lobby_microfacet_specular(glm::vec3 n, glm::vec3 v, glm::vec3 l, float roughness, glm::vec3 f0) {
  const float nv = std::clamp(glm::dot(n, v), 0.0f, 1.0f);
  const float nl = std::clamp(glm::dot(n, l), 0.0f, 1.0f);
  const glm::vec3 sum = v + l;
  // Opposite view and light directions sum to nearly zero and have no half vector to normalise.
  if (nv <= 0.0f || nl <= 0.0f || glm::dot(sum, sum) < 0.000001f) return glm::vec3(0.0f);
  const glm::vec3 h = glm::normalize(sum);
  const float nh = std::clamp(glm::dot(n, h), 0.0f, 1.0f);
  const float vh = std::clamp(glm::dot(v, h), 0.0f, 1.0f);
  // The lower bound keeps the highlight of a perfectly smooth surface finite.
  const float r = std::clamp(roughness, 0.04f, 1.0f);
  const float a = r * r;
  const float a2 = a * a;
  const float lobe = nh * nh * (a2 - 1.0f) + 1.0f;
  const float distribution = a2 / std::max(pi * lobe * lobe, 0.0000000001f);
  // The usual division by 4 * nl * nv is folded into this term, so it stays finite at grazing
  // angles.
  const float visibility = 0.5f / std::max(nl * (nv * (1.0f - a) + a) + nv * (nl * (1.0f - a) + a), 0.00001f);
  // Lets a very low f0 lose its edge reflection too: green 0.01 gives 0.5, 0.02 or more gives 1,
  // and 0 removes the highlight altogether.
  const float grazing = std::clamp(f0.g * 50.0f, 0.0f, 1.0f);
  const glm::vec3 fresnel = f0 + (glm::vec3(grazing) - f0) * fifth(1.0f - vh);
  return glm::max(distribution * visibility * fresnel, glm::vec3(0.0f));
}

glm::vec3 lobby_light_response(const SurfaceResponse& response, glm::vec3 n, glm::vec3 l) {
  // A factor of 1 leaves the plain incident light; lobby_surface_lighting then makes up for the
  // missing division by pi.
  if (!response.enabled) return glm::vec3(1.0f);
  const glm::vec3 base =
      response.diffuse / pi + lobby_microfacet_specular(n, response.view, l, response.roughness, response.specular);
  const glm::vec3 sum = response.view + l;
  if (response.coat <= 0.0f || glm::dot(sum, sum) < 0.000001f) return base;
  const float f = 0.04f + 0.96f * fifth(1.0f - std::clamp(glm::dot(response.view, glm::normalize(sum)), 0.0f, 1.0f));
  // What the coat reflects is lost to the layer below. Light crosses the coat on the way in and
  // out, hence the square: a full coat with view and light aligned leaves 0.96 * 0.96, about 0.92.
  const float transmission = 1.0f - response.coat * f;
  return base * transmission * transmission +
         lobby_microfacet_specular(n, response.view, l, 0.1f, glm::vec3(0.04f)) * response.coat;
}

const std::vector<LobbyLight>& lobby_fixed_lights() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid.
  static const std::vector<LobbyLight> lights = [] {
    const glm::vec3 warm = lobby_temperature(1700.0f);
    const glm::vec3 cool = lobby_temperature(7842.201f);
    const glm::vec3 amber(1.0f, 0.76f, 0.53f);
    // Rotation and cone angles stay zero because the point light path reads neither.
    auto point = [](glm::vec3 p, float radius, float intensity, glm::vec3 c) {
      return LobbyLight{false, p, {}, radius, intensity, 0, 0, c};
    };
    auto spot = [](glm::vec3 p, glm::vec2 rotation, float radius, float intensity, float inner, float outer,
                   glm::vec3 c) { return LobbyLight{true, p, rotation, radius, intensity, inner, outer, c}; };
    return std::vector<LobbyLight>{
        point({-88, 125390, 44}, 1000, 600, warm),
        point({35, 125634, 44}, 1000, 100, warm),
        point({-180, 124874, 73}, 168.86575f, 300, warm),
        point({23, 125551, 27}, 1000, 600, warm),
        spot({-25, 125305, 200}, {-44.998745f, 174.99979f}, 460.49088f, 5000, 0, 44, cool),
        spot({153, 125296, 200}, {-64.96739f, 152.99615f}, 460.49088f, 5000, 0, 44, cool),
        spot({174, 125138, 202}, {-54.884888f, 26.9221f}, 460.49088f, 10147.905f, 0, 44, cool),
        spot({182, 125360, 195}, {-37.6886f, -74.10733f}, 460.49088f, 2469.1821f, 0, 44, amber),
        spot({230, 125138, 27}, {15.752239f, 70.52191f}, 360.9106f, 300, 60.431217f, 80, cool),
        spot({83, 125245, 27}, {15.752225f, 60.521942f}, 360.9106f, 300, 60.431217f, 80, cool),
        spot({-43, 125363, 27}, {15.752225f, 60.521942f}, 360.9106f, 300, 60.431217f, 80, cool),
        spot({-93, 125247, 27}, {15.752177f, 130.52176f}, 360.9106f, 300, 60.431217f, 80, cool),
        spot({-21, 125545, 233}, {-45.04239f, -87.01178f}, 360.9106f, 600, 22.018349f, 26.605495f, cool),
        spot({-141, 125444, 233}, {-45.04239f, -87.01178f}, 360.9106f, 600, 22.018349f, 26.605495f, cool),
        spot({123, 125422, 233}, {-45.04239f, -87.01178f}, 360.9106f, 600, 22.018349f, 26.605495f, cool),
        spot({242, 125321, 233}, {-45.04239f, -87.01178f}, 360.9106f, 600, 22.018349f, 26.605495f, cool),
        spot({67, 125324, 225}, {-64.9982f, 139.99973f}, 460.49088f, 10147.905f, 0, 44, cool),
    };
  }();
  return lights;
}

glm::vec3 lobby_pad_origin(int pad) {
  static const glm::vec3 origins[4] = {{-6, 125413, 3}, {126.5f, 125311, 4}, {-126.1f, 125303, 4}, {257.9f, 125199, 4}};
  return origins[pad];
}

// Turns a pad-local point about the vertical axis by the pad's yaw, then moves it to the pad. On
// pad 1 with 10 degrees, local (117, 0, 346) lands at about (241.7, 125331.3, 350).
glm::vec3 lobby_helper_point(glm::vec3 local, int pad) {
  const float yaw = radians(lobby_pad_yaw(pad));
  const float c = std::cos(yaw), s = std::sin(yaw);
  return lobby_pad_origin(pad) + glm::vec3(local.x * c - local.y * s, local.x * s + local.y * c, local.z);
}

// Each spot's yaw has the pad's yaw added, matching the turn lobby_helper_point gives its
// position, so the whole rig rotates as one. Hovering changes intensities alone, and the rim light
// keeps 40000 either way.
std::vector<LobbyLight> lobby_pad_lights(int pad, bool hovered) {
  const float yaw = lobby_pad_yaw(pad);
  const glm::vec3 top = lobby_light_color({255, 239, 212}) * lobby_temperature(5500.0f);
  const glm::vec3 rim = lobby_light_color({118, 195, 255});
  const glm::vec3 blue = lobby_light_color({0, 180, 255});
  const glm::vec3 glow = lobby_light_color({196, 248, 255});
  const float under = hovered ? 150000.0f : 8000.0f;
  const float middle = hovered ? 2000.0f : 200.0f;
  auto spot = [&](glm::vec3 local, glm::vec2 rotation, float radius, float intensity, float inner, float outer,
                  glm::vec3 c) {
    return LobbyLight{true, lobby_helper_point(local, pad), rotation, radius, intensity, inner, outer, c};
  };
  auto point = [&](glm::vec3 local, float intensity) {
    return LobbyLight{false, lobby_helper_point(local, pad), {}, 50, intensity, 0, 0, glow};
  };
  return {
      spot({117, 0, 346}, {-70.30857f, -179.9999f + yaw}, 500, hovered ? 18000.0f : 1500.0f, 12, 20, top),
      spot({-159.23698f, 144.89932f, 208}, {-22.499905f, -42.18739f + yaw}, 350, 40000, 12, 20, rim),
      spot({32.000076f, 32, -59.199993f}, {62.00876f, -133.21977f + yaw}, 150, under, 27.816519f, 32.16511f, blue),
      spot({32.000076f, -32, -59.199993f}, {62.99998f, 136.44463f + yaw}, 150, under, 27.816519f, 32.16511f, blue),
      point({0, 0, 0}, middle),
      point({0, -32, 0}, middle),
  };
}

// The index arrives as a float, so it is matched within half a unit; -1 matches no pad.
bool lobby_helper_hovered(const LobbyFrame& f, int pad) { return std::abs(f.hovered - float(pad)) < 0.5f; }

bool lobby_helper_active(const LobbyFrame& f, int pad) {
  // With pads_shown at 2, pads 0 and 1 are lit, and a hovered pad 3 is lit as well.
  return float(pad) < f.pads_shown || lobby_helper_hovered(f, pad);
}

glm::vec3 lobby_surface_light_of(const LobbyLight& light, const SurfaceResponse& response, glm::vec3 world,
                                 glm::vec3 n) {
  const glm::vec3 incident =
      light.spot ? lobby_spot_light(world, n, light.position, light.rotation, light.radius, light.intensity,
                                    light.inner, light.outer, light.color)
                 : lobby_local_light(world, n, light.position, light.radius, light.intensity, light.color);
  // Skips the costlier response when no channel carries light. A warm light with negative blue
  // still passes, since its red is positive.
  if (!response.enabled || glm::all(glm::lessThanEqual(incident, glm::vec3(0.0f)))) return incident;
  const glm::vec3 to_light = light.position + lobby_offset - world;
  return incident * lobby_light_response(response, n, to_light / std::max(glm::length(to_light), 0.001f));
}

glm::vec3 lobby_surface_lighting(const LobbyFrame& f, const SurfaceResponse& response, glm::vec3 world, glm::vec3 n) {
  glm::vec3 sum(0.0f);
  for (const LobbyLight& light : lobby_fixed_lights()) sum += lobby_surface_light_of(light, response, world, n);
  for (int pad = 0; pad < 4; ++pad) {
    if (!lobby_helper_active(f, pad)) continue;
    for (const LobbyLight& light : lobby_pad_lights(pad, lobby_helper_hovered(f, pad))) {
      sum += lobby_surface_light_of(light, response, world, n);
    }
  }
  // An enabled response has divided its diffuse part by pi already; without one the division
  // happens here, once for the whole sum.
  return response.enabled ? sum : sum / pi;
}

glm::vec3 lobby_sky_diffuse(glm::vec3 n) {
  const glm::vec3 c[9] = {{0.119291089f, 0.240671536f, 0.405985245f},    {-0.003444454f, -0.004403783f, -0.006316518f},
                          {0.072932969f, 0.154622813f, 0.300987099f},    {-0.000021404f, -0.000027097f, -0.000039015f},
                          {0.000082820f, 0.000101002f, 0.000145000f},    {-0.003567910f, -0.004925379f, -0.007548865f},
                          {-0.045969684f, -0.089328794f, -0.089400139f}, {-0.000021936f, -0.000030351f, -0.000046773f},
                          {-0.006739235f, -0.008225176f, -0.011831125f}};
  // The order must match the coefficients in c: constant, y, z, x, then the five second-order
  // terms. The factors 1, 2/3 and 1/4 are the cosine lobe's weights per band divided by pi, so the
  // result multiplies a diffuse colour directly.
  const float basis[9] = {0.282094792f,
                          0.488602512f * n.y * (2.0f / 3.0f),
                          0.488602512f * n.z * (2.0f / 3.0f),
                          0.488602512f * n.x * (2.0f / 3.0f),
                          1.092548431f * n.x * n.y / 4.0f,
                          1.092548431f * n.y * n.z / 4.0f,
                          0.315391565f * (3.0f * n.z * n.z - 1.0f) / 4.0f,
                          1.092548431f * n.x * n.z / 4.0f,
                          0.546274215f * (n.x * n.x - n.y * n.y) / 4.0f};
  glm::vec3 sum(0.0f);
  for (int i = 0; i < 9; ++i) sum += c[i] * basis[i];
  // The fitted sum can dip below zero, so it is clipped. For blue, a normal straight up gives
  // about 0.146 and one straight down about 0.002.
  return glm::max(sum * 0.733945f, glm::vec3(0.0f));
}

// Picks the nearest pad by horizontal distance, however far away it is, so every point belongs to
// some pad. On a tie the lower index wins.
float lobby_pad_hovered(const LobbyFrame& f, glm::vec3 world) {
  int nearest = 0;
  float best = 1e20f;
  for (int pad = 0; pad < 4; ++pad) {
    const glm::vec3 origin = lobby_pad_origin(pad) + lobby_offset;
    const float d = glm::distance(glm::vec2(origin), glm::vec2(world));
    if (d < best) {
      best = d;
      nearest = pad;
    }
  }
  return lobby_helper_hovered(f, nearest) ? 1.0f : 0.0f;
}

// An index past the end reads the last entry. The table must not be empty, because size() - 1
// would wrap; sky_horizon_at needs the same.
float pad_color_byte(std::span<const uint8_t> table, uint32_t index) {
  return float(table[std::min<size_t>(index, table.size() - 1)]) / 255.0f;
}

float sky_horizon_at(std::span<const float> table, uint32_t index) {
  return table[std::min<size_t>(index, table.size() - 1)];
}

glm::vec3 native_pad_normal(glm::vec2 rg, float green) {
  const glm::vec2 xy = rg * 2.0f - 1.0f;
  // Rebuilds z from a unit length. Filtered or compressed values can make xy longer than 1, and
  // the floor then gives z = 0 instead of NaN.
  const glm::vec3 detail(xy, std::sqrt(std::max(1.0f - glm::dot(xy, xy), 0.0f)));
  return glm::normalize(glm::mix(detail, glm::vec3(0.0f, 0.0f, 1.0f), green));
}

PadMaterial native_pad_material(glm::vec3 base, glm::vec3 emission, glm::vec4 mask, glm::vec2 colors, float occupied,
                                float selected, float mouseover, float gradient, float nv) {
  const glm::vec3 tint(0.0f, 1.0f, 1.0f);
  const float r = colors.x, g = colors.y;
  const float powered = std::pow(std::max(std::abs(emission.g), 0.000001f), 3.0f);
  const glm::vec3 off((emission.r + 0.2f) * emission.b * 0.5f);
  // An empty pad shows a dim grey glow and an occupied one a cyan glow tinted by base. The cube in
  // powered makes faint emission fall away much faster than bright emission.
  const glm::vec3 state = glm::mix(off, emission * tint * 40.0f * powered * base, occupied);
  const glm::vec3 selected_glow = glm::mix(state, emission * tint * 150.0f * base, selected);
  // The eighth power narrows the gradient to a thin band: 1 gives 0.1, while 0.5 gives only about
  // 0.0004.
  const float moving = std::pow(std::max(std::abs(gradient), 0.000001f), 8.0f) * 0.1f;
  // g selects between the two glows: at 0 the state glow shows alone, at 1 just the moving band,
  // and that only under the mouse.
  const glm::vec3 radiance = selected_glow * (1.0f - g) + moving * tint * (1.0f - r) * g * mouseover;

  const glm::vec3 bright = glm::min(base * 4.0f, glm::vec3(1.0f));
  const glm::vec3 grey(glm::dot(bright, glm::vec3(0.3f, 0.59f, 0.11f)));
  const glm::vec3 desaturated = glm::mix(bright, grey, 0.7f);
  // Dark texels use the brightened, mostly grey colour. Base red up to 1/21 takes it fully, and
  // from 2/21 on base itself is used.
  glm::vec3 color = glm::mix(desaturated, base, std::clamp(base.r * 21.0f - 1.0f, 0.0f, 1.0f));
  color *= 1.0f - mask.a * selected;
  color = glm::mix(color, glm::vec3(0.146299988f, 0.169162005f, 0.189999998f), g);
  color = glm::clamp(color * (1.0f - r), 0.0f, 1.0f);

  const float roughness = std::clamp(glm::mix(glm::mix(0.1f, 0.9f, mask.b), 0.4f, g), 0.0f, 1.0f);
  const float metal = std::clamp((1.0f - g) * mask.g, 0.0f, 1.0f);
  const float coat = std::clamp(mask.a, 0.0f, 1.0f);
  // Zero or negative, so it acts as a loss: nv = 1 gives 0, and nv = 0 gives -1 for roughness up
  // to 0.2.
  const float fresnel = std::min((1.0f - roughness) * 1.25f, 1.0f) * ((nv * 0.5f + 0.5f) * nv - 1.0f);
  const float specular = (1.0f + coat * fresnel) * std::clamp(mask.r * (1.0f - mask.a * selected), 0.0f, 1.0f);

  const glm::vec3 shifted = color * 1.1111111640930176f;
  const glm::vec3 coating_color = shifted - (shifted * shifted - shifted) * 0.78f;
  // The 0.9 undoes the 1.111 in shifted, so at nv = 1 the colour comes back unchanged and the
  // coating shows at slanted views.
  const glm::vec3 angular = shifted * (1.0f + (nv - 1.0f) * 0.85f * (1.0f - coating_color)) * 0.9f;
  const glm::vec3 corrected = glm::mix(color, angular, metal) * (1.0f + fresnel);
  // The surface vector holds metal, specular and roughness in that order, which lobby_pad_response
  // reads as x, y and z.
  return {glm::mix(color, corrected, coat), glm::max(radiance, glm::vec3(0.0f)), {metal, specular, roughness}, coat};
}

SurfaceResponse lobby_pad_response(const PadMaterial& pad, glm::vec3 view) {
  const float metal = pad.surface.x;
  // Metal moves the base colour from diffuse to specular. A non-metal with specular 0.5 reflects
  // 0.04 head on.
  return {pad.base * (1.0f - metal),
          glm::mix(glm::vec3(0.08f * pad.surface.y), pad.base, metal),
          view,
          pad.surface.z,
          pad.coat,
          true};
}

glm::vec3 lobby_pad_light(const LobbyFrame& f, const SurfaceResponse& response, glm::vec3 world, glm::vec3 normal) {
  // The cosine is applied here because lobby_light_response leaves it out. Clipping the
  // temperature colour keeps the moon from subtracting light.
  const glm::vec3 moon =
      glm::max(lobby_temperature(12000.0f), glm::vec3(0.0f)) * 2.752294f * std::max(glm::dot(normal, f.sun), 0.0f);
  return response.diffuse * lobby_sky_diffuse(normal) + moon * lobby_light_response(response, normal, f.sun) +
         lobby_surface_lighting(f, response, world, normal);
}

glm::vec3 lobby_environment_brdf(glm::vec3 specular, float roughness, float nv) {
  const glm::vec4 fit(1.0f - roughness, 0.0425f - 0.0275f * roughness, 1.04f - 0.572f * roughness,
                      0.022f * roughness - 0.04f);
  const float a = std::min(fit.x * fit.x, std::exp2(-9.28f * nv)) * fit.x + fit.y;
  // The added term can be slightly negative: at roughness 1 it is about -0.0024, so a surface
  // without specular would go below zero unclipped.
  return glm::max(specular * (fit.z - 1.04f * a) + glm::vec3(fit.w + 1.04f * a), glm::vec3(0.0f));
}

glm::vec3 native_candle_position(glm::vec3 world, glm::vec3 n, glm::vec2 uv, glm::vec3 pivot, float t) {
  const glm::vec3 source = pivot - lobby_offset;
  // The candle's own position shifts its clock, so neighbouring candles do not move in step; the
  // pivot is shared, so one candle's vertices agree.
  const float elapsed = t + glm::fract((source.x + source.y + source.z) * 0.01f);
  const float cycle = glm::fract(elapsed);
  const float height = 1.0f - uv.y;
  const float small = std::sin((cycle * 7.1f - height * height * 2.0f) * 6.283185f);
  const float a = std::sin((elapsed + uv.y) * 4.796325f);
  const float b = std::sin((elapsed * 1.31f + uv.y * 0.63f) * 4.796325f);
  const float displacement = std::max((a + b) * 0.3f + small * 0.3f, -2.5f);
  // Four whole turns per cycle, so the angle carries on without a jump when cycle wraps from 1 to
  // 0.
  const float angle = (cycle * 4.0f + glm::fract(world.z * -0.02f)) * 6.283185f;
  const glm::vec3 orbit = glm::vec3(std::sin(angle), std::cos(angle), 0.0f) * 0.8f * height * height;
  const float bob = (std::sin(elapsed * 12.566371f) * 0.79f + std::sin(elapsed * 8.607103f) * 0.5f) * 0.6f * height;
  // Orbit and bob scale with height and vanish at uv.y = 1, which leaves just the push along the
  // normal there.
  return world + (orbit + n * displacement) * std::clamp(uv.y + 0.5f, 0.0f, 1.0f) + glm::vec3(0.0f, 0.0f, bob);
}

glm::vec3 native_ghost_position(glm::vec3 world, float t) {
  const glm::vec3 source = world - lobby_offset;
  const glm::vec4 raw(source.y / 1024.0f, source.x * 0.005f, source.y * 0.005f, source.z * 0.005f);
  const glm::vec4 shifted = raw - glm::vec4(0.1f * t) + glm::vec4(0.5f);
  // Folds each phase into -1 to 1; with the abs and the smooth curve below it becomes a soft wave
  // that repeats every 10 units of t.
  const glm::vec4 p = (shifted - glm::floor(shifted)) * 2.0f - 1.0f;
  const glm::vec4 q = glm::abs(p);
  const glm::vec4 s = q * q * (3.0f - 2.0f * q);
  const float angle = (s.x + glm::length(glm::vec3(s.y, s.z, s.w))) * 6.283185307f;
  // Moves the point around a circle of radius 2.7 in the y-z plane that passes through its start,
  // so angle 0 adds no swing.
  return world + glm::vec3(0.0f, -std::sin(angle) * 2.7f, (std::cos(angle) - 1.0f) * 2.7f) + glm::vec3(0.01f);
}

namespace {

glm::vec2 turned(glm::vec2 p, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  return {p.x * c - p.y * s, p.y * c + p.x * s};
}

}  // namespace

glm::vec2 native_moon_uv(glm::vec2 uv, float t) {
  const float e = t * 0.082569f;
  glm::vec2 p = uv * 4.380805f + glm::vec2(0.0f, e);
  // Shifts each column half a cell against its neighbour, giving a staggered pattern.
  p.y += std::ceil(p.x + 0.5f) * 0.5f;
  p += 0.5f;
  // Is 1 at the cell centre and 0 from half a cell away, so the turn dies out before the edge and
  // cells join without a tear. The strongest turn is about 19 degrees.
  const float radius = std::max(1.0f - 2.0f * glm::length(glm::fract(p) - 0.5f), 0.0f);
  const float angle = radius * radius * 0.052273f * 6.283185f;
  const glm::vec2 centre = glm::ceil(p) - 0.5f;
  return uv + (centre + turned(p - centre, angle) - p) * 0.75f;
}

glm::vec2 native_sky_twist(glm::vec2 uv, float speed, float size, float phase, float t) {
  const float e = t * speed;
  glm::vec2 p = uv * size + glm::vec2(0.0f, e);
  p.y += std::ceil(p.x + 0.5f) * 0.5f;
  const glm::vec2 cells(0.2f, 1.0f / 3.0f);
  // Numbers the cells in a repeating block of 5 by 3. It uses p - 0.5 and the turn below uses p +
  // 0.5, one whole cell apart, so the seed is constant over each turning cell.
  const glm::vec2 tile = glm::floor(glm::fract((p - 0.5f) * cells) * glm::vec2(5.0f, 3.0f)) * cells;
  const float seed = glm::fract(tile.x + tile.y);
  // Seeds above 0.5 turn one way and the rest the other: column 2, row 1 gives 0.4 + 0.333 = 0.733
  // and direction 1.
  const float direction = std::ceil(seed - 0.5f) * 2.0f - 1.0f;
  p += 0.5f;
  const float radius = std::max(1.0f - 2.0f * glm::length(glm::fract(p) - 0.5f), 0.0f);
  const float angle = direction * radius * radius * pi;
  const glm::vec2 centre = glm::ceil(p) - 0.5f;
  // Swings between 0.25 and 0.75, so the twist breathes but does not vanish.
  const float amplitude = (std::sin((e * 0.3f + phase + seed) * 6.283185307f) + 2.0f) * 0.25f;
  return uv + (centre + turned(p - centre, angle) - p) * amplitude;
}

float lobby_depth_gap(float scene, float distance, float clip_w, float default_gap) {
  // Written as a negation so that NaN, like zero or a negative depth, takes the default gap.
  if (!(scene > 0.0f)) return default_gap;
  // Scales the gap along the ray by clip_w / distance: scene 300, distance 200 and clip_w 180 give
  // 90. It is negative when the scene is nearer, and the fades clamp that to 0. The distance must
  // not be zero.
  return (scene - distance) * clip_w / distance;
}

// Multiplies three fades, so any one at zero hides the fog: within 50 units of the eye, where it
// meets the scene, or seen edge on. The distance part is 0.5 at 125.
float ground_fog_fade(float facing, float distance, float gap) {
  const float angle_fade = std::min(std::pow(std::max(std::clamp(facing, 0.0f, 1.0f), 0.000001f), 4.249405f), 1.0f);
  const float distance_fade = std::min(std::abs(std::clamp(distance, 50.0f, 200.0f) - 50.0f) / 150.0f, 1.0f);
  return distance_fade * std::clamp(gap / 80.0f, 0.0f, 1.0f) * angle_fade;
}

float candle_glow_alpha(glm::vec2 uv, float elapsed, float gap) {
  const float flicker = (std::sin(elapsed * 8.488584f) * 0.025f + std::sin(elapsed * 7.602654f) * 0.040f) * 0.5f + 1.0f;
  const float radial = std::max(1.0f - 2.0f * glm::length(uv - 0.5f), 0.0f);
  const float glow = std::max(flicker * radial, 0.000001f);
  const float s = glow * glow;
  // The sixth power of the glow gathers it at the centre: a quarter of the uv range away, it is
  // down to about 1/64. The peak alpha stays near 0.042.
  return std::clamp(s * s * s * std::clamp(gap / 16.0f, 0.0f, 1.0f) * 0.035f, 0.0f, 1.0f);
}

}  // namespace tavorin::render::shading_reference
