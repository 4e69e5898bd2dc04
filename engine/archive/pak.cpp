#include "archive/pak.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include <libdeflate.h>

#include "common/bytes.hpp"
#include "base/file.hpp"
#include "base/text.hpp"

namespace tavorin::archive {

namespace {

constexpr uint64_t stored_read_gap_bytes = 32768;
// Mount point lengths of 0 or of 4096 and more only come from an index that is not
// plain text: encrypted archives.
constexpr uint32_t mount_point_length_limit = 4096;
// An index cannot hold more entries than its size allows at this many bytes each.
constexpr uint64_t least_entry_bytes = 40;
constexpr uint64_t entry_fixed_bytes = 28;
constexpr uint64_t entry_hash_bytes = 20;
// First byte of a zlib stream with the deflate method and a 32 KiB window.
constexpr uint8_t zlib_stream_start = 0x78;
// Cooked data inflates to a few times its stored size. Reserving up to this many times
// the stored bytes makes most entries one allocation, while a size field far beyond
// what the blocks hold reserves no more than that.
constexpr uint64_t reserved_inflate_ratio = 8;

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
using Decompressor = std::unique_ptr<libdeflate_decompressor, DecompressorDeleter>;

Decompressor make_decompressor() {
  Decompressor d(libdeflate_alloc_decompressor());
  if (!d) throw std::bad_alloc();
  return d;
}

enum class Inflated { whole, too_long, damaged };

// Inflates one zlib stream into `out`, counting the bytes written into `written`.
Inflated inflate_into(libdeflate_decompressor* d, std::span<const uint8_t> stream, std::span<uint8_t> out,
                      size_t& written) {
  uint8_t nowhere = 0;  // the library is never handed a null buffer
  uint8_t* into = out.empty() ? &nowhere : out.data();
  written = 0;
  switch (libdeflate_zlib_decompress(d, stream.data(), stream.size(), into, out.size(), &written)) {
    case LIBDEFLATE_SUCCESS:
      return Inflated::whole;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      return Inflated::too_long;
    default:
      return Inflated::damaged;
  }
}

// The bytes of the blocks' streams that lie within `available` bytes (however their
// offsets count), at most `available`: what an entry really stores.
uint64_t stored_block_bytes(const PakEntry& entry, uint64_t available) {
  uint64_t total = 0;
  for (const auto& block : entry.blocks) {
    uint64_t length = block.end >= block.start ? block.end - block.start : 0;
    total = add_saturated(total, std::min(length, available));
  }
  return std::min(total, available);
}

// Appends the entry's uncompressed bytes block by block, growing the output only as
// blocks inflate and never past the entry's size.
class BlockAppender {
 public:
  BlockAppender(uint64_t size, uint64_t stored) : size_(size), decompressor_(make_decompressor()) {
    output_.reserve(size_t(std::min(size, multiply_saturated(stored, reserved_inflate_ratio))));
  }

  bool full() const { return output_.size() >= size_; }
  std::vector<uint8_t> take() { return std::move(output_); }

  // Inflates one block's stream whole and appends what the entry still needs of it;
  // false when it is not a sound zlib stream, and the output is as it was.
  bool append(std::span<const uint8_t> stream) {
    const size_t filled = output_.size();
    const uint64_t room = size_ - filled;
    const uint64_t most = multiply_saturated(stream.size(), inflate_ratio_limit);
    const uint64_t wanted = std::min(room, most);
    // Most blocks inflate to the same size as the one before: try that first and grow
    // only when a block holds more.
    uint64_t capacity = std::min(wanted, guess_);
    for (;;) {
      grow_to(filled + capacity);
      size_t written = 0;
      auto result = inflate_into(decompressor_.get(), stream, std::span(output_).subspan(filled, capacity), written);
      if (result == Inflated::whole) {
        output_.resize(filled + written);
        guess_ = std::max(guess_, capacity);
        return true;
      }
      output_.resize(filled);
      if (result == Inflated::damaged || capacity == most) return false;
      if (capacity < wanted) {
        capacity = std::min(wanted, capacity * 2);
        continue;
      }
      // The stream holds more than the entry still needs: it must still be whole, and
      // only what fits is kept.
      return append_cut(stream, room, most);
    }
  }

 private:
  void grow_to(size_t length) {
    // Reservations follow what the blocks have really given, and never pass the size.
    if (length > output_.capacity()) {
      output_.reserve(size_t(std::min<uint64_t>(size_, std::max<uint64_t>(length, 2 * output_.capacity()))));
    }
    output_.resize(length);
  }

  bool append_cut(std::span<const uint8_t> stream, uint64_t room, uint64_t most) {
    std::vector<uint8_t> whole;
    for (uint64_t capacity = std::min(most, std::max<uint64_t>(2 * room, pak_block_bytes));;
         capacity = std::min(most, capacity * 2)) {
      whole.resize(size_t(capacity));
      size_t written = 0;
      auto result = inflate_into(decompressor_.get(), stream, whole, written);
      if (result == Inflated::whole) break;
      if (result == Inflated::damaged || capacity == most) return false;
    }
    output_.insert(output_.end(), whole.begin(), whole.begin() + static_cast<ptrdiff_t>(room));
    return true;
  }

  uint64_t size_;
  uint64_t guess_ = pak_block_bytes;
  Decompressor decompressor_;
  std::vector<uint8_t> output_;
};

std::string decode_pak_name(std::span<const uint8_t> bytes, bool utf16) {
  std::string text;
  if (utf16) {
    text.reserve(bytes.size());
    append_utf16le_lossy(text, bytes);
  } else {
    std::string_view chars(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Names are nearly always ASCII; copy those without walking them twice.
    if (std::all_of(chars.begin(), chars.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      text = chars;
    } else {
      text = decode_utf8_lossy(chars);
    }
  }
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::string past_the_end(std::string_view name, uint64_t offset, uint64_t length, const std::string& path) {
  return debug_quoted(name) + ": bytes " + std::to_string(offset) + "+" + std::to_string(length) +
         " are past the end of " + debug_quoted(path);
}

}  // namespace

// ---------------------------------------------------------------------------
// Files

Result<PakFile> PakFile::open(const std::string& path) {
  auto fd = open_regular_file(path);
  if (!fd) return fail(debug_quoted(path) + ": " + fd.error());
  return PakFile(*fd);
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

Result<size_t> PakFile::fill_at(uint64_t offset, std::span<uint8_t> into) const {
  size_t done = 0;
  while (done < into.size()) {
    auto n = read_at(add_saturated(offset, done), into.subspan(done));
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) break;
    done += *n;
  }
  return done;
}

Result<std::vector<uint8_t>> read_file_range(const PakFile& file, std::string_view display_name,
                                             uint64_t offset, uint64_t length) {
  // The range is tested against the file before anything is reserved, so a size
  // field from the file can never ask for more memory than the file holds.
  uint64_t file_size = file.size();
  if (offset > file_size || length > file_size - offset) {
    return fail(debug_quoted(display_name) + ": ended early");
  }
  std::vector<uint8_t> bytes(length);
  auto n = file.fill_at(offset, bytes);
  if (!n) return fail(debug_quoted(display_name) + ": " + n.error());
  if (*n < length) return fail(debug_quoted(display_name) + ": ended early");
  return bytes;
}

Result<std::vector<uint8_t>> read_pak_range(const PakFileOpener& file, const std::string& path,
                                            uint64_t recorded_size, uint64_t offset, uint64_t length,
                                            std::string_view name) {
  if (length == 0 || offset >= recorded_size) return fail(past_the_end(name, offset, length, path));
  length = std::min(length, recorded_size - offset);
  auto opened = file();
  if (!opened) return fail(std::move(opened.error()));
  std::vector<uint8_t> bytes(length);
  auto n = (*opened)->fill_at(offset, bytes);
  if (!n) return fail(debug_quoted(path) + ": " + n.error());
  if (*n < length) return fail(debug_quoted(path) + ": ended before byte " + std::to_string(offset + *n));
  return bytes;
}

std::optional<PakFooter> find_pak_footer(std::span<const uint8_t> last_bytes) {
  if (last_bytes.size() < pak_footer_bytes) return std::nullopt;
  ByteCursor footer(last_bytes.last(pak_footer_bytes));
  if (footer.read_u32() != pak_magic) return std::nullopt;
  PakFooter result;
  result.version = *footer.read_u32();
  result.index_offset = *footer.read_i64();
  result.index_size = *footer.read_i64();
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
  ByteCursor cursor(bytes, pos);
  auto n = cursor.read_i32();
  if (!n) return std::nullopt;
  pos = size_t(cursor.position());
  uint64_t units = *n < 0 ? uint64_t(-int64_t(*n)) : uint64_t(*n);
  auto chars = cursor.read_bytes(*n < 0 ? 2 * units : units);
  if (!chars) return std::nullopt;
  pos = size_t(cursor.position());
  return decode_pak_name(*chars, *n < 0);
}

Result<PakIndex> parse_pak_index(std::span<const uint8_t> index, uint32_t version) {
  ByteCursor cursor(index);
  auto n = cursor.read_i32();
  if (!n) return fail("the index is empty");
  uint32_t magnitude = *n < 0 ? 0u - static_cast<uint32_t>(*n) : static_cast<uint32_t>(*n);
  if (magnitude - 1u >= mount_point_length_limit - 1u) return fail("the index looks encrypted");

  size_t pos = 0;
  auto mount_point = read_pak_string(index, pos);
  if (!mount_point) return fail("no mount point");
  cursor.seek(pos);
  auto count = cursor.read_i32();
  if (!count) return fail("no entry count");
  if (mount_point->empty() || *count < 0 || mount_point->back() != '/' ||
      uint64_t(*count) * least_entry_bytes > index.size()) {
    return fail("the index looks encrypted");
  }

  PakIndex result;
  result.mount_point = std::move(*mount_point);
  result.entries.reserve(size_t(*count));
  // Each pass takes one entry; the entry is counted only once its record has fit.
  const uint64_t skipped_after_fixed = (version < 2 ? 8 : 0) + entry_hash_bytes;
  for (int32_t i = 0; i < *count; ++i) {
    pos = size_t(cursor.position());
    auto name = read_pak_string(index, pos);
    if (!name) break;
    cursor.seek(pos);
    if (cursor.remaining() < entry_fixed_bytes) break;
    PakEntry entry;
    entry.name = std::move(*name);
    entry.offset = *cursor.read_u64();
    entry.size = *cursor.read_u64();
    entry.uncompressed_size = *cursor.read_u64();
    entry.compression_method = *cursor.read_u32();
    // The timestamp and hash are skipped without a bounds test: a record cut inside
    // them still counts, and the next name read finds the end.
    cursor.skip_or_end(skipped_after_fixed);
    if (version >= 3 && entry.compression_method != 0) {
      auto block_count = cursor.read_u32();
      if (!block_count || uint64_t(*block_count) * 16 > cursor.remaining()) break;
      entry.blocks.resize(*block_count);
      for (auto& block : entry.blocks) block = {*cursor.read_u64(), *cursor.read_u64()};
    }
    if (version >= 3) cursor.skip_or_end(5);  // encrypted flag and block size
    result.entries.push_back(std::move(entry));
  }
  return result;
}

// ---------------------------------------------------------------------------
// Read plans and inflation

uint64_t pak_header_bytes(uint32_t version, const PakEntry& entry) {
  if (version <= 2) return 48;
  if (entry.compression_method == 0) return 53;
  return add_saturated(57, multiply_saturated(16, entry.blocks.size()));
}

uint64_t pak_entry_read_length(uint32_t version, const PakEntry& entry) {
  if (entry.compression_method == 0) return add_saturated(pak_header_bytes(version, entry), entry.uncompressed_size);
  // The header's length, once for each way of counting the block offsets.
  uint64_t allowance = version <= 2 ? 96 : add_saturated(114, multiply_saturated(32, entry.blocks.size()));
  uint64_t data_end = entry.size;
  for (const auto& block : entry.blocks) data_end = std::max(data_end, block.end);
  return add_saturated(allowance, data_end);
}

uint64_t pak_entry_output_limit(uint32_t version, const PakEntry& entry, uint64_t available) {
  if (entry.compression_method == 0) {
    uint64_t header = pak_header_bytes(version, entry);
    return available > header ? available - header : 0;
  }
  return multiply_saturated(stored_block_bytes(entry, available), inflate_ratio_limit);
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

  // A plan finds a wanted byte by its 64 KiB block, so only an entry whose block
  // count fits that reading gets one.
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
    auto share = output.subspan(pos, std::min(pak_block_bytes, output.size() - pos));
    size_t written = 0;
    auto stream = bytes.subspan(block.start, block.end - block.start);
    if (inflate_into(decompressor.get(), stream, share, written) != Inflated::whole || written != share.size()) {
      return false;
    }
    pos += share.size();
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
  if (size > pak_entry_output_limit(version, entry, bytes.size())) return std::nullopt;

  BlockAppender output(size, stored_block_bytes(entry, bytes.size()));
  for (const auto& block : entry.blocks) {
    uint64_t length = block.end >= block.start ? block.end - block.start : 0;
    bool placed = false;
    for (uint64_t place : {block.start, add_saturated(h, block.start)}) {
      if (place >= bytes.size()) continue;
      uint64_t stop = std::min<uint64_t>(add_saturated(place, length), bytes.size());
      if (stop - place < 2 || bytes[place] != zlib_stream_start) continue;
      if (output.append(bytes.subspan(place, stop - place))) {
        placed = true;
        break;
      }
    }
    if (!placed) return std::nullopt;
    if (output.full()) break;
  }
  // Blocks that give less than the entry's size are damage, not a shorter entry.
  if (!output.full()) return std::nullopt;
  return output.take();
}

std::string oversized_entry_text(const std::string& name, uint64_t size) {
  return debug_quoted(name) + " would unpack to " + std::to_string(size) + " bytes, more than the " +
         std::to_string(pak_entry_unpack_limit) + " one file of a package may take";
}

Result<std::vector<uint8_t>> unpack_pak_entry(uint32_t version, const PakEntry& entry, const PakRangeReader& read) {
  auto bytes = read(entry.offset, pak_entry_read_length(version, entry));
  if (!bytes) return fail(std::move(bytes.error()));
  // A size the stored bytes could never give is damage (below); one they could give but
  // the engine will not hold is refused by name before inflating.
  if (entry.uncompressed_size > pak_entry_unpack_limit &&
      entry.uncompressed_size <= pak_entry_output_limit(version, entry, bytes->size())) {
    return fail(oversized_entry_text(entry.name, entry.uncompressed_size));
  }
  auto data = inflate_pak_blocks(version, entry, *bytes);
  if (!data) return fail("could not unpack " + debug_quoted(entry.name));
  return std::move(*data);
}

// ---------------------------------------------------------------------------
// Whole archives

Result<PakArchive> open_pak_archive(const std::string& path, std::optional<uint64_t> known_size) {
  auto file = PakFile::open(path);
  if (!file) return fail(file.error());
  uint64_t size = known_size.value_or(file->size());
  auto footer = read_pak_footer(*file, size);
  if (!footer) return fail(debug_quoted(path) + ": no pak footer");
  auto index_bytes = read_file_range(*file, path, static_cast<uint64_t>(footer->index_offset),
                                     static_cast<uint64_t>(footer->index_size));
  if (!index_bytes) return fail(index_bytes.error());
  auto index = parse_pak_index(*index_bytes, footer->version);
  if (!index) return fail(debug_quoted(path) + ": " + index.error());
  return PakArchive{path, std::move(*file), footer->version, std::move(*index)};
}

Result<std::vector<uint8_t>> unpack_pak_entry(const PakArchive& archive, const PakEntry& entry) {
  const uint64_t size = archive.file.size();
  return unpack_pak_entry(archive.version, entry, [&](uint64_t offset, uint64_t length) {
    return read_pak_range([&]() -> Result<const PakFile*> { return &archive.file; }, archive.path, size, offset,
                          length, entry.name);
  });
}

}  // namespace tavorin::archive
