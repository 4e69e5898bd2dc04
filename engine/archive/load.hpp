#pragma once
// Loading one package for one request: load requests and their answers, the reading
// state of one reader, the services the readers need from above the archives, and the
// reads and inflation of an asset's files.
//
// Everything here runs on the thread that calls it and touches only that thread's
// `PakReader` and the shared, read-only `PakSet`.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/mount.hpp"
#include "archive/package.hpp"
#include "archive/pak.hpp"
#include "base/result.hpp"

namespace tavorin::archive {

// The bytes of one asset's header, export data and bulk data files; a list is empty
// when its file was not asked for or does not exist.
struct PackageFiles {
  std::vector<uint8_t> header;
  std::vector<uint8_t> exports;
  std::vector<uint8_t> bulk;
};

// What a request wants the package for; the meanings are the streamer's.
enum : uint8_t {
  load_map = 0,
  load_cache_package = 1,
  load_mesh = 2,
  load_material = 3,
  load_building_texture = 4,
  load_texture = 5,  // the path is a texture key; up to three companions come along
  load_animation = 6,
  load_character_part = 7,
};

struct LoadRequest {
  std::string path;  // virtual asset path, virtual equipment path, or texture key
  float distance = 0;  // carried unchanged
  uint8_t with_bulk = 0;
  uint8_t kind = 0;
};

// A package, absent (not in the build, or it does not parse), or the text of the
// first failure.
using PackageResult = Result<std::optional<Package>>;

struct LoadReply {
  LoadRequest request;
  PackageResult main;
  // Texture requests only: the packages after '|', '^' and '~' of the key.
  std::array<std::optional<Package>, 3> companions;
};

// What the readers need to know of request paths, whose meanings belong to the
// subsystems above the archives; handed in when the loader is made. Both are called
// on every reader thread at once, so they must be safe on any thread.
struct ReaderServices {
  // The package that a whole-package request reads for its path (a texture key names
  // its base texture, a built-in item's virtual equipment path its mesh). Unset: the
  // path itself.
  std::function<std::string(std::string_view path)> package_path;
  // The companion textures of a texture key, in reply order; unset or none: no
  // companions.
  std::function<std::array<std::optional<std::string>, 3>(std::string_view key)> texture_companions;
};

// The reading state of one reader thread or one synchronous read: its archive files,
// each opened on first use and kept open, and the bytes read since the count was zeroed.
class PakReader {
 public:
  explicit PakReader(std::shared_ptr<const PakSet> paks);

  const PakSet& paks() const { return *paks_; }
  uint64_t bytes_read = 0;

  // The open file of a pak file number, opening it now if needed.
  Result<const PakFile*> file(size_t pak_file);

 private:
  std::shared_ptr<const PakSet> paks_;
  std::vector<std::optional<PakFile>> files_;
};

// One request's answer: its main package and, for a texture key whose main package
// loaded, the companions (a companion that fails to load is absent).
LoadReply answer_request(PakReader& reader, LoadRequest request, const ReaderServices& services);

// One request's main package. Maps and materials (kinds 0 and 3) read their export
// data only where kept exports lie; every other kind reads its resolved package whole.
PackageResult load_package(PakReader& reader, const LoadRequest& request, const ReaderServices& services);

// The files of an asset: its .umap and .uasset into the header (the .uasset wins when
// there are both), its .uexp when `with_exports`, its .ubulk when both flags are set.
// Absent when none of them is mounted.
Result<std::optional<PackageFiles>> unpack_asset(PakReader& reader, const std::string& path,
                                                 bool with_exports, bool with_bulk);

// `length` bytes at `offset` of a pak file, cut at the size recorded when mounting;
// `name` names the read in failure texts (those of `read_pak_range`).
Result<std::vector<uint8_t>> read_pak_bytes(PakReader& reader, size_t pak_file, uint64_t offset,
                                            uint64_t length, const std::string& name);

// The part of an export's data that a map or material load keeps, as a range of the
// .uexp; none for an export that is left out.
std::optional<ByteRange> keep_export_range(const Package& package, const PackageExport& entry);

}  // namespace tavorin::archive
