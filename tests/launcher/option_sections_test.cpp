// The option sections of the Fortnite tab: marks, conditions and their handlers.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "launcher/game_options.hpp"
#include "settings_fixture.hpp"

namespace tavorin::launcher {
namespace {

using testing::button_labelled;
using testing::buttons_labelled;
using testing::is_marked;
using testing::SettingsApp;

// Looks for buttons in panel 1 only, so a button with the same label on another settings tab is
// never picked up.
struct SectionsApp : SettingsApp {
  ui::Element& tab() { return *page().settings_tab_panels[1]; }
  ui::Button& button(const std::string& label) {
    ui::Button* found = button_labelled(tab(), label);
    EXPECT_NE(found, nullptr) << label;
    return *found;
  }
};

TEST(OptionSections, ItemShopRowsShareOneMark) {
  SectionsApp t;
  const char* labels[] = {"This season's items, rotating", "Every season, rotating", "This season's items, always",
                          "Every season's items, always"};
  // Reads all four marks in the order of `labels`. Comparing the whole list shows that the chosen
  // row gained the mark and also that the row before it lost its own.
  auto marked = [&] {
    std::vector<bool> marks;
    for (const char* label : labels) marks.push_back(is_marked(t.button(label)));
    return marks;
  };
  EXPECT_EQ(marked(), (std::vector<bool>{true, false, false, false}));
  t.button("Every season's items, always").invoke();
  EXPECT_EQ(t.page().option_string("item_shop"), "all_seasons");
  EXPECT_EQ(marked(), (std::vector<bool>{false, false, false, true}));
  t.button("Every season, rotating").invoke();
  EXPECT_EQ(marked(), (std::vector<bool>{false, true, false, false}));
}

TEST(OptionSections, QuestDifficultyAndTheConditionalGroups) {
  SectionsApp t;
  // The three references are held through every change below, so the page has to update these
  // buttons in place. Rebuilding them on a change would leave the references dangling.
  ui::Button& quests = t.button("Quests");
  ui::Button& hard = t.button("Hard (1,000)");
  ui::Button& normal = t.button("Normal (500)");
  EXPECT_FALSE(hard.is_shown());
  EXPECT_TRUE(t.page().vbucks_amount_box->parent()->is_visible() == false);
  // Set through the option and not by a click. "quests_hard" marks Hard but not Quests, and still
  // shows the difficulty group, which is two parents above its buttons.
  t.page().set_option("vbucks", "quests_hard");
  EXPECT_FALSE(is_marked(quests));
  EXPECT_TRUE(is_marked(hard));
  EXPECT_TRUE(hard.parent()->parent()->is_visible());
  // Quests always picks the normal difficulty, so the mark moves from Hard to Normal.
  quests.invoke();
  EXPECT_TRUE(is_marked(quests));
  EXPECT_TRUE(is_marked(normal));
  EXPECT_FALSE(is_marked(hard));
  t.button("Custom amount").invoke();
  EXPECT_FALSE(hard.parent()->parent()->is_visible());
  EXPECT_TRUE(t.page().vbucks_amount_box->parent()->is_visible());
  // The start-level group shows only while the pass unlocks level by level.
  ui::Button& level25 = *buttons_labelled(t.tab(), "25").front();
  EXPECT_TRUE(level25.parent()->parent()->parent()->is_visible());
  t.button("Fully unlocked").invoke();
  EXPECT_FALSE(level25.parent()->parent()->parent()->is_visible());
}

TEST(OptionSections, APassLevelStoredAsTextSelectsNoButton) {
  SectionsApp t;
  auto levels = buttons_labelled(t.tab(), "25");
  // Only one "25" may exist in the tab, or `front()` here and in the test above could pick a
  // button of another group.
  ASSERT_EQ(levels.size(), 1u);
  // Written straight into the settings, past `set_option`, so the marks follow only after
  // `refresh_options`.
  t.page().game_settings->operator[]("pass_start_level") = 25;
  t.page().refresh_options();
  EXPECT_TRUE(is_marked(*levels[0]));
  // The same level as a JSON string. Marks compare the type too, so "25" is not 25, and no other
  // level is marked in its place.
  t.page().game_settings->operator[]("pass_start_level") = "25";
  t.page().refresh_options();
  for (const char* label : {"1", "10", "25", "50", "75", "100"}) {
    EXPECT_FALSE(is_marked(*buttons_labelled(t.tab(), label).front())) << label;
  }
}

// A typed amount is checked where it is typed: a whole number in range is stored and
// sent; anything else is refused in the page's words, sends nothing, and the box shows
// the stored amount again.
TEST(OptionSections, TheAmountBoxTakesOnlyAWholeNumberInRange) {
  SectionsApp t;
  t.sign_in("ada");
  // The answer repeats the page's own settings, so signing in leaves the options as they were.
  t.service.answer(testing::ok_answer(*t.page().game_settings));
  // From here on the account sends back the body it was given, so a save is confirmed with just
  // what the page sent.
  t.service.handler = [](const testing::RecordedRequest& r) { return testing::ok_answer(*r.body); };
  ui::TextBox& box = *t.page().vbucks_amount_box;
  EXPECT_EQ(box.text(), "10000");
  // In turn: a negative fraction, a number too large for 32 bits, a thousands comma, digits
  // followed by letters, and an empty box.
  for (const char* typed : {"-1.5", "5000000000", "1,000", "12a34", ""}) {
    SCOPED_TRACE(typed);
    const std::size_t sent = t.service.requests.size();
    box.set_text(typed);
    t.page().set_custom_vbucks();
    EXPECT_EQ(t.status(), amount_refused_text);
    EXPECT_EQ(t.service.requests.size(), sent);
    // The -1 is the fallback, so reading 10000 shows that a number is still stored.
    EXPECT_EQ(t.page().option_number("custom_vbucks", -1), 10000);
    EXPECT_EQ(box.text(), "10000");
  }
  box.set_text(" 1234 ");
  t.page().set_custom_vbucks();
  // `dump` tells the number 1234 from the text "1234", which would come out with its quotes. The
  // spaces typed around it are dropped.
  EXPECT_EQ(t.service.requests.back().body->at("custom_vbucks").dump(), "1234");
  EXPECT_EQ(t.page().option_number("custom_vbucks", -1), 1234);
  EXPECT_EQ(box.text(), "1234");
  // Leading zeros are read for their value: this is the amount 1.
  box.set_text("0000000001");
  t.page().set_custom_vbucks();
  EXPECT_EQ(t.service.requests.back().body->at("custom_vbucks").dump(), "1");
  EXPECT_EQ(t.page().option_number("custom_vbucks", -1), 1);
  EXPECT_EQ(box.text(), "1");
}

// The date `days` before today's (after it when negative), as the start box takes it.
std::string sections_day_before_today(int days) {
  using namespace std::chrono;
  // Subtracts on a plain count of days, so month and year ends come out right: 1 day before
  // 2026-03-01 is 2026-02-28, and -3 gives 2026-03-04.
  const year_month_day date{sys_days{std::chrono::days{*parse_day(today_text()) - days}}};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

TEST(OptionSections, WinterfestStatusCountsTheOpenGifts) {
  SectionsApp t;
  SettingsPage& page = t.page();
  ui::TextBlock& line = *page.winterfest_status_text;
  EXPECT_EQ(line.text, "Type the start date as YYYY-MM-DD.");
  // The tab's last "On" is Winterfest's (the Founder's Pack and the bots have one too).
  buttons_labelled(t.tab(), "On").back()->invoke();
  // Turning Winterfest on with no start stored fills in today. At one gift a day that opens 1 of
  // 14.
  EXPECT_EQ(page.option_string("winterfest_start"), today_text());
  EXPECT_EQ(page.winterfest_start_box->text(), today_text());
  EXPECT_EQ(line.text, "1 of 14 gifts open today.");
  EXPECT_TRUE(line.parent()->is_visible());

  struct GiftCase {
    int per_day;  // 0: all at once
    int days_ago;
    const char* line;
  };
  // The start day counts as a full day, so 2 a day from 1 day ago gives 2 x 2 = 4. The total stops
  // at 14: 7 a day from 30 days ago would be 7 x 31 = 217. A start 3 days ahead opens none.
  const GiftCase cases[] = {
      {2, 1, "4 of 14 gifts open today."},
      {7, 1, "14 of 14 gifts open today."},
      {7, 30, "14 of 14 gifts open today."},
      {3, 0, "3 of 14 gifts open today."},
      {1, -3, "Not started yet: no gifts are open."},
      {0, 5, "All 14 gifts are open."},
  };
  for (const GiftCase& c : cases) {
    page.set_winterfest_delivery(c.per_day);
    page.set_option("winterfest_start", sections_day_before_today(c.days_ago));
    EXPECT_EQ(line.text, c.line) << c.per_day << " a day from " << c.days_ago << " days ago";
  }
  // A stored count that no button offers selects none.
  page.game_settings->operator[]("winterfest_unlock") = "daily";
  page.game_settings->operator[]("winterfest_per_day") = 5;
  page.refresh_options();
  for (ui::Button* b : page.winterfest_delivery_buttons) EXPECT_FALSE(is_marked(*b));
  page.set_winterfest_delivery(2);
  // Button 2 is the one for two a day; button 0 stands for all at once.
  EXPECT_TRUE(is_marked(*page.winterfest_delivery_buttons[2]));
}

TEST(OptionSections, TheStartDateBoxCommitsOnlyARealDateThatChanged) {
  SectionsApp t;
  SettingsPage& page = t.page();
  t.sign_in("ada");
  t.service.answer(testing::ok_answer(*page.game_settings));
  t.service.handler = [](const testing::RecordedRequest& r) { return testing::ok_answer(*r.body); };
  page.set_option("winterfest_start", "2026-01-10");
  // Counted after the start date is set, so a request sent by that change is not held against the
  // refused dates.
  const std::size_t sent = t.service.requests.size();
  // A word, an impossible date behind an invisible right-to-left mark, the same date alone, and
  // 10,000 digits. 2026-02-30 has the right form, so the form alone is not enough.
  for (const std::string& typed : {std::string("someday"), std::string("\u202E2026-02-30"), std::string("2026-02-30"),
                                  std::string(10000, '2')}) {
    // Cut to 20 characters, or a failure would print all 10,000 digits.
    SCOPED_TRACE(typed.substr(0, 20));
    page.winterfest_start_box->set_text(typed);
    page.commit_winterfest_start();
    EXPECT_EQ(t.status(), date_refused_text);
    EXPECT_EQ(page.option_string("winterfest_start"), "2026-01-10");
    EXPECT_EQ(page.winterfest_start_box->text(), "2026-01-10");
  }
  EXPECT_EQ(t.service.requests.size(), sent);
  page.commit_winterfest_start();  // the box shows the stored text: nothing to commit
  page.winterfest_start_box->set_text("2026-1-10");  // the same day, typed another way
  page.commit_winterfest_start();
  EXPECT_EQ(t.service.requests.size(), sent);
  // Though nothing was sent, the box goes back to the stored spelling.
  EXPECT_EQ(page.winterfest_start_box->text(), "2026-01-10");
  page.winterfest_start_box->set_text("2026-2-3");
  page.commit_winterfest_start();
  // 2026-2-3 is accepted without its zeros but sent with them, so the stored form stays the same
  // however it is typed.
  EXPECT_EQ(t.service.requests.back().body->at("winterfest_start"), "2026-02-03");
  page.start_winterfest_today();
  EXPECT_EQ(t.service.requests.back().body->at("winterfest_start"), today_text());
}

TEST(OptionSections, ADeliveryChangeSignedOutIsSavedLocally) {
  SectionsApp t;
  t.button("7 a day").invoke();
  EXPECT_EQ(t.status(), "Settings saved.");
  // With no account to send to, the change is kept and flagged for a later sync.
  EXPECT_TRUE(t.page().settings_pending_sync);
  EXPECT_TRUE(t.service.requests.empty());
  EXPECT_EQ(t.page().option_string("winterfest_unlock"), "daily");
  EXPECT_EQ(t.page().option_number("winterfest_per_day", 0), 7);
  t.button("All 14 at once").invoke();
  EXPECT_EQ(t.page().option_string("winterfest_unlock"), "all");
  // All at once changes only `winterfest_unlock`. The 7 stays stored, so the count alone doesn't
  // tell which delivery is chosen.
  EXPECT_EQ(t.page().option_number("winterfest_per_day", 0), 7);
  EXPECT_TRUE(is_marked(*t.page().winterfest_delivery_buttons[0]));
}

}  // namespace
}  // namespace tavorin::launcher
