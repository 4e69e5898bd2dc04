// The packed-texture packs: fog, platform and sky, picked by the mode byte.
#include "fuzz_input.hpp"
#include "lobby_backdrop/lobby_fog.hpp"
#include "lobby_backdrop/lobby_pad.hpp"
#include "lobby_backdrop/lobby_sky.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavorin::lobby;
  auto input = fuzzing::fuzz_blob(data, size);
  switch (input.choice % 3) {
    case 0: (void)decode_lobby_fog_from(input.blob); break;
    case 1: (void)decode_lobby_pad_from(input.blob); break;
    default: (void)decode_lobby_sky_from(input.blob); break;
  }
  return 0;
}
