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

}  // namespace tavorin::stream
