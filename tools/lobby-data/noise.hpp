#pragma once
// Tileable gradient noise for the lobby's generated textures. Every function is a
// pure function of its arguments, so the generated blobs are the same on every
// machine and every run.

#include <cstdint>

namespace tavorin::lobby_data {

// A well-mixed 32-bit hash of lattice coordinates and a seed.
uint32_t lattice_hash(int32_t x, int32_t y, int32_t z, uint32_t seed);

// A value in [0, 1) from a hash.
inline float unit_from_hash(uint32_t h) { return float(h >> 8) * (1.0f / 16777216.0f); }

// Gradient noise in about [-1, 1] at (x, y), repeating every `period` lattice cells.
float gradient_noise_2d(float x, float y, int32_t period, uint32_t seed);

// The same in three dimensions with its own period on each axis.
float gradient_noise_3d(float x, float y, float z, int32_t period_x, int32_t period_y, int32_t period_z,
                        uint32_t seed);

// Sums of octaves over texture coordinates u, v (and w) in [0, 1): the first
// octave has `cells` lattice cells across, each further one twice as many and
// `gain` times the weight. The result is scaled back to about [-1, 1] and tiles
// across the unit square (cube).
float fractal_noise_2d(float u, float v, int32_t cells, int octaves, float gain, uint32_t seed);
float fractal_noise_3d(float u, float v, float w, int32_t cells_xy, int32_t cells_z, int octaves, float gain,
                       uint32_t seed);

}  // namespace tavorin::lobby_data
