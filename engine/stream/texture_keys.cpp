/*
 * Takes texture keys apart and composes them from resolved materials. The readers cut from the end
 * inwards: the kind at the last "!", then the tint at the first "#", and what remains is divided
 * at "~", "^" and "|". The writers only append, so a caller has to add mask, second texture,
 * emission, tint and kind in that order for the readers to find them again. `material_key` tests
 * its special cases in a fixed order and leaves ordinary textured materials to
 * `material_texture_key`. Nothing here keeps state, and the views the readers return point into
 * the caller's text, which must outlive them.
 */
#include "stream/texture_keys.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "stream/stream.hpp"

namespace tavorin::stream {

namespace {

std::optional<uint32_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return uint32_t(c - '0');
  if (c >= 'a' && c <= 'f') return uint32_t(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return uint32_t(c - 'A' + 10);
  return std::nullopt;
}

// An unsigned hexadecimal number of a fixed width, where a leading "+" may stand for
// the first digit's place (the way number parsers accept an explicit sign).
std::optional<uint32_t> read_hex(std::string_view text) {
  // Only one sign is taken: "+" alone and "++" both fail. Callers pass two or eight characters, so
  // the shift below never pushes a digit out of the 32 bits.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    auto digit = hex_digit(c);
    if (!digit) return std::nullopt;
    value = value << 4 | *digit;
  }
  return value;
}

// Text without the separator comes back whole, so cuts can be nested without checking whether each
// part is present.
std::string_view cut_before(std::string_view text, char separator) {
  size_t at = text.find(separator);
  return at == std::string_view::npos ? text : text.substr(0, at);
}

// A comma-separated list of exactly N eight-digit float bit patterns.
template <size_t N>
std::optional<std::array<float, N>> read_float_fields(std::string_view values) {
  std::array<float, N> out{};
  for (size_t i = 0; i < N; ++i) {
    size_t comma = values.find(',');
    // Without a comma `substr` takes all that is left, so the last field needs no case of its own.
    // "3f800000,00000000,3f000000" reads as 1, 0 and 0.5. Bit patterns of NaN and infinity read
    // too, so callers check for finite values themselves.
    std::string_view field = values.substr(0, comma);
    if (field.size() != 8) return std::nullopt;
    auto bits = read_hex(field);
    if (!bits) return std::nullopt;
    out[i] = std::bit_cast<float>(*bits);
    if (i + 1 < N) {
      if (comma == std::string_view::npos) return std::nullopt;
      values.remove_prefix(comma + 1);
    } else if (comma != std::string_view::npos) {
      return std::nullopt;  // one field too many
    }
  }
  return out;
}

constexpr char hex_digits[] = "0123456789abcdef";

void append_hex_byte(std::string& out, uint8_t byte) {
  out += hex_digits[byte >> 4];
  out += hex_digits[byte & 15];
}

void append_float_bits(std::string& out, float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  // Highest digit first and leading zeros kept, since `read_float_fields` accepts only fields of
  // eight characters: 1.0 is written "3f800000". Writing the bits rather than a decimal brings
  // back exactly the same float.
  for (int shift = 28; shift >= 0; shift -= 4) out += hex_digits[(bits >> shift) & 15];
}

// A colour channel fit for byte arithmetic: NaN counts as 0 and an infinity as the
// largest finite value of its sign, so a bad colour cannot make an integer conversion
// undefined while every finite colour keeps its bytes.
float tame(float c) {
  if (std::isnan(c)) return 0;
  return std::clamp(c, -std::numeric_limits<float>::max(), std::numeric_limits<float>::max());
}

// A quotient of 0..1 as a byte: above 1 is 255, below 0 is 0, halves away from zero.
uint8_t unit_byte(float q) {
  if (std::isnan(q) || q <= 0) return 0;
  if (q > 1) return 255;
  return uint8_t(std::clamp(std::round(q * 255.0f), 0.0f, 255.0f));
}

// The bytes of a colour scaled by its brightest channel: the glow and tint colours.
std::array<uint8_t, 3> scaled_colour_bytes(const Colour& colour) {
  const float r = tame(colour[0]), g = tame(colour[1]), b = tame(colour[2]);
  // The floor of 1e-4 keeps black from dividing by zero. Brightness drops out: (2, 1, 0) and (4,
  // 2, 0) both give 255, 128, 0.
  const float m = std::max({r, g, b, 1e-4f});
  return {unit_byte(r / m), unit_byte(g / m), unit_byte(std::clamp(b / m, 0.0f, 1.0f))};
}

// One negative or non-finite channel rejects the whole colour, which `key_overlay_texture` would
// refuse to read back. Black is rejected as well, because it adds no light.
bool usable_emission(const std::optional<Colour>& colour) {
  if (!colour) return false;
  bool lit = false;
  for (float c : *colour) {
    if (!std::isfinite(c) || c < 0) return false;
    lit = lit || c > 0;
  }
  return lit;
}

}  // namespace

KeyKind split_key_kind(std::string_view key) {
  size_t bang = key.rfind('!');
  if (bang == std::string_view::npos) return {key, 0};
  // The body is cut even when the number turns out unreadable: "a!x" gives body "a" and kind 0.
  KeyKind result{key.substr(0, bang), 0};
  std::string_view number = key.substr(bang + 1);
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.empty()) return result;
  unsigned value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return result;
    value = value * 10 + unsigned(c - '0');
    // Checked after each digit, so `value` never passes 2559 and cannot overflow. "256" gives kind
    // 0 instead of wrapping round.
    if (value > 255) return result;
  }
  result.kind = uint8_t(value);
  return result;
}

KeyTint split_key_tint(std::string_view key) {
  std::string_view body = split_key_kind(key).body;
  size_t hash = body.find('#');
  if (hash == std::string_view::npos) return {body, std::nullopt};
  // As with the kind, a tint that is too short or unreadable is still removed from the body.
  KeyTint result{body.substr(0, hash), std::nullopt};
  std::string_view digits = body.substr(hash + 1);
  if (digits.size() < 6) return result;
  // Bytes after the sixth belong to the light cone's strength or to nothing.
  result.tint = key_hex_bytes<3>(digits.substr(0, 6));
  return result;
}

template <size_t N>
std::optional<std::array<uint8_t, N>> key_hex_bytes(std::string_view text) {
  if (text.size() != 2 * N) return std::nullopt;
  std::array<uint8_t, N> bytes{};
  for (size_t i = 0; i < N; ++i) {
    // A pair that is not two hexadecimal digits (or "+" and one) fails here, and so
    // does any pair that would split a multi-byte character.
    auto value = read_hex(text.substr(i * 2, 2));
    if (!value) return std::nullopt;
    bytes[i] = uint8_t(*value);
  }
  return bytes;
}
// The template's body is in this file, so other files can link only against the widths
// instantiated here. A new width needs its own line.
template std::optional<std::array<uint8_t, 1>> key_hex_bytes<1>(std::string_view);
template std::optional<std::array<uint8_t, 3>> key_hex_bytes<3>(std::string_view);

KeyBase key_base_texture(std::string_view body) {
  // Emission goes first and the second texture next, so neither can end up in the mask path. The
  // tint must already be gone, or it would stay attached to the last path.
  std::string_view rest = cut_before(cut_before(body, '~'), '^');
  size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return {rest, std::nullopt};
  std::string_view mask = rest.substr(bar + 1);
  return {rest.substr(0, bar), cut_before(mask, '%')};
}

std::optional<std::string_view> key_second_texture(std::string_view key) {
  std::string_view rest = cut_before(split_key_tint(key).body, '~');
  size_t caret = rest.find('^');
  if (caret == std::string_view::npos) return std::nullopt;
  return rest.substr(caret + 1);
}

std::optional<KeyOverlay> key_overlay_texture(std::string_view key) {
  std::string_view body = split_key_tint(key).body;
  size_t tilde = body.find('~');
  if (tilde == std::string_view::npos) return std::nullopt;
  std::string_view part = body.substr(tilde + 1);
  // The last "@" is the separator, so an "@" inside the path does no harm.
  size_t at = part.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  auto values = read_float_fields<3>(part.substr(at + 1));
  if (!values) return std::nullopt;
  for (float value : *values) {
    if (!std::isfinite(value) || value < 0) return std::nullopt;
  }
  KeyOverlay overlay{part.substr(0, at), *values};
  if (!overlay.path.starts_with("/game/") && !overlay.path.starts_with("/engine/")) return std::nullopt;
  return overlay;
}

std::optional<std::array<float, 4>> key_mask_rect(std::string_view key) {
  std::string_view rest = cut_before(cut_before(split_key_tint(key).body, '~'), '^');
  size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  // Searched from behind the bar, so a "%" in the base path is not taken for the start of a
  // rectangle.
  size_t percent = rest.find('%', bar + 1);
  if (percent == std::string_view::npos) return std::nullopt;
  auto rect = read_float_fields<4>(rest.substr(percent + 1));
  if (!rect) return std::nullopt;
  for (float value : *rect) {
    if (!std::isfinite(value)) return std::nullopt;
  }
  const auto& [x0, y0, x1, y1] = *rect;
  // Reversed rectangles fail here too. `MaskPixel::alpha` divides by both spans and relies on
  // their not being zero; without a rectangle the mask covers the whole image.
  if (!(x1 - x0 > 1e-6f) || !(y1 - y0 > 1e-6f)) return std::nullopt;
  return rect;
}

void append_key_mask(std::string& key, std::string_view mask_path,
                     const std::optional<std::array<float, 4>>& rect) {
  key += '|';
  key += mask_path;
  if (!rect) return;
  key += '%';
  for (size_t i = 0; i < 4; ++i) {
    if (i) key += ',';
    append_float_bits(key, (*rect)[i]);
  }
}

void append_key_second(std::string& key, std::string_view path) {
  key += '^';
  key += path;
}

void append_key_emission(std::string& key, std::string_view path, const std::array<float, 3>& colour) {
  key += '~';
  key += path;
  key += '@';
  for (size_t i = 0; i < 3; ++i) {
    if (i) key += ',';
    append_float_bits(key, colour[i]);
  }
}

void append_key_tint(std::string& key, const std::array<uint8_t, 3>& tint) {
  key += '#';
  for (uint8_t byte : tint) append_hex_byte(key, byte);
}

void append_key_kind(std::string& key, uint8_t kind) {
  // A missing kind reads back as 0, so leaving it out gives kind 0 a single spelling.
  if (kind == 0) return;
  key += '!';
  key += std::to_string(kind);
}

std::string solid_key(const std::array<uint8_t, 3>& rgb) {
  std::string key(solid_key_prefix);
  for (uint8_t byte : rgb) append_hex_byte(key, byte);
  return key;
}

std::string light_cone_key(const std::array<uint8_t, 3>& rgb, uint8_t strength) {
  std::string key(light_cone_key_base);
  append_key_tint(key, rgb);
  // The strength follows the tint with no separator, because `split_key_tint` reads just the first
  // six digits. Colour (255, 128, 0) with strength 64 ends in "#ff800040".
  append_hex_byte(key, strength);
  return key;
}

std::optional<std::string> solid_color_key(const std::array<float, 3>& linear) {
  std::array<uint8_t, 3> rgb{};
  for (size_t i = 0; i < 3; ++i) {
    float c = linear[i];
    if (!std::isfinite(c)) return std::nullopt;
    // Clamping comes before the power, which would give NaN for a negative base. A linear 0.5
    // encodes to about 0.735 and becomes byte 188.
    c = std::clamp(c, 0.0f, 1.0f);
    const float encoded = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    rgb[i] = uint8_t(std::clamp(std::round(encoded * 255.0f), 0.0f, 255.0f));
  }
  return solid_key(rgb);
}

std::optional<std::string> material_texture_key(const ResolvedMaterial& material) {
  if (!material.base_texture) return std::nullopt;
  std::string key = *material.base_texture;
  if (material.mask_texture && material.masked) append_key_mask(key, *material.mask_texture, material.mask_rect);
  const uint8_t kind = material.kind;
  // For other kinds the second texture is left out, so materials that differ only in it get the
  // same key.
  if (material.second_texture && (kind == 0 || kind == 5 || kind == 13 || kind == 14 || kind == 15)) {
    append_key_second(key, *material.second_texture);
  }
  if (material.overlay_texture && usable_emission(material.colour)) {
    append_key_emission(key, *material.overlay_texture, *material.colour);
  }
  return key;
}

std::optional<std::string> material_key(const ResolvedMaterial& material) {
  const uint8_t kind = material.kind;
  // These two kinds ignore every texture and colour of the material: kind 17 is always
  // "/tavorin/solid-ffffff!17".
  if (kind == 17 || kind == 18) {
    std::string key = solid_key({255, 255, 255});
    append_key_kind(key, kind);
    return key;
  }
  if (kind == 10 && !material.base_texture) {
    auto key = solid_color_key(material.colour.value_or(Colour{1, 1, 1}));
    if (!key) return std::nullopt;
    append_key_kind(*key, 10);
    return key;
  }
  // Tested before the glow case, so a kind 5 material without a base becomes a flame even when it
  // has a colour.
  if (kind == 5 && !material.base_texture) {
    std::string key(flame_key_base);
    append_key_kind(key, 5);
    return key;
  }
  // Water wins over a base texture, and 9 is written whatever the material's own kind is.
  if (material.water) {
    std::string key(water_key_base);
    append_key_kind(key, 9);
    return key;
  }
  // A colour without a base becomes a glow. Kind 2 is kept and any other is written as 3: colour
  // (2, 1, 0) with kind 0 gives "/tavorin/glow#ff8000!3".
  if (material.colour && !material.base_texture) {
    std::string key(glow_key_base);
    append_key_tint(key, scaled_colour_bytes(*material.colour));
    append_key_kind(key, kind == 2 ? 2 : 3);
    return key;
  }
  auto key = material_texture_key(material);
  if (!key) return std::nullopt;
  if (material.tint_pair) {
    const auto& [bottom, top] = *material.tint_pair;
    Colour mixed{};
    for (size_t i = 0; i < 3; ++i) mixed[i] = 0.35f * tame(bottom[i]) + 0.65f * tame(top[i]);
    // The mix is scaled by the top colour's brightest channel, not its own, so a brighter bottom
    // can exceed 1 and is capped at 255. Bottom (0, 0, 0) with top (1, 0.5, 0) mixes to (0.65,
    // 0.325, 0) and writes "#a65300".
    const float m = std::max({tame(top[0]), tame(top[1]), tame(top[2]), 1e-4f});
    append_key_tint(*key, {unit_byte(mixed[0] / m), unit_byte(mixed[1] / m),
                           unit_byte(std::clamp(mixed[2] / m, 0.0f, 1.0f))});
  }
  // The kind must come last: `split_key_kind` takes everything after the "!" as the number, so a
  // tint behind it would make the kind read as 0.
  append_key_kind(*key, kind);
  return key;
}

}  // namespace tavorin::stream
