#pragma once
// Mounting a build folder's archives: where an entry is found by the rest of the
// engine, the table from virtual asset paths to archive entries, and the read-only
// archive set that the reader threads share.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/pak.hpp"
#include "base/result.hpp"

namespace tavorin::archive {

// The content roots of entry names, lower-cased: the build's own content and the
// engine's. Entries anywhere else are never looked up.
inline constexpr std::string_view pak_game_content_root = "fortnitegame/content/";
inline constexpr std::string_view pak_engine_content_root = "engine/content/";

// Where an entry is found by the rest of the engine: a lower-case virtual asset path
// under "/game" or "/engine" without extension, and the extension.
struct PakAssetPath {
  std::string path;
  std::string extension;
  bool operator==(const PakAssetPath&) const = default;
};

// Maps an entry name below a content root (any case) to its virtual asset path; none
// for an entry outside the content roots or without an extension.
std::optional<PakAssetPath> pak_asset_path(std::string_view entry_name);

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

// A build folder's archives, mounted.
struct MountedPaks {
  std::shared_ptr<const PakSet> paks;
  // Archives that did not mount while others did, one text each.
  std::vector<std::string> warnings;
};

// How many archives' texts a failure to mount any of them names before it counts the
// rest ("; and {n} more").
inline constexpr size_t failed_paks_named = 3;

// Lists the build folder's .pak files (any case of the extension, in byte order of
// their paths), reads each one's footer and index and mounts their entries. Fails with
// "{folder}: {system error}", "{folder} holds no .pak files; download the build
// again", or "none of the build's paks could be read: {texts joined by "; "}" (the
// first failed_paks_named of them, in path order).
// Anything listed that is not a regular file fails to open like a damaged archive.
Result<MountedPaks> mount_pak_set(const std::string& build_folder);

}  // namespace tavorin::archive
