/*
 * Turns the input into a blob with fuzz_blob, decodes it and drops the result, so only a crash or
 * a sanitizer report counts as a failure.
 */
#include "fuzz_input.hpp"
#include "lobby_backdrop/lobby_pad.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto input = tavorin::lobby::fuzzing::fuzz_blob(data, size);
  (void)tavorin::lobby::decode_lobby_distance_fields_from(input.blob);
  return 0;
}
