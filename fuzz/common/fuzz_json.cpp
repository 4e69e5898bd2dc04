// Holds the quick reader against the value reader on a record with a field of every
// type: whatever the quick one reads, the value reader reads exactly alike (every bit
// of every float). Values read back unchanged once written, and failure texts are
// UTF-8 whatever the text held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json.hpp"
#include "base/text.hpp"
#include "fixtures/json_sample.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavorin;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto quick = fixtures::scan_sample(text)) {
    auto through_value = fixtures::read_sample(text);
    if (!through_value || fixtures::sample_fields(*quick) != fixtures::sample_fields(*through_value)) std::abort();
  }
  auto value = json::parse(text);
  if (value) {
    const std::string written = json::write(*value);
    auto again = json::parse(written);
    if (!again || json::write(*again) != written) std::abort();
  } else if (decode_utf8_lossy(value.error()) != value.error()) {
    std::abort();
  }
  return 0;
}
