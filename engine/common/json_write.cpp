// Compact text from values, and the number and string forms of everything the engine
// writes.
#include "common/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/text.hpp"

namespace tavorin::json {

void append_u64(std::string& out, std::uint64_t n) {
  // The largest value has 20 digits, and `to_chars` writes no terminator, so the text is appended
  // by its end pointer.
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, n).ptr;
  out.append(buffer, end);
}

void append_i64(std::string& out, std::int64_t n) {
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, n).ptr;
  out.append(buffer, end);
}

namespace {

// Lays out shortest digits: positional for decimal exponents within the limits, else
// one digit, a point and the rest, then "e" and the exponent.
template <class F>
void append_shortest(std::string& out, F value, int max_whole_digits, int min_exponent) {
  // JSON has no form for NaN or the infinities; a reader gets null back, not a number.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // `signbit` also catches negative zero, which a test for less than zero would miss, so it is
  // written as "-0.0". The digits are then taken from the absolute value, which avoids a second
  // minus sign.
  if (std::signbit(value)) out += '-';
  if (value == 0) {
    out += "0.0";
    return;
  }
  char buffer[48];
  // Without a precision, `to_chars` gives the fewest digits that read back as the same `F`, so the
  // float 0.1 stays "0.1" and is not widened to a double first.
  auto end = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific).ptr;
  // buffer: d[.ddd]e(+|-)xx
  char digits[24];
  int length = 0;
  const char* p = buffer;
  // Gathers the digits without the point: 1234.5 is printed as 1.2345e+03, giving the digits
  // 12345, length 5, exponent 3, `kk` 4 and `k` -1.
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.') digits[length++] = *p;
  }
  int exponent = 0;
  // `from_chars` accepts a minus sign but no plus sign, so the plus is stepped over.
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
  const int kk = exponent + 1;  // the value lies in [10^(kk-1), 10^kk)
  const int k = kk - length;    // the decimal exponent of the last digit
  // 1500 has the digits 15, `kk` 4 and `k` 2, so two zeros are added and it becomes "1500.0".
  if (k >= 0 && kk <= max_whole_digits) {
    out.append(digits, static_cast<std::size_t>(length));
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_whole_digits) {
    out.append(digits, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits + kk, static_cast<std::size_t>(length - kk));
  } else if (kk > min_exponent && kk <= 0) {
    // 0.00123 has the digits 123 and `kk` -2, so two zeros go between the point and the digits.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, static_cast<std::size_t>(length));
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits + 1, static_cast<std::size_t>(length - 1));
    }
    out += 'e';
    append_i64(out, kk - 1);
  }
}

}  // namespace

// The limits make 1e12 "1000000000000.0" but 1e13 "1e13", and 1e-6 "0.000001" but 1e-7 "1e-7".
void append_f32(std::string& out, float f) { append_shortest(out, f, 13, -6); }
void append_f64(std::string& out, double d) { append_shortest(out, d, 16, -5); }

void append_fixed(std::string& out, double d, int decimals) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // Counts outside 0 to 17 are moved to the nearer limit, not refused.
  out += format_fixed(d, std::clamp(decimals, 0, 17));
}

void append_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // Copy the run of characters that need no escape in one step.
    std::size_t run = i;
    while (run < text.size()) {
      const auto c = static_cast<unsigned char>(text[run]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++run;
    }
    out.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      if (const std::size_t length = utf8_sequence_length(text.substr(i)); length != 0) {
        out.append(text.data() + i, length);
        i += length;
      } else {
        // One replacement for the bad lead byte and the continuation bytes after it.
        out += "\xEF\xBF\xBD";
        // Stepping over the lead byte before the loop guarantees progress even when no
        // continuation byte follows.
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
      }
      // `i` is already past the sequence, so the increment at the end of the loop must be skipped.
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
        break;
    }
    ++i;
  }
  out += '"';
}

namespace {

void write_scalar(const Value& value, std::string& out) {
  switch (value.kind()) {
    case Kind::null:
      out += "null";
      break;
    case Kind::boolean:
      out += value.as_bool() ? "true" : "false";
      break;
    case Kind::unsigned_integer:
      append_u64(out, value.as_unsigned());
      break;
    case Kind::signed_integer:
      append_i64(out, value.as_signed());
      break;
    case Kind::floating:
      append_f64(out, value.as_double());
      break;
    case Kind::string:
      append_string(out, value.as_string());
      break;
    default:
      break;
  }
}

}  // namespace

// Appends to `out` without clearing it. Open containers are kept in a vector instead of recursive
// calls, so deep nesting does not use up the call stack. The frames point into `value`, which must
// not change meanwhile.
void write(const Value& value, std::string& out) {
  // One frame per open container; objects visit their members in key order.
  struct Frame {
    const Value* container;
    std::vector<std::uint32_t> order;
    std::size_t next;
  };
  std::vector<Frame> frames;
  auto enter = [&](const Value& v) {
    if (v.is_array()) {
      out += '[';
      frames.push_back(Frame{&v, {}, 0});
    } else if (v.is_object()) {
      out += '{';
      const Object& members = v.as_object();
      std::vector<std::uint32_t> order(members.size());
      for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
      // Indices are sorted because the value is const. The stable sort keeps members with equal
      // keys in their stored order: keys b, a, b are visited as 1, 0, 2.
      std::stable_sort(order.begin(), order.end(), [&members](std::uint32_t a, std::uint32_t b) {
        return members[a].key < members[b].key;
      });
      frames.push_back(Frame{&v, std::move(order), 0});
    } else {
      write_scalar(v, out);
    }
  };
  enter(value);
  while (!frames.empty()) {
    Frame& top = frames.back();
    // The position is advanced before `enter`, which may grow `frames` and invalidate `top`;
    // nothing may use `top` after that call.
    const std::size_t index = top.next++;
    if (top.container->is_array()) {
      const Array& elements = top.container->as_array();
      if (index == elements.size()) {
        out += ']';
        frames.pop_back();
        continue;
      }
      if (index != 0) out += ',';
      enter(elements[index]);
    } else {
      const Object& members = top.container->as_object();
      if (index == members.size()) {
        out += '}';
        frames.pop_back();
        continue;
      }
      if (index != 0) out += ',';
      const Member& member = members[top.order[index]];
      append_string(out, member.key);
      out += ':';
      enter(member.value);
    }
  }
}

std::string write(const Value& value) {
  std::string out;
  write(value, out);
  return out;
}

}  // namespace tavorin::json
