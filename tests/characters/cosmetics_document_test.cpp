/*
 * Feeds JSON texts to the reader of cosmetics documents and compares the resulting catalogue, or
 * the exact error with its position. Whole documents go through read_document, while bare media
 * lists are given to deserialize_media_list directly. A record may be an object, matched by key,
 * or an array, matched by position, and both forms must give equal values. The reader checks JSON,
 * field names and number types but not the cosmetic rules, so short ids and paths are enough here.
 * Expected columns count from the start of the text, so editing a shared opening moves the
 * positions built on it.
 */
#include "characters/cosmetics_document.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/cosmetics_writer.hpp"

namespace {

using namespace tavorin::characters;

// The span borrows the caller's bytes, and several callers pass a temporary string that ends with
// the statement. The returned Catalog is used after that, so it must own its strings.
tavorin::Result<Catalog> read_document(const std::string& text) {
  return deserialize_catalog(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Builds the position suffix of an error. Lines count from 1, and columns count bytes, not
// characters; column 0 means that nothing on the line has been consumed yet.
std::string at(size_t line, size_t column) {
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// These 28 bytes end in a comma, ready for one more member. pickaxe_head adds 70 and so ends at
// column 98, which gives 109 for a bad value after "offhand": (98 + 10 + 1). It is built from base
// during static initialisation, so base has to stay defined above it.
const std::string base = R"({"schema":1,"build":"1.8.1",)";
// An open pickaxe record, ready for one more member.
const std::string pickaxe_head = base + R"("pickaxes":[{"template":"AthenaPickaxe:P","name":"P","mesh":"/game/p",)";

TEST(CosmeticsDocumentReading, ReadsBothRecordForms) {
  const std::string minimal = R"({"schema":1,"build":"1.8.1"})";
  auto object = read_document(minimal);
  ASSERT_TRUE(object) << object.error();
  Catalog expected;
  expected.schema = 1;
  expected.build = "1.8.1";
  EXPECT_EQ(*object, expected) << "five empty lists";
  // An array may stop early once schema and build are present, and the lists left out are empty.
  // Blanks around the document are skipped.
  auto array = read_document(R"( [1, "1.8.1"] )");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(*array, expected);

  // Mixes both forms at several levels. The first outfit is an array whose values are template,
  // name, body and head in that order; the second is an object with its keys shuffled and array
  // parts inside.
  auto full = read_document(base + R"(
    "outfits":[["AthenaCharacter:X","X",{"asset":"/game/a","mesh":"/game/b"},["/game/c","/game/d"]],
               {"female":true,"head":{"mesh":"/game/h2","asset":"/game/h1"},"body":["/game/b1","/game/b2"],
                "accessories":[["/game/x1","/game/x2"]],"name":"Y","template":"AthenaCharacter:Y"}],
    "pickaxes":[{"template":"AthenaPickaxe:P","name":"P","mesh":"/game/m","offhand":null},
                {"template":"AthenaPickaxe:Q","name":"Q","mesh":"/game/m"},
                ["AthenaPickaxe:R","R","/game/m","/game/o",[-90,0,180]]],
    "gliders":[{"template":"AthenaGlider:G","name":"G","mesh":"/game/g","riding":true}],
    "banners":[["HomebaseBannerIcon:B","B","/game/i"]],
    "music":[{"asset":"/game/s","name":"S\u00e9 \ud83c\udfb5","template":"AthenaMusicPack:S"}]})");
  ASSERT_TRUE(full) << full.error();
  ASSERT_EQ(full->outfits.size(), 2u);
  EXPECT_EQ(full->outfits[0].head, (Part{"/game/c", "/game/d"}));
  EXPECT_TRUE(full->outfits[0].accessories.empty()) << "an outfit of four values has no accessories";
  EXPECT_FALSE(full->outfits[0].female);
  // The object names mesh before asset, so this holds only if values are placed by key and not by
  // order.
  EXPECT_EQ(full->outfits[1].head, (Part{"/game/h1", "/game/h2"}));
  EXPECT_EQ(full->outfits[1].accessories, (std::vector<Part>{{"/game/x1", "/game/x2"}}));
  EXPECT_TRUE(full->outfits[1].female);
  ASSERT_EQ(full->pickaxes.size(), 3u);
  EXPECT_EQ(full->pickaxes[0].offhand, std::nullopt);
  // The order of this initialiser is also the order of values in the array form: template, name,
  // mesh, offhand, rotation, riding.
  EXPECT_EQ(full->pickaxes[0], (Equipment{"AthenaPickaxe:P", "P", "/game/m", std::nullopt, {0, 0, 0}, false}));
  EXPECT_EQ(full->pickaxes[1].template_id, "AthenaPickaxe:Q");
  EXPECT_EQ(full->pickaxes[1].offhand, full->pickaxes[0].offhand) << "null and absent are alike";
  EXPECT_EQ(full->pickaxes[2].offhand, "/game/o");
  EXPECT_EQ(full->pickaxes[2].offhand_rotation, (std::array<int16_t, 3>{-90, 0, 180}));
  EXPECT_TRUE(full->gliders[0].riding);
  EXPECT_EQ(full->banners[0], (Media{"HomebaseBannerIcon:B", "B", "/game/i"}));
  EXPECT_EQ(full->music[0].name, "S\xc3\xa9 \xf0\x9f\x8e\xb5") << "escapes are undone";

  // Text past ASCII, raw and escaped, before and after sixteen bytes of ASCII.
  const std::string long_build = std::string(20, 'b') + "\xc3\xa9\\u20ac" + std::string(20, 'c') + "\xf0\x9f\x8e\xb5";
  // The doubled backslash leaves a six-byte escape in the document, which is decoded to the three
  // bytes e2 82 ac. The raw characters around it pass through unchanged.
  auto wide = read_document(R"({"schema":1,"build":")" + long_build + "\"}");
  ASSERT_TRUE(wide) << wide.error();
  EXPECT_EQ(wide->build, std::string(20, 'b') + "\xc3\xa9\xe2\x82\xac" + std::string(20, 'c') + "\xf0\x9f\x8e\xb5");

  // Keys are matched once their escapes are undone.
  auto escaped = read_document(R"({"sch\u0065ma":1,"build":"1.8.1"})");
  ASSERT_TRUE(escaped) << escaped.error();
  EXPECT_EQ(escaped->schema, 1u);
}

TEST(CosmeticsDocumentReading, RefusesWithTheTextAndPosition) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Shows that the column starts again after each newline: on the third line the 5 is the twelfth
  // byte, after two spaces, the quoted key, a colon and a space.
  const std::string multi_line = "{\r\n  \"schema\": 1,\r\n  \"build\": 5\r\n}";
  // The column is that of the last byte consumed or of the offending one. A wrong scalar is
  // reported at its end, so 1.0 after the ten bytes of {"schema": gives 13; a missing field at the
  // closing bracket; an unknown key at its closing quote. A container of the wrong kind is not
  // consumed, so "outfits":{} gives 38, one before the brace. Broken UTF-8 inside a string shows
  // up at the closing quote, a control character at its own place. The first fault wins: the -0
  // row also lacks a build but reports the number.
  const Case cases[] = {
      {"", "EOF while parsing a value" + at(1, 0)},
      {" \t\r\n ", "EOF while parsing a value" + at(2, 1)},
      {"\xEF\xBB\xBF{\"schema\":1,\"build\":\"1.8.1\"}", "expected value" + at(1, 1)},
      {"{}", "missing field `schema`" + at(1, 2)},
      {R"({"schema":1})", "missing field `build`" + at(1, 12)},
      {R"({"schema":1,"build":"1.8.1","Outfits":[]})",
       "unknown field \"Outfits\", expected one of `schema`, `build`, `outfits`, `pickaxes`, `gliders`, `banners`, "
       "`music`" + at(1, 37)},
      {R"({"schema":1,"schema":1,"build":"1.8.1"})", "duplicate field `schema`" + at(1, 20)},
      {"[1]", "invalid length 1, expected struct Catalog with 7 elements" + at(1, 3)},
      {"[]", "invalid length 0, expected struct Catalog with 7 elements" + at(1, 2)},
      {R"({"schema":1.0,"build":"1.8.1"})", "invalid type: floating point `1.0`, expected u32" + at(1, 13)},
      {R"({"schema":1e2,"build":"1.8.1"})", "invalid type: floating point `100.0`, expected u32" + at(1, 13)},
      {R"({"schema":-1,"build":"1.8.1"})", "invalid value: integer `-1`, expected u32" + at(1, 12)},
      {R"({"schema":-0})", "invalid type: floating point `-0.0`, expected u32" + at(1, 12)},
      {R"({"schema":4294967296})", "invalid value: integer `4294967296`, expected u32" + at(1, 20)},
      {R"({"schema":"1"})", "invalid type: string \"1\", expected u32" + at(1, 13)},
      {R"({"schema":01})", "invalid number" + at(1, 12)},
      {R"({"schema":1e400})", "number out of range" + at(1, 15)},
      {R"({"schema":1.})", "invalid number" + at(1, 13)},
      {R"({"schema":1,"build":null})", "invalid type: null, expected a string" + at(1, 24)},
      {R"({"schema":1,"build":nul})", "expected ident" + at(1, 24)},
      {"\"text\"", "invalid type: string \"text\", expected struct Catalog" + at(1, 6)},
      {"7", "invalid type: integer `7`, expected struct Catalog" + at(1, 1)},
      {R"({"schema":1,"build":"1.8.1"} {})", "trailing characters" + at(1, 30)},
      {R"([1,"1.8.1",[],[],[],[],[],0])", "trailing characters" + at(1, 27)},
      {R"([1,"1.8.1",[],[],[],[],[],])", "trailing comma" + at(1, 27)},
      {R"({"schema":1,"build":"1.8.1",})", "trailing comma" + at(1, 29)},
      {R"({"schema":1 "build":"1.8.1"})", "expected `,` or `}`" + at(1, 13)},
      {R"({"schema" 1})", "expected `:`" + at(1, 11)},
      {R"({schema:1})", "key must be a string" + at(1, 2)},
      {R"({"schema":1,"build":"1.8.1)", "EOF while parsing a string" + at(1, 26)},
      {"{\"schema\":1,\"build\":\"1.8\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string" + at(1, 25)},
      {"{\"schema\":1,\"build\":\"1.8\xff\"}", "invalid unicode code point" + at(1, 26)},
      {R"({"schema":1,"build":"\x"})", "invalid escape" + at(1, 23)},
      {"{\"schema\":1,\"build\":\"" + std::string(20, 'a') + "\xc3\xa9\xe2\x82\"}", "invalid unicode code point" + at(1, 46)},
      {"{\"schema\":1,\"build\":\"" + std::string(20, 'a') + "\\u00e9\xa9\"}", "invalid unicode code point" + at(1, 49)},
      {R"({"schema":1,"build":"\udc00"})", "lone leading surrogate in hex escape" + at(1, 27)},
      {R"({"schema":1,"build":"1.8.1","outfits":{}})", "invalid type: map, expected a sequence" + at(1, 38)},
      {R"({"schema":1,"build":"1.8.1","outfits":[)", "EOF while parsing a list" + at(1, 39)},
      {multi_line, "invalid type: integer `5`, expected a string" + at(3, 12)},
      // The records inside the lists.
      {base + R"("outfits":[["AthenaCharacter:X","X",["/game/a","/game/b"]]]})",
       "invalid length 3, expected struct Outfit with 6 elements" + at(1, 86)},
      {base + R"("outfits":[{"template":"AthenaCharacter:X","name":"X","body":["/game/a"]}]})",
       "invalid length 1, expected struct Part with 2 elements" + at(1, 100)},
      {base + R"("outfits":[{"template":"AthenaCharacter:X","name":"X","body":{"asset":"/game/a","x":1}}]})",
       "unknown field \"x\", expected `asset` or `mesh`" + at(1, 111)},
      {base + R"("outfits":[{"template":"AthenaCharacter:X","name":"X","female":1}]})",
       "invalid type: integer `1`, expected a boolean" + at(1, 92)},
      {base + R"("banners":[["HomebaseBannerIcon:B","B","/game/a","/game/b"]]})", "trailing characters" + at(1, 78)},
      {base + R"("music":[{"template":"AthenaMusicPack:M","name":"M"}]})", "missing field `asset`" + at(1, 80)},
      {pickaxe_head + R"("offhand_rotation":[1,2]}]})", "invalid length 2, expected an array of length 3" + at(1, 122)},
      {pickaxe_head + R"("offhand_rotation":[1,2,3,4]}]})", "trailing characters" + at(1, 125)},
      {pickaxe_head + R"("offhand_rotation":[40000,0,0]}]})", "invalid value: integer `40000`, expected i16" + at(1, 123)},
      {pickaxe_head + R"("offhand_rotation":[-32769,0,0]}]})", "invalid value: integer `-32769`, expected i16" + at(1, 124)},
      {pickaxe_head + R"("offhand_rotation":[1.5,0,0]}]})", "invalid type: floating point `1.5`, expected i16" + at(1, 121)},
      {pickaxe_head + R"("offhand":7}]})", "invalid type: integer `7`, expected a string" + at(1, 109)},
      {pickaxe_head + R"("ridding":true}]})",
       "unknown field \"ridding\", expected one of `template`, `name`, `mesh`, `offhand`, `offhand_rotation`, `riding`" +
           at(1, 107)},
      {base + R"("gliders":[["AthenaGlider:G","G"]]})", "invalid length 2, expected struct Equipment with 6 elements" + at(1, 61)},
  };
  for (const auto& c : cases) {
    auto catalog = read_document(c.text);
    // Stops the test if a bad text is accepted, since error() below needs a failed result.
    ASSERT_FALSE(catalog) << c.text;
    EXPECT_EQ(catalog.error(), c.error) << c.text;
  }
}

TEST(CosmeticsDocumentReading, DeepNestingStopsAtTheRecordsOwnDepth) {
  // Where a text is expected the reader looks at the bracket and stops; it never walks
  // into what it would not keep.
  const std::string text = base + R"("outfits":)" + std::string(1'000'000, '[');
  auto catalog = read_document(text);
  ASSERT_FALSE(catalog);
  // The opening takes 28 bytes and "outfits": ten more. The brackets at 39 and 40 open the list
  // and an outfit in array form; the third stands where the template text belongs and is not
  // consumed, so the column stays 40.
  EXPECT_EQ(catalog.error(), "invalid type: sequence, expected a string" + at(1, 40));
}

TEST(CosmeticsDocumentReading, ReadsAMediaList) {
  auto list = deserialize_media_list("[[\"HomebaseBannerIcon:A\",\"A\",\"/game/a\"],\r\n"
                                     "{\"template\":\"HomebaseBannerIcon:B\",\"name\":\"B\",\"asset\":\"/game/b\"}]");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, (std::vector<Media>{{"HomebaseBannerIcon:A", "A", "/game/a"}, {"HomebaseBannerIcon:B", "B", "/game/b"}}));
  EXPECT_EQ(deserialize_media_list("[{}]").error(), "missing field `template`" + at(1, 3));
  // The brace is looked at but not consumed, hence column 0.
  EXPECT_EQ(deserialize_media_list("{}").error(), "invalid type: map, expected a sequence" + at(1, 0));
}

TEST(CosmeticsDocumentReading, ReadsWhatTheWriterWritesInBothForms) {
  Catalog catalog = tavorin::fixtures::sample_cosmetics_catalog(16, 40);
  // Characters that the writer has to escape: a raw quote would end the string, and the reader
  // refuses a raw tab as a control character.
  catalog.music[0].name = "Quote \" and \\ and \t and \xe2\x82\xac";
  for (bool arrays : {false, true}) {
    // The catalogue must come back equal from both forms, so a field added to the reader has to be
    // added to the fixture's writer too, in the same array position.
    auto read_back = read_document(tavorin::fixtures::write_cosmetics_document(catalog, arrays));
    ASSERT_TRUE(read_back) << read_back.error();
    EXPECT_EQ(*read_back, catalog) << (arrays ? "arrays" : "objects");
  }
}

}  // namespace
