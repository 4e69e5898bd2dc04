#pragma once
// Materials: what one material package says about its material (its parent, the
// texture in each role, colours, blend and shading flags, a few named effects), and
// the images the streamer makes itself for texture keys that name no package, with
// the tint that colours a near-grey base texture.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/package.hpp"
#include "common/mip_level.hpp"
#include "stream/stream.hpp"

namespace tavorin::archive {
class PropertyMap;
class PropertyValue;
}  // namespace tavorin::archive

namespace tavorin::stream {

// The record of a material package: the first material instance export (landscape
// instances included) or else the first base material. No material when the package
// has neither. Reads this one package only.
std::optional<MaterialRecord> resolve_section_material(const archive::Package& package);

// Texture names by role; each lower-cases its argument.
bool is_diffuse_texture_name(std::string_view name);
bool is_normal_texture_name(std::string_view name);
// Textures that hold data rather than a surface (pivots, noise, flow maps, tables).
bool is_data_texture_name(std::string_view name);
// Parameter names of an emission colour.
bool is_emission_name(std::string_view name);

// One entry of a parameter list: its name and its value (absent when it has none).
struct NamedParameter {
  std::string_view name;
  const archive::PropertyValue* value = nullptr;
};
// The (ParameterName, ParameterValue) pairs of an array-of-structs property, in order;
// elements without a name are left out. Views into `properties`.
std::vector<NamedParameter> named_parameter_list(const archive::PropertyMap& properties, std::string_view name);
// The first finite "Light Cone Opacity", clamped to 0..1.
std::optional<float> light_cone_opacity(std::span<const NamedParameter> parameters);
// The object paths of the imports of the given classes, in import order.
std::vector<std::string> import_paths_of_classes(const archive::Package& package,
                                                 std::span<const std::string_view> classes);
std::vector<std::string> texture_import_paths(const archive::Package& package);
// Standard sRGB decoding per channel.
Colour srgb_to_linear_color(float r, float g, float b);

// ---------------------------------------------------------------------------------
// Built-in images, RGBA8 rows from the top. Each is a pure function of its input.

// One opaque pixel of the colour a "/tavorin/solid-rrggbb" key names (its kind part
// ignored); none for any other key.
std::optional<MipLevel> solid_color_image(std::string_view key);
// 64 x 64: the cone's colour in every pixel, its strength falling off quadratically
// from the top row to nothing at the bottom; none for a key that is not a light cone.
std::optional<MipLevel> light_cone_image(std::string_view key);
// 64 x 64: a faint round glow of the colour, transparent at and beyond the inscribed
// circle.
MipLevel glow_image(const std::array<uint8_t, 3>& rgb);
// 32 x 32: a blue-green ripple that tiles without seams.
MipLevel water_image();
// Colours a near-grey image (in place) with the tint, in gamma 2.2 light; an image
// with colour of its own, or shorter than one pixel, is left as it is.
void tint_grey_image(std::span<uint8_t> pixels, const std::array<uint8_t, 3>& tint);

}  // namespace tavorin::stream
