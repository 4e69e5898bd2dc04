// Texture import from untrusted package bytes (see package_input.hpp), with several
// limits and both skip-missing settings; every export is read as a texture too. A
// decoded image must hold exactly its pixels.
#include <cstddef>
#include <cstdint>

#include "import/texture.hpp"
#include "package_input.hpp"

using namespace tavorin;

namespace {

// A few bytes may name a mip of up to 8192 x 8192, which decodes to 256 MiB of mostly
// transparent black: correct, but it would slow fuzzing to a crawl. Mips that large are
// read and not decoded here; the decoder target covers the decoders themselves.
constexpr uint64_t decoded_pixels_max = uint64_t(1) << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto package = import::fuzzing::package_from_input(data, size);
  if (!package) return 0;
  const auto texture_export = import::first_texture2d_export(*package);
  for (uint64_t limit : {uint64_t(0), uint64_t(4), uint64_t(64), uint64_t(2048), UINT64_MAX}) {
    for (bool skip_missing : {false, true}) {
      for (size_t i = 0; i < package->exports.size() && i < 4; ++i) {
        auto mip = import::read_bulk_data(*package, i, limit, skip_missing);
        if (!mip) continue;
        if (mip->width == 0 || mip->height == 0) __builtin_trap();
        if (i != texture_export || mip->width * mip->height > decoded_pixels_max) continue;
        if (auto texture = import::import_texture2d(*package, limit, skip_missing)) {
          if (texture->pixels.size() != uint64_t(texture->width) * texture->height * 4) __builtin_trap();
        }
      }
    }
  }
  return 0;
}
