#include "stream/texture_keys.hpp"

#include <bit>
#include <cmath>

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

std::string_view cut_before(std::string_view text, char separator) {
  size_t at = text.find(separator);
  return at == std::string_view::npos ? text : text.substr(0, at);
}

}  // namespace

KeyKind split_key_kind(std::string_view key) {
  size_t bang = key.rfind('!');
  if (bang == std::string_view::npos) return {key, 0};
  KeyKind result{key.substr(0, bang), 0};
  std::string_view number = key.substr(bang + 1);
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.empty()) return result;
  unsigned value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return result;
    value = value * 10 + unsigned(c - '0');
    if (value > 255) return result;
  }
  result.kind = uint8_t(value);
  return result;
}

KeyTint split_key_tint(std::string_view key) {
  std::string_view body = split_key_kind(key).body;
  size_t hash = body.find('#');
  if (hash == std::string_view::npos) return {body, std::nullopt};
  KeyTint result{body.substr(0, hash), std::nullopt};
  std::string_view digits = body.substr(hash + 1);
  if (digits.size() < 6) return result;
  std::array<uint8_t, 3> tint{};
  for (size_t i = 0; i < 3; ++i) {
    // A pair that is not two hexadecimal digits (or "+" and one) fails here, and so
    // does any pair that would split a multi-byte character.
    auto value = read_hex(digits.substr(i * 2, 2));
    if (!value) return result;
    tint[i] = uint8_t(*value);
  }
  result.tint = tint;
  return result;
}

KeyBase key_base_texture(std::string_view body) {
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
  size_t at = part.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  KeyOverlay overlay{part.substr(0, at), {}};
  std::string_view values = part.substr(at + 1);
  for (size_t i = 0; i < 3; ++i) {
    size_t comma = values.find(',');
    std::string_view field = values.substr(0, comma);
    if (field.size() != 8) return std::nullopt;
    auto bits = read_hex(field);
    if (!bits) return std::nullopt;
    float value = std::bit_cast<float>(*bits);
    if (!std::isfinite(value) || value < 0) return std::nullopt;
    overlay.colour[i] = value;
    if (i < 2) {
      if (comma == std::string_view::npos) return std::nullopt;
      values.remove_prefix(comma + 1);
    } else if (comma != std::string_view::npos) {
      return std::nullopt;  // a fourth value
    }
  }
  if (!overlay.path.starts_with("/game/") && !overlay.path.starts_with("/engine/")) return std::nullopt;
  return overlay;
}

}  // namespace tavorin::stream
