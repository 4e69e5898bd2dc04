/*
 * Tests the pak archive reader against archives that a fixture writer builds in memory. The usual
 * path is: describe files and a layout, build the bytes, find the index through the 44-byte
 * footer, parse it, then either unpack an entry whole or turn wanted byte ranges into a read plan
 * and inflate its reads into an output the size of the entry. Damage is made by overwriting bytes
 * at offsets worked out by hand, so those sums hold only while the record layouts and entry names
 * stay as they are. Footer, string, index and plan functions are also called directly on handmade
 * input, which reaches cases the writer would not produce.
 */
#include "archive/pak.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/pak_writer.hpp"
#include "heap_peak.hpp"
#include "test_folder.hpp"

namespace {

using namespace tavorin::archive;
using tavorin::fixtures::PakBlockOffsets;
using tavorin::fixtures::PakFileSpec;
using tavorin::fixtures::PakLayout;
using tavorin::fixtures::put_le32;
using tavorin::fixtures::put_le64;
using tavorin::fixtures::put_pak_string;
using tavorin::testing::heap_peak_during;
using tavorin::testing::TestFolder;
using Bytes = std::vector<uint8_t>;

// Compressible bytes that still differ from block to block, so a block placed at
// the wrong position shows.
Bytes sample_bytes(size_t size, uint32_t seed) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    // The value i / 7 repeats after 1792 bytes, so runs compress well, while the two bits mixed in
    // from the generator keep later stretches from being exact copies. The same seed gives the
    // same bytes on each run.
    out[i] = static_cast<uint8_t>((i / 7) ^ ((seed >> 28) & 3));
  }
  return out;
}

// Overwrites eight bytes in little-endian order without changing the size, so the offsets of
// everything behind them stay valid. A wrong position past the end throws from at() instead of
// writing outside the buffer.
void patch_u64(Bytes& bytes, size_t pos, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes.at(pos + i) = static_cast<uint8_t>(value >> (8 * i));
}

void patch_u32(Bytes& bytes, size_t pos, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(pos + i) = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t get_u64(const Bytes& bytes, size_t pos) {
  uint64_t v = 0;
  // Goes from the highest byte down, so the byte at pos ends up lowest, the reverse of patch_u64.
  // The shift binds tighter than the |, so no brackets are needed.
  for (int i = 7; i >= 0; --i) v = v << 8 | bytes.at(pos + i);
  return v;
}

// Where the index of a fixture archive starts, from its footer.
size_t index_offset(const Bytes& archive) { return get_u64(archive, archive.size() - 36); }

// ---------------------------------------------------------------------------
// Round trips

struct RoundTripCase {
  uint32_t version;
  // Says whether block positions count from the start of the entry or from the start of its data.
  // Nothing in the calls below tells the reader which one was used, so it has to work that out
  // from the positions themselves.
  PakBlockOffsets offsets;
};

class PakRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(PakRoundTrip, EveryEntryReadsBackAsWritten) {
  TestFolder folder;
  PakLayout layout;
  layout.version = GetParam().version;
  layout.block_offsets = GetParam().offsets;
  layout.mount_point = "../../../";
  // The sizes sit around the 64 KiB block limit: 65536 bytes fill one block exactly and 65537 need
  // a second block for a single byte. The non-ASCII name must come back as the same UTF-8, and the
  // empty file checks that a size of 0 is a valid result.
  std::vector<PakFileSpec> files = {
      {"Game/Content/Maps/Island.umap", sample_bytes(1000, 1), false, false},
      {"Game/Content/Props/Crate.uasset", sample_bytes(200000, 2), true, false},
      {"Game/Content/Props/One.uexp", sample_bytes(65536, 3), true, false},
      {"Game/Content/Props/Two.uexp", sample_bytes(65537, 4), true, true},
      {"Game/Content/Caf\xC3\xA9/\xF0\x9F\x8C\xB2.ubulk", sample_bytes(3000, 5), true, true},
      {"Game/Content/Empty.uasset", {}, false, false},
  };
  auto path = folder.write("round.pak", tavorin::fixtures::pak_file(layout, files));

  auto archive = open_pak_archive(path);
  // The streamed message is evaluated only if the check fails, so error() is not called on a
  // result that holds a value.
  ASSERT_TRUE(archive) << archive.error();
  EXPECT_EQ(archive->version, layout.version);
  EXPECT_EQ(archive->index.mount_point, "../../../");
  ASSERT_EQ(archive->index.entries.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& entry = archive->index.entries[i];
    SCOPED_TRACE(files[i].name);
    EXPECT_EQ(entry.name, files[i].name);
    EXPECT_EQ(entry.uncompressed_size, files[i].data.size());
    EXPECT_EQ(entry.compression_method != 0, files[i].compressed);
    // Unpacks through the opened archive, so this covers the file reading as well as the parsing
    // and inflation.
    auto data = unpack_pak_entry(*archive, entry);
    ASSERT_TRUE(data) << data.error();
    if (files[i].compressed && layout.version < 3) {
      // Before version 3 the index holds no block list, so compressed data cannot
      // be found and reads as empty.
      EXPECT_TRUE(data->empty());
    } else {
      EXPECT_EQ(*data, files[i].data);
    }
  }
}

// Versions 3 and 8 run with both meanings of block positions; versions 1 and 2 have no block list,
// so one setting is enough. The generator must give a different name for each case, such as
// v3_from_entry and v3_from_data, because gtest refuses duplicates.
INSTANTIATE_TEST_SUITE_P(Layouts, PakRoundTrip,
                         ::testing::Values(RoundTripCase{1, PakBlockOffsets::entry}, RoundTripCase{2, PakBlockOffsets::entry},
                                           RoundTripCase{3, PakBlockOffsets::entry}, RoundTripCase{3, PakBlockOffsets::data},
                                           RoundTripCase{8, PakBlockOffsets::entry}, RoundTripCase{8, PakBlockOffsets::data}),
                         [](const auto& info) {
                           return "v" + std::to_string(info.param.version) +
                                  (info.param.offsets == PakBlockOffsets::entry ? "_from_entry" : "_from_data");
                         });

// Block lists exist from version 3 on, so only those archives can be read in parts.
class PakPartialRead : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(PakPartialRead, ReadsCrossBlockBoundaries) {
  PakLayout layout;
  layout.version = GetParam().version;
  layout.block_offsets = GetParam().offsets;
  Bytes data = sample_bytes(300000, 9);
  Bytes archive = tavorin::fixtures::pak_file(layout, {{"Game/Content/Big.uexp", data, true, false}});
  // The span runs on to the end of the archive and so includes the footer. The parser therefore
  // has to stop at its entry count and not at the end of the bytes.
  auto index = parse_pak_index(std::span(archive).subspan(index_offset(archive)), layout.version);
  ASSERT_TRUE(index);
  const auto& entry = index->entries.at(0);

  // The first range straddles blocks 0 and 1. The second lies in block 3, which covers 196608 to
  // 262144, and the third in block 4, with an end beyond the 300000 bytes of the entry.
  std::vector<ByteRange> wanted = {{65530, 65540}, {200000, 200001}, {299990, 400000}};
  auto plan = read_pak_entry(layout.version, entry, wanted);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->size(), 2u);  // blocks 0-1, then blocks 3-4 joined across the touching ranges
  EXPECT_EQ((*plan)[0].output_position, 0u);
  EXPECT_EQ((*plan)[0].blocks.size(), 2u);
  EXPECT_EQ((*plan)[1].output_position, 3 * 65536u);
  EXPECT_EQ((*plan)[1].blocks.size(), 2u);

  // The output has room for the whole entry because reads are placed by their position in the
  // entry, not packed one after another. Zero filling makes blocks that were not read recognisable
  // below.
  Bytes output(data.size(), 0);
  for (const auto& read : *plan) {
    // Offsets in the plan count from the start of the archive, so they can be used on the whole
    // buffer directly.
    auto bytes = std::span(archive).subspan(read.file_offset, read.length);
    ASSERT_TRUE(inflate_pak_entry(read, bytes, output));
  }
  for (const auto& r : wanted) {
    // The end is cut at the data size because the last range asks for bytes up to 400000.
    for (uint64_t i = r.start; i < std::min<uint64_t>(r.end, data.size()); ++i) ASSERT_EQ(output[i], data[i]) << i;
  }
  EXPECT_TRUE(std::all_of(output.begin() + 2 * 65536, output.begin() + 3 * 65536, [](uint8_t b) { return b == 0; }))
      << "block 2 was not asked for and stays zero";
}

INSTANTIATE_TEST_SUITE_P(Layouts, PakPartialRead,
                         ::testing::Values(RoundTripCase{3, PakBlockOffsets::entry}, RoundTripCase{3, PakBlockOffsets::data},
                                           RoundTripCase{8, PakBlockOffsets::entry}, RoundTripCase{8, PakBlockOffsets::data}),
                         [](const auto& info) {
                           return "v" + std::to_string(info.param.version) +
                                  (info.param.offsets == PakBlockOffsets::entry ? "_from_entry" : "_from_data");
                         });

// ---------------------------------------------------------------------------
// Footer and strings

TEST(PakFooter, NeedsTheMagicAtFortyFourBytesFromTheEnd) {
  Bytes footer = tavorin::fixtures::pak_footer(8, 100, 200);
  ASSERT_EQ(footer.size(), 44u);
  auto found = find_pak_footer(footer);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, 8u);
  EXPECT_EQ(found->index_offset, 100);
  EXPECT_EQ(found->index_size, 200);

  // Dropping the first byte leaves the tail of the footer in place, so this checks that a short
  // input is refused without reading in front of it.
  EXPECT_FALSE(find_pak_footer(std::span(footer).subspan(1))) << "43 bytes";
  Bytes shifted = footer;
  shifted.push_back(0);  // the footer no longer ends the file
  EXPECT_FALSE(find_pak_footer(shifted));
}

TEST(PakString, DecodesBothEncodingsLossily) {
  struct Case {
    const char* label;
    Bytes bytes;
    std::optional<std::string> text;
    // On success this is the 4 length bytes plus the characters: ten UTF-16 units give 4 + 20 =
    // 24. If the characters do not fit, the position stays behind the length at 4; if the length
    // itself does not fit, it stays at 0.
    size_t pos_after;
  };
  // A negative length marks UTF-16 and counts units, not bytes. It is passed apart from the units
  // so that a case can claim more than it supplies, as the one with a single unit and length -2
  // does.
  auto utf16 = [](std::vector<uint16_t> units, int32_t length) {
    Bytes b;
    put_le32(b, static_cast<uint32_t>(length));
    for (auto u : units) {
      b.push_back(static_cast<uint8_t>(u));
      b.push_back(static_cast<uint8_t>(u >> 8));
    }
    return b;
  };
  // A positive length counts bytes, including any trailing NUL. Taking a std::string lets a case
  // carry NULs inside the text, provided it is built with an explicit size.
  auto utf8 = [](std::string chars, int32_t length) {
    Bytes b;
    put_le32(b, static_cast<uint32_t>(length));
    b.insert(b.end(), chars.begin(), chars.end());
    return b;
  };
  // In the surrogate case D83C and DF32 join into one four-byte UTF-8 character, while the lone
  // DC00 becomes the replacement character EF BF BD. The byte FF, which is never valid in UTF-8,
  // is replaced in the same way.
  std::vector<Case> cases = {
      {"utf16 mount point with its NUL", utf16({'.', '.', '/', '.', '.', '/', 'a', 'b', '/', 0}, -10), "../../ab/", 24},
      {"utf16 pair and lone surrogate", utf16({0xD83C, 0xDF32, 0xDC00, 'x'}, -4), "\xF0\x9F\x8C\xB2\xEF\xBF\xBDx", 12},
      {"utf8 invalid byte", utf8("a\xFF" "b", 3), "a\xEF\xBF\xBD" "b", 7},
      {"every trailing NUL goes", utf8(std::string("ab\0\0", 4), 4), "ab", 8},
      {"characters past the end", utf8("abc", 4), std::nullopt, 4},
      {"utf16 characters past the end", utf16({'a'}, -2), std::nullopt, 4},
      {"no room for the length", Bytes{1, 0, 0}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    size_t pos = 0;
    EXPECT_EQ(read_pak_string(c.bytes, pos), c.text) << c.label;
    EXPECT_EQ(pos, c.pos_after) << c.label;
  }
}

// ---------------------------------------------------------------------------
// Index

Bytes index_bytes(int32_t mount_length, std::string mount_chars, std::optional<int32_t> count, size_t padding = 0) {
  // Builds just the head of an index: mount point, then entry count. The stated length and the
  // characters are separate so they can disagree, and without a count the index stops after the
  // mount point. Padding gives the later checks enough bytes, so that a case fails for the reason
  // it names.
  Bytes b;
  put_le32(b, static_cast<uint32_t>(mount_length));
  b.insert(b.end(), mount_chars.begin(), mount_chars.end());
  if (count) put_le32(b, static_cast<uint32_t>(*count));
  b.resize(b.size() + padding, 0);
  return b;
}

TEST(PakIndexParse, RefusesDamagedIndexesWithTheirTexts) {
  // Together with the slash this makes 4095 characters, the longest mount point that passes; 4096
  // in either encoding is refused.
  std::string long_mount(4094, 'a');
  long_mount += "/";
  struct Case {
    const char* label;
    Bytes index;
    const char* text;  // nullptr: parses
  };
  // Most cases supply the characters their length claims, so the refusal comes from the value:
  // 4096 slashes are present and still rejected, and -4096 comes with 8192 bytes. A count of 1
  // with 20 bytes behind it also fails, as that is less than the 28-byte fixed part of one record.
  std::vector<Case> cases = {
      {"three bytes", Bytes{1, 2, 3}, "the index is empty"},
      {"mount length 0", index_bytes(0, "", 0, 40), "the index looks encrypted"},
      {"mount length 4096", index_bytes(4096, std::string(4096, '/'), 0, 40), "the index looks encrypted"},
      {"mount length -4096", index_bytes(-4096, std::string(8192, '/'), 0, 40), "the index looks encrypted"},
      {"mount length 4095 passes", index_bytes(4095, long_mount, 0), nullptr},
      {"mount characters do not fit", index_bytes(20, "../", std::nullopt), "no mount point"},
      {"no entry count", index_bytes(4, std::string("../\0", 4), std::nullopt, 3), "no entry count"},
      {"mount point without '/'", index_bytes(3, std::string("ab\0", 3), 0, 40), "the index looks encrypted"},
      {"empty mount point", index_bytes(1, std::string("\0", 1), 0, 40), "the index looks encrypted"},
      {"negative count", index_bytes(4, std::string("../\0", 4), -1, 40), "the index looks encrypted"},
      {"count above the index size", index_bytes(4, std::string("../\0", 4), 1, 20), "the index looks encrypted"},
      {"huge count", index_bytes(4, std::string("../\0", 4), 0x7FFFFFFF, 40), "the index looks encrypted"},
  };
  for (const auto& c : cases) {
    // Parses as version 3, though these cases stop at the mount point or the count, or hold no
    // entries at all.
    auto parsed = parse_pak_index(c.index, 3);
    if (c.text == nullptr) {
      EXPECT_TRUE(parsed) << c.label << ": " << parsed.error();
    } else {
      ASSERT_FALSE(parsed) << c.label;
      EXPECT_EQ(parsed.error(), c.text) << c.label;
    }
  }
}

TEST(PakIndexParse, AnEntryThatDoesNotFitEndsTheList) {
  // Three stored entries of version 3; each record after its name is 28 + 20 + 5 bytes.
  PakLayout layout;
  Bytes archive = tavorin::fixtures::pak_file(
      layout, {{"a.uasset", {1}, false, false}, {"b.uasset", {2}, false, false}, {"c.uasset", {3}, false, false}});
  size_t start = index_offset(archive);
  // Removes the 44-byte footer. Otherwise its bytes would follow the index and the cuts below,
  // measured from the end, would be wrong.
  Bytes index(archive.begin() + static_cast<ptrdiff_t>(start), archive.end() - 44);
  // Counts back over the last entry: 4 bytes of name length, 9 for "c.uasset" with its NUL, and 53
  // for the record.
  size_t third = index.size() - (4 + 9 + 53);  // where the third entry's name begins

  struct Case {
    const char* label;
    size_t cut;
    size_t entries;
  };
  // The name takes 13 bytes, so a cut at 13 + 27 is one byte short of the fixed part and loses the
  // entry. A cut 5 bytes into the hash still keeps it, since the fields needed to read it are
  // already there. The cut at 6 leaves two characters of a name of nine.
  std::vector<Case> cases = {
      {"whole index", index.size(), 3},
      {"third record cut inside its hash", third + 13 + 28 + 5, 3},
      {"third record cut inside its fixed part", third + 13 + 27, 2},
      {"third name cut", third + 6, 2},
  };
  for (const auto& c : cases) {
    Bytes cut(index.begin(), index.begin() + static_cast<ptrdiff_t>(c.cut));
    auto parsed = parse_pak_index(cut, 3);
    // A cut index still parses: the entries before the cut are kept and no error is reported.
    ASSERT_TRUE(parsed) << c.label << ": " << parsed.error();
    EXPECT_EQ(parsed->entries.size(), c.entries) << c.label;
  }
}

TEST(PakIndexParse, RecordLayoutsFollowTheVersion) {
  // Version 1 records carry a timestamp, version 2 none, and from version 3 on even a
  // stored record ends with the encrypted flag and block size.
  for (uint32_t version : {1u, 2u, 3u}) {
    PakLayout layout;
    layout.version = version;
    Bytes data = sample_bytes(70000, 7);
    // The compressed entry stands in the middle because its record is the one whose length changes
    // with the block list.
    Bytes archive = tavorin::fixtures::pak_file(
        layout, {{"s.uasset", {1, 2, 3}, false, false}, {"z.uexp", data, true, false}, {"t.uasset", {4}, false, false}});
    auto index = parse_pak_index(std::span(archive).subspan(index_offset(archive)), version);
    ASSERT_TRUE(index) << version;
    ASSERT_EQ(index->entries.size(), 3u) << version;
    // The last name reads correctly only if both records before it were measured right; a single
    // byte too many or too few would shift it.
    EXPECT_EQ(index->entries[2].name, "t.uasset") << version;
    EXPECT_EQ(index->entries[1].blocks.size(), version >= 3 ? 2u : 0u) << version;
    EXPECT_EQ(index->entries[1].uncompressed_size, 70000u) << version;
  }
}

// ---------------------------------------------------------------------------
// Read plans

PakEntry compressed_entry(uint64_t size, uint64_t first_start) {
  PakEntry entry;
  entry.offset = 1000;
  entry.uncompressed_size = size;
  entry.compression_method = 1;
  // Rounds up, so 65536 bytes give (65536 + 65535) / 65536 = 1 block and 65537 give 2.
  uint64_t count = (size + 65535) / 65536;
  std::vector<PakBlock> blocks;
  // Blocks follow each other without gaps, 100 stored bytes each, so the expected offsets and
  // lengths below are multiples of 100.
  for (uint64_t b = 0; b < count; ++b) blocks.push_back({first_start + 100 * b, first_start + 100 * b + 100});
  entry.blocks = blocks;
  return entry;
}

// Stored data begins right behind the record header, 53 bytes in version 3 and 48 in version 2.
// The gap of 19990 bytes is read along with its neighbours, giving one read of 30000 bytes, while
// gaps of 39990 and 59980 split the reads.
TEST(PakReadPlan, StoredRangesJoinWhenClose) {
  PakEntry entry;
  entry.offset = 500;
  entry.uncompressed_size = 100000;
  auto joined = read_pak_entry(3, entry, std::vector<ByteRange>{{0, 10}, {20000, 30000}});
  ASSERT_TRUE(joined);
  ASSERT_EQ(joined->size(), 1u);
  EXPECT_EQ((*joined)[0].file_offset, 500u + 53);
  EXPECT_EQ((*joined)[0].length, 30000u);

  // The ranges are given out of order, yet the read for 40000 comes second: the plan is sorted by
  // position.
  auto apart = read_pak_entry(2, entry, std::vector<ByteRange>{{40000, 40010}, {0, 10}, {99990, 200000}});
  ASSERT_TRUE(apart);
  ASSERT_EQ(apart->size(), 3u);
  EXPECT_EQ((*apart)[1].file_offset, 500u + 48 + 40000);
  EXPECT_EQ((*apart)[1].output_position, 40000u);
  EXPECT_EQ((*apart)[2].length, 10u) << "clamped to the entry's size";
}

TEST(PakReadPlan, CompressedReadsCoverWholeBlocks) {
  // Header size of a version 3 entry with five blocks: 53 bytes, 4 for the block count and 16 for
  // each start and end pair, 137 in total.
  uint64_t h = 57 + 16 * 5;
  for (uint64_t first : {h, uint64_t{0}}) {
    PakEntry entry = compressed_entry(5 * 65536 - 1, first);
    // A first block at 0 means positions count from the data, so the header is added; a first
    // block at 137 means they count from the entry and already include it. Both must lead to the
    // same place in the file.
    uint64_t base = first == 0 ? entry.offset + h : entry.offset;
    auto plan = read_pak_entry(3, entry, std::vector<ByteRange>{{10, 20}, {70000, 70001}, {200000, 200010}});
    ASSERT_TRUE(plan);
    // The ranges touch blocks 0, 1 and 3. Block 2 is left out although it is just 100 stored
    // bytes, so compressed reads join neighbouring blocks but do not bridge a gap as stored reads
    // do.
    ASSERT_EQ(plan->size(), 2u);
    EXPECT_EQ((*plan)[0].output_position, 0u);
    EXPECT_EQ((*plan)[0].file_offset, base + first);
    EXPECT_EQ((*plan)[0].length, 200u);
    // Block positions within a read count from the start of that read, ready for use on the bytes
    // it returns.
    EXPECT_EQ((*plan)[0].blocks, (std::vector<PakBlock>{{0, 100}, {100, 200}}));
    EXPECT_EQ((*plan)[1].output_position, 196608u);
    EXPECT_EQ((*plan)[1].file_offset, base + first + 300);
  }
}

TEST(PakReadPlan, UnknownBlockLayoutsHaveNoPlan) {
  // Reaches far beyond these entries, so a plan has to cover their blocks in full.
  std::vector<ByteRange> all = {{0, 1u << 20}};
  PakEntry one = compressed_entry(65536, 57 + 16);
  EXPECT_TRUE(read_pak_entry(3, one, all)) << "65536 bytes in one block";
  PakEntry two = compressed_entry(65537, 0);
  EXPECT_TRUE(read_pak_entry(3, two, all)) << "65537 bytes in two blocks";

  PakEntry too_few = two;
  // A size of 65537 needs two blocks, so a list with one cannot be laid out in 64 KiB steps.
  too_few.blocks = {two.blocks[0]};
  EXPECT_FALSE(read_pak_entry(3, too_few, all));
  PakEntry too_many = one;
  too_many.uncompressed_size = 10;
  too_many.blocks = {{0, 10}, {10, 20}};
  EXPECT_FALSE(read_pak_entry(3, too_many, all));
  // With one block the first start may be 0 or 57 + 16 = 73. A start of 5 matches neither meaning,
  // so there is no base to count from.
  PakEntry odd_start = compressed_entry(100, 5);
  EXPECT_FALSE(read_pak_entry(3, odd_start, all));
  PakEntry no_blocks = compressed_entry(100, 0);
  no_blocks.blocks = {};
  EXPECT_FALSE(read_pak_entry(3, no_blocks, all));
  // A run ending before it starts would make a read of wrapped length.
  PakEntry backwards = compressed_entry(65537, 57 + 32);
  backwards.blocks = {{57 + 32, 200}, {200, 5}};
  // Asks for the single byte of the second block, so the reversed pair is the one that gets used.
  EXPECT_FALSE(read_pak_entry(3, backwards, std::vector<ByteRange>{{65536, 65537}}));
}

// ---------------------------------------------------------------------------
// Inflation and damaged archives

// Compression blocks hold as many bytes as the writer chose. Whole entries read with
// any block size; read plans assume 64 KiB blocks, so for other sizes they either
// have no plan or give exactly the original bytes, never bytes at the wrong place.
struct BlockSizeCase {
  const char* label;
  std::vector<uint32_t> sizes;
};

class PakBlockSizes : public ::testing::TestWithParam<BlockSizeCase> {};

TEST_P(PakBlockSizes, ReadWholeAndByRanges) {
  TestFolder folder;
  PakLayout layout;
  layout.block_sizes = GetParam().sizes;
  // Read plans assume blocks of 64 KiB, so this is the one layout where a plan and a correct
  // result are demanded. For the others, a refusal at either stage is accepted.
  const bool planned_blocks = GetParam().sizes == std::vector<uint32_t>{65536};
  std::vector<PakFileSpec> files;
  // Covers entries smaller than a block, exactly one block long, one byte over, and spread over
  // several blocks.
  for (size_t size : {1000u, 16384u, 65536u, 65537u, 200000u, 300001u}) {
    files.push_back({"Game/Content/E" + std::to_string(size) + ".uexp", sample_bytes(size, uint32_t(size)), true});
  }
  auto path = folder.write("blocks.pak", tavorin::fixtures::pak_file(layout, files));
  auto archive = open_pak_archive(path);
  ASSERT_TRUE(archive) << archive.error();
  ASSERT_EQ(archive->index.entries.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const Bytes& data = files[i].data;
    const PakEntry& entry = archive->index.entries[i];
    SCOPED_TRACE(entry.name);
    auto whole = unpack_pak_entry(*archive, entry);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(*whole, data);

    // The middle range is longer than 64 KiB, so in a large entry it crosses a block boundary, and
    // in a small one it ends past the data. The last range takes the final five bytes.
    const std::vector<ByteRange> wanted = {
        {0, 10}, {data.size() / 2, data.size() / 2 + 70000}, {data.size() - 5, data.size()}};
    auto plan = read_pak_entry(archive->version, entry, wanted);
    if (planned_blocks) {
      ASSERT_TRUE(plan) << "64 KiB blocks always have a plan";
    }
    if (!plan) continue;
    Bytes output(data.size(), 0);
    bool placed = true;
    for (const auto& read : *plan) {
      auto bytes = read_file_range(archive->file, path, read.file_offset, read.length);
      ASSERT_TRUE(bytes) << bytes.error();
      // Once a read has failed, the && skips inflating the rest, because the output is no longer
      // compared.
      placed = placed && inflate_pak_entry(read, *bytes, output);
    }
    if (planned_blocks) {
      EXPECT_TRUE(placed);
    }
    if (!placed) continue;
    // Compares just the requested ranges, since blocks outside them may never have been read.
    for (const auto& r : wanted) {
      for (uint64_t b = r.start; b < std::min<uint64_t>(r.end, data.size()); ++b) ASSERT_EQ(output[b], data[b]) << b;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PakBlockSizes,
                         ::testing::Values(BlockSizeCase{"k16", {16384}}, BlockSizeCase{"k32", {32768}},
                                           BlockSizeCase{"k64", {65536}}, BlockSizeCase{"k128", {131072}},
                                           BlockSizeCase{"mixed", {16384, 131072, 65536, 32768, 100}}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(PakInflate, PlannedBlocksMustFillExactlyTheirShare) {
  // Two blocks is a sound plan for 100000 bytes, but blocks of 60000 or 70000 bytes
  // would place the second block's data at the wrong position.
  Bytes data = sample_bytes(100000, 11);
  // Both sizes split 100000 bytes into two blocks, the number the plan expects, so the fault shows
  // only on inflation. The first block's share is 65536 bytes: 60000 falls short of it and 70000
  // goes over.
  for (uint32_t block_bytes : {60000u, 70000u}) {
    PakLayout layout;
    layout.block_bytes = block_bytes;
    Bytes archive = tavorin::fixtures::pak_file(layout, {{"x.uexp", data, true, false}});
    auto index = parse_pak_index(std::span(archive).subspan(index_offset(archive)), 3);
    ASSERT_TRUE(index);
    const auto& entry = index->entries.at(0);
    auto plan = read_pak_entry(3, entry, std::vector<ByteRange>{{0, data.size()}});
    ASSERT_TRUE(plan);
    Bytes output(data.size(), 0);
    const auto& read = plan->at(0);
    EXPECT_FALSE(inflate_pak_entry(read, std::span(archive).subspan(read.file_offset, read.length), output))
        << block_bytes;
  }
}

TEST(PakInflate, StoredReadMustFitTheOutput) {
  PakRead read;
  // With no block list the bytes are copied as stored. Two bytes at position 8 end exactly at the
  // output size of 10, and a third would run over.
  read.output_position = 8;
  Bytes output(10, 0);
  EXPECT_TRUE(inflate_pak_entry(read, Bytes{1, 2}, output));
  EXPECT_EQ(output[9], 2);
  EXPECT_FALSE(inflate_pak_entry(read, Bytes{1, 2, 3}, output));
  // A position behind the end must fail even with nothing to copy, as 10 - 11 would wrap to a huge
  // amount of free room.
  read.output_position = 11;
  EXPECT_FALSE(inflate_pak_entry(read, Bytes{}, output));
}

TEST(PakInflate, ReadBlocksOutsideTheBytesFail) {
  PakRead read;
  // The block claims 50 bytes of a read that holds 40. The later pair {30, 20} lies inside the
  // bytes but ends before it starts, so checking the end alone would let it through.
  read.blocks = {{0, 50}};
  Bytes output(65536, 0);
  EXPECT_FALSE(inflate_pak_entry(read, Bytes(40, 0x78), output));
  read.blocks = {{30, 20}};
  EXPECT_FALSE(inflate_pak_entry(read, Bytes(40, 0x78), output));
}

TEST(PakArchiveRead, DamagedArchivesFailWithTheirTexts) {
  TestFolder folder;
  Bytes data = sample_bytes(100000, 21);
  std::vector<PakFileSpec> files = {{"Game/Content/A.uasset", sample_bytes(500, 22), false, false},
                                    {"Game/Content/B.uexp", data, true, false}};
  Bytes sound = tavorin::fixtures::pak_file(PakLayout{}, files);
  size_t index_at = index_offset(sound);
  // Records begin after the mount point (14 bytes), the count and each name.
  size_t a_record = index_at + 14 + 4 + 4 + 22;
  // Skips the 53-byte record of the stored entry, then 4 bytes of name length and the 20 bytes of
  // "Game/Content/B.uexp" with its NUL. Within a record the offset is at 0, the stored size at 8
  // and the uncompressed size at 16.
  size_t b_record = a_record + 53 + 4 + 20;
  // Confirms the sums above by finding the known size where it should be. If a name or layout
  // changes, the test stops here instead of patching unrelated bytes.
  ASSERT_EQ(get_u64(sound, b_record + 16), data.size());

  struct Case {
    const char* label;
    std::function<Bytes()> make;
    std::string text;  // "{}" stands for the archive's path
  };
  // The change is captured by copy because the returned function runs after this call has ended,
  // when a reference to the parameter would dangle. The file list outlives the cases, so a
  // reference will do.
  auto with_layout = [&](auto change) {
    return [&, change] {
      PakLayout layout;
      change(layout);
      return tavorin::fixtures::pak_file(layout, files);
    };
  };
  // Works on a fresh copy of the sound archive, so damage from one case does not reach the next.
  auto patched = [&](auto change) {
    return [&, change] {
      Bytes b = sound;
      change(b);
      return b;
    };
  };
  std::vector<Case> cases = {
      {"bad magic", patched([](Bytes& b) { b[b.size() - 44] ^= 1; }), "\"{}\": no pak footer"},
      {"too short for a footer", [] { return Bytes(43, 0); }, "\"{}\": no pak footer"},
      {"index past the end", patched([](Bytes& b) { patch_u64(b, b.size() - 36, b.size() - 10); }), "\"{}\": ended early"},
      {"negative index offset", patched([](Bytes& b) { patch_u64(b, b.size() - 36, uint64_t(-5)); }), "\"{}\": ended early"},
      {"huge index size", patched([](Bytes& b) { patch_u64(b, b.size() - 28, uint64_t(1) << 62); }), "\"{}\": ended early"},
      {"negative entry count",
       patched([&](Bytes& b) { patch_u32(b, index_at + 4 + 10, 0xFFFFFFFF); }), "\"{}\": the index looks encrypted"},
      {"huge entry count", patched([&](Bytes& b) { patch_u32(b, index_at + 4 + 10, 0x10000000); }),
       "\"{}\": the index looks encrypted"},
      {"mount point without '/'", with_layout([](PakLayout& l) { l.mount_point = "../../.."; }),
       "\"{}\": the index looks encrypted"},
      {"blocks give less than the size",
       [&] {
         auto claiming = files;
         claiming[1].claimed_size = data.size() + 1;
         return tavorin::fixtures::pak_file(PakLayout{}, claiming);
       },
       "could not unpack \"Game/Content/B.uexp\""},
      {"truncated block", patched([&](Bytes& b) {
         // The block list begins behind the 28 fixed bytes, the 20-byte hash and the 4-byte count.
         // Moving the first block's end to 100 bytes after its start cuts its compressed stream
         // short.
         size_t block = b_record + 28 + 20 + 4;
         patch_u64(b, block + 8, get_u64(b, block) + 100);
       }),
       "could not unpack \"Game/Content/B.uexp\""},
      {"corrupt block", patched([&](Bytes& b) { b[get_u64(b, b_record) + 57 + 32 + 40] ^= 0x55; }),
       "could not unpack \"Game/Content/B.uexp\""},
      {"entry size larger than the file", patched([&](Bytes& b) { patch_u64(b, b_record + 16, uint64_t(1) << 40); }),
       "could not unpack \"Game/Content/B.uexp\""},
      {"stored size larger than the file", patched([&](Bytes& b) {
         patch_u64(b, a_record + 16, uint64_t(1) << 60);
       }),
       "could not unpack \"Game/Content/A.uasset\""},
      {"entry past the end", patched([&](Bytes& b) { patch_u64(b, b_record, b.size() + 5); }),
       "\"Game/Content/B.uexp\": bytes {end}+{len} are past the end of \"{}\""},
  };
  for (const auto& c : cases) {
    Bytes bytes = c.make();
    auto path = folder.write("damaged.pak", bytes);
    std::string expected = c.text;
    // Replaces the first match and does nothing if the key is absent, so the same calls serve
    // texts with and without these markers.
    auto put = [&](const std::string& key, const std::string& value) {
      if (auto at = expected.find(key); at != std::string::npos) expected.replace(at, key.size(), value);
    };
    put("{end}", std::to_string(bytes.size() + 5));
    // The read allows for the header and both block-offset readings.
    put("{len}", std::to_string(114 + 32 * 2 + 57 + 16 * 2 + get_u64(sound, b_record + 8)));
    put("{}", path);
    put("{}", path);

    std::string text;
    auto archive = open_pak_archive(path);
    // Damage to the footer or index shows when opening, damage to an entry when unpacking it. The
    // first error is taken, and if nothing fails the text stays empty and cannot match.
    if (!archive) {
      text = archive.error();
    } else {
      for (const auto& entry : archive->index.entries) {
        auto read = unpack_pak_entry(*archive, entry);
        if (!read) {
          text = read.error();
          break;
        }
      }
    }
    EXPECT_EQ(text, expected) << c.label;
  }
}

TEST(PakArchiveRead, SizesAreCutAtTheSizeTheIndexGives) {
  TestFolder folder;
  Bytes data = sample_bytes(100000, 31);
  // The fifth value is the size written to the index in place of the real one, so blocks or stored
  // bytes can hold more than the entry admits to.
  std::vector<PakFileSpec> files = {
      // Blocks that give more than the size: the rest is cut off, as the writer's
      // blocks of any size end where they end.
      {"Game/Content/Short.uexp", data, true, false, 1000},
      {"Game/Content/Cut.uexp", data, true, false, 70000},
      // A compressed entry of size 0 with a block is empty; so is one with no blocks.
      {"Game/Content/Zero.uexp", data, true, false, 0},
      {"Game/Content/Empty.uexp", {}, true, false},
      {"Game/Content/Stored.uasset", data, false, false, 10},
  };
  auto path = folder.write("sizes.pak", tavorin::fixtures::pak_file(PakLayout{}, files));
  auto archive = open_pak_archive(path);
  ASSERT_TRUE(archive) << archive.error();
  const size_t expected[] = {1000, 70000, 0, 0, 10};
  for (size_t i = 0; i < files.size(); ++i) {
    auto read = unpack_pak_entry(*archive, archive->index.entries[i]);
    ASSERT_TRUE(read) << files[i].name << ": " << read.error();
    // The expected content is the start of the data up to the claimed size. For the file without
    // data that is an empty range, so the shared buffer works there too.
    EXPECT_EQ(*read, Bytes(data.begin(), data.begin() + static_cast<ptrdiff_t>(expected[i]))) << files[i].name;
  }
}

// Size fields claiming far more than an entry's stored bytes could ever inflate to
// are refused before anything is reserved for them.
TEST(PakArchiveRead, SizeClaimsBeyondTheStoredBytesReserveNothing) {
  TestFolder folder;
  constexpr int64_t few_mib = int64_t(4) << 20;
  Bytes data = sample_bytes(16384, 41);
  PakLayout tiny_blocks;
  tiny_blocks.block_sizes = {1};  // 16384 blocks of a few stored bytes each
  struct Case {
    const char* label;
    PakLayout layout;
    PakFileSpec file;
  };
  // The first claim is 16384 blocks times 65536 bytes, one gibibyte, which a limit of 64 KiB per
  // block would allow; the stored bytes have to be considered as well. The largest size also wraps
  // to a small number if anything is added to it, for instance when rounding up to blocks.
  const Case cases[] = {
      {"a block's share for every tiny block", tiny_blocks,
       {"Game/Content/Bomb.uexp", data, true, false, uint64_t(16384) * 65536}},
      {"a gibibyte in two blocks", PakLayout{}, {"Game/Content/Bomb.uexp", sample_bytes(100000, 42), true, false, 1ull << 30}},
      {"a stored gibibyte", PakLayout{}, {"Game/Content/Bomb.uexp", data, false, false, 1ull << 30}},
      {"the largest size", PakLayout{}, {"Game/Content/Bomb.uexp", data, true, false, ~uint64_t(0)}},
  };
  for (const auto& c : cases) {
    auto path = folder.write("bomb.pak", tavorin::fixtures::pak_file(c.layout, {c.file}));
    auto archive = open_pak_archive(path);
    // Opening must succeed, as the claimed sizes are judged when the entry is unpacked.
    ASSERT_TRUE(archive) << c.label << ": " << archive.error();
    // Declared outside the measured function so the result can be checked afterwards. It starts as
    // a success, so the check below passes only if unpacking really returned an error.
    tavorin::Result<Bytes> read = Bytes{};
    int64_t peak = heap_peak_during([&] { read = unpack_pak_entry(*archive, archive->index.entries.at(0)); });
    ASSERT_FALSE(read) << c.label;
    EXPECT_EQ(read.error(), "could not unpack \"Game/Content/Bomb.uexp\"") << c.label;
    // The archive was opened before measuring, so the peak belongs to the unpacking alone.
    // Reserving the claimed gibibyte would exceed the limit of 4 MiB by far.
    EXPECT_LT(peak, few_mib) << c.label;
  }
}

}  // namespace
