#pragma once
// The build's .pak archives: footer, index, entry records, read plans and the
// inflation of an entry's zlib blocks. Archives are only read; nothing in them is
// decrypted or checked against its hash.
//
// Everything here except the file reads is a pure function of its arguments, so the
// archive-reader threads share `PakIndex` and `PakEntry` values without locks.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tavorin::archive {

inline constexpr uint32_t pak_magic = 0x5A6F12E1;
inline constexpr size_t pak_footer_bytes = 44;
// The bytes a compression block inflates to in the archives the build ships with.
// Whole entries are read with any block size; read plans of parts of an entry assume
// this one, since the index holds no block size the reader trusts.
inline constexpr uint64_t pak_block_bytes = 65536;
// No zlib stream inflates one stored byte into more than this many.
inline constexpr uint64_t inflate_ratio_limit = 1032;
// The most bytes one file of a package may unpack to. Builds are downloaded content:
// a few megabytes of archive can claim gigabytes of zeros, so an entry above this is
// refused, with a text, before anything is inflated. The build's largest files are a
// small part of it.
inline constexpr uint64_t pak_entry_unpack_limit = uint64_t(128) << 20;

// The failure text of an entry above the limit.
std::string oversized_entry_text(const std::string& name, uint64_t size);

// A byte range [start, end).
struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

// The byte range of one block's zlib stream.
using PakBlock = ByteRange;

struct PakEntry {
  std::string name;  // as stored, relative to the mount point
  std::vector<PakBlock> blocks;  // empty for stored entries and for archives before version 3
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
  // Only a regular file opens. Fails with "{path}: {text}", the text being the
  // system's or "not a regular file".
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
  // Reads at `offset` until `into` is full or the file ends: the count read, short
  // only at the end of the file, or the system's error text.
  Result<size_t> fill_at(uint64_t offset, std::span<uint8_t> into) const;

 private:
  explicit PakFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Reads `length` bytes at `offset`. Fails with "{name}: ended early" when the file
// ends first (a range past the end is refused before anything is reserved) and with
// "{name}: {system error}" when a read fails.
Result<std::vector<uint8_t>> read_file_range(const PakFile& file, std::string_view display_name,
                                             uint64_t offset, uint64_t length);

// Gives an archive's open file, opening it when first asked; a failure carries its text.
using PakFileOpener = std::function<Result<const PakFile*>()>;

// Reads up to `length` bytes at `offset` of an archive whose size was recorded as
// `recorded_size`, cut at that size; `name` names the read. The file is asked for only
// when the read goes ahead. Fails with "{name}: bytes {offset}+{length} are past the
// end of {path}" for an empty read or one that starts at or past the recorded size,
// the opener's text, "{path}: {system error}", or "{path}: ended before byte {n}" when
// the file is shorter than recorded.
Result<std::vector<uint8_t>> read_pak_range(const PakFileOpener& file, const std::string& path,
                                            uint64_t recorded_size, uint64_t offset, uint64_t length,
                                            std::string_view name);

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

// How many bytes to read from the entry's offset so that its in-data header and all
// of its data are inside, however its block offsets count.
uint64_t pak_entry_read_length(uint32_t version, const PakEntry& entry);

// The most uncompressed bytes an entry can give when `available` bytes of the file
// follow its offset: a stored entry what lies after its header, a compressed one what
// its blocks' streams (within those bytes) can inflate to. A size field above this is
// damage, and nothing is reserved for it.
uint64_t pak_entry_output_limit(uint32_t version, const PakEntry& entry, uint64_t available);

// Drops empty ranges, sorts, and joins ranges at most `gap` bytes apart.
std::vector<ByteRange> merge_byte_ranges(std::vector<ByteRange> ranges, uint64_t gap);

// The reads that fetch the wanted ranges of the entry's uncompressed bytes; absent
// when the entry's block layout is not one the reader understands. A plan takes every
// block but the last to hold 65536 bytes; an entry whose block count does not match
// its size has none. A stored entry's size is the caller's to check against the file
// before sizing an output.
std::optional<std::vector<PakRead>> read_pak_entry(uint32_t version, const PakEntry& entry,
                                                   std::span<const ByteRange> wanted);

// Places the data of one planned read into `output` (the entry's uncompressed bytes,
// zero-filled by the caller). Every block must inflate to exactly its 65536-byte share
// of the output (the last one to the rest), so a block of another size is never
// placed at the wrong position; false on a block outside the bytes read, an inflate
// error, or a block that inflates to more or less than its share.
bool inflate_pak_entry(const PakRead& read, std::span<const uint8_t> bytes, std::span<uint8_t> output);

// The entry's uncompressed bytes, given the archive's bytes from the entry's offset
// on. Each block's stream is inflated whole, whatever its size, and appended; once the
// output holds the entry's size the rest is cut off. Absent when a block has no usable
// zlib stream, the blocks fall short of the uncompressed size, the size is more than
// the blocks could ever inflate to, or stored data is shorter than its header plus its
// size. A compressed entry without blocks is empty. The output grows with what the
// blocks give, so a size field alone never reserves more than a few times the bytes
// stored.
std::optional<std::vector<uint8_t>> inflate_pak_blocks(uint32_t version, const PakEntry& entry,
                                                       std::span<const uint8_t> bytes);

// Reads the bytes at an offset of an archive; a failure carries its text.
using PakRangeReader = std::function<Result<std::vector<uint8_t>>(uint64_t offset, uint64_t length)>;

// Reads one entry whole through `read` (`pak_entry_read_length` bytes from its offset)
// and inflates it. Fails with the reader's text or "could not unpack {name}".
Result<std::vector<uint8_t>> unpack_pak_entry(uint32_t version, const PakEntry& entry, const PakRangeReader& read);

// One archive opened for reading: its file, footer version and index.
struct PakArchive {
  std::string path;
  PakFile file;
  uint32_t version = 0;
  PakIndex index;
};

// Opens an archive and reads its index; the footer is looked for at the end of
// `known_size` bytes when given (mounting learns sizes up front), else of the file.
// Fails with the texts of `PakFile::open`, "{path}: no pak footer", the texts of
// `read_file_range`, or "{path}: {index text}".
Result<PakArchive> open_pak_archive(const std::string& path,
                                    std::optional<uint64_t> known_size = std::nullopt);

// Reads and inflates one entry of an open archive. Fails with the texts of
// `read_pak_range` (the entry's name naming the read) or "could not unpack {name}".
Result<std::vector<uint8_t>> unpack_pak_entry(const PakArchive& archive, const PakEntry& entry);

}  // namespace tavorin::archive
