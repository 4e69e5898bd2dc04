/*
 * Computes tileable gradient noise in two and three dimensions and sums it into octaves. A sample
 * point is split into a lattice cell and an offset inside it; the cell's corners are wrapped to
 * the period and hashed with the seed, each hash picks a gradient, and the gradients' dot products
 * with the offsets are blended by faded weights. The fractal functions pass the same number as
 * coordinate scale and period, which makes each octave tile.
 */
#include "lobby-data/noise.hpp"

#include <cmath>

namespace tavorin::lobby_data {

namespace {

// The remainder takes the sign of the dividend, so negative cells need the correction: with period
// 4, cell -1 gives -1 and then 3. The period must be positive.
int32_t wrap(int32_t value, int32_t period) {
  int32_t r = value % period;
  return r < 0 ? r + period : r;
}

// The first and second derivatives are zero at 0 and 1, so neighbouring cells join smoothly; plain
// linear weights would show the lattice as creases.
float fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

float lerp(float a, float b, float t) { return a + (b - a) * t; }

// Sixteen evenly spread unit directions for the 2-D gradients.
float dot_gradient_2d(uint32_t h, float x, float y) {
  static const float table[16][2] = {
      {1.0f, 0.0f},         {0.92388f, 0.38268f},  {0.70711f, 0.70711f},  {0.38268f, 0.92388f},
      {0.0f, 1.0f},         {-0.38268f, 0.92388f}, {-0.70711f, 0.70711f}, {-0.92388f, 0.38268f},
      {-1.0f, 0.0f},        {-0.92388f, -0.38268f}, {-0.70711f, -0.70711f}, {-0.38268f, -0.92388f},
      {0.0f, -1.0f},        {0.38268f, -0.92388f}, {0.70711f, -0.70711f}, {0.92388f, -0.38268f}};
  const float* g = table[h >> 28];
  return g[0] * x + g[1] * y;
}

// The twelve cube-edge directions (four repeated) of classic 3-D gradient noise.
float dot_gradient_3d(uint32_t h, float x, float y, float z) {
  switch (h >> 28) {
    case 0: case 12: return x + y;
    case 1: case 13: return -x + y;
    case 2: return x - y;
    case 3: return -x - y;
    case 4: return x + z;
    case 5: return -x + z;
    case 6: return x - z;
    case 7: return -x - z;
    case 8: case 14: return y + z;
    case 9: return -y + z;
    case 10: case 15: return y - z;
    default: return -y - z;
  }
}

}  // namespace

uint32_t lattice_hash(int32_t x, int32_t y, int32_t z, uint32_t seed) {
  // Unsigned arithmetic keeps negative coordinates and overflowing products well defined. The
  // mixing below carries differences into the top four bits, the ones that choose a gradient.
  uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ uint32_t(z) * 0xcb1ab31fu ^
               seed * 0x9e3779b9u;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h;
}

float gradient_noise_2d(float x, float y, int32_t period, uint32_t seed) {
  const float fx0 = std::floor(x);
  const float fy0 = std::floor(y);
  const int32_t x0 = wrap(int32_t(fx0), period);
  const int32_t y0 = wrap(int32_t(fy0), period);
  // The last cell's right neighbour is cell 0: with period 4 and x = 3.25, x0 is 3, x1 is 0 and dx
  // is 0.25.
  const int32_t x1 = x0 + 1 == period ? 0 : x0 + 1;
  const int32_t y1 = y0 + 1 == period ? 0 : y0 + 1;
  // Offsets come from the unwrapped floor; measured from the wrapped cell they would be off by
  // whole periods.
  const float dx = x - fx0;
  const float dy = y - fy0;
  const float n00 = dot_gradient_2d(lattice_hash(x0, y0, 0, seed), dx, dy);
  const float n10 = dot_gradient_2d(lattice_hash(x1, y0, 0, seed), dx - 1, dy);
  const float n01 = dot_gradient_2d(lattice_hash(x0, y1, 0, seed), dx, dy - 1);
  const float n11 = dot_gradient_2d(lattice_hash(x1, y1, 0, seed), dx - 1, dy - 1);
  const float u = fade(dx);
  const float v = fade(dy);
  // Unit gradients give at most about 0.71; scale to about [-1, 1].
  return 1.41f * lerp(lerp(n00, n10, u), lerp(n01, n11, u), v);
}

float gradient_noise_3d(float x, float y, float z, int32_t period_x, int32_t period_y, int32_t period_z,
                        uint32_t seed) {
  const float fx0 = std::floor(x);
  const float fy0 = std::floor(y);
  const float fz0 = std::floor(z);
  const int32_t x0 = wrap(int32_t(fx0), period_x);
  const int32_t y0 = wrap(int32_t(fy0), period_y);
  const int32_t z0 = wrap(int32_t(fz0), period_z);
  const int32_t x1 = x0 + 1 == period_x ? 0 : x0 + 1;
  const int32_t y1 = y0 + 1 == period_y ? 0 : y0 + 1;
  const int32_t z1 = z0 + 1 == period_z ? 0 : z0 + 1;
  const float dx = x - fx0;
  const float dy = y - fy0;
  const float dz = z - fz0;
  const float u = fade(dx);
  const float v = fade(dy);
  const float w = fade(dz);
  auto corner = [&](int32_t cx, int32_t cy, int32_t cz, float ox, float oy, float oz) {
    return dot_gradient_3d(lattice_hash(cx, cy, cz, seed), dx - ox, dy - oy, dz - oz);
  };
  const float near_plane = lerp(lerp(corner(x0, y0, z0, 0, 0, 0), corner(x1, y0, z0, 1, 0, 0), u),
                                lerp(corner(x0, y1, z0, 0, 1, 0), corner(x1, y1, z0, 1, 1, 0), u), v);
  const float far_plane = lerp(lerp(corner(x0, y0, z1, 0, 0, 1), corner(x1, y0, z1, 1, 0, 1), u),
                               lerp(corner(x0, y1, z1, 0, 1, 1), corner(x1, y1, z1, 1, 1, 1), u), v);
  return 0.9f * lerp(near_plane, far_plane, w);
}

float fractal_noise_2d(float u, float v, int32_t cells, int octaves, float gain, uint32_t seed) {
  float sum = 0;
  float weight = 1;
  float total = 0;
  for (int k = 0; k < octaves; ++k) {
    const float scale = float(cells);
    // Since scale equals period, u = 0 and u = 1 reach the same wrapped cell. The seed changes
    // with k so that octaves do not repeat one another's gradients.
    sum += weight * gradient_noise_2d(u * scale, v * scale, cells, seed + uint32_t(k) * 7919u);
    total += weight;
    weight *= gain;
    cells *= 2;
  }
  // With gain 0.5 and three octaves, total is 1 + 0.5 + 0.25 = 1.75. There must be at least one
  // octave, or this divides zero by zero.
  return sum / total;
}

float fractal_noise_3d(float u, float v, float w, int32_t cells_xy, int32_t cells_z, int octaves, float gain,
                       uint32_t seed) {
  float sum = 0;
  float weight = 1;
  float total = 0;
  for (int k = 0; k < octaves; ++k) {
    sum += weight * gradient_noise_3d(u * float(cells_xy), v * float(cells_xy), w * float(cells_z), cells_xy,
                                      cells_xy, cells_z, seed + uint32_t(k) * 7919u);
    total += weight;
    weight *= gain;
    // Both counts double, so their ratio holds. This also runs after the last octave, and that
    // final product must still fit an int32_t.
    cells_xy *= 2;
    cells_z *= 2;
  }
  return sum / total;
}

}  // namespace tavorin::lobby_data
