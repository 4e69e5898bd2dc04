/*
 * Reads JSON text straight into Catalog or Media records in one forward pass, with no tree in
 * between. Reader holds the cursor and the syntax, while the RecordRule tables say which keys a
 * record has and which function reads each; those functions call back into Reader, so nested
 * values are recursion between the two. The first failure is kept with its position, the calls
 * above it return false, and the public functions turn it into a text with line and column. After
 * the outermost value, end() has to be called, or text behind it would go unnoticed.
 */
#include "characters/cosmetics_document.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/json.hpp"
#include "base/text.hpp"

namespace tavorin::characters {

namespace {

// A number literal as read: an integer that fits, or a float for everything else
// (fraction, exponent, -0, or more digits than 64 bits hold).
struct Number {
  // Says which one of u, i and f holds the value; the other two keep their defaults.
  enum class Kind : uint8_t { unsigned_integer, negative_integer, floating } kind = Kind::unsigned_integer;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;

  std::string describe() const {
    switch (kind) {
      case Kind::unsigned_integer:
        return "integer `" + std::to_string(u) + "`";
      case Kind::negative_integer:
        return "integer `" + std::to_string(i) + "`";
      case Kind::floating:
        break;
    }
    std::string text = format_shortest(f);
    // A whole float gets ".0" so that it does not read like an integer: 5 becomes `5.0`.
    if (text.find('.') == std::string::npos) text += ".0";
    return "floating point `" + text + "`";
  }
};

// Powers of ten as the nearest doubles, 1e0 to 1e308.
const std::array<double, 309>& powers_of_ten() {
  // Built once, on first use. The index is the exponent, and 308 is the highest power of ten a
  // double can hold.
  static const std::array<double, 309> table = [] {
    std::array<double, 309> out{};
    // Each entry is converted from text, as multiplying up by ten would carry the rounding error
    // of one entry into the next.
    for (size_t i = 0; i < out.size(); ++i) out[i] = std::strtod(("1e" + std::to_string(i)).c_str(), nullptr);
    return out;
  }();
  return table;
}

bool is_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    // ASCII bytes stand for themselves; only the others need their sequence measured, and a length
    // of 0 marks an ill-formed one.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t length = utf8_sequence_length(text.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Any other character; hex_escape tests for a negative value.
  return -1;
}

// Declared ahead because the read functions in the rules take a Reader before the class is
// defined.
class Reader;

// One field of a record: its key, whether it must be given, and how its value is read.
template <class T>
struct FieldRule {
  std::string_view key;
  bool required;
  // A plain function pointer, so the tables can be constexpr; lambdas without captures convert to
  // it.
  bool (*read)(Reader& reader, T& record);
};

template <class T>
struct RecordRule {
  std::string_view name;         // "struct Part"
  std::string_view length_text;  // "struct Part with 2 elements"
  std::span<const FieldRule<T>> fields;
  std::span<const std::string_view> keys;  // the same keys, for the unknown-field text
};

// The cursor over the text. Each reader returns false once reading has failed; the first
// failure is kept. A failure found by a rule rather than by the syntax (a wrong type, a
// missing field) takes its position when the value or record that it concerns has been
// read as far as it goes.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::string failure_text() const {
    size_t line = 1;
    size_t line_start = 0;
    // A failure that was not given a place is reported where the cursor stands.
    const size_t at = failure_at_.value_or(index_);
    for (size_t i = 0; i < at; ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return failure_ + " at line " + std::to_string(line) + " column " + std::to_string(at - line_start);
  }

  // Nothing but whitespace after the value.
  bool end() {
    if (skip_whitespace()) return fail_peek("trailing characters");
    return true;
  }

  // Takes a record in either of two forms: an object with keys, or an array with the fields in
  // table order.
  template <class T>
  bool record(T& out, const RecordRule<T>& rule) {
    auto peek = skip_whitespace();
    if (!peek) return fail_peek("EOF while parsing a value");
    bool ok;
    if (*peek == '[') {
      ++index_;
      ok = record_fields(out, rule);
      // The closing bracket is looked for even after a failure, which is why the call stands
      // before `ok`. It moves the cursor past the bracket, so a failure still without a place is
      // put at the end of the record.
      ok = end_array() && ok;
    } else if (*peek == '{') {
      ++index_;
      ok = record_members(out, rule);
      ok = end_object() && ok;
    } else {
      ok = invalid_type(rule.name);
    }
    // For a Part given as {"asset":"a"} at the start of the text, the missing mesh is placed at
    // column 13, just past the brace.
    if (!ok) place_failure();
    return ok;
  }

  template <class T>
  bool list(std::vector<T>& out, bool (*element)(Reader&, T&)) {
    return array("a sequence", [&] {
      bool first = true;
      for (;;) {
        const Next next = next_element(first);
        // Both other answers end the loop: `end` is success with the bracket still to be taken by
        // array(), `failed` is not.
        if (next != Next::more) return next == Next::end;
        // A fresh item each time, so optional fields start from their defaults and not from the
        // previous element. Elements read before a failure stay in `out`.
        T item{};
        if (!element(*this, item)) return false;
        out.push_back(std::move(item));
      }
    });
  }

  bool string(std::string& out) {
    auto peek = skip_whitespace();
    if (!peek) return fail_peek("EOF while parsing a value");
    if (*peek == '"') {
      ++index_;
      return string_body(out);
    }
    return invalid_type("a string");
  }

  bool optional_string(std::optional<std::string>& out) {
    // At the end of the text the comparison is simply false, and string() below reports the end.
    if (skip_whitespace() == 'n') {
      ++index_;
      if (!ident("ull")) return false;
      out.reset();
      return true;
    }
    // The empty string is put in place first and filled by string(), so after a failure `out`
    // holds a string, not null.
    return string(out.emplace());
  }

  bool boolean(bool& out) {
    auto peek = skip_whitespace();
    if (!peek) return fail_peek("EOF while parsing a value");
    if (*peek == 't' || *peek == 'f') {
      ++index_;
      // Set from the first letter alone; the value means something only if ident() then finds the
      // rest of the word.
      out = *peek == 't';
      return ident(out ? "rue" : "alse");
    }
    return invalid_type("a boolean");
  }

  bool u32(uint32_t& out) {
    Number n;
    if (!number(n, "u32")) return false;
    bool fits = false;
    if (n.kind == Number::Kind::unsigned_integer && n.u <= std::numeric_limits<uint32_t>::max()) {
      out = static_cast<uint32_t>(n.u);
      fits = true;
    }
    // Reached with a number of the wrong kind or size: 4294967296 is an integer too large, and 1.0
    // is a float and refused although its value would fit.
    return fits || rejected_number(n, "u32");
  }

  bool i16(int16_t& out) {
    Number n;
    if (!number(n, "i16")) return false;
    bool fits = false;
    if (n.kind == Number::Kind::unsigned_integer && n.u <= uint64_t(std::numeric_limits<int16_t>::max())) {
      out = static_cast<int16_t>(n.u);
      // The negative kind holds values below zero only. A -0 is read as a float and so is refused.
      fits = true;
    } else if (n.kind == Number::Kind::negative_integer && n.i >= std::numeric_limits<int16_t>::min()) {
      out = static_cast<int16_t>(n.i);
      fits = true;
    }
    return fits || rejected_number(n, "i16");
  }

  // Exactly three values.
  bool three_i16(std::array<int16_t, 3>& out) {
    static constexpr std::string_view expected = "an array of length 3";
    return array(expected, [&] {
      bool first = true;
      for (size_t i = 0; i < out.size(); ++i) {
        const Next next = next_element(first);
        // `i` is the count of values read so far, so [1, 2] reports length 2. A fourth value is
        // found by end_array() afterwards.
        if (next == Next::end) return fail_placed_later(json::invalid_length(i, expected));
        if (next == Next::failed || !i16(out[i])) return false;
      }
      return true;
    });
  }

 private:
  enum class Next : uint8_t { more, end, failed };

  // --- failures

  // At the byte just taken.
  bool fail_here(std::string_view description) {
    // This test is in all three kinds of failure: the first one stays, so code that runs on after
    // a failure cannot overwrite it.
    if (!failed_) {
      failed_ = true;
      failure_ = description;
      failure_at_ = index_;
    }
    return false;
  }
  // At the byte looked at next, which counts as taken.
  bool fail_peek(std::string_view description) {
    if (!failed_) {
      failed_ = true;
      failure_ = description;
      // One past the cursor, since the offending byte has not been taken yet; at the end of the
      // text there is no such byte, hence the cap.
      failure_at_ = std::min(text_.size(), index_ + 1);
    }
    return false;
  }
  // Placed once the value or record it concerns is closed.
  bool fail_placed_later(std::string description) {
    if (!failed_) {
      failed_ = true;
      failure_ = std::move(description);
      // No position yet: place_failure() fills it in when the value concerned has been read.
      failure_at_.reset();
    }
    return false;
  }
  void place_failure() {
    // Does nothing once a position is set, so the innermost value or record places the failure and
    // the ones around it leave it there.
    if (failed_ && !failure_at_) failure_at_ = index_;
  }

  // --- tokens

  std::optional<char> skip_whitespace() {
    while (index_ < text_.size()) {
      const char c = text_[index_];
      // These four are the whitespace JSON allows.
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++index_;
    }
    return std::nullopt;
  }

  // A null byte stands for the end of the text. It is no digit and no mark of the syntax, so
  // callers need no separate test for the end.
  char peek_or_null() const { return index_ < text_.size() ? text_[index_] : '\0'; }

  bool ident(std::string_view rest) {
    // The first letter has been taken by the caller. What follows the word is left alone: in
    // "nullx" the x is met by whatever reads next.
    for (char expected : rest) {
      if (index_ >= text_.size()) return fail_here("EOF while parsing a value");
      if (text_[index_++] != expected) return fail_here("expected ident");
    }
    return true;
  }

  // What stands where a value of another kind was expected, read past when it is a
  // scalar, for the failure text.
  bool invalid_type(std::string_view expected) {
    std::string found;
    switch (peek_or_null()) {
      case 'n':
        ++index_;
        // Malformed input fails by its syntax before the wrong type is mentioned, here and in the
        // scalar cases below.
        if (!ident("ull")) return false;
        found = "null";
        break;
      case 't':
        ++index_;
        if (!ident("rue")) return false;
        found = "boolean `true`";
        break;
      case 'f':
        ++index_;
        if (!ident("alse")) return false;
        found = "boolean `false`";
        break;
      case '-': {
        ++index_;
        Number n;
        // The sign has been taken, so the digits are read as those of a negative number.
        if (!integer(false, n)) return false;
        found = n.describe();
        break;
      }
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': {
        Number n;
        if (!integer(true, n)) return false;
        found = n.describe();
        break;
      }
      case '"': {
        ++index_;
        std::string text;
        if (!string_body(text)) return false;
        found = "string " + debug_quoted(text);
        break;
      }
      case '[':
        // A sequence or map is named but not read past, so the position is at the byte before its
        // bracket.
        found = "sequence";
        break;
      case '{':
        found = "map";
        break;
      default:
        return fail_peek("expected value");
    }
    fail_placed_later("invalid type: " + found + ", expected " + std::string(expected));
    // Placed at once, as the scalar that was found has just been read.
    place_failure();
    return false;
  }

  bool rejected_number(const Number& n, std::string_view expected) {
    // A float is the wrong type, while an integer that does not fit is the right type with a wrong
    // value.
    if (n.kind == Number::Kind::floating) {
      fail_placed_later("invalid type: " + n.describe() + ", expected " + std::string(expected));
    } else {
      fail_placed_later(json::invalid_value(n.describe(), expected));
    }
    place_failure();
    return false;
  }

  // --- containers

  // An array whose elements `elements` reads, then its closing bracket; `expected` names
  // it when something else stands there.
  template <class Elements>
  bool array(std::string_view expected, Elements elements) {
    auto peek = skip_whitespace();
    if (!peek) return fail_peek("EOF while parsing a value");
    bool ok;
    if (*peek == '[') {
      ++index_;
      ok = elements();
      // As in record(), the bracket is looked for after a failure as well, so that the position
      // falls behind it.
      ok = end_array() && ok;
    } else {
      ok = invalid_type(expected);
    }
    if (!ok) place_failure();
    return ok;
  }

  // Steps to the next element. `first` must be true at the start of each array, as it decides
  // whether a comma is due. The closing bracket is not taken, so further calls there give `end`
  // again.
  Next next_element(bool& first) {
    auto peek = skip_whitespace();
    // The comma operator records the failure and then yields `failed` as the answer.
    if (!peek) return fail_peek("EOF while parsing a list"), Next::failed;
    if (*peek == ']') return Next::end;
    if (first) {
      first = false;
      return Next::more;
    }
    if (*peek != ',') return fail_peek("expected `,` or `]`"), Next::failed;
    ++index_;
    peek = skip_whitespace();
    if (!peek) return fail_peek("EOF while parsing a value"), Next::failed;
    // The comma has been taken, so a bracket directly behind it is a trailing comma and not an
    // empty element.
    if (*peek == ']') return fail_peek("trailing comma"), Next::failed;
    return Next::more;
  }

  bool end_array() {
    auto peek = skip_whitespace();
    if (!peek) return fail_peek("EOF while parsing a list");
    if (*peek == ']') {
      ++index_;
      return true;
    }
    // Happens when the reader of the elements stopped before the array did, as with a fourth value
    // for three_i16 or more values than a record has fields.
    if (*peek == ',') {
      ++index_;
      return fail_peek(skip_whitespace() == ']' ? "trailing comma" : "trailing characters");
    }
    return fail_peek("trailing characters");
  }

  bool end_object() {
    auto peek = skip_whitespace();
    if (!peek) return fail_peek("EOF while parsing an object");
    if (*peek == '}') {
      ++index_;
      return true;
    }
    // Also reached after an earlier failure; that one is then kept and this text dropped.
    return fail_peek(*peek == ',' ? "trailing comma" : "trailing characters");
  }

  // The fields in order; an array that ends early leaves the rest at their defaults,
  // unless one of them is required.
  template <class T>
  bool record_fields(T& out, const RecordRule<T>& rule) {
    bool first = true;
    for (size_t i = 0; i < rule.fields.size(); ++i) {
      const Next next = next_element(first);
      if (next == Next::failed) return false;
      // next_element() leaves the bracket, so the remaining fields come through here one by one.
      // An outfit of four values is accepted, while one of three fails with length 3 because
      // `head` is required.
      if (next == Next::end) {
        if (rule.fields[i].required) return fail_placed_later(json::invalid_length(i, rule.length_text));
        continue;
      }
      if (!rule.fields[i].read(*this, out)) return false;
    }
    return true;
  }

  template <class T>
  bool record_members(T& out, const RecordRule<T>& rule) {
    // One bit for each field of the rule, by its index, so a rule can have at most 32 fields. The
    // largest here, the catalogue, has seven.
    uint32_t seen = 0;
    bool first = true;
    for (;;) {
      auto peek = skip_whitespace();
      if (!peek) return fail_peek("EOF while parsing an object");
      if (*peek == '}') break;
      // A comma before the first key is not taken here; it goes on to fail below as a key that is
      // not a string.
      if (*peek == ',' && !first) {
        ++index_;
        peek = skip_whitespace();
      } else if (first) {
        first = false;
      } else {
        return fail_peek("expected `,` or `}`");
      }
      if (!peek) return fail_peek("EOF while parsing a value");
      if (*peek == '}') return fail_peek("trailing comma");
      if (*peek != '"') return fail_peek("key must be a string");
      ++index_;
      // key_ is shared with the records nested in this one, which overwrite it. It may be used
      // only until the value is read; after that `field` says which key it was.
      if (!string_body(key_)) return false;
      size_t field = 0;
      while (field < rule.fields.size() && rule.fields[field].key != key_) ++field;
      // Unknown keys are refused, not skipped, so a misspelt optional key does not pass in
      // silence.
      if (field == rule.fields.size()) return fail_placed_later(json::unknown_field(key_, rule.keys));
      // A key given twice fails before its second value is read, so the first value is not
      // replaced.
      if (seen & (1u << field)) return fail_placed_later(json::duplicate_field(rule.fields[field].key));
      seen |= 1u << field;
      peek = skip_whitespace();
      if (!peek) return fail_peek("EOF while parsing an object");
      if (*peek != ':') return fail_peek("expected `:`");
      ++index_;
      if (!rule.fields[field].read(*this, out)) return false;
    }
    // Looked at once the object has ended, in table order, so of several missing fields the first
    // in the table is named.
    for (size_t i = 0; i < rule.fields.size(); ++i) {
      if (rule.fields[i].required && !(seen & (1u << i))) {
        return fail_placed_later(json::missing_field(rule.fields[i].key));
      }
    }
    return true;
  }

  // --- strings

  // The rest of a string whose opening quotation mark has been taken. The text must be
  // UTF-8 once its escapes are undone; only a text with bytes past ASCII is checked.
  bool string_body(std::string& out) {
    out.clear();
    // The start of the run of plain bytes not yet copied. Runs are appended whole, at an escape or
    // at the closing mark.
    size_t start = index_;
    bool wide = false;
    for (;;) {
      index_ = find_special(index_, wide);
      if (index_ == text_.size()) return fail_here("EOF while parsing a string");
      const char c = text_[index_];
      if (c == '"') {
        out.append(text_.data() + start, index_ - start);
        ++index_;
        // Tested after the closing mark has been taken, so the failure is placed behind the string
        // and not at the bad byte.
        if (wide && !is_utf8(out)) return fail_here("invalid unicode code point");
        return true;
      }
      if (c == '\\') {
        out.append(text_.data() + start, index_ - start);
        ++index_;
        // A successful escape appends at least one byte, so back() below has something to look at.
        if (!escape(out)) return false;
        // An escape past ASCII ends in a continuation byte.
        wide = wide || static_cast<unsigned char>(out.back()) >= 0x80;
        start = index_;
        continue;
      }
      // The control byte is taken first so that the position includes it.
      ++index_;
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
  }

  // The first quotation mark, backslash or control byte from `at` on, or the end; `wide`
  // is set when a byte past ASCII comes before it.
  size_t find_special(size_t at, bool& wide) const {
    const char* data = text_.data();
    const size_t size = text_.size();
#if defined(__SSE2__)
    // Runs only while sixteen bytes remain, so the load does not reach past the text; the loop
    // below takes the rest.
    while (at + 16 <= size) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      // SSE2 has no unsigned byte comparison: the larger of a byte and 0x1F equals 0x1F exactly
      // when the byte is at most 0x1F.
      const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
      const __m128i marks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                      _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                                         control);
      const unsigned marked = unsigned(_mm_movemask_epi8(marks));
      // The mask gathers the top bit of each byte, which is set for bytes past ASCII.
      const unsigned high = unsigned(_mm_movemask_epi8(v));
      if (marked != 0) {
        // The lowest set bit is the first marked byte. Counting trailing zeros needs a mask other
        // than 0, which the test above ensures.
        const unsigned lane = unsigned(__builtin_ctz(marked));
        // Only bytes ahead of the mark count. With the mark at byte 5 the filter is 0x1F, bytes 0
        // to 4.
        wide = wide || (high & ((1u << lane) - 1)) != 0;
        return at + lane;
      }
      wide = wide || high != 0;
      at += 16;
    }
#endif
    while (at < size) {
      const unsigned char c = static_cast<unsigned char>(data[at]);
      if (c == '"' || c == '\\' || c < 0x20) return at;
      wide = wide || c >= 0x80;
      ++at;
    }
    return size;
  }

  // The backslash has been taken; this takes the character after it and appends what the two stand
  // for.
  bool escape(std::string& out) {
    if (index_ >= text_.size()) return fail_here("EOF while parsing a string");
    switch (text_[index_++]) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': return unicode_escape(out);
      default: return fail_here("invalid escape");
    }
  }

  std::optional<uint32_t> hex_escape() {
    // The cursor does not pass the end of the text, so the subtraction cannot wrap.
    if (text_.size() - index_ < 4) {
      index_ = text_.size();
      fail_here("EOF while parsing a string");
      return std::nullopt;
    }
    uint32_t n = 0;
    for (size_t i = 0; i < 4; ++i) {
      const int digit = hex_value(text_[index_ + i]);
      if (digit < 0) {
        // All four characters count as taken, whichever of them was wrong, and the position is
        // behind them.
        index_ += 4;
        fail_here("invalid escape");
        return std::nullopt;
      }
      n = n * 16 + uint32_t(digit);
    }
    index_ += 4;
    return n;
  }

  // \uXXXX, a surrogate pair as two of them; a lone surrogate is refused.
  bool unicode_escape(std::string& out) {
    auto first = hex_escape();
    if (!first) return false;
    if (*first >= 0xDC00 && *first <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    // Outside the surrogate range one escape is a whole character.
    if (*first < 0xD800 || *first > 0xDBFF) {
      append_utf8(out, *first);
      return true;
    }
    // A high surrogate means nothing by itself, so a second escape must follow directly.
    for (char expected : {'\\', 'u'}) {
      if (index_ >= text_.size()) return fail_here("EOF while parsing a string");
      if (text_[index_++] != expected) return fail_here("unexpected end of hex escape");
    }
    auto second = hex_escape();
    if (!second) return false;
    if (*second < 0xDC00 || *second > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    // Each half carries ten bits. D83D and DE00 give 0x3D << 10 | 0x200, which is 0xF600, and with
    // 0x10000 added 0x1F600.
    append_utf8(out, 0x10000 + ((*first - 0xD800) << 10 | (*second - 0xDC00)));
    return true;
  }

  // --- numbers

  // A number where an integer of the named type is expected.
  bool number(Number& out, std::string_view expected) {
    auto peek = skip_whitespace();
    if (!peek) return fail_peek("EOF while parsing a value");
    if (*peek == '-') {
      ++index_;
      return integer(false, out);
    }
    if (*peek >= '0' && *peek <= '9') return integer(true, out);
    // Reads whatever else stands there and fails naming both what was found and the integer type
    // expected.
    return invalid_type(expected);
  }

  static bool overflows(uint64_t significand, unsigned digit) {
    constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
    // Asks whether significand * 10 + digit would pass the 64-bit maximum without computing it.
    // The maximum ends in 5, so 1844674407370955161 can still take a 5 but not a 6.
    return significand >= max / 10 && (significand > max / 10 || digit > max % 10);
  }

  // Begins at the first digit, any minus having been taken. Digits are gathered without their
  // sign, which number_tail or as_float applies.
  bool integer(bool positive, Number& out) {
    if (index_ >= text_.size()) return fail_here("EOF while parsing a value");
    const char c = text_[index_++];
    if (c == '0') {
      // A zero may not lead further digits: 01 is refused, while 0 and 0.5 go on.
      const char next = peek_or_null();
      if (next >= '0' && next <= '9') return fail_peek("invalid number");
      return number_tail(positive, 0, out);
    }
    if (c < '1' || c > '9') return fail_here("invalid number");
    uint64_t significand = uint64_t(c - '0');
    for (;;) {
      const char next = peek_or_null();
      if (next < '0' || next > '9') return number_tail(positive, significand, out);
      const unsigned digit = unsigned(next - '0');
      if (overflows(significand, digit)) {
        // Further digits only scale the value, which becomes a float.
        int64_t exponent = 0;
        // The digit that did not fit has not been taken, so it is counted here too:
        // 18446744073709551616 becomes 1844674407370955161 with exponent 1.
        for (char d = peek_or_null(); d >= '0' && d <= '9'; d = peek_or_null()) {
          ++index_;
          ++exponent;
        }
        return as_float(positive, significand, exponent, out);
      }
      ++index_;
      significand = significand * 10 + digit;
    }
  }

  bool number_tail(bool positive, uint64_t significand, Number& out) {
    const char next = peek_or_null();
    if (next == '.' || next == 'e' || next == 'E') return as_float(positive, significand, 0, out);
    if (positive) {
      out.kind = Number::Kind::unsigned_integer;
      out.u = significand;
      return true;
    }
    // The unsigned subtraction wraps, and the cast gives the negative value: 5 becomes -5.
    // 9223372036854775808 becomes the lowest 64-bit integer and stays one; a larger value comes
    // out positive or zero in the test below.
    const int64_t negated = static_cast<int64_t>(0 - significand);
    if (negated >= 0) {  // -0, or beyond the 64-bit range
      out.kind = Number::Kind::floating;
      out.f = -static_cast<double>(significand);
      return true;
    }
    out.kind = Number::Kind::negative_integer;
    out.i = negated;
    return true;
  }

  // The fraction and exponent that follow the digits read so far.
  bool as_float(bool positive, uint64_t significand, int64_t exponent, Number& out) {
    out.kind = Number::Kind::floating;
    if (peek_or_null() == '.') {
      ++index_;
      bool any = false;
      bool saturated = false;
      for (char d = peek_or_null(); d >= '0' && d <= '9'; d = peek_or_null()) {
        ++index_;
        any = true;
        const unsigned digit = unsigned(d - '0');
        if (saturated || overflows(significand, digit)) {
          saturated = true;  // later digits are too small to matter
          continue;
        }
        significand = significand * 10 + digit;
        // Each digit taken moves the point by one: 1.25 becomes 125 with exponent -2.
        --exponent;
      }
      // A point needs at least one digit behind it, so "1." is refused.
      if (!any) {
        if (index_ < text_.size()) return fail_peek("invalid number");
        return fail_peek("EOF while parsing a value");
      }
    }
    if (peek_or_null() == 'e' || peek_or_null() == 'E') {
      ++index_;
      bool positive_exponent = true;
      if (peek_or_null() == '+') {
        ++index_;
      } else if (peek_or_null() == '-') {
        ++index_;
        positive_exponent = false;
      }
      if (index_ >= text_.size()) return fail_here("EOF while parsing a value");
      const char first = text_[index_++];
      // An exponent needs a digit too, after its optional sign.
      if (first < '0' || first > '9') return fail_here("invalid number");
      int64_t value = first - '0';
      for (char d = peek_or_null(); d >= '0' && d <= '9'; d = peek_or_null()) {
        ++index_;
        value = value * 10 + (d - '0');
        // Tested at every digit, so `value` itself cannot overflow however long the exponent is.
        if (value > std::numeric_limits<int32_t>::max()) {
          // So large an exponent overflows only when it is positive and the digits are not zero;
          // otherwise the result is a zero with the number's sign, once the remaining digits are
          // skipped.
          if (significand != 0 && positive_exponent) return fail_here("number out of range");
          while (peek_or_null() >= '0' && peek_or_null() <= '9') ++index_;
          out.f = positive ? 0.0 : -0.0;
          return true;
        }
      }
      // Joins the written exponent with the shift from the digits: 1.25e3 has -2 and 3, so 125 is
      // multiplied by ten once and gives 1250.
      exponent = positive_exponent ? exponent + value : exponent - value;
    }
    return float_from_parts(positive, significand, exponent, out);
  }

  bool float_from_parts(bool positive, uint64_t significand, int64_t exponent, Number& out) {
    const auto& powers = powers_of_ten();
    double f = static_cast<double>(significand);
    for (;;) {
      const uint64_t magnitude = exponent < 0 ? uint64_t(-exponent) : uint64_t(exponent);
      if (magnitude < powers.size()) {
        if (exponent >= 0) {
          f *= powers[magnitude];
          // A power within the table can still push the product past the range of a double.
          if (std::isinf(f)) return fail_here("number out of range");
        } else {
          // Divides by a positive power, as the table has no negative ones.
          f /= powers[magnitude];
        }
        break;
      }
      // Ends the loop for a zero significand, and for a value that has shrunk to zero, long before
      // a huge negative exponent is used up.
      if (f == 0) break;
      if (exponent >= 0) return fail_here("number out of range");
      // Exponents below the table are worked off in steps of 308. For 12345678901234567890 with
      // exponent -330, this leaves -22 for the next round.
      f /= 1e308;
      exponent += 308;
    }
    out.f = positive ? f : -f;
    return true;
  }

  // A view: the text has to outlive the reader.
  std::string_view text_;
  // The next byte to take; at most the length of the text.
  size_t index_ = 0;
  bool failed_ = false;
  std::string failure_;
  // Empty while failed_ is set means the failure waits for place_failure().
  std::optional<size_t> failure_at_;
  std::string key_;  // the key being matched, reused
};

// --- the records

template <auto Member>
bool read_text(Reader& reader, auto& record) {
  // The record's type is deduced when the function's address is stored as a FieldRule::read, so
  // one template serves the text fields of all the records.
  return reader.string(record.*Member);
}

// Declared ahead because the tables refer to these readers, whose definitions below need the
// finished tables.
bool read_part(Reader& reader, Part& out);
bool read_outfit(Reader& reader, Outfit& out);
bool read_equipment(Reader& reader, Equipment& out);
bool read_media(Reader& reader, Media& out);

// The order of a table is also the order of the values when a record is written as an array, so
// moving an entry changes which documents are accepted.
constexpr FieldRule<Part> part_fields[] = {
    {"asset", true, read_text<&Part::asset>},
    {"mesh", true, read_text<&Part::mesh>},
};
// Must list the same keys as the table above it; it is used only in the text for an unknown field.
constexpr std::string_view part_keys[] = {"asset", "mesh"};
// The element count in the text is written out by hand and has to follow the table.
constexpr RecordRule<Part> part_rule{"struct Part", "struct Part with 2 elements", part_fields, part_keys};

// The last two fields may be left out and then keep the defaults of Outfit. Body and head are
// records of their own, read by part_rule.
constexpr FieldRule<Outfit> outfit_fields[] = {
    {"template", true, read_text<&Outfit::template_id>},
    {"name", true, read_text<&Outfit::name>},
    {"body", true, [](Reader& r, Outfit& o) { return read_part(r, o.body); }},
    {"head", true, [](Reader& r, Outfit& o) { return read_part(r, o.head); }},
    {"accessories", false, [](Reader& r, Outfit& o) { return r.list(o.accessories, read_part); }},
    {"female", false, [](Reader& r, Outfit& o) { return r.boolean(o.female); }},
};
constexpr std::string_view outfit_keys[] = {"template", "name", "body", "head", "accessories", "female"};
constexpr RecordRule<Outfit> outfit_rule{"struct Outfit", "struct Outfit with 6 elements", outfit_fields,
                                         outfit_keys};

// Serves pickaxes and gliders alike; which of the optional fields suit which kind is decided
// later, in equipment_allowed.
constexpr FieldRule<Equipment> equipment_fields[] = {
    {"template", true, read_text<&Equipment::template_id>},
    {"name", true, read_text<&Equipment::name>},
    {"mesh", true, read_text<&Equipment::mesh>},
    {"offhand", false, [](Reader& r, Equipment& e) { return r.optional_string(e.offhand); }},
    {"offhand_rotation", false, [](Reader& r, Equipment& e) { return r.three_i16(e.offhand_rotation); }},
    {"riding", false, [](Reader& r, Equipment& e) { return r.boolean(e.riding); }},
};
constexpr std::string_view equipment_keys[] = {"template", "name", "mesh", "offhand", "offhand_rotation", "riding"};
constexpr RecordRule<Equipment> equipment_rule{"struct Equipment", "struct Equipment with 6 elements",
                                               equipment_fields, equipment_keys};

// Shared by banners, music packs and deserialize_media_list, with all three fields required.
constexpr FieldRule<Media> media_fields[] = {
    {"template", true, read_text<&Media::template_id>},
    {"name", true, read_text<&Media::name>},
    {"asset", true, read_text<&Media::asset>},
};
constexpr std::string_view media_keys[] = {"template", "name", "asset"};
constexpr RecordRule<Media> media_rule{"struct Media", "struct Media with 3 elements", media_fields, media_keys};

// Only the form is read here. Whether the schema and build are the right ones is for
// validate_custom_cosmetics to say. The five lists may be left out.
constexpr FieldRule<Catalog> catalog_fields[] = {
    {"schema", true, [](Reader& r, Catalog& c) { return r.u32(c.schema); }},
    {"build", true, read_text<&Catalog::build>},
    {"outfits", false, [](Reader& r, Catalog& c) { return r.list(c.outfits, read_outfit); }},
    {"pickaxes", false, [](Reader& r, Catalog& c) { return r.list(c.pickaxes, read_equipment); }},
    {"gliders", false, [](Reader& r, Catalog& c) { return r.list(c.gliders, read_equipment); }},
    {"banners", false, [](Reader& r, Catalog& c) { return r.list(c.banners, read_media); }},
    {"music", false, [](Reader& r, Catalog& c) { return r.list(c.music, read_media); }},
};
constexpr std::string_view catalog_keys[] = {"schema", "build", "outfits", "pickaxes", "gliders", "banners", "music"};
constexpr RecordRule<Catalog> catalog_rule{"struct Catalog", "struct Catalog with 7 elements", catalog_fields,
                                           catalog_keys};

bool read_part(Reader& reader, Part& out) { return reader.record(out, part_rule); }
bool read_outfit(Reader& reader, Outfit& out) { return reader.record(out, outfit_rule); }
bool read_equipment(Reader& reader, Equipment& out) { return reader.record(out, equipment_rule); }
bool read_media(Reader& reader, Media& out) { return reader.record(out, media_rule); }

}  // namespace

Result<Catalog> deserialize_catalog(std::span<const uint8_t> bytes) {
  // The reader looks at the bytes in place. They are needed until this function returns, and no
  // longer, since the catalogue holds its own strings.
  Reader reader(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  Catalog catalog;
  if (!reader.record(catalog, catalog_rule) || !reader.end()) return fail(reader.failure_text());
  return catalog;
}

Result<std::vector<Media>> deserialize_media_list(std::string_view text) {
  Reader reader(text);
  std::vector<Media> list;
  // The outermost value must be an array here, and "[]" gives an empty list. Ids, names and paths
  // are taken as written; the rules for them are not applied.
  if (!reader.list(list, read_media) || !reader.end()) return fail(reader.failure_text());
  return list;
}

}  // namespace tavorin::characters
