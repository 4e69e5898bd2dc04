// The WGSL reader on arbitrary text: it must answer a reading or a failure, and the
// indices it hands out must stay inside its own lists.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "gpu/wgsl.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view code(reinterpret_cast<const char*>(data), size);
  auto reflection = tavorin::gpu::wgsl::reflect(code);
  if (!reflection) return 0;
  for (const auto& entry : reflection->entry_points) {
    for (size_t i : entry.bindings) {
      if (i >= reflection->bindings.size()) std::abort();
    }
    for (size_t i : entry.overrides) {
      if (i >= reflection->overrides.size()) std::abort();
    }
    for (const auto& location : entry.inputs) (void)tavorin::gpu::wgsl::scalar_kind(location.type);
  }
  return 0;
}
