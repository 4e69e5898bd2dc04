#pragma once
// Mounting a build folder's archives: the table from virtual asset paths to archive
// entries, the read-only archive set that the reader threads share, and the start of
// those threads.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/pak.hpp"
#include "common/cell.hpp"
#include "common/result.hpp"

namespace tavorin::archive {

class PackageLoader;

// Where one file of an asset lives: the pak's number in mount order and the entry's
// place in that pak's entry list.
struct MountLocation {
  uint32_t pak = 0;
  uint32_t entry = 0;
};

struct MountedPak {
  uint32_t version = 0;
  std::vector<PakEntry> entries;  // in index order
};

// The mounted file table of one build. Filled once while mounting, read-only after.
struct MountTable {
  // An asset has a handful of files at most (.uasset, .umap, .uexp, .ubulk), so its
  // extensions are a short list rather than a map of their own.
  using Extensions = std::vector<std::pair<std::string, MountLocation>>;

  std::vector<MountedPak> paks;  // in mount order; a pak's number is its place here
  std::unordered_map<std::string, Extensions> paths;  // lower-case virtual path -> files
};

// One file found in the table. The entry lives as long as the table.
struct FoundPakFile {
  uint32_t pak = 0;
  uint32_t version = 0;
  const PakEntry* entry = nullptr;
};

// Adds one pak's entries (taken over) under their virtual asset paths; a path and
// extension mounted before is replaced, so later paks win. Returns the new pak number.
uint32_t map_mount_path(MountTable& mounts, uint32_t version, std::vector<PakEntry> entries);

// The file of a virtual asset path (any case) with an extension (exact, lower case by
// convention: "uasset", "uexp", "ubulk", "umap"); none when it is not mounted.
std::optional<FoundPakFile> find_pak_file(const MountTable& mounts, std::string_view path,
                                          std::string_view extension);

// Everything the archive readers share, read-only, for as long as one of them lives.
struct PakSet {
  std::vector<std::string> pak_paths;  // every listed archive in sorted order, unreadable ones too
  std::vector<uint64_t> pak_sizes;     // learned at mount time; 0 when not learned
  std::vector<size_t> readable_paks;   // pak number -> pak file number
  MountTable mounts;
};

inline constexpr int pak_reader_count = 4;

// Mounts the build folder's archives, reads and checks its custom-cosmetics.json,
// and starts the four archive-reader threads. Archives that failed while others
// mounted are listed in the loader's `mount_warnings`.
Result<Shared<PackageLoader>> mount_build_paks(const std::string& build_folder,
                                               const std::string& build_version);

}  // namespace tavorin::archive

// Callers of mounting hold the loader it returns, so its full type comes along.
#include "archive/remote.hpp"  // IWYU pragma: export
