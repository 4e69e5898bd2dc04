/*
 * Checks the curve table reader and the bounded 32-bit read against bytes built in memory. A table
 * spec is written out as a package, parsed back and handed to `read_curve_table`, so the tests
 * cover the path from stored bytes to rows. One test edits the parsed package instead, to reach
 * states the spec is not used for.
 */
#include "archive/asset_reads.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "archive/properties.hpp"
#include "fixtures/package_writer.hpp"
#include "fixtures/scene_writer.hpp"

namespace tavorin::archive {
namespace {

// --- Curve tables ---

using fixtures::CurveKeyBytes;
using fixtures::CurveRowSpec;
using fixtures::CurveTableSpec;

std::optional<Package> parse_curve_files(const fixtures::WrittenPackage& files) {
  return parse_package_summary(files.header, files.exports, files.bulk);
}

// The fields besides time and value are fixed and not zero, and the tangents have opposite signs,
// so swapped fields show up in a comparison of whole keys.
CurveKeyBytes key_at(float time, float value) {
  CurveKeyBytes key;
  key.interpolation_mode = 1;
  key.tangent_weight_mode = 2;
  key.time = time;
  key.value = value;
  key.arrive_tangent = 0.5f;
  key.leave_tangent = -0.5f;
  return key;
}

// Throws when the package itself does not parse. An empty result therefore means that the reader
// refused the table, and a broken fixture cannot pass as an expected refusal.
std::optional<CurveTableRows> table_of(const CurveTableSpec& spec) {
  auto package = parse_curve_files(fixtures::curve_table_package(spec).write());
  if (!package) throw std::runtime_error("fixture package does not parse");
  return read_curve_table(*package);
}

TEST(CurveTables, RowsByLowerCasedName) {
  // The same rows must come back whichever way the spec's `guid` flag is set.
  for (bool guid : {true, false}) {
    CurveTableSpec spec;
    spec.guid = guid;
    spec.rows = {{"Athena.Rock_Large.FortHealthSet.MaxHealth", {key_at(0, 300), key_at(1, 450)}},
                 {"Wood_01", {key_at(2, 90)}},
                 {"Empty", {}}};
    auto rows = table_of(spec);
    ASSERT_TRUE(rows) << guid;
    ASSERT_EQ(rows->size(), 3u);
    const auto& rock = rows->at("athena.rock_large.forthealthset.maxhealth");
    ASSERT_EQ(rock.size(), 2u);
    EXPECT_EQ(rock[1], (CurveKey{1, 450, 0.5f, -0.5f, 1, 2}));
    EXPECT_EQ(rows->at("wood_01").at(0).value, 90);
    // A row with an empty key list is kept, unlike the rows marked as having no keys in the next
    // test, which are dropped.
    EXPECT_TRUE(rows->at("empty").empty());
  }
}

// Each case makes one change to a table of two good rows. An absent count expects the whole table
// to be refused; 0 expects a table that was read and holds no rows.
TEST(CurveTables, RefusedSkippedAndAbsent) {
  auto base = [] {
    CurveTableSpec spec;
    spec.rows = {{"Damage", {key_at(0, 1)}}, {"Health", {key_at(0, 2)}}};
    return spec;
  };
  struct Case {
    const char* what;
    CurveTableSpec spec;
    std::optional<size_t> rows;  // absent: no table
  };
  std::vector<Case> cases;
  // The change works on a fresh copy of the base, so no case affects another.
  auto add = [&](const char* what, auto change, std::optional<size_t> rows) {
    auto spec = base();
    change(spec);
    cases.push_back({what, spec, rows});
  };
  add("as written", [](CurveTableSpec&) {}, 2);
  // "Damage" and "damage" become the same key, which refuses the table instead of keeping one of
  // them.
  add("a name twice after lower-casing", [](CurveTableSpec& s) { s.rows[1].name = "damage"; }, std::nullopt);
  add("a row without keys", [](CurveTableSpec& s) { s.rows[0].has_keys = false; }, 1);
  add("the only row without keys", [](CurveTableSpec& s) { s.rows = {{"Damage", {}, false}}; }, 0);
  // A row without keys is dropped before its name can clash, so the two good rows remain.
  add("a keyless row named again", [](CurveTableSpec& s) { s.rows.push_back({"DAMAGE", {}, false}); }, 2);
  add("another file version", [](CurveTableSpec& s) { s.file_version = 504; }, std::nullopt);
  add("a count the bytes cannot hold", [](CurveTableSpec& s) { s.stored_count = 1000; }, std::nullopt);
  add("a negative count", [](CurveTableSpec& s) { s.stored_count = -1; }, std::nullopt);
  add("more rows than the limit", [](CurveTableSpec& s) { s.stored_count = 4097; }, std::nullopt);
  // The stored count decides: reading stops after one row although the bytes of a second follow.
  add("fewer rows stored than written", [](CurveTableSpec& s) { s.stored_count = 1; }, 1);
  add("more rows stored than written", [](CurveTableSpec& s) { s.stored_count = 3; }, std::nullopt);
  for (const auto& c : cases) {
    auto rows = table_of(c.spec);
    EXPECT_EQ(rows.has_value(), c.rows.has_value()) << c.what;
    if (rows && c.rows) {
      EXPECT_EQ(rows->size(), *c.rows) << c.what;
    }
  }
}

// The edits to the package build on each other, so the steps depend on their order.
TEST(CurveTables, OnlyCurveTableExportsAreRead) {
  CurveTableSpec spec;
  spec.rows = {{"Row", {key_at(0, 1)}}};
  auto files = fixtures::curve_table_package(spec).write();
  auto package = parse_curve_files(files);
  ASSERT_TRUE(package);
  package->exports[0].class_index = 0;  // "Class", skipped
  EXPECT_FALSE(read_curve_table(*package));
  package->imports.back().object_name = "CurveTableX";
  package->exports[0].class_index = -int32_t(package->imports.size());
  // The class name must match in full; sharing the beginning is not enough. The negative index -N
  // names the Nth import, here the last.
  EXPECT_FALSE(read_curve_table(*package));
  package->imports.back().object_name = "CurveTable";
  // Restoring the name makes the same bytes readable, which shows that the class alone caused the
  // two refusals above.
  EXPECT_TRUE(read_curve_table(*package));
  package->export_bytes.resize(package->export_bytes.size() / 2);  // a row cut short
  EXPECT_FALSE(read_curve_table(*package));
}

// --- Bounded reads ---

TEST(BoundedReads, U32AtAnOffset) {
  const std::vector<uint8_t> bytes{0, 1, 2, 3, 4, 5, 0x78, 0x56, 0x34, 0x12};
  // Offset 6 is the last that fits: 6 + 4 = 10, the buffer's size. The bytes are stored lowest
  // first.
  EXPECT_EQ(read_u32_at(bytes, 6, "strip size"), 0x12345678u);
  EXPECT_EQ(read_u32_at(bytes, 0, "strip size"), 0x03020100u);
  // Offset 7 leaves three bytes, and 10 and 11 leave none. Near the top of the range, adding 4
  // wraps round: UINT64_MAX - 3 + 4 is 0, which a plain sum compared with the size would accept.
  for (uint64_t offset : {uint64_t(7), uint64_t(10), uint64_t(11), UINT64_MAX - 3, UINT64_MAX - 1, UINT64_MAX}) {
    auto value = read_u32_at(bytes, offset, "strip size");
    ASSERT_FALSE(value) << offset;
    EXPECT_EQ(value.error(), "strip size runs past the end");
  }
  // An empty buffer has no valid offset, not even 0; the caller's label opens the message.
  EXPECT_EQ(read_u32_at({}, 0, "track map").error(), "track map runs past the end");
}

}  // namespace
}  // namespace tavorin::archive
