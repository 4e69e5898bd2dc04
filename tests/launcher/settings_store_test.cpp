// The launcher settings store: what a stored value reads as, what is written back,
// and what the engine is handed.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "launcher/launcher_settings.hpp"
#include "settings_fixture.hpp"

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

}  // namespace
}  // namespace tavorin::launcher
