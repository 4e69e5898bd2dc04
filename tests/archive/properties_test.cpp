/*
 * Writes lists of tagged properties with the fixture writers and checks what parse_property_block
 * and read_properties make of them. The tables of cases go through check_values, which sets one
 * value between two integers. Two kinds of failure are kept apart: a value that cannot be decoded
 * reads as none and the list goes on after its declared size, while a broken tag fails the whole
 * list. The later tests cover keys, tag layouts by file version, the nesting limit and the lists
 * of whole sample packages.
 */
#include "archive/properties.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixtures/package_writer.hpp"

namespace tavorin::archive {
namespace {

using fixtures::ByteWriter;
using fixtures::ColorMaterialInputBytes;
using fixtures::CurveKeyBytes;
using fixtures::PackageLayout;
using fixtures::PackageWriter;
using fixtures::PropertyWriter;
using K = PropertyKind;

// Reads `list` against a package that holds its names, as written by `writer`.
std::optional<PropertyBlock> read_list(const PackageWriter& writer, std::span<const uint8_t> list) {
  // The package is written only now, after the caller has finished its list, because the list
  // refers to names by their place in the writer's table and the header must hold them all.
  auto files = writer.write();
  auto package = parse_package_summary(files.header, files.exports, {});
  // Throws instead of returning nullopt, since several tests expect nullopt for a broken list and
  // would otherwise pass on a fixture that does not parse.
  if (!package) throw std::runtime_error("fixture package does not parse");
  return parse_property_block(*package, list);
}

PackageWriter writer_for(int32_t file_version) {
  PackageLayout layout;
  layout.file_version = file_version;
  return PackageWriter(layout);
}

PropertyMap struct_of(std::initializer_list<std::pair<const char*, PropertyValue>> entries) {
  PropertyMap map;
  for (const auto& [key, value] : entries) map.set(key, value);
  return map;
}

struct ValueCase {
  const char* what;
  std::function<void(PropertyWriter&)> write;  // writes the property "Value"
  PropertyValue expected;
  // Cases run at 510 unless they set this; the one that needs an older layout gives 504.
  int32_t file_version = 510;
};

// Each case writes one property named Value between two others; the value must read
// as expected and the next tag must be found at the value's declared end.
void check_values(const std::vector<ValueCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto writer = writer_for(c.file_version);
    auto list = writer.properties();
    list.integer("Before", 1);
    c.write(list);
    list.integer("After", 2).end();
    auto block = read_list(writer, list.bytes());
    ASSERT_TRUE(block);
    // The count includes the closing "None", so the whole written list must be used up, also when
    // the value in the middle was only stepped over.
    EXPECT_EQ(block->bytes_consumed, list.bytes().size());
    const auto& map = block->properties;
    // A value that reads as none still keeps its key, so the map has three entries in every case.
    ASSERT_EQ(map.size(), 3u);
    ASSERT_TRUE(map.find("Value"));
    EXPECT_EQ(map.find("Value")->kind(), c.expected.kind());
    EXPECT_TRUE(*map.find("Value") == c.expected);
    ASSERT_TRUE(map.find("After"));
    EXPECT_EQ(map.find("After")->as_int(), 2);
  }
}

// The kind is named explicitly because the argument alone does not settle it: a std::string can be
// a string or a name, and an int an integer or an object index.
template <PropertyKind Kind, class... Args>
PropertyValue value(Args&&... args) {
  return PropertyValue::of<Kind>(std::forward<Args>(args)...);
}

// A default-constructed value has the kind none, the expected result wherever a value is stepped
// over instead of decoded.
const PropertyValue none;

TEST(TaggedProperties, ScalarsNamesAndStrings) {
  // Only the first byte counts, giving 7. Read as one little-endian 16-bit number, the two would
  // give 7 + 9 * 256 = 2311.
  const uint8_t two_bytes[] = {7, 9};
  check_values({
      {"int", [](auto& p) { p.integer("Value", -5); }, value<K::integer>(-5)},
      {"float", [](auto& p) { p.real("Value", 2.5f); }, value<K::real>(2.5f)},
      {"object", [](auto& p) { p.object("Value", -3); }, value<K::object>(-3)},
      {"bool true in the tag, size 0", [](auto& p) { p.boolean("Value", true); }, value<K::boolean>(true)},
      {"bool false", [](auto& p) { p.boolean("Value", false); }, value<K::boolean>(false)},
      {"byte of size 1", [](auto& p) { p.byte("Value", 200); }, value<K::integer>(200)},
      {"byte of size 2 reads its first byte",
       [&](auto& p) {
         // A byte property's tag names its enum between the common tag fields and the value.
         // "None" there means a plain number, and the reader has to get past that name before it
         // reaches the two bytes.
         auto extras = p.name_bytes("None");
         p.raw("Value", "ByteProperty", extras.bytes, two_bytes);
       },
       value<K::integer>(7)},
      {"byte of size 8 is the enum value's name",
       [](auto& p) { p.enumerator("Value", "EBlendMode", "EBlendMode::BLEND_Masked"); },
       value<K::name>(std::string("EBlendMode::BLEND_Masked"))},
      {"name with a number", [](auto& p) { p.name_value("Value", "Rock_2"); }, value<K::name>(std::string("Rock_2"))},
      {"string", [](auto& p) { p.string("Value", "hello"); }, value<K::string>(std::string("hello"))},
      {"non-Latin string", [](auto& p) { p.string("Value", "\xE2\x98\x83 snow"); },
       value<K::string>(std::string("\xE2\x98\x83 snow"))},
      {"soft object path", [](auto& p) { p.string("Value", "/Game/A.A", "SoftObjectProperty"); },
       value<K::string>(std::string("/Game/A.A"))},
      {"asset object path", [](auto& p) { p.string("Value", "/Game/B.B", "AssetObjectProperty"); },
       value<K::string>(std::string("/Game/B.B"))},
      {"text with history 0 gives its source", [](auto& p) { p.text("Value", "Menu", "Key1", "Play"); },
       value<K::string>(std::string("Play"))},
      {"culture-invariant text", [](auto& p) { p.invariant_text("Value", "Fixed"); },
       value<K::string>(std::string("Fixed"))},
      {"culture-invariant text without a string", [](auto& p) { p.invariant_text("Value", std::nullopt); }, none},
      {"text of another history", [](auto& p) { p.text_history("Value", 3, std::vector<uint8_t>(12, 0)); }, none},
      {"enum property", [&](auto& p) {
         // The value is a readable name, just like that of the 8-byte ByteProperty above, yet
         // EnumProperty is expected to give none: the type in the tag decides, not the bytes.
         auto extras = p.name_bytes("EThing");
         p.raw("Value", "EnumProperty", extras.bytes, p.name_bytes("EThing::A").bytes);
       },
       none},
      {"set property", [&](auto& p) {
         // The element type is part of the tag and not of the 8 value bytes, so it has to be
         // consumed even though the set itself is not decoded.
         auto extras = p.name_bytes("IntProperty");
         p.raw("Value", "SetProperty", extras.bytes, std::vector<uint8_t>(8, 0));
       },
       none},
      {"unknown type", [](auto& p) { p.raw("Value", "DelegateProperty", {}, std::vector<uint8_t>(12, 1)); }, none},
  });
}

TEST(TaggedProperties, Structs) {
  // A colour takes exactly 4 bytes. With 5 the value is refused instead of read from its first 4.
  const uint8_t five_bytes[] = {1, 2, 3, 4, 5};
  // Holds the floats 1.0 and 2.0 in little-endian order. The data is well formed, so none comes
  // from the struct's name and not from bad bytes.
  const uint8_t eight_bytes[] = {0, 0, 128, 63, 0, 0, 0, 64};
  check_values({
      {"vector", [](auto& p) { p.vector("Value", "Vector", {1, 2, 3}); },
       value<K::vector>(std::array<float, 3>{1, 2, 3})},
      {"rotator", [](auto& p) { p.vector("Value", "Rotator", {0, 90, 180}); },
       value<K::vector>(std::array<float, 3>{0, 90, 180})},
      {"quat", [](auto& p) { p.vector4("Value", "Quat", {0, 0, 0, 1}); },
       value<K::vector4>(std::array<float, 4>{0, 0, 0, 1})},
      {"linear colour", [](auto& p) { p.vector4("Value", "LinearColor", {0.5f, 1, 0, 1}); },
       value<K::vector4>(std::array<float, 4>{0.5f, 1, 0, 1})},
      {"vector4", [](auto& p) { p.vector4("Value", "Vector4", {1, 2, 3, 4}); },
       value<K::vector4>(std::array<float, 4>{1, 2, 3, 4})},
      {"colour stored as B, G, R, A", [](auto& p) { p.colour("Value", {10, 20, 30, 40}); },
       value<K::colour>(std::array<uint8_t, 4>{10, 20, 30, 40})},
      {"colour of 5 bytes", [&](auto& p) { p.struct_bytes("Value", "Color", five_bytes); }, none},
      {"int point", [](auto& p) { p.int_point("Value", -4, 9); }, value<K::int_point>(std::array<int32_t, 2>{-4, 9})},
      {"vector 2D is stepped over", [&](auto& p) { p.struct_bytes("Value", "Vector2D", eight_bytes); }, none},
      {"guid is stepped over", [](auto& p) { p.struct_bytes("Value", "Guid", std::vector<uint8_t>(16, 7)); }, none},
      {"box is stepped over", [](auto& p) { p.struct_bytes("Value", "Box", std::vector<uint8_t>(25, 0)); }, none},
      {"nested struct",
       [](auto& p) {
         // The inner writer shares the outer one's name table and file version; with a table of
         // its own, its name indices would point at other names once the bytes are embedded.
         PropertyWriter inner(p.names(), p.file_version());
         inner.integer("A", 1).vector("B", "Vector", {1, 1, 1}).end();
         p.structure("Value", "BodyInstance", inner);
       },
       value<K::structure>(struct_of({{"A", value<K::integer>(1)},
                                      {"B", value<K::vector>(std::array<float, 3>{1, 1, 1})}}))},
      {"nested struct cut short",
       [](auto& p) {
         PropertyWriter inner(p.names(), p.file_version());
         inner.integer("A", 1);  // no "None": the nested list runs into the outer tags
         const auto& bytes = inner.bytes();
         // Cuts into the 4-byte integer of "A". The missing bytes could be taken from the outer
         // "After" tag that follows, so none shows that the nested reader stops at the value's
         // declared end.
         p.struct_bytes("Value", "BodyInstance", std::span(bytes).first(bytes.size() - 2));
       },
       none},
      {"struct of a name with a number is a nested list",
       [](auto& p) {
         // The number suffix is part of the struct's name, so "Vector_0" does not count as the
         // native "Vector" of three floats. Its list holds only the end marker and gives an empty
         // structure, which is a different result from none.
         PropertyWriter inner(p.names(), p.file_version());
         inner.end();
         p.structure("Value", "Vector_0", inner);
       },
       value<K::structure>(PropertyMap{})},
  });
}

TEST(TaggedProperties, ColorMaterialInput) {
  ColorMaterialInputBytes input;
  input.output_index = 0;
  input.input_name = "Base";
  // In order, these become Mask, MaskR, MaskG, MaskB and MaskA in the expected structure.
  input.masks = {1, 1, 1, 1, 0};
  input.expression_name = "VectorParameter_3";
  input.use_constant = 1;
  // Stored as blue, green, red, alpha and expected as red, green, blue, alpha scaled by 1/255: 255
  // gives 1.0, 102 gives 0.4, 51 gives 0.2 and 0 stays 0.
  input.constant_bgra = {51, 102, 255, 0};
  auto expected = value<K::structure>(struct_of({
      {"OutputIndex", value<K::integer>(0)},
      {"InputName", value<K::string>(std::string("Base"))},
      {"Mask", value<K::integer>(1)},
      {"MaskR", value<K::integer>(1)},
      {"MaskG", value<K::integer>(1)},
      {"MaskB", value<K::integer>(1)},
      {"MaskA", value<K::integer>(0)},
      {"ExpressionName", value<K::name>(std::string("VectorParameter_3"))},
      {"UseConstant", value<K::boolean>(true)},
      {"Constant", value<K::vector4>(std::array<float, 4>{1.0f, 102 / 255.0f, 51 / 255.0f, 0.0f})},
  }));
  auto use_constant_2 = input;
  // The flag must be 0 or 1. A 2 is not taken as true; it makes the whole value none.
  use_constant_2.use_constant = 2;
  check_values({
      {"fixed layout", [&](auto& p) { p.color_material_input("Value", input); }, expected},
      {"use-constant above 1", [&](auto& p) { p.color_material_input("Value", use_constant_2); }, none},
      {"bytes left over",
       [&](auto& p) {
         PropertyWriter scratch(p.names(), p.file_version());
         scratch.color_material_input("X", input);
         // Take the value bytes of the scratch tag and add one.
         auto bytes = scratch.bytes();
         // Sizes in stored order: output index 4, input name 9 (a 4-byte length, "Base" and its
         // NUL), five masks 20, expression name 8, use-constant 4 and colour 4, together 49 bytes.
         // The value is the last part of its tag, so it can be cut from the end.
         size_t value_size = 4 + 9 + 20 + 8 + 4 + 4;
         std::vector<uint8_t> value(bytes.end() - long(value_size), bytes.end());
         // With 50 bytes all the fields still read, but one byte is left over. The fixed layout
         // has to fill the value exactly, so the result is none.
         value.push_back(0);
         p.struct_bytes("Value", "ColorMaterialInput", value);
       },
       none},
      {"shorter than 4 bytes", [](auto& p) { p.struct_bytes("Value", "ColorMaterialInput", std::vector<uint8_t>(3, 0)); },
       none},
      {"a field past the value's end",
       [](auto& p) {
         // An input name longer than the value.
         ByteWriter v;
         v.i32(0);
         // The name claims 100 bytes while only 20 follow inside the value. Later tags lie behind
         // them in the list, and the reader must not borrow from those.
         v.i32(100);
         v.zeros(20);
         p.struct_bytes("Value", "ColorMaterialInput", v.bytes);
       },
       none},
      {"before file version 510 it is a nested list",
       [](auto& p) {
         // At version 504 the same struct name stands for an ordinary nested list, so the fixed
         // layout has to be chosen by file version as well as by name.
         PropertyWriter inner(p.names(), p.file_version());
         inner.integer("OutputIndex", 4).end();
         p.structure("Value", "ColorMaterialInput", inner);
       },
       value<K::structure>(struct_of({{"OutputIndex", value<K::integer>(4)}})), 504},
  });
}

TEST(TaggedProperties, Arrays) {
  const int32_t indices[] = {1, -2, 0};
  const std::string strings[] = {"a", "", "\xC3\xA9"};
  // The second byte (9) and the floats 99 and 98 are markers for fields that the decoded key
  // drops. A reader that is off by one field would let one of them show up in the result.
  const CurveKeyBytes keys[] = {
      {1, 9, 2, 0.0f, 10.0f, 0.5f, 99.0f, -0.5f, 98.0f},
      {0, 9, 0, 1.0f, 20.0f, 0.0f, 99.0f, 0.0f, 98.0f},
      {3, 9, 1, 2.5f, -1.0f, 1.5f, 99.0f, 2.5f, 98.0f},
  };
  // The order differs from the stored one: the four kept floats come first, then the first and
  // third byte. The first key's bytes 1 and 2 therefore end up last.
  const std::vector<CurveKey> decoded = {
      {0.0f, 10.0f, 0.5f, -0.5f, 1, 2},
      {1.0f, 20.0f, 0.0f, 0.0f, 0, 0},
      {2.5f, -1.0f, 1.5f, 2.5f, 3, 1},
  };
  // A count of 2 followed by 1.0 and 2.0. The array is sound and is stepped over only because its
  // element type is FloatProperty.
  const uint8_t float_array[] = {2, 0, 0, 0, 0, 0, 128, 63, 0, 0, 0, 64};
  // A count of -1 in little-endian order. String and object arrays read it as an empty list,
  // whereas an array of structs with the same count gives none.
  const uint8_t negative_count[] = {0xFF, 0xFF, 0xFF, 0xFF};
  check_values({
      {"objects", [&](auto& p) { p.object_array("Value", indices); },
       value<K::object_list>(std::vector<int32_t>{1, -2, 0})},
      {"strings", [&](auto& p) { p.string_array("Value", strings); },
       value<K::string_list>(std::vector<std::string>{"a", "", "\xC3\xA9"})},
      {"soft object paths", [&](auto& p) { p.string_array("Value", strings, "SoftObjectProperty"); },
       value<K::string_list>(std::vector<std::string>{"a", "", "\xC3\xA9"})},
      {"negative string count is empty",
       [&](auto& p) { p.raw("Value", "ArrayProperty", p.name_bytes("StrProperty").bytes, negative_count); },
       value<K::string_list>(std::vector<std::string>{})},
      {"negative object count is empty",
       [&](auto& p) { p.raw("Value", "ArrayProperty", p.name_bytes("ObjectProperty").bytes, negative_count); },
       value<K::object_list>(std::vector<int32_t>{})},
      {"object count beyond the data", [&](auto& p) {
         ByteWriter v;
         // At 4 bytes each, 2^30 indices take 2^32 bytes, a product that wraps to 0 in 32 bits.
         // The count must be held against the bytes present without such a wrap, and before memory
         // is set aside for it.
         v.i32(1 << 30);
         v.i32(5);
         p.raw("Value", "ArrayProperty", p.name_bytes("ObjectProperty").bytes, v.bytes);
       },
       none},
      {"string count beyond the data", [&](auto& p) {
         ByteWriter v;
         // Only one string follows the largest possible count. The result is none, not a list with
         // the one string that could be read.
         v.i32(INT32_MAX);
         v.fstring("x");
         p.raw("Value", "ArrayProperty", p.name_bytes("StrProperty").bytes, v.bytes);
       },
       none},
      {"floats are stepped over",
       [&](auto& p) { p.raw("Value", "ArrayProperty", p.name_bytes("FloatProperty").bytes, float_array); }, none},
      {"curve keys", [&](auto& p) { p.curve_keys("Value", keys); }, value<K::curve_keys>(decoded)},
      {"no curve keys", [&](auto& p) { p.curve_keys("Value", std::span<const CurveKeyBytes>()); },
       value<K::curve_keys>(std::vector<CurveKey>{})},
      {"9000 curve keys", [&](auto& p) {
         // All 9000 * 27 = 243000 bytes are there, 27 being three single bytes and six floats per
         // key. Only the limit on the count can turn this array down.
         p.struct_array_bytes("Value", "RichCurveKey", 9000, std::vector<uint8_t>(9000 * 27, 0));
       },
       none},
      {"8192 curve keys", [&](auto& p) {
         // The largest count tested that is still accepted. All-zero bytes decode to default keys,
         // so the expected list needs no data of its own.
         p.struct_array_bytes("Value", "RichCurveKey", 8192, std::vector<uint8_t>(8192 * 27, 0));
       },
       value<K::curve_keys>(std::vector<CurveKey>(8192))},
      {"more curve keys than bytes", [&](auto& p) {
         // Three keys need 81 bytes, one more than there are.
         p.struct_array_bytes("Value", "RichCurveKey", 3, std::vector<uint8_t>(80, 0));
       },
       none},
      {"negative struct count", [&](auto& p) { p.struct_array_bytes("Value", "MeshSection", -1, {}); }, none},
      {"struct list",
       [&](auto& p) {
         // Each element is a complete list with its own end marker, since elements carry no size
         // by which the next one could be found.
         std::vector<PropertyWriter> elements;
         for (int i = 0; i < 2; ++i) {
           elements.emplace_back(p.names(), p.file_version());
           elements.back().integer("Index", i).end();
         }
         p.struct_array("Value", "MeshSection", elements);
       },
       value<K::struct_list>(std::vector<PropertyMap>{struct_of({{"Index", value<K::integer>(0)}}),
                                                       struct_of({{"Index", value<K::integer>(1)}})})},
      {"empty struct list", [&](auto& p) { p.struct_array("Value", "MeshSection", std::span<const PropertyWriter>()); },
       value<K::struct_list>(std::vector<PropertyMap>{})},
      {"struct list with a failing element",
       [&](auto& p) {
         PropertyWriter good(p.names(), p.file_version());
         good.integer("Index", 0).end();
         ByteWriter elements;
         elements.raw(good.bytes());
         elements.raw(good.bytes());
         // Two elements read well and the third would start at the value's end. The two are
         // dropped with it, as a struct list is given whole or not at all.
         p.struct_array_bytes("Value", "MeshSection", 40, elements.bytes);  // more elements than written
       },
       none},
      {"native struct elements are stepped over",
       [&](auto& p) { p.struct_array_bytes("Value", "Vector", 2, std::vector<uint8_t>(24, 0)); }, none},
      {"colour elements are stepped over",
       [&](auto& p) { p.struct_array_bytes("Value", "Color", 2, std::vector<uint8_t>(8, 0)); }, none},
  });
}

// The 27-byte key layout belongs to the newer file version. At 504 an array with the same struct
// name holds tagged lists and has to come back as a struct list.
TEST(TaggedProperties, CurveKeysBeforeTheBuildVersionAreNestedLists) {
  auto writer = writer_for(504);
  auto element = writer.properties();
  element.real("Time", 1.5f).end();
  const PropertyWriter elements[] = {element};
  auto list = writer.properties();
  list.struct_array("Keys", "RichCurveKey", elements).end();
  auto block = read_list(writer, list.bytes());
  ASSERT_TRUE(block);
  const auto* keys = block->properties.find("Keys");
  ASSERT_TRUE(keys && keys->as_struct_list());
  ASSERT_EQ(keys->as_struct_list()->size(), 1u);
  EXPECT_EQ((*keys->as_struct_list())[0].find("Time")->as_float(), 1.5f);
}

TEST(TaggedProperties, MapsOfNamesToStructs) {
  check_values({
      {"names to structs",
       [](auto& p) {
         PropertyWriter a(p.names(), p.file_version());
         a.real("Weight", 1).end();
         PropertyWriter b(p.names(), p.file_version());
         b.end();
         // Removed keys stand ahead of the entries in the value and must be stepped over to reach
         // them. Neither appears in the expected structure.
         const std::string removed[] = {"Gone", "Gone_1"};
         const std::pair<std::string, PropertyWriter> entries[] = {{"Param_1", a}, {"Other", b}};
         p.name_struct_map("Value", removed, entries);
       },
       value<K::structure>(struct_of({
           {"Param_1", value<K::structure>(struct_of({{"Weight", value<K::real>(1.0f)}}))},
           {"Other", value<K::structure>(PropertyMap{})},
       }))},
      {"other key types are stepped over",
       [](auto& p) {
         // The 8 zero bytes would be valid counts of nothing removed and no entries, so the key
         // type alone makes this map none.
         ByteWriter extras;
         p.names().write(extras, "IntProperty");
         p.names().write(extras, "StructProperty");
         p.raw("Value", "MapProperty", extras.bytes, std::vector<uint8_t>(8, 0));
       },
       none},
      {"entry count above what the size allows",
       [](auto& p) {
         ByteWriter extras;
         p.names().write(extras, "NameProperty");
         p.names().write(extras, "StructProperty");
         ByteWriter v;
         v.i32(0);
         // The smallest entry is an 8-byte key and a struct of just an 8-byte end marker, 16 bytes
         // in all. Two of them need 32, and 16 follow.
         v.i32(2);  // two entries need at least 32 bytes
         v.zeros(16);
         p.raw("Value", "MapProperty", extras.bytes, v.bytes);
       },
       none},
      {"removed count above 4096",
       [](auto& p) {
         ByteWriter extras;
         p.names().write(extras, "NameProperty");
         p.names().write(extras, "StructProperty");
         ByteWriter v;
         v.i32(4097);
         // Every claimed name is present, 8 bytes each, and so is the 4-byte entry count after
         // them. The data is complete, so it is the limit on the count that refuses it.
         v.zeros(4097 * 8 + 4);
         p.raw("Value", "MapProperty", extras.bytes, v.bytes);
       },
       none},
      {"an entry whose struct does not read",
       [](auto& p) {
         PropertyWriter broken(p.names(), p.file_version());
         // A negative size breaks the entry's list. That failure climbs only as far as the map,
         // which becomes none, while the outer list goes on to "After".
         broken.sized("X", "IntProperty", -1, {});
         const std::pair<std::string, PropertyWriter> entries[] = {{"Key", broken}};
         p.name_struct_map("Value", {}, entries);
       },
       none},
  });
}

TEST(TaggedProperties, KeysAndListRules) {
  auto writer = writer_for(510);
  auto list = writer.properties();
  // The third argument is the array index from the tag. Index 0 leaves the key plain and any other
  // is added in brackets, with its sign, so 2 gives "Health[2]" and -1 gives "Health[-1]".
  list.integer("Health", 1)
      .integer("Health", 5, 2)
      .integer("Health", 6, -1)
      .integer("Ammo", 3)
      .integer("Ammo", 4)  // the later one stays
      .integer("Slot_3", 9, 1)
      .end();
  auto block = read_list(writer, list.bytes());
  ASSERT_TRUE(block);
  const auto& map = block->properties;
  // Six tags give five entries, because both "Ammo" tags share one key.
  EXPECT_EQ(map.size(), 5u);
  EXPECT_EQ(map.find("Health")->as_int(), 1);
  EXPECT_EQ(map.find("Health[2]")->as_int(), 5);
  EXPECT_EQ(map.find("Health[-1]")->as_int(), 6);
  EXPECT_EQ(map.find("Ammo")->as_int(), 4);
  EXPECT_EQ(map.find("Slot_3[1]")->as_int(), 9);

  // Only "None": an empty map after 8 bytes, with the cursor just after it.
  auto only_none = writer.properties();
  only_none.end();
  std::vector<uint8_t> bytes = only_none.bytes();
  // Stray bytes after the end marker must neither be read as a tag nor counted, so bytes_consumed
  // stays at the 8 bytes of "None".
  bytes.insert(bytes.end(), {0xAA, 0xBB});
  auto empty = read_list(writer, bytes);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->properties.empty());
  EXPECT_EQ(empty->bytes_consumed, 8u);
}

// Without a sound tag there is no telling where the next one starts, so the whole list fails
// instead of one value becoming none.
TEST(TaggedProperties, BrokenTagsFailTheWholeList) {
  auto writer = writer_for(510);
  auto good = writer.properties();
  good.integer("A", 1).vector("B", "Vector", {1, 2, 3}).end();
  ASSERT_TRUE(read_list(writer, good.bytes()));
  // Any cut before the final "None" ends leaves a tag or the end marker unread.
  for (size_t length = 0; length < good.bytes().size(); ++length) {
    // Length 0 is tried too: an empty input lacks its end marker and is not an empty list.
    std::vector<uint8_t> cut(good.bytes().begin(), good.bytes().begin() + long(length));
    EXPECT_FALSE(read_list(writer, cut)) << "length " << length;
  }
  auto past_end = writer.properties();
  // The size reaches past the end of the whole list, not just of the value, so there is no
  // position left from which to go on.
  past_end.integer("A", 1).sized("B", "IntProperty", 1000, std::vector<uint8_t>(4, 0)).end();
  EXPECT_FALSE(read_list(writer, past_end.bytes()));
  auto negative = writer.properties();
  negative.sized("B", "IntProperty", -4, std::vector<uint8_t>(4, 0)).end();
  EXPECT_FALSE(read_list(writer, negative.bytes()));
  // A name with a negative number.
  ByteWriter bad_name;
  fixtures::NameTable::write_raw(bad_name, 0, -1);
  EXPECT_FALSE(read_list(writer, bad_name.bytes));
}

TEST(TaggedProperties, TagLayoutFollowsTheFileVersion) {
  // Struct tags carry a GUID from 441 on, every tag an optional GUID from 503 on.
  for (int32_t version : {0, 440, 441, 502, 503, 510}) {
    for (bool guids : {false, true}) {
      // Versions 440, 441 and 502 have no place for a GUID in a tag, so the pair is skipped for
      // them. Version 0 runs both ways, which leaves 9 of the 12 combinations.
      if (guids && version != 0 && version < 503) continue;
      SCOPED_TRACE("version " + std::to_string(version) + (guids ? " with" : " without") + " GUIDs");
      auto writer = writer_for(version);
      auto list = writer.properties();
      // These properties differ in what the tag itself carries: a struct's name, a bool's value,
      // an enum's name, an array's element type, or nothing extra. A wrong offset in any of them
      // loses "Last" or leaves bytes over.
      list.with_property_guids(guids)
          .vector("Location", "Vector", {1, 2, 3})
          .boolean("Flag", true)
          .enumerator("Mode", "EMode", "EMode::Fast")
          .object_array("Refs", std::vector<int32_t>{4})
          .integer("Last", 8)
          .end();
      auto block = read_list(writer, list.bytes());
      ASSERT_TRUE(block);
      EXPECT_EQ(block->bytes_consumed, list.bytes().size());
      EXPECT_EQ(*block->properties.find("Location")->as_vector(), (std::array<float, 3>{1, 2, 3}));
      EXPECT_EQ(block->properties.find("Flag")->as_bool(), true);
      EXPECT_EQ(*block->properties.find("Mode")->as_name(), "EMode::Fast");
      EXPECT_EQ(block->properties.find("Last")->as_int(), 8);
    }
  }
}

// `depth` structs inside one another around an int, followed by a sibling at the top.
std::vector<uint8_t> nested_structs(PackageWriter& writer, int depth, const char* kind) {
  // The nesting is built from the inside out: each round wraps the list so far into a new outer
  // one, so the last round makes the top. Depth 0 would return the bare leaf list.
  auto list = writer.properties();
  list.integer("Leaf", 1).end();
  for (int i = 0; i < depth; ++i) {
    auto outer = writer.properties();
    if (std::string_view(kind) == "struct") {
      outer.structure("Child", "Nested", list);
    } else if (std::string_view(kind) == "array") {
      const PropertyWriter elements[] = {list};
      outer.struct_array("Child", "Nested", elements);
    } else {
      const std::pair<std::string, PropertyWriter> entries[] = {{"Key", list}};
      outer.name_struct_map("Child", {}, entries);
    }
    // Only the top list gets the sibling. It stands behind the whole nested value, so finding it
    // shows that the reader went past the value by its size.
    if (i == depth - 1) outer.integer("Sibling", 7);
    outer.end();
    list = outer;
  }
  return list.bytes();
}

// How many lists deep "Child" values lead before one is not a list.
int depth_reached(const PropertyMap& top) {
  int depth = 0;
  const PropertyMap* map = &top;
  for (;;) {
    const auto* child = map->find("Child");
    if (!child) return depth;
    if (const auto* s = child->as_struct()) {
      // A map puts a structure of its own between "Child" and the next list. Going through "Key"
      // in the same step makes one level count as one for all three kinds.
      map = s->find("Key") ? s->find("Key")->as_struct() : s;
    } else if (const auto* list = child->as_struct_list()) {
      // nested_structs writes arrays of a single element, so the first one is the only way down.
      map = &(*list)[0];
    } else {
      // The way down ends either at the leaf list, which has no "Child", or here, at a "Child" too
      // deep to be read.
      EXPECT_EQ(child->kind(), PropertyKind::none);
      return depth;
    }
    ++depth;
  }
}

TEST(TaggedProperties, NestingStopsAtTheLimit) {
  for (const char* kind : {"struct", "array", "map"}) {
    SCOPED_TRACE(kind);
    auto writer = writer_for(510);
    auto at_limit = nested_structs(writer, property_nesting_limit, kind);
    auto beyond = nested_structs(writer, property_nesting_limit + 1, kind);
    // The nested value's size is in its outermost tag, so even 200 levels are stepped over at once
    // from the limit on, and the whole input still counts as consumed.
    auto very_deep = nested_structs(writer, 200, kind);
    auto block = read_list(writer, at_limit);
    ASSERT_TRUE(block);
    EXPECT_EQ(depth_reached(block->properties), property_nesting_limit);
    // One level more: the value that would nest too deep reads as none, and the
    // lists around it go on after its bytes.
    block = read_list(writer, beyond);
    ASSERT_TRUE(block);
    EXPECT_EQ(depth_reached(block->properties), property_nesting_limit);
    EXPECT_EQ(block->properties.find("Sibling")->as_int(), 7);
    EXPECT_EQ(block->bytes_consumed, beyond.size());
    block = read_list(writer, very_deep);
    ASSERT_TRUE(block);
    EXPECT_EQ(depth_reached(block->properties), property_nesting_limit);
    EXPECT_EQ(block->bytes_consumed, very_deep.size());
  }
}

TEST(TaggedProperties, NestedListsStayInsideTheirValue) {
  // Structs that declare no bytes, one after the other: a nested list that ran on past
  // its value would read every later struct again at each level, without end.
  auto writer = writer_for(510);
  auto list = writer.properties();
  for (int i = 0; i < 300; ++i) {
    std::string name = "S";
    name += std::to_string(i);
    // An empty value has no room even for an end marker, so each of these structs reads as none
    // but keeps its key.
    list.struct_bytes(name, "Opaque", {});
  }
  list.integer("Last", 3).end();
  auto block = read_list(writer, list.bytes());
  ASSERT_TRUE(block);
  // The 300 structs and "Last".
  EXPECT_EQ(block->properties.size(), 301u);
  EXPECT_EQ(block->properties.find("S0")->kind(), PropertyKind::none);
  EXPECT_EQ(block->properties.find("Last")->as_int(), 3);

  // A struct whose nested list ends exactly at its value's end reads whole.
  auto inner = writer.properties();
  // The inner end marker closes exactly at the value's last byte, so the bound that stops the
  // lists above must still let this byte be read.
  inner.integer("A", 1).end();
  auto outer = writer.properties();
  outer.structure("S", "Opaque", inner).end();
  block = read_list(writer, outer.bytes());
  ASSERT_TRUE(block);
  EXPECT_EQ(block->properties.find("S")->as_struct()->find("A")->as_int(), 1);
}

TEST(TaggedProperties, ReadsEveryExportOfASamplePackage) {
  for (int32_t version : {0, 459, 504, 510}) {
    PackageLayout layout;
    layout.file_version = version;
    auto files = fixtures::sample_package(layout, 3).write();
    auto package = parse_package_summary(files.header, files.exports, {});
    ASSERT_TRUE(package);
    ASSERT_EQ(package->exports.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      auto data = export_data(*package, package->exports[i]);
      // The cursor covers this export's bytes alone, so its position below is counted from the
      // start of the export.
      ByteCursor cursor(data);
      auto map = read_properties(*package, cursor);
      ASSERT_TRUE(map);
      // The export's own data (4 bytes) follows the list.
      EXPECT_EQ(cursor.position(), data.size() - 4);
      EXPECT_EQ(map->find("Health")->as_int(), 100 + int(i));
      EXPECT_EQ(*map->find("Tag")->as_name(), "Rock_" + std::to_string(i));
      // The negative index refers to an import. object_path turns it into the path of the package
      // and the object inside it.
      EXPECT_EQ(map->find("StaticMesh")->as_object(), -5);
      EXPECT_EQ(object_path(*package, *map->find("StaticMesh")->as_object()), "/Game/Rocks/SM_Rock.SM_Rock");
      EXPECT_EQ(map->find("Sections")->as_struct_list()->size(), 2u);
      // Goes by the version the parsed package holds and not by the one asked for, as the loop
      // also asks for version 0.
      EXPECT_EQ(map->find("FloatCurve") != nullptr, package->file_version == 510);
    }
  }
}

}  // namespace
}  // namespace tavorin::archive
