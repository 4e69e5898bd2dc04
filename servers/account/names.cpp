#include "servers/account/names.hpp"

#include <glib.h>

#include <memory>
#include <span>

#include "base/text.hpp"

namespace tavorin::account {
namespace {

constexpr const char* length_text = "Usernames have 3 to 24 characters.";
constexpr const char* control_text = "Usernames cannot contain control characters.";
constexpr const char* not_text_text = "Usernames must be UTF-8 text.";
constexpr const char* invisible_text = "Usernames cannot contain invisible characters.";
constexpr const char* unassigned_text = "Usernames cannot contain private-use or unassigned characters.";
constexpr const char* mark_first_text = "Usernames cannot start with a combining mark.";
constexpr const char* mark_after_space_text = "Usernames cannot put a combining mark after a space.";
constexpr const char* presence_invisible_text = "The presence status can only hold visible characters and plain spaces.";

struct Range {
  char32_t first;
  char32_t last;
};

// The Unicode standard's Default_Ignorable_Code_Point property (DerivedCoreProperties):
// characters a renderer draws as nothing when it does not know them, so that a name
// holding one reads as the same name without it. GLib has no query for it; those that
// are format or unassigned characters are refused by their category too, the rest
// (the grapheme joiner, variation selectors, Hangul fillers, Khmer inherent vowels)
// only here.
constexpr Range default_ignorable[] = {
    {0x00AD, 0x00AD},    // soft hyphen
    {0x034F, 0x034F},    // combining grapheme joiner
    {0x061C, 0x061C},    // Arabic letter mark
    {0x115F, 0x1160},    // Hangul choseong and jungseong fillers
    {0x17B4, 0x17B5},    // Khmer inherent vowels
    {0x180B, 0x180F},    // Mongolian free variation selectors and vowel separator
    {0x200B, 0x200F},    // zero width space, joiners, direction marks
    {0x202A, 0x202E},    // direction embeddings and overrides
    {0x2060, 0x206F},    // word joiner, invisible operators, direction isolates
    {0x3164, 0x3164},    // Hangul filler
    {0xFE00, 0xFE0F},    // variation selectors 1 to 16
    {0xFEFF, 0xFEFF},    // zero width no-break space (byte order mark)
    {0xFFA0, 0xFFA0},    // halfwidth Hangul filler
    {0xFFF0, 0xFFF8},    // reserved
    {0x1BCA0, 0x1BCA3},  // shorthand format controls
    {0x1D173, 0x1D17A},  // musical beam and phrase controls
    {0xE0000, 0xE0FFF},  // tags, variation selectors 17 to 256, reserved
};

// Visible characters by their category whose glyph is an empty cell in common fonts.
constexpr Range blank_looking[] = {
    {0x2800, 0x2800},    // Braille pattern blank
    {0x1D159, 0x1D159},  // musical null notehead
};

bool in(std::span<const Range> ranges, char32_t c) {
  for (const Range& r : ranges) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
}

// Characters that draw as nothing or as an empty cell, though their category calls
// them visible: a text made of them looks blank, or like another text without them.
bool shows_as_nothing(char32_t c) { return in(default_ignorable, c) || in(blank_looking, c); }

bool has_control_byte(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

bool is_utf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const size_t length = utf8_sequence_length(text.substr(pos));
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

size_t character_count(std::string_view utf8) {
  size_t count = 0;
  for (unsigned char c : utf8) count += (c & 0xC0) != 0x80;
  return count;
}

// Why an account cannot have `name` (normalised): names are shown to other players and
// put into URL paths, so each character must show, as itself. Nothing that draws as
// nothing or as a blank other than one plain space between words, nothing private or
// unassigned, no slash, and a first character that stands on its own rather than
// marking a character before it.
std::optional<std::string> name_problem(std::string_view name) {
  const size_t count = character_count(name);
  if (count < name_least_characters || count > name_most_characters) return length_text;
  if (name.front() == ' ' || name.back() == ' ') return "Usernames cannot start or end with a space.";
  char32_t previous = 0;
  for (size_t pos = 0; pos < name.size();) {
    const bool first = pos == 0;
    const char32_t c = next_code_point(name, pos);
    const auto u = static_cast<gunichar>(c);
    switch (g_unichar_type(u)) {
      case G_UNICODE_CONTROL:
        return control_text;
      case G_UNICODE_FORMAT:
      case G_UNICODE_LINE_SEPARATOR:
      case G_UNICODE_PARAGRAPH_SEPARATOR:
        return invisible_text;
      case G_UNICODE_SPACE_SEPARATOR:
        if (c != U' ') return "Usernames cannot contain spaces other than the plain space.";
        if (previous == U' ') return "Usernames cannot contain two spaces in a row.";
        break;
      case G_UNICODE_PRIVATE_USE:
      case G_UNICODE_UNASSIGNED:  // noncharacters among them
      case G_UNICODE_SURROGATE:
        return unassigned_text;
      default:
        break;
    }
    if (shows_as_nothing(c)) return invisible_text;
    if (c == U'/') return "Usernames cannot contain /.";
    // Three accents alone would stack on whatever is drawn before the name, or on the
    // space between two words, where they read as a character of neither.
    const bool marks = g_unichar_ismark(u) || g_unichar_iszerowidth(u);
    if (first && marks) return mark_first_text;
    if (previous == U' ' && marks) return mark_after_space_text;
    previous = c;
  }
  return std::nullopt;
}

}  // namespace

std::string normalised_name(std::string_view name) {
  if (!is_utf8(name) || has_control_byte(name)) return {};
  std::unique_ptr<gchar, decltype(&g_free)> nfc(
      g_utf8_normalize(name.data(), static_cast<gssize>(name.size()), G_NORMALIZE_NFC), &g_free);
  return nfc ? std::string(nfc.get()) : std::string();
}

Result<std::string> checked_name(std::string_view sent) {
  // What can be refused from the bytes alone is, before any Unicode work is spent.
  if (sent.size() > name_typed_most_bytes) return fail(length_text);
  if (has_control_byte(sent)) return fail(control_text);
  if (!is_utf8(sent)) return fail(not_text_text);
  // Lengths count the normalised spelling, the one stored and compared, so every
  // spelling of one name passes or fails alike.
  std::string name = normalised_name(sent);
  if (auto problem = name_problem(name)) return fail(*problem);
  return name;
}

std::string name_key(std::string_view name) { return lowercase_ascii(normalised_name(name)); }

std::optional<std::string> presence_problem(std::string_view status) {
  if (status.size() > presence_most_bytes) return "The presence status is too long.";
  if (!is_utf8(status)) return "The presence status must be UTF-8 text.";
  // Friends see the status as it stands: nothing in it may reorder, hide or break the
  // text around it.
  for (size_t pos = 0; pos < status.size();) {
    const char32_t c = next_code_point(status, pos);
    switch (g_unichar_type(static_cast<gunichar>(c))) {
      case G_UNICODE_CONTROL:
        return "The presence status cannot contain control characters.";
      case G_UNICODE_FORMAT:
      case G_UNICODE_LINE_SEPARATOR:
      case G_UNICODE_PARAGRAPH_SEPARATOR:
      case G_UNICODE_PRIVATE_USE:
      case G_UNICODE_UNASSIGNED:
      case G_UNICODE_SURROGATE:
        return presence_invisible_text;
      case G_UNICODE_SPACE_SEPARATOR:
        if (c != U' ') return presence_invisible_text;
        break;
      default:
        break;
    }
    // A status of fillers and blank patterns would show friends an empty line.
    if (shows_as_nothing(c)) return presence_invisible_text;
  }
  return std::nullopt;
}

}  // namespace tavorin::account
