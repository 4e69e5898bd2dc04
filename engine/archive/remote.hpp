#pragma once
// The request side of the archive-reader threads and the synchronous asset read.
//
// Until archive mounting lands this loader serves an empty build: it holds no
// archives, runs no reader threads and finds no asset.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/cell.hpp"
#include "common/result.hpp"

namespace tavorin::archive {

// The bytes of one asset's header, export data and bulk data files.
struct PackageFiles {
  std::vector<uint8_t> header;
  std::vector<uint8_t> exports;
  std::vector<uint8_t> bulk;
};

class PackageLoader {
 public:
  // Counters reported by the "stats" query.
  uint64_t replies_taken = 0;
  uint64_t fetched_bytes = 0;
  uint64_t memory_hits = 0;
  uint64_t stored_hits = 0;
};

// Reads one asset's files now, on the calling thread: its files, absent, or an error.
Result<std::optional<PackageFiles>> read_asset_now(const Shared<PackageLoader>& loader,
                                                    const std::string& path);

}  // namespace tavorin::archive
