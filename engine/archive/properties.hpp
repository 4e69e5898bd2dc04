#pragma once
// Tagged properties: the list of named, typed values that starts an exported object's
// data and ends with the name "None". Types the importers read are decoded; every
// other property is kept as present without a value, so readers can step over it.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "archive/package.hpp"

namespace tavorin::archive {

// The kind codes are part of the interface: readers test them.
enum class PropertyKind : uint8_t {
  boolean = 0,      // bool
  integer = 1,      // i32
  real = 2,         // f32
  curve_keys = 3,   // list of CurveKey
  object = 4,       // i32 package index
  name = 5,         // text
  string = 6,       // text
  vector = 7,       // three f32
  vector4 = 8,      // four f32
  colour = 9,       // four bytes R, G, B, A
  int_point = 10,   // two i32 X, Y
  object_list = 11, // list of i32 package indices
  string_list = 12, // list of texts
  struct_list = 13, // list of PropertyMap
  structure = 14,   // PropertyMap
  none = 15,        // present, without a value
};

struct CurveKey {
  float time = 0;
  float value = 0;
  float arrive_tangent = 0;
  float leave_tangent = 0;
  uint8_t interpolation_mode = 0;
  uint8_t tangent_weight_mode = 0;
  friend bool operator==(const CurveKey&, const CurveKey&) = default;
};

class PropertyMap;

// Owns one nested map, copied deeply.
class StructBox {
 public:
  StructBox();
  explicit StructBox(PropertyMap map);
  StructBox(const StructBox& other);
  StructBox(StructBox&&) noexcept = default;
  StructBox& operator=(const StructBox& other);
  StructBox& operator=(StructBox&&) noexcept = default;
  ~StructBox();

  const PropertyMap& get() const { return *map_; }
  PropertyMap& get() { return *map_; }

  friend bool operator==(const StructBox& a, const StructBox& b);

 private:
  std::unique_ptr<PropertyMap> map_;
};

class PropertyValue {
 public:
  // The alternatives sit at the index of their kind code.
  using Payload = std::variant<bool, int32_t, float, std::vector<CurveKey>, int32_t, std::string,
                               std::string, std::array<float, 3>, std::array<float, 4>,
                               std::array<uint8_t, 4>, std::array<int32_t, 2>, std::vector<int32_t>,
                               std::vector<std::string>, std::vector<PropertyMap>, StructBox,
                               std::monostate>;

  // A value of kind none.
  PropertyValue();

  // A value of kind K built from the payload's constructor arguments.
  template <PropertyKind K, class... Args>
  static PropertyValue of(Args&&... args);

  PropertyKind kind() const { return static_cast<PropertyKind>(payload_.index()); }

  // The payload when the value is of kind K, otherwise null.
  template <PropertyKind K>
  const auto* get() const {
    return std::get_if<size_t(K)>(&payload_);
  }

  std::optional<bool> as_bool() const { return copy_of(get<PropertyKind::boolean>()); }
  std::optional<int32_t> as_int() const { return copy_of(get<PropertyKind::integer>()); }
  std::optional<float> as_float() const { return copy_of(get<PropertyKind::real>()); }
  std::optional<int32_t> as_object() const { return copy_of(get<PropertyKind::object>()); }
  const std::vector<CurveKey>* as_curve_keys() const { return get<PropertyKind::curve_keys>(); }
  const std::string* as_name() const { return get<PropertyKind::name>(); }
  const std::string* as_string() const { return get<PropertyKind::string>(); }
  const std::array<float, 3>* as_vector() const { return get<PropertyKind::vector>(); }
  const std::array<float, 4>* as_vector4() const { return get<PropertyKind::vector4>(); }
  const std::array<uint8_t, 4>* as_colour() const { return get<PropertyKind::colour>(); }
  const std::array<int32_t, 2>* as_int_point() const { return get<PropertyKind::int_point>(); }
  const std::vector<int32_t>* as_object_list() const { return get<PropertyKind::object_list>(); }
  const std::vector<std::string>* as_string_list() const { return get<PropertyKind::string_list>(); }
  const std::vector<PropertyMap>* as_struct_list() const { return get<PropertyKind::struct_list>(); }
  const PropertyMap* as_struct() const;

  friend bool operator==(const PropertyValue& a, const PropertyValue& b);

 private:
  template <class T>
  static std::optional<T> copy_of(const T* p) {
    return p ? std::optional<T>(*p) : std::nullopt;
  }

  Payload payload_;
};

// Properties by key: the property's name, or "{}[{}]" with the array index when the
// index is not 0. A later property with the same key replaces the earlier one.
// Iteration order is unspecified.
class PropertyMap {
 public:
  const PropertyValue* find(std::string_view key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
  }
  void set(std::string key, PropertyValue value) {
    entries_.insert_or_assign(std::move(key), std::move(value));
  }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  friend bool operator==(const PropertyMap& a, const PropertyMap& b) { return a.entries_ == b.entries_; }

 private:
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  std::unordered_map<std::string, PropertyValue, KeyHash, std::equal_to<>> entries_;
};

// Defined here, where every alternative of the payload is complete.
inline PropertyValue::PropertyValue() : payload_(std::in_place_index<size_t(PropertyKind::none)>) {}

template <PropertyKind K, class... Args>
PropertyValue PropertyValue::of(Args&&... args) {
  PropertyValue value;
  value.payload_.template emplace<size_t(K)>(std::forward<Args>(args)...);
  return value;
}

// How many lists may sit inside one another. Real packages nest a handful deep; a
// value that would nest deeper reads as kind none, so crafted data cannot exhaust the
// stack.
inline constexpr int property_nesting_limit = 64;

// Reads tags from the cursor up to and including "None" and leaves the cursor just
// after it. Absent when a tag does not read; a value that does not read is kind none.
// Each value is followed by the next tag at the value's declared end, and lists nested
// in a value (structs, struct arrays, maps) must end inside it.
std::optional<PropertyMap> read_properties(const Package& package, ByteCursor& cursor);

struct PropertyBlock {
  PropertyMap properties;
  uint64_t bytes_consumed = 0;
};

// `read_properties` from the start of `bytes` (typically an export's data).
std::optional<PropertyBlock> parse_property_block(const Package& package, std::span<const uint8_t> bytes);

// The tagged properties of an export's data; absent when they do not read.
std::optional<PropertyMap> export_properties(const Package& package, const PackageExport& entry);

}  // namespace tavorin::archive
