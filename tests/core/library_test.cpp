// The engine library exports exactly its six functions.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "engine_api.hpp"

namespace {

TEST(Library, ExportsExactlySixFunctions) {
  std::string command = std::string("nm -D --defined-only ") + TAVORIN_ENGINE_PATH;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> exported;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text(line);
    auto name = text.substr(text.find_last_of(' ') + 1);
    name.erase(name.find_last_not_of("\r\n") + 1);
    exported.insert(name);
  }
  ASSERT_EQ(pclose(pipe), 0);
  const std::set<std::string> expected = {
      "tavorin_engine_start", "tavorin_engine_frame",   "tavorin_engine_resize",
      "tavorin_engine_query", "tavorin_engine_command", "tavorin_engine_stop",
  };
  EXPECT_EQ(exported, expected);
  // The library binds by name exactly as the launcher does.
  EXPECT_NE(tavorin::testing::EngineApi::get().start, nullptr);
}

}  // namespace
