#include "archive/remote.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include <pthread.h>

#include "characters/equipment_catalog.hpp"
#include "stream/texture_keys.hpp"

namespace tavorin::archive {

namespace {

// Reader threads of the whole process that have not yet ended. Plain and never
// destroyed, so a thread that ends during process exit still finds it.
std::atomic<size_t> running_readers{0};

constexpr int64_t kept_export_limit_bytes = 0x40000;
constexpr uint64_t kept_material_bytes = 0x4000;
// No zlib stream inflates one byte into more than this many.
constexpr uint64_t inflate_ratio_limit = 1032;

uint64_t add_saturated(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Bytes to fetch from an entry's offset so that its in-data header and all of its
// data are inside, however its block offsets count.
uint64_t entry_read_length(uint32_t version, const PakEntry& entry) {
  if (entry.compression_method == 0) return add_saturated(pak_header_bytes(version, entry), entry.uncompressed_size);
  uint64_t allowance = version <= 2 ? 96 : add_saturated(114, 32 * uint64_t(entry.blocks.size()));
  uint64_t data_end = entry.size;
  for (const auto& block : entry.blocks) data_end = std::max(data_end, block.end);
  return add_saturated(allowance, data_end);
}

bool is_map_or_material(uint8_t kind) { return kind == load_map || kind == load_material; }

std::optional<Package> parse_files(PackageFiles files) {
  return parse_package_summary(std::move(files.header), std::move(files.exports), std::move(files.bulk));
}

// Every kind but maps and materials: the whole header, export data and, when asked
// for, bulk data of the request's resolved path.
PackageResult load_whole_package(PakReader& reader, const LoadRequest& request) {
  std::string path;
  if (const auto* item = characters::find_virtual_equipment(request.path)) {
    path = item->mesh;  // a built-in glider drawn with other materials is its own mesh
  } else {
    path = std::string(stream::key_base_texture(stream::split_key_tint(request.path).body).base);
  }
  auto files = unpack_asset(reader, path, true, request.with_bulk != 0);
  if (!files) return fail(std::move(files.error()));
  if (!*files) return std::optional<Package>{};
  return parse_files(std::move(**files));
}

// Maps and materials: the header, then only the export data that the kept exports need,
// placed at their offsets in a zero-filled .uexp of its full length.
PackageResult load_kept_exports(PakReader& reader, const LoadRequest& request) {
  auto files = unpack_asset(reader, request.path, false, false);
  if (!files) return fail(std::move(files.error()));
  if (!*files) return std::optional<Package>{};
  auto header = parse_package_summary(std::move((*files)->header), {}, {});
  if (!header) return std::optional<Package>{};

  std::vector<ByteRange> kept;
  for (const auto& entry : header->exports) {
    if (auto range = keep_export_range(*header, entry)) kept.push_back(*range);
  }
  const PakSet& paks = reader.paks();
  auto uexp = find_pak_file(paks.mounts, request.path, "uexp");
  if (!uexp) return std::optional<Package>{};
  const PakEntry& entry = *uexp->entry;
  auto plan = read_pak_entry(uexp->version, entry, kept);
  if (!plan) return std::optional<Package>{};
  const size_t pak_file = paks.readable_paks[uexp->pak];
  // The output is sized by the index; an entry claiming more than its archive could
  // ever inflate to is damaged, and nothing is reserved for it.
  const uint64_t ratio = entry.compression_method == 0 ? 1 : inflate_ratio_limit;
  if (entry.uncompressed_size / ratio > paks.pak_sizes[pak_file]) return std::optional<Package>{};

  std::vector<uint8_t> output(entry.uncompressed_size);
  const std::string name = request.path + " exports";
  for (const PakRead& read : *plan) {
    auto bytes = read_pak_bytes(reader, pak_file, read.file_offset, read.length, name);
    if (!bytes) return fail(std::move(bytes.error()));
    if (!inflate_pak_entry(read, *bytes, output)) return fail("could not unpack the exports of " + request.path);
  }
  return parse_package_summary(std::move(header->header_bytes), std::move(output), {});
}

// One reply: the main package and, for a texture key whose main package loaded, the
// companions named after '|', '^' and '~'.
LoadReply answer(PakReader& reader, LoadRequest request) {
  LoadReply reply{std::move(request), std::optional<Package>{}, {}};
  const LoadRequest& asked = reply.request;
  reply.main = load_package(reader, asked);
  if (asked.kind != load_texture || !reply.main || !*reply.main) return reply;

  std::optional<std::string_view> companions[3] = {
      stream::key_base_texture(stream::split_key_tint(asked.path).body).mask,
      stream::key_second_texture(asked.path),
      std::nullopt,
  };
  if (auto overlay = stream::key_overlay_texture(asked.path)) companions[2] = overlay->path;
  for (size_t i = 0; i < 3; ++i) {
    if (!companions[i]) continue;
    LoadRequest companion{std::string(*companions[i]), asked.distance, 1, load_texture};
    auto loaded = load_package(reader, companion);
    if (loaded && *loaded) reply.companions[i] = std::move(**loaded);  // failures become absent
  }
  return reply;
}

void reader_main(std::shared_ptr<const PakSet> paks, Receiver<LoadRequest> requests,
                 Sender<ReplyMessage> replies, int number) {
  std::string name = "pak-reader-" + std::to_string(number);
  pthread_setname_np(pthread_self(), name.c_str());
  package_loader_thread(std::move(paks), std::move(requests), std::move(replies));
  // Everything the thread held is released by now.
  running_readers.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace

PakReader::PakReader(std::shared_ptr<const PakSet> paks)
    : paks_(std::move(paks)), files_(paks_->pak_paths.size()) {}

Result<const PakFile*> PakReader::file(size_t pak_file) {
  auto& slot = files_[pak_file];
  if (!slot) {
    auto opened = PakFile::open(paks_->pak_paths[pak_file]);
    if (!opened) return fail(std::move(opened.error()));
    slot.emplace(std::move(*opened));
  }
  return &*slot;
}

PackageLoader::PackageLoader(Sender<LoadRequest> requests_, Receiver<ReplyMessage> replies_,
                             std::string build_version_, std::shared_ptr<const PakSet> paks_)
    : requests(std::move(requests_)),
      replies(std::move(replies_)),
      build_version(std::move(build_version_)),
      paks(std::move(paks_)) {}

Result<Shared<PackageLoader>> start_package_loader(std::shared_ptr<const PakSet> paks,
                                                   std::string build_version, int reader_count) {
  auto [request_sender, request_receiver] = make_channel<LoadRequest>();
  auto [reply_sender, reply_receiver] = make_channel<ReplyMessage>();
  for (int i = 0; i < reader_count; ++i) {
    running_readers.fetch_add(1, std::memory_order_acq_rel);
    try {
      std::thread(reader_main, paks, request_receiver, reply_sender, i).detach();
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
  // streamer never waits for them.
  for (LoadRequest& request : handle->requests.take_unreceived()) {
    handle->replies_taken += 1;
    std::string text = request.path + ": no pak reader is running";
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
                           Sender<ReplyMessage> replies) {
  PakReader reader(std::move(paks));
  while (auto request = requests.recv()) {
    reader.bytes_read = 0;
    ReplyMessage message;
    std::string path = request->path;
    const LoadRequest shape{{}, request->distance, request->with_bulk, request->kind};
    try {
      message.reply = answer(reader, std::move(*request));
    } catch (const std::exception& fault) {
      // A fault while loading one package fails that request, not the reader.
      std::string text = path + ": the pak reader failed (" + fault.what() + ")";
      message.reply = LoadReply{LoadRequest{std::move(path), shape.distance, shape.with_bulk, shape.kind},
                                fail(std::move(text)), {}};
    }
    message.bytes_read = reader.bytes_read;
    if (!replies.send(std::move(message))) return;  // the loader is gone
  }
}

PackageResult load_package(PakReader& reader, const LoadRequest& request) {
  if (is_map_or_material(request.kind)) return load_kept_exports(reader, request);
  return load_whole_package(reader, request);
}

Result<std::optional<PackageFiles>> unpack_asset(PakReader& reader, const std::string& path,
                                                 bool with_exports, bool with_bulk) {
  struct Candidate {
    std::string_view extension;
    std::vector<uint8_t> PackageFiles::*slot;
    bool wanted;
  };
  const Candidate candidates[] = {
      {"umap", &PackageFiles::header, true},
      {"uasset", &PackageFiles::header, true},
      {"uexp", &PackageFiles::exports, with_exports},
      {"ubulk", &PackageFiles::bulk, with_exports && with_bulk},
  };
  struct Found {
    const Candidate* candidate;
    FoundPakFile file;
  };
  const PakSet& paks = reader.paks();
  std::vector<Found> found;
  for (const Candidate& candidate : candidates) {
    if (!candidate.wanted) continue;
    if (auto file = find_pak_file(paks.mounts, path, candidate.extension)) found.push_back({&candidate, *file});
  }
  if (found.empty()) return std::optional<PackageFiles>{};

  PackageFiles files;
  for (const Found& each : found) {
    const PakEntry& entry = *each.file.entry;
    auto bytes = read_pak_bytes(reader, paks.readable_paks[each.file.pak], entry.offset,
                                entry_read_length(each.file.version, entry), entry.name);
    if (!bytes) return fail(std::move(bytes.error()));
    auto data = inflate_pak_blocks(each.file.version, entry, *bytes);
    if (!data) return fail("could not unpack " + entry.name);
    files.*(each.candidate->slot) = std::move(*data);  // a .uasset replaces a .umap
  }
  return files;
}

Result<std::vector<uint8_t>> read_pak_bytes(PakReader& reader, size_t pak_file, uint64_t offset,
                                            uint64_t length, const std::string& name) {
  const std::string& path = reader.paks().pak_paths[pak_file];
  const uint64_t size = reader.paks().pak_sizes[pak_file];
  if (length == 0 || offset >= size) {
    return fail(name + ": bytes " + std::to_string(offset) + "+" + std::to_string(length) +
                " are past the end of " + path);
  }
  length = std::min(length, size - offset);
  auto file = reader.file(pak_file);
  if (!file) return fail(std::move(file.error()));
  std::vector<uint8_t> bytes(length);
  uint64_t done = 0;
  while (done < length) {
    auto count = (*file)->read_at(offset + done, std::span(bytes).subspan(done));
    if (!count) return fail(path + ": " + count.error());
    if (*count == 0) return fail(path + ": ended before byte " + std::to_string(offset + done));
    done += *count;
  }
  reader.bytes_read += length;
  return bytes;
}

std::optional<ByteRange> keep_export_range(const Package& package, const PackageExport& entry) {
  const std::string class_name = export_class_name(package, entry);
  const uint64_t start = entry.serial_offset > package.total_header_size
                             ? uint64_t(entry.serial_offset) - uint64_t(package.total_header_size)
                             : 0;
  const int64_t size = entry.serial_size;
  if (class_name == "FoliageInstancedStaticMeshComponent" && size >= 1 && size <= kept_export_limit_bytes) {
    return ByteRange{start, add_saturated(start, uint64_t(size))};
  }
  if (size <= 0) return std::nullopt;
  // Terrain, collision, navigation, foliage, built lighting, textures and brushes are
  // never drawn from a level or material package.
  static constexpr std::string_view dropped[] = {"Landscape", "Model",   "BodySetup",    "NavCollision",
                                                 "Foliage",   "Polys",   "NavMesh",      "MapBuildData",
                                                 "Texture",   "Brush"};
  for (std::string_view part : dropped) {
    if (class_name.find(part) != std::string::npos) return std::nullopt;
  }
  if (size <= kept_export_limit_bytes) return ByteRange{start, add_saturated(start, uint64_t(size))};
  if (class_name == "Material" || class_name == "MaterialInstanceConstant") {
    return ByteRange{start, add_saturated(start, kept_material_bytes)};
  }
  return std::nullopt;
}

}  // namespace tavorin::archive
