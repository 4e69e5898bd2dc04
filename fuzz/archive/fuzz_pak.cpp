// The whole archive reader over one input file: open it, read its index, map every
// name, unpack every entry whole, and read each entry again through read plans.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/mount.hpp"
#include "archive/pak.hpp"

namespace {

using namespace tavorin::archive;

// The input lives in an anonymous in-memory file so the reader's own file reads run.
int input_file() {
  static int fd = memfd_create("fuzz-pak", MFD_CLOEXEC);
  return fd;
}

void read_by_plan(const PakArchive& archive, const PakEntry& entry) {
  // The caller sizes the output, refusing what the entry's stored bytes cannot give,
  // as the loader does.
  const uint64_t size = archive.file.size();
  const uint64_t available = entry.offset < size ? size - entry.offset : 0;
  if (entry.uncompressed_size > pak_entry_output_limit(archive.version, entry, available)) return;
  if (entry.uncompressed_size > (uint64_t(64) << 20)) return;
  std::vector<ByteRange> wanted = {{0, 10}, {entry.uncompressed_size / 2, entry.uncompressed_size / 2 + 70000}};
  auto plan = read_pak_entry(archive.version, entry, wanted);
  if (!plan) return;
  std::vector<uint8_t> output(entry.uncompressed_size);
  for (const auto& read : *plan) {
    if (read.length > archive.file.size()) return;
    auto bytes = read_file_range(archive.file, archive.path, read.file_offset, read.length);
    if (!bytes) return;
    if (!inflate_pak_entry(read, *bytes, output)) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = input_file();
  if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  auto archive = open_pak_archive("/proc/self/fd/" + std::to_string(fd));
  if (!archive) return 0;
  for (const auto& entry : archive->index.entries) {
    (void)pak_asset_path(entry.name);
    auto whole = unpack_pak_entry(*archive, entry);
    // Only a compressed entry without blocks may come back shorter than its size.
    bool may_be_empty = entry.compression_method != 0 && entry.blocks.empty();
    if (whole && !may_be_empty && whole->size() != entry.uncompressed_size) __builtin_trap();
    read_by_plan(*archive, entry);
  }
  return 0;
}
