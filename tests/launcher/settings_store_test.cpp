// The launcher settings store: what a stored value reads as, what is written back,
// and what the engine is handed.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>

#include "file_size_limit.hpp"
#include "launcher/launcher_settings.hpp"
#include "settings_fixture.hpp"
#include "test_folder.hpp"

namespace tavorin::launcher {
namespace {

using services::SettingValue;
using StoreMap = std::map<std::string, SettingValue>;

struct StoreReadCase {
  const char* what;
  StoreMap stored;
  std::function<void(const LauncherSettingsValues&)> check;
};

TEST(LauncherSettingsStore, ReadsEachKeyWithItsDefaultRangeAndType) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const StoreReadCase cases[] = {
      {"an empty store gives the defaults", {},
       [](const LauncherSettingsValues& v) {
         EXPECT_EQ(v.after_play, "stay");
         EXPECT_TRUE(v.bots_on);
         EXPECT_EQ(v.bots, 49);
         EXPECT_EQ(v.bot_difficulty, 1);
         EXPECT_STREQ(bot_difficulty_levels[bot_difficulty_level(v.bot_difficulty)].label, "Normal");
         EXPECT_EQ(v.sensitivity, 1);
         EXPECT_EQ(v.view_distance, 600);
         EXPECT_FALSE(v.invert_y);
       }},
      {"150 bots read as 99", {{"bots", 150.0}}, [](const LauncherSettingsValues& v) { EXPECT_EQ(v.bots, 99); }},
      {"0 bots read as 1", {{"bots", 0.0}}, [](const LauncherSettingsValues& v) { EXPECT_EQ(v.bots, 1); }},
      {"difficulty 7 reads as 4", {{"bot_difficulty", 7.0}},
       [](const LauncherSettingsValues& v) { EXPECT_EQ(v.bot_difficulty, 4); }},
      {"a NaN bots_on counts as on", {{"bots_on", nan}}, [](const LauncherSettingsValues& v) { EXPECT_TRUE(v.bots_on); }},
      {"bots_on 0 is off", {{"bots_on", 0.0}}, [](const LauncherSettingsValues& v) { EXPECT_FALSE(v.bots_on); }},
      {"a NaN invert_y counts as inverted", {{"invert_y", nan}},
       [](const LauncherSettingsValues& v) { EXPECT_TRUE(v.invert_y); }},
      {"a number under after_play reads as stay", {{"after_play", 3.0}},
       [](const LauncherSettingsValues& v) { EXPECT_EQ(v.after_play, "stay"); }},
      {"an unknown after_play text is kept", {{"after_play", std::string("float")}},
       [](const LauncherSettingsValues& v) { EXPECT_EQ(v.after_play, "float"); }},
      {"a text where a number belongs reads as the default", {{"bots", std::string("12")}, {"sensitivity", true}},
       [](const LauncherSettingsValues& v) {
         EXPECT_EQ(v.bots, 49);
         EXPECT_EQ(v.sensitivity, 1);
       }},
      {"a NaN count or distance reads as the default", {{"bots", nan}, {"view_distance", nan}},
       [](const LauncherSettingsValues& v) {
         EXPECT_EQ(v.bots, 49);
         EXPECT_EQ(v.view_distance, 600);
       }},
      {"sensitivity and distance are clamped", {{"sensitivity", 0.1}, {"view_distance", 9000.0}},
       [](const LauncherSettingsValues& v) {
         EXPECT_DOUBLE_EQ(v.sensitivity, 0.3);
         EXPECT_EQ(v.view_distance, 1500);
       }},
  };
  for (const StoreReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    c.check(read_launcher_settings(c.stored));
  }
}

TEST(LauncherSettingsStore, WritesTheSevenKeysInOrder) {
  LauncherSettingsValues v;
  v.after_play = "tray";
  v.bots_on = false;
  v.invert_y = true;
  auto entries = launcher_settings_entries(v);
  std::vector<std::string> keys;
  for (const auto& [key, value] : entries) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"sensitivity", "invert_y", "view_distance", "bots", "bot_difficulty",
                                            "bots_on", "after_play"}));
  EXPECT_EQ(std::get<double>(entries[1].second), 1.0);
  EXPECT_EQ(std::get<double>(entries[5].second), 0.0);
  EXPECT_EQ(std::get<std::string>(entries[6].second), "tray");
}

TEST(LauncherSettingsStore, TheEngineGetsTheViewDistanceInWorldUnits) {
  auto look = engine_look_settings(read_launcher_settings({}));
  EXPECT_EQ(look.view_distance, 60000);
  EXPECT_EQ(look.sensitivity, 1);
  EXPECT_FALSE(look.invert_y);
}

TEST(LauncherSettingsStore, DifficultyKeysAreExact) {
  EXPECT_EQ(bot_difficulty_from_key("fnc_pro"), 3);
  EXPECT_EQ(bot_difficulty_from_key("Normal"), std::nullopt);
  EXPECT_EQ(bot_difficulty_level(std::numeric_limits<double>::quiet_NaN()), 1);
  EXPECT_EQ(bot_difficulty_level(3.9), 3);
}

// The page reads the store once at launch and writes clamped values back at the next change.
TEST(LauncherSettingsStore, ThePageWritesClampedValuesBackAtTheNextSave) {
  testing::SettingsApp t([](services::LocalSettings& s) {
    ASSERT_TRUE(s.set("bots", 150.0));
    ASSERT_TRUE(s.set("bot_difficulty", 7.0));
    ASSERT_TRUE(s.set("after_play", std::string("float")));
  });
  SettingsPage& page = t.page();
  EXPECT_EQ(page.bot_count_slider->value(), 99);
  EXPECT_EQ(page.bot_difficulty_value_text->text, "Mixed");
  EXPECT_EQ(page.after_play_text->text, "");
  for (auto* button : page.after_play_buttons) EXPECT_FALSE(testing::is_marked(*button));
  page.set_bots_on(false);
  EXPECT_EQ(t.launched.settings.number("bots"), 99);
  EXPECT_EQ(t.launched.settings.number("bot_difficulty"), 4);
  EXPECT_EQ(t.launched.settings.number("bots_on"), 0);
  EXPECT_EQ(t.launched.settings.text("after_play"), "float");
}

// A settings file that cannot be written: every change says so once, on the status
// line, and nothing claims a save that did not happen; the values hold for the run.
TEST(LauncherSettingsStore, AChangeTheFileDidNotTakeSaysSo) {
  using Folder = std::filesystem::path;
  struct Case {
    const char* what;
    // Readies the settings folder; gives the settings file's path.
    std::function<std::filesystem::path(const Folder& folder)> arrange;
    const char* failure;
    // Readies it again before each change (none: it stays as arranged).
    std::function<void(const Folder& folder)> again = nullptr;
    // A full disk during each change: the size at which every file stops growing.
    std::optional<rlim_t> full_at_bytes = std::nullopt;
  };
  const Case cases[] = {
      {"a folder that cannot be written in",
       [](const Folder& folder) {
         std::ofstream(folder / "local") << "a file where the folder should be";
         return folder / "local" / "settings.json";
       },
       "the settings could not be saved: Not a directory"},
      {"a folder in the temporary file's place",
       [](const Folder& folder) {
         std::ofstream(folder / "settings.json") << R"({"after_play": "close", "bots": 49})";
         std::filesystem::create_directories(folder / "settings.json.tmp" / "kept");
         return folder / "settings.json";
       },
       "the settings could not be saved: File exists"},
      {"a full disk",
       [](const Folder& folder) {
         std::ofstream(folder / "settings.json") << R"({"after_play": "close", "bots": 49})";
         return folder / "settings.json";
       },
       "the settings could not be saved: File too large", nullptr, 16},
      {"a settings.json that is a folder",
       [](const Folder& folder) {
         std::filesystem::create_directories(folder / "settings.json");
         return folder / "settings.json";
       },
       "the settings file could not be read: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tavorin::testing::TestFolder folder;
    const std::filesystem::path file = c.arrange(folder.path());
    const std::string kept = std::string("Kept until Tavorin closes: ") + c.failure + ".";
    testing::SettingsApp t([&](services::LocalSettings& s) { s = services::LocalSettings::open_or_keep_in_memory(file); });
    SettingsPage& page = t.page();
    // One change, with the folder readied for it, and under the case's full disk while
    // it is made (only then: the sign-in between changes stores its own file).
    auto change = [&](const std::function<void()>& make) {
      if (c.again) c.again(folder.path());
      std::optional<tavorin::testing::FileSizeLimit> full;
      if (c.full_at_bytes) full.emplace(*c.full_at_bytes);
      make();
    };

    change([&] { page.after_play_buttons[1]->invoke(); });  // "Minimize"
    EXPECT_EQ(t.status(), kept);
    EXPECT_TRUE(testing::is_marked(*page.after_play_buttons[1]));
    EXPECT_EQ(t.app().state.after_play, "minimize");
    change([&] { page.bot_count_slider->set_value(12); });
    EXPECT_EQ(t.status(), kept);
    EXPECT_EQ(page.bot_count_value_text->text, "12");
    change([&] { page.bot_sync_buttons[0]->invoke(); });
    EXPECT_EQ(t.status(), kept + " Sign in to sync with website settings.");

    t.service.handler = [](const testing::RecordedRequest&) {
      return testing::ok_answer(Json{{"bot_count", 30}, {"bot_difficulty", "hard"}});
    };
    t.sign_in("ada");
    change([&] { page.bot_sync_buttons[0]->invoke(); });
    EXPECT_EQ(t.status(), "Bot settings synced with your account. " + kept);
    EXPECT_EQ(page.bot_count_slider->value(), 30);

    // Nothing reached the file: what it held (if it is one) is what the next start reads.
    if (std::filesystem::is_regular_file(file)) {
      auto next_start = services::LocalSettings::open(file);
      ASSERT_TRUE(next_start);
      EXPECT_EQ(next_start->text("after_play"), "close");
      EXPECT_EQ(next_start->number("bots"), 49);
    }
  }
}

// A link where the settings file's new copy is written (put there by anyone who can
// write in the local folder) never takes a change elsewhere: the file it leads to stays
// as it was, the settings file stays a file of its own, and the change is saved.
TEST(LauncherSettingsStore, AChangeIsNeverWrittenThroughALink) {
  tavorin::testing::TestFolder folder;
  const auto file = folder.path() / "local" / "settings.json";
  const auto outside = folder.path() / "outside.txt";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(outside) << "the player's own file";
  std::filesystem::create_symlink(outside, file.string() + ".tmp");
  testing::SettingsApp t([&](services::LocalSettings& s) { s = services::LocalSettings::open_or_keep_in_memory(file); });
  SettingsPage& page = t.page();
  const std::string before = t.status();
  page.after_play_buttons[1]->invoke();  // "Minimize"
  EXPECT_EQ(t.status(), before) << "nothing to report";
  std::ifstream kept(outside);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()),
            "the player's own file");
  EXPECT_EQ(std::filesystem::symlink_status(file).type(), std::filesystem::file_type::regular);
  auto next_start = services::LocalSettings::open(file);
  ASSERT_TRUE(next_start) << next_start.error();
  EXPECT_EQ(next_start->text("after_play"), "minimize");
}

TEST(LauncherSettingsStore, OnceTheFileCanBeWrittenAgainTheNextChangeIsSaved) {
  tavorin::testing::TestFolder folder;
  const auto file = folder.path() / "settings.json";
  // A folder in the temporary file's place fails every save until it goes.
  std::filesystem::create_directories(folder.path() / "settings.json.tmp");
  testing::SettingsApp t([&](services::LocalSettings& s) { s = services::LocalSettings::open_or_keep_in_memory(file); });
  SettingsPage& page = t.page();
  page.after_play_buttons[0]->invoke();
  EXPECT_EQ(t.status(), "Kept until Tavorin closes: the settings could not be saved: File exists.");
  std::filesystem::remove(folder.path() / "settings.json.tmp");
  page.bot_count_slider->set_value(12);
  page.bot_sync_buttons[0]->invoke();
  EXPECT_EQ(t.status(), "Saved on this Xbox. Sign in to sync with website settings.");
  auto next_start = services::LocalSettings::open(file);
  ASSERT_TRUE(next_start);
  EXPECT_EQ(next_start->text("after_play"), "tray");
  EXPECT_EQ(next_start->number("bots"), 12);
}

}  // namespace
}  // namespace tavorin::launcher
