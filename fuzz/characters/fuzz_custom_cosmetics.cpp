// A build's custom-cosmetics.json: reading any bytes, then validating what reads.
#include <cstddef>
#include <cstdint>
#include <span>

#include "characters/cosmetics_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto catalog = tavorin::characters::deserialize_catalog(std::span(data, size));
  if (catalog) (void)tavorin::characters::validate_custom_cosmetics(*catalog, "1.8.1");
  return 0;
}
