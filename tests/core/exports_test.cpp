// The six exports, driven through the real library as the launcher drives it.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "engine_api.hpp"

using tavorin::testing::BuildFolder;
using tavorin::testing::EngineApi;
using tavorin::testing::test_panel;

namespace {

class Exports : public ::testing::Test {
 protected:
  EngineApi& api = EngineApi::get();
  BuildFolder build;

  void SetUp() override {
    build.write_height_map();
    build.write_archives();
  }
  void TearDown() override { api.stop(); }

  uint32_t start(const char* settings = "{}", std::string* error = nullptr) {
    char buffer[512] = "untouched";
    uint32_t result = api.start(test_panel(), 1280, 720, build.path.c_str(), settings, buffer,
                                sizeof buffer);
    if (error) *error = buffer;
    return result;
  }

  std::pair<uint32_t, std::string> command(const char* text, uint32_t capacity = 256) {
    std::string buffer(capacity, 'X');
    uint32_t result = api.command(text, buffer.data(), capacity);
    return {result, capacity ? std::string(buffer.c_str()) : buffer};
  }
};

TEST_F(Exports, StartRunsAndStopFrees) {
  std::string error;
  ASSERT_EQ(start("{}", &error), 0u);
  EXPECT_EQ(error, "untouched") << "a successful start leaves the buffer alone";
  EXPECT_EQ(api.ask("error"), "");
  EXPECT_EQ(api.frame(0.016, nullptr, nullptr), 0);
  api.stop();
  EXPECT_EQ(api.frame(0.016, nullptr, nullptr), -1);
  api.stop();  // twice in a row does nothing
  EXPECT_EQ(api.ask("stats"), "");
}

TEST_F(Exports, NullPanelFailsFirstAndLeavesARunningEngine) {
  ASSERT_EQ(start(), 0u);
  char buffer[64];
  EXPECT_EQ(api.start(nullptr, 1, 1, "/nowhere", "not json", buffer, sizeof buffer), 1u);
  EXPECT_STREQ(buffer, "no display panel");
  EXPECT_EQ(api.ask("error"), "no display panel");
  EXPECT_EQ(api.frame(0.016, nullptr, nullptr), 0) << "the earlier engine still runs";
  // A start that succeeds clears the error again.
  ASSERT_EQ(start(), 0u);
  EXPECT_EQ(api.ask("error"), "");
}

TEST_F(Exports, ADamagedArchiveIsReportedWhileTheOthersMount) {
  build.write("zz-damaged.pak", {'n', 'o', ' ', 'p', 'a', 'k'});
  ::testing::internal::CaptureStderr();
  uint32_t result = start();
  std::string warnings = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(result, 0u);
  EXPECT_NE(warnings.find("tavorin engine: " + (build.path / "zz-damaged.pak").string() + ": no pak footer\n"),
            std::string::npos)
      << warnings;
}

TEST_F(Exports, CustomCosmeticsAreCheckedAgainstTheMountedArchives) {
  const std::string document = R"({"schema":1,"build":"1.8.1","pickaxes":[{"template":"AthenaPickaxe:P",)"
                               R"("name":"P","mesh":"/Game/Props/Nothing"}]})";
  build.write("custom-cosmetics.json", std::vector<uint8_t>(document.begin(), document.end()));
  std::string error;
  EXPECT_EQ(start("{}", &error), 1u);
  EXPECT_EQ(error, "Custom cosmetic asset /game/props/nothing is missing from the mounted paks.");
}

TEST_F(Exports, MissingOrDamagedHeightMapFailsWithItsText) {
  ASSERT_EQ(start(), 0u);
  BuildFolder empty;
  char buffer[256];
  EXPECT_EQ(api.start(test_panel(), 1, 1, empty.path.c_str(), "{}", buffer, sizeof buffer), 1u);
  EXPECT_STREQ(buffer,
               "heights-1.8.1.bin is missing from the build (No such file or directory); "
               "download the build again");

  // The archives are mounted before the height map is parsed.
  empty.write("heights-1.8.1.bin", {'T', 'H', 'M', '1', 0, 0});
  EXPECT_EQ(api.start(test_panel(), 1, 1, empty.path.c_str(), "{}", buffer, sizeof buffer), 1u);
  EXPECT_EQ(std::string(buffer), empty.path.string() + " holds no .pak files; download the build again");
  empty.write_archives();
  EXPECT_EQ(api.start(test_panel(), 1, 1, empty.path.c_str(), "{}", buffer, sizeof buffer), 1u);
  EXPECT_STREQ(buffer, "heights-1.8.1.bin: not a height map (no THM1 header)");
  EXPECT_EQ(api.ask("error"), "heights-1.8.1.bin: not a height map (no THM1 header)");

  // A null error buffer loses the text, not the result; "error" still has it.
  EXPECT_EQ(api.start(test_panel(), 1, 1, empty.path.c_str(), "{}", nullptr, 100), 1u);
  EXPECT_EQ(api.ask("error"), "heights-1.8.1.bin: not a height map (no THM1 header)");
  EXPECT_EQ(api.frame(0.016, nullptr, nullptr), 0) << "failed starts leave the engine running";
}

TEST_F(Exports, FramesTurnReadyAfterTwentyFiveSecondsOfClampedTime) {
  ASSERT_EQ(start(), 0u);
  const float axes[4] = {0, 0, 0, 0};
  const float buttons[17] = {};
  // Steps that are not finite or are negative add nothing; long steps count as 0.25 s.
  for (double odd : {std::nan(""), std::numeric_limits<double>::infinity(), -1.0}) {
    EXPECT_EQ(api.frame(odd, axes, buttons), 0);
  }
  for (int i = 1; i <= 100; ++i) {
    ASSERT_EQ(api.frame(i % 2 ? 0.25 : 3.0, axes, buttons), 0) << "frame " << i;
  }
  EXPECT_EQ(api.frame(0.25, nullptr, nullptr), 1) << "the 101st frame passes 25 s";
  EXPECT_EQ(api.frame(0, nullptr, nullptr), 1) << "ready stays latched";
  EXPECT_NE(api.ask("stats").find("\"frames\":105"), std::string::npos) << api.ask("stats");
}

TEST_F(Exports, OtherThreadsSeeNoEngine) {
  ASSERT_EQ(start(), 0u);
  int32_t frame = 0;
  uint32_t command_result = 0;
  std::string command_text, stats, error_before, error_after;
  std::thread other([&] {
    frame = api.frame(0.016, nullptr, nullptr);
    char buffer[64];
    command_result = api.command(R"({"cmd":"leave"})", buffer, sizeof buffer);
    command_text = buffer;
    stats = api.ask("stats");
    error_before = api.ask("error");
    api.start(nullptr, 1, 1, "", "", nullptr, 0);
    error_after = api.ask("error");
    api.stop();  // this thread's empty slot: nothing happens to the first thread's engine
  });
  other.join();
  EXPECT_EQ(frame, -1);
  EXPECT_EQ(command_result, 1u);
  EXPECT_EQ(command_text, "the game is not running");
  EXPECT_EQ(stats, "");
  EXPECT_EQ(error_before, "");
  EXPECT_EQ(error_after, "no display panel");
  EXPECT_EQ(api.ask("error"), "") << "each thread has its own last error";
  EXPECT_EQ(api.frame(0.016, nullptr, nullptr), 0);
}

TEST_F(Exports, ThreadEndFreesItsEngine) {
  std::thread owner([&] {
    ASSERT_EQ(start(), 0u);
    EXPECT_EQ(api.frame(0.016, nullptr, nullptr), 0);
    // No stop: the thread's end frees the engine (a leak would show under the sanitizer).
  });
  owner.join();
  EXPECT_EQ(api.frame(0.016, nullptr, nullptr), -1);
}

TEST_F(Exports, QueryReportsFullLengthAndCutsWholeCharacters) {
  char buffer[64];
  // The last error holds "no display panel" (16 bytes) after this.
  api.start(nullptr, 1, 1, "", "", nullptr, 0);
  EXPECT_EQ(api.query("error", buffer, 17), 16u);
  EXPECT_STREQ(buffer, "no display panel");
  EXPECT_EQ(api.query("error", buffer, 16), 16u);
  EXPECT_STREQ(buffer, "no display pane");
  EXPECT_EQ(api.query("error", buffer, 1), 16u);
  EXPECT_STREQ(buffer, "");
  buffer[0] = 'X';
  EXPECT_EQ(api.query("error", buffer, 0), 16u);
  EXPECT_EQ(buffer[0], 'X');
  EXPECT_EQ(api.query("error", nullptr, 64), 16u);

  // Keys are exact, and without an engine every other key answers nothing.
  EXPECT_EQ(api.ask("Error"), "");
  EXPECT_EQ(api.ask(nullptr), "");
  EXPECT_EQ(api.ask("stats"), "");
}

TEST_F(Exports, CommandsAreParsedAndDispatched) {
  EXPECT_EQ(command(R"({"cmd":"lobby"})"), std::make_pair(1u, std::string("the game is not running")));
  EXPECT_EQ(command("zzz").second.rfind("bad command: ", 0), 0u)
      << "text that is not JSON is refused before the engine is looked for";
  ASSERT_EQ(start(), 0u);
  auto bad = command("{\"cmd\":");
  EXPECT_EQ(bad.first, 1u);
  EXPECT_EQ(bad.second.rfind("bad command: ", 0), 0u) << bad.second;
  EXPECT_NE(bad.second.find("line 1"), std::string::npos) << bad.second;

  const struct {
    const char* command;
    const char* error;
  } unknown[] = {
      {"{}", "unknown command \"\""},
      {R"({"cmd":5})", "unknown command \"\""},
      {R"(["solo"])", "unknown command \"\""},
      {R"({"cmd":"Solo"})", "unknown command \"Solo\""},
      {R"({"cmd":"a\"b"})", "unknown command \"a\\\"b\""},
  };
  for (const auto& row : unknown) EXPECT_EQ(command(row.command), std::make_pair(1u, std::string(row.error)));

  EXPECT_EQ(command(R"({"cmd":"lobby","on":false})"), std::make_pair(0u, std::string()));
  EXPECT_EQ(command(R"({"cmd":"pause","on":"yes"})"), std::make_pair(0u, std::string()));
  EXPECT_EQ(command(R"({"cmd":"leave"})"), std::make_pair(0u, std::string()));
  EXPECT_EQ(command(R"({"cmd":"admin","command":"god"})"), std::make_pair(1u, std::string("not in a match")));
}

TEST_F(Exports, CommandErrorsAreCutAtWholeCharacters) {
  ASSERT_EQ(start(), 0u);
  // "unknown command \"" is 17 bytes; a 4-byte character follows.
  const char* text = "{\"cmd\":\"\xF0\x9F\x98\x80\"}";
  EXPECT_EQ(command(text, 19).second, "unknown command \"");
  EXPECT_EQ(command(text, 22).second, "unknown command \"\xF0\x9F\x98\x80");
  char untouched = 'X';
  EXPECT_EQ(api.command(text, &untouched, 0), 1u);
  EXPECT_EQ(untouched, 'X');
  // Invalid UTF-8 in a command arrives as U+FFFD.
  EXPECT_EQ(command("{\"cmd\":\"\xFF\"}").second, "unknown command \"\xEF\xBF\xBD\"");
}

TEST_F(Exports, StatsAndLoadingAnswers) {
  ASSERT_EQ(start(), 0u);
  api.frame(0.016, nullptr, nullptr);
  std::string stats = api.ask("stats");
  EXPECT_EQ(stats.rfind("{\"backend\":\"", 0), 0u) << stats;
  EXPECT_EQ(stats.find("\"backend\":\"dx12\""), std::string::npos)
      << "the back end named is the one in use";
  EXPECT_NE(stats.find("\"frames\":1,"), std::string::npos) << stats;
  EXPECT_NE(stats.find("\"budget_bytes\":1073741824,"), std::string::npos) << stats;
  EXPECT_NE(stats.find("\"meshes_known\":4,"), std::string::npos) << stats;
  EXPECT_NE(stats.find("\"first_mesh_ms\":null,"), std::string::npos) << stats;
  EXPECT_NE(stats.find("\"errors\":[]}}"), std::string::npos) << stats;
  EXPECT_EQ(api.ask("loading"), "Loading the lobby");
  EXPECT_EQ(api.ask("hud"), "null");
  EXPECT_EQ(api.ask("nearest"), "null");
  EXPECT_EQ(api.ask("online"), "null");
  EXPECT_EQ(api.ask("stats "), "");
  EXPECT_EQ(api.ask(""), "");
}

TEST_F(Exports, ResizeKeepsAtLeastOnePixel) {
  api.resize(0, 0);  // without an engine: nothing
  ASSERT_EQ(start(), 0u);
  api.resize(0, 0);
  EXPECT_EQ(api.frame(0.016, nullptr, nullptr), 0);
  api.resize(800, 600);
  EXPECT_EQ(api.frame(0.016, nullptr, nullptr), 0);
}

TEST_F(Exports, NonUtf8ArgumentsAreAccepted) {
  std::string settings = "{\"name\":\"\xC0\xAF\xFF\"}";
  std::string folder = build.path.string();
  char buffer[128];
  EXPECT_EQ(api.start(test_panel(), 1, 1, folder.c_str(), settings.c_str(), buffer, sizeof buffer), 0u);
  EXPECT_EQ(api.start(test_panel(), 1, 1, (folder + "\xFF").c_str(), "\xFF", buffer, sizeof buffer), 1u);
  EXPECT_NE(std::string(buffer).find("missing from the build"), std::string::npos) << buffer;
}

}  // namespace
