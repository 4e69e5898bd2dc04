/*
 * Parses a package header into its name, import and export tables, and answers questions about the
 * result. parse_package_summary moves one cursor through the summary and then the tables; names
 * must come first, because import and export entries hold name indices that are turned into text
 * as they are read. The numbers in the file are not trusted: table counts are checked against the
 * bytes left before lists are reserved, and a failed table read gives up the whole package.
 * Lookups share one numbering, in which positive indices are exports and negative ones imports,
 * both counted from 1.
 */
#include "archive/package.hpp"

#include <algorithm>
#include <charconv>

#include "base/text.hpp"

namespace tavorin::archive {

namespace {

// Bytes that one table entry takes at the least, so that a count can be checked
// against the bytes left before anything is allocated for it.
constexpr uint64_t name_entry_min_bytes = 4;        // an empty string's length
// A name reference is 8 bytes, so 3 * 8 + 4 = 28.
constexpr uint64_t import_entry_bytes = 28;         // three names and an outer index
// Class, super and outer index take 12 bytes, the name 8, the flags 4, and a 32-bit size and
// offset 8, which makes 32.
constexpr uint64_t export_entry_min_bytes = 32;     // the fields read of the smallest entry
constexpr uint64_t custom_version_min_bytes = 20;   // GUID and version
// Sizes the array in object_path and bounds its walk, so outer links that form a cycle end.
constexpr size_t object_path_max_names = 16;

// The longest int64_t takes 20 characters, a sign and 19 digits, so the buffer always suffices and
// the error code can be ignored.
void append_decimal(std::string& out, int64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  out.append(buffer, end);
}

// Each byte is one code point: those below 0x80 are copied as they are, the others are encoded, so
// 0xE9 becomes the two bytes C3 A9.
void append_latin1(std::string& out, std::span<const uint8_t> bytes) {
  // Build data is nearly all ASCII: copy runs of it whole.
  size_t i = 0;
  while (i < bytes.size()) {
    size_t run = i;
    while (run < bytes.size() && bytes[run] < 0x80) ++run;
    out.append(reinterpret_cast<const char*>(bytes.data() + i), run - i);
    if (run == bytes.size()) break;
    append_utf8(out, bytes[run]);
    i = run + 1;
  }
}

// Values as the file states them, so counts and offsets may be negative or point past the end.
// Offsets are widened to 64 bits so that their differences cannot overflow.
struct Summary {
  int32_t file_version = 0;
  int64_t total_header_size = 0;
  int32_t name_count = 0;
  int64_t name_offset = 0;
  int32_t export_count = 0;
  int64_t export_offset = 0;
  int32_t import_count = 0;
  int64_t import_offset = 0;
  int64_t depends_offset = 0;
};

// The fields follow one another without markers, so even those that are dropped must be read to
// land on the next one. Which fields exist depends on the legacy number and the file version.
std::optional<Summary> read_summary(ByteCursor& cursor) {
  Summary s;
  auto tag = cursor.read_u32();
  if (!tag || *tag != package_tag) return std::nullopt;
  auto legacy = cursor.read_i32();
  if (!legacy) return std::nullopt;
  if (*legacy != -4 && !cursor.read_i32()) return std::nullopt;  // legacy version of the older engine
  auto file_version = cursor.read_i32();
  if (!file_version || !cursor.read_i32()) return std::nullopt;  // licensee version dropped
  // A stored 0 states no version, so the build's own stands in for the version tests here and in
  // read_names.
  s.file_version = *file_version == 0 ? file_version_build : *file_version;
  if (*legacy <= -2) {
    auto count = cursor.read_i32();
    if (!count) return std::nullopt;
    // Legacy numbers from -2 to -5 have a string after the 20 bytes of each entry; from -6
    // downwards there is none.
    bool named = *legacy >= -5;
    // Refuses a count that the remaining bytes cannot hold before looping over it. A negative
    // count passes and the loop does not run.
    if (*count > 0 && uint64_t(*count) > cursor.remaining() / custom_version_min_bytes) return std::nullopt;
    for (int32_t i = 0; i < *count; ++i) {
      if (!cursor.skip(20)) return std::nullopt;
      if (named && !read_fstring(cursor)) return std::nullopt;
    }
  }
  auto total_header_size = cursor.read_i32();
  if (!total_header_size || !read_fstring(cursor) || !cursor.read_u32()) return std::nullopt;
  s.total_header_size = *total_header_size;
  auto name_count = cursor.read_i32();
  auto name_offset = cursor.read_i32();
  if (!name_count || !name_offset) return std::nullopt;
  s.name_count = *name_count;
  s.name_offset = *name_offset;
  if (s.file_version >= file_version_gatherable_text && !cursor.skip(8)) return std::nullopt;
  auto export_count = cursor.read_i32();
  auto export_offset = cursor.read_i32();
  auto import_count = cursor.read_i32();
  auto import_offset = cursor.read_i32();
  auto depends_offset = cursor.read_i32();
  if (!export_count || !export_offset || !import_count || !import_offset || !depends_offset) {
    return std::nullopt;
  }
  s.export_count = *export_count;
  s.export_offset = *export_offset;
  s.import_count = *import_count;
  s.import_offset = *import_offset;
  s.depends_offset = *depends_offset;
  return s;
}

// Moves to a table and checks that `count` entries of at least `entry_bytes` each can
// fit in the bytes left. A count the file cannot hold is refused before any list is
// sized from it.
bool seek_table(ByteCursor& cursor, int64_t offset, int32_t count, uint64_t entry_bytes) {
  if (offset < 0 || !cursor.seek(uint64_t(offset))) return false;
  // Dividing the room instead of multiplying the count rules out overflow: with 100 bytes left and
  // 28-byte entries, 3 pass and 4 do not. Callers have already returned for counts of zero or
  // less, so the cast keeps the value.
  return uint64_t(count) <= cursor.remaining() / entry_bytes;
}

bool read_names(Package& package, ByteCursor& cursor, const Summary& s) {
  if (s.name_count <= 0) return true;
  bool hashes = s.file_version >= file_version_name_hashes;
  // A name with its hashes takes at least 8 bytes, the string's length and the 4 skipped below.
  if (!seek_table(cursor, s.name_offset, s.name_count, name_entry_min_bytes + (hashes ? 4 : 0))) {
    return false;
  }
  package.names.reserve(size_t(s.name_count));
  for (int32_t i = 0; i < s.name_count; ++i) {
    auto text = read_fstring(cursor);
    if (!text) return false;
    if (hashes && !cursor.skip(4)) return false;
    package.names.push_back(std::move(*text));
  }
  return true;
}

bool read_imports(Package& package, ByteCursor& cursor, const Summary& s) {
  if (s.import_count <= 0) return true;
  if (!seek_table(cursor, s.import_offset, s.import_count, import_entry_bytes)) return false;
  package.imports.reserve(size_t(s.import_count));
  for (int32_t i = 0; i < s.import_count; ++i) {
    // The class's package is read to check it and move past it, but is not kept.
    auto class_package = read_name_ref(package, cursor);
    if (!class_package) return false;
    auto class_name = read_name(package, cursor);
    if (!class_name) return false;
    auto outer = cursor.read_i32();
    if (!outer) return false;
    auto object_name = read_name(package, cursor);
    if (!object_name) return false;
    package.imports.push_back({std::move(*class_name), std::move(*object_name), *outer});
  }
  return true;
}

// The export table's entry size is not in the file; it follows from the room between
// the table and the next one.
uint64_t export_entry_size(const Summary& s, uint64_t header_length) {
  // A table at 1000 with 5 exports and the next table at 1520 gives 520 / 5 = 104 bytes an entry.
  // When the depends table does not lie after the exports, the header's end stands in.
  int64_t end = s.depends_offset > s.export_offset ? s.depends_offset : int64_t(header_length);
  if (end < s.export_offset) return 0;
  return uint64_t(end - s.export_offset) / uint64_t(std::max<int32_t>(s.export_count, 1));
}

bool read_exports(Package& package, ByteCursor& cursor, const Summary& s) {
  if (s.export_count <= 0) return true;
  if (!seek_table(cursor, s.export_offset, s.export_count, export_entry_min_bytes)) return false;
  uint64_t entry_size = export_entry_size(s, cursor.size());
  // The size tells which optional fields an entry has: 96 adds a 4-byte field after the super
  // index, 100 has a 64-bit size and offset, 104 has both, and any other size has neither.
  bool has_template = entry_size == 96 || entry_size == 104;
  bool wide_serial = entry_size == 100 || entry_size == 104;
  package.exports.reserve(size_t(s.export_count));
  for (int32_t i = 0; i < s.export_count; ++i) {
    // Starting afresh at each entry passes over the trailing fields that are not read here.
    if (!cursor.seek(uint64_t(s.export_offset) + uint64_t(i) * entry_size)) return false;
    PackageExport entry;
    auto class_index = cursor.read_i32();
    auto super_index = cursor.read_i32();
    if (!class_index || !super_index) return false;
    if (has_template && !cursor.skip(4)) return false;
    auto outer_index = cursor.read_i32();
    if (!outer_index) return false;
    auto object_name = read_name(package, cursor);
    if (!object_name || !cursor.skip(4)) return false;  // object flags dropped
    if (wide_serial) {
      auto size = cursor.read_i64();
      auto offset = cursor.read_i64();
      if (!size || !offset) return false;
      entry.serial_size = *size;
      entry.serial_offset = *offset;
    } else {
      auto size = cursor.read_i32();
      auto offset = cursor.read_i32();
      if (!size || !offset) return false;
      entry.serial_size = *size;
      entry.serial_offset = *offset;
    }
    entry.object_name = std::move(*object_name);
    entry.class_index = *class_index;
    entry.super_index = *super_index;
    entry.outer_index = *outer_index;
    package.exports.push_back(std::move(entry));
  }
  return true;
}

}  // namespace

// A signed length comes first: positive counts single bytes, negative counts UTF-16 units, and
// zero is an empty string. A length of 5 reads 5 bytes, -5 reads 10. Zeros at the end of the text
// are dropped, and when the text does not fit, the cursor goes back to the length.
std::optional<std::string> read_fstring(ByteCursor& cursor) {
  auto start = cursor.position();
  auto length = cursor.read_i32();
  if (!length) return std::nullopt;
  std::string out;
  if (*length > 0) {
    auto bytes = cursor.read_bytes(uint64_t(*length));
    if (!bytes) {
      cursor.seek(start);
      return std::nullopt;
    }
    size_t used = bytes->size();
    while (used > 0 && (*bytes)[used - 1] == 0) --used;
    append_latin1(out, bytes->first(used));
  } else if (*length < 0) {
    // Widened before it is negated, because the smallest int32_t has no positive counterpart in 32
    // bits.
    uint64_t units = uint64_t(-int64_t(*length));
    auto bytes = cursor.read_bytes(2 * units);
    if (!bytes) {
      cursor.seek(start);
      return std::nullopt;
    }
    while (units > 0 && (*bytes)[2 * units - 2] == 0 && (*bytes)[2 * units - 1] == 0) --units;
    out.reserve(units);
    append_utf16le_lossy(out, bytes->first(2 * units));
  }
  return out;
}

std::optional<NameRef> read_name_ref(const Package& package, ByteCursor& cursor) {
  auto start = cursor.position();
  auto index = cursor.read_u32();
  auto number = cursor.read_i32();
  if (!index || !number || *number < 0) {
    cursor.seek(start);
    return std::nullopt;
  }
  NameRef ref;
  // An index outside the table is not a failure: it is kept so that append_to can show it. One
  // above the int32_t range turns negative and thus also counts as outside.
  ref.index = static_cast<int32_t>(*index);
  ref.number = *number;
  if (ref.index >= 0 && size_t(ref.index) < package.names.size()) {
    ref.base = package.names[size_t(ref.index)];
    ref.in_table = true;
  }
  return ref;
}

// The stored number is one above the suffix, and 0 means no suffix: "Mesh" with number 3 gives
// "Mesh_2", with 1 "Mesh_0". Index 900 outside the table gives "<name 900>".
void NameRef::append_to(std::string& out) const {
  if (in_table) {
    out.append(base);
  } else {
    out.append("<name ");
    append_decimal(out, index);
    out.push_back('>');
  }
  if (number > 0) {
    out.push_back('_');
    append_decimal(out, int64_t(number) - 1);
  }
}

std::string NameRef::text() const {
  std::string out;
  append_to(out);
  return out;
}

std::optional<std::string> read_name(const Package& package, ByteCursor& cursor) {
  auto ref = read_name_ref(package, cursor);
  if (!ref) return std::nullopt;
  return ref->text();
}

// Export and bulk bytes are stored without being looked at and may be empty, as in the first parse
// for maps and materials.
std::optional<Package> parse_package_summary(std::vector<uint8_t> header_bytes,
                                             std::vector<uint8_t> export_bytes,
                                             std::vector<uint8_t> bulk_bytes) {
  if (header_bytes.size() < 8) return std::nullopt;
  Package package;
  package.header_bytes = std::move(header_bytes);
  package.export_bytes = std::move(export_bytes);
  package.bulk_bytes = std::move(bulk_bytes);
  // The cursor reads the package's own copy of the header, so it has to be made after the bytes
  // are moved in.
  ByteCursor cursor(package.header_bytes);
  auto summary = read_summary(cursor);
  if (!summary) return std::nullopt;
  package.file_version = summary->file_version;
  package.total_header_size = summary->total_header_size;
  if (!read_names(package, cursor, *summary)) return std::nullopt;
  if (!read_imports(package, cursor, *summary)) return std::nullopt;
  if (!read_exports(package, cursor, *summary)) return std::nullopt;
  return package;
}

std::span<const uint8_t> export_data(const Package& package, const PackageExport& entry) {
  const auto& bytes = package.export_bytes;
  // Serial offsets count from the start of the header file; the export data file
  // starts where the header ends. Both numbers are untrusted, so the difference is
  // taken without overflow: it is positive here, and fits in 64 unsigned bits.
  uint64_t start = 0;
  if (entry.serial_offset > package.total_header_size) {
    start = uint64_t(entry.serial_offset) - uint64_t(package.total_header_size);
  }
  if (start > bytes.size()) return {};
  uint64_t size = entry.serial_size > 0 ? uint64_t(entry.serial_size) : 0;
  // Cuts the size to what is there: with a 1000-byte header and 600 bytes of export data, an
  // export of 300 bytes at 1400 starts at 400 and gives 200. The span refers into the package.
  size = std::min<uint64_t>(size, bytes.size() - start);
  return std::span<const uint8_t>(bytes).subspan(size_t(start), size_t(size));
}

std::string_view export_class_view(const Package& package, const PackageExport& entry) {
  // Widened so that negating the smallest int32_t below cannot overflow. Index 1 is exports[0] and
  // -1 is imports[0]; zero and indices outside the tables give "Class".
  int64_t index = entry.class_index;
  if (index > 0 && uint64_t(index - 1) < package.exports.size()) {
    return package.exports[size_t(index - 1)].object_name;
  }
  if (index < 0 && uint64_t(-index - 1) < package.imports.size()) {
    return package.imports[size_t(-index - 1)].object_name;
  }
  return "Class";
}

std::string export_class_name(const Package& package, const PackageExport& entry) {
  return std::string(export_class_view(package, entry));
}

// The first match in table order wins. The pointer refers into package.exports and holds while
// that list is unchanged.
const PackageExport* find_export_of_class(const Package& package, std::string_view class_name) {
  for (const auto& entry : package.exports) {
    if (export_class_view(package, entry) == class_name) return &entry;
  }
  return nullptr;
}

std::string object_path(const Package& package, int32_t package_index) {
  const std::string* taken[object_path_max_names];
  size_t count = 0;
  int64_t index = package_index;
  // The walk goes outwards through imports and ends at zero, at an export or at an index outside
  // the table, so an export's own index gives an empty path.
  while (index < 0 && count < object_path_max_names) {
    uint64_t import = uint64_t(-index - 1);
    if (import >= package.imports.size()) break;
    const auto& entry = package.imports[size_t(import)];
    taken[count++] = &entry.object_name;
    index = entry.outer_index;
  }
  std::string out;
  if (count == 0) return out;
  // Innermost first in `taken`: the last one taken is the outermost.
  out.append(*taken[count - 1]);
  // For an import C inside B inside A, `taken` is {C, B, A} and the result "A.B:C": the dot
  // follows the outermost name, colons the rest. A single name skips the loop.
  for (size_t i = count - 1; i-- > 0;) {
    out.push_back(i == count - 2 ? '.' : ':');
    out.append(*taken[i]);
  }
  return out;
}

bool skip_object_guid(ByteCursor& cursor) {
  auto flag = cursor.read_u32();
  // A nonzero flag is followed by 16 bytes to pass over. False means that the flag or those bytes
  // ran out.
  return flag && (*flag == 0 || cursor.skip(16));
}

}  // namespace tavorin::archive
