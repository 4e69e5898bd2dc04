/*
 * Turns a load request into parsed packages: it finds the asset's files in the shared mount table,
 * unpacks their pak entries and hands the bytes to parse_package_summary. load_package chooses
 * between reading whole files and, for maps and materials, parsing the header first so that its
 * export table decides which parts of the .uexp are read. Both ways fetch stored bytes through
 * read_pak_bytes, which uses the PakReader's open files and adds to its byte count. An asset that
 * is not mounted is a successful but empty result, while a failed read or an unparsable header is
 * an error text.
 */
#include "archive/load.hpp"

#include <utility>

#include "base/text.hpp"
#include "common/bytes.hpp"

namespace tavorin::archive {

namespace {

// Exports up to this size, 256 KiB inclusive, are kept whole; of a larger Material or
// MaterialInstanceConstant only the first kept_material_bytes, 16 KiB, are kept.
constexpr int64_t kept_export_limit_bytes = 0x40000;
constexpr uint64_t kept_material_bytes = 0x4000;

std::string unreadable_package_text(const std::string& path) { return debug_quoted(path) + ": its files do not read as a package"; }

bool is_map_or_material(uint8_t kind) { return kind == load_map || kind == load_material; }

std::optional<Package> parse_files(PackageFiles files) {
  return parse_package_summary(std::move(files.header), std::move(files.exports), std::move(files.bulk));
}

// Every kind but maps and materials: the whole header, export data and, when asked
// for, bulk data of the request's resolved path.
PackageResult load_whole_package(PakReader& reader, const LoadRequest& request, const ReaderServices& services) {
  const std::string path = services.package_path ? services.package_path(request.path) : request.path;
  auto files = unpack_asset(reader, path, true, request.with_bulk != 0);
  if (!files) return fail(std::move(files.error()));
  if (!*files) return std::optional<Package>{};
  // Files that are there but do not read as a package are damage to report, not a
  // package the build lacks.
  auto package = parse_files(std::move(**files));
  if (!package) return fail(unreadable_package_text(path));
  return package;
}

// Maps and materials: the header, then only the export data that the kept exports need,
// placed at their offsets in a zero-filled .uexp of its full length.
PackageResult load_kept_exports(PakReader& reader, const LoadRequest& request) {
  auto files = unpack_asset(reader, request.path, false, false);
  if (!files) return fail(std::move(files.error()));
  if (!*files) return std::optional<Package>{};
  // This first parse serves to get the export table, from which the ranges are chosen; its header
  // bytes are moved into the final parse below, so `header` must not be used after that.
  auto header = parse_package_summary(std::move((*files)->header), {}, {});
  if (!header) return fail(unreadable_package_text(request.path));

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
  // Pak numbers count mounted archives, while the reader and pak_sizes go by place in the sorted
  // path list. If the second of three archives is unreadable, readable_paks is {0, 2} and pak
  // number 1 is file 2.
  const size_t pak_file = paks.readable_paks[uexp->pak];
  const std::string failed = "could not unpack the exports of " + debug_quoted(request.path);
  // The output has the size the index gives. An entry claiming more than its own
  // stored bytes could ever inflate to is damaged, and nothing is reserved for it.
  const uint64_t pak_size = paks.pak_sizes[pak_file];
  // An entry that starts at or past the end has nothing available; subtracting regardless would
  // wrap to a huge number.
  const uint64_t available = entry.offset < pak_size ? pak_size - entry.offset : 0;
  if (entry.uncompressed_size > pak_entry_output_limit(uexp->version, entry, available)) return fail(failed);
  if (entry.uncompressed_size > pak_entry_unpack_limit) {
    return fail(oversized_entry_text(entry.name, entry.uncompressed_size));
  }

  // The size comes from the pak index, so both checks above must pass before this allocates.
  // Exports that were left out stay in the package's table, but their data may read as zeros.
  std::vector<uint8_t> output(entry.uncompressed_size);
  for (const PakRead& read : *plan) {
    auto bytes = read_pak_bytes(reader, pak_file, read.file_offset, read.length, entry.name);
    if (!bytes) return fail(std::move(bytes.error()));
    if (!inflate_pak_entry(read, *bytes, output)) return fail(failed);
  }
  auto package = parse_package_summary(std::move(header->header_bytes), std::move(output), {});
  if (!package) return fail(unreadable_package_text(request.path));
  return package;
}

}  // namespace

// files_ takes its size from paks_, since the parameter is already moved from; this needs paks_ to
// be declared before files_.
PakReader::PakReader(std::shared_ptr<const PakSet> paks)
    : paks_(std::move(paks)), files_(paks_->pak_paths.size()) {}

// Expects a pak file number below pak_paths.size(). A failed open leaves the slot empty, so the
// next call tries again. The pointer refers into files_, which keeps its size after construction.
Result<const PakFile*> PakReader::file(size_t pak_file) {
  auto& slot = files_[pak_file];
  if (!slot) {
    auto opened = PakFile::open(paks_->pak_paths[pak_file]);
    if (!opened) return fail(std::move(opened.error()));
    slot.emplace(std::move(*opened));
  }
  return &*slot;
}

LoadReply answer_request(PakReader& reader, LoadRequest request, const ReaderServices& services) {
  LoadReply reply{std::move(request), std::optional<Package>{}, {}};
  // The parameter has been moved into the reply, so the request is read from there from now on.
  const LoadRequest& asked = reply.request;
  reply.main = load_package(reader, asked, services);
  if (asked.kind != load_texture || !reply.main || !*reply.main || !services.texture_companions) return reply;

  auto companions = services.texture_companions(asked.path);
  for (size_t i = 0; i < companions.size(); ++i) {
    if (!companions[i]) continue;
    // Companions ask for bulk data whatever the main request's flag says, and go through
    // load_package rather than answer_request, so they bring no companions of their own. Slot i
    // stays tied to the key's i-th companion even when an earlier one is absent.
    LoadRequest companion{std::move(*companions[i]), asked.distance, 1, load_texture};
    auto loaded = load_package(reader, companion, services);
    if (loaded && *loaded) reply.companions[i] = std::move(**loaded);  // failures become absent
  }
  return reply;
}

PackageResult load_package(PakReader& reader, const LoadRequest& request, const ReaderServices& services) {
  if (is_map_or_material(request.kind)) return load_kept_exports(reader, request);
  return load_whole_package(reader, request, services);
}

Result<std::optional<PackageFiles>> unpack_asset(PakReader& reader, const std::string& path,
                                                 bool with_exports, bool with_bulk) {
  struct Candidate {
    std::string_view extension;
    std::vector<uint8_t> PackageFiles::*slot;
    bool wanted;
  };
  // The order of the rows counts: .umap and .uasset share the header slot and files are unpacked
  // in this order, so swapping the two would let the .umap win.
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
  // One file is enough to count as present: a lone .uexp gives an empty header, which
  // parse_package_summary then refuses.
  if (found.empty()) return std::optional<PackageFiles>{};

  PackageFiles files;
  for (const Found& each : found) {
    const PakEntry& entry = *each.file.entry;
    const size_t pak_file = paks.readable_paks[each.file.pak];
    auto data = unpack_pak_entry(each.file.version, entry, [&](uint64_t offset, uint64_t length) {
      return read_pak_bytes(reader, pak_file, offset, length, entry.name);
    });
    if (!data) return fail(std::move(data.error()));
    files.*(each.candidate->slot) = std::move(*data);  // a .uasset replaces a .umap
  }
  return files;
}

Result<std::vector<uint8_t>> read_pak_bytes(PakReader& reader, size_t pak_file, uint64_t offset,
                                            uint64_t length, const std::string& name) {
  const std::string& path = reader.paks().pak_paths[pak_file];
  const uint64_t size = reader.paks().pak_sizes[pak_file];
  auto bytes = read_pak_range([&] { return reader.file(pak_file); }, path, size, offset, length, name);
  // Counts the bytes that arrived, which may be fewer than `length`; a failed read adds nothing.
  if (bytes) reader.bytes_read += bytes->size();
  return bytes;
}

std::optional<ByteRange> keep_export_range(const Package& package, const PackageExport& entry) {
  const std::string class_name = export_class_name(package, entry);
  // Serial offsets count from the start of the header, ranges from the start of the .uexp. With a
  // 1000-byte header, an export of 200 bytes at 1500 gives the range 500 to 700.
  const uint64_t start = entry.serial_offset > package.total_header_size
                             ? uint64_t(entry.serial_offset) - uint64_t(package.total_header_size)
                             : 0;
  const int64_t size = entry.serial_size;
  // This class name contains "Foliage", which the list below drops, so it has to be tested first.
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
    // A part matches anywhere in the name and in this exact case: "Texture" also drops
    // "Texture2D".
    if (class_name.find(part) != std::string::npos) return std::nullopt;
  }
  if (size <= kept_export_limit_bytes) return ByteRange{start, add_saturated(start, uint64_t(size))};
  // Exports that get here are larger than 256 KiB, so the 16 KiB prefix lies within their stated
  // size.
  if (class_name == "Material" || class_name == "MaterialInstanceConstant") {
    return ByteRange{start, add_saturated(start, kept_material_bytes)};
  }
  return std::nullopt;
}

}  // namespace tavorin::archive
