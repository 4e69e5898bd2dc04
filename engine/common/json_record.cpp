// Typed reading of records and their fields from values, and the failure texts that
// name what was expected and what was found.
#include "common/json.hpp"

#include <cmath>
#include <limits>

#include "base/text.hpp"

namespace tavorin::json {

namespace {

// Callers pass one of the two integer kinds, since whatever is not a signed integer is read with
// `as_unsigned`. The same wording serves wrong types and wrong ranges: 300 becomes "integer
// `300`".
std::string integer_text(const Value& value) {
  std::string out = "integer `";
  if (value.kind() == Kind::signed_integer) {
    append_i64(out, value.as_signed());
  } else {
    append_u64(out, value.as_unsigned());
  }
  out += '`';
  return out;
}

template <class U>
Status read_unsigned(Value& value, U& out, std::string_view expected) {
  switch (value.kind()) {
    case Kind::unsigned_integer:
      // The comparison comes before the cast, which would otherwise wrap: 256 read as a u8 would
      // become 0.
      if (value.as_unsigned() > std::numeric_limits<U>::max()) {
        return fail(invalid_value(integer_text(value), expected));
      }
      out = static_cast<U>(value.as_unsigned());
      return {};
    case Kind::signed_integer:  // always negative
      return fail(invalid_value(integer_text(value), expected));
    default:
      return fail(invalid_type(value, expected));
  }
}

// Each integer kind is converted directly to `F`, without passing through a double, so an f32 is
// rounded once. Integers too large for the precision of `F` come out rounded, not refused.
template <class F>
Status read_float(Value& value, F& out, std::string_view expected) {
  switch (value.kind()) {
    case Kind::unsigned_integer:
      out = static_cast<F>(value.as_unsigned());
      return {};
    case Kind::signed_integer:
      out = static_cast<F>(value.as_signed());
      return {};
    case Kind::floating:
      out = static_cast<F>(value.as_double());
      return {};
    default:
      return fail(invalid_type(value, expected));
  }
}

}  // namespace

std::string describe(const Value& value) {
  switch (value.kind()) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::unsigned_integer:
    case Kind::signed_integer:
      return integer_text(value);
    case Kind::floating: {
      std::string number = format_shortest(value.as_double());
      // A finite number printed without a point gets ".0", so that a float is not taken for an
      // integer; NaN and the infinities stay as formatted.
      if (std::isfinite(value.as_double()) && number.find('.') == std::string::npos) number += ".0";
      return "floating point `" + number + "`";
    }
    case Kind::string:
      return "string " + debug_quoted(value.as_string());
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
  }
  return "null";
}

// One name gives "`a`", two give "`a` or `b`", three give "one of `a`, `b`, `c`". An empty list
// gives an empty string.
std::string one_of(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() > 2) out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += names.size() == 2 ? " or " : ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

// Unlike `invalid_type`, this takes a finished description, because the caller knows which aspect
// of the value was wrong.
std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

// An empty `keys` is handled here because `one_of` would return nothing and leave the sentence
// unfinished.
std::string unknown_field(std::string_view key, std::span<const std::string_view> keys) {
  return "unknown field " + debug_quoted(key) + ", expected " +
         (keys.empty() ? std::string("no fields") : one_of(keys));
}

std::string unknown_variant(std::string_view text, std::span<const std::string_view> names) {
  return "unknown variant " + debug_quoted(text) + ", expected " + one_of(names);
}

std::string elements_in_sequence(std::size_t count) {
  return count == 1 ? "1 element in sequence" : std::to_string(count) + " elements in sequence";
}

Status read_value(Value& value, bool& out) {
  if (!value.is_bool()) return fail(invalid_type(value, "a boolean"));
  out = value.as_bool();
  return {};
}

Status read_value(Value& value, std::uint8_t& out) { return read_unsigned(value, out, "u8"); }
Status read_value(Value& value, std::uint16_t& out) { return read_unsigned(value, out, "u16"); }
Status read_value(Value& value, std::uint32_t& out) { return read_unsigned(value, out, "u32"); }
Status read_value(Value& value, std::uint64_t& out) { return read_unsigned(value, out, "u64"); }

// Non-negative integers arrive as unsigned and negative ones as signed, so each case checks one
// end of the range: 2147483648 fails in the first, -2147483649 in the second.
Status read_value(Value& value, std::int32_t& out) {
  constexpr std::string_view expected = "i32";
  switch (value.kind()) {
    case Kind::unsigned_integer:
      // The limit is cast to 64 unsigned bits so that both sides of the comparison have the same
      // type.
      if (value.as_unsigned() > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        return fail(invalid_value(integer_text(value), expected));
      }
      out = static_cast<std::int32_t>(value.as_unsigned());
      return {};
    case Kind::signed_integer:
      if (value.as_signed() < std::numeric_limits<std::int32_t>::min()) {
        return fail(invalid_value(integer_text(value), expected));
      }
      out = static_cast<std::int32_t>(value.as_signed());
      return {};
    default:
      return fail(invalid_type(value, expected));
  }
}

Status read_value(Value& value, float& out) { return read_float(value, out, "f32"); }
Status read_value(Value& value, double& out) { return read_float(value, out, "f64"); }

Status read_value(Value& value, std::string& out) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  // The string may be moved out, so the value's text must not be relied on after a successful
  // read. The kind is checked first because the failure text describes the value.
  out = std::move(value.as_string());
  return {};
}

Status read_value(Value& value, ShortText& out) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  out.assign(value.as_string());
  return {};
}

// Returns an index into `names`, so their order must match what the caller maps the index to. Both
// "a" and {"a": null} select the name `a`.
Result<std::size_t> read_variant(const Value& value, std::span<const std::string_view> names) {
  const std::string* text = nullptr;
  const Value* content = nullptr;
  if (value.is_string()) {
    text = &value.as_string();
  } else if (value.is_object()) {
    const Object& members = value.as_object();
    // Besides refusing several keys, this keeps an empty object from reaching `front()`, which
    // needs a member.
    if (members.size() != 1) return fail(invalid_value("map", "map with a single key"));
    text = &members.front().key;
    content = &members.front().value;
  } else {
    return fail(invalid_type(value, "string or map"));
  }
  // The size stands for "not found", so an empty `names` ends in the unknown variant failure.
  std::size_t index = names.size();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == *text) {
      index = i;
      break;
    }
  }
  if (index == names.size()) return fail(unknown_variant(*text, names));
  // `content` is null for the string form. In the object form null and {} count as no content,
  // while {"a": 1} fails with "invalid type: integer `1`, expected unit". The name was checked
  // first, so an unknown name is reported before bad content.
  if (content && !content->is_null() && !(content->is_object() && content->as_object().empty())) {
    return fail(invalid_type(*content, "unit"));
  }
  return index;
}

}  // namespace tavorin::json
