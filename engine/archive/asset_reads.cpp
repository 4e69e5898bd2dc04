/*
 * Reads a curve table's rows from a package, and single 32-bit values at a byte offset. One cursor
 * walks the table's export in stored order, so each read must end exactly where the next begins. A
 * failed table read gives nullopt, never partial rows, while a failed value read gives an error.
 */
#include "archive/asset_reads.hpp"

#include "archive/properties.hpp"
#include "base/text.hpp"

namespace tavorin::archive {

namespace {

constexpr int32_t curve_table_row_limit = 4096;
constexpr uint64_t curve_table_row_min_bytes = 16;  // a row name and the "None" ending its list

}  // namespace

std::optional<CurveTableRows> read_curve_table(const Package& package) {
  if (package.file_version != file_version_build) return std::nullopt;
  const PackageExport* table = nullptr;
  for (const auto& entry : package.exports) {
    if (entry.class_index != 0 && export_class_name(package, entry) == "CurveTable") {
      table = &entry;
      break;
    }
  }
  if (!table) return std::nullopt;
  auto data = export_data(package, *table);
  ByteCursor cursor(data);
  if (!read_properties(package, cursor)) return std::nullopt;  // the table's own settings
  auto has_guid = cursor.read_i32();
  if (!has_guid || (*has_guid != 0 && !cursor.skip(guid_bytes))) return std::nullopt;
  auto count = cursor.read_i32();
  // Bounds the count by the export's size before looping: 160 bytes allow at most 10 rows.
  if (!count || *count < 0 || *count > curve_table_row_limit || uint64_t(*count) > data.size() / curve_table_row_min_bytes) {
    return std::nullopt;
  }
  CurveTableRows rows;
  for (int32_t i = 0; i < *count; ++i) {
    auto name = read_name(package, cursor);
    if (!name) return std::nullopt;
    auto curve = read_properties(package, cursor);
    if (!curve) return std::nullopt;
    std::string key = lowercase_ascii(*name);
    const PropertyValue* keys = curve->find("Keys");
    const auto* list = keys ? keys->as_curve_keys() : nullptr;
    // A row without curve keys is left out; its bytes are already consumed, so the next row still
    // lines up.
    if (!list) continue;
    // Keys are lowercased, so "Damage" and "damage" collide and reject the whole table.
    if (!rows.try_emplace(std::move(key), *list).second) return std::nullopt;
  }
  return rows;
}

Result<uint32_t> read_u32_at(std::span<const uint8_t> bytes, uint64_t offset, std::string_view field) {
  // A cursor placed beyond the end has no bytes left, so any offset is safe here.
  auto value = ByteCursor(bytes, offset).read_u32();
  if (!value) return fail(std::string(field) + " runs past the end");
  return *value;
}

}  // namespace tavorin::archive
