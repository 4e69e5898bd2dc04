#pragma once
// Texture keys: the one text that names a streamed surface look. A key is a base
// texture path followed by optional parts, always in this order:
//   "|" mask path, optionally "%" and a rectangle of four values
//   "^" second (normal or data) texture path
//   "~" emission texture path, "@" and three colour values
//   "#" tint as three two-digit hexadecimal bytes
//   "!" material kind as a decimal number
// Values are the eight-hexadecimal-digit bit patterns of 32-bit floats.
//
// The readers are pure, return slices of the key, allocate nothing and never fail: a
// malformed part is simply absent. The archive-reader threads use them too.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavorin::stream {

struct KeyKind {
  std::string_view body;
  uint8_t kind = 0;
};

struct KeyTint {
  std::string_view body;
  std::optional<std::array<uint8_t, 3>> tint;
};

struct KeyBase {
  std::string_view base;
  std::optional<std::string_view> mask;
};

struct KeyOverlay {
  std::string_view path;
  std::array<float, 3> colour{};
};

// The key cut before its last "!", and the kind after it (0 when it does not read).
KeyKind split_key_kind(std::string_view key);
// The key without its kind, cut before its first "#", and the tint after that "#".
KeyTint split_key_tint(std::string_view key);
// On a body from `split_key_tint`: the base path and the mask path after "|".
KeyBase key_base_texture(std::string_view body);
// The path after "^" (before any "~").
std::optional<std::string_view> key_second_texture(std::string_view key);
// The path after "~" and its colour; none unless the whole part reads and the path is
// under "/game/" or "/engine/".
std::optional<KeyOverlay> key_overlay_texture(std::string_view key);
// The mask rectangle (x0, y0, x1, y1) after "|" and "%"; none unless all four values
// read, are finite and span more than 1e-6 each way.
std::optional<std::array<float, 4>> key_mask_rect(std::string_view key);

// N pairs of hexadecimal digits (either case; "+" and one digit counts as that digit)
// read as bytes; none unless the text is exactly 2N bytes that all read.
template <size_t N>
std::optional<std::array<uint8_t, N>> key_hex_bytes(std::string_view text);
extern template std::optional<std::array<uint8_t, 1>> key_hex_bytes<1>(std::string_view);
extern template std::optional<std::array<uint8_t, 3>> key_hex_bytes<3>(std::string_view);

// ---------------------------------------------------------------------------------
// Writers. A key is composed by appending its parts to the base path in the order
// above; every writer appends one part in its one canonical form.

void append_key_mask(std::string& key, std::string_view mask_path,
                     const std::optional<std::array<float, 4>>& rect);
void append_key_second(std::string& key, std::string_view path);
void append_key_emission(std::string& key, std::string_view path, const std::array<float, 3>& colour);
void append_key_tint(std::string& key, const std::array<uint8_t, 3>& tint);
// Writes nothing for kind 0.
void append_key_kind(std::string& key, uint8_t kind);

// Built-in bases: images the streamer makes itself instead of reading a package.
inline constexpr std::string_view builtin_key_folder = "/tavorin/";
inline constexpr std::string_view solid_key_prefix = "/tavorin/solid-";
inline constexpr std::string_view glow_key_base = "/tavorin/glow";
inline constexpr std::string_view water_key_base = "/tavorin/water";
inline constexpr std::string_view flame_key_base = "/tavorin/flame";
inline constexpr std::string_view light_cone_key_base = "/tavorin/light-cone";

// "/tavorin/solid-rrggbb".
std::string solid_key(const std::array<uint8_t, 3>& rgb);
// "/tavorin/light-cone#rrggbbss": the cone's colour and strength.
std::string light_cone_key(const std::array<uint8_t, 3>& rgb, uint8_t strength);

// ---------------------------------------------------------------------------------
// The key of a resolved material: the text under which its textures become one
// material slot, so that equal materials share a slot.

struct ResolvedMaterial;

std::optional<std::string> material_key(const ResolvedMaterial& material);
// The texture part: base, mask, second and emission textures. None without a base.
std::optional<std::string> material_texture_key(const ResolvedMaterial& material);
// The solid-colour base of a linear colour, encoded to sRGB; none for a colour that is
// not finite.
std::optional<std::string> solid_color_key(const std::array<float, 3>& linear);

}  // namespace tavorin::stream
