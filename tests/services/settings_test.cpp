#include "services/settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "test_folder.hpp"

namespace tavorin::services {
namespace {

using testing::TestFolder;

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(LocalSettingsStore, KeepsEachKindAcrossOpens) {
  TestFolder folder;
  auto file = folder.path() / "settings.json";
  {
    auto settings = LocalSettings::open(file);
    ASSERT_TRUE(settings) << settings.error();
    ASSERT_TRUE(settings->set("sensitivity", 1.25));
    ASSERT_TRUE(settings->set("bots_on", false));
    ASSERT_TRUE(settings->set("after_play", std::string("stay")));
  }
  auto again = LocalSettings::open(file);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->number("sensitivity"), 1.25);
  EXPECT_EQ(again->boolean("bots_on"), false);
  EXPECT_EQ(again->text("after_play"), "stay");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "settings.json.tmp"));
}

TEST(LocalSettingsStore, TellsAbsentFromWrongKind) {
  LocalSettings settings;
  ASSERT_TRUE(settings.set("bots", 12.0));
  struct Case {
    const char* key;
    SettingKind kind;
  };
  for (const Case& c : {Case{"bots", SettingKind::number}, Case{"missing", SettingKind::absent}}) {
    EXPECT_EQ(settings.kind(c.key), c.kind) << c.key;
    EXPECT_FALSE(settings.boolean(c.key)) << c.key;
    EXPECT_FALSE(settings.text(c.key)) << c.key;
  }
  EXPECT_EQ(settings.number("bots"), 12.0);
  ASSERT_TRUE(settings.remove("bots"));
  EXPECT_FALSE(settings.contains("bots"));
}

TEST(LocalSettingsStore, RefusesNumbersJsonCannotHold) {
  LocalSettings settings;
  ASSERT_TRUE(settings.set("view_distance", 3.0));
  auto refused = settings.set("view_distance", std::nan(""));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the setting \"view_distance\" is not a finite number");
  EXPECT_EQ(settings.number("view_distance"), 3.0);
}

TEST(LocalSettingsStore, MovesABrokenFileAsideInsteadOfLosingIt) {
  struct Case {
    const char* text;
    const char* reason;
  };
  for (const Case& c : {Case{"{\"a\": ", "the settings file is not valid JSON"},
                        Case{"[1, 2]", "the settings file does not hold an object"},
                        Case{"{\"a\": [1]}", "the setting \"a\" is not a number, a flag or a text"},
                        Case{"{\"a\": 1e400}", "the settings file is not valid JSON"}}) {
    TestFolder folder;
    auto file = folder.path() / "settings.json";
    write_text(file, c.text);
    auto settings = LocalSettings::open(file);
    ASSERT_TRUE(settings) << settings.error();
    ASSERT_TRUE(settings->recovered());
    EXPECT_EQ(*settings->recovered(), std::string(c.reason) + "; it was moved to settings.json.bad");
    EXPECT_TRUE(settings->values().empty());
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "settings.json.bad"));
    ASSERT_TRUE(settings->set("setup-done", true));
    EXPECT_TRUE(LocalSettings::open(file)->boolean("setup-done").value_or(false));
  }
}

TEST(LocalSettingsStore, AFailedSaveIsReportedAndTheOldFileKept) {
  TestFolder folder;
  auto file = folder.path() / "settings.json";
  write_text(file, "{\"a\": true}");
  auto settings = LocalSettings::open(file);
  ASSERT_TRUE(settings);
  // The temporary file's place is taken by a folder, so the write cannot start.
  std::filesystem::create_directories(folder.path() / "settings.json.tmp");
  auto saved = settings->set("a", false);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().rfind("the settings could not be saved: ", 0), 0u) << saved.error();
  EXPECT_EQ(LocalSettings::open(file)->boolean("a"), true);
}

}  // namespace
}  // namespace tavorin::services
