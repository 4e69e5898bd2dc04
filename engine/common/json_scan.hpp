#pragma once
// Quick typed reading: records straight from the text of a message, through simdjson's
// On-Demand reader, without building values. For messages that arrive many times a
// second.
//
// The quick reader only takes the plain case: one well-formed object with nothing but
// whitespace after it, records as objects, every field present in the form its type
// reads without failing, no key twice and no key the record does not know (On-Demand
// does not check what it skips). At anything else it gives up (false), and the caller
// reads the text the ordinary way (`parse`, then `read_record`), which decides the result
// and every failure text. Whatever the quick reader accepts, the ordinary way reads the
// same.
//
// Records opt in by building their field tables with `quick_field` and by giving their
// record type a `scan_value(Scanner&, R&)` beside it (usually `scan_record<shape>`),
// which the list, array and optional readers find. The shape is a template argument: its
// table is known when the reader is compiled, so keys are compared with constants and
// each field's reader is a direct call instead of a look-up in the table.

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The build gives every unit the same setting (cmake/Tavorin.cmake): left to the
// library, its development checks follow each unit's optimisation level, and units
// built at different levels disagree about the layout of its parser.
#ifndef SIMDJSON_DEVELOPMENT_CHECKS
#error "SIMDJSON_DEVELOPMENT_CHECKS must be set once for the whole build"
#endif
#include <simdjson.h>

#include "common/json.hpp"

namespace tavorin::json {

// What the quick reader notices on its way that the records do not tell by themselves,
// so that nobody walks the records again to find it.
struct ScanNotes {
  bool non_finite = false;  // a float came out as NaN or an infinity
};

// One value of the text being read quickly.
class Scanner {
 public:
  Scanner() = default;
  Scanner(simdjson::ondemand::value value, ScanNotes* notes) noexcept : value_(value), notes_(notes) {}
  simdjson::ondemand::value& value() noexcept { return value_; }
  ScanNotes& notes() noexcept { return *notes_; }
  // A value inside this one, noted in the same notes.
  Scanner inner(simdjson::ondemand::value value) const noexcept { return Scanner(value, notes_); }

 private:
  simdjson::ondemand::value value_;
  ScanNotes* notes_ = nullptr;
};

// A member's key as the text spells it, escapes not undone: a key written with escapes
// matches no field name, and the quick reader gives up on it.
class Key {
 public:
  Key() = default;
  explicit Key(simdjson::ondemand::raw_json_string raw) noexcept : raw_(raw.raw()) {}
  // `name` holds no quotation mark or backslash; `words` are its `key_words`.
  bool is(std::string_view name, const KeyWords& words) const noexcept {
    const std::size_t n = name.size();
    if (n > 16) {
      // Byte by byte: a mismatch comes at the key's closing quotation mark at the latest.
      for (std::size_t i = 0; i < n; ++i) {
        if (raw_[i] != name[i]) return false;
      }
      return raw_[n] == '"';
    }
    return is_short(n, words);
  }
  // The test for a name of `n` <= 16 bytes: a few instructions, inlined where the name
  // is a constant so that its words become immediates.
  [[gnu::always_inline]] bool is_short(std::size_t n, const KeyWords& words) const noexcept {
    // A word at a time, straight from the text, which is padded: the 16 bytes are there
    // to read whatever the key's length. (Copying them into the key first would have
    // each comparison wait on that copy.)
    std::uint64_t low = 0;
    std::memcpy(&low, raw_, sizeof low);
    bool same = ((low ^ words.words[0]) & words.masks[0]) == 0;
    if (n > 8) {
      std::uint64_t high = 0;
      std::memcpy(&high, raw_ + 8, sizeof high);
      same = same && ((high ^ words.words[1]) & words.masks[1]) == 0;
    }
    return same && raw_[n] == '"';
  }
  bool is(std::string_view name) const noexcept { return is(name, key_words(name)); }

 private:
  const char* raw_ = nullptr;
};

// The members of an object being read, in text order.
class Members {
 public:
  enum class Step : std::uint8_t { item, end, give_up };

  // The object that `value` holds; false for anything else.
  bool open(Scanner& value) noexcept {
    notes_ = &value.notes();
    return value.value().get_object().get(object_) == simdjson::SUCCESS && start();
  }
  bool open(simdjson::ondemand::object object, ScanNotes& notes) noexcept {
    notes_ = &notes;
    object_ = object;
    return start();
  }
  const ScanNotes& notes() const noexcept { return *notes_; }
  // The next member; its value must be read (or the reading given up) before the next
  // call.
  [[gnu::always_inline]] Step next(Key& key, Scanner& value) noexcept {
    if (started_) ++at_;
    started_ = true;
    if (!(at_ != end_)) return Step::end;
    simdjson::ondemand::field member;
    if ((*at_).get(member) != simdjson::SUCCESS) return Step::give_up;
    key = Key(member.key());
    value = Scanner(member.value(), notes_);
    return Step::item;
  }

 private:
  bool start() noexcept {
    return object_.begin().get(at_) == simdjson::SUCCESS && object_.end().get(end_) == simdjson::SUCCESS;
  }

  simdjson::ondemand::object object_;
  simdjson::ondemand::object_iterator at_;
  simdjson::ondemand::object_iterator end_;
  ScanNotes* notes_ = nullptr;
  bool started_ = false;
};

// One value of each field type, as `read_value` reads it, or false.
inline bool scan_value(Scanner& scanner, bool& out) {
  return scanner.value().get_bool().get(out) == simdjson::SUCCESS;
}

template <std::unsigned_integral U>
  requires(!std::same_as<U, bool>)
[[gnu::always_inline]] inline bool scan_value(Scanner& scanner, U& out) {
  std::uint64_t n = 0;
  // Integer literals only: 1.0, 1e2 and -0 are left to the ordinary reader.
  if (scanner.value().get_uint64().get(n) != simdjson::SUCCESS || n > std::numeric_limits<U>::max()) {
    return false;
  }
  out = static_cast<U>(n);
  return true;
}

inline bool scan_value(Scanner& scanner, std::int32_t& out) {
  std::int64_t n = 0;
  if (scanner.value().get_int64().get(n) != simdjson::SUCCESS || n < std::numeric_limits<std::int32_t>::min() ||
      n > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  out = static_cast<std::int32_t>(n);
  return true;
}

namespace detail {
// What a number literal looks like, from its text: the library reads an integer exactly,
// and a literal with a fraction or an exponent exactly when it has at most 19 digits
// before the exponent. Longer ones it may not (3.0 reads 0.1111111111111111111111 as
// 0.00043, and its `get_number` answers 0 for any of them).
enum class Literal : std::uint8_t { unsigned_integer, negative_integer, short_float, long_float };

inline Literal classify_number(std::string_view text) {
  int digits = 0;
  bool fraction = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      fraction = true;
    } else if (c == 'e' || c == 'E') {
      fraction = true;
      break;  // the exponent's digits do not count
    } else if (c != '-') {
      break;
    }
  }
  if (!fraction) return !text.empty() && text.front() == '-' ? Literal::negative_integer : Literal::unsigned_integer;
  return digits > 19 ? Literal::long_float : Literal::short_float;
}

template <std::floating_point F>
bool noted(Scanner& scanner, F& out, F value) {
  out = value;
  if (!std::isfinite(value)) scanner.notes().non_finite = true;
  return true;
}

// A number by what its literal looks like. An integer literal is converted from the
// integer, as the value reader does, not from a double: an f32 rounded twice could come
// out one step apart.
template <std::floating_point F>
bool scan_number_by_literal(Scanner& scanner, F& out) {
  switch (classify_number(scanner.value().raw_json_token())) {
    case Literal::short_float: {
      double d = 0;
      if (scanner.value().get_double().get(d) != simdjson::SUCCESS) return false;
      return noted(scanner, out, static_cast<F>(d));
    }
    case Literal::negative_integer: {
      std::int64_t n = 0;
      if (scanner.value().get_int64().get(n) != simdjson::SUCCESS) return false;
      return noted(scanner, out, static_cast<F>(n));
    }
    case Literal::unsigned_integer: {
      std::uint64_t n = 0;
      if (scanner.value().get_uint64().get(n) != simdjson::SUCCESS) return false;
      return noted(scanner, out, static_cast<F>(n));
    }
    case Literal::long_float:
      return false;
  }
  return false;
}
}  // namespace detail

// The usual number is short: up to 15 characters hold fewer than 19 digits, which the
// library reads exactly, and an integer below 2^53, whose double is the integer itself,
// so an f32 comes out as from the integer. Only -0 stays apart: the value reader takes
// it for the integer 0, not for the float -0.0.
template <std::floating_point F>
[[gnu::always_inline]] inline bool scan_value(Scanner& scanner, F& out) {
  const std::string_view token = scanner.value().raw_json_token();
  const bool negative_zero = token.size() >= 2 && token[0] == '-' && token[1] == '0' &&
                             (token.size() == 2 || (token[2] != '.' && token[2] != 'e' && token[2] != 'E'));
  if (token.size() > 15 || negative_zero) return detail::scan_number_by_literal(scanner, out);
  double d = 0;
  if (scanner.value().get_double().get(d) != simdjson::SUCCESS) return false;
  return detail::noted(scanner, out, static_cast<F>(d));
}

namespace detail {
// The text of a string value. Without escapes it is taken as it stands in the message,
// which the library has found to be UTF-8 without control characters; with escapes the
// library undoes them in its own buffer. Valid until the next message is read.
[[gnu::always_inline]] inline bool scan_text(Scanner& scanner, std::string_view& out) {
  const std::string_view token = scanner.value().raw_json_token();  // with any whitespace after it
  std::size_t end = token.size();
  while (end > 2 && (token[end - 1] == ' ' || token[end - 1] == '\n' || token[end - 1] == '\r' ||
                      token[end - 1] == '\t')) {
    --end;
  }
  if (end >= 2 && token.front() == '"' && token[end - 1] == '"' &&
      std::memchr(token.data() + 1, '\\', end - 2) == nullptr) {
    simdjson::ondemand::raw_json_string taken;
    if (scanner.value().get_raw_json_string().get(taken) != simdjson::SUCCESS) return false;
    out = std::string_view(token.data() + 1, end - 2);
    return true;
  }
  return scanner.value().get_string().get(out) == simdjson::SUCCESS;
}
}  // namespace detail

[[gnu::always_inline]] inline bool scan_value(Scanner& scanner, std::string& out) {
  std::string_view text;
  if (!detail::scan_text(scanner, text)) return false;
  out.assign(text.data(), text.size());
  return true;
}

[[gnu::always_inline]] inline bool scan_value(Scanner& scanner, ShortText& out) {
  std::string_view text;
  if (!detail::scan_text(scanner, text)) return false;
  out.assign(text);
  return true;
}

namespace detail {
// An optional text is built in place from the text, not assigned after an empty one.
template <class Text>
[[gnu::always_inline]] inline bool scan_optional_text(Scanner& scanner, std::optional<Text>& out) {
  bool null = false;
  if (scanner.value().is_null().get(null) != simdjson::SUCCESS) return false;
  if (null) {
    out.reset();
    return true;
  }
  std::string_view text;
  if (!scan_text(scanner, text)) return false;
  out.emplace(text);
  return true;
}
}  // namespace detail

[[gnu::always_inline]] inline bool scan_value(Scanner& scanner, std::optional<std::string>& out) {
  return detail::scan_optional_text(scanner, out);
}
[[gnu::always_inline]] inline bool scan_value(Scanner& scanner, std::optional<ShortText>& out) {
  return detail::scan_optional_text(scanner, out);
}

template <class T, std::size_t N>
bool scan_value(Scanner& scanner, std::array<T, N>& out);
template <class T>
bool scan_value(Scanner& scanner, std::vector<T>& out);
template <class T>
bool scan_value(Scanner& scanner, std::optional<T>& out);

// The index of the name that a plain string value spells exactly; none for anything
// else (the object form, escapes, an unknown text).
inline std::optional<std::size_t> scan_variant(Scanner& scanner, std::span<const std::string_view> names) {
  simdjson::ondemand::raw_json_string raw;
  if (scanner.value().get_raw_json_string().get(raw) != simdjson::SUCCESS) return std::nullopt;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (raw.unsafe_is_equal(names[i])) return i;
  }
  return std::nullopt;
}

namespace detail {
template <class T>
[[gnu::always_inline]] inline bool scan_any(Scanner& scanner, T& out) {
  if constexpr (requires { scan_value(scanner, out); }) {
    return scan_value(scanner, out);
  } else {
    return false;  // no quick reading for this type
  }
}

// The thread's reader, loaded with a padded copy of `text`; none when simdjson refuses
// the text at once (not UTF-8, an unclosed string, a control character in a string) or
// the text is too long to be worth keeping buffers for. Valid until the thread's next
// call.
simdjson::ondemand::document* load_document(std::string_view text);
}  // namespace detail

// A field read into the member `M`, from a value and quickly: quick_field<&Actor::id>("id").
template <auto M>
constexpr Field<typename detail::MemberPointer<decltype(M)>::record> quick_field(
    std::string_view key, Presence presence = Presence::required) {
  using R = typename detail::MemberPointer<decltype(M)>::record;
  Field<R> f = field<M>(key, presence);
  f.scan = [](Scanner& scanner, R& record) { return detail::scan_any(scanner, record.*M); };
  return f;
}

namespace detail {
// Field `I` of the constant `shape`: its name, key words and readers are constants
// wherever it is used, so a key is compared with immediates and the field's reading is
// inlined.
template <const auto& shape, std::size_t I>
inline constexpr auto shape_field = shape.fields[I];

template <const auto& shape, std::size_t I>
[[gnu::always_inline]] inline bool names_field(const Key& key) noexcept {
  constexpr auto& f = shape_field<shape, I>;
  if constexpr (f.key.size() <= 16) {
    return key.is_short(f.key.size(), f.words);
  } else {
    return key.is(f.key, f.words);
  }
}

template <const auto& shape, std::size_t I, class T>
[[gnu::always_inline]] inline bool scan_field_at(Scanner& value, T& record) {
  constexpr auto scan = shape_field<shape, I>.scan;
  if (scan == nullptr) return false;  // a field without quick reading
  return scan(value, record);
}

// The fields that must be given, one bit each.
template <const auto& shape>
constexpr std::uint64_t required_fields() {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    if (shape.fields[i].presence == Presence::required) bits |= std::uint64_t{1} << i;
  }
  return bits;
}

// Keys usually come in declaration order, so the field after the last one read is
// tried first, then every field; a key the record does not know names none. Each
// field's reader has one call site, behind one jump on the field's index, and the
// function is flattened so that the compiler inlines them there wherever it can: a
// call per value costs a large share of a snapshot's reading.
template <const auto& shape, class T, std::size_t... I>
[[gnu::flatten]] bool scan_members(Members& members, T& record, std::index_sequence<I...>) {
  constexpr std::size_t count = sizeof...(I);
  constexpr std::uint64_t required = required_fields<shape>();
  std::uint64_t seen = 0;
  std::size_t next = 0;
  for (;;) {
    Key key;
    Scanner value;
    const Members::Step step = members.next(key, value);
    if (step == Members::Step::end) break;
    if (step == Members::Step::give_up) return false;
    // The expected field first, its key compared with constants; then every field.
    std::size_t index = count;
    (void)((next == I && names_field<shape, I>(key) && (index = I, true)) || ...);
    if (index == count) {
      (void)((names_field<shape, I>(key) && (index = I, true)) || ...);
      if (index == count) return false;  // a key the record does not know
    }
    if (seen & (std::uint64_t{1} << index)) return false;  // a key twice
    // One call site per field, so that each field's reader is inlined once.
    bool read = false;
    (void)((index == I && (read = scan_field_at<shape, I>(value, record), true)) || ...);
    if (!read) return false;
    seen |= std::uint64_t{1} << index;
    next = index + 1;
  }
  return (seen & required) == required;
}
}  // namespace detail

// Reads the members of an object into a record of the constant `shape` (a
// `RecordShape<T>`): keys in any order; gives up at a key twice, at an unknown key, at a
// field without quick reading and at an absent required field.
template <const auto& shape, class T>
bool scan_members(Members& members, T& record) {
  constexpr std::size_t count = shape.fields.size();
  static_assert(count <= 64, "the quick reader marks the fields it has seen in one word");
  return detail::scan_members<shape>(members, record, std::make_index_sequence<count>{});
}

// A record from the object that `scanner` holds.
template <const auto& shape, class T>
bool scan_record(Scanner& scanner, T& record) {
  Members members;
  return members.open(scanner) && scan_members<shape>(members, record);
}

// A text that is one object with only whitespace after it, read through `read_members`
// (a callable taking `Members&` and answering whether it read them all; it finds what
// was noticed on the way in `Members::notes`).
template <class F>
bool scan_object_text(std::string_view text, F&& read_members) {
  simdjson::ondemand::document* document = detail::load_document(text);
  if (document == nullptr) return false;
  simdjson::ondemand::object object;
  if (document->get_object().get(object) != simdjson::SUCCESS) return false;
  ScanNotes notes;
  Members members;
  if (!members.open(object, notes) || !read_members(members)) return false;
  return document->current_location().error() == simdjson::OUT_OF_BOUNDS;
}

// A record of the constant `shape` from a text that is its object.
template <const auto& shape, class T>
bool scan_text(std::string_view text, T& record) {
  return scan_object_text(text, [&record](Members& members) { return scan_members<shape>(members, record); });
}

// ---------------------------------------------------------------------------------
// Template definitions

template <class T, std::size_t N>
bool scan_value(Scanner& scanner, std::array<T, N>& out) {
  simdjson::ondemand::array array;
  if (scanner.value().get_array().get(array) != simdjson::SUCCESS) return false;
  std::size_t count = 0;
  for (auto element : array) {
    simdjson::ondemand::value value;
    if (std::move(element).get(value) != simdjson::SUCCESS || count == N) return false;
    Scanner item = scanner.inner(value);
    if (!detail::scan_any(item, out[count])) return false;
    ++count;
  }
  return count == N;
}

// A list reserves room for as many elements as the last list of its kind that the
// thread read (at most 256): snapshots of a match carry about as many actors each time.
template <class T>
bool scan_value(Scanner& scanner, std::vector<T>& out) {
  thread_local std::size_t hint = 0;
  simdjson::ondemand::array array;
  if (scanner.value().get_array().get(array) != simdjson::SUCCESS) return false;
  out.clear();
  out.reserve(hint);
  for (auto element : array) {
    simdjson::ondemand::value value;
    if (std::move(element).get(value) != simdjson::SUCCESS) return false;
    Scanner item = scanner.inner(value);
    if (!detail::scan_any(item, out.emplace_back())) return false;
  }
  hint = std::min<std::size_t>(out.size(), 256);
  if (out.capacity() > out.size() + 16) out.shrink_to_fit();
  return true;
}

template <class T>
bool scan_value(Scanner& scanner, std::optional<T>& out) {
  bool null = false;
  if (scanner.value().is_null().get(null) != simdjson::SUCCESS) return false;
  if (null) {
    out.reset();
    return true;
  }
  return detail::scan_any(scanner, out.emplace());
}

}  // namespace tavorin::json
