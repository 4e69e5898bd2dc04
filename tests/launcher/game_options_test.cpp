// The account's gameplay options: the document and its reads, dates, the commit rule
// signed in and signed out, saving and loading, and whose document goes where.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>

#include "launcher/game_options.hpp"
#include "settings_fixture.hpp"
#include "test_folder.hpp"

namespace tavorin::launcher {
namespace {

using testing::GameplayService;
using testing::ok_answer;
using testing::SettingsApp;

// The typed reads do not throw: an absent document, or a value of the wrong type, gives the
// fallback. For numbers the caller passes it, for strings it is empty.
TEST(GameOptionsDocument, DefaultsAndTypedReads) {
  GameSettings none;
  EXPECT_EQ(option_number(none, "custom_vbucks", 7), 7);
  EXPECT_EQ(option_string(none, "vbucks"), "");
  GameSettings doc = default_game_settings();
  EXPECT_EQ(doc->size(), 15u);
  EXPECT_EQ(option_string(doc, "vbucks"), "shop");
  EXPECT_EQ(option_number(doc, "custom_vbucks", 0), 10000);
  EXPECT_EQ(option_number(doc, "bot_count", 0), 24);
  EXPECT_EQ(option_string(doc, "winterfest_start"), "");
  // A value of another type reads as the default.
  (*doc)["custom_vbucks"] = "12";
  EXPECT_EQ(option_number(doc, "custom_vbucks", 5), 5);
  EXPECT_EQ(option_string(doc, "pass_start_level"), "");
}

// A choice matches only if type and value both agree. The number 25 and the string "25" differ in
// JSON text by the quotes, and true is not 1. A key that is absent matches nothing.
TEST(GameOptionsDocument, ChoicesMatchByJsonText) {
  GameSettings doc = Json{{"pass_start_level", 25}, {"founder_pack", true}, {"vbucks", "shop"}};
  EXPECT_TRUE(option_is(doc, "pass_start_level", 25));
  EXPECT_FALSE(option_is(doc, "pass_start_level", "25"));
  EXPECT_TRUE(option_is(doc, "founder_pack", true));
  EXPECT_FALSE(option_is(doc, "founder_pack", 1));
  EXPECT_TRUE(option_is(doc, "vbucks", "shop"));
  EXPECT_FALSE(option_is(doc, "missing", "shop"));
  (*doc)["pass_start_level"] = "25";
  EXPECT_FALSE(option_is(doc, "pass_start_level", 25));
}

// parse_day counts days from 1970-01-01 as day 0, up to 3000-12-31 as day 376564, and gives
// nothing outside that range. Months and days beyond the calendar roll over: February 2025 has 28
// days, so its day 30 is March 2, and month 0 is December of the year before. Leading spaces and
// trailing text are passed over, but a space inside the date, a missing part or a number too large
// to hold is refused.
TEST(GameOptionsDays, ReadsDatesAndRollsOver) {
  struct DayCase {
    const char* text;
    std::optional<std::int64_t> day;
  };
  const DayCase cases[] = {
      {"1970-01-01", 0},
      {"2024-01-05", 19727},
      {"2024-1-5", 19727},
      {" 2024-1-5 trailing", 19727},
      {"2025-02-30", *parse_day("2025-03-02")},
      {"2024-13-01", *parse_day("2025-01-01")},
      {"2024-00-10", *parse_day("2023-12-10")},
      {"3000-12-31", 376564},
      {"3001-01-01", std::nullopt},
      {"1969-12-31", std::nullopt},
      {"01/05/2024", std::nullopt},
      {"", std::nullopt},
      {"2024-01", std::nullopt},
      {"2024 -01-05", std::nullopt},
      {"99999999999999999999-1-1", std::nullopt},
      {"2024-1-99999999999999999999", std::nullopt},
      {"2024-99999999999999999999-1", std::nullopt},
  };
  for (const DayCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_day(c.text), c.day);
  }
  // Ties the rolled date to an unpadded spelling of the same day, so both rules are seen to work
  // together.
  EXPECT_EQ(parse_day("2025-02-30"), parse_day("2025-3-2"));
}

// The day number of the local calendar date at `when`.
std::int64_t local_day_number(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  using namespace std::chrono;
  // tm counts years from 1900 and months from 0. For example tm_year 124, tm_mon 0 and tm_mday 5
  // make 2024-01-05.
  const sys_days date = year{local.tm_year + 1900} / month{static_cast<unsigned>(local.tm_mon + 1)} /
                        day{static_cast<unsigned>(local.tm_mday)};
  // sys_days counts from 1970-01-01, so the result compares directly with parse_day: 2024-01-05
  // gives 19727. The local date is used as plain calendar fields, with no time zone shift.
  return date.time_since_epoch().count();
}

TEST(GameOptionsDays, TodayIsTheLocalDateThatReadsBack) {
  const std::time_t before = std::time(nullptr);
  const std::string today = today_text();
  const std::time_t after = std::time(nullptr);
  // Ten characters with dashes at 4 and 7 mean that month and day are padded to two digits.
  ASSERT_EQ(today.size(), 10u);
  EXPECT_EQ(today[4], '-');
  EXPECT_EQ(today[7], '-');
  const auto day = parse_day(today);
  ASSERT_TRUE(day) << today;
  // The date is read once, between the two clock readings (which differ only when the
  // call straddles midnight).
  EXPECT_TRUE(*day == local_day_number(before) || *day == local_day_number(after)) << today;
}

// typed_amount takes digits only, with blanks allowed round them, from 0 to 999999999. Leading
// zeros do not count against the limit, so 0001000000000 is refused for its value of 1000000000,
// one above the largest. Signs, decimal points, separators and inner spaces are refused, not
// skipped.
TEST(GameOptionsDays, TypedAmountsAreWholeNumbersInRange) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"0", 0},
      {"10000", 10000},
      {" 42\t", 42},
      {"999999999", 999999999},
      {"000000001", 1},
      {"0000000001", 1},  // judged by its value, not by its count of digits
      {"0000000000000000000000000999999999", 999999999},
      {"1000000000", std::nullopt},
      {"0001000000000", std::nullopt},
      {"99999999999999999999999999", std::nullopt},
      {"-1.5", std::nullopt},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {"1.0", std::nullopt},
      {"12a34", std::nullopt},
      {"1,000", std::nullopt},
      {"1 000", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [typed, amount] : cases) EXPECT_EQ(typed_amount(typed), amount) << typed;
}

// typed_date is stricter than parse_day: it refuses a date that would roll over and text after the
// date, and returns an accepted one padded, so 2024-1-5 becomes 2024-01-05. February 29 passes in
// 2024, a leap year, and fails in 2025.
TEST(GameOptionsDays, TypedDatesAreDaysTheCalendarHas) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"2026-02-28", "2026-02-28"},
      {"2024-1-5", "2024-01-05"},
      {" 2024-02-29 ", "2024-02-29"},
      {"1970-01-01", "1970-01-01"},
      {"3000-12-31", "3000-12-31"},
      {"2026-02-30", std::nullopt},  // the parser would roll it into March
      {"2025-02-29", std::nullopt},
      {"2026-13-01", std::nullopt},
      {"2026-00-10", std::nullopt},
      {"2026-01-00", std::nullopt},
      {"1969-12-31", std::nullopt},
      {"3001-01-01", std::nullopt},
      {"\u202E2026-02-28", std::nullopt},
      {"2026-02-28\u202E", std::nullopt},
      {"2026-02-28x", std::nullopt},
      {"01/05/2024", std::nullopt},
      {"someday", std::nullopt},
      {"", std::nullopt},
      {std::string(10000, '7'), std::nullopt},
  };
  // The label is cut to 40 characters so that a failure on the 10000-digit case stays readable.
  for (const auto& [typed, date] : cases) EXPECT_EQ(typed_date(typed), date) << typed.substr(0, 40);
}

// Signed out, a change is kept locally and marked pending. Signing in then sends the whole
// document as one PUT in place of a load, and the answer clears the mark.
TEST(GameOptionsSync, AChangeSignedOutIsPushedOnceAtSignIn) {
  SettingsApp t;
  t.service.handler = [](const testing::RecordedRequest& r) { return ok_answer(r.body ? *r.body : Json::object()); };
  t.page().set_option("vbucks", "infinite");
  EXPECT_EQ(t.status(), "Settings saved.");
  EXPECT_TRUE(t.page().settings_pending_sync);
  EXPECT_TRUE(t.service.requests.empty());
  t.sign_in("ada");
  ASSERT_EQ(t.service.requests.size(), 1u);
  EXPECT_EQ(t.service.requests[0].method, "PUT");
  EXPECT_EQ(t.service.requests[0].path, "/api/v1/me/gameplay");
  EXPECT_EQ(t.service.requests[0].body->at("vbucks"), "infinite");
  // The bot keys are the document's, never the launcher's own bot settings.
  EXPECT_EQ(t.service.requests[0].body->at("bot_count"), 24);
  EXPECT_EQ(t.service.requests[0].body->at("bot_difficulty"), "normal");
  EXPECT_FALSE(t.page().settings_pending_sync);
  // Answers carry _status beside the document's own keys. It has to be stripped before the
  // document is stored, or a later save would send it back as an option.
  EXPECT_EQ(t.page().game_settings->count("_status"), 0u);
}

// A change made signed out waits in the local settings file with its pending mark: a
// restart keeps it, the next sign-in sends it once, and then the mark is gone.
TEST(GameOptionsSync, AChangeSignedOutOutlivesARestartAndIsPushedAtTheNextSignIn) {
  tavorin::testing::TestFolder folder;
  const auto file = folder.path() / "settings.json";
  // ASSERT macros need a function returning void, and here they leave only this lambda. After a
  // failed open the app goes on with the store it was given.
  auto from_file = [&](services::LocalSettings& store) {
    auto opened = services::LocalSettings::open(file);
    ASSERT_TRUE(opened) << opened.error();
    store = std::move(*opened);
  };
  {
    // The inner scope destroys the first launcher before the second opens the same file, so the
    // values can only cross over through the disk.
    SettingsApp first(from_file);
    first.page().set_option("vbucks", "infinite");
    first.page().set_option("winterfest_start", "2026-12-20");
    EXPECT_EQ(first.status(), "Settings saved.");
    EXPECT_TRUE(first.service.requests.empty());
  }
  SettingsApp t(from_file);  // the next start, signed out
  EXPECT_TRUE(t.page().settings_pending_sync);
  EXPECT_EQ(t.page().option_string("vbucks"), "infinite");
  // The restored value has to show on the page too, as the marked button, not only in the
  // document.
  EXPECT_TRUE(testing::is_marked(*testing::button_labelled(*t.page().settings_tab_panels[1], "\u221E Infinite")));
  t.service.handler = [](const testing::RecordedRequest& r) { return ok_answer(r.body ? *r.body : Json::object()); };
  t.sign_in("ada");
  ASSERT_EQ(t.service.requests.size(), 1u);
  EXPECT_EQ(t.service.requests[0].method, "PUT");
  EXPECT_EQ(t.service.requests[0].body->at("vbucks"), "infinite");
  EXPECT_EQ(t.service.requests[0].body->at("winterfest_start"), "2026-12-20");
  EXPECT_FALSE(t.page().settings_pending_sync);
  // The file is opened afresh, which shows what is on disk and not what the running launcher holds
  // in memory.
  auto after = services::LocalSettings::open(file);
  ASSERT_TRUE(after) << after.error();
  EXPECT_FALSE(after->contains("pending_game_options"));
}

// A pending entry the settings file holds is read back under the bound it was written
// with: a larger one (a file edited or damaged) is dropped, never taken as options.
TEST(GameOptionsSync, APendingEntryLargerThanAnyKeptIsDropped) {
  tavorin::testing::TestFolder folder;
  const auto file = folder.path() / "settings.json";
  {
    auto store = services::LocalSettings::open(file);
    ASSERT_TRUE(store) << store.error();
    // The filler alone is 70 * 1024 = 71680 characters, which takes the entry over the bound. The
    // vbucks value is the marker: if it shows up below, the entry was taken after all.
    const Json large{{"account", ""}, {"options", {{"vbucks", "infinite"}, {"filler", std::string(70 * 1024, 'x')}}}};
    ASSERT_TRUE(store->set("pending_game_options", large.dump()));
  }
  SettingsApp t([&](services::LocalSettings& store) {
    auto opened = services::LocalSettings::open(file);
    ASSERT_TRUE(opened) << opened.error();
    store = std::move(*opened);
  });
  EXPECT_FALSE(t.page().settings_pending_sync);
  EXPECT_NE(t.page().option_string("vbucks"), "infinite");
  auto after = services::LocalSettings::open(file);
  ASSERT_TRUE(after) << after.error();
  // Dropping the entry also removes it from the file, so the next start does not meet it again.
  EXPECT_FALSE(after->contains("pending_game_options"));
}

TEST(GameOptionsSync, AChangeSignedOutThatTheSettingsFileDoesNotTakeIsNotCalledSaved) {
  tavorin::testing::TestFolder folder;
  const auto file = folder.path() / "settings.json";
  // A directory at the file's path makes opening fail, and the store falls back to memory. The end
  // of the status text below is the system's wording for that error.
  std::filesystem::create_directories(file);  // no settings file can be read or written there
  SettingsApp t([&](services::LocalSettings& store) { store = services::LocalSettings::open_or_keep_in_memory(file); });
  t.page().set_option("vbucks", "infinite");
  EXPECT_EQ(t.status(), "Kept until Tavorin closes: the settings file could not be read: Is a directory.");
  // The change still counts as pending and in force for this run; only the claim that it was saved
  // is withheld.
  EXPECT_TRUE(t.page().settings_pending_sync);
  EXPECT_EQ(t.page().option_string("vbucks"), "infinite");
}

// A change shows at once, before the service has answered. If the PUT fails, the page shows the
// message and asks for the account's document by itself, and that answer puts the old value back.
TEST(GameOptionsSync, AFailedPutShowsTheFailureThenTheAccountsValuesComeBack) {
  SettingsApp t;
  t.sign_in("ada");
  t.service.answer(ok_answer(Json{{"vbucks", "shop"}, {"unknown_key", 3}}));  // the sign-in's load
  t.page().set_option("vbucks", "matches");
  EXPECT_EQ(t.page().option_string("vbucks"), "matches");
  t.service.answer(Json{{"_status", 500}, {"message", "The account server failed."}});
  EXPECT_EQ(t.status(), "The account server failed.");
  ASSERT_EQ(t.service.requests.back().method, "GET");
  t.service.answer(ok_answer(Json{{"vbucks", "shop"}, {"unknown_key", 3}}));
  EXPECT_EQ(t.page().option_string("vbucks"), "shop");
  EXPECT_FALSE(t.page().settings_pending_sync);
  // Keys the launcher does not know go back to the service unchanged.
  t.page().set_option("vbucks", "custom");
  // A save sends the whole document, so a key this launcher does not know has to survive the load
  // or saving would erase it from the account.
  EXPECT_EQ(t.service.requests.back().body->at("unknown_key"), 3);
}

TEST(GameOptionsSync, AValueTheServiceRefusesIsSaidInThePagesOwnWords) {
  SettingsApp t;
  t.sign_in("ada");
  t.service.answer(ok_answer(default_game_settings()));
  t.page().set_option("vbucks", "matches");
  t.service.answer(Json{{"_status", 400}, {"message", "vbucks must be one of quests, shop."}});
  // A 400 gets a fixed sentence, while the 500 in the test before shows the service's message. The
  // service's text names raw keys such as vbucks, which mean nothing on the page.
  EXPECT_EQ(t.status(), "The account service did not take these settings.");
  ASSERT_EQ(t.service.requests.back().method, "GET");
}

TEST(GameOptionsSync, SwitchingWinterfestOnStoresTodayBeforeThePut) {
  SettingsApp t;
  t.sign_in("ada");
  // The sign-in's load is answered before the handler is set, because the handler reads r.body
  // unchecked and so suits only saves, which carry the document.
  t.service.answer(ok_answer(default_game_settings()));
  // The account takes each save at once.
  t.service.handler = [](const testing::RecordedRequest& r) { return ok_answer(*r.body); };
  // The default document has an empty start date. Switching the option on fills in today within
  // the same PUT, so the account does not get the switch without a date.
  t.page().set_option("winterfest", true);
  EXPECT_EQ(t.service.requests.back().body->at("winterfest_start"), today_text());
  t.page().set_option("winterfest_start", "2020-01-01");
  t.page().set_option("winterfest", false);
  t.page().set_option("winterfest", true);
  // A start date that is already set is kept: switching off and on again does not replace
  // 2020-01-01 with today.
  EXPECT_EQ(t.service.requests.back().body->at("winterfest_start"), "2020-01-01");
}

TEST(GameOptionsSync, ASaveWaitsForTheOneOnItsWayWhoseAnswerNeverUndoesTheNewerChange) {
  SettingsApp t;
  t.sign_in("ada");
  t.service.answer(ok_answer(default_game_settings()));
  t.page().set_option("cosmetics", "all");
  t.page().set_option("cosmetics", "season");
  // Two saves on their way could land in either order: the second waits.
  ASSERT_EQ(t.service.waiting(), 1u);
  ASSERT_EQ(t.service.requests.back().body->at("cosmetics"), "all");
  // This answer still says all, although the page already holds season. Taking it over would undo
  // the newer change, so it only releases the waiting save.
  t.service.answer(ok_answer(*t.service.requests.back().body));
  EXPECT_EQ(t.page().option_string("cosmetics"), "season");
  ASSERT_EQ(t.service.waiting(), 1u);
  EXPECT_EQ(t.service.requests.back().method, "PUT");
  EXPECT_EQ(t.service.requests.back().body->at("cosmetics"), "season");
  // A load asked meanwhile would answer with the document before the change: the save's
  // answer is the account's document, so none is sent.
  t.page().load_game_options();
  EXPECT_EQ(t.service.waiting(), 1u);
  t.service.answer(ok_answer(*t.service.requests.back().body));
  EXPECT_EQ(t.page().option_string("cosmetics"), "season");
  EXPECT_EQ(t.status(), "Settings saved.");
  // Two changes and one load request led to exactly two PUTs.
  EXPECT_EQ(t.service.count("PUT"), 2u);
}

// The document kept after signing out still belongs to ada, and so does a change made on top of
// it. When bo signs in, both the document and the pending mark are dropped, and the defaults stand
// in until bo's own load is answered.
TEST(GameOptionsSync, PendingOptionsNeverReachAnotherAccount) {
  SettingsApp t;
  t.sign_in("ada");
  t.service.answer(ok_answer(Json{{"vbucks", "infinite"}}));
  t.sign_out();
  t.page().set_option("cosmetics", "all");
  EXPECT_TRUE(t.page().settings_pending_sync);
  t.sign_in("bo");
  // Bo's own options are fetched; nothing of Ada's is sent.
  EXPECT_EQ(t.service.count("PUT"), 0u);
  EXPECT_EQ(t.service.requests.back().method, "GET");
  EXPECT_FALSE(t.page().settings_pending_sync);
  EXPECT_EQ(t.page().option_string("vbucks"), "shop");
  t.service.answer(ok_answer(Json{{"vbucks", "quests"}}));
  EXPECT_EQ(t.page().option_string("vbucks"), "quests");
  // The owner is recorded with the document, which is how a later sign-in can tell whose options
  // these are.
  EXPECT_EQ(t.page().game_settings_owner, "bo");
}

// With load, save and reload all failing, ada's unsaved value is still on the page when she signs
// out. It must neither be sent for bo nor be shown to bo, who sees the default, shop.
TEST(GameOptionsSync, AChangeWhoseSaveFailedStaysWithItsAccount) {
  SettingsApp t;
  t.sign_in("ada");
  t.service.answer(Json{{"_status", 0}, {"_network", "down"}});  // the load fails
  t.page().set_option("vbucks", "infinite");
  t.service.answer(Json{{"_status", 0}, {"_network", "down"}});  // so does the save
  t.service.answer(Json{{"_status", 0}, {"_network", "down"}});  // and the reload
  t.sign_out();
  t.page().set_option("cosmetics", "all");
  t.sign_in("bo");
  EXPECT_EQ(t.service.count("PUT"), 1u);  // only Ada's own
  EXPECT_EQ(t.page().option_string("vbucks"), "shop");
}

TEST(GameOptionsSync, AnAnswerForAnEndedSessionIsDropped) {
  SettingsApp t;
  t.sign_in("ada");
  t.sign_out();
  // Two loads are now waiting, and they are answered oldest first. Ada's answer belongs to a
  // session that has ended, so it must not fill the page; only the second one counts.
  t.sign_in("bo");
  // Ada's load answers after Bo signed in.
  t.service.answer(ok_answer(Json{{"vbucks", "infinite"}}));
  EXPECT_EQ(t.page().option_string("vbucks"), "shop");
  t.service.answer(ok_answer(Json{{"vbucks", "matches"}}));
  EXPECT_EQ(t.page().option_string("vbucks"), "matches");
}

TEST(GameOptionsSync, AFailedLoadChangesNothing) {
  SettingsApp t;
  t.service.handler = [](const testing::RecordedRequest&) {
    return Json{{"_status", 0}, {"_network", "Could not reach the account server."}};
  };
  // Made while signed out, so the value is held locally and the status already has a text that the
  // failed load could overwrite.
  t.page().set_option("vbucks", "matches");
  std::string before = t.status();
  // The account fields are set directly, not through t.sign_in, so the test itself starts the
  // load. The handler answers it with a network failure.
  t.app().state.user_name = "ada";
  t.app().state.refresh_token = "r";
  t.page().load_game_options();
  EXPECT_EQ(t.page().option_string("vbucks"), "matches");
  // A failed load is silent: the earlier status stays, unlike after a failed save, which reports
  // its error.
  EXPECT_EQ(t.status(), before);
}

}  // namespace
}  // namespace tavorin::launcher
