// The in-memory value: construction, copies, moves and comparison without recursion,
// typed access and the few edits documents need.
#include "common/json.hpp"

#include <utility>

namespace tavorin::json {

namespace {

// Empty containers count as flat, because there is nothing below them to free or copy.
bool is_nested(const Value& v) {
  return (v.is_array() && !v.as_array().empty()) || (v.is_object() && !v.as_object().empty());
}

// Moves every non-empty container directly inside `v` to `pending`, so that freeing
// `v` afterwards goes one level deep at most.
void detach_nested(Value& v, std::vector<Value>& pending) {
  if (v.is_array()) {
    for (Value& child : v.as_array()) {
      // The move leaves a null in the child's place, so freeing the container later meets only
      // scalars, strings and empty containers.
      if (is_nested(child)) pending.push_back(std::move(child));
    }
  } else if (v.is_object()) {
    for (Member& member : v.as_object()) {
      if (is_nested(member.value)) pending.push_back(std::move(member.value));
    }
  }
}

constexpr int recursive_free_depth = 64;
// Container destructions now under way on this thread's call stack; per thread because each thread
// has a stack of its own.
thread_local int free_depth = 0;

[[noreturn]] void wrong_kind(const char* wanted) {
  throw Fault(std::string("a JSON value was used as ") + wanted + " but is not one");
}

}  // namespace

// Ends the life of the active union member and leaves a null, so the storage can take a new
// payload and a second call does nothing.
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
        // Each item gives up its nested children before it goes out of scope, so its own
        // destructor finds only flat ones and the stack stops growing however deep the tree is.
        while (!pending.empty()) {
          Value item = std::move(pending.back());
          pending.pop_back();
          detach_nested(item, pending);
        }
      }
      // The vector's destructor runs ~Value on the children, which comes back here for nested
      // ones; the counter is how those calls know their depth.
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

// Takes over the payload without freeing what is held here, so the caller must hold a scalar or
// have called destroy first; otherwise a string or vector would be overwritten and leak.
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
  // A moved-from string or vector still needs its destructor. The vector is empty by now, so no
  // tree is walked, and the source ends as null.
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
  // Set last: should building a string or array throw, the value is still null and its destructor
  // leaves the unbuilt storage alone.
  kind_ = other.kind_;
}

// Copies level by level through a list of source and target pairs. For [[1,2],3] the top gets two
// nulls, then 3 is filled, then [1,2] gets two nulls of its own, which are filled in turn. The
// target pointers stay valid because copy_shallow gives each container its full size at once and
// nothing grows later.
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

// Defined outside the class, where Member is complete, as moving a vector of it requires.
Value::Value(Object o) noexcept : kind_(Kind::object) { new (&object_) Object(std::move(o)); }

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // The copy is finished before anything here is freed, so a failed allocation leaves this value
    // unchanged and `other` may be a part of it.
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
    // With [[1],2] assigned from its own first element, `taken` holds [1], this frees the
    // remaining [null,2], and the value becomes [1].
    destroy();
    steal(std::move(taken));
  }
  return *this;
}

bool Value::as_bool() const {
  if (kind_ != Kind::boolean) wrong_kind("a boolean");
  return boolean_;
}

// Number kinds are not converted into each other: 5 is unsigned, -5 signed and 5.0 floating, and
// as_double alone accepts all three.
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
      // Exact up to 2^53; larger integers may be rounded to a neighbouring double.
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

// A linear scan, so the first of several equal keys wins. The pointer lasts only until the
// object's member list grows or is freed.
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
  // Stops at the first match, the one `find` returns; later members with the same key stay as they
  // are. Appending can move all members, which invalidates pointers obtained from `find`.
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
  // Pairs still to compare, kept in a list instead of on the call stack so that depth costs heap
  // memory only.
  std::vector<std::pair<const Value*, const Value*>> work{{&a, &b}};
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    // Makes the reads of y's union member below valid, and also means that the integer 1 and the
    // floating 1.0 are unequal.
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
        // Numeric comparison: 0.0 equals -0.0, and a NaN makes two values unequal, even a value
        // and itself.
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
          // Members are compared by position, so {"a":1,"b":2} differs from {"b":2,"a":1}.
          if (x->object_[i].key != y->object_[i].key) return false;
          work.emplace_back(&x->object_[i].value, &y->object_[i].value);
        }
        break;
    }
  }
  return true;
}

Value number_array(std::span<const float> values) {
  Array out;
  out.reserve(values.size());
  // Each element becomes kind floating, even a whole 2, so get_uint finds nothing in it.
  for (float v : values) out.emplace_back(v);
  return Value(std::move(out));
}

Value number_array(std::span<const std::uint32_t> values) {
  Array out;
  out.reserve(values.size());
  // These stay unsigned integers, which get_uint and get_double can both read.
  for (std::uint32_t v : values) out.emplace_back(v);
  return Value(std::move(out));
}

}  // namespace tavorin::json
