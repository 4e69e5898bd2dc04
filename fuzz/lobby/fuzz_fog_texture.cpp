// The fog image: the input is the PNG file itself.
#include <cstddef>
#include <cstdint>
#include <span>

#include "lobby_backdrop/lobby_fog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tavorin::lobby::decode_lobby_fog_texture_from(std::span<const uint8_t>(data, size));
  return 0;
}
