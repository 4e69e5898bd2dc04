/*
 * Checks how build records are made and how they are matched against the compatibility list. The
 * parsing functions run directly on literal JSON in tables of cases, while the loading tests
 * launch an App, with a catalogue file in a test folder or a captured get_url, and read its state
 * and status line. Ids tie the parts together: read_catalogue is given the built-in ids as already
 * taken, so that no two records end up sharing one.
 */
#include "launcher/builds.hpp"

#include <gtest/gtest.h>

#include "launcher/app.hpp"
#include "launcher/compat.hpp"
#include "launcher_harness.hpp"
#include "test_folder.hpp"

namespace tavorin::launcher {
namespace {

// In the order of the built-in records, since the first test also looks them up by position.
const std::vector<std::string> built_in_ids = {"1.8.1", "roblox-xbox-2016", "roblox-xbox-360"};

// Keeps the order of the records, so comparing the result checks their order as well as their ids.
std::vector<std::string> ids_of(const CatalogueRead& read) {
  std::vector<std::string> ids;
  for (const Build& b : read.records) ids.push_back(b.id);
  return ids;
}

TEST(BuildRecords, TheBuiltInThreeInOrder) {
  auto builds = built_in_builds("https://downloads.example.test:8444/");
  ASSERT_EQ(builds.size(), 3u);
  EXPECT_EQ(builds[0].id, "1.8.1");
  EXPECT_EQ(builds[0].title, "Season 1 \xC2\xB7 1.8.1");
  EXPECT_EQ(builds[0].version_name, "1.8.1-CL-3729133");
  // The given address already ends in a slash, and the folder of the build is appended to it.
  EXPECT_EQ(builds[0].download_base, "https://downloads.example.test:8444/gamefiles/1.8.1/");
  EXPECT_EQ(builds[0].extra_files, std::vector<std::string>{"heights-1.8.1.bin"});
  EXPECT_EQ(builds[0].game_kind, 0);
  // The two Roblox records have no place to download from.
  for (int i : {1, 2}) {
    EXPECT_EQ(builds[i].id, built_in_ids[i]);
    EXPECT_TRUE(builds[i].built_in);
    EXPECT_TRUE(builds[i].download_base.empty());
    EXPECT_TRUE(builds[i].mirrors.empty());
    EXPECT_EQ(builds[i].game_kind, 1);
  }
  EXPECT_EQ(builds[2].season_label, "2015 \xC2\xB7 Late");
}

TEST(BuildRecords, CountText) {
  EXPECT_EQ(count_text(1, "build"), "1 build");
  EXPECT_EQ(count_text(3, "build"), "3 builds");
  EXPECT_EQ(count_text(0, "build"), "0 builds");
}

// A character outside the kept set becomes one underscore per UTF-16 unit, leading dots are
// dropped and the result is cut at 100 characters. In "a/../b" both slashes turn into underscores
// but the dots stay, because they no longer lead, giving "a_.._b". A name of dots alone ends up
// empty.
TEST(BuildRecords, CleanNameKeepsOnlyTheSafeCharacters) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"4.5 (CL)", "4.5__CL_"},
      {".hidden", "hidden"},
      {"...", ""},
      {"a/../b", "a_.._b"},
      {"caf\xC3\xA9", "caf_"},             // one unit
      {"x\xF0\x9F\x8E\xAEy", "x__y"},      // two units outside the basic plane
      {"\xFF\xFE", "__"},                   // bytes of no character
      {std::string(150, 'a'), std::string(100, 'a')},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_name(c.text), c.want) << c.text;
}

TEST(BuildCatalogue, FixtureCatalogues) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> ids;
    bool fails = false;
  };
  // Put into records that should fail for another reason too, so that a lack of mirrors is not
  // what drops them.
  const std::string m = R"j("mirrors": ["https://mirror.test/p.xvc"])j";
  // An id is the game's prefix, the cleaned platform and the cleaned name, joined by dashes: "xbox
  // one" with "4.5 (CL)" gives xbox-xbox_one-4.5__CL_. A missing platform leaves its place empty,
  // as in xbox--7.40. Repeats get -2, then -3. A skipped record takes no id, so the next one with
  // the same name has no suffix.
  const Case cases[] = {
      {"empty list", "[]", {}},
      {"an object", R"j({"game": "Fortnite"})j", {}, true},
      {"not JSON", "[{", {}, true},
      {"game names are exact",
       R"j([{"game": "fortnite", "name": "1", )j" + m + R"j(}, {"game": "FORTNITE", "name": "2", )j" + m + "}]", {}},
      {"three duplicates",
       R"j([{"game": "Fortnite", "platform": "xbox_one", "name": "1.8.1", )j" + m + R"j(},
           {"game": "Fortnite", "platform": "xbox_one", "name": "1.8.1", )j" + m + R"j(},
           {"game": "Fortnite", "platform": "xbox_one", "name": "1.8.1", )j" + m + "}]",
       {"xbox-xbox_one-1.8.1", "xbox-xbox_one-1.8.1-2", "xbox-xbox_one-1.8.1-3"}},
      {"spaces and brackets", R"j([{"game": "Fortnite", "platform": "xbox one", "name": "4.5 (CL)", )j" + m + "}]",
       {"xbox-xbox_one-4.5__CL_"}},
      {"leading dots", R"j([{"game": "Fortnite", "platform": "xbox_one", "name": ".hidden", )j" + m + "}]",
       {"xbox-xbox_one-hidden"}},
      {"a long name", R"j([{"game": "Fortnite", "platform": "p", "name": ")j" + std::string(150, 'n') + R"j(", )j" + m + "}]",
       {"xbox-p-" + std::string(100, 'n')}},
      {"mirrors of numbers only use no id",
       R"j([{"game": "Fortnite", "platform": "xbox_one", "name": "1.8.1", "mirrors": [1, "", 2]},
           {"game": "Fortnite", "platform": "xbox_one", "name": "1.8.1", )j" + m + "}]",
       {"xbox-xbox_one-1.8.1"}},
      {"no name, no mirrors, not objects",
       R"j([3, "x", null, {"game": "Roblox", )j" + m + R"j(}, {"game": "Roblox", "name": "1"}])j", {}},
      {"wrong types count as absent",
       R"j([{"game": "Fortnite", "platform": 5, "name": "7.40", "season": [], "date": {}, )j" + m + R"j(},
           {"game": "Fortnite", "name": "7.41", "mirrors": "https://mirror.test/p.xvc"}])j",
       {"xbox--7.40"}},
      // A catalogue id equal to a built-in one gets a suffix: removing one never
      // deletes the other's folder.
      {"an id of a built-in build", R"j([{"game": "Roblox", "platform": "xbox", "name": "2016", )j" + m + "}]",
       {"roblox-xbox-2016-2"}},
  };
  for (const Case& c : cases) {
    CatalogueRead read = read_catalogue(c.text, built_in_ids);
    // The read fails when the text as a whole is not a JSON list. Unusable records inside a list
    // are skipped without a failure, and an empty list is a good read.
    EXPECT_EQ(read.failure.has_value(), c.fails) << c.name;
    if (read.failure) {
      EXPECT_EQ(*read.failure, "the file is not a list");
    }
    // Checked for failed reads too, which must yield no records.
    EXPECT_EQ(ids_of(read), c.ids) << c.name;
  }
}

TEST(BuildCatalogue, RecordFields) {
  CatalogueRead read = read_catalogue(
      R"j([{"game": "Roblox", "platform": "xbox_360", "name": "0.205.0", "season": "2015",
           "mirrors": ["https://a.test/p.xvc", "", 4, "https://b.test/p.xvc"], "extra": true},
          {"game": "Fortnite", "platform": "xbox_series", "name": "14.60", "date": "2020-10-13",
           "mirrors": ["https://a.test/q.xvc"]}])j",
      built_in_ids);
  ASSERT_EQ(read.records.size(), 2u);
  const Build& r = read.records[0];
  EXPECT_EQ(r.id, "roblox-xbox_360-0.205.0");
  EXPECT_EQ(r.title, "2015 \xC2\xB7 0.205.0");
  EXPECT_EQ(r.platform_label, "Xbox 360");
  EXPECT_EQ(r.game_kind, 1);
  EXPECT_FALSE(r.built_in);
  EXPECT_TRUE(r.download_base.empty());
  // The empty string and the number are dropped, and the usable mirrors keep their order, so the
  // first choice stays first.
  EXPECT_EQ(r.mirrors, (std::vector<std::string>{"https://a.test/p.xvc", "https://b.test/p.xvc"}));
  const Build& f = read.records[1];
  // A record without a season gets this label, and the title is built from it in the same way as
  // from a real one.
  EXPECT_EQ(f.season_label, "Unknown season");
  EXPECT_EQ(f.title, "Unknown season \xC2\xB7 14.60");
  EXPECT_EQ(f.platform_label, "Xbox Series X|S");
  EXPECT_EQ(f.release_date, "2020-10-13");
  EXPECT_EQ(f.game_kind, 0);
}

// A launcher whose package holds the given catalogue (none: no file at all).
struct PackagedCatalogue {
  tavorin::testing::TestFolder folder;
  std::unique_ptr<services::EventLoop> loop = std::make_unique<services::EventLoop>();
  std::unique_ptr<ui::Window> window;
  services::LocalSettings settings;
  services::UriLauncher links;
  // Declared last so that it is destroyed first, while the window, loop, settings and links it was
  // given still exist.
  std::unique_ptr<App> app;

  explicit PackagedCatalogue(const char* catalogue) {
    if (catalogue) folder.write_text("xbox-builds.json", catalogue);
    // Made here and not in the member list, so the catalogue file is in the folder before the
    // window gets its package files.
    window = std::make_unique<ui::Window>(services::PackageFiles(folder.path()), ui::Size{1920, 1080});
    app = std::make_unique<App>(Platform{*window, *loop, settings, links, {}});
    app->OnLaunched("");
    // Gives the loop one turn after the launch, because the tests read the state and the status
    // line right afterwards.
    loop->run_once(services::Clock::now());
  }
};

TEST(BuildCatalogue, LoadingReportsOnTheStatusLine) {
  struct Case {
    const char* catalogue;
    // Includes the three built-in builds, so two catalogue records make 5. A list that cannot be
    // read leaves the 3, and the launcher still starts.
    std::size_t builds;
    const char* status;
  };
  const Case cases[] = {
      {"[]", 3, "Catalogue loaded: 3 builds"},
      {R"j([{"game": "Fortnite", "platform": "xbox_one", "name": "2.4.2", "mirrors": ["https://m.test/a"]},
           {"game": "Roblox", "platform": "xbox_one", "name": "0.3", "mirrors": ["https://m.test/b"]}])j",
       5, "Catalogue loaded: 5 builds"},
      {"{}", 3, "The Xbox build list could not be read: the file is not a list"},
  };
  for (const Case& c : cases) {
    PackagedCatalogue t(c.catalogue);
    EXPECT_EQ(t.app->state.builds.size(), c.builds) << c.catalogue;
    EXPECT_EQ(t.app->status_text->text, c.status);
  }
  PackagedCatalogue missing(nullptr);
  EXPECT_EQ(missing.app->state.builds.size(), 3u);
  // Searching backwards from position 0 can match at the very start alone, so this is a test for
  // the prefix. The reason that follows the file name is left open.
  EXPECT_EQ(missing.app->status_text->text.rfind("The Xbox build list could not be read: ms-appx:///xbox-builds.json", 0), 0u)
      << missing.app->status_text->text;
}

TEST(BuildCatalogue, ThePackagedCatalogueLoadsWhole) {
  testing::LaunchedApp t;
  EXPECT_EQ(t.app->status_text->text, "Catalogue loaded: " + count_text(static_cast<std::int64_t>(t.app->state.builds.size()), "build"));
  // More than three means the catalogue added records of its own.
  ASSERT_GT(t.app->state.builds.size(), 3u);
  std::vector<std::string> ids;
  for (const Build& b : t.app->state.builds) {
    // Compares with the ids seen so far, so a repeated id is reported by name at its second use.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), b.id), 0) << b.id;
    ids.push_back(b.id);
  }
}

// The result has two kinds of nothing: no value means the text holds no readable fortnite list,
// and an empty list means it was read but names no Xbox version.
TEST(CompatList, XboxEntriesOnly) {
  struct Case {
    const char* text;
    std::optional<std::vector<std::string>> versions;
  };
  using V = std::vector<std::string>;
  // An entry without platforms counts, and one with platforms needs a name that begins with
  // lower-case "xbox". So "xboxone" counts, while "XBOX", "microsoft_xbox" and an empty platform
  // list do not. A missing version is kept as an empty string, but a version of the wrong type
  // drops the entry.
  const Case cases[] = {
      {R"j({"fortnite": [{"platforms": ["pc", "xbox_one"], "version": "1.8.1"}]})j", V{"1.8.1"}},
      {R"j({"fortnite": [{"platforms": ["Xbox", "XBOX", "microsoft_xbox"], "version": "1.8.1"}]})j", V{}},
      {R"j({"fortnite": [{"version": "2.4"}, {"platforms": ["xboxone"]}]})j", V{"2.4", ""}},
      {R"j({"fortnite": [{"platforms": [], "version": "3.0"}]})j", V{}},
      {R"j({"fortnite": []})j", V{}},
      {R"j({"roblox": [{"version": "1"}]})j", std::nullopt},
      {R"j({"fortnite": {"version": "1"}})j", std::nullopt},
      {R"j([1, 2])j", std::nullopt},
      {R"j(not json)j", std::nullopt},
      // Wrongly typed entries are skipped, the rest still count.
      {R"j({"fortnite": [3, {"platforms": "xbox_one", "version": "4"}, {"version": 5},
                        {"platforms": [7, "xbox_series"], "version": "6"}, {"version": "1.8.1"}]})j",
       V{"6", "1.8.1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_compat(c.text), c.versions) << c.text;
}

// An entry covers a version name that starts with it, case included, unless the next character is
// a digit or a dot. So 1.8.1 covers 1.8.1-CL-3729133 but not 1.8.10 or 1.8.1.2. By the same rule
// the empty entry covers "beta" but not "1.0".
TEST(CompatList, VersionPrefixRule) {
  struct Case {
    const char* entry;
    const char* version_name;
    bool matches;
  };
  const Case cases[] = {
      {"1.8.1", "1.8.1", true},          {"1.8.1", "1.8.1-CL-3729133", true}, {"1.8.1", "1.8.1 hotfix", true},
      {"1.8.1", "1.8.10", false},        {"1.8.1", "1.8.1.2", false},         {"1.8.1", "build 1.8.1", false},
      {"1.8", "1.8-CL-100", true},       {"1.8", "1.8.1", false},             {"2.4", "2.4.2", false},
      {"", "", true},                    {"", "beta", true},                  {"", "1.0", false},
      {"1.8.1", "1.8", false},           {"1.8.1", "1.8.1-cl", true},         {"A", "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(version_listed(c.version_name, {c.entry}), c.matches) << c.entry << " / " << c.version_name;
  }
  // An empty list covers nothing.
  EXPECT_FALSE(version_listed("1.8.1", {}));
}

TEST(CompatList, LoadedOnceFromTheSite) {
  struct Case {
    int status;
    const char* body;
    std::vector<std::string> versions;
  };
  // The stored list is replaced when the status is 200 and the body holds a fortnite list. The 404
  // case has a well-formed body, which shows that the status alone is enough to refuse it.
  const Case cases[] = {
      {200, R"j({"fortnite": [{"platforms": ["xbox_one"], "version": "1.8.1"}]})j", {"1.8.1"}},
      {404, R"j({"fortnite": [{"version": "1.8.1"}]})j", {"old"}},
      {0, "", {"old"}},
      {200, R"j({"roblox": []})j", {"old"}},
  };
  for (const Case& c : cases) {
    std::string asked;
    std::function<void(int, std::string)> answer;
    // The callback keeps the request unanswered, so the state can be checked and changed before
    // the reply.
    testing::LaunchedApp t({}, nullptr, [&](Platform& p) {
      p.get_url = [&](std::string url, std::function<void(int, std::string)> done) {
        asked = url;
        answer = std::move(done);
      };
    });
    EXPECT_EQ(asked, "https://127.0.0.1:8444/downloads/compat.json");
    // Stops the test here if nothing was asked, since calling an empty std::function throws.
    ASSERT_TRUE(answer);
    Build catalogue_build;
    catalogue_build.version_name = "1.8.1";
    EXPECT_FALSE(t.app->is_compatible(catalogue_build));
    // Put in before the reply so that a kept list can be told apart from an emptied one.
    t.app->state.compat_versions = {"old"};
    answer(c.status, c.body);
    EXPECT_EQ(t.app->state.compat_versions, c.versions) << c.status << " " << c.body;
    // Holds in the cases that end with just "old" in the list as well, so a built-in build does
    // not depend on it.
    EXPECT_TRUE(t.app->is_compatible(t.app->state.builds[0]));  // built in
  }
}

}  // namespace
}  // namespace tavorin::launcher
