#pragma once
// Readers of asset data that several importers share: curve tables, and a bounded
// 32-bit read that names the field it missed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/package.hpp"
#include "base/result.hpp"

namespace tavorin::archive {

struct CurveKey;

// Row name (ASCII-lower-cased) -> the row's curve keys.
using CurveTableRows = std::unordered_map<std::string, std::vector<CurveKey>>;

// The rows of the package's first CurveTable export. Absent for packages of other
// file versions, for a table that does not read, and for a table that names a row
// twice (names compared after lower-casing). Rows without curve keys are left out.
std::optional<CurveTableRows> read_curve_table(const Package& package);

// The little-endian u32 at `offset`, or "{field} runs past the end".
Result<uint32_t> read_u32_at(std::span<const uint8_t> bytes, uint64_t offset, std::string_view field);

}  // namespace tavorin::archive
