// The DXT1, DXT5 and BC5 block decoders on untrusted blocks and sizes. The first byte
// picks the decoder, the next four give width and height (16 bits each; below 1024, or
// beyond the largest texture when the top bit is set, so no run allocates much), the
// rest are the blocks.
#include <cstddef>
#include <cstdint>
#include <span>

#include "import/texture.hpp"

using namespace tavorin;

namespace {

uint64_t side(uint16_t raw) { return (raw & 0x8000) ? uint64_t(raw) << 20 : raw & 0x3FF; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint64_t width = side(uint16_t(data[1] | data[2] << 8));
  const uint64_t height = side(uint16_t(data[3] | data[4] << 8));
  std::span<const uint8_t> blocks(data + 5, size - 5);
  std::optional<std::vector<uint8_t>> pixels;
  switch (data[0] % 3) {
    case 0:
      pixels = import::decode_dxt1(blocks, width, height);
      break;
    case 1:
      pixels = import::decode_dxt5(blocks, width, height);
      break;
    default:
      pixels = import::decode_bc5(blocks, width, height);
      break;
  }
  if (pixels && pixels->size() != width * height * 4) __builtin_trap();
  if (!pixels && data[0] % 3 != 2 && width <= import::decoded_side_limit && height <= import::decoded_side_limit) {
    __builtin_trap();
  }
  return 0;
}
