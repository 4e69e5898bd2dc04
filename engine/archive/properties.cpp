/*
 * Decodes a package's tagged property lists into PropertyMap values. Reader::read_list reads one
 * tag header at a time, lets read_value decode the bytes after it, then seeks to the end the
 * header declared. A value that cannot be decoded therefore becomes kind none and the list goes
 * on, while a broken header or a size past the data fails the whole list. Structs, struct arrays
 * and maps re-enter read_list one level deeper, up to property_nesting_limit, on a cursor cut at
 * the end of their own value. The functions at the end wrap a Reader for one call each.
 */
#include "archive/properties.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace tavorin::archive {

// The map sits behind a pointer because a PropertyMap holds values that can themselves hold a
// StructBox. These constructors always allocate one, which is what lets copying dereference map_
// without a check.
StructBox::StructBox() : map_(std::make_unique<PropertyMap>()) {}
StructBox::StructBox(PropertyMap map) : map_(std::make_unique<PropertyMap>(std::move(map))) {}
// A deep copy: nested structs are duplicated all the way down, so the copy and the original can be
// changed independently.
StructBox::StructBox(const StructBox& other) : map_(std::make_unique<PropertyMap>(*other.map_)) {}
StructBox& StructBox::operator=(const StructBox& other) {
  // The new map is built in full before the old one is released, so an allocation that throws
  // leaves this box as it was.
  if (this != &other) map_ = std::make_unique<PropertyMap>(*other.map_);
  return *this;
}
// Deleting through unique_ptr needs PropertyMap to be a complete type at this point.
StructBox::~StructBox() = default;

// Null for every kind but structure. Decoded maps of names to structs are stored as that kind too,
// so they are reached through here as well. The pointer is into this value and lasts no longer
// than its payload.
const PropertyMap* PropertyValue::as_struct() const {
  const auto* box = get<PropertyKind::structure>();
  return box ? &box->get() : nullptr;
}

// Compares the maps' contents, not the pointers, so separately decoded structs can be equal.
bool operator==(const StructBox& a, const StructBox& b) { return a.get() == b.get(); }

bool operator==(const PropertyValue& a, const PropertyValue& b) { return a.payload_ == b.payload_; }

namespace {

constexpr uint64_t name_bytes = 8;
constexpr uint64_t curve_key_bytes = 27;
constexpr int32_t max_curve_keys = 0x2000;
// Applies separately to a map's removed keys and to its entries.
constexpr int32_t max_map_entries = 4096;

// One property's header. Which of the later fields are filled depends on the type; the others keep
// their defaults.
struct Tag {
  NameRef name;
  NameRef type;
  // Bytes of the value after the header. read_tag refuses negative sizes, so the unsigned casts in
  // read_list cannot wrap.
  int32_t size = 0;
  int32_t array_index = 0;
  NameRef struct_name;  // StructProperty
  NameRef inner_type;   // ArrayProperty, SetProperty
  NameRef key_type;     // MapProperty
  NameRef value_type;   // MapProperty
  // A bool has its value in the header itself, so read_value takes it from here and reads nothing
  // from the cursor.
  bool bool_value = false;
};

// The struct types that are stepped over rather than decoded, as single values and as
// array elements.
bool is_skipped_struct(const NameRef& name) {
  for (std::string_view skipped : {"Box", "Box2D", "Guid", "Plane", "Matrix", "IntVector", "Vector2D",
                                   "SoftObjectPath", "SoftClassPath", "GameplayTagContainer"}) {
    if (name.is(skipped)) return true;
  }
  return false;
}

// Differs from the single-value list: Vector, Quat, Color and others that read_struct decodes are
// skipped here, because the array path has no reader for their fixed layouts and would take their
// raw numbers for tags.
bool is_skipped_array_struct(const NameRef& name) {
  for (std::string_view skipped : {"Box", "Quat", "Guid", "Color", "Vector", "Rotator", "Vector4",
                                   "Vector2D", "IntPoint", "LinearColor"}) {
    if (name.is(skipped)) return true;
  }
  return false;
}

bool is_string_type(const NameRef& type) {
  return type.is("StrProperty") || type.is("SoftObjectProperty") || type.is("AssetObjectProperty");
}

class Reader {
 public:
  // The two GUID flags hold from a given file version upwards. The build layout needs exactly one
  // version, and in any other the types with a fixed build layout go through the ordinary
  // tagged-list path.
  explicit Reader(const Package& package)
      : package_(package),
        struct_guid_(package.file_version >= file_version_struct_guid),
        property_guid_(package.file_version >= file_version_property_guid),
        build_layout_(package.file_version == file_version_build) {}

  // One tagged list, nested `depth` lists deep.
  std::optional<PropertyMap> read_list(ByteCursor& cursor, int depth) {
    PropertyMap map;
    std::string key;
    for (;;) {
      auto tag = read_tag(cursor);
      if (!tag) return std::nullopt;
      if (tag->name.is("None")) return map;
      uint64_t value_start = cursor.position();
      // Without this check the seek below could leave the data. With 100 bytes left and a declared
      // size of 120 there is no place to look for the next tag, so the list fails.
      if (uint64_t(tag->size) > cursor.remaining()) return std::nullopt;
      PropertyValue value = read_value(*tag, cursor, value_start + uint64_t(tag->size), depth);
      // The next tag follows the value's declared size, whatever the value reader took.
      cursor.seek(value_start + uint64_t(tag->size));
      key.clear();
      tag->name.append_to(key);
      // Elements of a fixed-size array arrive as separate tags sharing one name. Index 0 keeps the
      // plain name and the others get a suffix, so "Slot" with index 2 becomes "Slot[2]". The
      // 16-byte buffer holds any int32, which takes at most 11 characters.
      if (tag->array_index != 0) {
        char buffer[16];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, tag->array_index);
        (void)ec;
        key.push_back('[');
        key.append(buffer, end);
        key.push_back(']');
      }
      map.set(key, std::move(value));
    }
  }

 private:
  // Reads a tag's header. When the name is "None" nothing after it is read.
  std::optional<Tag> read_tag(ByteCursor& cursor) {
    Tag tag;
    auto name = read_name_ref(package_, cursor);
    if (!name) return std::nullopt;
    tag.name = *name;
    if (tag.name.is("None")) return tag;
    auto type = read_name_ref(package_, cursor);
    auto size = cursor.read_i32();
    if (!type || !size || *size < 0) return std::nullopt;
    auto array_index = cursor.read_i32();
    if (!array_index) return std::nullopt;
    tag.type = *type;
    tag.size = *size;
    tag.array_index = *array_index;
    if (tag.type.is("StructProperty")) {
      auto struct_name = read_name_ref(package_, cursor);
      if (!struct_name) return std::nullopt;
      tag.struct_name = *struct_name;
      if (struct_guid_ && !cursor.skip(guid_bytes)) return std::nullopt;
    } else if (tag.type.is("BoolProperty")) {
      auto value = cursor.read_u8();
      if (!value) return std::nullopt;
      tag.bool_value = *value != 0;
    } else if (tag.type.is("ByteProperty") || tag.type.is("EnumProperty")) {
      // The enum's name is not kept, but it has to be consumed or the value would start 8 bytes
      // early.
      if (!read_name_ref(package_, cursor)) return std::nullopt;  // enum name
    } else if (tag.type.is("ArrayProperty") || tag.type.is("SetProperty")) {
      auto inner = read_name_ref(package_, cursor);
      if (!inner) return std::nullopt;
      tag.inner_type = *inner;
    } else if (tag.type.is("MapProperty")) {
      auto key_type = read_name_ref(package_, cursor);
      if (!key_type) return std::nullopt;
      auto value_type = read_name_ref(package_, cursor);
      if (!value_type) return std::nullopt;
      tag.key_type = *key_type;
      tag.value_type = *value_type;
    }
    // The optional GUID comes after the type's own fields, so it can only be skipped once they
    // have been read.
    if (property_guid_ && !skip_optional_guid(cursor)) return std::nullopt;
    return tag;
  }

  // One byte tells whether a GUID follows; zero means the header ends here. False means the bytes
  // ran out.
  static bool skip_optional_guid(ByteCursor& cursor) {
    auto has_guid = cursor.read_u8();
    if (!has_guid) return false;
    return *has_guid == 0 || cursor.skip(guid_bytes);
  }

  std::optional<std::string> read_name_text(ByteCursor& cursor) {
    auto ref = read_name_ref(package_, cursor);
    if (!ref) return std::nullopt;
    return ref->text();
  }

  // The value of `tag`, read from the cursor at the value's first byte; `end` is the
  // position just after the value's declared size. Anything that does not read gives
  // kind none.
  PropertyValue read_value(const Tag& tag, ByteCursor& cursor, uint64_t end, int depth) {
    const NameRef& type = tag.type;
    if (type.is("IntProperty")) return number<PropertyKind::integer>(cursor.read_i32());
    if (type.is("FloatProperty")) return number<PropertyKind::real>(cursor.read_f32());
    if (type.is("ObjectProperty")) return number<PropertyKind::object>(cursor.read_i32());
    if (type.is("BoolProperty")) return PropertyValue::of<PropertyKind::boolean>(tag.bool_value);
    if (type.is("ByteProperty")) {
      // A byte property of size 8 holds a name reference, the enum value's name; otherwise its
      // value is a plain number in one byte.
      if (tag.size == 8) return text<PropertyKind::name>(read_name_text(cursor));
      auto byte = cursor.read_u8();
      return byte ? PropertyValue::of<PropertyKind::integer>(int32_t(*byte)) : PropertyValue();
    }
    if (type.is("NameProperty")) return text<PropertyKind::name>(read_name_text(cursor));
    if (is_string_type(type)) return text<PropertyKind::string>(read_fstring(cursor));
    if (type.is("TextProperty")) return read_text(cursor);
    if (type.is("StructProperty")) return read_struct(tag, cursor, end, depth);
    if (type.is("ArrayProperty")) return read_array(tag, cursor, end, depth);
    if (type.is("MapProperty")) {
      ByteCursor value = within_value(cursor, end);
      return read_map(tag, value, depth);
    }
    return {};
  }

  // Lists nested in a value are read from the value's own bytes. A nested list that
  // ran on into the bytes after its value would read them again at every level, which
  // crafted data can turn into work exponential in the nesting depth.
  static ByteCursor within_value(const ByteCursor& cursor, uint64_t end) {
    // Only the tail is cut and the start stays, so positions in the new cursor still compare
    // directly with `end`. read_list has already checked that `end` lies within the data. The
    // caller's own cursor does not move.
    return ByteCursor(cursor.bytes().first(end), cursor.position());
  }

  // Turns a failed read into kind none, so read_value can pass a cursor's result straight on.
  template <PropertyKind K, class T>
  static PropertyValue number(std::optional<T> value) {
    return value ? PropertyValue::of<K>(*value) : PropertyValue();
  }

  template <PropertyKind K>
  static PropertyValue text(std::optional<std::string> value) {
    return value ? PropertyValue::of<K>(std::move(*value)) : PropertyValue();
  }

  // Handles two text histories: -1, an optional plain string, and 0, where namespace and key
  // precede the string that is kept. Other histories give none.
  static PropertyValue read_text(ByteCursor& cursor) {
    if (!cursor.read_u32()) return {};  // flags
    auto history = cursor.read_i8();
    if (!history) return {};
    if (*history == -1) {
      // A 32-bit flag; zero means no string follows, and the value is none rather than an empty
      // string.
      auto has_string = cursor.read_i32();
      if (!has_string || *has_string == 0) return {};
      return text<PropertyKind::string>(read_fstring(cursor));
    }
    if (*history == 0) {
      if (!read_fstring(cursor) || !read_fstring(cursor)) return {};  // namespace, key
      return text<PropertyKind::string>(read_fstring(cursor));
    }
    return {};
  }

  // All or nothing: if the bytes run out at the third of four numbers, the first two are dropped
  // too.
  template <size_t N, class T>
  static std::optional<std::array<T, N>> read_numbers(ByteCursor& cursor) {
    std::array<T, N> out;
    for (auto& v : out) {
      std::optional<T> read;
      if constexpr (std::is_same_v<T, float>) {
        read = cursor.read_f32();
      } else {
        read = cursor.read_i32();
      }
      if (!read) return std::nullopt;
      v = *read;
    }
    return out;
  }

  // Fixed layouts are matched by name first; a name that is neither one of these nor skipped is
  // read as a nested tagged list.
  PropertyValue read_struct(const Tag& tag, ByteCursor& cursor, uint64_t end, int depth) {
    const NameRef& name = tag.struct_name;
    if (name.is("Vector") || name.is("Rotator")) {
      auto v = read_numbers<3, float>(cursor);
      return v ? PropertyValue::of<PropertyKind::vector>(*v) : PropertyValue();
    }
    if (name.is("Quat") || name.is("LinearColor") || name.is("Vector4")) {
      auto v = read_numbers<4, float>(cursor);
      return v ? PropertyValue::of<PropertyKind::vector4>(*v) : PropertyValue();
    }
    if (name.is("Color")) {
      if (tag.size != 4) return {};
      auto bgra = cursor.read_bytes(4);
      if (!bgra) return {};
      auto& b = *bgra;
      // Stored as blue, green, red, alpha and returned as red, green, blue, alpha: bytes 10 20 30
      // 40 become {30, 20, 10, 40}.
      return PropertyValue::of<PropertyKind::colour>(std::array<uint8_t, 4>{b[2], b[1], b[0], b[3]});
    }
    if (name.is("IntPoint")) {
      auto v = read_numbers<2, int32_t>(cursor);
      return v ? PropertyValue::of<PropertyKind::int_point>(*v) : PropertyValue();
    }
    if (name.is("ColorMaterialInput") && build_layout_) {
      return read_color_material_input(cursor.bytes().subspan(cursor.position(), end - cursor.position()));
    }
    if (is_skipped_struct(name)) return {};
    // Past the limit the struct becomes none, which bounds the recursion on the stack while the
    // enclosing list still reads on.
    if (depth + 1 > property_nesting_limit) return {};
    ByteCursor value = within_value(cursor, end);
    auto nested = read_list(value, depth + 1);
    return nested ? PropertyValue::of<PropertyKind::structure>(std::move(*nested)) : PropertyValue();
  }

  // A material input with a fixed layout that fills its value exactly.
  PropertyValue read_color_material_input(std::span<const uint8_t> bytes) {
    if (bytes.size() < 4) return {};
    ByteCursor cursor(bytes);
    PropertyMap map;
    auto output_index = cursor.read_i32();
    if (!output_index) return {};
    map.set("OutputIndex", PropertyValue::of<PropertyKind::integer>(*output_index));
    auto input_name = read_fstring(cursor);
    if (!input_name) return {};
    map.set("InputName", PropertyValue::of<PropertyKind::string>(std::move(*input_name)));
    // Stored one after another in exactly this order, each as a 32-bit integer.
    for (const char* mask : {"Mask", "MaskR", "MaskG", "MaskB", "MaskA"}) {
      auto value = cursor.read_i32();
      if (!value) return {};
      map.set(mask, PropertyValue::of<PropertyKind::integer>(*value));
    }
    auto expression = read_name_text(cursor);
    if (!expression) return {};
    map.set("ExpressionName", PropertyValue::of<PropertyKind::name>(std::move(*expression)));
    auto use_constant = cursor.read_u32();
    // A flag other than 0 or 1 shows that the bytes do not follow this layout, so the whole value
    // is refused.
    if (!use_constant || *use_constant > 1) return {};
    map.set("UseConstant", PropertyValue::of<PropertyKind::boolean>(*use_constant == 1));
    auto constant = cursor.read_bytes(4);
    // Leftover bytes also mean another layout, so nothing decoded so far is returned.
    if (!constant || cursor.remaining() != 0) return {};
    auto& c = *constant;
    // The same blue-first order as Color, scaled to 0..1: bytes 0 0 255 255 give {1, 0, 0, 1}, an
    // opaque red.
    map.set("Constant", PropertyValue::of<PropertyKind::vector4>(std::array<float, 4>{
                            c[2] / 255.0f, c[1] / 255.0f, c[0] / 255.0f, c[3] / 255.0f}));
    return PropertyValue::of<PropertyKind::structure>(std::move(map));
  }

  PropertyValue read_array(const Tag& tag, ByteCursor& cursor, uint64_t end, int depth) {
    auto count = cursor.read_i32();
    if (!count) return {};
    const NameRef& inner = tag.inner_type;
    if (is_string_type(inner)) {
      std::vector<std::string> list;
      // Every string takes at least its 4-byte length.
      list.reserve(size_t(std::clamp<int64_t>(*count, 0, int64_t(cursor.remaining() / 4))));
      for (int32_t i = 0; i < *count; ++i) {
        auto s = read_fstring(cursor);
        if (!s) return {};
        list.push_back(std::move(*s));
      }
      return PropertyValue::of<PropertyKind::string_list>(std::move(list));
    }
    if (inner.is("ObjectProperty")) {
      // Each index takes 4 bytes, so this check both bounds the allocation and guarantees that the
      // unchecked dereference in the loop below has a value.
      if (*count > 0 && uint64_t(*count) > cursor.remaining() / 4) return {};
      std::vector<int32_t> list(static_cast<size_t>(std::max(*count, 0)));
      for (auto& index : list) index = *cursor.read_i32();
      return PropertyValue::of<PropertyKind::object_list>(std::move(list));
    }
    if (inner.is("StructProperty")) {
      ByteCursor value = within_value(cursor, end);
      return read_struct_array(*count, value, end, depth);
    }
    return {};
  }

  PropertyValue read_struct_array(int32_t count, ByteCursor& cursor, uint64_t end, int depth) {
    if (count < 0) return {};
    // The inner tag describes every element.
    if (!read_name_ref(package_, cursor) || !read_name_ref(package_, cursor)) return {};
    if (!cursor.read_i32() || !cursor.read_i32()) return {};  // size, array index
    auto struct_name = read_name_ref(package_, cursor);
    if (!struct_name) return {};
    if (struct_guid_ && !cursor.skip(guid_bytes)) return {};
    if (property_guid_ && !skip_optional_guid(cursor)) return {};

    if (struct_name->is("RichCurveKey") && build_layout_) {
      // The subtraction is unsigned and would wrap to a huge number if the position were past
      // `end`.
      uint64_t left = end > cursor.position() ? end - cursor.position() : 0;
      // Widened to 64 bits before multiplying. Ten keys need 270 bytes; with 269 left the whole
      // array is none.
      if (count > max_curve_keys || uint64_t(count) * curve_key_bytes > left) return {};
      std::vector<CurveKey> keys(static_cast<size_t>(count));
      for (auto& key : keys) {
        // Fits: the count was checked against the value's bytes, which lie in the data.
        auto b = *cursor.read_bytes(curve_key_bytes);
        // The floats start at odd offsets such as 3 and 7, so they are copied out rather than read
        // through a float pointer. The last one used ends at byte 23 of 27.
        auto f32_at = [&](size_t at) {
          float f;
          std::memcpy(&f, b.data() + at, 4);
          return f;
        };
        key.interpolation_mode = b[0];
        key.tangent_weight_mode = b[2];
        key.time = f32_at(3);
        key.value = f32_at(7);
        key.arrive_tangent = f32_at(11);
        key.leave_tangent = f32_at(19);
      }
      return PropertyValue::of<PropertyKind::curve_keys>(std::move(keys));
    }
    if (is_skipped_array_struct(*struct_name)) return {};
    if (depth + 1 > property_nesting_limit) return {};
    // Every element ends with at least the 8-byte "None". The list grows as elements
    // read: reserving here would repeat at every nesting level over the same bytes.
    if (uint64_t(count) > cursor.remaining() / name_bytes) return {};
    std::vector<PropertyMap> elements;
    for (int32_t i = 0; i < count; ++i) {
      auto element = read_list(cursor, depth + 1);
      // Elements follow each other with no length of their own, so once one fails the start of the
      // next is unknown and the whole array becomes none.
      if (!element) return {};
      elements.push_back(std::move(*element));
    }
    return PropertyValue::of<PropertyKind::struct_list>(std::move(elements));
  }

  // Only maps of names to structs are decoded.
  PropertyValue read_map(const Tag& tag, ByteCursor& cursor, int depth) {
    if (!tag.key_type.is("NameProperty") || !tag.value_type.is("StructProperty")) return {};
    if (depth + 1 > property_nesting_limit) return {};
    // The removed keys come before the real entries and are stepped over. Each is an 8-byte name,
    // hence the size / 8 bound.
    auto removed = cursor.read_i32();
    if (!removed || *removed < 0 || *removed > max_map_entries || *removed > tag.size / 8) return {};
    for (int32_t i = 0; i < *removed; ++i) {
      if (!read_name_ref(package_, cursor)) return {};
    }
    auto count = cursor.read_i32();
    // An entry takes at least 16 bytes, an 8-byte key and the 8-byte "None" of an empty struct, so
    // a value of 64 bytes can hold at most 4.
    if (!count || *count < 0 || *count > max_map_entries || *count > tag.size / 16) return {};
    PropertyMap map;
    for (int32_t i = 0; i < *count; ++i) {
      auto key = read_name_text(cursor);
      if (!key) return {};
      auto value = read_list(cursor, depth + 1);
      if (!value) return {};
      // Each entry becomes a property named by its key, so the finished map looks to callers like
      // a struct whose fields are all structs.
      map.set(std::move(*key), PropertyValue::of<PropertyKind::structure>(std::move(*value)));
    }
    return PropertyValue::of<PropertyKind::structure>(std::move(map));
  }

  // Held by reference, so the package must outlive the Reader; the functions below create one only
  // for the length of a call.
  const Package& package_;
  bool struct_guid_;
  bool property_guid_;
  bool build_layout_;
};

}  // namespace

// Starts at depth 0. On success the cursor is just after the closing "None"; on failure it stays
// wherever reading stopped.
std::optional<PropertyMap> read_properties(const Package& package, ByteCursor& cursor) {
  return Reader(package).read_list(cursor, 0);
}

// Keeps only the properties; callers that also need to know where the list ended use
// parse_property_block.
std::optional<PropertyMap> export_properties(const Package& package, const PackageExport& entry) {
  auto block = parse_property_block(package, export_data(package, entry));
  if (!block) return std::nullopt;
  return std::move(block->properties);
}

std::optional<PropertyBlock> parse_property_block(const Package& package, std::span<const uint8_t> bytes) {
  ByteCursor cursor(bytes);
  auto properties = read_properties(package, cursor);
  if (!properties) return std::nullopt;
  // The position counts from the start of `bytes` and is the first byte after the list, where data
  // following the properties begins.
  return PropertyBlock{std::move(*properties), cursor.position()};
}

}  // namespace tavorin::archive
