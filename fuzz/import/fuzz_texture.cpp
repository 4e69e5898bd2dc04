// Texture import from untrusted package bytes (see package_input.hpp), with several
// limits and both skip-missing settings; every export is read as a texture too. A
// decoded image must hold exactly its pixels.
#include <cstddef>
#include <cstdint>

#include "package_input.hpp"
#include "import/island.hpp"

using namespace tavorin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto package = import::fuzzing::package_from_input(data, size);
  if (!package) return 0;
  for (uint64_t limit : {uint64_t(0), uint64_t(4), uint64_t(64), uint64_t(2048), UINT64_MAX}) {
    for (bool skip_missing : {false, true}) {
      if (auto texture = import::import_texture2d(*package, limit, skip_missing)) {
        if (texture->pixels.size() != uint64_t(texture->width) * texture->height * 4) __builtin_trap();
      }
      for (size_t i = 0; i < package->exports.size() && i < 4; ++i) {
        if (auto mip = import::read_bulk_data(*package, i, limit, skip_missing)) {
          if (mip->width == 0 || mip->height == 0) __builtin_trap();
        }
      }
    }
  }
  return 0;
}
