#pragma once
// What the streamer keeps about materials: the record one material package gives, what
// a whole parent chain resolves to, and the entries of the material and building
// texture registries while their packages are in flight.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "stream/registries.hpp"

namespace tavorin::stream {

// What one material package says about its material (package path, lower case).
struct MaterialRecord {
  std::optional<std::string> parent;
  std::optional<std::string> diffuse;  // a texture path, or the built-in light-cone key
  std::optional<std::string> normal;
  std::optional<std::string> emissive_texture;  // instances only
  std::optional<std::string> opacity_mask;
  std::optional<std::string> base_color_parameter;  // lower case; base materials only
  std::optional<Colour> emission_color;             // linear, as stored
  std::optional<Colour> base_color;                 // linear; base materials only
  std::map<std::string, Colour> vector_parameters;  // instances; lower-case names
  std::optional<std::array<float, 4>> mask_crop;    // min u, min v, max u, max v
  std::optional<std::array<Colour, 2>> gradient;    // bottom, top
  std::optional<uint8_t> blend_kind;                // 0, 2, 3 or 10
  bool water = false;
  std::optional<bool> masked;
  std::optional<bool> unlit;
  friend bool operator==(const MaterialRecord&, const MaterialRecord&) = default;
};

// What a material's whole parent chain resolves to: the material that is drawn.
struct ResolvedMaterial {
  std::optional<std::string> base_texture;
  std::optional<std::string> second_texture;
  std::optional<std::string> overlay_texture;
  std::optional<std::string> mask_texture;
  std::optional<Colour> colour;
  std::optional<std::array<float, 4>> mask_rect;
  std::optional<std::array<Colour, 2>> tint_pair;  // bottom, top
  bool masked = false;
  bool water = false;
  uint8_t kind = 0;  // MaterialKind
  friend bool operator==(const ResolvedMaterial&, const ResolvedMaterial&) = default;
};

// A material package path's entry: requested (in flight), no material, or its record.
struct MaterialRequested {
  friend bool operator==(MaterialRequested, MaterialRequested) = default;
};
struct NoMaterial {
  friend bool operator==(NoMaterial, NoMaterial) = default;
};
using MaterialEntry = std::variant<MaterialRequested, NoMaterial, MaterialRecord>;

// A building texture data path's entry: requested, none, or the diffuse texture path.
struct BuildingTextureRequested {};
struct NoBuildingTexture {};
using BuildingTextureEntry = std::variant<BuildingTextureRequested, NoBuildingTexture, std::string>;

}  // namespace tavorin::stream
