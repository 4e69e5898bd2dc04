#include "lobby-data/lobby_content.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <png.h>

#include "lobby-data/noise.hpp"

namespace tavorin::lobby_data {

namespace {

constexpr float pi = std::numbers::pi_v<float>;

struct Rgba {
  float r, g, b, a;
};

uint8_t to_byte(float value) { return uint8_t(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f)); }

float srgb_encode(float linear) {
  linear = std::clamp(linear, 0.0f, 1.0f);
  return linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
}

float smoothstep(float edge0, float edge1, float x) {
  const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

float mix(float a, float b, float t) { return a + (b - a) * t; }

// Noise in about [-1, 1] stretched to [0, 1] with some contrast, since sums of
// octaves crowd around zero.
float spread(float noise, float contrast = 1.6f) { return std::clamp(0.5f + 0.5f * noise * contrast, 0.0f, 1.0f); }

// An image whose texel (x, y) is shade(u, v) at the texel's centre.
template <class Shade>
Image make_image(uint32_t edge, Shade shade) {
  Image image;
  image.edge = edge;
  image.rgba.resize(size_t(edge) * edge * 4);
  const float step = 1.0f / float(edge);
  uint8_t* out = image.rgba.data();
  for (uint32_t y = 0; y < edge; ++y) {
    const float v = (float(y) + 0.5f) * step;
    for (uint32_t x = 0; x < edge; ++x) {
      const Rgba c = shade((float(x) + 0.5f) * step, v);
      *out++ = to_byte(c.r);
      *out++ = to_byte(c.g);
      *out++ = to_byte(c.b);
      *out++ = to_byte(c.a);
    }
  }
  return image;
}

PackTexture texture(std::optional<uint8_t> flag, Image base, uint32_t levels) {
  const bool srgb = flag && (*flag & 1);
  return PackTexture{flag, mip_chain(std::move(base), levels, srgb)};
}

// ---- ground fog ----

Image fog_flow() {
  return make_image(32, [](float u, float v) {
    const float angle = pi * 2.0f * spread(fractal_noise_2d(u, v, 2, 3, 0.5f, 101), 1.2f);
    const float strength = 0.55f + 0.45f * spread(fractal_noise_2d(u, v, 4, 2, 0.5f, 102));
    return Rgba{0.5f + 0.5f * std::cos(angle) * strength, 0.5f + 0.5f * std::sin(angle) * strength, strength,
                1.0f};
  });
}

Image fog_distortion() {
  return make_image(1024, [](float u, float v) {
    return Rgba{spread(fractal_noise_2d(u, v, 4, 6, 0.5f, 111)), spread(fractal_noise_2d(u, v, 4, 6, 0.5f, 112)),
                spread(fractal_noise_2d(u, v, 8, 6, 0.5f, 113)), 1.0f};
  });
}

Image fog_cloud() {
  return make_image(1024, [](float u, float v) {
    // Billows: broad patches of fog with soft, wispy edges.
    const float base = spread(fractal_noise_2d(u, v, 4, 6, 0.55f, 121), 1.8f);
    const float density = smoothstep(0.3f, 0.8f, base);
    const float detail = spread(fractal_noise_2d(u, v, 16, 4, 0.5f, 122));
    return Rgba{density, density * (0.85f + 0.15f * detail), mix(density, detail, 0.3f), density};
  });
}

// ---- character platform ----

// The platform top in texture space: a disc of plates with rings of grooves and
// radial seams between them.
struct PlatformRelief {
  float height;
  float groove;  // 1 inside a groove or seam
};

PlatformRelief platform_relief(float u, float v) {
  const float x = u - 0.5f;
  const float y = v - 0.5f;
  const float r = std::sqrt(x * x + y * y);
  float groove = 0;
  for (float ring : {0.16f, 0.29f, 0.42f, 0.47f}) {
    const float d = (r - ring) / 0.0035f;
    groove = std::max(groove, std::exp(-d * d));
  }
  if (r > 0.16f && r < 0.42f) {
    // Twelve radial seams, as wide in texels near the centre as at the rim.
    const float angle = std::atan2(y, x);
    const float sector = angle / (2.0f * pi) * 12.0f;
    const float off = (sector - std::round(sector)) * (2.0f * pi / 12.0f) * r / 0.0035f;
    groove = std::max(groove, std::exp(-off * off));
  }
  const float grain = fractal_noise_2d(u, v, 32, 4, 0.5f, 131);
  return {0.002f * grain - 0.006f * groove, groove};
}

std::array<Image, 2> platform_maps() {
  constexpr uint32_t edge = 1024;
  std::vector<float> heights(size_t(edge) * edge);
  std::vector<float> grooves(size_t(edge) * edge);
  for (uint32_t y = 0; y < edge; ++y) {
    for (uint32_t x = 0; x < edge; ++x) {
      const auto relief = platform_relief((float(x) + 0.5f) / edge, (float(y) + 0.5f) / edge);
      heights[size_t(y) * edge + x] = relief.height;
      grooves[size_t(y) * edge + x] = relief.groove;
    }
  }
  auto at = [&](const std::vector<float>& map, uint32_t x, uint32_t y) {
    return map[size_t(y % edge) * edge + x % edge];
  };
  Image normal{edge, std::vector<uint8_t>(size_t(edge) * edge * 4)};
  Image surface{edge, std::vector<uint8_t>(size_t(edge) * edge * 4)};
  for (uint32_t y = 0; y < edge; ++y) {
    for (uint32_t x = 0; x < edge; ++x) {
      // Slopes in height per texture width, from central differences.
      const float dx = (at(heights, x + 1, y) - at(heights, x + edge - 1, y)) * float(edge) * 0.5f;
      const float dy = (at(heights, x, y + 1) - at(heights, x, y + edge - 1)) * float(edge) * 0.5f;
      const float length = std::sqrt(dx * dx + dy * dy + 1.0f);
      uint8_t* n = normal.rgba.data() + (size_t(y) * edge + x) * 4;
      n[0] = to_byte(0.5f - 0.5f * dx / length);
      n[1] = to_byte(0.5f - 0.5f * dy / length);
      n[2] = to_byte(0.5f + 0.5f / length);
      n[3] = 255;
      const float u = (float(x) + 0.5f) / edge;
      const float v = (float(y) + 0.5f) / edge;
      const float groove = at(grooves, x, y);
      const float wear = spread(fractal_noise_2d(u, v, 8, 5, 0.5f, 132));
      uint8_t* s = surface.rgba.data() + (size_t(y) * edge + x) * 4;
      s[0] = to_byte(mix(0.55f + 0.25f * wear, 0.15f, groove));  // specular
      s[1] = to_byte(mix(0.85f, 0.2f, groove));                  // metal
      s[2] = to_byte(mix(0.25f + 0.35f * wear, 0.9f, groove));   // roughness control
      s[3] = to_byte(mix(0.3f, 0.0f, groove));                   // clear coat
    }
  }
  return {std::move(normal), std::move(surface)};
}

Image platform_gradient() {
  // A narrow bright band that the shader sweeps across the platform over time.
  return make_image(32, [](float u, float) {
    const float d = (u - 0.5f) / 0.12f;
    const float value = std::exp(-d * d);
    return Rgba{value, value, value, 1.0f};
  });
}

// ---- night sky ----

Image sky_storm() {
  return make_image(256, [](float u, float v) {
    // Domain-warped octaves give the swirls of a storm front; the offsets are
    // themselves tileable noise, so the result still tiles.
    const float wu = fractal_noise_2d(u, v, 2, 4, 0.5f, 141);
    const float wv = fractal_noise_2d(u, v, 2, 4, 0.5f, 142);
    const float density = spread(fractal_noise_2d(u + 0.25f * wu, v + 0.25f * wv, 4, 6, 0.55f, 143), 1.9f);
    const float lit = density * density;
    return Rgba{mix(0.06f, 0.55f, lit), mix(0.07f, 0.57f, lit), mix(0.10f, 0.64f, lit), density};
  });
}

Image sky_stars() {
  constexpr uint32_t edge = 2048;
  std::vector<float> light(size_t(edge) * edge * 3, 0.0f);
  constexpr uint32_t star_count = 9000;
  for (uint32_t i = 0; i < star_count; ++i) {
    const float sx = unit_from_hash(lattice_hash(int32_t(i), 0, 0, 151)) * edge;
    const float sy = unit_from_hash(lattice_hash(int32_t(i), 1, 0, 151)) * edge;
    const float m = unit_from_hash(lattice_hash(int32_t(i), 2, 0, 151));
    const float t = unit_from_hash(lattice_hash(int32_t(i), 3, 0, 151));
    // Many faint stars and a few bright ones.
    const float brightness = 0.08f + 0.92f * std::pow(m, 7.0f);
    const float radius = 0.45f + 0.9f * brightness;
    const float tint_r = t < 0.5f ? mix(0.75f, 1.0f, t * 2) : 1.0f;
    const float tint_b = t < 0.5f ? 1.0f : mix(1.0f, 0.7f, (t - 0.5f) * 2);
    const int reach = 3;
    for (int oy = -reach; oy <= reach; ++oy) {
      for (int ox = -reach; ox <= reach; ++ox) {
        const int px = int(sx) + ox;
        const int py = int(sy) + oy;
        const float dx = float(px) + 0.5f - sx;
        const float dy = float(py) + 0.5f - sy;
        const float w = brightness * std::exp(-(dx * dx + dy * dy) / (2 * radius * radius));
        float* p = light.data() + (size_t((py + edge) % edge) * edge + size_t((px + edge) % edge)) * 3;
        p[0] += w * tint_r;
        p[1] += w * mix(tint_r, tint_b, 0.5f);
        p[2] += w * tint_b;
      }
    }
  }
  Image image{edge, std::vector<uint8_t>(size_t(edge) * edge * 4)};
  for (size_t i = 0; i < size_t(edge) * edge; ++i) {
    image.rgba[i * 4 + 0] = to_byte(light[i * 3 + 0]);
    image.rgba[i * 4 + 1] = to_byte(light[i * 3 + 1]);
    image.rgba[i * 4 + 2] = to_byte(light[i * 3 + 2]);
    image.rgba[i * 4 + 3] = 255;
  }
  return image;
}

Image sky_noise() {
  Image image{32, std::vector<uint8_t>(32 * 32 * 4)};
  for (size_t i = 0; i < image.rgba.size(); ++i) {
    image.rgba[i] = uint8_t(lattice_hash(int32_t(i), 0, 0, 161) >> 24);
  }
  return image;
}

Image sky_galaxy() {
  // A soft band along u, brightest at v = 0.5 and gone at the top and bottom
  // edges, with a wandering centre line, dark dust lanes and star clouds.
  return make_image(512, [](float u, float v) {
    const float wander = 0.05f * fractal_noise_2d(u, 0.5f, 3, 3, 0.5f, 171);
    const float across = (v - 0.5f - wander) / 0.11f;
    const float band = std::exp(-across * across);
    const float core = std::exp(-across * across * 4.0f);
    const float clouds = spread(fractal_noise_2d(u, v, 6, 6, 0.55f, 172), 1.7f);
    const float dust = smoothstep(0.45f, 0.8f, spread(fractal_noise_2d(u, v, 8, 5, 0.5f, 173), 1.8f)) *
                       std::exp(-across * across * 6.0f);
    const float along = 0.6f + 0.4f * spread(fractal_noise_2d(u, 0.25f, 2, 3, 0.5f, 174));
    const float light = along * (0.12f * band + 0.3f * core * clouds * clouds) * (1.0f - 0.8f * dust);
    const float r = light * mix(0.55f, 0.95f, core);
    const float g = light * mix(0.35f, 0.9f, core);
    const float b = light * mix(0.85f, 1.0f, core);
    return Rgba{srgb_encode(r), srgb_encode(g), srgb_encode(b), std::min(1.0f, light * 3.0f)};
  });
}

Image sky_tiling() {
  // Faint nebula wisps added over the whole sky, kept dim so they do not wash it out.
  return make_image(512, [](float u, float v) {
    const float wisps = spread(fractal_noise_2d(u, v, 4, 6, 0.55f, 181), 1.7f);
    const float hue = spread(fractal_noise_2d(u, v, 2, 3, 0.5f, 182));
    const float light = 0.035f * wisps * wisps * wisps;
    return Rgba{srgb_encode(light * mix(0.4f, 0.9f, hue)), srgb_encode(light * mix(0.8f, 0.5f, hue)),
                srgb_encode(light * 1.0f), 1.0f};
  });
}

// ---- reflection cube ----

struct Vec3 {
  float x, y, z;
};

float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vec3 normalized(Vec3 v) {
  const float length = std::sqrt(dot(v, v));
  return {v.x / length, v.y / length, v.z / length};
}

// The direction through texel (u, v) in [-1, 1] of cube face `face`, in the
// graphics layer's face order +X, -X, +Y, -Y, +Z, -Z.
Vec3 cube_direction(int face, float u, float v) {
  switch (face) {
    case 0: return normalized({1, -v, -u});
    case 1: return normalized({-1, -v, u});
    case 2: return normalized({u, 1, v});
    case 3: return normalized({u, -1, -v});
    case 4: return normalized({u, -v, 1});
    default: return normalized({-u, -v, -1});
  }
}

// Night-sky radiance in world directions (z up), blurred by an angular spread
// `blur` in radians: each feature widens and dims so that its light is kept.
Vec3 night_sky(Vec3 d, float blur, bool with_stars, int face, int x, int y) {
  // Sky gradient: brighter at the horizon, dark ground below it.
  const float up = d.z;
  const float edge = 0.04f + blur;
  const float above = smoothstep(-edge, edge, up);
  const float height = std::sqrt(std::max(up, 0.0f));
  Vec3 sky{mix(0.10f, 0.02f, height), mix(0.10f, 0.025f, height), mix(0.14f, 0.05f, height)};
  Vec3 ground{0.012f, 0.012f, 0.016f};
  Vec3 c{mix(ground.x, sky.x, above), mix(ground.y, sky.y, above), mix(ground.z, sky.z, above)};
  const float flatten = std::min(1.0f, blur / 2.0f);
  c = {mix(c.x, 0.05f, flatten), mix(c.y, 0.055f, flatten), mix(c.z, 0.08f, flatten)};

  // Galaxy band along a tilted great circle.
  const Vec3 band_normal = normalized({0.3f, -0.5f, 0.8f});
  const float across = std::asin(std::clamp(dot(d, band_normal), -1.0f, 1.0f));
  const float width0 = 0.12f;
  const float width = std::sqrt(width0 * width0 + blur * blur);
  const float along = std::atan2(d.y, d.x) / (2 * pi) + 0.5f;
  const float clumps = 1.0f + (width0 / width) * 0.5f * fractal_noise_2d(along, 0.5f, 8, 3, 0.5f, 191);
  const float band = 0.22f * (width0 / width) * std::exp(-across * across / (2 * width * width)) * clumps;
  c = {c.x + band * 0.55f, c.y + band * 0.55f, c.z + band * 0.8f};

  // The moon and its halo.
  const Vec3 moon = normalized({-0.6f, 0.5f, 0.55f});
  const float angle = std::acos(std::clamp(dot(d, moon), -1.0f, 1.0f));
  const float disc0 = 0.012f;
  const float disc = disc0 * disc0 + blur * blur;
  const float halo0 = 0.2f;
  const float halo = halo0 * halo0 + blur * blur;
  const float moonlight = 10.0f * (disc0 * disc0 / disc) * std::exp(-angle * angle / (2 * disc)) +
                          0.25f * (halo0 * halo0 / halo) * std::exp(-angle * angle / (2 * halo));
  c = {c.x + moonlight * 0.9f, c.y + moonlight * 0.95f, c.z + moonlight};

  if (with_stars && up > 0) {
    const uint32_t h = lattice_hash(x, y, face, 192);
    if (unit_from_hash(h) < 0.004f) {
      const float star = 0.3f + 1.5f * std::pow(unit_from_hash(lattice_hash(x, y, face, 193)), 4.0f);
      c = {c.x + star, c.y + star, c.z + star};
    }
  }
  return c;
}

}  // namespace

std::array<PackTexture, 3> lobby_fog_textures() {
  return {texture(0, fog_flow(), 6), texture(1, fog_distortion(), 9), texture(3, fog_cloud(), 9)};
}

std::vector<uint8_t> lobby_platform_vertex_colors() {
  // 520 of the 2143 vertices, spread evenly through the vertex order, carry the
  // flat, uniformly coloured trim; the last byte is the block's zero padding.
  constexpr uint32_t vertices = 2143;
  constexpr uint32_t trim = 520;
  std::vector<uint8_t> colors(vertices + 1, 0);
  for (uint32_t i = 0; i < vertices; ++i) {
    if ((i + 1) * trim / vertices != i * trim / vertices) colors[i] = 255;
  }
  return colors;
}

std::array<PackTexture, 3> lobby_platform_textures() {
  auto [normal, surface] = platform_maps();
  return {texture(std::nullopt, std::move(normal), 9), texture(std::nullopt, std::move(surface), 9),
          texture(std::nullopt, platform_gradient(), 6)};
}

std::vector<float> lobby_horizon_coordinates() {
  // The dome: 16 rings of 37 vertices (36 around and the seam twice), from the
  // horizon up to the top.
  std::vector<float> values;
  values.reserve(592);
  for (int ring = 0; ring < 16; ++ring) {
    const float elevation = float(ring) / 15.0f * (pi / 2);
    const float value = std::clamp(1.0f - std::sin(elevation), 0.0f, 1.0f);
    for (int i = 0; i < 37; ++i) values.push_back(value);
  }
  return values;
}

std::array<PackTexture, 5> lobby_sky_textures() {
  return {texture(0, sky_storm(), 9), texture(0, sky_stars(), 1), texture(0, sky_noise(), 6),
          texture(1, sky_galaxy(), 10), texture(1, sky_tiling(), 8)};
}

std::vector<std::vector<uint8_t>> lobby_reflection_levels() {
  std::vector<std::vector<uint8_t>> levels;
  for (int level = 0; level < 9; ++level) {
    const int edge = 256 >> level;
    // The platform shader reads level 6 + 1.2 log2(roughness); invert that for the
    // roughness of this level, and spread the light over about roughness^2 radians
    // plus the level's own texel size.
    const float roughness = std::min(1.0f, std::exp2((float(level) - 6.0f) / 1.2f));
    const float texel = (pi / 2) / float(edge);
    const float blur = level == 0 ? 0.0f : 1.5f * roughness * roughness + texel + 0.25f * float(std::max(0, level - 6));
    std::vector<uint8_t> texels;
    texels.reserve(size_t(edge) * edge * 6 * 8);
    for (int face = 0; face < 6; ++face) {
      for (int y = 0; y < edge; ++y) {
        for (int x = 0; x < edge; ++x) {
          const float u = (float(x) + 0.5f) / float(edge) * 2 - 1;
          const float v = (float(y) + 0.5f) / float(edge) * 2 - 1;
          const Vec3 c = night_sky(cube_direction(face, u, v), blur, level == 0, face, x, y);
          for (float channel : {c.x, c.y, c.z, 1.0f}) {
            const uint16_t half = half_from_float(channel);
            texels.push_back(uint8_t(half));
            texels.push_back(uint8_t(half >> 8));
          }
        }
      }
    }
    levels.push_back(std::move(texels));
  }
  return levels;
}

std::vector<uint8_t> lobby_distance_field() {
  // The volume spans lobby x -4000..4000, y 120000..126400 and z -600..2600 in
  // 128 voxels per axis. The platform is a flat disc under the pads, its top at
  // z = 0, with a rounded rim around its edge.
  constexpr float origin[3] = {-4000.0f, 120000.0f, -600.0f};
  constexpr float size[3] = {8000.0f, 6400.0f, 3200.0f};
  constexpr float centre_x = 60.0f, centre_y = 125300.0f;
  constexpr float radius = 900.0f, half_thickness = 30.0f, rim = 25.0f;
  constexpr float range = 200.0f;
  std::vector<uint8_t> atlas(2048 * 1024);
  for (int k = 0; k < 128; ++k) {
    const float z = origin[2] + (float(k) + 0.5f) / 128.0f * size[2];
    const int tile_x = (k % 16) * 128;
    const int tile_y = (k / 16) * 128;
    for (int j = 0; j < 128; ++j) {
      const float y = origin[1] + (float(j) + 0.5f) / 128.0f * size[1];
      for (int i = 0; i < 128; ++i) {
        const float x = origin[0] + (float(i) + 0.5f) / 128.0f * size[0];
        const float r = std::hypot(x - centre_x, y - centre_y);
        // Capped cylinder from z = -60 to 0.
        const float out_r = r - radius;
        const float out_z = std::fabs(z + half_thickness) - half_thickness;
        const float disc = std::min(std::max(out_r, out_z), 0.0f) +
                           std::hypot(std::max(out_r, 0.0f), std::max(out_z, 0.0f));
        const float ring = std::hypot(r - radius, z) - rim;
        const float distance = std::min(disc, ring);
        atlas[size_t(tile_y + j) * 2048 + size_t(tile_x + i)] =
            uint8_t(std::lround(std::clamp(distance, 0.0f, range) / range * 255.0f));
      }
    }
  }
  return atlas;
}

std::vector<uint8_t> lobby_noise_atlas() {
  // One 64 x 64 x 256 volume that tiles on every axis, with a lattice cell of 16
  // voxels each way; slice k sits in tile (k mod 16, k div 16).
  std::vector<uint8_t> atlas(1024 * 1024 * 4);
  for (int k = 0; k < 256; ++k) {
    const float w = (float(k) + 0.5f) / 256.0f;
    for (int y = 0; y < 64; ++y) {
      const float v = (float(y) + 0.5f) / 64.0f;
      for (int x = 0; x < 64; ++x) {
        const float u = (float(x) + 0.5f) / 64.0f;
        uint8_t* p = atlas.data() + (size_t((k / 16) * 64 + y) * 1024 + size_t((k % 16) * 64 + x)) * 4;
        p[0] = to_byte(spread(fractal_noise_3d(u, v, w, 4, 16, 4, 0.5f, 201), 1.7f));
        p[1] = to_byte(spread(fractal_noise_3d(u, v, w, 4, 16, 3, 0.5f, 202), 1.7f));
        p[2] = to_byte(spread(fractal_noise_3d(u, v, w, 4, 16, 3, 0.5f, 203), 1.7f));
        p[3] = 255;
      }
    }
  }
  return atlas;
}

std::vector<LobbyDataFile> lobby_blob_files() {
  // Level 6 keeps the generator's run short; higher levels save little on noise.
  constexpr int level = 6;
  std::vector<LobbyDataFile> files;
  files.push_back({"lobby_fog_texture.png", png_file(1024, 1024, PNG_COLOR_TYPE_RGBA, 8, lobby_noise_atlas())});
  files.push_back({"lobby_distance_fields.zlib", zlib_compress(lobby_distance_field(), level)});
  files.push_back({"lobby_fog.zlib", zlib_compress(fog_pack_bytes(lobby_fog_textures()), level)});
  files.push_back({"lobby_sky.zlib",
                   zlib_compress(sky_pack_bytes(lobby_horizon_coordinates(), lobby_sky_textures()), level)});
  files.push_back({"lobby_pad.zlib", zlib_compress(platform_pack_bytes(lobby_platform_vertex_colors(),
                                                                       lobby_platform_textures()),
                                                   level)});
  files.push_back({"lobby_reflection.zlib", zlib_compress(reflection_pack_bytes(lobby_reflection_levels()), level)});
  return files;
}

}  // namespace tavorin::lobby_data
