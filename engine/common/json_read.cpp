// Reading text into values through nlohmann's reader, which also decides every failure
// text of the ordinary way.
#include "common/json.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <limits>
#include <utility>

#include <locale.h>

#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace tavorin::json {

namespace {

std::string at_position(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

// The library's description of a syntax error without its tag and its own position.
std::string library_description(const nlohmann::detail::exception& error) {
  if (error.id == 406) return "number out of range";
  std::string text = error.what();
  if (auto column = text.find(", column "); column != std::string::npos) {
    if (auto colon = text.find(": ", column); colon != std::string::npos) text.erase(0, colon + 2);
  } else if (auto tag = text.find("] "); tag != std::string::npos) {
    text.erase(0, tag + 2);
  }
  return text;
}

// The library writes a control character of its excerpt as <U+001B>, but only those
// below U+0020: DEL, the C1 controls (U+0080..U+009F), which a terminal obeys too, and
// the format characters, which turn or hide what follows them, are written the same
// way here.
std::string control_characters_marked(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_code_point(text, pos);
    if (is_control_or_format(c)) {
      char mark[12];
      std::snprintf(mark, sizeof mark, "<U+%04X>", static_cast<unsigned>(c));
      out += mark;
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

// The failure text of a syntax error that the reader met just before `offset`. The
// library's excerpt of what it read is cut short (a bad string may be megabytes long)
// and stops at the byte it could not take, which may be the first of a longer
// character: the character is completed from the text, and whatever still is not
// UTF-8 (the text's own bad bytes) becomes U+FFFD, since failure texts leave the engine.
std::string syntax_failure(std::string_view text, std::string description, std::size_t offset) {
  constexpr std::string_view read_marker = "; last read: '";
  if (auto read = description.find(read_marker); read != std::string::npos) {
    const std::size_t from = read + read_marker.size();
    std::size_t to = description.rfind('\'');
    if (to == std::string::npos || to < from) to = description.size();
    constexpr std::size_t keep = 40;
    if (to > from + keep) {
      std::size_t cut = to - keep;
      while (cut < to && (static_cast<unsigned char>(description[cut]) & 0xC0) == 0x80) ++cut;
      description.replace(from, cut - from, "...");
      to = to - (cut - from) + 3;
    }
    // The bytes of the last character that the excerpt holds, and their lead byte.
    std::size_t held = 0;
    while (held < 3 && to - held > from && (static_cast<unsigned char>(description[to - held - 1]) & 0xC0) == 0x80) {
      ++held;
    }
    if (to - held > from && static_cast<unsigned char>(description[to - held - 1]) >= 0xC0) {
      ++held;
      const std::size_t start = offset >= held ? offset - held : text.size();
      const std::size_t length = start < text.size() ? utf8_sequence_length(text.substr(start)) : 0;
      if (length > held && text.substr(start, held) == std::string_view(description).substr(to - held, held)) {
        description.insert(to, text.substr(offset, length - held));
      }
    }
  }
  return control_characters_marked(decode_utf8_lossy(description)) + at_position(text, offset);
}

// Where the first bracket nested deeper than `max_depth` stands in text that is valid
// up to it (the reader stopped there), as the offset just after it.
std::size_t depth_overflow_offset(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return i + 1;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
    }
  }
  return text.size();
}

// Builds values from reading events, filling each container in place. A container
// reserves room for as many children as the last one closed at its depth had (at most
// 16), which fits the arrays of like records that messages carry; room left over is
// given back when the container closes.
class Builder {
 public:
  using Library = nlohmann::json;

  explicit Builder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return add(Value()); }
  bool boolean(bool b) { return add(Value(b)); }
  // Numbers the text held beyond the double range, by their place among all numbers
  // of the text, with their sign; each was written over with "0" before reading.
  void read_as_infinity(std::vector<std::pair<std::size_t, bool>> overflowed) { overflowed_ = std::move(overflowed); }

  bool number_integer(Library::number_integer_t n) { return add_number(Value(static_cast<std::int64_t>(n))); }
  bool number_unsigned(Library::number_unsigned_t n) { return add_number(Value(static_cast<std::uint64_t>(n))); }
  bool number_float(Library::number_float_t d, const Library::string_t&) {
    return add_number(Value(static_cast<double>(d)));
  }
  bool string(Library::string_t& s) { return add(Value(std::move(s))); }
  bool binary(Library::binary_t&) { return false; }  // never produced by JSON text

  bool start_object(std::size_t) { return open(Value(Object())); }
  // The member waits with a null value for the value event that follows.
  bool key(Library::string_t& k) {
    Object& members = open_.back()->as_object();
    if (members.empty()) members.reserve(hint());
    members.push_back(Member{std::move(k), Value()});
    return true;
  }
  bool end_object() {
    close(open_.back()->as_object());
    return true;
  }

  bool start_array(std::size_t) { return open(Value(Array())); }
  bool end_array() {
    close(open_.back()->as_array());
    return true;
  }

  bool parse_error(std::size_t offset, const std::string&, const nlohmann::detail::exception& error) {
    error_offset_ = offset;
    error_ = library_description(error);
    return false;
  }

  Result<Leading> finish(std::string_view text, bool read_whole) {
    if (too_deep_) {
      return fail("recursion limit exceeded" + at_position(text, depth_overflow_offset(text, max_depth_)));
    }
    if (!complete_) {
      if (!error_) return fail("EOF while parsing a value" + at_position(text, text.size()));
      return fail(syntax_failure(text, std::move(*error_), error_offset_));
    }
    Leading result{std::move(root_), std::nullopt};
    if (!read_whole) {
      result.trailing = "trailing characters" + at_position(text, error_offset_);
    } else if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
      // The library takes a NUL byte between tokens for the end of the text, so a value
      // followed by one and then anything at all would pass as whole.
      result.trailing = "trailing characters" + at_position(text, nul + 1);
    }
    return result;
  }

 private:
  static constexpr std::size_t max_hint = 16;

  std::size_t hint() const { return open_.size() <= hints_.size() ? hints_[open_.size() - 1] : 0; }

  // Where the next value goes: the root, a new element, or the member just keyed.
  Value& slot() {
    if (open_.empty()) return root_;
    Value& container = *open_.back();
    if (container.is_array()) {
      Array& elements = container.as_array();
      if (elements.empty()) elements.reserve(hint());
      return elements.emplace_back();
    }
    return container.as_object().back().value;
  }

  bool add_number(Value&& v) {
    const std::size_t place = numbers_++;
    while (next_overflow_ < overflowed_.size() && overflowed_[next_overflow_].first < place) ++next_overflow_;
    if (next_overflow_ < overflowed_.size() && overflowed_[next_overflow_].first == place) {
      const bool negative = overflowed_[next_overflow_].second;
      return add(Value(negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity()));
    }
    return add(std::move(v));
  }

  bool add(Value&& v) {
    slot() = std::move(v);
    if (open_.empty()) complete_ = true;
    return true;
  }

  bool open(Value&& container) {
    if (open_.size() >= max_depth_) {
      too_deep_ = true;
      return false;
    }
    Value& place = slot();
    place = std::move(container);
    open_.push_back(&place);
    return true;
  }

  template <class Children>
  void close(Children& children) {
    const std::size_t depth = open_.size() - 1;
    if (hints_.size() <= depth) hints_.resize(depth + 1, 0);
    hints_[depth] = std::min(children.size(), max_hint);
    if (children.capacity() > children.size() + max_hint / 2) children.shrink_to_fit();
    open_.pop_back();
    if (open_.empty()) complete_ = true;
  }

  std::size_t max_depth_;
  Value root_;
  std::vector<Value*> open_;  // containers being filled, innermost last
  std::vector<std::size_t> hints_;
  bool too_deep_ = false;
  bool complete_ = false;
  std::optional<std::string> error_;
  std::size_t error_offset_ = 0;
  std::vector<std::pair<std::size_t, bool>> overflowed_;
  std::size_t next_overflow_ = 0;
  std::size_t numbers_ = 0;

 public:
  bool out_of_range() const { return error_ && *error_ == out_of_range_text; }
  static constexpr std::string_view out_of_range_text = "number out of range";
};

// Whether a number literal lies above the double range, judged by its value: a long run
// of digits may still be tiny ("0.000...1") and a negative exponent may still leave it
// huge (400 digits and "e-5"). A value below the range reads as zero or the nearest
// denormal, which the library keeps, so only an infinite reading counts.
bool beyond_double_range(std::string_view literal) {
  double value = 0;
  const auto [stop, error] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (error != std::errc::result_out_of_range || stop != literal.data() + literal.size()) return false;
  // Out of range either way leaves `value` untouched; strtod tells the two apart (an
  // infinity above, zero or a denormal below), read in the "C" locale whatever the
  // process has set, as the literal is JSON.
  static const locale_t c_numbers = newlocale(LC_NUMERIC_MASK, "C", locale_t{});
  const std::string copy(literal);
  const double read = c_numbers != locale_t{} ? strtod_l(copy.c_str(), nullptr, c_numbers)
                                              : std::strtod(copy.c_str(), nullptr);
  return std::isinf(read);
}

// The number literals of a text that overflow a double, found outside strings, each
// written over with "0" and spaces (so every later position stays) and listed by its
// place among all number literals with its sign.
std::vector<std::pair<std::size_t, bool>> blank_overflowing_numbers(std::string& text) {
  std::vector<std::pair<std::size_t, bool>> overflowed;
  std::size_t numbers = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = true;
      ++i;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.' ||
                                 text[end] == 'e' || text[end] == 'E' || text[end] == '+' || text[end] == '-')) {
      ++end;
    }
    if (beyond_double_range(std::string_view(text).substr(i, end - i))) {
      overflowed.emplace_back(numbers, text[i] == '-');
      text[i] = '0';
      std::fill(text.begin() + std::ptrdiff_t(i) + 1, text.begin() + std::ptrdiff_t(end), ' ');
    }
    ++numbers;
    i = end;
  }
  return overflowed;
}

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

}  // namespace

Result<Leading> parse_leading(std::string_view text, const Limits& limits) {
  if (!limits.allow_byte_order_mark && text.starts_with(byte_order_mark)) {
    // What the library says of any other character that cannot start a value.
    return fail(syntax_failure(text, "syntax error while parsing value - invalid literal; last read: '\xEF'", 1));
  }
  Builder builder(limits.max_depth);
  const bool whole = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &builder,
                                               nlohmann::json::input_format_t::json,
                                               /*strict=*/true, /*ignore_comments=*/false);
  if (!limits.overflow_as_infinity || !builder.out_of_range()) return builder.finish(text, whole);
  // Read again with the overflowing literals written over; the builder puts their
  // infinities back in their places.
  std::string copy(text);
  Builder again(limits.max_depth);
  again.read_as_infinity(blank_overflowing_numbers(copy));
  const bool whole_again = nlohmann::json::sax_parse(copy.data(), copy.data() + copy.size(), &again,
                                                     nlohmann::json::input_format_t::json,
                                                     /*strict=*/true, /*ignore_comments=*/false);
  return again.finish(text, whole_again);
}

Result<Value> parse(std::string_view text, const Limits& limits) {
  auto read = parse_leading(text, limits);
  if (!read) return fail(std::move(read.error()));
  if (read->trailing) return fail(std::move(*read->trailing));
  return std::move(read->value);
}

}  // namespace tavorin::json
