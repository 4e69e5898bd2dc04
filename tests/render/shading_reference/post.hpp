#pragma once
// CPU references of the post module's functions, in 32-bit floats and in the shader's
// order of operations, for the shader harness and for checks of their own numbers.

#include <array>
#include <cstdint>
#include <functional>

#include <glm/glm.hpp>

namespace tavorin::render::shading_reference {

// The lobby's exposure history: -6..6 stops as a 16-bit fraction in red and green.
glm::vec4 encode_exposure(float stops);
float exposure_ev(glm::vec4 texel);

// The histogram bin (0..63) of a colour's luminance.
uint32_t exposure_bin(glm::vec3 color);
// The desired exposure in stops from a 576-sample histogram.
float histogram_exposure(const std::array<float, 64>& bins);
// The exposure `elapsed` seconds on from `old` toward `desired`.
float adapted_exposure(float old, float desired, float elapsed);
// What the meter writes for a frame whose samples all have this colour, from a fresh
// history (the desired exposure itself).
float metered_exposure(glm::vec3 uniform_color);

// The filmic tone curve of one channel.
float film(float c);

// The share of the fog's extinction kept at a view depth.
float native_lobby_volume_fade(float view_depth);

// The height haze over `color` between `eye` and `world`.
glm::vec3 height_haze(glm::vec3 color, glm::vec3 world, glm::vec3 eye);

// The distance to the lobby's surfaces at a world point, the atlas read through
// `field` (texture coordinates in, red value 0..1 out); 200 outside its box.
float lobby_geometry_distance(glm::vec3 world, const std::function<float(glm::vec2)>& field);

}  // namespace tavorin::render::shading_reference
