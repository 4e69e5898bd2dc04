// The local settings document: any bytes are read without a fault, and a document
// that reads is written back and reads again to the same values and other entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "services/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  auto values = tavorin::services::parse_settings(bytes);
  if (!values) return 0;
  std::string written = tavorin::services::write_settings(*values);
  auto again = tavorin::services::parse_settings(std::vector<std::uint8_t>(written.begin(), written.end()));
  if (!again || *again != *values) std::abort();
  return 0;
}
