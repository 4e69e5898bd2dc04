#pragma once
// A light reading of WGSL text: enough to check that pipelines and layouts agree
// with their shaders (entry points, resource bindings and their types and sizes,
// vertex inputs, fragment outputs, overridable constants, the textures sampled with
// each sampler) and that every name a function uses is declared. It does not
// type-check; the native back end's compiler does.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tavorin::gpu::wgsl {

enum class Stage { Vertex, Fragment, Compute };

// A module-scope resource variable: `@group(g) @binding(b) var<space, access> name: type`.
struct ResourceBinding {
  uint32_t group = 0;
  uint32_t binding = 0;
  std::string name;
  std::string type;           // the type as written, without spaces: "texture_2d<f32>"
  std::string address_space;  // "uniform", "storage", or empty for textures and samplers
  std::string access;         // "read", "read_write", or empty
  uint64_t min_size = 0;      // bytes a buffer must bind to hold the type; 0 when unknown
};

// One user-defined input or output of an entry point.
struct Location {
  uint32_t location = 0;
  std::string name;
  std::string type;
};

struct Override {
  std::string name;
  std::string type;
  bool has_default = false;
};

struct EntryPoint {
  std::string name;
  Stage stage = Stage::Vertex;
  std::vector<Location> inputs;
  std::vector<Location> outputs;
  std::vector<size_t> bindings;   // indices into Reflection::bindings it reaches
  std::vector<size_t> overrides;  // indices into Reflection::overrides it reaches
  // Texture and sampler bindings it samples together (indices into bindings).
  std::vector<std::pair<size_t, size_t>> sampled_pairs;
};

struct Reflection {
  std::vector<ResourceBinding> bindings;
  std::vector<Override> overrides;
  std::vector<EntryPoint> entry_points;

  const EntryPoint* find_entry_point(std::string_view name) const;
  const Override* find_override(std::string_view name) const;
};

// Fails with "line:column: message" for text it cannot read.
Result<Reflection> reflect(std::string_view code);

// The scalar kind of a numeric type text: 'f' (f32, f16, vecN<f32>, vecNf, vecNh),
// 'i', 'u', or 0 for anything else.
char scalar_kind(std::string_view type);

}  // namespace tavorin::gpu::wgsl
