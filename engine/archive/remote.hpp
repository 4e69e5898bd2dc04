#pragma once
// Loading packages off the engine thread: the archive-reader threads that answer load
// requests, the loader handle the engine keeps, mounting a build with its readers, and
// the one synchronous read.
//
// The engine thread sends requests and, once per frame, takes whatever replies are
// ready without waiting. Each reader thread owns a `PakReader` (its open archive
// files) and shares the read-only `PakSet`; nothing else is shared between threads.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/load.hpp"
#include "archive/mount.hpp"
#include "common/cell.hpp"
#include "common/channel.hpp"
#include "base/result.hpp"

namespace tavorin::archive {

// What a reader thread sends: the reply and the archive bytes read for it.
struct ReplyMessage {
  LoadReply reply;
  uint64_t bytes_read = 0;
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

  // Counters reported by the "stats" query. Replies count only those a reader made.
  uint64_t replies_taken = 0;
  uint64_t fetched_bytes = 0;
  uint64_t memory_hits = 0;  // nothing counts these yet
  uint64_t stored_hits = 0;
};

inline constexpr int pak_reader_count = 4;

// Starts `reader_count` named, detached reader threads on the archive set and
// returns their loader. Freeing the loader's last reference closes both channels, and
// every thread ends after the request it is loading, if any.
Result<Shared<PackageLoader>> start_package_loader(std::shared_ptr<const PakSet> paks, std::string build_version,
                                                   int reader_count, ReaderServices services = {});

// A step run on the mounted table before any reader starts; its failure ends mounting.
using MountCheck = std::function<Status(const MountTable&)>;

// Mounts the build folder's archives (`mount_pak_set`), runs `check` on them, and
// starts the four archive-reader threads. Archives that failed while others mounted
// are listed in the loader's `mount_warnings`. Fails with the texts of mounting, of
// the check, or "could not start a pak reader: {system error}".
Result<Shared<PackageLoader>> mount_build_paks(const std::string& build_folder, const std::string& build_version,
                                               ReaderServices services = {}, const MountCheck& check = {});

// How many reader threads of the whole process have not yet ended.
size_t running_pak_readers();

// Queues a request; never waits.
void request_package(const Shared<PackageLoader>& loader, LoadRequest request);

// The replies ready now, in arrival order; never waits. A request that no reader
// will ever take (every reader has ended) is answered here with a failure.
std::vector<LoadReply> take_loaded_packages(const Shared<PackageLoader>& loader);

// Reads one asset's files now, on the calling thread, with files of its own.
Result<std::optional<PackageFiles>> read_asset_now(const Shared<PackageLoader>& loader,
                                                    const std::string& path);

// The body of each reader thread: answers requests until the request channel closes
// or the replies can no longer be delivered.
void package_loader_thread(std::shared_ptr<const PakSet> paks, Receiver<LoadRequest> requests,
                           Sender<ReplyMessage> replies, const ReaderServices& services);

}  // namespace tavorin::archive
