#pragma once
// The shader function harness: a module's declarations and functions, joined with a
// small entry of the test's own, evaluated on the native back end over a grid of
// input cases into an rgba32float target and read back, so that each WGSL function
// can be held against its CPU reference.
//
// A probe gives the function text, a body of WGSL statements that ends in
// `return vec4<f32>(...)`, and per case `arguments` vec4 values, which the body reads
// as `a0`, `a1`, ... from a texture in a bind group after the module's own or, when
// the module takes every group the device has, at a binding after those of its last
// group. The body may also read `harness_cell`, the case's cell in the grid (vec2<i32>),
// whose rows hold `grid_columns` cases each. Every resource the module declares and the
// body reaches is bound: to what the probe names for it, else to a default (a
// zero-filled uniform buffer, a 1 x 1 zero texture, a linear clamping sampler).

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "gpu/gpu.hpp"

namespace tavorin::render::shader_harness {

using Vec4 = std::array<float, 4>;

// Cases per row of the grid; rows follow as needed.
constexpr uint32_t grid_columns = 64;

using Resource = std::variant<gpu::Buffer, gpu::TextureView, gpu::Sampler>;

struct Probe {
  std::string functions;  // the module without its entries
  std::string body;       // statements of the test entry, reading a0, a1, ...
  uint32_t arguments = 1;  // vec4 values per case
  std::vector<Vec4> cases;  // `arguments` values for each case, case after case
  std::map<std::string, Resource> resources;  // by the module's names
  std::vector<gpu::ConstantEntry> constants;  // overridable constants of the module
};

// The native device the harness draws on, made once per program, or why there is none
// (tests then report themselves skipped).
Result<gpu::Device> native_device();

// The body's value for each case, in case order.
Result<std::vector<Vec4>> evaluate(const gpu::Device& device, const Probe& probe);

// A uniform buffer holding these bytes, for Probe::resources.
Result<gpu::Buffer> uniform_buffer(const gpu::Device& device, std::span<const uint8_t> bytes);

// A 2-D texture of one level holding these texels (rows from the top, tightly packed).
Result<gpu::TextureView> texture_view(const gpu::Device& device, uint32_t width, uint32_t height,
                                      gpu::TextureFormat format, std::span<const uint8_t> texels);

// The modules' declarations and functions, without their entries.
std::string post_functions();
std::string terrain_functions();
std::string scene_functions();

// Whether a value computed on the GPU matches its reference: within `relative` of it
// or within `absolute` of it, whichever is looser. NaN never matches.
bool close(float gpu_value, float reference, float relative = 1e-4f, float absolute = 1e-5f);

}  // namespace tavorin::render::shader_harness
