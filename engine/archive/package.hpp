#pragma once
// Package headers: the summary, name, import and export tables of one package, and
// the small readers every package and asset reader shares (length-prefixed strings,
// names, class names, object paths and object GUIDs, over the bounded cursor of
// common/bytes).
//
// Nothing in a package file is trusted: every read is bounded by the bytes, and a
// header that does not read gives no package at all.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"

namespace tavorin::archive {

// Engine file versions at which the layouts the readers care about change.
inline constexpr int32_t file_version_struct_guid = 441;       // struct tags carry a GUID
inline constexpr int32_t file_version_gatherable_text = 459;   // summary lists gatherable text
inline constexpr int32_t file_version_property_guid = 503;     // tags carry an optional GUID
inline constexpr int32_t file_version_name_hashes = 504;       // name entries carry two hashes
inline constexpr int32_t file_version_build = 510;             // the build's own packages

inline constexpr uint32_t package_tag = 0x9E2A83C1;
// The bytes of a GUID wherever a package stores one.
inline constexpr uint64_t guid_bytes = 16;

// Every package and asset reader takes a bounded cursor over the bytes it reads.
using tavorin::ByteCursor;

struct PackageImport {
  std::string class_name;
  std::string object_name;
  int32_t outer_index = 0;  // package index
};

struct PackageExport {
  std::string object_name;
  int64_t serial_size = 0;
  int64_t serial_offset = 0;  // from the start of the header file
  int32_t class_index = 0;    // package index
  int32_t super_index = 0;    // package index
  int32_t outer_index = 0;    // package index
};

// One parsed package. A package index n > 0 names export n-1, n < 0 names import
// -n-1, and 0 names no object.
struct Package {
  std::vector<uint8_t> header_bytes;  // the .uasset or .umap file, whole
  std::vector<uint8_t> export_bytes;  // the .uexp file, empty when not read
  std::vector<uint8_t> bulk_bytes;    // the .ubulk file, empty when not read
  std::vector<std::string> names;
  std::vector<PackageImport> imports;
  std::vector<PackageExport> exports;
  int64_t total_header_size = 0;
  int32_t file_version = file_version_build;  // 0 in the file reads as the build's version
};

// Parses a package's header and keeps the three files inside it. Absent when the header
// does not read; the files are dropped then.
std::optional<Package> parse_package_summary(std::vector<uint8_t> header_bytes,
                                             std::vector<uint8_t> export_bytes,
                                             std::vector<uint8_t> bulk_bytes);

// One length-prefixed string: a positive length counts Latin-1 bytes, a negative one
// UTF-16 code units; trailing NUL characters are dropped. The text is UTF-8.
std::optional<std::string> read_fstring(ByteCursor& cursor);

// One name: an index into the package's name table and a number, "{}_{}" with the
// number minus one when the number is positive. Only the name table is used.
std::optional<std::string> read_name(const Package& package, ByteCursor& cursor);

// A name as it sits in the file, before it becomes text: readers that only compare it
// with known words or step over it need not build the text.
struct NameRef {
  std::string_view base;  // the table entry; empty when the index is outside the table
  int32_t index = 0;      // the index as a signed number
  int32_t number = 0;     // 0, or one more than the suffix
  bool in_table = false;

  // Whether the name's text is exactly `text`.
  bool is(std::string_view text) const { return in_table && number == 0 && base == text; }
  std::string text() const;
  void append_to(std::string& out) const;
};
std::optional<NameRef> read_name_ref(const Package& package, ByteCursor& cursor);

// The export's data inside the export data bytes: from (serial offset - total header
// size), serial size bytes, clamped to the bytes there are.
std::span<const uint8_t> export_data(const Package& package, const PackageExport& entry);

// The object name behind the export's class index; "Class" for 0 or an index outside
// its table.
std::string export_class_name(const Package& package, const PackageExport& entry);
// The same name without a copy, for the class tests importers make of every export;
// it points into the package's tables.
std::string_view export_class_view(const Package& package, const PackageExport& entry);

// The first export, in table order, whose class name is exactly `class_name`; null when
// there is none.
const PackageExport* find_export_of_class(const Package& package, std::string_view class_name);

// The full path of an import, outermost name first: "{outermost}.{inner}:{inner}...",
// from at most the 16 innermost names. Exports and 0 give the empty text.
std::string object_path(const Package& package, int32_t package_index);

// The object GUID that follows an export's tagged properties: a u32 flag, and when it is
// nonzero the 16-byte GUID, stepped over. False when either runs past the end.
bool skip_object_guid(ByteCursor& cursor);

}  // namespace tavorin::archive
