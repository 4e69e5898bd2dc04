/*
 * Tests a JSON library from text to values and back. Most reading tests call parse or
 * parse_leading and compare the value, or the exact failure text with its line and column. Others
 * build values in code and check what write and the append functions produce. The typed tests fill
 * records through field tables, either from a parsed value with read_record or straight from the
 * text with the quick reader. The quick reader may give up on a text, but where it succeeds its
 * result must equal that of the value route.
 */
#include "common/json.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "common/json_scan.hpp"
#include "fixtures/json_sample.hpp"

namespace tavorin::json {
namespace {

struct ReadCase {
  std::string text;
  std::string result;  // the value written back, or the failure text
};

TEST(JsonRead, ValuesAndFailures) {
  // Several rows turn on one rule. A repeated key keeps its last value, so b ends as -2, and keys
  // are written sorted. Integers stay exact from -9223372036854775808 to 18446744073709551615; one
  // step beyond either end they become floating point. Columns count bytes, not characters: in the
  // row with U+202E, that character fills columns 4 to 6, so the control byte after it is at
  // column 7. A number out of range is placed at its last character, which for [-1e999] is column
  // 7.
  const std::vector<ReadCase> table = {
      {R"( {"b":1,"a":[true,false,null],"b":-2} )", R"({"a":[true,false,null],"b":1,"b":-2})"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e18"},
      {"1.0", "1.0"},
      {"1e2", "100.0"},
      {"-0", "0"},
      {"-0.0", "-0.0"},
      {"1e-400", "0.0"},
      {R"("\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\")", "\"\xC3\xA9\xF0\x9F\x98\x80/\\b\\f\\n\\r\\t\\\"\\\\\""},
      {"\xEF\xBB\xBF[1]", "[1]"},
      {"[1,2", "syntax error while parsing array - unexpected end of input; expected ']' at line 1 column 4"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1]\n\n  [2]", "trailing characters at line 3 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1e999]", "number out of range at line 1 column 7"},
      {"", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 0"},
      {"[01]", "syntax error while parsing array - unexpected number literal; expected ']' at line 1 column 3"},
      {"{\"a\" 1}", "syntax error while parsing object separator - unexpected number literal; expected ':' at line 1 column 6"},
      {"\"\\ud800\"", "syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by "
                      "U+DC00..U+DFFF; last read: '\"\\ud800\"' at line 1 column 8"},
      // Failure texts are UTF-8: the text's own bad bytes become U+FFFD, and a character
      // the excerpt stops inside is completed from the text.
      {"[\"\xC0\xAF\"]", "syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: "
                         "'\"\xEF\xBF\xBD' at line 1 column 3"},
      {"[1, \xC3\xA9]", "syntax error while parsing value - invalid literal; last read: '1, \xC3\xA9' at line 1 column 5"},
      {"[1,\xF0\x9F\x98\x80]", "syntax error while parsing value - invalid literal; last read: '1,\xF0\x9F\x98\x80' at line 1 "
                               "column 4"},
      {"[1, \xC3]", "syntax error while parsing value - invalid literal; last read: '1, \xEF\xBF\xBD' at line 1 column 5"},
      {"[\"" + std::string(60, 'a') + "\x01\xE2\x82\xAC\"]",
       "syntax error while parsing value - invalid string: control character U+0001 (SOH) must be escaped to "
       "\\u0001; last read: '...aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa<U+0001>' at line 1 column 63"},
      // A format character in the excerpt is marked as the controls are.
      {" \xEF\xBB\xBF[1]", "syntax error while parsing value - invalid literal; last read: ' <U+FEFF>' at line 1 column 2"},
      {"[\"a\xE2\x80\xAE\x01\"]", "syntax error while parsing value - invalid string: control character U+0001 (SOH) must "
                                  "be escaped to \\u0001; last read: '\"a<U+202E><U+0001>' at line 1 column 7"},
      // The library takes a NUL byte between tokens for the end of the text; what follows
      // must not pass unseen.
      {std::string("[1]\0x", 5), "trailing characters at line 1 column 4"},
      {std::string("[1] \0", 5), "trailing characters at line 1 column 5"},
      {std::string("[\"a\0\"]", 6), "syntax error while parsing value - invalid string: control character U+0000 (NUL) must "
                                     "be escaped to \\u0000; last read: '\"a<U+0000>' at line 1 column 4"},
      {"nul", "syntax error while parsing value - invalid literal; last read: 'nul' at line 1 column 3"},
      {"[\"" + std::string(100, 'a') + "\x01\"]",
       "syntax error while parsing value - invalid string: control character U+0001 (SOH) must be escaped to "
       "\\u0001; last read: '...aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa<U+0001>' at line 1 column 103"},
  };
  for (const ReadCase& row : table) {
    auto read = parse(row.text);
    // One column of the table serves both outcomes: a text that parses is compared in its written
    // form, one that fails by its error. A row that succeeds where it should fail therefore shows
    // up as a mismatch too.
    EXPECT_EQ(read ? write(*read) : read.error(), row.result) << row.text;
  }
}

TEST(JsonRead, OverflowingNumbersCanBeReadAsInfinities) {
  const double inf = std::numeric_limits<double>::infinity();
  // The option changes only what happens to numbers too large for a double. The text mixes them
  // with a small integer, a string that looks like a number, a run of 400 nines and an underflow,
  // to show that the neighbours keep their own kinds and values.
  const Limits lenient{.overflow_as_infinity = true};
  auto read = parse(R"({"a":1e999,"b":[2,-1e400,"1e999",3.5e+999],"c":)" + std::string(400, '9') + R"(,"d":1e-999,"e":7})",
                    lenient);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->find("a")->get_double(), inf);
  const Array& b = read->find("b")->as_array();
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(b[0].get_uint(), 2u);
  EXPECT_EQ(b[1].get_double(), -inf);
  EXPECT_EQ(b[2].as_string(), "1e999") << "a string is never a number";
  EXPECT_EQ(b[3].get_double(), inf);
  EXPECT_EQ(read->find("c")->get_double(), inf);
  EXPECT_EQ(read->find("d")->get_double(), 0.0);
  // The integer comes after the overflowing numbers and must still be readable as unsigned, so
  // handling an overflow may not turn the rest of the document into floating point.
  EXPECT_EQ(read->find("e")->get_uint(), 7u);

  // A syntax error after an overflowing number keeps its text and place.
  auto broken = parse("[1e999, 01]", lenient);
  ASSERT_FALSE(broken);
  // JSON allows no leading zero, so the 0 at column 9 is a complete number and the 1 at column 10
  // is the literal that was not expected.
  EXPECT_EQ(broken.error(), "syntax error while parsing array - unexpected number literal; expected ']' at line 1 column 10");
  // Without the option the whole text fails, as before.
  EXPECT_EQ(parse("[1e999]").error(), "number out of range at line 1 column 6");
}

// Beside a number past the range, each other number is read by its value, however it
// is spelt: a long run of digits may be tiny, a negative exponent may leave it huge.
TEST(JsonRead, OutOfRangeNumbersAreJudgedByTheirValue) {
  const double inf = std::numeric_limits<double>::infinity();
  const double smallest = std::numeric_limits<double>::denorm_min();
  const std::string zeros330(330, '0');
  // This is a 1 followed by 399 zeros, or 1e399. With e-5 it is 1e394, still above the double
  // maximum of about 1.8e308, so it reads as infinity; with e-700 it is 1e-301, an ordinary
  // double. Behind "0." the same digits stand for 0.1, and e999 makes that 1e998.
  const std::string digits400 = "1" + std::string(399, '0');
  const struct {
    std::string literal;
    double value;
  } table[] = {
      {"0." + zeros330 + "1", 0.0},
      {"-0." + zeros330 + "1", -0.0},
      {"0." + std::string(323, '0') + "5", smallest},  // 5e-324 rounds to the least denormal
      {digits400 + "e-5", inf},
      {"-" + digits400 + "e-5", -inf},
      {"0." + digits400 + "e999", inf},
      {digits400 + "e-700", 1e-301},
      {"1e-999", 0.0},
      {digits400, inf},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.literal);
    // The leading 1e999 puts an overflowing number in the same document as the literal under test,
    // which is the situation these rows are about.
    auto read = parse("[1e999," + row.literal + "]", Limits{.overflow_as_infinity = true});
    ASSERT_TRUE(read) << read.error();
    const Array& values = read->as_array();
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].get_double(), inf);
    const double value = *values[1].get_double();
    EXPECT_EQ(value, row.value);
    // Zero and minus zero compare equal, so the check above cannot tell them apart. The sign bit
    // is what proves that a tiny negative number became -0.0.
    EXPECT_EQ(std::signbit(value), std::signbit(row.value));
  }
}

TEST(JsonRead, KindsTellIntegersFromFloats) {
  // The spelling decides the kind, not the value: a fraction or an exponent makes a number
  // floating even when it is whole, as in 3.0 and 3e0. A minus sign without either gives a signed
  // integer.
  auto read = parse(R"([3, 3.0, -3, 3e0, "3"])");
  ASSERT_TRUE(read);
  const Array& a = read->as_array();
  EXPECT_EQ(a[0].kind(), Kind::unsigned_integer);
  EXPECT_EQ(a[1].kind(), Kind::floating);
  EXPECT_EQ(a[2].kind(), Kind::signed_integer);
  EXPECT_EQ(a[3].kind(), Kind::floating);
  EXPECT_EQ(a[4].kind(), Kind::string);
  // Equality takes the kind into account, so 3 and 3.0 differ as values although get_double reads
  // both as 3.0.
  EXPECT_NE(a[0], a[1]);
  EXPECT_EQ(a[0].get_double(), 3.0);
  EXPECT_EQ(a[2].as_signed(), -3);
  // The two families of accessors fail differently: get_uint on a floating value returns an empty
  // result that can be tested, while as_double on a string throws Fault.
  EXPECT_FALSE(a[1].get_uint());
  EXPECT_THROW((void)a[4].as_double(), Fault);
}

TEST(JsonRead, TrailingTextIsReportedApart) {
  // The first document is seven bytes and a space follows, so the second one starts at column 9.
  // parse_leading still succeeds and hands over the value together with that message, where parse
  // would fail.
  auto read = parse_leading(R"({"a":1} {"b":2})");
  ASSERT_TRUE(read);
  EXPECT_EQ(write(read->value), R"({"a":1})");
  EXPECT_EQ(read->trailing, "trailing characters at line 1 column 9");
  // White space after the document does not count as trailing text.
  auto clean = parse_leading("[1] \r\n\t");
  ASSERT_TRUE(clean);
  EXPECT_FALSE(clean->trailing);
}

TEST(JsonRead, DeepNestingFailsWithItsPlace) {
  // The default depth limit is 128, so the 129th opening bracket is refused and its column is
  // reported. The input is far deeper, so a reader that recursed without a limit would risk
  // running out of stack.
  const std::string arrays(100000, '[');
  auto read = parse(arrays);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "recursion limit exceeded at line 1 column 129");
  std::string objects = "\n";
  for (int i = 0; i < 100000; ++i) objects += R"({"[{":)";
  read = parse(objects);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "recursion limit exceeded at line 2 column 769");
  // These three lines pin the boundary from both sides: 128 levels pass, 129 fail, and 129 pass
  // again once the limit is raised to 200.
  EXPECT_TRUE(parse(std::string(128, '[') + std::string(128, ']')));
  EXPECT_FALSE(parse(std::string(129, '[') + std::string(129, ']')));
  EXPECT_TRUE(parse(std::string(129, '[') + std::string(129, ']'), Limits{200}));
}

// Values built in code may nest as deep as memory allows: copying, comparing, writing
// and freeing them must not recurse.
TEST(JsonValue, DeepValuesAreCopiedComparedWrittenAndFreed) {
  constexpr int depth = 100000;
  Value deep = Array{};
  Value* inner = &deep;
  // Each turn goes one step further in: an even i adds an object whose key k holds a new array, an
  // odd i adds a plain array. inner stays a valid pointer because nothing is pushed to an outer
  // array after its one child has been added.
  for (int i = 0; i < depth; ++i) {
    inner->push(i % 2 ? Value(Array{}) : Value(Object{}));
    Value& child = inner->as_array().back();
    if (child.is_object()) {
      child.set("k", Array{});
      inner = child.find("k");
    } else {
      inner = &child;
    }
  }
  Value copy = deep;
  EXPECT_EQ(copy, deep);
  // inner points into deep, not into copy, so this changes the innermost array of one tree. The
  // two must now differ, which shows that the copy shares no nodes with its source and that the
  // comparison reaches the bottom.
  inner->push(1);
  EXPECT_NE(copy, deep);
  const std::string text = write(deep);
  EXPECT_EQ(text.substr(0, 13), R"([{"k":[[{"k":)");
  EXPECT_EQ(text.substr(text.size() - 9), "]}]]}]]}]");
  // The assignment has to release the deep tree that copy already held before or after taking over
  // the other one. The moved tree is then freed when copy goes out of scope.
  copy = std::move(deep);
  deep = Value();
}

TEST(JsonValue, SetReplacesAndMoveIntoItselfIsSafe) {
  Value doc = Object{};
  doc.set("b", 1);
  doc.set("a", "x");
  doc.set("b", 2.5);
  EXPECT_EQ(write(doc), R"({"a":"x","b":2.5})");
  Value tree = Array{Value(Array{Value(1)})};
  // The source is a part of the destination's own tree. The assignment must take the inner array
  // out before it frees the old outer one, or it would read freed memory. [[1]] becomes [1].
  tree = std::move(tree.as_array()[0]);
  EXPECT_EQ(write(tree), "[1]");
}

TEST(JsonWrite, KeysInByteOrderAndEscapes) {
  Value doc = Object{};
  doc.set("b", nullptr);
  doc.set("ab", true);
  doc.set("a", std::uint64_t{18446744073709551615u});
  doc.set("\xC3\xA9", -5);
  // Of these bytes the quote, the backslash and the control character 0x01 are escaped, while 0x7F
  // is written as it is. Infinity has no JSON form and becomes null.
  doc.set("B", Array{Value("q\"\\\x01\x7f"), Value(std::numeric_limits<double>::infinity())});
  doc.set("c", Object{Member{"z", 1}, Member{"y", 2}});
  // Order goes by byte value, not by insertion or alphabet: B (0x42) comes before a, a before ab,
  // and the two-byte character starting with 0xC3 comes last. Nested objects are sorted in the
  // same way.
  EXPECT_EQ(write(doc),
            "{\"B\":[\"q\\\"\\\\\\u0001\x7f\",null],\"a\":18446744073709551615,\"ab\":true,\"b\":null,"
            "\"c\":{\"y\":2,\"z\":1},\"\xC3\xA9\":-5}");
  std::string out;
  // Three ill-formed sequences: a lead byte with nothing after it, an encoded surrogate, and a
  // code point past U+10FFFF. Each becomes a single U+FFFD, however many bytes it had.
  append_string(out, "ok \xE2\x82\xAC bad \xC3 \xED\xA0\x80 \xF4\x90\x80\x80 end");
  EXPECT_EQ(out, "\"ok \xE2\x82\xAC bad \xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD end\"");
}

TEST(JsonWrite, QueryDocumentsWidenFloatsAndWriteVectorsAsArrays) {
  Value doc = Object{};
  // A float stored in a value is widened to double, and the digits written are those of the
  // double. So 0.1f comes out as 0.10000000149011612, whereas append_f32 in the next test gives
  // 0.1 for the same float.
  doc.set("radius", 0.1f);
  doc.set("health", 100.0f);
  doc.set("ends_in", std::numeric_limits<float>::quiet_NaN());
  const std::array<float, 3> pos{1.5f, -0.0f, 1e20f};
  doc.set("pos", number_array(pos));
  const std::array<std::uint32_t, 3> ammo{0, 30, 4294967295u};
  doc.set("ammo", number_array(ammo));
  doc.set("nested", Object{Member{"b", 0.1f}, Member{"a", Array{}}});
  EXPECT_EQ(write(doc),
            R"({"ammo":[0,30,4294967295],"ends_in":null,"health":100.0,"nested":{"a":[],"b":0.10000000149011612},)"
            R"("pos":[1.5,-0.0,1.0000000200408773e20],"radius":0.10000000149011612})");
}

TEST(JsonWrite, NumberForms) {
  struct F32 {
    float value;
    const char* text;
  };
  // The text is the shortest that reads back as the same float, so 123456789.0f, held as
  // 123456792, is written 123456790.0. The rows also mark where exponents begin: 1e12f is plain
  // and 1e13f is not, 1e-6f is plain and 1.5e-7f is not.
  for (const F32& row : std::vector<F32>{
           {90, "90.0"}, {0.5f, "0.5"}, {-10, "-10.0"}, {0.1f, "0.1"}, {0, "0.0"}, {-0.0f, "-0.0"},
           {1e30f, "1e30"}, {1.5e-7f, "1.5e-7"}, {1e-6f, "0.000001"}, {1e12f, "1000000000000.0"},
           {1e13f, "1e13"}, {123456789.0f, "123456790.0"}, {3.4028235e38f, "3.4028235e38"},
           {1e-45f, "1e-45"}, {std::numeric_limits<float>::quiet_NaN(), "null"},
           {-std::numeric_limits<float>::infinity(), "null"}}) {
    std::string out;
    append_f32(out, row.value);
    EXPECT_EQ(out, row.text) << row.text;
  }
  struct F64 {
    double value;
    const char* text;
  };
  // The switch to exponents lies elsewhere for doubles: 1e15 is written out and 1e16 is not, and
  // at the small end 1e-5 is plain while 1e-6 is not.
  for (const F64& row : std::vector<F64>{
           {100, "100.0"}, {static_cast<double>(0.1f), "0.10000000149011612"}, {0.1, "0.1"},
           {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1e-5, "0.00001"}, {1e-6, "1e-6"},
           {1.25e-7, "1.25e-7"}, {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e308"},
           {std::numeric_limits<double>::quiet_NaN(), "null"}}) {
    std::string out;
    append_f64(out, row.value);
    EXPECT_EQ(out, row.text) << row.text;
  }
  std::string fixed;
  append_fixed(fixed, 2.345, 2);
  fixed += ' ';
  // Going on with the same string shows that append_fixed adds to its output and does not replace
  // it. NaN gives null here as well, whatever the number of decimals.
  append_fixed(fixed, std::nan(""), 2);
  EXPECT_EQ(fixed, "2.35 null");
}

TEST(JsonTyped, FoundTexts) {
  struct Row {
    Value value;
    const char* text;
  };
  for (const Row& row : std::vector<Row>{
           {Value(), "null"}, {Value(true), "boolean `true`"}, {Value(-1), "integer `-1`"},
           {Value(std::uint64_t{18446744073709551615u}), "integer `18446744073709551615`"},
           {Value(3.0), "floating point `3.0`"}, {Value(1e21), "floating point `1000000000000000000000.0`"},
           {Value(0.25), "floating point `0.25`"}, {Value("a\"b\n\x01"), "string \"a\\\"b\\n\\u{1}\""},
           {Value(Array{}), "sequence"}, {Value(Object{}), "map"}}) {
    EXPECT_EQ(describe(row.value), row.text);
  }
  std::vector<std::string_view> names = {"a", "b", "c"};
  // The wording depends on the count: a single name stands alone, two are joined by "or", and
  // three are listed after "one of".
  EXPECT_EQ(one_of(std::span(names).first(1)), "`a`");
  EXPECT_EQ(one_of(std::span(names).first(2)), "`a` or `b`");
  EXPECT_EQ(one_of(names), "one of `a`, `b`, `c`");
}

struct Setting {
  std::string name;
  float sensitivity = 1;
  bool invert_y = false;
};

TEST(JsonTyped, RecordsCanRefuseUnknownKeys) {
  static constexpr Field<Setting> fields[] = {
      field<&Setting::name>("name", Presence::required),
      field<&Setting::sensitivity>("sensitivity", Presence::defaulted),
      field<&Setting::invert_y>("invert_y", Presence::defaulted),
  };
  const RecordShape<Setting> shape{"struct Setting", "struct Setting with 3 elements", fields, true};
  Setting s;
  auto doc = parse(R"({"name":"Ann","sensitivity":2})");
  // The document leaves out invert_y, which is allowed because that field is defaulted; name is
  // marked as required.
  ASSERT_TRUE(read_record(*doc, s, shape));
  EXPECT_EQ(s.name, "Ann");
  EXPECT_EQ(s.sensitivity, 2.0f);
  doc = parse(R"({"name":"Ann","volume":2})");
  auto status = read_record(*doc, s, shape);
  ASSERT_FALSE(status);
  // The message lists the accepted names in the order of the field table, so reordering the table
  // changes this text.
  EXPECT_EQ(status.error(), "unknown field \"volume\", expected one of `name`, `sensitivity`, `invert_y`");
}

TEST(JsonRead, ByteOrderMarkCanBeRefused) {
  const Limits strict{.allow_byte_order_mark = false};
  // The same bytes parse under the default limits, as a row of the first table shows. With the
  // mark refused, it is treated like any other invalid literal at column 1.
  auto read = parse("\xEF\xBB\xBF[1]", strict);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "syntax error while parsing value - invalid literal; last read: '<U+FEFF>' at line 1 column 1");
  EXPECT_TRUE(parse(" [1]", strict));
  EXPECT_FALSE(parse_leading("\xEF\xBB\xBF", strict));
}

TEST(JsonRead, FailureTextsAreUtf8WhateverTheTextHeld) {
  // A long excerpt is cut at a character boundary and the character the reader
  // stopped in is completed, wherever that falls.
  for (std::size_t lead = 30; lead < 50; ++lead) {
    for (const char* bad : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC3", "\xE2\x82", "\xFF", "\xED\xA0\x80"}) {
      std::string text = "[";
      for (std::size_t i = 0; i < lead; ++i) text += "\xC3\xA9 ";
      text += bad;
      text += "]";
      auto read = parse(text);
      ASSERT_FALSE(read) << text;
      // Lossy decoding leaves well-formed UTF-8 unchanged and replaces anything else, so a text
      // equal to its own decoding is valid UTF-8.
      EXPECT_EQ(decode_utf8_lossy(read.error()), read.error()) << text;
    }
  }
}

// The quick reader (straight from text) must read exactly what the value reader reads,
// every bit of every float included, or give up.
TEST(JsonQuickRead, AgreesWithTheValueReader) {
  for (const std::string& text : fixtures::sample_texts()) {
    auto quick = fixtures::scan_sample(text);
    auto through_value = fixtures::read_sample(text);
    // The rule runs one way. An empty quick result says nothing about whether the text is valid,
    // but a quick success on a text that the value reader refuses is a failure.
    if (quick) {
      ASSERT_TRUE(through_value) << text;
      EXPECT_EQ(fixtures::sample_fields(*quick), fixtures::sample_fields(*through_value)) << text;
    }
  }
}

TEST(JsonQuickRead, TakesThePlainCaseAndLeavesTheRest) {
  // quick tells whether the quick reader takes the text, not whether the text is valid JSON. Rows
  // with a repeated key or an escaped key are well formed, yet are left to the value reader.
  struct Row {
    std::string text;
    bool quick;
  };
  for (const Row& row : std::vector<Row>{
           {fixtures::sample_texts().front(), true},
           {R"( {"u8":1} )", true},
           {R"({"f32":-0,"f64":-0.0,"pair":[1e39,-1e-400]})", true},
           {R"({"u64":18446744073709551615,"i32":-2147483648})", true},
           {R"({"text":"a\u0000b"})", true},
           {std::string(63, ' ') + "{}", true},
           {R"({"u8":256})", false},
           {R"({"u64":18446744073709551616})", false},
           {R"({"f32":1e309})", false},
           {R"({"u32":-0})", false},
           {R"({"u32":1.0})", false},
           {R"({"\u0075\u0038":1})", false},
           {R"({"u8":1,"u8":1})", false},
           {R"({"u16":2,"u8":1})", true},             // keys out of declaration order
           {R"({"u16":1,"u8":1,"u16":2})", false},    // a key twice, met where it was expected next
           {R"({"u8x":1})", false},                   // a field's name followed by more
           {R"({"u":1})", false},                     // the start of a field's name
           {R"({"other":1})", false},
           {R"({"item":{"id":1,"shade":{"dark":null}}})", false},
           {R"({"item":[1,null]})", false},
           {"{\"text\":\"\xC0\xAF\"}", false},
           {std::string("{\"u8\":1}\0", 9), false},
           {std::string("{\"u8\":1\0}", 9), false},
           {"\xEF\xBB\xBF{\"u8\":1}", false},
           {R"({"u8":1}{})", false},
           {R"({"f64":0.1111111111111111111111})", false},  // more digits than it reads exactly
       }) {
    EXPECT_EQ(fixtures::scan_sample(row.text).has_value(), row.quick) << row.text;
  }
  // The text's end at and around the boundaries of the reader's blocks and padding.
  for (std::size_t length : {63u, 64u, 65u, 127u, 128u, 129u}) {
    const std::string head = R"({"text":")";
    // The head is 9 bytes and the closing quote and brace are 2, so a length of 64 leaves 53
    // letters and the text ends exactly on that length.
    const std::string text = head + std::string(length - head.size() - 2, 'x') + "\"}";
    const auto quick = fixtures::scan_sample(text);
    ASSERT_TRUE(quick) << length;
    EXPECT_EQ(quick->text.size(), length - head.size() - 2);
    // The part up to 1.5 is 10 bytes and the brace is one, hence length - 11 spaces. This puts
    // padding, not string content, in front of the boundary.
    const std::string number = R"({"f32":1.5)" + std::string(length - 11, ' ') + "}";
    ASSERT_TRUE(fixtures::scan_sample(number)) << length;
    EXPECT_EQ(fixtures::scan_sample(number)->f32, 1.5f);
  }
  // This agrees with the value reader, where -0 is written back as 0 and -0.0 keeps its sign.
  const auto signed_zeros = fixtures::scan_sample(R"({"f32":-0,"f64":-0.0})");
  ASSERT_TRUE(signed_zeros);
  EXPECT_FALSE(std::signbit(signed_zeros->f32));  // an integer literal: 0
  EXPECT_TRUE(std::signbit(signed_zeros->f64));
}

// A record whose quick reading is compiled here, in a test unit built without
// optimisation, while the reader that holds simdjson's parser is built optimised: both
// must see the same parser. (With the library's development checks following each
// unit's optimisation level, this unit wrote its positions past the library's parser,
// into the text, and refused every message.)
struct QuickMarker {
  std::uint32_t id = 0;
  std::string name;
  std::array<float, 3> at{};
  // The elements are optional so that a null in the list has a place: it reads as an empty element
  // and still counts towards the length.
  std::vector<std::optional<std::uint8_t>> marks;
  friend bool operator==(const QuickMarker&, const QuickMarker&) = default;
};
constexpr Field<QuickMarker> quick_marker_fields[] = {
    quick_field<&QuickMarker::id>("id"),
    quick_field<&QuickMarker::name>("name"),
    quick_field<&QuickMarker::at>("at"),
    quick_field<&QuickMarker::marks>("marks", Presence::defaulted),
};
// constexpr is needed because scan_text takes the shape as a template argument. read_record takes
// the same object as an ordinary argument, so both routes work from one table.
constexpr RecordShape<QuickMarker> quick_marker_shape{"struct QuickMarker", "struct QuickMarker with 4 elements",
                                                      quick_marker_fields};

TEST(JsonQuickRead, ReadsInAUnitBuiltAtAnotherOptimisationLevel) {
  // The second text has its keys in reverse order, extra spaces, an empty list and an escaped
  // quote in a string value, all of which the quick reader must take without giving up.
  for (const std::string text : {R"({"id":7,"name":"gate","at":[1,-2.5,3e2],"marks":[1,null,255]})",
                                 R"( { "marks" : [ ] , "at" : [0,0,0], "name" : "a\"b", "id" : 0 } )"}) {
    QuickMarker quick;
    ASSERT_TRUE(scan_text<quick_marker_shape>(text, quick)) << text;
    auto value = parse(text);
    ASSERT_TRUE(value) << text;
    QuickMarker through_value;
    ASSERT_TRUE(read_record(*value, through_value, quick_marker_shape)) << text;
    EXPECT_EQ(quick, through_value) << text;
  }
  QuickMarker quick;
  ASSERT_TRUE(scan_text<quick_marker_shape>(R"({"id":7,"name":"gate","at":[1,-2.5,3e2],"marks":[1,null,255]})", quick));
  EXPECT_EQ(quick, (QuickMarker{7, "gate", {1, -2.5f, 300}, {1, std::nullopt, 255}}));
  // at has room for exactly three numbers, so a list of two is refused and the missing one is not
  // filled in.
  EXPECT_FALSE(scan_text<quick_marker_shape>(R"({"id":7,"name":"gate","at":[1,2],"marks":[]})", quick));
}

TEST(JsonTyped, FloatsAreCheckedThroughTheFieldTables) {
  auto sample = fixtures::read_sample(R"({"f32":1,"pair":[0,2]})");
  ASSERT_TRUE(sample);
  EXPECT_TRUE(fixtures::sample_finite(*sample));
  // 1e39 fits a double but exceeds the float maximum of about 3.4e38. Reading still succeeds, so
  // sample_finite is the step that reports it, for a plain field as well as for an element of an
  // array.
  for (const char* text : {R"({"f32":1e39})", R"({"pair":[0,-1e39]})"}) {
    sample = fixtures::read_sample(text);
    ASSERT_TRUE(sample) << text;
    EXPECT_FALSE(fixtures::sample_finite(*sample)) << text;
  }
}

}  // namespace
}  // namespace tavorin::json
