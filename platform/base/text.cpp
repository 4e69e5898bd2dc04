#include "base/text.hpp"

#include <glib.h>

#include <functional>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tavorin {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is invalid
// (overlong forms, surrogates and values above U+10FFFF included). For an invalid
// sequence, `bad_length` gets the length of its maximal valid prefix (at least 1),
// which is replaced by one U+FFFD as the Unicode recommendation says.
size_t valid_sequence_length(const unsigned char* s, size_t left, size_t& bad_length) {
  unsigned char b0 = s[0];
  bad_length = 1;
  if (b0 < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i < need; ++i) {
    if (i >= left) return 0;
    unsigned char b = s[i];
    unsigned char l = (i == 1) ? lo : 0x80;
    unsigned char h = (i == 1) ? hi : 0xBF;
    if (b < l || b > h) return 0;
    bad_length = i + 1;
  }
  return need;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 1;
    size_t n = valid_sequence_length(s + i, bytes.size() - i, bad);
    if (n > 0) {
      out.append(bytes.data() + i, n);
      i += n;
    } else {
      append_utf8(out, replacement_character);
      i += bad;
    }
  }
  return out;
}

void append_utf16le_lossy(std::string& out, std::span<const uint8_t> bytes) {
  const size_t units = bytes.size() / 2;
  auto unit = [&](size_t i) { return static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8); };
  for (size_t i = 0; i < units; ++i) {
    char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(unit(i + 1)) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, replacement_character);
    } else {
      append_utf8(out, u);
    }
  }
}

size_t utf8_sequence_length(std::string_view bytes) {
  if (bytes.empty()) return 0;
  size_t bad = 1;
  return valid_sequence_length(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), bad);
}

std::string decode_utf8_lossy(const char* text) {
  if (text == nullptr) return {};
  return decode_utf8_lossy(std::string_view(text, std::strlen(text)));
}

std::string_view utf8_prefix(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t n = max_bytes;
  // Back over the continuation bytes of a character that would not fit whole.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

char32_t next_code_point(std::string_view text, size_t& pos) {
  auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) {
    ++pos;
    return b;
  }
  size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  char32_t c = b & (0xFF >> (n + 1));
  for (size_t i = 1; i < n && pos + i < text.size(); ++i) {
    c = (c << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  }
  pos += n;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string lowercase_ascii(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

size_t CaseFoldHash::operator()(std::string_view text) const noexcept {
  // FNV-1a over the lower-cased bytes.
  uint64_t hash = 14695981039346656037ull;
  for (char ch : text) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    hash = (hash ^ static_cast<unsigned char>(ch)) * 1099511628211ull;
  }
  return static_cast<size_t>(hash);
}

std::string escape_control_bytes(std::string_view text, std::string_view also) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || also.find(ch) != std::string_view::npos) {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

bool is_control_or_format(char32_t c) {
  if (c < 0x80) return c < 0x20 || c == 0x7F;
  if (c <= 0x9F) return true;
  // The rest by the Unicode tables, which name new format characters as they come.
  switch (g_unichar_type(static_cast<gunichar>(c))) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return false;
  }
}

namespace {

// Where cleaning first changes the text: the offset of the first byte that is not kept
// as it stands (a control or format character, or a sequence that is not UTF-8) or of
// the first character that would end past `max_bytes`; npos when the text stays whole.
// Plain printable ASCII, what most outside texts are, is passed over a byte at a time.
size_t first_change(std::string_view text, size_t max_bytes) {
  for (size_t pos = 0; pos < text.size();) {
    const auto b = static_cast<unsigned char>(text[pos]);
    size_t length = 1;
    char32_t c = b;
    if (b >= 0x80) {
      length = utf8_sequence_length(text.substr(pos));
      if (length == 0) return pos;
      size_t at = pos;
      c = next_code_point(text, at);
    }
    if (pos + length > max_bytes || is_control_or_format(c)) return pos;
    pos += length;
  }
  return std::string_view::npos;
}

// Appends the cleaned rest of `text` from `pos` to `out`, which holds the cleaned part
// before it.
void clean_rest(std::string_view text, size_t pos, size_t max_bytes, std::string& out) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  while (pos < text.size() && out.size() < max_bytes) {
    const auto b = s[pos];
    if (b < 0x80) {
      if (b >= 0x20 && b != 0x7F) out.push_back(static_cast<char>(b));
      ++pos;
      continue;
    }
    size_t bad = 1;
    const size_t length = valid_sequence_length(s + pos, text.size() - pos, bad);
    std::string_view kept;
    if (length == 0) {
      kept = "\xEF\xBF\xBD";  // U+FFFD for the longest start of a character there
      pos += bad;
    } else {
      size_t at = pos;
      const char32_t c = next_code_point(text, at);
      kept = is_control_or_format(c) ? std::string_view() : text.substr(pos, length);
      pos += length;
    }
    if (out.size() + kept.size() > max_bytes) break;
    out += kept;
  }
}

}  // namespace

std::string clean_outside_text(std::string_view text, size_t max_bytes) {
  const size_t change = first_change(text, max_bytes);
  if (change == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, change));
  clean_rest(text, change, max_bytes, out);
  return out;
}

void clean_outside_text_in_place(std::string& text, size_t max_bytes) {
  const size_t change = first_change(text, max_bytes);
  if (change == std::string::npos) return;
  // A new string, so that a long text's block goes with it.
  std::string out(std::string_view(text).substr(0, change));
  clean_rest(text, change, max_bytes, out);
  text = std::move(out);
}

std::string debug_quoted(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  // Where the text and the quoted part stood after the last character that fit.
  size_t pos = 0, shown = 0, kept = out.size();
  for (; pos < text.size();) {
    // The opening quote is not counted.
    if (out.size() - 1 > quoted_text_max_bytes) break;
    shown = pos;
    kept = out.size();
    if (utf8_sequence_length(text.substr(pos)) == 0) {
      // A byte that starts no character is shown as itself, and nothing after it is
      // taken into a character it does not belong to.
      const auto byte = static_cast<unsigned char>(text[pos++]);
      out += "\\x";
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 15]);
      continue;
    }
    char32_t c = next_code_point(text, pos);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (is_control_or_format(c)) {
          char buffer[16];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
          out += buffer;
        } else {
          append_utf8(out, c);
        }
    }
  }
  if (out.size() - 1 > quoted_text_max_bytes) {
    out.resize(kept);
    pos = shown;
  }
  out += '"';
  if (pos < text.size()) {
    out += " (cut after " + std::to_string(pos) + " of " + std::to_string(text.size()) + " bytes)";
  }
  return out;
}

namespace {

template <class F>
std::string shortest(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[512];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string format_shortest(float value) { return shortest(value); }
std::string format_shortest(double value) { return shortest(value); }

std::string format_fixed(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[512];
  auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

}  // namespace tavorin
