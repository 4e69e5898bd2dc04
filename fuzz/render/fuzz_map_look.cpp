// The map images from untrusted package bytes (the input of the import targets: one
// package's three files in one string): decoding the first texture, then cleaning what
// decodes. The cleaning must keep every pixel it was given and touch no alpha.
#include <cstddef>
#include <cstdint>

#include "../import/package_input.hpp"
#include "render/map_look.hpp"

using namespace tavorin;

namespace {

// Large images are correct but slow to clean a pixel at a time; the fuzzer learns
// nothing more from them.
constexpr uint64_t cleaned_pixels_max = uint64_t(1) << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto package = import::fuzzing::package_from_input(data, size);
  if (!package) return 0;
  auto image = render::decode_texture_package(*package);
  if (!image) return 0;
  const uint64_t pixels = uint64_t(image->width) * image->height;
  if (image->pixels.size() != pixels * 4) __builtin_trap();
  if (pixels > cleaned_pixels_max) return 0;
  const std::vector<uint8_t> before = image->pixels;
  render::clean_minimap(*image);
  if (image->pixels.size() != before.size()) __builtin_trap();
  for (size_t i = 3; i < before.size(); i += 4) {
    if (image->pixels[i] != before[i]) __builtin_trap();
  }
  return 0;
}
