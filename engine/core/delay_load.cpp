/*
 * Answers failed lazy bindings from a fixed table of stubs, matched by exact function name.
 */
#include "core/delay_load.hpp"

#include <array>
#include <utility>

namespace tavorin::core {

namespace {

// 50 is the platform's "not supported" error code and -1 its invalid handle value.
intptr_t stub_zero() { return 0; }
// Nonzero is success for a Win32 BOOL, so releasing a device list reports success although the
// stub that opens one yields an invalid handle.
intptr_t stub_one() { return 1; }
intptr_t stub_not_supported() { return 50; }
intptr_t stub_invalid_handle() { return -1; }

// The count must match the rows: extra rows do not compile, and missing ones leave entries with an
// empty name and a null stub.
constexpr std::array<std::pair<std::string_view, DelayLoadStub>, 10> stubs{{
    {"GetClientRect", stub_zero},
    {"GetMonitorInfoW", stub_zero},
    {"MonitorFromWindow", stub_zero},
    {"QueryDisplayConfig", stub_not_supported},
    {"SetupDiGetClassDevsW", stub_invalid_handle},
    {"SetupDiEnumDeviceInfo", stub_zero},
    {"DisplayConfigGetDeviceInfo", stub_not_supported},
    {"GetDisplayConfigBufferSizes", stub_not_supported},
    {"SetupDiDestroyDeviceInfoList", stub_one},
    {"SetupDiGetDeviceRegistryPropertyW", stub_zero},
}};

}  // namespace

const void* dli_failure_hook(unsigned notification, const DelayLoadRecord& record,
                             const void* own_module) {
  if (notification == delay_load_library_failed) return own_module;
  // An import by ordinal has no name to look up, so it gets null.
  if (notification != delay_load_function_missing || !record.import_by_name) return nullptr;
  for (const auto& [name, stub] : stubs) {
    if (name.size() == record.name.size() && name == record.name) {
      return reinterpret_cast<const void*>(stub);
    }
  }
  return nullptr;
}

}  // namespace tavorin::core
