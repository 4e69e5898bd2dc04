#pragma once
// Loading packages off the engine thread: load requests, the archive-reader threads
// that answer them, the loader handle the engine keeps, and the one synchronous read.
//
// The engine thread sends requests and, once per frame, takes whatever replies are
// ready without waiting. Each reader thread owns a `PakReader` (its open archive
// files) and shares the read-only `PakSet`; nothing else is shared between threads.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/mount.hpp"
#include "archive/package.hpp"
#include "archive/pak.hpp"
#include "common/cell.hpp"
#include "common/channel.hpp"
#include "common/result.hpp"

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

// What a reader thread sends: the reply and the archive bytes read for it.
struct ReplyMessage {
  LoadReply reply;
  uint64_t bytes_read = 0;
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

class PackageLoader {
 public:
  PackageLoader(Sender<LoadRequest> requests, Receiver<ReplyMessage> replies, std::string build_version,
                std::shared_ptr<const PakSet> paks);
  PackageLoader(const PackageLoader&) = delete;
  PackageLoader& operator=(const PackageLoader&) = delete;

  Sender<LoadRequest> requests;
  Receiver<ReplyMessage> replies;
  std::string build_version;
  std::shared_ptr<const PakSet> paks;
  // Archives that did not mount while others did; the start reports each one.
  std::vector<std::string> mount_warnings;

  // Counters reported by the "stats" query.
  uint64_t replies_taken = 0;
  uint64_t fetched_bytes = 0;
  uint64_t memory_hits = 0;  // nothing counts these yet
  uint64_t stored_hits = 0;
};

// Starts `reader_count` named, detached reader threads on the archive set and
// returns their loader. Freeing the loader's last reference closes both channels, and
// every thread ends after the request it is loading, if any.
Result<Shared<PackageLoader>> start_package_loader(std::shared_ptr<const PakSet> paks,
                                                   std::string build_version, int reader_count);

// How many reader threads of the whole process have not yet ended.
size_t running_pak_readers();

// Queues a request; never waits.
void request_package(const Shared<PackageLoader>& loader, LoadRequest request);

// The replies ready now, in arrival order; never waits.
std::vector<LoadReply> take_loaded_packages(const Shared<PackageLoader>& loader);

// Reads one asset's files now, on the calling thread, with files of its own.
Result<std::optional<PackageFiles>> read_asset_now(const Shared<PackageLoader>& loader,
                                                    const std::string& path);

// The body of each reader thread: answers requests until the request channel closes
// or the replies can no longer be delivered.
void package_loader_thread(std::shared_ptr<const PakSet> paks, Receiver<LoadRequest> requests,
                           Sender<ReplyMessage> replies);

// One request's main package.
PackageResult load_package(PakReader& reader, const LoadRequest& request);

// The files of an asset: its .umap and .uasset into the header (the .uasset wins when
// there are both), its .uexp when `with_exports`, its .ubulk when both flags are set.
// Absent when none of them is mounted.
Result<std::optional<PackageFiles>> unpack_asset(PakReader& reader, const std::string& path,
                                                 bool with_exports, bool with_bulk);

// `length` bytes at `offset` of a pak file, cut at the file's end; `name` names the
// read in failure texts.
Result<std::vector<uint8_t>> read_pak_bytes(PakReader& reader, size_t pak_file, uint64_t offset,
                                            uint64_t length, const std::string& name);

// The part of an export's data that a map or material load keeps, as a range of the
// .uexp; none for an export that is left out.
std::optional<ByteRange> keep_export_range(const Package& package, const PackageExport& entry);

}  // namespace tavorin::archive
