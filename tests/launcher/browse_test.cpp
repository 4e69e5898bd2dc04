/*
 * Drives the Browse page of a launched App and checks what it draws. The tests put builds into
 * app.state.builds, change a filter or press a button, then read texts, buttons and cards back
 * from the element tree under browse_list. Controls redraw the list themselves, but a direct edit
 * of the state needs render_browse() before the list is read. The download test runs a real
 * transfer against a local TLS server, so it also has to pump the event loop until the job's
 * results arrive.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "launcher/app.hpp"
#include "held_connections.hpp"
#include "launcher_harness.hpp"
#include "test_folder.hpp"
#include "tls_fixture.hpp"

namespace tavorin::launcher {
namespace {

using testing::LaunchedApp;

// The UTF-8 bytes of the middle dot, written as escapes so the text does not depend on the
// encoding of the source.
const std::string dot = "\xC2\xB7";

// Walks depth first and records a child before its descendants, so the result is in tree order.
// The root itself is never recorded. The pointers are borrowed from the tree and must not be used
// after their element is gone.
template <class E>
void collect_browse_elements(const ui::Element& root, std::vector<E*>& found) {
  for (const auto& child : root.children()) {
    if (auto* e = dynamic_cast<E*>(child.get())) found.push_back(e);
    collect_browse_elements(*child, found);
  }
}

std::vector<std::string> browse_texts(const ui::Element& root) {
  std::vector<ui::TextBlock*> blocks;
  collect_browse_elements(root, blocks);
  std::vector<std::string> texts;
  for (auto* b : blocks) texts.push_back(b->text);
  return texts;
}

// Tree order matters here, because the tests pick buttons by position.
std::vector<ui::Button*> browse_buttons(const ui::Element& root) {
  std::vector<ui::Button*> buttons;
  collect_browse_elements(root, buttons);
  return buttons;
}

// Compares whole strings, so "2 builds" would not be found in "2 builds match".
bool browse_has(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The cards of the list, in order.
std::vector<ui::Border*> browse_cards(const App& app) {
  std::vector<ui::Border*> cards;
  for (const auto& child : app.browse_page->browse_list->children()) {
    auto* border = dynamic_cast<ui::Border*>(child.get());
    // A Border without children is left out, so positions in the result count filled cards.
    if (border && !border->children().empty()) cards.push_back(border);
  }
  return cards;
}

// The first TextBlock of the list: the count line.
std::string count_line(const App& app) { return browse_texts(*app.browse_page->browse_list).front(); }

// A launched launcher on Browse holding only the built-in builds.
struct BrowseBuiltIns : LaunchedApp {
  explicit BrowseBuiltIns(std::function<void(Platform&)> adjust = nullptr) : LaunchedApp({}, nullptr, std::move(adjust)) {
    // The built-in builds come first in the state, so the cut drops the packaged catalogue's
    // records. It happens before the page is shown, so the tests start from a list of three.
    app->state.builds.resize(3);
    app->show_page(1);
  }
};

// Stands in for a record read from the catalogue, with one mirror. The game is 0 for Fortnite and
// 1 for Roblox.
Build catalogue_build(std::string id, std::int32_t game, std::string season, std::string version) {
  Build b;
  b.id = std::move(id);
  b.game_kind = game;
  b.season_label = std::move(season);
  b.version_name = std::move(version);
  // Reads the fields of b, because the parameters have already been moved from.
  b.title = b.season_label + " " + dot + " " + b.version_name;
  b.platform_label = "Xbox One";
  b.mirrors = {"https://mirror.test/" + b.id + ".xvc"};
  return b;
}

TEST(BrowsePage, FortniteWithTheBuiltInBuildsOnly) {
  BrowseBuiltIns t;
  App& app = *t.app;
  // Entries end with their number of builds. One of the three built-ins is a Fortnite build, so
  // both All and its season show 1.
  EXPECT_EQ(app.browse_page->browse_season_box->items(),
            (std::vector<std::string>{"All  " + dot + "  1", "Chapter 1 " + dot + " Season 0 & 1  " + dot + "  1"}));
  EXPECT_EQ(app.browse_page->browse_season_box->selected_index(), 0);
  EXPECT_EQ(app.browse_page->browse_filter_label->text, "SEASON");
  EXPECT_EQ(count_line(app), "1 build matches");
  auto cards = browse_cards(app);
  ASSERT_EQ(cards.size(), 1u);
  auto texts = browse_texts(*cards[0]);
  EXPECT_TRUE(browse_has(texts, "Compatible"));
  EXPECT_TRUE(browse_has(texts, "02-11-17  " + dot + "  UE4.16-3729133"));
  // The note belongs to catalogue builds, and none are left here.
  EXPECT_FALSE(browse_has(browse_texts(*app.browse_page->browse_list),
                          "Xbox One and Xbox Series packages download to this Xbox, but a console in Developer Mode "
                          "cannot run them yet."));
  auto buttons = browse_buttons(*cards[0]);
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_EQ(buttons[0]->content_text(), "Download");
  EXPECT_TRUE(buttons[0]->is_enabled);
  EXPECT_EQ(app.page_focus[1], app.browse_page->browse_game_tabs[0]);
}

TEST(BrowsePage, RobloxBuiltInsAreInstalled) {
  BrowseBuiltIns t;
  App& app = *t.app;
  app.browse_page->browse_game_tabs[1]->invoke();
  EXPECT_EQ(app.state.game_kind, 1);
  EXPECT_EQ(app.browse_page->browse_filter_label->text, "ERA");
  // The seasons stand in the order of the records, where the 2016 build comes before the 2015 one.
  EXPECT_EQ(app.browse_page->browse_season_box->items(),
            (std::vector<std::string>{"All  " + dot + "  2", "2016 " + dot + " Early  " + dot + "  1",
                                      "2015 " + dot + " Late  " + dot + "  1"}));
  EXPECT_EQ(app.browse_page->browse_game_tabs[1]->look().background, make_brush(palette::accent));
  EXPECT_EQ(app.browse_page->browse_game_tabs[0]->look().background, make_brush(palette::raised));
  auto cards = browse_cards(app);
  ASSERT_EQ(cards.size(), 2u);
  for (auto* card : cards) {
    auto texts = browse_texts(*card);
    EXPECT_TRUE(browse_has(texts, "Compatible"));
    EXPECT_TRUE(browse_has(texts, "Installed"));
    // These two builds have neither a download base nor mirrors, so there is nothing to offer a
    // button for.
    EXPECT_TRUE(browse_buttons(*card).empty());
  }
}

// The search is a substring match that ignores case. The version name is 1.8.1-CL-3729133, so
// "cl-37" finds it, while "Chapter" and "02-11" occur just in the season and the date and find
// nothing.
TEST(BrowsePage, SearchLooksAtVersionNamesOnly) {
  BrowseBuiltIns t;
  App& app = *t.app;
  struct Case {
    const char* search;
    const char* count;
  };
  for (const Case& c : {Case{"cl-37", "1 build matches"}, Case{"CL-3729133", "1 build matches"},
                        Case{"Chapter", "0 builds match"}, Case{"02-11", "0 builds match"},
                        Case{"Season 1", "0 builds match"}, Case{"", "1 build matches"}}) {
    app.browse_page->browse_search_box->set_text(c.search);
    EXPECT_EQ(count_line(app), c.count) << c.search;
    EXPECT_EQ(app.browse_page->browse_clear_button->is_visible(), std::string(c.search) != "") << c.search;
  }
  // The last case left the box empty, which hides Clear, so some text is needed before it can be
  // pressed.
  app.browse_page->browse_search_box->set_text("x");
  browse_buttons(*app.browse_page->browse_clear_button->parent())[0]->invoke();  // Clear
  EXPECT_EQ(app.browse_page->browse_search_box->text(), "");
  EXPECT_FALSE(app.browse_page->browse_clear_button->is_visible());
}

TEST(BrowsePage, SeasonFilterAndGameSwitch) {
  BrowseBuiltIns t;
  App& app = *t.app;
  app.state.builds.push_back(catalogue_build("xbox-xbox_one-2.4.2", 0, "Chapter 1 " + dot + " Season 2", "2.4.2"));
  app.state.builds.push_back(catalogue_build("xbox-xbox_one-2.5", 0, "Chapter 1 " + dot + " Season 2", "2.5"));
  app.state.builds.push_back(catalogue_build("xbox-xbox_series-14.60", 0, "Chapter 2 " + dot + " Season 4", "14.60"));
  // Pushing into the state draws nothing. After this the box holds All and three seasons, with 1,
  // 2 and 1 builds.
  app.browse_page->render_browse();
  EXPECT_EQ(app.browse_page->browse_season_box->items().size(), 4u);
  EXPECT_EQ(count_line(app), "4 builds match");
  // The Developer Mode note shows once, however many catalogue builds.
  auto texts = browse_texts(*app.browse_page->browse_list);
  EXPECT_EQ(std::count(texts.begin(), texts.end(),
                       "Xbox One and Xbox Series packages download to this Xbox, but a console in Developer Mode "
                       "cannot run them yet."),
            1);
  // Entry 0 is All and entry 1 the built-in build's season, so 2 is Season 2 with two builds and 3
  // is Season 4 with one.
  app.browse_page->browse_season_box->set_selected_index(2);
  EXPECT_EQ(app.browse_page->season_index, 2);
  EXPECT_EQ(count_line(app), "2 builds match");
  app.browse_page->browse_season_box->set_selected_index(3);
  EXPECT_EQ(count_line(app), "1 build matches");
  // A season position has no meaning in the other game's list, so the switch goes back to All.
  app.select_game(1);
  EXPECT_EQ(app.browse_page->season_index, 0);
  EXPECT_EQ(app.browse_page->browse_season_box->selected_index(), 0);
  app.select_game(0);
  app.state.builds.resize(3);
  app.browse_page->season_index = 2;  // left from a longer list
  // With one Fortnite season left the valid positions are 0 and 1, so the stale 2 has to fall back
  // to All instead of reaching past the end.
  app.browse_page->render_browse();
  EXPECT_EQ(app.browse_page->season_index, 0);
  EXPECT_EQ(count_line(app), "1 build matches");
}

TEST(BrowsePage, CompatibilityArrivalRedraws) {
  // Holds the reply to the launch request, so the test decides when the compatibility list
  // arrives. It is declared before the launcher because the callback captures it by reference.
  std::function<void(int, std::string)> answer;
  BrowseBuiltIns t([&](Platform& p) {
    p.get_url = [&](std::string, std::function<void(int, std::string)> done) { answer = std::move(done); };
  });
  App& app = *t.app;
  app.state.builds.push_back(catalogue_build("xbox-xbox_one-1.8.1", 0, "Chapter 1 " + dot + " Season 0 & 1", "1.8.1"));
  app.browse_page->render_browse();
  // Card 0 is the built-in build and card 1 the added one. Until a list arrives the added build
  // counts as not compatible.
  EXPECT_TRUE(browse_has(browse_texts(*browse_cards(app)[1]), "Not compatible"));
  ASSERT_TRUE(answer);
  // No render_browse() follows, so the changed label shows that the arrival itself redraws the
  // list.
  answer(200, R"({"fortnite": [{"platforms": ["pc", "xbox_one"], "version": "1.8.1"}]})");
  EXPECT_TRUE(browse_has(browse_texts(*browse_cards(app)[1]), "Compatible"));
}

// Takes one build through a failed start, Retry, Pause, Resume and Cancel. The steps depend on
// each other: the request and drop counts carry on from one to the next.
TEST(BrowseDownload, CardsFollowTheJob) {
  // A mirror that sends its file a byte at a time until let go, so the job's transfer
  // runs for the whole test. It counts the requests and the ones their client dropped,
  // so the test sees the transfer itself stop and start again.
  // (What its handlers read outlives the mirror, which stops them.)
  tavorin::testing::ignore_broken_pipes();
  // Atomic because the mirror's handlers run on the server's threads while the test reads and sets
  // these values.
  std::atomic<bool> let_go{false};
  std::atomic<int> requests{0}, dropped{0};
  tavorin::testing::TestCa ca;
  tavorin::testing::ScriptedServer mirror{ca};
  mirror.http().Get("/held.xvc", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_chunked_content_provider("application/octet-stream", [&](std::size_t, httplib::DataSink& sink) {
      while (!let_go) {
        // A failed write is how the mirror learns that the client has closed the connection.
        // Returning false then ends this response.
        if (!sink.write("p", 1)) {
          ++dropped;
          return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      sink.done();
      return true;
    });
  });
  mirror.start();
  tavorin::testing::TestFolder local;
  BrowseBuiltIns t([&](Platform& p) {
    p.local_folder = local.path();
    // The mirror's certificate comes from the test CA, so the downloader has to accept that CA to
    // connect.
    p.downloader_options.extra_ca_file = ca.ca_file;
  });
  App& app = *t.app;
  app.state.builds.push_back(catalogue_build("xbox-xbox_one-2.4.2", 0, "Chapter 1 " + dot + " Season 2", "2.4.2"));
  // A mirror that refuses the connection: the job starts, then fails on its own.
  app.state.builds.back().mirrors = {"https://127.0.0.1:9/x.xvc"};
  app.browse_page->render_browse();
  browse_buttons(*browse_cards(app)[1])[0]->invoke();
  EXPECT_EQ(app.download_job->build_id, "xbox-xbox_one-2.4.2");
  // Waits for the failure to come through the loop. With 5000 rounds of at least 2 ms it gives up
  // after 10 seconds or a little more, and an empty build_id means no job is current.
  for (int i = 0; i < 5000 && !app.download_job->build_id.empty(); ++i) {
    t.loop.run_once(services::Clock::now());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(app.download_job->build_id, "");
  // The failed id outlives the job, which is how the card knows to offer Retry.
  EXPECT_EQ(app.download_job->failed_id, "xbox-xbox_one-2.4.2");

  // The job runs: the other card's Download is disabled, this one shows its bar.
  app.state.builds.back().mirrors = {mirror.origin("127.0.0.1") + "/held.xvc"};
  // The page is not redrawn after the mirrors change, so Retry has to take the new address from
  // the state.
  browse_buttons(*browse_cards(app)[1])[0]->invoke();  // Retry
  ASSERT_NE(app.download_job->transfer, nullptr);
  // Waits until the request is in, so that Pause below meets a transfer that is really under way.
  ASSERT_TRUE(t.pump_until([&] { return requests.load() == 1; })) << "the transfer never asked the mirror";
  EXPECT_FALSE(browse_buttons(*browse_cards(app)[0])[0]->is_enabled);
  auto running = browse_buttons(*browse_cards(app)[1]);
  ASSERT_EQ(running.size(), 2u);
  EXPECT_EQ(running[0]->content_text(), "Pause");
  EXPECT_EQ(running[1]->content_text(), "Cancel");
  ASSERT_NE(app.browse_page->download_bar, nullptr);
  EXPECT_NE(app.browse_page->download_label, nullptr);
  EXPECT_NE(app.browse_page->download_speed_label, nullptr);
  // The same job also shows outside Browse, in the Library count and on the status line.
  EXPECT_EQ(app.library_page->library_downloading_value->text, "1");
  EXPECT_EQ(app.status_side_text->text, "1 job(s) running");

  running[0]->invoke();  // Pause
  EXPECT_TRUE(app.download_job->paused);
  // The paused flag is set at once, but the drop shows later, when the mirror's next write fails.
  // The request count staying at 1 means the job did not connect again.
  EXPECT_TRUE(t.pump_until([&] { return dropped.load() == 1; })) << "the transfer went on after Pause";
  EXPECT_EQ(requests.load(), 1);
  auto paused = browse_cards(app)[1];
  EXPECT_TRUE(browse_has(browse_texts(*paused), "Paused"));
  auto buttons = browse_buttons(*paused);
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0]->content_text(), "Resume");
  buttons[0]->invoke();
  EXPECT_FALSE(app.download_job->paused);
  // Resume reached the transfer too: it asks the mirror again.
  EXPECT_TRUE(t.pump_until([&] { return requests.load() == 2; })) << "the transfer stayed held after Resume";
  browse_buttons(*browse_cards(app)[1])[1]->invoke();  // Cancel
  EXPECT_TRUE(app.download_job->cancelled);
  // Cancel sets its flag at once, while the job ends when the loop has handled the transfer's
  // stop.
  ASSERT_TRUE(t.pump_until([&] { return app.download_job->build_id.empty(); }));
  EXPECT_EQ(app.status_text->text, "Download cancelled. Download again to continue where it stopped.");
  // A cancelled job is not a failed one, so no failed id is left behind.
  EXPECT_TRUE(app.download_job->failed_id.empty());

  // Without a current transfer Pause does nothing.
  app.download_job->pause();
  EXPECT_FALSE(app.download_job->paused);
  // Releases a handler that may still be in its write loop, so the mirror can stop.
  let_go = true;
}

// Sets the failed state by hand, without a transfer. A failure about free space gets its own
// advice and the other one gets the general line, and the card shows the failure text beside
// either.
TEST(BrowseDownload, AFailedDownloadOffersRetry) {
  struct Case {
    const char* failure;
    const char* line;
  };
  const Case cases[] = {
      {"This build needs 2.0 GB and this Xbox has 1.0 GB free.", "Not enough storage. Free space on the console, then retry."},
      {"No download mirror answered.", "Download failed. Retry to resume where it stopped."},
  };
  for (const Case& c : cases) {
    BrowseBuiltIns t;
    App& app = *t.app;
    app.download_job->failed_id = "1.8.1";
    app.download_job->failure = c.failure;
    app.browse_page->render_browse();
    auto card = browse_cards(app)[0];
    EXPECT_EQ(browse_buttons(*card)[0]->content_text(), "Retry");
    auto texts = browse_texts(*card);
    EXPECT_TRUE(browse_has(texts, c.line)) << c.failure;
    EXPECT_TRUE(browse_has(texts, c.failure));
  }
}

TEST(BrowsePage, ReloadRedrawsWithoutReadingTheFileAgain) {
  LaunchedApp t;
  App& app = *t.app;
  app.show_page(1);
  const auto before = app.state.builds.size();
  // Launching leaves the same kind of message, so it is cleared to make sure the text below comes
  // from Reload.
  app.set_status("");
  // The buttons in this row are the two game tabs and then Reload.
  browse_buttons(*app.browse_page->browse_game_tabs[0]->parent())[2]->invoke();  // Reload
  EXPECT_EQ(app.state.builds.size(), before);
  EXPECT_EQ(app.status_text->text, "Catalogue loaded: " + count_text(static_cast<std::int64_t>(before), "build"));
}

TEST(BrowsePage, ProgressBarStartsEmpty) {
  LaunchedApp t;
  auto bar = t.app->browse_page->make_progress_bar();
  EXPECT_EQ(bar->height, 14);
  ASSERT_EQ(bar->columns.size(), 2u);
  // Star columns share the width by weight, so 0.0001 against 1 gives the first column about a
  // hundredth of a percent, which looks empty.
  EXPECT_EQ(bar->columns[0].value, 0.0001);
  EXPECT_EQ(bar->columns[1].value, 1);
  EXPECT_EQ(bar->columns[0].unit, ui::GridUnit::star);
  ASSERT_EQ(bar->children().size(), 2u);
  // The first child spans both columns as the track, and the accent-coloured one after it is the
  // fill.
  EXPECT_EQ(bar->children()[0]->grid_column_span, 2);
  EXPECT_EQ(static_cast<ui::Border*>(bar->children()[1].get())->background, make_brush(palette::accent));
}

}  // namespace
}  // namespace tavorin::launcher
