// Any bytes answered as a build's manifest: the reader never fails on them, and every
// file it lists has a name that stays inside the build folder, a size no sum can wrap
// and either no hash or a SHA-256 in lower-case hex.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "launcher/builds.hpp"
#include "launcher/download.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavorin::launcher;
  const std::string body(reinterpret_cast<const char*>(data), size);
  Build build;
  build.download_base = "https://site.test/gamefiles/1.8.1/";
  build.extra_files = {"heights-1.8.1.bin"};
  auto files = read_manifest(200, body, build);
  if (!files) {
    if (files.error().empty()) std::abort();
    return 0;
  }
  if (files->size() < 2) std::abort();  // one listed file at least, then the extra one
  for (const DownloadFile& f : *files) {
    if (!is_allowed_file_name(f.name)) std::abort();
    if (f.size > (std::uint64_t(1) << 50)) std::abort();
    if (f.urls.size() != 1 || f.urls[0] != build.download_base + f.name) std::abort();
    if (!f.sha256.empty() && (f.sha256.size() != 64 || f.sha256.find_first_not_of("0123456789abcdef") != std::string::npos)) {
      std::abort();
    }
  }
  if (files->back().name != "heights-1.8.1.bin" || files->back().size != 0) std::abort();
  return 0;
}
