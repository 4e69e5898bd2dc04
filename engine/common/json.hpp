#pragma once
// The engine's one JSON layer: an in-memory value, a reader with line and column in its
// failure texts, a compact writer, the number forms of the documents the engine writes,
// and typed reading of records by field name or position from a value. Messages that
// arrive many times a second can also be read straight from the text into their
// records (common/json_scan.hpp); that way only ever agrees with this one or gives up.
//
// Values keep what the text said: object keys stay in text order (a repeated key is
// kept twice), and an integer literal stays an integer, exact to 64 bits, apart from a
// number written with a fraction or an exponent. Outside input nests at most
// `Limits::max_depth` levels; deeper text fails with a text, never with a deep call
// chain. Copying, comparing, writing and destroying a value never recurse either, so
// a value built in code may nest as deep as memory allows.

#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "common/short_text.hpp"

namespace tavorin::json {

enum class Kind : std::uint8_t {
  null,
  boolean,
  unsigned_integer,  // an integer literal without sign
  signed_integer,    // a negative integer literal
  floating,          // a literal with fraction or exponent, or an integer beyond 64 bits
  string,
  array,
  object,
};

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

class Value {
 public:
  Value() noexcept : kind_(Kind::null), unsigned_(0) {}
  Value(std::nullptr_t) noexcept : Value() {}
  Value(bool b) noexcept : kind_(Kind::boolean), boolean_(b) {}
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Value(T n) noexcept {
    if constexpr (std::is_signed_v<T>) {
      if (n < 0) {
        kind_ = Kind::signed_integer;
        signed_ = n;
        return;
      }
    }
    kind_ = Kind::unsigned_integer;
    unsigned_ = static_cast<std::uint64_t>(n);
  }
  // Floats are kept as 64-bit values; a 32-bit float is widened exactly.
  Value(double d) noexcept : kind_(Kind::floating), floating_(d) {}
  Value(float f) noexcept : Value(static_cast<double>(f)) {}
  Value(std::string s) noexcept : kind_(Kind::string) { new (&string_) std::string(std::move(s)); }
  Value(std::string_view s) : kind_(Kind::string) { new (&string_) std::string(s); }
  Value(const char* s) : Value(std::string(s)) {}
  Value(Array a) noexcept : kind_(Kind::array) { new (&array_) Array(std::move(a)); }
  Value(Object o) noexcept;

  Value(const Value& other);
  Value(Value&& other) noexcept : kind_(other.kind_), unsigned_(other.unsigned_) {
    if (kind_ >= Kind::string) {
      kind_ = Kind::null;
      steal(std::move(other));
    }
  }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept {
    if (kind_ < Kind::string) {  // nothing here to free, and `other` cannot live inside
      if (other.kind_ < Kind::string) {
        kind_ = other.kind_;
        unsigned_ = other.unsigned_;
      } else {
        steal(std::move(other));
      }
      return *this;
    }
    return move_assign(std::move(other));
  }
  ~Value() {
    if (kind_ >= Kind::string) destroy();
  }

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::null; }
  bool is_bool() const { return kind_ == Kind::boolean; }
  bool is_integer() const {
    return kind_ == Kind::unsigned_integer || kind_ == Kind::signed_integer;
  }
  bool is_number() const { return is_integer() || kind_ == Kind::floating; }
  bool is_string() const { return kind_ == Kind::string; }
  bool is_array() const { return kind_ == Kind::array; }
  bool is_object() const { return kind_ == Kind::object; }

  // Typed access. Each throws a Fault when the value is of another kind; test the kind
  // (or use the optional forms below) when the value comes from outside.
  bool as_bool() const;
  std::uint64_t as_unsigned() const;
  std::int64_t as_signed() const;  // kind signed_integer: always negative
  double as_double() const;        // any number kind
  const std::string& as_string() const;
  std::string& as_string();
  const Array& as_array() const;
  Array& as_array();
  const Object& as_object() const;
  Object& as_object();

  std::optional<bool> get_bool() const;
  // The number as an exact unsigned integer, or none (also for 1.0).
  std::optional<std::uint64_t> get_uint() const;
  // Any number as a 64-bit float, or none.
  std::optional<double> get_double() const;
  const std::string* get_string() const;

  // The first member named `key` of an object; none for other kinds.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Object: replaces the first member named `key`, or appends one.
  void set(std::string key, Value value);
  // Array: appends an element.
  void push(Value value);

  friend bool operator==(const Value& a, const Value& b);

 private:
  Value& move_assign(Value&& other) noexcept;
  void destroy() noexcept;
  void steal(Value&& other) noexcept;
  void copy_shallow(const Value& other);

  Kind kind_;
  union {
    bool boolean_;
    std::uint64_t unsigned_;
    std::int64_t signed_;
    double floating_;
    std::string string_;
    Array array_;
    Object object_;
  };
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

// Fixed vectors as arrays of that many numbers, in order: positions, centres and
// transforms of floats, and triples of counts.
Value number_array(std::span<const float> values);
Value number_array(std::span<const std::uint32_t> values);

// ---------------------------------------------------------------------------------
// Reading text

struct Limits {
  // Arrays and objects inside each other; one more fails with "recursion limit exceeded".
  std::size_t max_depth = 128;
  // A byte-order mark (U+FEFF) at the very start is skipped, as files saved by some
  // editors begin with one. When false it fails like any other unexpected character.
  bool allow_byte_order_mark = true;
  // A number too large for a double is read as an infinity of its sign instead of
  // failing the whole text ("number out of range"), so that a reader whose keys each
  // have a rule for values that are not finite can apply it to that key alone.
  bool overflow_as_infinity = false;
};

// One JSON value from the start of a text, with only whitespace (space, tab, line
// feed, carriage return) after it. Failure texts end with " at line {} column {}" and
// are always valid UTF-8, whatever bytes the text held.
Result<Value> parse(std::string_view text, const Limits& limits = {});

// One JSON value from the start of a text; what follows it does not make the value
// fail. `trailing` is the failure text that `parse` would give for what follows
// ("trailing characters at line {} column {}"), none when only whitespace follows.
struct Leading {
  Value value;
  std::optional<std::string> trailing;
};
Result<Leading> parse_leading(std::string_view text, const Limits& limits = {});

// ---------------------------------------------------------------------------------
// Writing text

// The value as compact text: no whitespace, object keys in ascending byte order at
// every depth (a key that is a prefix of another first; members with equal keys keep
// their order), floats as `append_f64`, integers as decimal digits.
//
// This is the writer of every query answer ("hud", "nearest", "online", ...): build
// the document as a value, with `set` for object keys (a key set twice keeps the last
// value) and 32-bit floats passed as they are (a Value widens them exactly, so the
// f32 0.1 is written 0.10000000149011612, and a whole 100 as 100.0), then write it.
// Numbers that are not finite come out as null.
std::string write(const Value& value);
void write(const Value& value, std::string& out);

// A JSON string: quotation mark and backslash escaped, control characters as \b \t \n
// \f \r or \u00xx, every other character unchanged; bytes that are not UTF-8 become
// U+FFFD so the text is always valid JSON.
void append_string(std::string& out, std::string_view text);
void append_u64(std::string& out, std::uint64_t n);
void append_i64(std::string& out, std::int64_t n);
// The shortest decimal that reads back as the same 32-bit (64-bit) value. A whole value
// keeps ".0" (90.0); magnitudes from 1e16 (f32: 1e13) up or below 1e-5 (f32: 1e-6)
// take an exponent (1e30, 1.5e-7). Not finite: null.
void append_f32(std::string& out, float f);
void append_f64(std::string& out, double d);
// A fixed number of decimals (0..17), independent of the process locale; not finite: null.
void append_fixed(std::string& out, double d, int decimals);

// ---------------------------------------------------------------------------------
// Typed reading
//
// Records are read from a value that the reader consumes (texts and lists are moved
// out of it). Failure texts name what was expected and what was found:
//   "missing field `{}`", "duplicate field `{}`", "unknown field {}, expected {}",
//   "invalid length {}, expected {}", "invalid type: {}, expected {}",
//   "invalid value: {}, expected {}", "unknown variant {}, expected {}".
// A key or text that came with the document is quoted as debug_quoted writes it, so
// no control character of it reaches the caller's text.

// What a value is, as failure texts name it: null, boolean `true`, integer `-1`,
// floating point `1.0`, string "x", sequence, map.
std::string describe(const Value& value);
// The list of choices in a failure text: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);
std::string invalid_type(const Value& found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_field(std::string_view key, std::span<const std::string_view> keys);
std::string unknown_variant(std::string_view text, std::span<const std::string_view> names);
// "1 element in sequence", "{} elements in sequence".
std::string elements_in_sequence(std::size_t count);

// One value of each field type. Integers must be integer literals within the type's
// range; floats take any number (an f32 is rounded, overflowing to an infinity); a
// bool, a text, a fixed array of exactly N, a list of any length; an optional is none
// for null.
Status read_value(Value& value, bool& out);
Status read_value(Value& value, std::uint8_t& out);
Status read_value(Value& value, std::uint16_t& out);
Status read_value(Value& value, std::uint32_t& out);
Status read_value(Value& value, std::uint64_t& out);
Status read_value(Value& value, std::int32_t& out);
Status read_value(Value& value, float& out);
Status read_value(Value& value, double& out);
Status read_value(Value& value, std::string& out);
Status read_value(Value& value, ShortText& out);
template <class T, std::size_t N>
Status read_value(Value& value, std::array<T, N>& out);
template <class T>
Status read_value(Value& value, std::vector<T>& out);
template <class T>
Status read_value(Value& value, std::optional<T>& out);

// How a field is settled when its key is absent from an object or its element is past
// the end of an array.
enum class Presence : std::uint8_t {
  required,   // fails in both forms
  defaulted,  // keeps the record's initial value in both forms
  optional,   // stays none when its key is absent; in array form it must be given
};

// The cursor of quick typed reading (common/json_scan.hpp).
class Scanner;

// A key's first 16 bytes as two little-endian words, zero past its end, and the masks
// of the bytes it fills: the quick reader compares keys a word at a time.
struct KeyWords {
  std::array<std::uint64_t, 2> words{};
  std::array<std::uint64_t, 2> masks{};
};
constexpr KeyWords key_words(std::string_view key) {
  KeyWords out;
  for (std::size_t i = 0; i < key.size() && i < 16; ++i) {
    out.words[i / 8] |= std::uint64_t{static_cast<unsigned char>(key[i])} << (8 * (i % 8));
    out.masks[i / 8] |= std::uint64_t{0xFF} << (8 * (i % 8));
  }
  return out;
}

template <class T>
struct Field {
  std::string_view key;
  Presence presence;
  Status (*read)(Value& value, T& record);
  // Quick reading of the field straight from text; none for records that are only read
  // from values (then the quick reader gives up on them).
  bool (*scan)(Scanner& scanner, T& record) = nullptr;
  // Whether every float the field holds is finite (see `all_finite`).
  bool (*finite)(const T& record) = nullptr;
  KeyWords words = key_words(key);
};

template <class T>
struct RecordShape {
  std::string_view name;         // "struct Actor": the expected text of a wrong kind
  std::string_view length_text;  // "struct Actor with 15 elements": of a short array
  std::span<const Field<T>> fields;
  bool deny_unknown = false;  // an unknown key fails instead of being skipped
};

namespace detail {
template <class>
struct MemberPointer;
template <class C, class M>
struct MemberPointer<M C::*> {
  using record = C;
};

template <class T>
bool all_finite_value(const T& value);
template <class T, std::size_t N>
bool all_finite_value(const std::array<T, N>& values);
template <class T>
bool all_finite_value(const std::vector<T>& values);
template <class T>
bool all_finite_value(const std::optional<T>& value);
}  // namespace detail

namespace detail {
// Whether a value of the type may hold a float: floats, lists, fixed arrays and
// optionals of such, and records; not numbers of other kinds, booleans, texts and
// enumerations.
template <class T>
constexpr bool may_hold_float =
    std::is_floating_point_v<T> ||
    (std::is_class_v<T> && !std::is_same_v<T, std::string> && !std::is_same_v<T, ShortText>);
template <class T, std::size_t N>
constexpr bool may_hold_float<std::array<T, N>> = may_hold_float<T>;
template <class T>
constexpr bool may_hold_float<std::vector<T>> = may_hold_float<T>;
template <class T>
constexpr bool may_hold_float<std::optional<T>> = may_hold_float<T>;
}  // namespace detail

// A field read into the member `M`: field<&Actor::id>("id").
template <auto M>
constexpr Field<typename detail::MemberPointer<decltype(M)>::record> field(
    std::string_view key, Presence presence = Presence::required) {
  using R = typename detail::MemberPointer<decltype(M)>::record;
  using V = std::remove_cvref_t<decltype(std::declval<R&>().*M)>;
  bool (*finite)(const R&) = nullptr;
  if constexpr (detail::may_hold_float<V>) {
    finite = [](const R& record) { return detail::all_finite_value(record.*M); };
  }
  return {key, presence, [](Value& value, R& record) -> Status { return read_value(value, record.*M); }, nullptr,
          finite};
}

// Whether every float of the record is finite: its float fields, the elements of its
// lists, fixed arrays and optionals, and the records it holds, which take part through
// an `all_finite(const R&)` of their own found beside them (usually calling this one
// with their shape). A field of any other type holds no float.
template <class T>
bool all_finite(const T& record, const RecordShape<T>& shape) {
  for (const Field<T>& f : shape.fields) {
    if (f.finite && !f.finite(record)) return false;
  }
  return true;
}

// Reads a record from an object (keys in any order, unknown keys skipped unless the
// shape denies them, a key twice fails, absent fields settled by their presence) or
// from an array of its fields in order, starting at element `first`. `record` holds
// the defaults on entry.
template <class T>
Status read_record(Value& value, T& record, const RecordShape<T>& shape, std::size_t first = 0);

// The index of the enumeration value that `value` names: a string, or an object with
// one key whose value is null or {}. `expected` is the list text of unknown variants.
Result<std::size_t> read_variant(const Value& value, std::span<const std::string_view> names);

// ---------------------------------------------------------------------------------
// Template definitions

namespace detail {
template <class T>
bool all_finite_value(const T& value) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::isfinite(value);
  } else if constexpr (requires { all_finite(value); }) {
    return all_finite(value);
  } else {
    return true;
  }
}

template <class T, std::size_t N>
bool all_finite_value(const std::array<T, N>& values) {
  for (const T& v : values) {
    if (!all_finite_value(v)) return false;
  }
  return true;
}

template <class T>
bool all_finite_value(const std::vector<T>& values) {
  for (const T& v : values) {
    if (!all_finite_value(v)) return false;
  }
  return true;
}

template <class T>
bool all_finite_value(const std::optional<T>& value) {
  return !value || all_finite_value(*value);
}
}  // namespace detail

template <class T, std::size_t N>
Status read_value(Value& value, std::array<T, N>& out) {
  static constexpr auto expected = [] {
    std::array<char, 32> text{};
    std::string_view head = "an array of length ";
    std::size_t at = 0;
    for (char c : head) text[at++] = c;
    char digits[20];
    std::size_t count = 0;
    std::size_t n = N;
    do {
      digits[count++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n != 0);
    while (count != 0) text[at++] = digits[--count];
    return text;
  }();
  std::string_view expected_text(expected.data());
  if (!value.is_array()) return fail(invalid_type(value, expected_text));
  Array& elements = value.as_array();
  for (std::size_t i = 0; i < N; ++i) {
    if (i >= elements.size()) return fail(invalid_length(i, expected_text));
    if (auto status = read_value(elements[i], out[i]); !status) return status;
  }
  if (elements.size() > N) return fail(invalid_length(elements.size(), elements_in_sequence(N)));
  return {};
}

template <class T>
Status read_value(Value& value, std::vector<T>& out) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  Array& elements = value.as_array();
  out.clear();
  out.reserve(elements.size());
  for (Value& element : elements) {
    T item{};
    if (auto status = read_value(element, item); !status) return status;
    out.push_back(std::move(item));
  }
  return {};
}

template <class T>
Status read_value(Value& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  if (auto status = read_value(value, inner); !status) return status;
  out = std::move(inner);
  return {};
}

template <class T>
Status read_record(Value& value, T& record, const RecordShape<T>& shape, std::size_t first) {
  const std::span<const Field<T>> fields = shape.fields;
  if (value.is_object()) {
    std::uint64_t seen = 0;
    std::size_t next = 0;  // keys usually come in declaration order: try that one first
    for (Member& member : value.as_object()) {
      std::size_t index = fields.size();
      if (next < fields.size() && fields[next].key == member.key) {
        index = next;
      } else {
        for (std::size_t i = 0; i < fields.size(); ++i) {
          if (fields[i].key == member.key) {
            index = i;
            break;
          }
        }
      }
      if (index == fields.size()) {
        if (shape.deny_unknown) {
          std::vector<std::string_view> keys;
          for (const Field<T>& f : fields) keys.push_back(f.key);
          return fail(unknown_field(member.key, keys));
        }
        continue;
      }
      const std::uint64_t bit = std::uint64_t{1} << index;
      if (seen & bit) return fail(duplicate_field(fields[index].key));
      seen |= bit;
      next = index + 1;
      if (auto status = fields[index].read(member.value, record); !status) return status;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!(seen & (std::uint64_t{1} << i)) && fields[i].presence == Presence::required) {
        return fail(missing_field(fields[i].key));
      }
    }
    return {};
  }
  if (value.is_array()) {
    Array& elements = value.as_array();
    const std::size_t given = elements.size() > first ? elements.size() - first : 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= given) {
        if (fields[i].presence == Presence::defaulted) continue;
        return fail(invalid_length(i, shape.length_text));
      }
      if (auto status = fields[i].read(elements[first + i], record); !status) return status;
    }
    if (given > fields.size()) {
      return fail(invalid_length(given, elements_in_sequence(fields.size())));
    }
    return {};
  }
  return fail(invalid_type(value, shape.name));
}

}  // namespace tavorin::json
