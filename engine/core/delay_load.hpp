#pragma once
// The console binds its window-system and device-setup functions lazily and may
// lack them. When such a binding fails, the platform asks the engine's failure
// hook, which answers with stubs that fail cleanly instead of ending the process.
// Only the console's loader calls the hook; the answer table is plain code and
// is built and tested on every platform.

#include <cstdint>
#include <string_view>

namespace tavorin::core {

enum : unsigned {
  delay_load_library_failed = 3,
  delay_load_function_missing = 4,
};

struct DelayLoadRecord {
  bool import_by_name = true;
  std::string_view name;  // the function's name when imported by name
};

using DelayLoadStub = intptr_t (*)();

// Library failed: the engine's own module, so the loader goes on to look the
// function up there and asks again as "function missing". Function missing, by
// name: the stub of a known function. Anything else: null.
const void* dli_failure_hook(unsigned notification, const DelayLoadRecord& record,
                             const void* own_module);

}  // namespace tavorin::core
