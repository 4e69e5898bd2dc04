#include "archive/pak.hpp"

#include "common/file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libdeflate.h>

#include "common/text.hpp"

namespace tavorin::archive {

namespace {

constexpr uint64_t uint64_max = std::numeric_limits<uint64_t>::max();
constexpr uint64_t stored_read_gap_bytes = 32768;
// Mount point lengths of 0 or of 4096 and more only come from an index that is not
// plain text: encrypted archives.
constexpr uint32_t mount_point_length_limit = 4096;
// An index cannot hold more entries than its size allows at this many bytes each.
constexpr uint64_t least_entry_bytes = 40;
constexpr uint64_t entry_fixed_bytes = 28;
// First byte of a zlib stream with the deflate method and a 32 KiB window.
constexpr uint8_t zlib_stream_start = 0x78;

uint32_t get_u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t get_u64(const uint8_t* p) { return uint64_t(get_u32(p)) | uint64_t(get_u32(p + 4)) << 32; }

int32_t get_i32(const uint8_t* p) { return static_cast<int32_t>(get_u32(p)); }

// Bytes left after `pos`, which may already lie beyond the end.
size_t left_after(std::span<const uint8_t> bytes, size_t pos) {
  return pos < bytes.size() ? bytes.size() - pos : 0;
}

uint64_t add_saturated(uint64_t a, uint64_t b) { return a > uint64_max - b ? uint64_max : a + b; }


struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
using Decompressor = std::unique_ptr<libdeflate_decompressor, DecompressorDeleter>;

Decompressor make_decompressor() {
  Decompressor d(libdeflate_alloc_decompressor());
  if (!d) throw std::bad_alloc();
  return d;
}

// Inflates one zlib stream into exactly `out`: a stream that holds more or fewer
// bytes fails, so a damaged block can never grow the output.
bool inflate_exactly(libdeflate_decompressor* d, std::span<const uint8_t> stream, std::span<uint8_t> out) {
  return libdeflate_zlib_decompress(d, stream.data(), stream.size(), out.data(), out.size(), nullptr) ==
         LIBDEFLATE_SUCCESS;
}

std::string decode_utf16le_lossy(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t units = bytes.size() / 2;
  auto unit = [&](size_t i) { return char16_t(bytes[2 * i] | bytes[2 * i + 1] << 8); };
  for (size_t i = 0; i < units; ++i) {
    char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      char32_t c = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(unit(i + 1)) - 0xDC00);
      append_utf8(out, c);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::string decode_utf8_name(std::span<const uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Names are nearly always ASCII; copy those without walking them twice.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(text);
  }
  return decode_utf8_lossy(text);
}

}  // namespace

// ---------------------------------------------------------------------------
// PakBlocks

PakBlocks::PakBlocks(size_t count) : count_(count) {
  if (count > 1) many_ = new PakBlock[count]();
}

PakBlocks::PakBlocks(std::span<const PakBlock> blocks) : PakBlocks(blocks.size()) {
  std::copy(blocks.begin(), blocks.end(), data());
}

PakBlocks::PakBlocks(std::initializer_list<PakBlock> blocks)
    : PakBlocks(std::span<const PakBlock>(blocks.begin(), blocks.size())) {}

PakBlocks::PakBlocks(PakBlocks&& other) noexcept { take(other); }

PakBlocks& PakBlocks::operator=(PakBlocks other) noexcept {
  if (count_ > 1) delete[] many_;
  take(other);
  return *this;
}

void PakBlocks::take(PakBlocks& other) noexcept {
  count_ = other.count_;
  if (count_ > 1) {
    many_ = other.many_;
  } else {
    one_ = other.one_;
  }
  other.count_ = 0;
  other.one_ = {};
}

PakBlocks::~PakBlocks() {
  if (count_ > 1) delete[] many_;
}

bool PakBlocks::operator==(const PakBlocks& other) const {
  return std::ranges::equal(view(), other.view());
}

// ---------------------------------------------------------------------------
// Files

Result<PakFile> PakFile::open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(path + ": " + system_error_text(errno));
  return PakFile(fd);
}

PakFile::PakFile(PakFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PakFile& PakFile::operator=(PakFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

PakFile::~PakFile() {
  if (fd_ >= 0) ::close(fd_);
}

uint64_t PakFile::size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size < 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

Result<size_t> PakFile::read_at(uint64_t offset, std::span<uint8_t> into) const {
  if (offset > uint64_t(std::numeric_limits<off_t>::max())) return size_t{0};
  size_t count = std::min<size_t>(into.size(), size_t(1) << 30);
  for (;;) {
    ssize_t n = ::pread(fd_, into.data(), count, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fail(system_error_text(errno));
  }
}

Result<std::vector<uint8_t>> read_file_range(const PakFile& file, std::string_view display_name,
                                             uint64_t offset, uint64_t length) {
  // The range is tested against the file before anything is reserved, so a size
  // field from the file can never ask for more memory than the file holds.
  uint64_t file_size = file.size();
  if (offset > file_size || length > file_size - offset) {
    return fail(std::string(display_name) + ": ended early");
  }
  std::vector<uint8_t> bytes(length);
  uint64_t done = 0;
  while (done < length) {
    auto n = file.read_at(offset + done, std::span(bytes).subspan(done));
    if (!n) return fail(std::string(display_name) + ": " + n.error());
    if (*n == 0) return fail(std::string(display_name) + ": ended early");
    done += *n;
  }
  return bytes;
}

std::optional<PakFooter> find_pak_footer(std::span<const uint8_t> last_bytes) {
  if (last_bytes.size() < pak_footer_bytes) return std::nullopt;
  const uint8_t* footer = last_bytes.data() + last_bytes.size() - pak_footer_bytes;
  if (get_u32(footer) != pak_magic) return std::nullopt;
  PakFooter result;
  result.version = get_u32(footer + 4);
  result.index_offset = static_cast<int64_t>(get_u64(footer + 8));
  result.index_size = static_cast<int64_t>(get_u64(footer + 16));
  return result;
}

std::optional<PakFooter> read_pak_footer(const PakFile& file, uint64_t file_size) {
  if (file_size == 0) return std::nullopt;
  uint64_t length = std::min<uint64_t>(file_size, 64);
  auto tail = read_file_range(file, "", file_size - length, length);
  if (!tail) return std::nullopt;
  return find_pak_footer(*tail);
}

// ---------------------------------------------------------------------------
// Index

std::optional<std::string> read_pak_string(std::span<const uint8_t> bytes, size_t& pos) {
  if (left_after(bytes, pos) < 4) return std::nullopt;
  int32_t n = get_i32(bytes.data() + pos);
  pos += 4;
  uint64_t units = n < 0 ? uint64_t(-int64_t(n)) : uint64_t(n);
  uint64_t length = n < 0 ? 2 * units : units;
  if (length > left_after(bytes, pos)) return std::nullopt;
  auto chars = bytes.subspan(pos, length);
  pos += length;
  std::string text = n < 0 ? decode_utf16le_lossy(chars) : decode_utf8_name(chars);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

Result<PakIndex> parse_pak_index(std::span<const uint8_t> index, uint32_t version) {
  if (index.size() < 4) return fail("the index is empty");
  int32_t n = get_i32(index.data());
  uint32_t magnitude = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  if (magnitude - 1u >= mount_point_length_limit - 1u) return fail("the index looks encrypted");

  size_t pos = 0;
  auto mount_point = read_pak_string(index, pos);
  if (!mount_point) return fail("no mount point");
  if (left_after(index, pos) < 4) return fail("no entry count");
  int32_t count = get_i32(index.data() + pos);
  pos += 4;
  if (mount_point->empty() || count < 0 || mount_point->back() != '/' ||
      uint64_t(count) * least_entry_bytes > index.size()) {
    return fail("the index looks encrypted");
  }

  PakIndex result;
  result.mount_point = std::move(*mount_point);
  result.entries.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    auto name = read_pak_string(index, pos);
    if (!name || left_after(index, pos) < entry_fixed_bytes) break;
    PakEntry entry;
    entry.name = std::move(*name);
    const uint8_t* fixed = index.data() + pos;
    entry.offset = get_u64(fixed);
    entry.size = get_u64(fixed + 8);
    entry.uncompressed_size = get_u64(fixed + 16);
    entry.compression_method = get_u32(fixed + 24);
    // The timestamp and hash are skipped without a bounds test: a record cut inside
    // them still counts, and the next name read finds the end.
    pos += entry_fixed_bytes + (version < 2 ? 8 : 0) + 20;
    if (version >= 3 && entry.compression_method != 0) {
      if (left_after(index, pos) < 4) break;
      uint64_t block_count = get_u32(index.data() + pos);
      pos += 4;
      if (block_count * 16 > left_after(index, pos)) break;
      PakBlocks blocks(block_count);
      for (uint64_t b = 0; b < block_count; ++b) {
        blocks.data()[b] = {get_u64(index.data() + pos), get_u64(index.data() + pos + 8)};
        pos += 16;
      }
      entry.blocks = std::move(blocks);
    }
    if (version >= 3) pos += 5;  // encrypted flag and block size
    result.entries.push_back(std::move(entry));
  }
  return result;
}

// ---------------------------------------------------------------------------
// Read plans and inflation

uint64_t pak_header_bytes(uint32_t version, const PakEntry& entry) {
  if (version <= 2) return 48;
  if (entry.compression_method == 0) return 53;
  return 57 + 16 * uint64_t(entry.blocks.size());
}

std::vector<ByteRange> merge_byte_ranges(std::vector<ByteRange> ranges, uint64_t gap) {
  std::erase_if(ranges, [](const ByteRange& r) { return r.start >= r.end; });
  std::sort(ranges.begin(), ranges.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
  std::vector<ByteRange> merged;
  for (const auto& r : ranges) {
    if (!merged.empty() && r.start <= add_saturated(merged.back().end, gap)) {
      merged.back().end = std::max(merged.back().end, r.end);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

std::optional<std::vector<PakRead>> read_pak_entry(uint32_t version, const PakEntry& entry,
                                                   std::span<const ByteRange> wanted) {
  std::vector<ByteRange> clamped;
  clamped.reserve(wanted.size());
  for (const auto& r : wanted) {
    clamped.push_back({std::min(r.start, entry.uncompressed_size), std::min(r.end, entry.uncompressed_size)});
  }
  uint64_t h = pak_header_bytes(version, entry);
  std::vector<PakRead> reads;

  if (entry.compression_method == 0) {
    for (const auto& r : merge_byte_ranges(std::move(clamped), stored_read_gap_bytes)) {
      reads.push_back({{}, entry.offset + h + r.start, r.end - r.start, r.start});
    }
    return reads;
  }

  const auto& blocks = entry.blocks;
  uint64_t count = blocks.size();
  if (count == 0) return std::nullopt;
  if (count * pak_block_bytes < entry.uncompressed_size || (count - 1) * pak_block_bytes >= entry.uncompressed_size) {
    return std::nullopt;
  }
  uint64_t base;
  if (blocks[0].start == h) {
    base = entry.offset;
  } else if (blocks[0].start == 0) {
    base = entry.offset + h;
  } else {
    return std::nullopt;
  }

  std::vector<ByteRange> block_ranges;
  for (const auto& r : clamped) {
    if (r.start < r.end) block_ranges.push_back({r.start / pak_block_bytes, (r.end - 1) / pak_block_bytes + 1});
  }
  for (const auto& run : merge_byte_ranges(std::move(block_ranges), 0)) {
    uint64_t first = blocks[run.start].start;
    uint64_t last = blocks[run.end - 1].end;
    // A run whose end lies before its start is no layout this reader knows, and
    // its length would wrap.
    if (last < first) return std::nullopt;
    PakRead read;
    read.file_offset = base + first;
    read.length = last - first;
    read.output_position = run.start * pak_block_bytes;
    read.blocks.reserve(run.end - run.start);
    for (uint64_t b = run.start; b < run.end; ++b) {
      read.blocks.push_back({blocks[b].start - first, blocks[b].end - first});
    }
    reads.push_back(std::move(read));
  }
  return reads;
}

bool inflate_pak_entry(const PakRead& read, std::span<const uint8_t> bytes, std::span<uint8_t> output) {
  uint64_t pos = read.output_position;
  if (read.blocks.empty()) {
    if (pos > output.size() || bytes.size() > output.size() - pos) return false;
    std::copy(bytes.begin(), bytes.end(), output.begin() + static_cast<ptrdiff_t>(pos));
    return true;
  }
  auto decompressor = make_decompressor();
  for (const auto& block : read.blocks) {
    if (block.end < block.start || block.end > bytes.size()) return false;
    if (pos > output.size()) return false;
    uint64_t share = std::min(pak_block_bytes, output.size() - pos);
    auto stream = bytes.subspan(block.start, block.end - block.start);
    if (!inflate_exactly(decompressor.get(), stream, output.subspan(pos, share))) return false;
    pos += share;
  }
  return true;
}

std::optional<std::vector<uint8_t>> inflate_pak_blocks(uint32_t version, const PakEntry& entry,
                                                       std::span<const uint8_t> bytes) {
  uint64_t h = pak_header_bytes(version, entry);
  uint64_t size = entry.uncompressed_size;
  if (entry.compression_method == 0) {
    if (h > bytes.size() || size > bytes.size() - h) return std::nullopt;
    return std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(h),
                                bytes.begin() + static_cast<ptrdiff_t>(h + size));
  }
  if (entry.blocks.empty()) return std::vector<uint8_t>{};
  // Each block fills at most one block's share, so more than that can never be
  // filled; refusing it here keeps a size field from reserving unbounded memory.
  if (size > uint64_t(entry.blocks.size()) * pak_block_bytes) return std::nullopt;

  std::vector<uint8_t> output(size);
  auto decompressor = make_decompressor();
  uint64_t filled = 0;
  for (const auto& block : entry.blocks) {
    uint64_t length = block.end >= block.start ? block.end - block.start : 0;
    auto share = std::span(output).subspan(filled, std::min(pak_block_bytes, size - filled));
    bool placed = false;
    for (uint64_t place : {block.start, add_saturated(h, block.start)}) {
      if (place >= bytes.size()) continue;
      uint64_t stop = std::min<uint64_t>(add_saturated(place, length), bytes.size());
      if (stop - place < 2 || bytes[place] != zlib_stream_start) continue;
      if (inflate_exactly(decompressor.get(), bytes.subspan(place, stop - place), share)) {
        placed = true;
        break;
      }
    }
    if (!placed) return std::nullopt;
    filled += share.size();
    if (filled >= size) break;
  }
  if (filled < size) return std::nullopt;
  return output;
}

// ---------------------------------------------------------------------------
// Virtual paths

std::optional<PakAssetPath> pak_asset_path(std::string_view entry_name) {
  // The build keeps its own content below its project folder, and the engine's
  // below "engine/content/"; the archive's mount point plays no part.
  constexpr std::string_view game_content = pak_game_content_root;
  constexpr std::string_view engine_content = pak_engine_content_root;
  if (entry_name.empty()) return std::nullopt;
  std::string name = lowercase_ascii(entry_name);
  std::string_view root;
  std::string_view rest;
  if (name.size() > 20 && name.starts_with(game_content)) {
    root = "/game";
    rest = std::string_view(name).substr(game_content.size());
  } else if (name.size() >= 15 && name.starts_with(engine_content)) {
    root = "/engine";
    rest = std::string_view(name).substr(engine_content.size());
  } else {
    return std::nullopt;
  }
  size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  PakAssetPath result;
  result.path.reserve(root.size() + 1 + dot);
  result.path.append(root).append("/").append(rest.substr(0, dot));
  result.extension = std::string(rest.substr(dot + 1));
  return result;
}

// ---------------------------------------------------------------------------
// Whole archives

Result<PakArchive> open_pak_archive(const std::string& path, std::optional<uint64_t> known_size) {
  auto file = PakFile::open(path);
  if (!file) return fail(file.error());
  uint64_t size = known_size.value_or(file->size());
  auto footer = read_pak_footer(*file, size);
  if (!footer) return fail(path + ": no pak footer");
  auto index_bytes = read_file_range(*file, path, static_cast<uint64_t>(footer->index_offset),
                                     static_cast<uint64_t>(footer->index_size));
  if (!index_bytes) return fail(index_bytes.error());
  auto index = parse_pak_index(*index_bytes, footer->version);
  if (!index) return fail(path + ": " + index.error());
  return PakArchive{path, std::move(*file), footer->version, std::move(*index)};
}

Result<std::vector<uint8_t>> unpack_pak_entry(const PakArchive& archive, const PakEntry& entry) {
  // Enough bytes for the entry's header and data under either block-offset reading.
  uint64_t length;
  if (entry.compression_method == 0) {
    length = add_saturated(pak_header_bytes(archive.version, entry), entry.uncompressed_size);
  } else {
    uint64_t allowance = archive.version <= 2 ? 96 : add_saturated(114, 32 * uint64_t(entry.blocks.size()));
    uint64_t data_end = entry.size;
    for (const auto& block : entry.blocks) data_end = std::max(data_end, block.end);
    length = add_saturated(allowance, data_end);
  }
  uint64_t file_size = archive.file.size();
  if (length == 0 || entry.offset >= file_size) {
    return fail(entry.name + ": bytes " + std::to_string(entry.offset) + "+" + std::to_string(length) +
                " are past the end of " + archive.path);
  }
  length = std::min(length, file_size - entry.offset);
  auto bytes = read_file_range(archive.file, archive.path, entry.offset, length);
  if (!bytes) return fail(bytes.error());
  auto data = inflate_pak_blocks(archive.version, entry, *bytes);
  if (!data) return fail("could not unpack " + entry.name);
  return std::move(*data);
}

}  // namespace tavorin::archive
