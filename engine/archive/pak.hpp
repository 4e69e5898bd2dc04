#pragma once
// The build's .pak archives: footer, index, entry records, read plans and the
// inflation of an entry's zlib blocks. Archives are only read; nothing in them is
// decrypted or checked against its hash.
//
// Everything here except the file reads is a pure function of its arguments, so the
// archive-reader threads share `PakIndex` and `PakEntry` values without locks.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tavorin::archive {

inline constexpr uint32_t pak_magic = 0x5A6F12E1;
inline constexpr size_t pak_footer_bytes = 44;
// Every compression block inflates to this many bytes, except an entry's last one.
inline constexpr uint64_t pak_block_bytes = 65536;

// A byte range [start, end).
struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

// The byte range of one block's zlib stream.
using PakBlock = ByteRange;

// The compression blocks of one entry. Most entries of a build hold at most one
// block; that one is kept inline, so an index of many entries costs little more
// than its names.
class PakBlocks {
 public:
  PakBlocks() = default;
  explicit PakBlocks(size_t count);
  PakBlocks(std::span<const PakBlock> blocks);
  PakBlocks(std::initializer_list<PakBlock> blocks);
  PakBlocks(const PakBlocks& other) : PakBlocks(other.view()) {}
  PakBlocks(PakBlocks&& other) noexcept;
  PakBlocks& operator=(PakBlocks other) noexcept;
  ~PakBlocks();

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  PakBlock* data() { return count_ > 1 ? many_ : &one_; }
  const PakBlock* data() const { return count_ > 1 ? many_ : &one_; }
  std::span<const PakBlock> view() const { return {data(), count_}; }
  const PakBlock* begin() const { return data(); }
  const PakBlock* end() const { return data() + count_; }
  const PakBlock& operator[](size_t i) const { return data()[i]; }
  const PakBlock& front() const { return data()[0]; }
  const PakBlock& back() const { return data()[count_ - 1]; }
  bool operator==(const PakBlocks& other) const;

 private:
  void take(PakBlocks& other) noexcept;

  union {
    PakBlock one_{};
    PakBlock* many_;
  };
  size_t count_ = 0;
};

struct PakEntry {
  std::string name;  // as stored, relative to the mount point
  PakBlocks blocks;  // empty for stored entries and for archives before version 3
  uint64_t offset = 0;  // where the entry's in-data header starts in the file
  uint64_t size = 0;    // stored size
  uint64_t uncompressed_size = 0;
  uint32_t compression_method = 0;  // 0 = stored, anything else = zlib blocks
};

struct PakIndex {
  std::string mount_point;  // non-empty and ending in '/'
  std::vector<PakEntry> entries;  // in index order
};

struct PakFooter {
  uint32_t version = 0;
  int64_t index_offset = 0;
  int64_t index_size = 0;
};

// One contiguous read of an entry's data.
struct PakRead {
  std::vector<PakBlock> blocks;  // relative to the read's first byte; empty for stored data
  uint64_t file_offset = 0;
  uint64_t length = 0;
  uint64_t output_position = 0;  // where the read's data begins in the uncompressed bytes
};

// An archive file open for positioned reads. Reads never move a shared file
// position, so one file may be read from several places in turn.
class PakFile {
 public:
  // Fails with "{path}: {system error}".
  static Result<PakFile> open(const std::string& path);

  PakFile(PakFile&& other) noexcept;
  PakFile& operator=(PakFile&& other) noexcept;
  PakFile(const PakFile&) = delete;
  PakFile& operator=(const PakFile&) = delete;
  ~PakFile();

  // The file's current size, or 0 when it cannot be learned.
  uint64_t size() const;
  // Reads at most `into.size()` bytes at `offset`: the count read (0 at the end of
  // the file), or the system's error text.
  Result<size_t> read_at(uint64_t offset, std::span<uint8_t> into) const;

 private:
  explicit PakFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Reads `length` bytes at `offset`. Fails with "{name}: ended early" when the file
// ends first (a range past the end is refused before anything is reserved) and with
// "{name}: {system error}" when a read fails.
Result<std::vector<uint8_t>> read_file_range(const PakFile& file, std::string_view display_name,
                                             uint64_t offset, uint64_t length);

// The footer in the last bytes of an archive; none when they are fewer than 44 or
// do not begin with the magic.
std::optional<PakFooter> find_pak_footer(std::span<const uint8_t> last_bytes);
// Reads the last min(file_size, 64) bytes and looks for the footer there; a size of
// 0 (not learned) or a failed read finds none.
std::optional<PakFooter> read_pak_footer(const PakFile& file, uint64_t file_size);

// A length-prefixed archive string (UTF-8 for a positive length, UTF-16LE for a
// negative one), with invalid sequences replaced by U+FFFD and trailing NULs removed.
// Absent when it does not fit; `pos` moves past the length field as soon as that
// fits, and past the characters only when they fit too.
std::optional<std::string> read_pak_string(std::span<const uint8_t> bytes, size_t& pos);

// Fails with "the index is empty", "the index looks encrypted", "no mount point" or
// "no entry count". An entry that does not fit ends the list without an error.
Result<PakIndex> parse_pak_index(std::span<const uint8_t> index, uint32_t version);

// Length of the copy of the entry record that precedes its data.
uint64_t pak_header_bytes(uint32_t version, const PakEntry& entry);

// Drops empty ranges, sorts, and joins ranges at most `gap` bytes apart.
std::vector<ByteRange> merge_byte_ranges(std::vector<ByteRange> ranges, uint64_t gap);

// The reads that fetch the wanted ranges of the entry's uncompressed bytes; absent
// when the entry's block layout is not one the reader understands. A compressed
// entry with a plan has at most 65536 bytes per block of its index record; a stored
// entry's size is the caller's to check against the file before sizing an output.
std::optional<std::vector<PakRead>> read_pak_entry(uint32_t version, const PakEntry& entry,
                                                   std::span<const ByteRange> wanted);

// Places the data of one planned read into `output` (the entry's uncompressed bytes,
// zero-filled by the caller). Every block must inflate to exactly its share of the
// output; false on a block outside the bytes read, an inflate error, or a block that
// inflates to more or less than its share.
bool inflate_pak_entry(const PakRead& read, std::span<const uint8_t> bytes, std::span<uint8_t> output);

// The entry's uncompressed bytes, given the archive's bytes from the entry's offset
// on. Absent when a block has no usable zlib stream, a block inflates to more or less
// than its share, the blocks fall short of the uncompressed size, or stored data is
// shorter than its header plus its size. A compressed entry without blocks is empty.
std::optional<std::vector<uint8_t>> inflate_pak_blocks(uint32_t version, const PakEntry& entry,
                                                       std::span<const uint8_t> bytes);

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

// Maps an entry name below a content root to its virtual asset path; none for an
// entry outside the content roots or without an extension.
std::optional<PakAssetPath> pak_asset_path(std::string_view entry_name);

// One archive opened for reading: its file, footer version and index.
struct PakArchive {
  std::string path;
  PakFile file;
  uint32_t version = 0;
  PakIndex index;
};

// Opens an archive and reads its index; the footer is looked for at the end of
// `known_size` bytes when given (mounting learns sizes up front), else of the file.
// Fails with "{path}: {system error}", "{path}: no pak footer", the texts of
// `read_file_range`, or "{path}: {index text}".
Result<PakArchive> open_pak_archive(const std::string& path,
                                    std::optional<uint64_t> known_size = std::nullopt);

// Reads and inflates one entry of an open archive. Fails with "{name}: bytes
// {offset}+{length} are past the end of {path}", the texts of `read_file_range`, or
// "could not unpack {name}".
Result<std::vector<uint8_t>> unpack_pak_entry(const PakArchive& archive, const PakEntry& entry);

}  // namespace tavorin::archive
