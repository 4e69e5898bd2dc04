/*
 * Checks LocalSettings, a store of booleans, numbers and texts kept in a JSON file. Most tests
 * change values through one store and open the file again with another, because memory and disk
 * can differ once a save has failed. A save goes through settings.json.tmp beside the file, so a
 * folder put at that name is how these tests make saves fail. A file with unusable content is
 * moved aside and the store starts empty, while a path that cannot be read is left alone and the
 * store works in memory only.
 */
#include "services/settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "test_folder.hpp"

namespace tavorin::services {
namespace {

using testing::TestFolder;

// Binary mode keeps the bytes as given. The stream is a temporary that closes at the end of the
// statement, so the text is on disk before the next open reads it.
void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(LocalSettingsStore, KeepsEachKindAcrossOpens) {
  TestFolder folder;
  auto file = folder.path() / "settings.json";
  {
    // This store ends with the block, so the checks after it see only what the three sets wrote to
    // the file.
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
  // A finished save leaves no temporary file behind.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "settings.json.tmp"));
}

TEST(LocalSettingsStore, TellsAbsentFromWrongKind) {
  // A store made without a file accepts set and remove and reports success, as there is nothing to
  // save to.
  LocalSettings settings;
  ASSERT_TRUE(settings.set("bots", 12.0));
  struct Case {
    const char* key;
    SettingKind kind;
  };
  // Reading "bots" as a boolean or a text gives nothing, just as reading a missing key does. Only
  // kind() tells the two apart.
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
  // JSON has no way to write NaN. The refusal comes before the held value changes, so 3.0 is still
  // there afterwards.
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
  // The number 1e400 is well formed but too large for a double, and it is reported like the object
  // that is cut short. Valid JSON that is not an object gets a reason of its own.
  for (const Case& c : {Case{"{\"a\": ", "the settings file is not valid JSON"},
                        Case{"[1, 2]", "the settings file does not hold an object"},
                        Case{"{\"a\": 1e400}", "the settings file is not valid JSON"}}) {
    TestFolder folder;
    auto file = folder.path() / "settings.json";
    write_text(file, c.text);
    auto settings = LocalSettings::open(file);
    // Opening a broken file still succeeds: recovered() carries the notice, and the store is empty
    // but usable.
    ASSERT_TRUE(settings) << settings.error();
    ASSERT_TRUE(settings->recovered());
    EXPECT_EQ(*settings->recovered(), std::string(c.reason) + "; it was moved to settings.json.bad");
    EXPECT_TRUE(settings->values().empty());
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "settings.json.bad"));
    ASSERT_TRUE(settings->set("setup-done", true));
    // Shows that the set above wrote a new file under the original name after the broken one was
    // moved away.
    EXPECT_TRUE(LocalSettings::open(file)->boolean("setup-done").value_or(false));
  }
}

// A value of a kind the store does not read is no reason to move the file aside. That key reads as
// absent, its neighbours read normally, and entries such as "newer" must survive later saves.
TEST(LocalSettingsStore, AValueOfAnotherKindReadsAsAbsentAndTheRestIsKept) {
  struct Case {
    const char* value;  // as written in the file under "bots"
  };
  for (const Case& c : {Case{"null"}, Case{"[49]"}, Case{"{\"count\": 49}"}}) {
    TestFolder folder;
    auto file = folder.path() / "settings.json";
    write_text(file, std::string("{\"bots\": ") + c.value +
                         ", \"installed:1.8.1\": true, \"after_play\": \"tray\", \"newer\": {\"a\": [1, 2.5]}}");
    auto settings = LocalSettings::open(file);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_FALSE(settings->recovered()) << c.value;
    EXPECT_EQ(settings->kind("bots"), SettingKind::absent) << c.value;
    EXPECT_EQ(settings->boolean("installed:1.8.1"), true) << c.value;
    EXPECT_EQ(settings->text("after_play"), "tray") << c.value;
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "settings.json.bad")) << c.value;

    // A save writes the new value in its place and keeps what this store does not read.
    ASSERT_TRUE(settings->set("bots", 49.0));
    std::ifstream saved(file);
    std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    // The searched text includes the space after the colon, so this check depends on the layout
    // the store writes as well as on the content.
    EXPECT_NE(text.find("\"newer\": {"), std::string::npos) << text;
    auto again = LocalSettings::open(file);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->number("bots"), 49) << c.value;
    EXPECT_EQ(again->boolean("installed:1.8.1"), true) << c.value;
    ASSERT_TRUE(again->set("after_play", std::string("stay")));
    std::ifstream resaved(file);
    std::string retext((std::istreambuf_iterator<char>(resaved)), std::istreambuf_iterator<char>());
    // By now the file has been through two saves by two stores. Comparing parsed values leaves the
    // layout out of it.
    EXPECT_EQ(nlohmann::json::parse(retext)["newer"], nlohmann::json::parse("{\"a\": [1, 2.5]}")) << retext;
  }
}

TEST(LocalSettingsStore, ASecondResetKeepsTheFirstBackup) {
  TestFolder folder;
  auto file = folder.path() / "settings.json";
  const char* broken[] = {"{\"first\": ", "[\"second\"]", "{\"third"};
  const char* moved_to[] = {"settings.json.bad", "settings.json.bad.2", "settings.json.bad.3"};
  // Each pass breaks the same file again, so each backup has to find a free name: first .bad, then
  // .bad.2, then .bad.3.
  for (int i = 0; i < 3; ++i) {
    write_text(file, broken[i]);
    auto settings = LocalSettings::open(file);
    ASSERT_TRUE(settings) << settings.error();
    ASSERT_TRUE(settings->recovered());
    EXPECT_NE(settings->recovered()->find(std::string("; it was moved to ") + moved_to[i]), std::string::npos)
        << *settings->recovered();
  }
  // Read only after all three passes, so a later backup that replaced an earlier one would show as
  // the wrong text.
  for (int i = 0; i < 3; ++i) {
    std::ifstream kept(folder.path() / moved_to[i]);
    std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, broken[i]);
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
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the system's own reason open.
  EXPECT_EQ(saved.error().rfind("the settings could not be saved: ", 0), 0u) << saved.error();
  EXPECT_EQ(LocalSettings::open(file)->boolean("a"), true);
}

// A link at the temporary file's name, put there by anyone who can write in the
// folder, never carries a save elsewhere: the settings file stays a file of its own.
TEST(LocalSettingsStore, ASaveNeverWritesThroughALink) {
  TestFolder folder;
  const auto file = folder.path() / "local" / "settings.json";
  const auto outside = folder.path() / "outside.txt";
  std::filesystem::create_directories(file.parent_path());
  write_text(outside, "kept");
  // Had the save opened this name and followed the link, "kept" in the outside file would have
  // been replaced.
  std::filesystem::create_symlink(outside, folder.path() / "local" / "settings.json.tmp");
  auto settings = LocalSettings::open(file);
  ASSERT_TRUE(settings) << settings.error();
  ASSERT_TRUE(settings->set("after_play", std::string("minimize")));
  std::ifstream kept(outside);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), "kept");
  // symlink_status does not follow links, so this also notices a link that was moved into the
  // settings file's place.
  EXPECT_EQ(std::filesystem::symlink_status(file).type(), std::filesystem::file_type::regular);
  EXPECT_EQ(LocalSettings::open(file)->text("after_play"), "minimize");
}

TEST(LocalSettingsStore, SetAllStoresEveryFiniteValueInOneWrite) {
  TestFolder folder;
  auto file = folder.path() / "settings.json";
  auto settings = LocalSettings::open(file);
  ASSERT_TRUE(settings);
  // One bad value does not hold back the others: a, b and d are saved, c is left out, and the
  // result is still a failure that names c. A failed result therefore does not mean that nothing
  // was written.
  auto saved = settings->set_all(
      {{"a", 1.0}, {"b", std::string("x")}, {"c", std::numeric_limits<double>::infinity()}, {"d", true}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "the setting \"c\" is not a finite number");
  auto again = LocalSettings::open(file);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->number("a"), 1);
  EXPECT_EQ(again->text("b"), "x");
  EXPECT_FALSE(again->contains("c"));
  EXPECT_EQ(again->boolean("d"), true);
  // A write that cannot start leaves the file as it was, every value of it.
  std::filesystem::create_directories(folder.path() / "settings.json.tmp");
  ASSERT_FALSE(settings->set_all({{"a", 2.0}, {"b", std::string("y")}}));
  EXPECT_EQ(LocalSettings::open(file)->number("a"), 1);
  EXPECT_EQ(LocalSettings::open(file)->text("b"), "x");
}

TEST(LocalSettingsStore, AFileThatCannotBeReadIsNeverWrittenOver) {
  TestFolder folder;
  auto file = folder.path() / "settings.json";
  // A folder at the settings path makes reading fail. The folder inside it lets the test check at
  // the end that nothing was cleared away.
  std::filesystem::create_directories(file / "inside");
  LocalSettings settings = LocalSettings::open_or_keep_in_memory(file);
  ASSERT_TRUE(settings.unsaved());
  EXPECT_EQ(*settings.unsaved(), "the settings file could not be read: Is a directory");
  // The set reports the same reason as unsaved(), yet the value is held, so a caller must not take
  // the failure to mean that the value was dropped.
  auto saved = settings.set("a", true);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), *settings.unsaved());
  // Held for the run all the same.
  EXPECT_EQ(settings.boolean("a"), true);
  EXPECT_TRUE(std::filesystem::is_directory(file / "inside"));
  // A file that reads opens as `open` opens it.
  auto readable = folder.path() / "readable.json";
  std::ofstream(readable) << R"({"a": 1})";
  LocalSettings opened = LocalSettings::open_or_keep_in_memory(readable);
  EXPECT_FALSE(opened.unsaved());
  EXPECT_EQ(opened.number("a"), 1);
}

// After a save that failed, the store tells a key the file still holds as it is held
// now from one the file holds otherwise.
TEST(LocalSettingsStore, TellsWhichKeysTheFileHoldsAsTheyAreHeld) {
  TestFolder folder;
  auto file = folder.path() / "settings.json";
  auto settings = LocalSettings::open(file);
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_TRUE(settings->saved_as_held("installed:a"));  // neither holds it
  ASSERT_TRUE(settings->set("installed:a", true));
  EXPECT_TRUE(settings->saved_as_held("installed:a"));
  // A folder where the new file is written fails every save until it goes.
  std::filesystem::create_directories(folder.path() / "settings.json.tmp");
  // The save fails but the key is gone from memory, while the file still has it as true. That
  // difference is what saved_as_held reports.
  EXPECT_FALSE(settings->remove("installed:a"));
  EXPECT_FALSE(settings->saved_as_held("installed:a"));
  EXPECT_FALSE(settings->set("installed:b", true));
  EXPECT_FALSE(settings->saved_as_held("installed:b"));
  // This save fails as well. The answer turns true again because held and saved values are
  // compared, whatever the last save returned.
  EXPECT_FALSE(settings->set("installed:a", true));  // back to what the file holds
  EXPECT_TRUE(settings->saved_as_held("installed:a"));
  EXPECT_FALSE(settings->set("installed:a", 1.0));  // another kind is another value
  EXPECT_FALSE(settings->saved_as_held("installed:a"));
  // Read back at the next open, the file holds what was last written.
  std::filesystem::remove(folder.path() / "settings.json.tmp");
  // The only save that succeeded was the first, which stored true, so that is what a new store
  // reads and agrees with.
  auto again = LocalSettings::open(file);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->saved_as_held("installed:a"));
  EXPECT_EQ(again->boolean("installed:a"), true);
  // Settings kept in memory only have no file that holds anything.
  std::filesystem::create_directories(folder.path() / "folder.json");
  // The key is missing here too, which counted as saved for the store with a file at the start of
  // this test. Without a usable file the answer is false even then.
  auto memory = LocalSettings::open_or_keep_in_memory(folder.path() / "folder.json");
  EXPECT_FALSE(memory.saved_as_held("installed:a"));
}

}  // namespace
}  // namespace tavorin::services
