/*
 * Calls the delay-load failure hook directly and checks its answers: a stub to run in place of a
 * missing function, the caller's own pointer after a library failure, or null for whatever it
 * declines.
 */
#include <gtest/gtest.h>

#include "core/delay_load.hpp"

using namespace tavorin::core;

namespace {

// One argument-free signature serves every stub, and the pointer-wide result lets 0, 50 and -1 be
// compared alike.
intptr_t call(const void* stub) { return reinterpret_cast<DelayLoadStub>(const_cast<void*>(stub))(); }

TEST(DelayLoadHook, AnswersEveryKnownFunctionWithItsStub) {
  const struct {
    const char* name;
    intptr_t result;
  } table[] = {
      {"GetClientRect", 0},
      {"GetMonitorInfoW", 0},
      {"MonitorFromWindow", 0},
      {"QueryDisplayConfig", 50},
      {"SetupDiGetClassDevsW", -1},
      {"SetupDiEnumDeviceInfo", 0},
      {"DisplayConfigGetDeviceInfo", 50},
      {"GetDisplayConfigBufferSizes", 50},
      {"SetupDiDestroyDeviceInfoList", 1},
      {"SetupDiGetDeviceRegistryPropertyW", 0},
  };
  for (const auto& row : table) {
    const void* stub = dli_failure_hook(delay_load_function_missing, {true, row.name}, nullptr);
    // Stops here on null, since the next line calls through the pointer.
    ASSERT_NE(stub, nullptr) << row.name;
    EXPECT_EQ(call(stub), row.result) << row.name;
  }
}

TEST(DelayLoadHook, RefusesEverythingElse) {
  int own_module = 0;
  // A non-null third argument shows that it is handed back, which a null could not.
  EXPECT_EQ(dli_failure_hook(delay_load_library_failed, {true, "GetClientRect"}, &own_module),
            &own_module);
  // Names match whole and by case: one letter more, one less or lower case finds no stub.
  EXPECT_EQ(dli_failure_hook(delay_load_function_missing, {true, "GetClientRectA"}, nullptr), nullptr);
  EXPECT_EQ(dli_failure_hook(delay_load_function_missing, {true, "GetClientRec"}, nullptr), nullptr);
  EXPECT_EQ(dli_failure_hook(delay_load_function_missing, {true, "getclientrect"}, nullptr), nullptr);
  EXPECT_EQ(dli_failure_hook(delay_load_function_missing, {false, "GetClientRect"}, nullptr), nullptr);
  EXPECT_EQ(dli_failure_hook(1, {true, "GetClientRect"}, nullptr), nullptr);
  EXPECT_EQ(dli_failure_hook(5, {true, "GetClientRect"}, nullptr), nullptr);
}

}  // namespace
