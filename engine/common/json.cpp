#include "common/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/text.hpp"

namespace tavorin::json {

// ---------------------------------------------------------------------------------
// Value

namespace {

bool is_nested(const Value& v) {
  return (v.is_array() && !v.as_array().empty()) || (v.is_object() && !v.as_object().empty());
}

// Moves every non-empty container directly inside `v` to `pending`, so that freeing
// `v` afterwards goes one level deep at most.
void detach_nested(Value& v, std::vector<Value>& pending) {
  if (v.is_array()) {
    for (Value& child : v.as_array()) {
      if (is_nested(child)) pending.push_back(std::move(child));
    }
  } else if (v.is_object()) {
    for (Member& member : v.as_object()) {
      if (is_nested(member.value)) pending.push_back(std::move(member.value));
    }
  }
}

std::size_t utf8_length(std::string_view text);

constexpr int recursive_free_depth = 64;
thread_local int free_depth = 0;

[[noreturn]] void wrong_kind(const char* wanted) {
  throw Fault(std::string("a JSON value was used as ") + wanted + " but is not one");
}

}  // namespace

void Value::destroy() noexcept {
  switch (kind_) {
    case Kind::string:
      string_.~basic_string();
      break;
    case Kind::array:
    case Kind::object: {
      // Shallow values free their children the plain way, one call level per nesting
      // level; below `recursive_free_depth` the rest of the tree is taken apart in a loop.
      if (free_depth >= recursive_free_depth) {
        std::vector<Value> pending;
        detach_nested(*this, pending);
        while (!pending.empty()) {
          Value item = std::move(pending.back());
          pending.pop_back();
          detach_nested(item, pending);
        }
      }
      ++free_depth;
      if (kind_ == Kind::array) {
        array_.~Array();
      } else {
        object_.~Object();
      }
      --free_depth;
      break;
    }
    default:
      break;
  }
  kind_ = Kind::null;
  unsigned_ = 0;
}

void Value::steal(Value&& other) noexcept {
  kind_ = other.kind_;
  switch (kind_) {
    case Kind::string:
      new (&string_) std::string(std::move(other.string_));
      break;
    case Kind::array:
      new (&array_) Array(std::move(other.array_));
      break;
    case Kind::object:
      new (&object_) Object(std::move(other.object_));
      break;
    default:
      unsigned_ = other.unsigned_;
      break;
  }
  other.destroy();
}

// Copies a scalar whole; a container gets as many null children (and the keys) as the
// original, which the caller then fills.
void Value::copy_shallow(const Value& other) {
  destroy();
  switch (other.kind_) {
    case Kind::string:
      new (&string_) std::string(other.string_);
      break;
    case Kind::array:
      new (&array_) Array(other.array_.size());
      break;
    case Kind::object: {
      new (&object_) Object();
      object_.reserve(other.object_.size());
      for (const Member& member : other.object_) object_.push_back(Member{member.key, Value()});
      break;
    }
    default:
      unsigned_ = other.unsigned_;
      break;
  }
  kind_ = other.kind_;
}

Value::Value(const Value& other) : kind_(Kind::null), unsigned_(0) {
  copy_shallow(other);
  if (!is_nested(other)) return;
  std::vector<std::pair<const Value*, Value*>> work;
  auto add_children = [&work](const Value& from, Value& to) {
    if (from.kind_ == Kind::array) {
      for (std::size_t i = 0; i < from.array_.size(); ++i) work.emplace_back(&from.array_[i], &to.array_[i]);
    } else if (from.kind_ == Kind::object) {
      for (std::size_t i = 0; i < from.object_.size(); ++i) {
        work.emplace_back(&from.object_[i].value, &to.object_[i].value);
      }
    }
  };
  add_children(other, *this);
  while (!work.empty()) {
    auto [from, to] = work.back();
    work.pop_back();
    to->copy_shallow(*from);
    add_children(*from, *to);
  }
}

Value::Value(Object o) noexcept : kind_(Kind::object) { new (&object_) Object(std::move(o)); }

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Value& Value::move_assign(Value&& other) noexcept {
  if (this != &other) {
    // `other` may live inside this value: take it out before freeing what is here.
    Value taken;
    taken.steal(std::move(other));
    destroy();
    steal(std::move(taken));
  }
  return *this;
}

bool Value::as_bool() const {
  if (kind_ != Kind::boolean) wrong_kind("a boolean");
  return boolean_;
}

std::uint64_t Value::as_unsigned() const {
  if (kind_ != Kind::unsigned_integer) wrong_kind("an unsigned integer");
  return unsigned_;
}

std::int64_t Value::as_signed() const {
  if (kind_ != Kind::signed_integer) wrong_kind("a negative integer");
  return signed_;
}

double Value::as_double() const {
  switch (kind_) {
    case Kind::unsigned_integer:
      return static_cast<double>(unsigned_);
    case Kind::signed_integer:
      return static_cast<double>(signed_);
    case Kind::floating:
      return floating_;
    default:
      wrong_kind("a number");
  }
}

const std::string& Value::as_string() const {
  if (kind_ != Kind::string) wrong_kind("a string");
  return string_;
}

std::string& Value::as_string() {
  if (kind_ != Kind::string) wrong_kind("a string");
  return string_;
}

const Array& Value::as_array() const {
  if (kind_ != Kind::array) wrong_kind("an array");
  return array_;
}

Array& Value::as_array() {
  if (kind_ != Kind::array) wrong_kind("an array");
  return array_;
}

const Object& Value::as_object() const {
  if (kind_ != Kind::object) wrong_kind("an object");
  return object_;
}

Object& Value::as_object() {
  if (kind_ != Kind::object) wrong_kind("an object");
  return object_;
}

std::optional<bool> Value::get_bool() const {
  if (kind_ != Kind::boolean) return std::nullopt;
  return boolean_;
}

std::optional<std::int64_t> Value::get_int() const {
  if (kind_ == Kind::signed_integer) return signed_;
  if (kind_ == Kind::unsigned_integer &&
      unsigned_ <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(unsigned_);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Value::get_uint() const {
  if (kind_ == Kind::unsigned_integer) return unsigned_;
  return std::nullopt;
}

std::optional<double> Value::get_double() const {
  if (!is_number()) return std::nullopt;
  return as_double();
}

const std::string* Value::get_string() const {
  return kind_ == Kind::string ? &string_ : nullptr;
}

const Value* Value::find(std::string_view key) const {
  if (kind_ != Kind::object) return nullptr;
  for (const Member& member : object_) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

Value* Value::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value&>(*this).find(key));
}

void Value::set(std::string key, Value value) {
  if (kind_ != Kind::object) wrong_kind("an object");
  for (Member& member : object_) {
    if (member.key == key) {
      member.value = std::move(value);
      return;
    }
  }
  object_.push_back(Member{std::move(key), std::move(value)});
}

void Value::push(Value value) {
  if (kind_ != Kind::array) wrong_kind("an array");
  array_.push_back(std::move(value));
}

bool operator==(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> work{{&a, &b}};
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    if (x->kind_ != y->kind_) return false;
    switch (x->kind_) {
      case Kind::null:
        break;
      case Kind::boolean:
        if (x->boolean_ != y->boolean_) return false;
        break;
      case Kind::unsigned_integer:
        if (x->unsigned_ != y->unsigned_) return false;
        break;
      case Kind::signed_integer:
        if (x->signed_ != y->signed_) return false;
        break;
      case Kind::floating:
        if (!(x->floating_ == y->floating_)) return false;
        break;
      case Kind::string:
        if (x->string_ != y->string_) return false;
        break;
      case Kind::array:
        if (x->array_.size() != y->array_.size()) return false;
        for (std::size_t i = 0; i < x->array_.size(); ++i) work.emplace_back(&x->array_[i], &y->array_[i]);
        break;
      case Kind::object:
        if (x->object_.size() != y->object_.size()) return false;
        for (std::size_t i = 0; i < x->object_.size(); ++i) {
          if (x->object_[i].key != y->object_[i].key) return false;
          work.emplace_back(&x->object_[i].value, &y->object_[i].value);
        }
        break;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------
// Reading text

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

// The library's description of a syntax error without its tag and its own position,
// with the excerpt of what it read cut short: a bad string may be megabytes long.
std::string syntax_detail(const nlohmann::detail::exception& error) {
  if (error.id == 406) return "number out of range";
  std::string text = error.what();
  if (auto column = text.find(", column "); column != std::string::npos) {
    if (auto colon = text.find(": ", column); colon != std::string::npos) text.erase(0, colon + 2);
  } else if (auto tag = text.find("] "); tag != std::string::npos) {
    text.erase(0, tag + 2);
  }
  constexpr std::string_view read_marker = "; last read: '";
  if (auto read = text.find(read_marker); read != std::string::npos) {
    const std::size_t from = read + read_marker.size();
    const std::size_t to = text.find('\'', from) == std::string::npos ? text.size() : text.rfind('\'');
    constexpr std::size_t keep = 40;
    if (to > from + keep) {
      std::size_t cut = to - keep;
      while (cut < to && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
      text.replace(from, cut - from, "...");
    }
  }
  return text;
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
  bool number_integer(Library::number_integer_t n) { return add(Value(static_cast<std::int64_t>(n))); }
  bool number_unsigned(Library::number_unsigned_t n) { return add(Value(static_cast<std::uint64_t>(n))); }
  bool number_float(Library::number_float_t d, const Library::string_t&) { return add(Value(static_cast<double>(d))); }
  bool string(Library::string_t& s) { return add(Value(std::move(s))); }
  bool string_view(std::string_view s) { return add(Value(s)); }
  bool value(Value&& v) { return add(std::move(v)); }
  bool binary(Library::binary_t&) { return false; }  // never produced by JSON text

  bool start_object(std::size_t) { return open(Value(Object())); }
  // The member waits with a null value for the value event that follows.
  bool key(Library::string_t& k) {
    Object& members = open_.back()->as_object();
    if (members.empty()) members.reserve(hint());
    members.push_back(Member{std::move(k), Value()});
    return true;
  }
  bool key_view(std::string_view k) {
    Object& members = open_.back()->as_object();
    if (members.empty()) members.reserve(hint());
    members.push_back(Member{std::string(k), Value()});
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
    error_ = syntax_detail(error);
    return false;
  }

  Result<Leading> finish(std::string_view text, bool read_whole) {
    if (too_deep_) {
      return fail("recursion limit exceeded" + at_position(text, depth_overflow_offset(text, max_depth_)));
    }
    if (!complete_) {
      if (!error_) return fail("EOF while parsing a value" + at_position(text, text.size()));
      return fail(*error_ + at_position(text, error_offset_));
    }
    Leading result{std::move(root_), std::nullopt};
    if (!read_whole) {
      result.trailing = "trailing characters" + at_position(text, error_offset_);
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
};

// Reads text that is exactly one well-formed value, with only whitespace around it,
// into the same builder. It gives up at anything else (a syntax error, a byte-order
// mark, trailing text, too deep a nesting, a number at the edge of the float range),
// and the library then reads the text from the start and decides. Every value this
// reader accepts is the value the library would build.
class FastReader {
 public:
  FastReader(std::string_view text, Builder& builder, std::size_t max_depth)
      : lexer_(text), builder_(builder), max_depth_(max_depth) {}

  bool run() {
    enum class Step { value, key, after_value };
    std::string open;  // 'o' or 'a' per open container
    Step step = Step::value;
    lexer_.skip_whitespace();
    for (;;) {
      switch (step) {
        case Step::value: {
          const char c = lexer_.peek();
          if (c == '{' || c == '[') {
            if (open.size() >= max_depth_) return false;
            lexer_.advance();
            lexer_.skip_whitespace();
            if (c == '{') {
              builder_.start_object(std::size_t(-1));
              if (lexer_.peek() == '}') {
                lexer_.advance();
                builder_.end_object();
                step = Step::after_value;
              } else {
                open += 'o';
                step = Step::key;
              }
            } else {
              builder_.start_array(std::size_t(-1));
              if (lexer_.peek() == ']') {
                lexer_.advance();
                builder_.end_array();
                step = Step::after_value;
              } else {
                open += 'a';
              }
            }
            continue;
          }
          Value scalar;
          if (!lexer_.scalar(scalar)) return false;
          builder_.value(std::move(scalar));
          step = Step::after_value;
          continue;
        }
        case Step::key: {
          std::string_view key;
          if (lexer_.peek() != '"' || !lexer_.string(key)) return false;
          builder_.key_view(key);
          lexer_.skip_whitespace();
          if (lexer_.peek() != ':') return false;
          lexer_.advance();
          lexer_.skip_whitespace();
          step = Step::value;
          continue;
        }
        case Step::after_value: {
          lexer_.skip_whitespace();
          if (open.empty()) return lexer_.at_end();
          if (lexer_.at_end()) return false;
          const char c = lexer_.peek();
          lexer_.advance();
          if (c == ',') {
            lexer_.skip_whitespace();
            step = open.back() == 'o' ? Step::key : Step::value;
          } else if (c == '}' && open.back() == 'o') {
            open.pop_back();
            builder_.end_object();
          } else if (c == ']' && open.back() == 'a') {
            open.pop_back();
            builder_.end_array();
          } else {
            return false;
          }
          continue;
        }
      }
    }
  }

 private:
  detail::Lexer lexer_;
  Builder& builder_;
  std::size_t max_depth_;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

namespace detail {

bool Lexer::literal(std::string_view word) {
  if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
    return false;
  }
  p_ += word.size();
  return true;
}

bool Lexer::hex4(char32_t& out) {
  if (end_ - p_ < 4) return false;
  out = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hex_digit(p_[i]);
    if (d < 0) return false;
    out = out * 16 + static_cast<char32_t>(d);
  }
  p_ += 4;
  return true;
}

// The bytes a string holds as they are: not the quotation mark, the backslash, a
// control character or part of a longer UTF-8 character.
constexpr auto plain_bytes = [] {
  std::array<bool, 256> plain{};
  for (std::size_t c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

bool Lexer::string(std::string_view& text) {
  ++p_;
  const char* start = p_;
  const char* p = p_;
  while (p != end_ && plain_bytes[static_cast<unsigned char>(*p)]) ++p;
  p_ = p;
  if (p_ != end_ && *p_ == '"') {
    text = std::string_view(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    return true;
  }
  scratch_.assign(start, p_);
  while (p_ != end_) {
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      text = scratch_;
      return true;
    }
    if (c < 0x20) return false;
    if (c >= 0x80) {
      const std::size_t length = utf8_length(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
      if (length == 0) return false;
      scratch_.append(p_, length);
      p_ += length;
      continue;
    }
    if (c != '\\') {
      scratch_ += static_cast<char>(c);
      ++p_;
      continue;
    }
    if (++p_ == end_) return false;
    const char e = *p_++;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        scratch_ += e;
        break;
      case 'b':
        scratch_ += '\b';
        break;
      case 'f':
        scratch_ += '\f';
        break;
      case 'n':
        scratch_ += '\n';
        break;
      case 'r':
        scratch_ += '\r';
        break;
      case 't':
        scratch_ += '\t';
        break;
      case 'u': {
        char32_t code = 0;
        if (!hex4(code)) return false;
        if (code >= 0xDC00 && code <= 0xDFFF) return false;
        if (code >= 0xD800 && code <= 0xDBFF) {
          char32_t low = 0;
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
          p_ += 2;
          if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(scratch_, code);
        break;
      }
      default:
        return false;
    }
  }
  return false;
}

bool Lexer::number(Value& out) {
  const char* start = p_;
  const bool negative = *p_ == '-';
  if (negative) ++p_;
  if (p_ == end_) return false;
  // The significant digits as one integer, and the power of ten of the last one, for
  // the quick float form below.
  std::uint64_t mantissa = 0;
  int significant = 0;
  int scale = 0;
  const auto take_digits = [&](bool fraction) {
    for (; p_ != end_ && *p_ >= '0' && *p_ <= '9'; ++p_) {
      if (fraction) --scale;
      if (significant == 0 && *p_ == '0') continue;
      if (++significant <= 19) mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p_ - '0');
    }
  };
  if (*p_ == '0') {
    ++p_;
  } else if (*p_ >= '1' && *p_ <= '9') {
    take_digits(false);
  } else {
    return false;
  }
  const char* integer_end = p_;
  bool whole = true;
  if (p_ != end_ && *p_ == '.') {
    whole = false;
    ++p_;
    const char* digits = p_;
    take_digits(true);
    if (p_ == digits) return false;
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    whole = false;
    ++p_;
    const bool below = p_ != end_ && *p_ == '-';
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    const char* digits = p_;
    int exponent = 0;
    for (; p_ != end_ && *p_ >= '0' && *p_ <= '9'; ++p_) {
      if (p_ - digits < 4) exponent = exponent * 10 + (*p_ - '0');
    }
    if (p_ == digits) return false;
    if (p_ - digits > 4) significant = 20;  // not for the quick form
    scale += below ? -exponent : exponent;
  }
  if (whole) {
    const char* digits = start + (negative ? 1 : 0);
    std::uint64_t magnitude = 0;
    bool exact = true;
    if (integer_end - digits <= 19) {  // no 19-digit number overflows 64 bits
      for (const char* d = digits; d != integer_end; ++d) {
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(*d - '0');
      }
    } else {
      auto [end, error] = std::from_chars(digits, integer_end, magnitude);
      exact = error == std::errc() && end == integer_end;
    }
    if (exact) {
      if (!negative) {
        out = Value(magnitude);
        return true;
      }
      constexpr std::uint64_t limit = std::uint64_t{1} << 63;
      if (magnitude < limit) {
        out = Value(-static_cast<std::int64_t>(magnitude));
        return true;
      }
      if (magnitude == limit) {
        out = Value(std::numeric_limits<std::int64_t>::min());
        return true;
      }
    }
    // Beyond 64 bits: read as a float, as the library does.
  }
  // Quick form: when the digits and the power of ten are both exact doubles, one
  // multiplication or division rounds correctly, to what the full reading gives.
  static constexpr double powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                             1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (significant <= 19 && mantissa <= (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
    double d = static_cast<double>(mantissa);
    d = scale < 0 ? d / powers_of_ten[-scale] : d * powers_of_ten[scale];
    out = Value(negative ? -d : d);
    return true;
  }
  double d = 0;
  auto [end, error] = std::from_chars(start, p_, d);
  if (error != std::errc() || end != p_ || !std::isfinite(d)) return false;
  out = Value(d);
  return true;
}

bool Lexer::scalar(Value& out) {
  switch (peek()) {
    case '"': {
      std::string_view text;
      if (!string(text)) return false;
      out = Value(text);
      return true;
    }
    case 't':
      out = Value(true);
      return literal("true");
    case 'f':
      out = Value(false);
      return literal("false");
    case 'n':
      out = Value();
      return literal("null");
    default:
      if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number(out);
      return false;
  }
}

}  // namespace detail

bool Scanner::begin(char bracket) {
  lexer_.skip_whitespace();
  if (lexer_.peek() != bracket || depth_ >= max_depth_) return false;
  lexer_.advance();
  ++depth_;
  first_ = true;
  return true;
}

Scanner::Step Scanner::next(char bracket) {
  lexer_.skip_whitespace();
  const char c = lexer_.peek();
  if (c == bracket) {
    lexer_.advance();
    --depth_;
    first_ = false;
    return Step::end;
  }
  if (first_) {
    first_ = false;
    return Step::item;
  }
  if (c != ',') return Step::give_up;
  lexer_.advance();
  return Step::item;
}

Scanner::Step Scanner::next_key(std::string_view& key) {
  const Step step = next('}');
  if (step != Step::item) return step;
  lexer_.skip_whitespace();
  if (lexer_.peek() != '"' || !lexer_.string(key)) return Step::give_up;
  lexer_.skip_whitespace();
  if (lexer_.peek() != ':') return Step::give_up;
  lexer_.advance();
  return Step::item;
}

Scanner::Step Scanner::next_element() { return next(']'); }

bool Scanner::null() {
  lexer_.skip_whitespace();
  if (lexer_.peek() != 'n') return false;
  Value value;
  return lexer_.scalar(value);
}

bool Scanner::string(std::string_view& text) {
  lexer_.skip_whitespace();
  return lexer_.peek() == '"' && lexer_.string(text);
}

bool scan_value(Scanner& scanner, std::string& out) {
  std::string_view text;
  if (!scanner.string(text)) return false;
  out.assign(text);
  return true;
}

bool Scanner::scalar(Value& out) {
  lexer_.skip_whitespace();
  return lexer_.scalar(out);
}

bool Scanner::skip_value() {
  // Nesting is bounded by the depth limit, and so is this recursion.
  if (begin_object()) {
    for (;;) {
      std::string_view key;
      const Step step = next_key(key);
      if (step == Step::end) return true;
      if (step == Step::give_up || !skip_value()) return false;
    }
  }
  if (begin_array()) {
    for (;;) {
      const Step step = next_element();
      if (step == Step::end) return true;
      if (step == Step::give_up || !skip_value()) return false;
    }
  }
  Value value;
  return scalar(value);
}

bool Scanner::finish() {
  lexer_.skip_whitespace();
  return lexer_.at_end() && depth_ == 0;
}

namespace detail {

Result<Leading> parse_with_library(std::string_view text, const Limits& limits) {
  Builder builder(limits.max_depth);
  const bool whole = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &builder,
                                               nlohmann::json::input_format_t::json,
                                               /*strict=*/true, /*ignore_comments=*/false);
  return builder.finish(text, whole);
}

std::optional<Value> parse_fast(std::string_view text, const Limits& limits) {
  Builder builder(limits.max_depth);
  FastReader reader(text, builder, limits.max_depth);
  if (!reader.run()) return std::nullopt;
  auto read = builder.finish(text, true);
  return std::move(read->value);
}

}  // namespace detail

Result<Leading> parse_leading(std::string_view text, const Limits& limits) {
  if (auto value = detail::parse_fast(text, limits)) return Leading{std::move(*value), std::nullopt};
  return detail::parse_with_library(text, limits);
}

Result<Value> parse(std::string_view text, const Limits& limits) {
  auto read = parse_leading(text, limits);
  if (!read) return fail(std::move(read.error()));
  if (read->trailing) return fail(std::move(*read->trailing));
  return std::move(read->value);
}

// ---------------------------------------------------------------------------------
// Writing text

void append_u64(std::string& out, std::uint64_t n) {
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
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (std::signbit(value)) out += '-';
  if (value == 0) {
    out += "0.0";
    return;
  }
  char buffer[48];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific).ptr;
  // buffer: d[.ddd]e(+|-)xx
  char digits[24];
  int length = 0;
  const char* p = buffer;
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.') digits[length++] = *p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
  const int kk = exponent + 1;  // the value lies in [10^(kk-1), 10^kk)
  const int k = kk - length;    // the decimal exponent of the last digit
  if (k >= 0 && kk <= max_whole_digits) {
    out.append(digits, static_cast<std::size_t>(length));
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_whole_digits) {
    out.append(digits, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits + kk, static_cast<std::size_t>(length - kk));
  } else if (kk > min_exponent && kk <= 0) {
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

void append_f32(std::string& out, float f) { append_shortest(out, f, 13, -6); }
void append_f64(std::string& out, double d) { append_shortest(out, d, 16, -5); }

void append_fixed(std::string& out, double d, int decimals) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  out += format_fixed(d, std::clamp(decimals, 0, 17));
}

namespace {

// The length of the well-formed UTF-8 character at the start of `text`, or 0.
std::size_t utf8_length(std::string_view text) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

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
      if (const std::size_t length = utf8_length(text.substr(i)); length != 0) {
        out.append(text.data() + i, length);
        i += length;
      } else {
        // One replacement for the bad lead byte and the continuation bytes after it.
        out += "\xEF\xBF\xBD";
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
      }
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

// ---------------------------------------------------------------------------------
// Typed reading

namespace {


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

std::string unknown_field(std::string_view key, std::span<const std::string_view> keys) {
  return "unknown field `" + std::string(key) + "`, expected " +
         (keys.empty() ? std::string("no fields") : one_of(keys));
}

std::string unknown_variant(std::string_view text, std::span<const std::string_view> names) {
  return "unknown variant `" + std::string(text) + "`, expected " + one_of(names);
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

Status read_value(Value& value, std::int32_t& out) {
  constexpr std::string_view expected = "i32";
  switch (value.kind()) {
    case Kind::unsigned_integer:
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
  out = std::move(value.as_string());
  return {};
}

Result<std::size_t> read_variant(const Value& value, std::span<const std::string_view> names) {
  const std::string* text = nullptr;
  const Value* content = nullptr;
  if (value.is_string()) {
    text = &value.as_string();
  } else if (value.is_object()) {
    const Object& members = value.as_object();
    if (members.size() != 1) return fail(invalid_value("map", "map with a single key"));
    text = &members.front().key;
    content = &members.front().value;
  } else {
    return fail(invalid_type(value, "string or map"));
  }
  std::size_t index = names.size();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == *text) {
      index = i;
      break;
    }
  }
  if (index == names.size()) return fail(unknown_variant(*text, names));
  if (content && !content->is_null() && !(content->is_object() && content->as_object().empty())) {
    return fail(invalid_type(*content, "unit"));
  }
  return index;
}

}  // namespace tavorin::json
