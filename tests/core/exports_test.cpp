// The six exports, driven through the real library as the launcher drives it.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "engine_api.hpp"
#include "fixtures/build_writer.hpp"
#include "fixtures/gamepad_script.hpp"
#include "fixtures/lobby_writer.hpp"

using tavorin::fixtures::BuildArchive;
using tavorin::fixtures::GamepadScript;
using tavorin::fixtures::WrittenPackage;
using tavorin::fixtures::Pad;
using tavorin::fixtures::Stick;
using tavorin::testing::BuildFolder;
using tavorin::testing::EngineApi;
using tavorin::testing::test_panel;

namespace {

class Exports : public tavorin::testing::EngineTest {
 protected:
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

// Frames until the loading line names a damaged file, or 20 s of waiting; the line.
std::string loading_line_after_damage(EngineApi& api) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string line = api.ask("loading");
  while (line == "Loading the lobby" && std::chrono::steady_clock::now() < give_up) {
    if (api.frame(1.0 / 60, nullptr, nullptr) < 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    line = api.ask("loading");
  }
  return line;
}

// The build's lobby map, damaged, in an archive that sorts after the build's own and so
// takes its place.
void write_damaged_lobby_map(const BuildFolder& build, const std::function<void(WrittenPackage&)>& damage) {
  WrittenPackage map = tavorin::fixtures::lobby_content().map;
  damage(map);
  BuildArchive archive{"zz-lobby-patch.pak", {}, {}};
  tavorin::fixtures::add_package_files(archive.files, map, false);
  tavorin::fixtures::write_archives(build.path, {archive});
}

TEST_F(Exports, ADamagedArchiveIsReportedWhileTheOthersMount) {
  // The sample build's first archive cut in half keeps its name and loses its footer.
  const std::filesystem::path first = build.path / "pakchunk0-WindowsClient.pak";
  std::filesystem::resize_file(first, std::filesystem::file_size(first) / 2);
  build.write("zz-damaged.pak", {'n', 'o', ' ', 'p', 'a', 'k'});
  ::testing::internal::CaptureStderr();
  uint32_t result = start();
  std::string warnings = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(result, 0u) << "the other archives mount";
  const std::string cut = "\"" + first.string() + "\": no pak footer";
  const std::string damaged = "\"" + (build.path / "zz-damaged.pak").string() + "\": no pak footer";
  EXPECT_NE(warnings.find("tavorin engine: " + damaged + "\n"), std::string::npos) << warnings;
  // The player hears of it: the first in the loading line, both in the stats' errors.
  EXPECT_EQ(api.ask("loading"), "Loading the lobby (a file could not be read: " + cut + ")");
  const std::string stats = api.ask("stats");
  const nlohmann::json errors = nlohmann::json::parse(stats)["world"]["errors"];
  ASSERT_GE(errors.size(), 2u) << stats;
  EXPECT_EQ(errors[0], cut);
  EXPECT_EQ(errors[1], damaged);
}

TEST_F(Exports, ADamagedLobbyMapIsReported) {
  struct Case {
    const char* what;
    std::function<void(WrittenPackage&)> damage;
    std::string failure;
  };
  auto rename_in_header = [](std::string_view from, std::string_view to) {
    return [from = std::string(from), to = std::string(to)](WrittenPackage& map) {
      auto at = std::search(map.header.begin(), map.header.end(), from.begin(), from.end());
      ASSERT_NE(at, map.header.end());
      std::copy(to.begin(), to.end(), at);
    };
  };
  const Case cases[] = {
      {"export data zeroed", [](WrittenPackage& map) { std::fill(map.exports.begin(), map.exports.end(), 0); },
       "actors could be read, so none of them is shown"},
      {"the Level class's name damaged in the header", rename_in_header(std::string_view("Level\0", 6), "Lxvel"),
       "the map holds no level, so none of it is shown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BuildFolder damaged;
    damaged.write_height_map();
    damaged.write_archives();
    write_damaged_lobby_map(damaged, c.damage);
    char buffer[256];
    ASSERT_EQ(api.start(test_panel(), 1280, 720, damaged.path.c_str(), "{}", buffer, sizeof buffer), 0u) << buffer;
    const std::string line = loading_line_after_damage(api);
    const std::string named = "Loading the lobby (a file could not be read: \"/game/maps/ui/frontend_lobby_halloween\": ";
    EXPECT_EQ(line.rfind(named, 0), 0u) << line;
    EXPECT_NE(line.find(c.failure + ")"), std::string::npos) << line;
    const nlohmann::json errors = nlohmann::json::parse(api.ask("stats"))["world"]["errors"];
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ("Loading the lobby (a file could not be read: " + errors[0].get<std::string>() + ")", line);
    api.stop();
  }
}

TEST_F(Exports, CustomCosmeticsAreCheckedAgainstTheMountedArchives) {
  const std::string document = R"({"schema":1,"build":"1.8.1","pickaxes":[{"template":"AthenaPickaxe:P",)"
                               R"("name":"P","mesh":"/Game/Props/Nothing"}]})";
  build.write("custom-cosmetics.json", std::vector<uint8_t>(document.begin(), document.end()));
  std::string error;
  EXPECT_EQ(start("{}", &error), 1u);
  EXPECT_EQ(error, "Custom cosmetic asset \"/game/props/nothing\" is missing from the mounted paks.");
}

TEST_F(Exports, MissingOrDamagedHeightMapFailsWithItsText) {
  ASSERT_EQ(start(), 0u);
  BuildFolder empty;
  char buffer[256];
  EXPECT_EQ(api.start(test_panel(), 1, 1, empty.path.c_str(), "{}", buffer, sizeof buffer), 1u);
  EXPECT_EQ(std::string(buffer), "heights-1.8.1.bin is missing from the build \"" + empty.path.string() +
                                     "\" (No such file or directory); download the build again");

  // The archives are mounted before the height map is parsed.
  empty.write("heights-1.8.1.bin", {'T', 'H', 'M', '1', 0, 0});
  EXPECT_EQ(api.start(test_panel(), 1, 1, empty.path.c_str(), "{}", buffer, sizeof buffer), 1u);
  EXPECT_EQ(std::string(buffer), "\"" + empty.path.string() + "\" holds no .pak files; download the build again");
  empty.write_archives();
  EXPECT_EQ(api.start(test_panel(), 1, 1, empty.path.c_str(), "{}", buffer, sizeof buffer), 1u);
  EXPECT_STREQ(buffer, "heights-1.8.1.bin: not a height map (no THM1 header)");
  EXPECT_EQ(api.ask("error"), "heights-1.8.1.bin: not a height map (no THM1 header)");

  // A null error buffer loses the text, not the result; "error" still has it.
  EXPECT_EQ(api.start(test_panel(), 1, 1, empty.path.c_str(), "{}", nullptr, 100), 1u);
  EXPECT_EQ(api.ask("error"), "heights-1.8.1.bin: not a height map (no THM1 header)");
  EXPECT_EQ(api.frame(0.016, nullptr, nullptr), 0) << "failed starts leave the engine running";

  // A grid whose origin and step are finite but whose far edge is not on the island
  // (nor in the float range) would put the bus, the player and the camera at NaN.
  tavorin::fixtures::HeightMapSpec far;
  far.origin_x = far.origin_y = -3e38f;
  far.step = 3e36f;
  far.columns = far.rows = 257;
  empty.write("heights-1.8.1.bin", tavorin::fixtures::height_map_file(far));
  ASSERT_EQ(api.start(test_panel(), 1, 1, empty.path.c_str(), "{}", buffer, sizeof buffer), 1u);
  EXPECT_STREQ(buffer,
               "heights-1.8.1.bin: height map covers x -300000000549775575777803994281145270272 to "
               "468000010593206507966176034573267238912, y -300000000549775575777803994281145270272 to "
               "468000010593206507966176034573267238912, beyond the island's reach of 1048576 units");
}

TEST_F(Exports, FramesTurnReadyAfterTwentyFiveSecondsOfClampedTime) {
  // Without the lobby and the character content no mesh ever streams in, so only the
  // engine clock can make frames ready.
  std::filesystem::remove(build.path / "pakchunk4-WindowsClient.pak");
  std::filesystem::remove(build.path / "pakchunk5-WindowsClient.pak");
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

// Frames of a 60th of a second until the engine is ready (the lobby's meshes stream in
// on their own threads), or 20 s of waiting; the last frame's result.
int32_t frame_until_ready(EngineApi& api) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int32_t result = api.frame(1.0 / 60, nullptr, nullptr);
  while (result == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    result = api.frame(1.0 / 60, nullptr, nullptr);
  }
  return result;
}

TEST_F(Exports, SoloMatchRunsAndTakesAdminCommandsUntilLeft) {
  ASSERT_EQ(start(), 0u);
  // Ready stays latched, so from here every frame says "ready in a match" (2) or
  // "ready outside a match" (1).
  ASSERT_EQ(frame_until_ready(api), 1) << "the lobby never finished loading";
  EXPECT_EQ(command(R"({"cmd":"solo","bots":3,"seed":7})"), std::make_pair(0u, std::string()));
  for (int i = 0; i < 30; ++i) EXPECT_EQ(api.frame(0.05, nullptr, nullptr), 2) << "frame " << i;
  const std::string hud = api.ask("hud");
  EXPECT_NE(hud.find("\"players_left\":4,"), std::string::npos) << hud;
  EXPECT_NE(hud.find("\"weapon\":\"Pickaxe\""), std::string::npos) << hud;
  EXPECT_EQ(command(R"({"cmd":"admin","command":"god"})"), std::make_pair(0u, std::string()));
  EXPECT_EQ(command(R"({"cmd":"admin","command":"TP:1,1"})"),
            std::make_pair(1u, std::string("unknown command \"TP\"")));
  EXPECT_EQ(command(R"({"cmd":"admin","command":"tp:1e30,1e30"})"),
            std::make_pair(1u, std::string("tp needs x,y between -1048576 and 1048576")));
  EXPECT_EQ(command(R"({"cmd":"admin","command":"win"})"), std::make_pair(0u, std::string()));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(api.frame(0.05, nullptr, nullptr), 2) << "frame " << i;
  // A second match replaces the first.
  EXPECT_EQ(command(R"({"cmd":"solo","bots":500,"seed":-3.5})"), std::make_pair(0u, std::string()));
  EXPECT_EQ(api.frame(0.05, nullptr, nullptr), 2);
  EXPECT_EQ(command(R"({"cmd":"leave"})"), std::make_pair(0u, std::string()));
  EXPECT_EQ(api.frame(0.05, nullptr, nullptr), 1);
  EXPECT_EQ(api.ask("hud"), "null");
  EXPECT_EQ(command(R"({"cmd":"admin","command":"god"})"), std::make_pair(1u, std::string("not in a match")));
}

// Frames of a quarter second until the "hud" says the match ended, for at most 200
// frames; the last "hud".
nlohmann::json hud_after_the_end(EngineApi& api) {
  nlohmann::json hud = nlohmann::json::parse(api.ask("hud"));
  for (int i = 0; i < 200 && hud["ended"].is_null(); ++i) {
    if (api.frame(0.25, nullptr, nullptr) < 0) break;
    hud = nlohmann::json::parse(api.ask("hud"));
  }
  return hud;
}

TEST_F(Exports, AdminCommandsThatWouldChangeAnEndedMatchAreRefused) {
  ASSERT_EQ(start(), 0u);
  ASSERT_EQ(command(R"({"cmd":"solo","bots":3,"seed":7})").first, 0u);
  ASSERT_EQ(command(R"({"cmd":"admin","command":"tp:100,100"})").first, 0u);
  ASSERT_EQ(command(R"({"cmd":"admin","command":"win"})").first, 0u);
  const nlohmann::json ended = hud_after_the_end(api);
  ASSERT_FALSE(ended["ended"].is_null()) << ended.dump();
  for (const char* admin : {"tp:500,500", "heal", "give:rifle", "win", "god"}) {
    const std::string text = std::string(R"({"cmd":"admin","command":")") + admin + "\"}";
    EXPECT_EQ(command(text.c_str()), std::make_pair(1u, std::string("the match has ended"))) << admin;
  }
  const nlohmann::json after = nlohmann::json::parse(api.ask("hud"));
  EXPECT_EQ(after["pos"], ended["pos"]);
  EXPECT_EQ(after["health"], ended["health"]);
  EXPECT_EQ(after["toasts"], ended["toasts"]) << "a refusal is no toast";
}

TEST_F(Exports, FiguresStayNumbersAfterTheFarthestTeleport) {
  ASSERT_EQ(start(), 0u);
  ASSERT_EQ(command(R"({"cmd":"solo","bots":3,"seed":7})").first, 0u);
  ASSERT_EQ(command(R"({"cmd":"admin","command":"tp:-1048576,1048576"})").first, 0u);
  for (int i = 0; i < 5; ++i) ASSERT_GE(api.frame(0.05, nullptr, nullptr), 0);
  const nlohmann::json hud = nlohmann::json::parse(api.ask("hud"));
  EXPECT_EQ(hud["pos"][0], -1048576) << hud.dump();
  EXPECT_EQ(hud["pos"][1], 1048576) << hud.dump();
  EXPECT_TRUE(hud["yaw"].is_number()) << hud.dump();
  const nlohmann::json nearest = nlohmann::json::parse(api.ask("nearest"));
  ASSERT_TRUE(nearest["bot"].is_object()) << nearest.dump();
  EXPECT_TRUE(nearest["bot"]["distance"].is_number()) << nearest.dump();
  EXPECT_GT(nearest["bot"]["distance"].get<double>(), 1048576.0) << nearest.dump();
  const nlohmann::json camera = nlohmann::json::parse(api.ask("stats"))["camera"];
  ASSERT_EQ(camera.size(), 5u) << camera.dump();
  for (const auto& figure : camera) EXPECT_TRUE(figure.is_number()) << camera.dump();
}

TEST_F(Exports, EchoedInputIsCutToALine) {
  // A megabyte of outside text in a failure comes back as a few hundred bytes of it,
  // cut at a whole character and marked.
  const std::string outfit = "AthenaCharacter:" + std::string(1 << 20, 'o');
  const std::string document = R"({"schema":1,"build":"1.8.1","outfits":[{"template":")" + outfit +
                               R"(","name":"N","body":{"asset":"/game/b","mesh":"/game/b"},)"
                               R"("head":{"asset":"/game/h","mesh":"/game/h"}}]})";
  build.write("custom-cosmetics.json", std::vector<uint8_t>(document.begin(), document.end()));
  std::string error;
  ASSERT_EQ(start("{}", &error), 1u);
  const std::string failed = api.ask("error");
  EXPECT_EQ(failed.rfind("Invalid or duplicate custom cosmetic \"AthenaCharacter:ooo", 0), 0u) << failed.substr(0, 100);
  EXPECT_TRUE(failed.ends_with("\" (cut after 256 of " + std::to_string(outfit.size()) + " bytes).")) << failed;
  EXPECT_LT(failed.size(), 512u);
  std::filesystem::remove(build.path / "custom-cosmetics.json");

  ASSERT_EQ(start(), 0u);
  ASSERT_EQ(command(R"({"cmd":"solo","bots":3})").first, 0u);
  std::string word;
  for (int i = 0; i < (1 << 20); ++i) word += "\\u001b";
  const std::string admin = R"({"cmd":"admin","command":")" + word + "\"}";
  const auto [result, text] = command(admin.c_str(), 4096);
  EXPECT_EQ(result, 1u);
  std::string escapes;
  for (int i = 0; i < 42; ++i) escapes += "\\u{1b}";
  EXPECT_EQ(text, "unknown command \"" + escapes + "\" (cut after 42 of 1048576 bytes)");
  const std::string item = R"({"cmd":"admin","command":"give:)" + std::string(1 << 20, 'r') + "\"}";
  const auto [given, refusal] = command(item.c_str(), 4096);
  EXPECT_EQ(given, 1u);
  EXPECT_EQ(refusal, "no item called \"" + std::string(256, 'r') + "\" (cut after 256 of 1048576 bytes)");
}

TEST_F(Exports, APanelLargerThanADisplayIsDrawnAtTheDisplaysSize) {
  tavorin_gpu_panel panel = {TAVORIN_GPU_PANEL_MAGIC, TAVORIN_GPU_PANEL_VERSION};
  char buffer[256];
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(api.start(&panel, 16384, 16384, build.path.c_str(), "{}", buffer, sizeof buffer), 0u) << buffer;
  const std::string told = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(told.find("tavorin engine: a panel of 16384 x 16384 pixels is larger than a display shows (7680 x 4320 "
                      "either way up); drawing 7680 x 4320\n"),
            std::string::npos)
      << told;
  const struct {
    uint32_t width, height, drawn_width, drawn_height;
  } table[] = {
      {16384, 16384, 7680, 4320},  // the start's own size
      {4294967295, 4294967295, 7680, 4320},
      {800, 600, 800, 600},
      {4294967295, 2, 7680, 2},
      {0, 0, 1, 1},
  };
  bool first = true;
  for (const auto& row : table) {
    if (!first) {
      ::testing::internal::CaptureStderr();
      api.resize(row.width, row.height);
      ::testing::internal::GetCapturedStderr();
    }
    first = false;
    ASSERT_GE(api.frame(0.016, nullptr, nullptr), 0) << row.width << " x " << row.height;
    EXPECT_EQ(panel.width, row.drawn_width) << row.width << " x " << row.height;
    EXPECT_EQ(panel.height, row.drawn_height) << row.width << " x " << row.height;
  }
  api.stop();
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
  // The headless back end was asked for: nothing to explain to the host.
  EXPECT_NE(stats.find("\"not_drawing\":null,"), std::string::npos) << stats;
  EXPECT_NE(stats.find("\"budget_bytes\":1073741824,"), std::string::npos) << stats;
  EXPECT_NE(stats.find("\"meshes_known\":4,"), std::string::npos) << stats;
  // The first frame's drive hands the renderer's own GPU bytes to the budget; the import
  // caches are still empty, so they are all the extra bytes.
  const size_t terrain = stats.find("\"terrain_bytes\":");
  ASSERT_NE(terrain, std::string::npos) << stats;
  const std::string own = stats.substr(terrain + 16, stats.find(',', terrain) - terrain - 16);
  EXPECT_NE(own, "0") << stats;
  EXPECT_NE(stats.find("\"extra_bytes\":" + own + ","), std::string::npos) << stats;
  EXPECT_NE(stats.find("\"in_flight\":"), stats.find("\"in_flight\":0,")) << "the lobby is asked for: " << stats;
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
  // The stored size is checked by the engine's own tests; here the export only has to
  // take any size, with and without an engine.
  api.resize(0, 0);
  ASSERT_EQ(start(), 0u);
  api.resize(0, 0);
  EXPECT_EQ(api.frame(0.016, nullptr, nullptr), 0);
  api.resize(800, 600);
  EXPECT_EQ(api.frame(0.016, nullptr, nullptr), 0);
}

// The "stats" figures that a flight changes.
struct Flight {
  std::array<double, 5> camera{};  // x, y, z, yaw, pitch
  double fps = 0;
  bool fps_null = false;
  uint64_t frames = 0;
};

Flight read_flight(const std::string& stats) {
  Flight f;
  size_t at = stats.find("\"camera\":[");
  EXPECT_NE(at, std::string::npos) << stats;
  if (at == std::string::npos) return f;
  at += 10;
  for (double& value : f.camera) {
    size_t used = 0;
    value = std::stod(stats.substr(at), &used);
    at += used + 1;
  }
  size_t fps = stats.find("\"fps\":") + 6;
  f.fps_null = stats.compare(fps, 4, "null") == 0;
  if (!f.fps_null) f.fps = std::stod(stats.substr(fps));
  f.frames = std::stoull(stats.substr(stats.find("\"frames\":") + 9));
  return f;
}

class ScriptedPad : public Exports {
 protected:
  void play(const GamepadScript& script) {
    for (const auto& frame : script.frames()) {
      ASSERT_GE(api.frame(frame.dt, frame.axes.data(), frame.buttons.data()), 0);
    }
  }
  Flight flight() { return read_flight(api.ask("stats")); }
};

TEST_F(ScriptedPad, TheFreeCameraFliesFromTheLobbyAndBack) {
  ASSERT_EQ(start(R"({"sensitivity":1})"), 0u);
  Flight f = flight();
  EXPECT_TRUE(f.fps_null) << "nothing measured before the first frame";
  EXPECT_EQ(f.frames, 0u);
  GamepadScript idle;
  play(idle.step(1.0 / 60));
  f = flight();
  EXPECT_EQ(f.camera, (std::array<double, 5>{-10, 425992, 90, -90, 0})) << "the lobby camera";
  EXPECT_NEAR(f.fps, 6.0, 0.05);
  EXPECT_EQ(f.frames, 1u);

  ASSERT_EQ(command(R"({"cmd":"lobby","on":false})").first, 0u);
  // The stick pushed up for 60 frames of 1/60 s: 3000 units along the view, which the
  // free camera's first turn wraps from -90 to 270 (along -y).
  GamepadScript forward;
  forward.stick(Stick::left, 0, 1).run(1.0);
  play(forward);
  f = flight();
  EXPECT_NEAR(f.camera[0], -10, 1);
  EXPECT_NEAR(f.camera[1], 425992.5 - 3000, 1);
  EXPECT_NEAR(f.camera[2], 90.45, 1);
  EXPECT_EQ(f.camera[3], 270);
  EXPECT_EQ(f.frames, 61u);
  EXPECT_NEAR(f.fps, 60 * (1 - std::pow(0.9, 61)), 0.05);

  // A sprint click does not speed it up, A held does not lift it, a half-second step
  // flies no farther than a quarter, and sticks that are not numbers move nothing.
  const double y = f.camera[1];
  GamepadScript odd;
  odd.stick(Stick::left, 0, 1).click(Pad::left_stick).press(Pad::a).run(10.0 / 60).release(Pad::a);
  odd.step(0.5);
  odd.raw(1.0 / 60, {NAN, INFINITY, -INFINITY, NAN}, std::vector<float>(17, 0));
  odd.raw(1.0 / 60, {INFINITY, 0, 0, 0}, std::vector<float>(17, 0));
  play(odd);
  f = flight();
  EXPECT_NEAR(f.camera[1], y - 12 * 50 - 750, 1);
  EXPECT_NEAR(f.camera[2], 90.45, 1);
  EXPECT_EQ(f.camera[3], 270);

  // The right stick turns 220 degrees a second and the pitch stops at 89 each way.
  GamepadScript turn;
  turn.stick(Stick::right, 1, 0).run(1.0).stick(Stick::right, 0, 1).run(1.0);
  play(turn);
  f = flight();
  EXPECT_NEAR(f.camera[3], 130, 0.15);
  EXPECT_EQ(f.camera[4], 89);
  GamepadScript down;
  down.stick(Stick::right, 0, -1).run(2.0).stick(Stick::right, 0, 0);
  play(down);
  f = flight();
  EXPECT_EQ(f.camera[4], -89);

  // Zero and subnormal steps count as frames and leave the rate estimate as it was (a
  // subnormal step's reciprocal overflows; the estimate would stay infinite).
  const Flight before = f;
  GamepadScript still;
  still.step(0).step(1e-40).step(0);
  play(still);
  f = flight();
  EXPECT_EQ(f.frames, before.frames + 3);
  EXPECT_FALSE(f.fps_null);
  EXPECT_EQ(f.fps, before.fps);

  ASSERT_EQ(command(R"({"cmd":"lobby"})").first, 0u);
  play(idle);
  f = flight();
  EXPECT_EQ(f.camera, (std::array<double, 5>{-10, 425992, 90, -90, 0})) << "the lobby camera again";
}

TEST_F(Exports, NonUtf8ArgumentsAreAccepted) {
  std::string settings = "{\"name\":\"\xC0\xAF\xFF\"}";
  std::string folder = build.path.string();
  char buffer[128];
  EXPECT_EQ(api.start(test_panel(), 1, 1, folder.c_str(), settings.c_str(), buffer, sizeof buffer), 0u);
  EXPECT_EQ(api.start(test_panel(), 1, 1, (folder + "\xFF").c_str(), "\xFF", buffer, sizeof buffer), 1u);
  EXPECT_NE(std::string(buffer).find("missing from the build"), std::string::npos) << buffer;
}

TEST(ExportTexts, ARawFileNameComesOutAsUtf8) {
  // The only archive has a name that is not UTF-8 and is damaged, so the failure names
  // it; the caller gets the bad byte written out, in the buffer and from "error".
  EngineApi& api = EngineApi::get();
  BuildFolder build;
  build.write_height_map();
  build.write("bad\xFF.pak", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'a', 'k'});
  char buffer[512];
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(api.start(test_panel(), 1, 1, build.path.c_str(), "{}", buffer, sizeof buffer), 1u);
  ::testing::internal::GetCapturedStderr();
  const std::string text = buffer;
  EXPECT_EQ(text.rfind("none of the build's paks could be read: ", 0), 0u) << text;
  EXPECT_NE(text.find("bad\\xff.pak\": no pak footer"), std::string::npos) << text;
  EXPECT_EQ(text.find('\xFF'), std::string::npos);
  EXPECT_EQ(api.ask("error"), text);
}

// No control character, nothing that is not UTF-8, and the whole text before the NUL
// that ends it: what a caller reading the answer as a C string needs.
void expect_clean_answer(const std::string& text, size_t length) {
  EXPECT_EQ(text.size(), length) << text;
  EXPECT_EQ(tavorin::decode_utf8_lossy(text), text) << "not UTF-8: " << text;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << "control byte " << int(byte) << " in " << text;
    const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    EXPECT_FALSE(c1) << "C1 control in " << text;
  }
}

TEST_F(Exports, OutsideTextInFailuresHasNoControlCharacters) {
  // Every way a caller's or a build's text reaches a failure text through the six
  // exports: the start's text, its "error" answer, a command's text, the loading line.
  auto cosmetics = [](const std::string& outfit) {
    return R"({"schema":1,"build":"1.8.1","outfits":[{"template":")" + outfit +
           R"(","name":"N","body":{"asset":"/game/b","mesh":"/game/b"},"head":{"asset":"/game/h","mesh":"/game/h"}}]})";
  };
  struct StartCase {
    const char* what;
    std::string folder_name;      // a build folder of its own with this name, when not empty
    std::string custom_cosmetics;  // written into the build when not empty
    std::string shown;             // what the failure text shows of the outside text
  };
  const StartCase starts[] = {
      {"a NUL in a cosmetic's id", "", cosmetics(R"(AthenaCharacter:Bad\u0000Id)"),
       "Invalid or duplicate custom cosmetic \"AthenaCharacter:Bad\\0Id\"."},
      {"ESC in a cosmetic's id", "", cosmetics(R"(AthenaCharacter:\u001b[2JX)"), "\"AthenaCharacter:\\u{1b}[2JX\""},
      {"a C1 control in a cosmetic's id", "", cosmetics("AthenaCharacter:\xC2\x9B" "31mX"),
       "\"AthenaCharacter:\\u{9b}31mX\""},
      {"ESC in an unknown field", "", R"({"schema":1,"bu\u001bild":"1.8.1"})", "unknown field \"bu\\u{1b}ild\""},
      {"DEL and C1 in a broken document", "", "{\"schema\":1,\"build\":\"\x7F\xC2\x85", "Invalid custom-cosmetics.json: "},
      {"ESC and BEL in the build folder's name", "b\x1b]0;x\x07", "",
       "b\\u{1b}]0;x\\u{7}\" holds no .pak files; download the build again"},
  };
  for (const StartCase& c : starts) {
    SCOPED_TRACE(c.what);
    std::optional<tavorin::testing::TestFolder> own;
    std::string folder = build.path.string();
    if (!c.folder_name.empty()) {
      own.emplace();
      folder = (own->path() / c.folder_name).string();
      std::filesystem::create_directories(folder);
      tavorin::fixtures::write_bytes(std::filesystem::path(folder) / "heights-1.8.1.bin",
                                     tavorin::fixtures::height_map_file(tavorin::fixtures::island_height_map(16, 1000)));
    }
    if (!c.custom_cosmetics.empty()) {
      build.write("custom-cosmetics.json", std::vector<uint8_t>(c.custom_cosmetics.begin(), c.custom_cosmetics.end()));
    }
    char buffer[1024];
    ASSERT_EQ(api.start(test_panel(), 1, 1, folder.c_str(), "{}", buffer, sizeof buffer), 1u);
    const std::string text = buffer;
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    std::vector<char> answer(2048);
    const uint32_t length = api.query("error", answer.data(), uint32_t(answer.size()));
    EXPECT_EQ(std::string(answer.data()), text);
    expect_clean_answer(answer.data(), length);
  }
  std::filesystem::remove(build.path / "custom-cosmetics.json");

  // A damaged archive whose name holds controls and a byte that is not UTF-8.
  build.write("zz\x1b[31m\x9b\xFF.pak", {'n', 'o', ' ', 'p', 'a', 'k'});
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(start(), 0u);
  ::testing::internal::GetCapturedStderr();
  std::vector<char> answer(2048);
  uint32_t length = api.query("loading", answer.data(), uint32_t(answer.size()));
  EXPECT_NE(std::string(answer.data()).find("zz\\u{1b}[31m\\x9b\\xff.pak\": no pak footer)"), std::string::npos)
      << answer.data();
  expect_clean_answer(answer.data(), length);

  ASSERT_EQ(command(R"({"cmd":"solo","bots":3})").first, 0u);
  struct CommandCase {
    const char* what;
    std::string command;
    std::string shown;
  };
  const CommandCase commands[] = {
      {"NUL and ESC in an item name", R"({"cmd":"admin","command":"give:\u0000\u001b[2Jx"})",
       "no item called \"\\0\\u{1b}[2Jx\""},
      {"a C1 control and DEL in an admin word", R"({"cmd":"admin","command":"\u009bx\u007f"})",
       "unknown command \"\\u{9b}x\\u{7f}\""},
      {"a bad byte in an item name", "{\"cmd\":\"admin\",\"command\":\"give:\xFF\xC3\"}",
       "no item called \"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"ESC in a command name", R"({"cmd":"\u001b[0m"})", "unknown command \"\\u{1b}[0m\""},
      {"a C1 control in a broken command", "{\"cmd\":\"\xC2\x9B" "31m", "<U+009B>31m"},
  };
  for (const CommandCase& c : commands) {
    SCOPED_TRACE(c.what);
    const auto [result, text] = command(c.command.c_str(), 1024);
    EXPECT_EQ(result, 1u);
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    expect_clean_answer(text, text.size());
  }
}

}  // namespace
