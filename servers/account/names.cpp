#include "servers/account/names.hpp"

#include <glib.h>

#include <memory>

#include "base/text.hpp"

namespace tavorin::account {
namespace {

constexpr const char* length_text = "Usernames have 3 to 24 characters.";
constexpr const char* control_text = "Usernames cannot contain control characters.";
constexpr const char* not_text_text = "Usernames must be UTF-8 text.";

bool has_control_byte(std::string_view name) {
  for (unsigned char c : name) {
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

}  // namespace

std::string normalised_name(std::string_view name) {
  if (!is_utf8(name) || has_control_byte(name)) return {};
  std::unique_ptr<gchar, decltype(&g_free)> nfc(
      g_utf8_normalize(name.data(), static_cast<gssize>(name.size()), G_NORMALIZE_NFC), &g_free);
  return nfc ? std::string(nfc.get()) : std::string();
}

std::optional<std::string> lookup_name_problem(std::string_view name) {
  if (name.size() > name_most_bytes) return length_text;
  if (has_control_byte(name)) return control_text;
  if (!is_utf8(name)) return not_text_text;
  if (character_count(name) > name_most_characters) return length_text;
  return std::nullopt;
}

// Names are shown to other players and put into URL paths: nothing that does not
// show (control and format characters, blanks other than one plain space between
// words), and no slash.
std::optional<std::string> name_problem(std::string_view name) {
  if (auto problem = lookup_name_problem(name)) return problem;
  if (character_count(name) < name_least_characters) return length_text;
  if (name.front() == ' ' || name.back() == ' ') return "Usernames cannot start or end with a space.";
  char32_t previous = 0;
  for (size_t pos = 0; pos < name.size();) {
    const char32_t c = next_code_point(name, pos);
    switch (g_unichar_type(static_cast<gunichar>(c))) {
      case G_UNICODE_CONTROL:
        return control_text;
      case G_UNICODE_FORMAT:
      case G_UNICODE_LINE_SEPARATOR:
      case G_UNICODE_PARAGRAPH_SEPARATOR:
        return "Usernames cannot contain invisible characters.";
      case G_UNICODE_SPACE_SEPARATOR:
        if (c != U' ') return "Usernames cannot contain spaces other than the plain space.";
        if (previous == U' ') return "Usernames cannot contain two spaces in a row.";
        break;
      default:
        break;
    }
    if (c == U'/') return "Usernames cannot contain /.";
    previous = c;
  }
  return std::nullopt;
}

std::string name_key(std::string_view name) { return lowercase_ascii(normalised_name(name)); }

}  // namespace tavorin::account
