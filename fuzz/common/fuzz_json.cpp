// Holds the quick reader against the library's reader: whatever the quick one accepts,
// the library accepts as the same value; written values read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavorin::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Limits limits{};
  auto library = detail::parse_with_library(text, limits);
  auto quick = detail::parse_fast(text, limits);
  if (quick) {
    if (!library || library->trailing || !(*quick == library->value)) std::abort();
  }
  if (library) {
    const std::string written = write(library->value);
    auto again = parse(written, Limits{limits.max_depth});
    if (!again || write(*again) != written) std::abort();
  }
  return 0;
}
