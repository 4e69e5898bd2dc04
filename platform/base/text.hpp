#pragma once
// Text helpers shared by every subsystem: UTF-8 decoding and walking, ASCII folding,
// the cleaning of outside texts before they are kept and shown, quoting for failure
// texts, and locale-independent number formatting.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavorin {

// Reads a C string up to its NUL as UTF-8, replacing each invalid sequence with
// U+FFFD. A null pointer is the empty text.
std::string decode_utf8_lossy(const char* text);
std::string decode_utf8_lossy(std::string_view bytes);

// Appends UTF-16LE code units (two bytes each; an odd last byte is ignored) as UTF-8,
// replacing each unpaired surrogate with U+FFFD.
void append_utf16le_lossy(std::string& out, std::span<const uint8_t> bytes);

// The length of the well-formed UTF-8 character at the start of `bytes` (1 to 4), or 0
// when none starts there (overlong forms, surrogates and values above U+10FFFF included).
size_t utf8_sequence_length(std::string_view bytes);

// The longest start of `text` of at most `max_bytes` bytes that does not cut a UTF-8
// character in two.
std::string_view utf8_prefix(std::string_view text, size_t max_bytes);

// Decodes the character starting at `pos` of valid UTF-8 text and advances `pos`.
char32_t next_code_point(std::string_view text, size_t& pos);
void append_utf8(std::string& out, char32_t code_point);

// The Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

std::string lowercase_ascii(std::string_view text);

// Same length and equal after ASCII lower-casing of both sides.
bool equals_ignoring_case(std::string_view a, std::string_view b);

// Hashes for unordered containers of std::string keys that are looked up by view,
// without making a string: exact, and ignoring ASCII case (with equals_ignoring_case).
struct TextHash {
  using is_transparent = void;
  // Eight bytes a step, each mixed by a multiply and a shift: asset paths are looked up
  // by the hundred every frame, and most are a few dozen bytes long.
  size_t operator()(std::string_view text) const noexcept {
    constexpr uint64_t k = 0x9E3779B97F4A7C15ull;
    uint64_t hash = text.size() * k;
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
      uint64_t chunk;
      std::memcpy(&chunk, text.data() + i, 8);
      hash = (hash ^ chunk) * k;
      hash ^= hash >> 29;
    }
    uint64_t tail = 0;
    for (size_t shift = 0; i < text.size(); ++i, shift += 8) {
      tail |= uint64_t(static_cast<unsigned char>(text[i])) << shift;
    }
    hash = (hash ^ tail) * k;
    return static_cast<size_t>(hash ^ (hash >> 32));
  }
};
struct CaseFoldHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const noexcept;
};
struct CaseFoldEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return equals_ignoring_case(a, b); }
};

// A text from a file as the inspection tools print it: control bytes (U+0000..U+001F
// and DEL) as \xNN, backslashes and the characters of `also` behind a backslash.
std::string escape_control_bytes(std::string_view text, std::string_view also = {});

// Whether a character acts on what shows it instead of showing as itself: a control
// character (C0, DEL, C1), a format character (bidirectional marks, embeddings,
// overrides and isolates, zero-width characters, the byte-order mark, ...) or a line or
// paragraph separator. None of these belongs in a text that a player reads.
bool is_control_or_format(char32_t c);

// An outside text as it may be kept and shown: every control or format character
// dropped, each sequence that is not UTF-8 replaced by U+FFFD, and what remains cut to
// at most `max_bytes` at a character boundary.
std::string clean_outside_text(std::string_view text, size_t max_bytes);
// The same in place; a text that needs no change is left as it is, without a copy.
void clean_outside_text_in_place(std::string& text, size_t max_bytes);

// The most bytes of a quoted text between its quotes: a failure text that echoes a
// megabyte of outside input stays a line long.
inline constexpr size_t quoted_text_max_bytes = 256;

// A text as failure messages quote it: between double quotes, with quotes and
// backslashes escaped, \n \r \t \0 for those controls, \u{hex} for every other control
// or format character (C1, DEL, U+202E and U+FEFF included) and \xNN for each byte
// that is not part of a UTF-8 character. Past quoted_text_max_bytes the quoted part
// ends before the character (or escape) that would not fit, and " (cut after {} of {}
// bytes)" follows the closing quote with the bytes of the text shown and its whole
// length.
std::string debug_quoted(std::string_view text);

// Shortest decimal text that reads back to the same value, without an exponent:
// 0 -> "0", -1.5 -> "-1.5", NaN -> "NaN", infinities -> "inf" / "-inf".
std::string format_shortest(float value);
std::string format_shortest(double value);

// Fixed number of decimals, independent of the process locale.
std::string format_fixed(double value, int decimals);

}  // namespace tavorin
