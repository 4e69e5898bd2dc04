#include "archive/remote.hpp"

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include <pthread.h>

#include "base/text.hpp"

namespace tavorin::archive {

namespace {

// Reader threads of the whole process that have not yet ended. Plain and never
// destroyed, so a thread that ends during process exit still finds it.
std::atomic<size_t> running_readers{0};

void reader_main(std::shared_ptr<const PakSet> paks, Receiver<LoadRequest> requests,
                 Sender<ReplyMessage> replies, ReaderServices services, int number) {
  std::string name = "pak-reader-" + std::to_string(number);
  pthread_setname_np(pthread_self(), name.c_str());
  package_loader_thread(std::move(paks), std::move(requests), std::move(replies), services);
  // Everything the loop held is released by now; the services go with this frame.
  services = {};
  running_readers.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace

PackageLoader::PackageLoader(Sender<LoadRequest> requests_, Receiver<ReplyMessage> replies_,
                             std::string build_version_, std::shared_ptr<const PakSet> paks_)
    : requests(std::move(requests_)),
      replies(std::move(replies_)),
      build_version(std::move(build_version_)),
      paks(std::move(paks_)) {}

Result<Shared<PackageLoader>> start_package_loader(std::shared_ptr<const PakSet> paks, std::string build_version,
                                                   int reader_count, ReaderServices services) {
  auto [request_sender, request_receiver] = make_channel<LoadRequest>();
  auto [reply_sender, reply_receiver] = make_channel<ReplyMessage>();
  for (int i = 0; i < reader_count; ++i) {
    running_readers.fetch_add(1, std::memory_order_acq_rel);
    try {
      std::thread(reader_main, paks, request_receiver, reply_sender, services, i).detach();
    } catch (const std::system_error& error) {
      running_readers.fetch_sub(1, std::memory_order_acq_rel);
      // Returning drops the only request sender, so the threads already started end.
      return fail("could not start a pak reader: " + error.code().message());
    }
  }
  // From here on the threads hold the only request receivers and reply senders.
  return Shared<PackageLoader>::make(std::move(request_sender), std::move(reply_receiver),
                                     std::move(build_version), std::move(paks));
}

Result<Shared<PackageLoader>> mount_build_paks(const std::string& build_folder, const std::string& build_version,
                                               ReaderServices services, const MountCheck& check) {
  auto mounted = mount_pak_set(build_folder);
  if (!mounted) return fail(std::move(mounted.error()));
  if (check) {
    if (auto checked = check(mounted->paks->mounts); !checked) return fail(std::move(checked.error()));
  }
  auto loader = start_package_loader(std::move(mounted->paks), build_version, pak_reader_count, std::move(services));
  if (!loader) return fail(std::move(loader.error()));
  // A damaged or half-downloaded archive must not go unnoticed just because the
  // others mounted.
  loader->borrow_mut()->mount_warnings = std::move(mounted->warnings);
  return loader;
}

size_t running_pak_readers() { return running_readers.load(std::memory_order_acquire); }

void request_package(const Shared<PackageLoader>& loader, LoadRequest request) {
  auto handle = loader.borrow();
  // Queued even when every reader has ended: the next drain answers it then.
  handle->requests.post(std::move(request));
}

std::vector<LoadReply> take_loaded_packages(const Shared<PackageLoader>& loader) {
  auto handle = loader.borrow_mut();
  std::vector<LoadReply> taken;
  for (ReplyMessage& message : handle->replies.try_recv_all()) {
    handle->replies_taken += 1;
    handle->fetched_bytes += message.bytes_read;
    taken.push_back(std::move(message.reply));
  }
  // Requests that no reader will ever take still get their one reply, so the
  // streamer never waits for them. No reader made these, so they are not counted.
  for (LoadRequest& request : handle->requests.take_unreceived()) {
    std::string text = debug_quoted(request.path) + ": no pak reader is running";
    taken.push_back(LoadReply{std::move(request), fail(std::move(text)), {}});
  }
  return taken;
}

Result<std::optional<PackageFiles>> read_asset_now(const Shared<PackageLoader>& loader,
                                                    const std::string& path) {
  std::shared_ptr<const PakSet> paks = loader.borrow()->paks;
  PakReader reader(std::move(paks));
  return unpack_asset(reader, path, true, true);
}

void package_loader_thread(std::shared_ptr<const PakSet> paks, Receiver<LoadRequest> requests,
                           Sender<ReplyMessage> replies, const ReaderServices& services) {
  PakReader reader(std::move(paks));
  while (auto request = requests.recv()) {
    reader.bytes_read = 0;
    ReplyMessage message;
    std::string path = request->path;
    const LoadRequest shape{{}, request->distance, request->with_bulk, request->kind};
    try {
      message.reply = answer_request(reader, std::move(*request), services);
    } catch (const std::exception& fault) {
      // A fault while loading one package fails that request, not the reader.
      std::string text = debug_quoted(path) + ": the pak reader failed (" + fault.what() + ")";
      message.reply = LoadReply{LoadRequest{std::move(path), shape.distance, shape.with_bulk, shape.kind},
                                fail(std::move(text)), {}};
    }
    message.bytes_read = reader.bytes_read;
    if (!replies.send(std::move(message))) return;  // the loader is gone
  }
}

}  // namespace tavorin::archive
