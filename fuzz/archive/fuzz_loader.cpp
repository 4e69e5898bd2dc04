// Mounting and package loading over one crafted archive. The input is the only .pak
// of a build folder; every asset it mounts is loaded with each request kind (and as a
// texture key naming others as companions), and its files are read whole, as the
// archive-reader threads and the synchronous read do.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/load.hpp"
#include "archive/mount.hpp"
#include "stream/request_paths.hpp"

namespace {

using namespace tavorin::archive;

// Enough paths to reach every kind of entry of a seed; more only slows each input.
constexpr size_t paths_per_input = 32;

struct BuildFolder {
  int fd = -1;
  std::filesystem::path folder;

  BuildFolder() {
    fd = memfd_create("fuzz-loader", MFD_CLOEXEC);
    std::string pattern = (std::filesystem::temp_directory_path() / "tavorin-fuzz-loader-XXXXXX").string();
    if (fd < 0 || mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    // The archive lives in memory; the folder names it like a build's archive.
    std::filesystem::create_symlink("/proc/self/fd/" + std::to_string(fd), folder / "pakchunk0.pak");
  }
  ~BuildFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

BuildFolder& build() {
  static BuildFolder folder;
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BuildFolder& folder = build();
  if (ftruncate(folder.fd, 0) != 0) return 0;
  if (size > 0 && pwrite(folder.fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  auto mounted = mount_pak_set(folder.folder.string());
  if (!mounted) return 0;

  std::vector<std::string> paths;
  for (const auto& [path, files] : mounted->paks->mounts.paths) {
    if (paths.size() == paths_per_input) break;
    paths.push_back(path);
  }
  const ReaderServices services = tavorin::stream::reader_services();
  PakReader reader(mounted->paks);
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    for (uint8_t kind = load_map; kind <= load_character_part; ++kind) {
      (void)answer_request(reader, LoadRequest{path, 0, uint8_t(kind & 1), kind}, services);
    }
    const std::string& other = paths[(i + 1) % paths.size()];
    const std::string key = path + "|" + other + "^" + other + "~" + other + "@3f800000,3f800000,3f800000";
    (void)answer_request(reader, LoadRequest{key, 0, 1, load_texture}, services);
    (void)unpack_asset(reader, path, true, true);
  }
  return 0;
}
