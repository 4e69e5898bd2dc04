#include "archive/package.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "archive/properties.hpp"
#include "fixtures/package_writer.hpp"
#include "fixtures/scene_writer.hpp"

namespace tavorin::archive {
namespace {

using fixtures::ByteWriter;
using fixtures::ExportEntry;
using fixtures::NameTable;
using fixtures::PackageLayout;
using fixtures::PackageWriter;
using fixtures::WrittenPackage;

std::optional<Package> parse(const WrittenPackage& files) {
  return parse_package_summary(files.header, files.exports, files.bulk);
}

// A package with numbered and plain names in every table.
PackageWriter small_package(const PackageLayout& layout) {
  PackageWriter writer(layout);
  int32_t script = writer.add_import("/Script/CoreUObject", "Package", 0, "/Script/Engine");
  int32_t mesh_class = writer.add_import("/Script/CoreUObject", "Class", script, "StaticMesh");
  int32_t rock = writer.add_import("/Script/Engine", "StaticMesh", 0, "Rock_2");
  ExportEntry first;
  first.class_index = mesh_class;
  first.object_name = "SM_Rock";
  first.data = {1, 2, 3, 4, 5};
  writer.add_export(first);
  ExportEntry second;
  second.class_index = rock;
  second.super_index = 1;
  second.template_index = 1;
  second.outer_index = 1;
  second.object_name = "Component_10";
  second.data = {9, 8, 7};
  writer.add_export(second);
  writer.set_bulk({42, 43});
  return writer;
}

void expect_small_package(const Package& package, const WrittenPackage& files) {
  ASSERT_EQ(package.imports.size(), 3u);
  EXPECT_EQ(package.imports[0].class_name, "Package");
  EXPECT_EQ(package.imports[0].object_name, "/Script/Engine");
  EXPECT_EQ(package.imports[0].outer_index, 0);
  EXPECT_EQ(package.imports[1].object_name, "StaticMesh");
  EXPECT_EQ(package.imports[1].outer_index, -1);
  EXPECT_EQ(package.imports[2].object_name, "Rock_2");
  ASSERT_EQ(package.exports.size(), 2u);
  EXPECT_EQ(package.exports[0].object_name, "SM_Rock");
  EXPECT_EQ(package.exports[0].class_index, -2);
  EXPECT_EQ(package.exports[0].serial_size, 5);
  EXPECT_EQ(package.exports[0].serial_offset, package.total_header_size);
  EXPECT_EQ(package.exports[1].object_name, "Component_10");
  EXPECT_EQ(package.exports[1].class_index, -3);
  EXPECT_EQ(package.exports[1].super_index, 1);
  EXPECT_EQ(package.exports[1].outer_index, 1);
  EXPECT_EQ(package.exports[1].serial_size, 3);
  EXPECT_EQ(package.total_header_size, int64_t(files.header.size()));
  auto first = export_data(package, package.exports[0]);
  EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.end()), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  auto second = export_data(package, package.exports[1]);
  EXPECT_EQ(std::vector<uint8_t>(second.begin(), second.end()), (std::vector<uint8_t>{9, 8, 7}));
  EXPECT_EQ(package.header_bytes, files.header);
  EXPECT_EQ(package.export_bytes, files.exports);
  EXPECT_EQ(package.bulk_bytes, (std::vector<uint8_t>{42, 43}));
  EXPECT_EQ(export_class_name(package, package.exports[0]), "StaticMesh");
  EXPECT_EQ(object_path(package, -2), "/Script/Engine.StaticMesh");
}

TEST(PackageSummary, RoundTripsEveryLegacyAndFileVersion) {
  for (int32_t legacy : {-1, -2, -3, -4, -5, -6, -7}) {
    for (int32_t version : {0, 440, 441, 458, 459, 503, 504, 510}) {
      SCOPED_TRACE("legacy " + std::to_string(legacy) + " version " + std::to_string(version));
      PackageLayout layout;
      layout.legacy_version = legacy;
      layout.file_version = version;
      layout.custom_versions = 3;
      auto files = small_package(layout).write("Game/Rocks/SM_Rock");
      auto package = parse(files);
      ASSERT_TRUE(package);
      EXPECT_EQ(package->file_version, version == 0 ? 510 : version);
      expect_small_package(*package, files);
    }
  }
}

TEST(PackageSummary, WorksOutTheExportEntrySize) {
  // The entry size is not in the file: 96 and 104 carry a template index, 100 and 104
  // 64-bit serial fields, any other size neither. Without a depends offset the room up
  // to the header's end decides.
  for (uint32_t entry_size : {96u, 100u, 104u, 88u, 112u}) {
    for (bool depends : {true, false}) {
      SCOPED_TRACE("entry size " + std::to_string(entry_size) + (depends ? " with" : " without") +
                   " depends offset");
      PackageLayout layout;
      layout.export_entry_size = entry_size;
      layout.depends_offset = depends;
      auto files = small_package(layout).write();
      auto package = parse(files);
      ASSERT_TRUE(package);
      expect_small_package(*package, files);
    }
  }
}

TEST(PackageSummary, ExportEntrySizeComesFromTheDependsOffset) {
  // Two exports at offset 1000: a depends offset of 1208 makes 104-byte entries, 1200
  // 100-byte ones and 1192 96-byte ones, whatever the entries hold.
  auto build = [](int32_t depends_offset) {
    ByteWriter h;
    h.u32(package_tag);
    h.i32(-1);
    h.i32(864);
    h.i32(510);
    h.i32(0);
    h.i32(2000);       // total header size
    h.fstring("None");  // folder
    h.u32(0);
    h.i32(1);           // one name
    h.i32(100);         // at 100
    h.i32(0);
    h.i32(0);
    h.i32(2);           // two exports
    h.i32(1000);
    h.i32(0);
    h.i32(0);
    h.i32(depends_offset);
    h.zeros(100 - h.size());
    h.fstring("Rock");
    h.u32(0);
    h.zeros(1000 - h.size());
    // Entry 0 as a 104-byte entry: class, super, template, outer, name, flags,
    // then 64-bit serial size 0x11 and offset 0x22.
    h.i32(-1);
    h.i32(0);
    h.i32(0x33);
    h.i32(0);
    h.u32(0);
    h.i32(0);
    h.u32(0);
    h.i64(0x11);
    h.i64(0x22);
    h.zeros(2000 - h.size());
    return h.bytes;
  };
  auto p104 = parse_package_summary(build(1208), {}, {});
  ASSERT_TRUE(p104);
  EXPECT_EQ(p104->exports[0].serial_size, 0x11);
  EXPECT_EQ(p104->exports[0].serial_offset, 0x22);
  EXPECT_EQ(p104->exports[0].outer_index, 0);
  // Without a template index the fourth field is the outer index, and the name
  // starts four bytes earlier.
  auto p100 = parse_package_summary(build(1200), {}, {});
  ASSERT_TRUE(p100);
  EXPECT_EQ(p100->exports[0].outer_index, 0x33);
  auto p96 = parse_package_summary(build(1192), {}, {});
  ASSERT_TRUE(p96);
  EXPECT_EQ(p96->exports[0].outer_index, 0);
  EXPECT_EQ(p96->exports[0].serial_size, 0x11);  // low half of the 64-bit field
  EXPECT_EQ(p96->exports[0].serial_offset, 0);   // its high half
  // A depends offset before the export table sizes entries from the header's end:
  // (2000 - 1000) / 2 = 500, which has neither template nor wide fields.
  auto p500 = parse_package_summary(build(900), {}, {});
  ASSERT_TRUE(p500);
  EXPECT_EQ(p500->exports[0].outer_index, 0x33);
}

TEST(PackageSummary, RefusesBrokenHeaders) {
  auto files = small_package(PackageLayout{}).write();
  ASSERT_TRUE(parse(files));
  // Every byte up to the last field of the last export entry is read; what follows
  // (the rest of that 104-byte entry, of which 44 bytes are read, and the two depends
  // lists) is not.
  const size_t read_end = files.header.size() - 2 * 4 - (104 - 44);
  for (size_t length = 0; length < files.header.size(); ++length) {
    std::vector<uint8_t> cut(files.header.begin(), files.header.begin() + long(length));
    EXPECT_EQ(parse_package_summary(cut, files.exports, {}).has_value(), length >= read_end) << "length " << length;
  }
  auto wrong_tag = files.header;
  wrong_tag[0] ^= 1;
  EXPECT_FALSE(parse_package_summary(wrong_tag, {}, {}));
}

// A header with hand-set counts and one name, for counts the writer never produces.
std::vector<uint8_t> header_with_counts(int32_t name_count, int32_t export_count, int32_t import_count,
                                        int32_t name_number = 0) {
  ByteWriter h;
  h.u32(package_tag);
  h.i32(-7);
  h.i32(864);
  h.i32(510);
  h.i32(0);
  h.i32(0);  // no custom versions
  h.i32(0);  // total header size
  h.fstring("None");
  h.u32(0);
  h.i32(name_count);
  size_t name_offset_at = h.size();
  h.i32(0);
  h.i32(0);
  h.i32(0);
  h.i32(export_count);
  size_t export_offset_at = h.size();
  h.i32(0);
  h.i32(import_count);
  size_t import_offset_at = h.size();
  h.i32(0);
  h.i32(0);
  h.patch_i32(name_offset_at, int32_t(h.size()));
  h.fstring("Rock");
  h.u32(0);
  h.patch_i32(import_offset_at, int32_t(h.size()));
  NameTable::write_raw(h, 0, 0);
  NameTable::write_raw(h, 0, 0);
  h.i32(0);
  NameTable::write_raw(h, 0, name_number);
  h.patch_i32(export_offset_at, int32_t(h.size()));
  return h.bytes;
}

TEST(PackageSummary, CountsAreCheckedAgainstTheBytesLeft) {
  auto fine = parse_package_summary(header_with_counts(1, 0, 1), {}, {});
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->names, (std::vector<std::string>{"Rock"}));
  EXPECT_EQ(fine->imports.size(), 1u);
  // Counts of 0 or below read nothing.
  auto empty = parse_package_summary(header_with_counts(-5, -1, INT32_MIN), {}, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->names.empty());
  EXPECT_TRUE(empty->imports.empty());
  EXPECT_TRUE(empty->exports.empty());
  // Counts the file cannot hold are refused, with no list sized from them. An export
  // table at the very end of the header has entries of size 0, which would otherwise
  // read the same bytes billions of times.
  EXPECT_FALSE(parse_package_summary(header_with_counts(INT32_MAX, 0, 0), {}, {}));
  EXPECT_FALSE(parse_package_summary(header_with_counts(1, 0, 1000000), {}, {}));
  EXPECT_FALSE(parse_package_summary(header_with_counts(1, INT32_MAX, 0), {}, {}));
  // A name with a negative number fails the whole header.
  EXPECT_FALSE(parse_package_summary(header_with_counts(1, 0, 1, -1), {}, {}));
}

std::optional<std::string> fstring_of(const ByteWriter& w, uint64_t* consumed = nullptr) {
  ByteCursor cursor(w.bytes);
  auto text = read_fstring(cursor);
  if (consumed) *consumed = cursor.position();
  return text;
}

TEST(PackageStrings, ReadLatin1AndUtf16) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::optional<std::string> text;
  };
  auto with_length = [](int32_t length, std::vector<uint8_t> rest) {
    ByteWriter w;
    w.i32(length);
    w.raw(rest);
    return w.bytes;
  };
  const Case cases[] = {
      {"empty", with_length(0, {}), ""},
      {"trailing NULs dropped", with_length(5, {'a', 'b', 'c', 0, 0}), "abc"},
      {"inner NUL kept", with_length(3, {'a', 0, 'b'}), std::string("a\0b", 3)},
      {"Latin-1 to UTF-8", with_length(2, {0xE9, 0}), "\xC3\xA9"},
      {"UTF-16", with_length(-3, {'h', 0, 'i', 0, 0, 0}), "hi"},
      {"UTF-16 beyond Latin-1", with_length(-2, {0x03, 0x26, 0, 0}), "\xE2\x98\x83"},
      {"surrogate pair", with_length(-3, {0x3D, 0xD8, 0x00, 0xDE, 0, 0}), "\xF0\x9F\x98\x80"},
      {"unpaired high surrogate", with_length(-2, {0x3D, 0xD8, 'x', 0}), "\xEF\xBF\xBDx"},
      {"unpaired low surrogate", with_length(-1, {0x00, 0xDE}), "\xEF\xBF\xBD"},
      {"only NULs", with_length(-2, {0, 0, 0, 0}), ""},
      {"past the end", with_length(4, {'a', 'b', 'c'}), std::nullopt},
      {"UTF-16 past the end", with_length(-2, {'a', 0, 'b'}), std::nullopt},
      {"most negative length", with_length(INT32_MIN, {'a', 0}), std::nullopt},
      {"no length", {1, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    ByteWriter w;
    w.raw(c.bytes);
    EXPECT_EQ(fstring_of(w), c.text) << c.what;
  }
  ByteWriter utf16;
  utf16.i32(-3);
  utf16.raw(std::vector<uint8_t>{'a', 0, 'b', 0, 0, 0});
  uint64_t consumed = 0;
  fstring_of(utf16, &consumed);
  EXPECT_EQ(consumed, 10u);
}

TEST(PackageNames, NumbersAndIndicesOutsideTheTable) {
  Package package;
  package.names.assign(500, "Filler");
  package.names[3] = "Rock";
  struct Case {
    uint32_t index;
    int32_t number;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {3, 0, "Rock"},
      {3, 1, "Rock_0"},
      {3, 3, "Rock_2"},
      {3, INT32_MAX, "Rock_2147483646"},
      {70000, 0, "<name 70000>"},
      {500, 2, "<name 500>_1"},
      {0xFFFFFFFF, 0, "<name -1>"},
      {3, -1, std::nullopt},
  };
  for (const auto& c : cases) {
    ByteWriter w;
    NameTable::write_raw(w, c.index, c.number);
    w.u8(0xEE);
    ByteCursor cursor(w.bytes);
    EXPECT_EQ(read_name(package, cursor), c.text) << c.index << " " << c.number;
    EXPECT_EQ(cursor.position(), c.text ? 8u : 0u);
  }
  const std::vector<uint8_t> seven_bytes(7, 0);
  ByteCursor short_cursor(seven_bytes);
  EXPECT_FALSE(read_name(package, short_cursor));
}

TEST(PackageNames, WriterSplitsNumberedNames) {
  PackageWriter writer;
  ExportEntry entry;
  for (const char* name : {"Rock_2", "Rock_0", "Rock", "Rock_02", "Rock_", "_7", "A_B_12", "Big_99999999999"}) {
    entry.object_name = name;
    writer.add_export(entry);
  }
  auto package = parse(writer.write());
  ASSERT_TRUE(package);
  std::vector<std::string> read;
  for (const auto& e : package->exports) read.push_back(e.object_name);
  EXPECT_EQ(read, (std::vector<std::string>{"Rock_2", "Rock_0", "Rock", "Rock_02", "Rock_", "_7", "A_B_12",
                                             "Big_99999999999"}));
  // Numbered names share their base entry.
  EXPECT_EQ(std::count(package->names.begin(), package->names.end(), "Rock"), 1);
}

TEST(PackageObjects, ClassNamesAndObjectPaths) {
  Package package;
  package.imports = {
      {"Package", "/Game/Rocks/SM_Rock", 0},
      {"StaticMesh", "SM_Rock", -1},
      {"StaticMeshComponent", "Body", -2},
  };
  package.exports.resize(2);
  package.exports[0].object_name = "Actor";
  package.exports[1].object_name = "Mesh";
  EXPECT_EQ(object_path(package, -1), "/Game/Rocks/SM_Rock");
  EXPECT_EQ(object_path(package, -2), "/Game/Rocks/SM_Rock.SM_Rock");
  EXPECT_EQ(object_path(package, -3), "/Game/Rocks/SM_Rock.SM_Rock:Body");
  EXPECT_EQ(object_path(package, 1), "");
  EXPECT_EQ(object_path(package, 0), "");
  EXPECT_EQ(object_path(package, -4), "");
  EXPECT_EQ(object_path(package, INT32_MIN), "");

  struct Case {
    int32_t class_index;
    const char* name;
  };
  for (const Case& c : {Case{0, "Class"}, Case{1, "Actor"}, Case{2, "Mesh"}, Case{3, "Class"}, Case{-1, "/Game/Rocks/SM_Rock"},
                        Case{-3, "Body"}, Case{-4, "Class"}, Case{INT32_MIN, "Class"}, Case{INT32_MAX, "Class"}}) {
    PackageExport entry;
    entry.class_index = c.class_index;
    EXPECT_EQ(export_class_name(package, entry), c.name) << c.class_index;
  }

  // Import i sits inside import i-1. A chain of 20 keeps its 16 innermost names; an
  // outer that is an export ends the walk.
  Package chain;
  for (int i = 0; i < 20; ++i) {
    std::string name = "N";
    name += std::to_string(i);
    chain.imports.push_back({"Object", name, i == 0 ? 1 : -i});
  }
  EXPECT_EQ(object_path(chain, -1), "N0");
  EXPECT_EQ(object_path(chain, -16), "N0.N1:N2:N3:N4:N5:N6:N7:N8:N9:N10:N11:N12:N13:N14:N15");
  EXPECT_EQ(object_path(chain, -20), "N4.N5:N6:N7:N8:N9:N10:N11:N12:N13:N14:N15:N16:N17:N18:N19");
  // An import that is its own outer stops after 16 names.
  Package loop;
  loop.imports.push_back({"Object", "Self", -1});
  EXPECT_EQ(object_path(loop, -1), "Self.Self:Self:Self:Self:Self:Self:Self:Self:Self:Self:Self:Self:Self:Self:Self");
}

TEST(PackageExports, DataIsClampedToTheExportBytes) {
  Package package;
  package.total_header_size = 100;
  package.export_bytes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  struct Case {
    int64_t serial_offset;
    int64_t serial_size;
    size_t start;
    size_t length;
  };
  const Case cases[] = {
      {100, 10, 0, 10},       // the whole file
      {102, 3, 2, 3},         // inside
      {105, 100, 5, 5},       // cut at the end
      {50, 4, 0, 4},          // before the header's end: from 0
      {110, 4, 10, 0},        // starts at the end
      {111, 4, 0, 0},         // starts beyond it
      {102, -5, 2, 0},        // negative size
      {INT64_MAX, INT64_MAX, 0, 0},
      {INT64_MIN, INT64_MAX, 0, 10},
  };
  for (const auto& c : cases) {
    PackageExport entry;
    entry.serial_offset = c.serial_offset;
    entry.serial_size = c.serial_size;
    auto data = export_data(package, entry);
    EXPECT_EQ(data.size(), c.length) << c.serial_offset << " " << c.serial_size;
    if (!data.empty()) {
      EXPECT_EQ(data.data(), package.export_bytes.data() + c.start);
    }
  }
  package.total_header_size = INT32_MIN;
  PackageExport far;
  far.serial_offset = INT64_MAX;
  far.serial_size = 1;
  EXPECT_TRUE(export_data(package, far).empty());
}


}  // namespace
}  // namespace tavorin::archive
