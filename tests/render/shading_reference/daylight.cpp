/*
 * Computes daylight colours on the CPU from a DaylightFrame passed to each function, with no state
 * kept between calls. Encoded colour constants pass through linear_color before they meet light,
 * and display_color is the step back for output. The haze colour is the common base: the sky lays
 * clouds and the sun over it, the sea reflects it, and the ground fades into it with distance. The
 * ground colour is built in a fixed order of lit base, storm tint, sea in place of land, then fog.
 */
#include "render/shading_reference/daylight.hpp"

#include <algorithm>
#include <cmath>

namespace tavorin::render::shading_reference {
namespace {

// Taking the floor keeps negative input in the same range as positive: -0.25 gives 0.75, not
// -0.25.
float fract(float x) { return x - std::floor(x); }

// Depends on the corner alone, so the four cells that share a corner read the same value there and
// the noise has no seams.
float corner_value(glm::vec2 k) { return fract(std::sin(glm::dot(k, glm::vec2(127.1f, 311.7f))) * 43758.5453f); }

}  // namespace

// Needs low below high, since equal bounds divide by zero. With 40, 300 and x = 170, t is 0.5 and
// the result 0.5.
float smoothstep(float low, float high, float x) {
  const float t = std::clamp((x - low) / (high - low), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

float mix(float a, float b, float t) { return a * (1.0f - t) + b * t; }

glm::vec3 mix(glm::vec3 a, glm::vec3 b, float t) { return a * (1.0f - t) + b * t; }

glm::vec3 linear_color(glm::vec3 c) {
  glm::vec3 out;
  for (int i = 0; i < 3; ++i) {
    // Negative channels take the linear branch, which keeps them away from pow, where a negative
    // base with this exponent gives NaN.
    out[i] = c[i] <= 0.04045f ? c[i] / 12.92f : std::pow((c[i] + 0.055f) / 1.055f, 2.4f);
  }
  return out;
}

glm::vec3 display_color(glm::vec3 c, bool encode) {
  // Negative light is cut even when no encoding follows; values above 1 pass through.
  const glm::vec3 v = glm::max(c, glm::vec3(0.0f));
  if (!encode) return v;
  glm::vec3 out;
  for (int i = 0; i < 3; ++i) {
    out[i] = v[i] <= 0.0031308f ? 12.92f * v[i] : 1.055f * std::pow(v[i], 1.0f / 2.4f) - 0.055f;
  }
  return out;
}

glm::vec3 daylight_haze(const DaylightFrame& f, glm::vec3 d) {
  // Directions below the horizon clamp to 0 and get the plain horizon colour. The exponent lifts
  // low angles quickly: d.z = 0.1 already gives about 0.35 of the way to the zenith.
  const float elevation = std::pow(std::clamp(d.z, 0.0f, 1.0f), 0.45f);
  const glm::vec3 horizon = linear_color({0.79f, 0.82f, 0.84f});
  const glm::vec3 zenith = linear_color({0.24f, 0.46f, 0.74f});
  const float glow = std::pow(std::max(glm::dot(d, f.sun), 0.0f), 12.0f);
  return mix(horizon, zenith, elevation) + glm::vec3(0.14f, 0.10f, 0.055f) * glow;
}

float daylight_fog_amount(const DaylightFrame& f, glm::vec3 world) {
  // The mean height of eye and point stands for the whole ray, so density is not integrated along
  // it.
  const float height = std::max((world.z + f.eye.z) * 0.5f - f.sea_level, 0.0f);
  const float density = 0.45f + 0.9f * std::exp(-height / 18000.0f);
  // Fog stops at 0.85, so far ground keeps some of its own colour. At sea level with distance
  // equal to fog_scale, density is 1.35 and the amount about 0.63.
  return (1.0f - std::exp(-glm::distance(world, f.eye) * density / f.fog_scale)) * 0.85f;
}

glm::vec3 daylight_water(const DaylightFrame& f, glm::vec3 world) {
  const float time = f.time;
  const glm::vec3 delta = f.eye - world;
  // Ripples flatten out between 15000 and 60000 units from the eye, where they would be too fine
  // to resolve.
  const float detail = 1.0f - smoothstep(15000.0f, 60000.0f, glm::length(delta));
  const float nx =
      (std::sin(world.x / 420.0f + 0.8f * time) * 0.035f + std::sin(world.y / 170.0f - 1.1f * time) * 0.018f) * detail;
  const float ny =
      (std::cos(world.y / 350.0f + 0.65f * time) * 0.035f + std::cos(world.x / 210.0f + time) * 0.018f) * detail;
  const glm::vec3 normal = glm::normalize(glm::vec3(nx, ny, 1.0f));
  // The floor keeps the direction finite when the eye lies on the point.
  const glm::vec3 view = delta / std::max(glm::length(delta), 0.001f);
  const glm::vec3 reflection = glm::reflect(-view, normal);
  const float fresnel = 0.025f + 0.975f * std::pow(1.0f - std::max(glm::dot(view, normal), 0.0f), 5.0f);
  const glm::vec3 base = linear_color({0.075f, 0.28f, 0.38f});
  const glm::vec3 h = view + f.sun;
  const glm::vec3 half = h / std::max(glm::length(h), 0.001f);
  // With distance the highlight turns broader and dimmer: exponent 180 and weight 0.8 near the
  // eye, 40 and 0.2 where the ripples are gone.
  const float glint =
      std::pow(std::max(glm::dot(normal, half), 0.0f), mix(40.0f, 180.0f, detail)) * mix(0.2f, 0.8f, detail);
  return mix(base, daylight_haze(f, reflection), fresnel) + glm::vec3(1.0f, 0.88f, 0.67f) * glint;
}

float storm_outside(const DaylightFrame& f, glm::vec3 world) {
  // A point exactly on the circle counts as outside. With storm.w at 0 the result is 0 everywhere.
  return glm::distance(glm::vec2(world), glm::vec2(f.storm)) >= f.storm.z ? f.storm.w : 0.0f;
}

glm::vec3 storm_tinted(const DaylightFrame& f, glm::vec3 color, glm::vec3 world) {
  return mix(color, color * glm::vec3(0.55f, 0.35f, 0.85f), storm_outside(f, world) * 0.6f);
}

float cloud_noise(glm::vec2 p) {
  const glm::vec2 cell = glm::floor(p);
  const glm::vec2 fr = p - cell;
  // These weights have zero slope at both cell edges, so neighbouring cells join without a crease.
  const glm::vec2 w = fr * fr * (glm::vec2(3.0f) - 2.0f * fr);
  const float a = corner_value(cell);
  const float b = corner_value(cell + glm::vec2(1.0f, 0.0f));
  const float c = corner_value(cell + glm::vec2(0.0f, 1.0f));
  const float d = corner_value(cell + glm::vec2(1.0f, 1.0f));
  return mix(mix(a, b, w.x), mix(c, d, w.x), w.y);
}

float sun_disk(float sun_dot) { return smoothstep(0.99945f, 0.9998f, sun_dot); }

glm::vec3 daylight_sky(const DaylightFrame& f, glm::vec3 d) {
  // The floor of 0.08 keeps the divisor positive for directions well below the horizon, where d.z
  // + 0.25 would reach zero or change sign.
  const glm::vec2 position =
      glm::vec2(d) / std::max(d.z + 0.25f, 0.08f) * 2.4f + glm::vec2(f.time * 0.004f, f.time * 0.0015f);
  // The three weights sum to 1, so shape stays in the 0 to 1 range that the coverage thresholds
  // expect.
  const float shape = 0.6f * cloud_noise(position) + 0.28f * cloud_noise(position * 2.07f + glm::vec2(7.3f, 2.8f)) +
                      0.12f * cloud_noise(position * 4.13f);
  const float coverage = smoothstep(0.51f, 0.70f, shape) * smoothstep(0.01f, 0.16f, d.z);
  const float silver = std::pow(std::max(glm::dot(d, f.sun), 0.0f), 8.0f);
  const glm::vec3 clouds =
      mix(linear_color({0.75f, 0.79f, 0.83f}), glm::vec3(0.97f, 0.95f, 0.91f), smoothstep(0.53f, 0.8f, shape)) +
      glm::vec3(0.12f * silver);
  const float disk = sun_disk(glm::dot(d, f.sun));
  return mix(daylight_haze(f, d), clouds, 0.9f * coverage) + glm::vec3(1.0f, 0.89f, 0.65f) * disk;
}

glm::vec4 sun_shadow_position(const glm::mat4& shadow_view_proj, glm::vec3 world, glm::vec3 normal) {
  return shadow_view_proj * glm::vec4(world + 2.5f * normal, 1.0f);
}

float sun_visibility(const ShadowLookup& shadow, glm::vec4 projected) {
  if (!shadow.on) return 1.0f;
  // Clip space has y up and the map has it down, hence the negative factor. There is no divide by
  // w, so the projection must leave w at 1.
  const glm::vec2 uv(projected.x * 0.5f + 0.5f, projected.y * -0.5f + 0.5f);
  if (uv.x < 0.002f || uv.y < 0.002f || uv.x > 0.998f || uv.y > 0.998f || projected.z <= 0.0f ||
      projected.z >= 1.0f) {
    return 1.0f;
  }
  float visibility = 0.0f;
  for (int y = -1; y <= 1; ++y) {
    for (int x = -1; x <= 1; ++x) {
      // The reference depth is pulled slightly towards the light so that a surface does not shadow
      // itself through depth rounding.
      visibility += shadow.lookup(uv + glm::vec2(float(x), float(y)) * shadow.texel, projected.z - 0.00015f);
    }
  }
  // Shadows fade out over the outer 0.12 of the map, which hides the line where lookups stop: full
  // shadow at 0.06 from the border gives 0.5.
  const float edge = smoothstep(0.0f, 0.12f, std::min(std::min(uv.x, uv.y), std::min(1.0f - uv.x, 1.0f - uv.y)));
  return mix(1.0f, visibility / 9.0f, edge);
}

glm::vec3 terrain_color_untextured(const DaylightFrame& f, float cliff_strength, glm::vec3 world, glm::vec3 normal,
                                   float water) {
  const glm::vec3 n = glm::normalize(normal);
  const float height = world.z - f.sea_level;
  const float slope = 1.0f - n.z;
  glm::vec3 base = mix(glm::vec3(0.30f, 0.50f, 0.20f), glm::vec3(0.46f, 0.43f, 0.38f), smoothstep(0.2f, 0.45f, slope));
  base = mix(glm::vec3(0.78f, 0.72f, 0.52f), base, smoothstep(40.0f, 300.0f, height));
  if (water > 0.5f) base = {0.10f, 0.32f, 0.55f};
  // The ground colours are blended while still encoded; converting before the blends would give
  // other in-between tones.
  base = linear_color(base);
  const float land = smoothstep(40.0f, 300.0f, height) * (1.0f - std::clamp(water, 0.0f, 1.0f));
  const float rock = smoothstep(0.12f, 0.42f, slope) * land * cliff_strength;
  base = base * (1.0f - rock);
  // Flat ground under an overhead sun gets 0.18 + 0.22 + 0.65 = 1.05.
  const float light = 0.18f + 0.22f * (n.z * 0.5f + 0.5f) + 0.65f * std::max(glm::dot(n, f.sun), 0.0f);
  glm::vec3 surface = storm_tinted(f, base * light, world);
  const glm::vec3 to_world = world - f.eye;
  const glm::vec3 sky = daylight_haze(f, to_world / std::max(glm::length(to_world), 0.001f));
  if (water >= 0.99f) surface = storm_tinted(f, daylight_water(f, world), world);
  return mix(surface, sky, daylight_fog_amount(f, world));
}

glm::vec3 locker_color(glm::vec2 size, glm::vec2 pixel) {
  size = glm::max(size, glm::vec2(1.0f));
  const glm::vec2 centre = size * glm::vec2(0.29f, 0.18f);
  // The distance to the farthest corner, so weight reaches 1 just there.
  const float radius = glm::length(glm::max(centre, size - centre));
  const float weight = std::clamp(glm::distance(pixel, centre) / radius, 0.0f, 1.0f);
  const glm::vec3 light = linear_color({0.612f, 0.769f, 0.867f});
  const glm::vec3 middle = linear_color({0.341f, 0.537f, 0.749f});
  const glm::vec3 dark = linear_color({0.141f, 0.239f, 0.459f});
  const glm::vec3 first = mix(light, middle, std::clamp(weight / 0.46f, 0.0f, 1.0f));
  // Up to weight 0.46 this mix stays at 0, and from there on first is exactly middle, so the two
  // ramps meet without a step.
  return mix(first, dark, std::clamp((weight - 0.46f) / 0.54f, 0.0f, 1.0f));
}

}  // namespace tavorin::render::shading_reference
