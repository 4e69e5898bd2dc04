/*
 * Drives the launcher's shell: its start, page changes, shoulder and back keys, status line and
 * link, and its closing while work is pending. The choices for shoulder and back keys are made by
 * plain functions of a state struct, so these are run through tables first, and then a few real
 * key presses show that the running launcher fills that state in correctly. The closing test needs
 * more around it: a fixture keeps the UI loop and HTTP client alive after the application object
 * is destroyed, and each case starts work, destroys the launcher, lets the awaited event arrive
 * and checks that nothing came of it.
 */
#include "launcher/app.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "launcher_harness.hpp"
#include "servers/site/site.hpp"
#include "services/account/vault.hpp"
#include "stub_engine.hpp"
#include "test_folder.hpp"
#include "tls_fixture.hpp"

namespace tavorin::launcher {
namespace {

using testing::LaunchedApp;
using ui::Key;

TEST(LauncherStart, ShowsMyBuildsWithFortniteChosen) {
  LaunchedApp t;
  App& app = *t.app;
  ASSERT_TRUE(app.launched());
  EXPECT_EQ(app.page_index, 0);
  EXPECT_TRUE(app.pages[0]->is_visible());
  for (int i = 1; i < 4; ++i) EXPECT_FALSE(app.pages[static_cast<std::size_t>(i)]->is_visible());
  // Focus starts on the sidebar entry of the page shown, so a pad works without any first move.
  EXPECT_EQ(t.window.focused(), app.nav_buttons[0]);
  EXPECT_EQ(app.nav_buttons[0]->look().background, make_brush(palette::accent));
  EXPECT_EQ(app.nav_markers[0]->background, make_brush(palette::highlight));
  EXPECT_EQ(app.nav_buttons[1]->look().foreground, make_brush(palette::muted));
  EXPECT_EQ(app.game_markers[0]->background, make_brush(palette::highlight));
  EXPECT_EQ(app.game_markers[1]->background, make_brush(palette::clear));
  EXPECT_EQ(app.version_text->text, "TAVORIN 1.0.0");
  EXPECT_EQ(t.window.resources().text("ContentControlThemeFontFamily")->c_str(), std::string(launcher_font));
  EXPECT_EQ(app.root_grid->children().size(), 3u);  // shell, setup guide, game page
  // The guide is part of the tree from the start and merely hidden, which is why it counts among
  // the three children above.
  EXPECT_FALSE(app.setup_guide->setup_root->is_visible());
}

TEST(LauncherStart, ALaterLaunchOnlyActivatesTheWindow) {
  LaunchedApp t;
  ui::Element* first = t.window.content();
  // The harness has launched the application once already. The content being the same element
  // afterwards means the tree was not built a second time.
  t.app->OnLaunched("again");
  EXPECT_EQ(t.window.content(), first);
}

// When the start fails, the window holds a single text and no shell, and launched() stays false.
// The text is a fixed opening followed by the reason.
TEST(LauncherStart, AFailedLaunchShowsOnlyItsText) {
  tavorin::testing::TestFolder folder;
  struct Case {
    const char* name;
    const char* config;  // nullptr: no file
    bool http_fails;
    const char* text;
  };
  const Case cases[] = {
      {"the HTTP client cannot be made", nullptr, true, "Tavorin could not start: no network stack"},
      {"the configuration is broken", "{\"account_service\": \"ftp://example.test/\"}", false,
       "Tavorin could not start: the launcher setting \"account_service\" must start with https:// "
       "(or http:// on this machine's loopback): \"ftp://example.test/\""},
  };
  for (const Case& c : cases) {
    // The first case leaves this path without a file. A missing configuration is not an error, so
    // the only reason reported there is the HTTP client's.
    auto config = folder.path() / (std::string(c.name) + ".json");
    if (c.config) std::ofstream(config) << c.config;
    // Throws in the first case, and the exception's text ends up on the screen. In the second it
    // returns no client, and the launch fails because of the configuration.
    auto make_client = [fails = c.http_fails](services::PostToUi) -> std::shared_ptr<services::HttpClient> {
      if (fails) throw std::runtime_error("no network stack");
      return nullptr;
    };
    LaunchedApp t(config, make_client);
    EXPECT_FALSE(t.app->launched()) << c.name;
    auto* text = dynamic_cast<ui::TextBlock*>(t.window.content());
    ASSERT_NE(text, nullptr) << c.name;
    EXPECT_TRUE(text->children().empty());
    EXPECT_EQ(text->text, c.text) << c.name;
    EXPECT_EQ(text->font_size, 24);
    EXPECT_EQ(text->foreground, make_brush(palette::white));
  }
}

TEST(LauncherShoulders, CycleThePagesBothWays) {
  struct Case {
    int from;
    Key key;
    // -1 means that the key leaves the page as it is.
    int to;
  };
  // The four pages form a ring: left from 0 gives 3 and right from 3 gives 0. Any other key, here
  // X, gives -1.
  for (const Case& c : {Case{0, Key::gamepad_left_shoulder, 3}, Case{3, Key::gamepad_right_shoulder, 0},
                        Case{1, Key::gamepad_right_shoulder, 2}, Case{2, Key::gamepad_left_shoulder, 1},
                        Case{1, Key::gamepad_x, -1}}) {
    // The fields in order are whether the engine runs, whether the shell is visible, whether the
    // remove dialog is open, and the current page. This is the one state in which the shoulders
    // work: no engine, shell visible, no dialog.
    EXPECT_EQ(shoulder_page({false, true, false, c.from}, c.key), c.to) << c.from;
  }
  LaunchedApp t;
  EXPECT_TRUE(t.press(Key::gamepad_left_shoulder));
  EXPECT_EQ(t.app->page_index, 3);
  EXPECT_TRUE(t.press(Key::gamepad_right_shoulder));
  EXPECT_EQ(t.app->page_index, 0);
  EXPECT_TRUE(t.app->pages[0]->is_visible());
}

TEST(LauncherShoulders, AreIgnoredWhileSomethingCoversTheShell) {
  struct Case {
    const char* name;
    ShoulderState state;
  };
  // Each row departs from the working state in one field only, so each condition is shown to be
  // enough by itself to block both keys.
  for (const Case& c : {Case{"the engine runs", {true, true, false, 1}},
                        Case{"the wizard or the game page is up", {false, false, false, 1}},
                        Case{"the remove dialog is open", {false, true, true, 1}}}) {
    EXPECT_EQ(shoulder_page(c.state, Key::gamepad_left_shoulder), -1) << c.name;
    EXPECT_EQ(shoulder_page(c.state, Key::gamepad_right_shoulder), -1) << c.name;
  }
  LaunchedApp t;
  // The flag is set by hand and no dialog is drawn, so what is tested is that the launcher passes
  // it into the shoulder state. It is cleared again below so that the wizard is the only cover
  // left.
  t.app->library_page->remove_dialog_open = true;
  EXPECT_FALSE(t.press(Key::gamepad_right_shoulder));
  EXPECT_EQ(t.app->page_index, 0);
  t.app->library_page->remove_dialog_open = false;
  t.app->setup_guide->setup_go(0);
  t.press(Key::gamepad_right_shoulder);
  EXPECT_EQ(t.app->page_index, 0);
}

TEST(LauncherBack, DecidesByTheFirstMatchingCase) {
  struct Case {
    const char* name;
    BackState state;
    BackAction action;
  };
  // Builds a state with the engine running, in which the shell is hidden. The fields of the wizard
  // and the page keep their defaults.
  auto running = [](bool friends, bool joining, bool in_game, bool ended) {
    BackState s;
    s.engine_running = true;
    s.friends_panel_visible = friends;
    s.online_joining = joining;
    s.in_game = in_game;
    s.match_end_visible = ended;
    s.shell_visible = false;
    return s;
  };
  auto shell = [](bool setup, int step, bool shell_visible, int page) {
    BackState s;
    s.setup_visible = setup;
    s.setup_step = step;
    s.shell_visible = shell_visible;
    s.page_index = page;
    return s;
  };
  // The engine rows go from the highest priority to the lowest and leave lower flags set, so they
  // show which case wins. With all four flags set the friends panel is closed first; without the
  // panel, the join is cancelled. A lobby, where in_game is false, closes the game even with the
  // match-end flag set.
  const Case cases[] = {
      {"friends panel over everything", running(true, true, true, true), BackAction::close_friends_panel},
      {"a join in progress", running(false, true, true, true), BackAction::cancel_join},
      {"the lobby", running(false, false, false, true), BackAction::close_game},
      {"the match has ended", running(false, false, true, true), BackAction::leave_game},
      {"a running match", running(false, false, true, false), BackAction::toggle_pause},
      {"wizard at a later step", shell(true, 2, false, 3), BackAction::setup_step_back},
      {"wizard at its first step", shell(true, 0, false, 3), BackAction::nothing},
      {"another page", shell(false, -1, true, 2), BackAction::show_first_page},
      {"My builds", shell(false, -1, true, 0), BackAction::nothing},
      {"the game page without the engine", shell(false, -1, false, 2), BackAction::nothing},
  };
  // The wizard rows carry page 3 on purpose. At step 0 the answer is still "nothing", so an open
  // wizard keeps B from changing the page behind it.
  for (const Case& c : cases) EXPECT_EQ(decide_back(c.state), c.action) << c.name;
}

TEST(LauncherBack, BOnAPageShowsMyBuildsAndPausesAMatch) {
  LaunchedApp t;
  App& app = *t.app;
  app.show_page(2);
  EXPECT_TRUE(t.press(Key::gamepad_b));
  EXPECT_EQ(app.page_index, 0);
  // On the first page B has nowhere to go, yet the press still counts as handled.
  EXPECT_TRUE(t.press(Key::gamepad_b));
  EXPECT_EQ(app.page_index, 0);
  // The flags are set directly instead of starting an engine; they are enough for the back
  // decision to choose the pause toggle.
  app.game->engine_running = true;
  app.game->in_game = true;
  t.press(Key::gamepad_b);
  EXPECT_TRUE(app.game->paused);
  t.press(Key::gamepad_b);
  EXPECT_FALSE(app.game->paused);
}

TEST(LauncherNavigation, ChoosingAGameKeepsThePage) {
  LaunchedApp t;
  App& app = *t.app;
  app.show_page(1);
  app.select_game(1);
  EXPECT_EQ(app.state.game_kind, 1);
  EXPECT_EQ(app.page_index, 1);
  EXPECT_EQ(app.game_markers[1]->background, make_brush(palette::highlight));
  EXPECT_EQ(app.game_markers[0]->background, make_brush(palette::clear));
  // Indexes past either end, 4 and -1, are ignored, and the page chosen earlier stays.
  app.show_page(4);
  app.show_page(-1);
  EXPECT_EQ(app.page_index, 1);
  // Pressing a sidebar entry shows its page.
  app.nav_buttons[3]->invoke();
  EXPECT_EQ(app.page_index, 3);
}

TEST(LauncherNavigation, StatusLineKeepsTheLatestText) {
  LaunchedApp t;
  t.app->set_status("The game closed.");
  t.app->set_status("Setup finished.");
  EXPECT_EQ(t.app->status_text->text, "Setup finished.");
  // The status is held to one line and cut with an ellipsis, so a long message cannot push the
  // layout around.
  EXPECT_EQ(t.app->status_text->text_trimming, ui::TextTrimming::character_ellipsis);
  EXPECT_EQ(t.app->status_text->text_wrapping, ui::TextWrapping::no_wrap);
}

TEST(LauncherNavigation, TheCommunityButtonOpensTheConfiguredLink) {
  tavorin::testing::TestFolder folder;
  auto config = folder.path() / "launcher-config.json";
  std::ofstream(config) << R"({"community_link": "https://chat.example.test/invite/tavorin"})";
  LaunchedApp t(config);
  t.app->open_community_link();
  ASSERT_EQ(t.links.launched().size(), 1u);
  // The link harness records what would be opened, so the test compares the address without
  // leaving the process.
  EXPECT_EQ(t.links.launched()[0], "https://chat.example.test/invite/tavorin");
}


// The launcher as the program holds it: the program owns the HTTP client, which
// outlives the application object, and the UI loop goes on after the application
// object has gone, so answers, progress events and timers still arrive. Behind it: an
// account service whose sign-in answers are held until let go, a paced download site
// and the stand-in engine.
struct ClosedMidway {
  tavorin::testing::TestCa ca;
  tavorin::testing::ScriptedServer account{ca};
  tavorin::testing::Gate sign_in_held;
  tavorin::testing::TempFolder site_root, local, config_folder;
  site::Site site;
  std::string vault_file = local.file("credentials.json");
  // Points at state inside the loaded engine library, which is not owned here. It stays null if
  // the library or its symbol cannot be found.
  tavorin::testing::StubEngine* stub = nullptr;
  // The client is owned here and not by the launcher, so its answers can still arrive once the
  // launcher has gone.
  std::unique_ptr<services::HttpClient> http;
  std::unique_ptr<LaunchedApp> t;

  ClosedMidway() {
    account.http().Post("/api/v1/auth/login", [this](const httplib::Request&, httplib::Response& res) {
      // Blocks the server's thread, not the UI thread, so the test can go on and close the
      // launcher while the answer is held.
      sign_in_held.wait();
      res.set_content(R"({"access":"a1","refresh":"r1","username":"ada"})", "application/json");
    });
    account.start();
    site::SiteOptions options;
    options.certificate_file = ca.certificate_file;
    options.key_file = ca.key_file;
    options.root = site_root.path();
    // At 1 MiB a second the 4 MiB file below takes about four seconds, which leaves time to close
    // the launcher in the middle of the transfer.
    options.bytes_per_second = 1u << 20;
    auto port = site.start(options);
    if (!port) throw std::runtime_error(port.error());
    const std::string origin = "https://127.0.0.1:" + std::to_string(*port);
    std::filesystem::create_directories(site_root.path() / "gamefiles" / "1.8.1");
    std::ofstream(site_root.path() / "gamefiles" / "1.8.1" / "manifest.json")
        << R"({"files":[{"name":"big.pak","size":)" << (4u << 20) << "}]}";
    std::ofstream(site_root.path() / "gamefiles" / "1.8.1" / "big.pak", std::ios::binary) << std::string(4u << 20, 'b');
    const std::string config = config_folder.file("launcher-config.json");
    std::ofstream(config) << nlohmann::json{{"account_service", account.origin() + "/"}, {"download_site", origin + "/"}}.dump();

    // The launcher loads the stand-in engine by the same name, so both see one state.
    if (void* module = dlopen(TAVORIN_STUB_ENGINE, RTLD_NOW | RTLD_LOCAL)) {
      auto state = reinterpret_cast<tavorin::testing::StubEngine* (*)()>(dlsym(module, "tavorin_stub_engine_state"));
      if (state) stub = state();
    }
    // The library's state belongs to the process and outlives a single case, so calls recorded by
    // an earlier case are cleared here.
    if (stub) stub->reset();
    auto make_client = [this](services::PostToUi post) {
      services::HttpOptions http_options;
      http_options.extra_ca_file = ca.ca_file;
      http = std::make_unique<services::HttpClient>(std::move(post), http_options);
      // Shared without ownership, as the program shares its own client.
      return std::shared_ptr<services::HttpClient>(std::shared_ptr<void>(), http.get());
    };
    t = std::make_unique<LaunchedApp>(config, make_client, [this](Platform& p) {
      p.local_folder = local.path();
      p.open_vault = services::file_vault_at(vault_file);
      p.downloader_options.extra_ca_file = ca.ca_file;
      p.engine_library = TAVORIN_STUB_ENGINE;
      p.host_drives_frames = true;
      // The builds' files only: the start-up's other documents stay unanswered, so the
      // one answer a case waits for is the only work that reaches the UI thread.
      p.get_url = [this](std::string url, std::function<void(int, std::string)> done) {
        // Returns without calling `done`, so such a request simply never completes.
        if (url.find("/gamefiles/") == std::string::npos) return;
        http->send({"GET", std::move(url)}, [done = std::move(done)](services::HttpAnswer a) {
          // A transport failure is passed on as status 0, which no HTTP answer carries.
          done(a.failure ? 0 : a.status, std::move(a.body));
        });
      };
    });
  }
  ~ClosedMidway() {
    // The order matters: the launcher goes first, then the client, and the harness last, since it
    // owns the loop to which the client's answers are posted. After a test that has already closed
    // the launcher, the first step does nothing.
    t->app.reset();
    http.reset();
    t.reset();
  }

  // The visible button of that label under `root`.
  static ui::Button* button(ui::Element& root, const std::string& label) {
    // Searches depth first in child order and gives the first match, or null when there is none,
    // so callers check the result before pressing it.
    for (const auto& child : root.children()) {
      if (auto* b = dynamic_cast<ui::Button*>(child.get()); b && b->is_visible() && b->content_text() == label) return b;
      if (auto* found = button(*child, label)) return found;
    }
    return nullptr;
  }
  // Waits, without running the UI thread, until work for it has been posted.
  bool posted_for_ui() {
    // Gives up after 20 seconds, so work that never arrives fails the test instead of hanging it.
    // The posted work is only counted and stays in the queue.
    const auto deadline = services::Clock::now() + std::chrono::seconds(20);
    while (t->loop.dispatcher().pending() == 0) {
      if (services::Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
};

TEST(LauncherClose, NothingResumesIntoALauncherThatHasGone) {
  // The launcher closes while Play waits before the engine's start, while a sign-in
  // waits for its answer and while a download transfers; what each waited for
  // arrives afterwards and finds nothing to resume. (Under AddressSanitizer a
  // resumption into the freed pages, or a task never freed, fails the test.)
  struct Case {
    const char* name;
    std::function<void(ClosedMidway&)> begin;    // with the launcher open
    std::function<void(ClosedMidway&)> arrive;   // after it has gone
    std::function<void(ClosedMidway&)> check;
  };
  const Case cases[] = {
      {"Play's wait",
       [](ClosedMidway& c) {
         App& app = *c.t->app;
         ASSERT_TRUE(app.settings_page);
         // The installed flag and the build's folder stand in for a finished download, so that
         // drawing the library offers a Play button.
         ASSERT_TRUE(c.t->settings.set("installed:1.8.1", true));
         std::filesystem::create_directories(c.local.path() / "builds" / "1.8.1");
         app.library_page->render_library();
         ui::Button* play = ClosedMidway::button(*app.library_page->library_list, "Play");
         ASSERT_NE(play, nullptr);
         play->invoke();
         // The game page is already up, but the engine's start is still waiting on the loop. The
         // launcher is closed in that gap.
         ASSERT_TRUE(app.game->game_page->is_visible());
       },
       [](ClosedMidway& c) { c.t->loop.run_once(services::Clock::now() + std::chrono::seconds(1)); },
       [](ClosedMidway& c) {
         ASSERT_NE(c.stub, nullptr);
         EXPECT_EQ(std::count(c.stub->calls.begin(), c.stub->calls.end(), "start"), 0);
       }},
      {"a sign-in",
       [](ClosedMidway& c) {
         App& app = *c.t->app;
         app.account_page->account_user_box->set_text("ada");
         app.account_page->account_password_box->set_password("correct horse");
         app.account_page->sign_in_button->invoke();
         ASSERT_EQ(app.status_text->text, "Signing in...");
       },
       [](ClosedMidway& c) {
         // Opened only now, so the answer is certain to arrive after the launcher was destroyed.
         // Waiting for it to be posted and then running it puts the late handler through its paces
         // on this thread.
         c.sign_in_held.open();
         ASSERT_TRUE(c.posted_for_ui());
         c.t->loop.dispatcher().run_pending();
       },
       [](ClosedMidway& c) {
         // The answer reached no session: nothing was stored.
         services::FileVault vault(c.vault_file);
         auto stored = vault.find_all_by_resource(services::credential_resource);
         // A vault that cannot be read and one without entries both count as nothing stored.
         EXPECT_TRUE(!stored || stored->empty());
       }},
      {"a download",
       [](ClosedMidway& c) {
         App& app = *c.t->app;
         app.show_page(1);
         ui::Button* download = ClosedMidway::button(*app.browse_page->browse_list, "Download");
         ASSERT_NE(download, nullptr);
         download->invoke();
         const auto file = c.local.path() / "builds" / "1.8.1" / "big.pak";
         ASSERT_TRUE(c.t->pump_until([&] {
           std::error_code absent;
           // Both checks are needed: while the file is missing, file_size returns the largest
           // value of its type, which is above zero, and only the error code tells the two apart.
           return std::filesystem::file_size(file, absent) > 0 && !absent;
         }));
         // A progress event waits for the UI thread when the launcher goes.
         ASSERT_TRUE(c.posted_for_ui());
       },
       [](ClosedMidway& c) { c.t->loop.run_once(services::Clock::now()); },
       [](ClosedMidway& c) {
         // The flag is written for a complete build only; were it set here, the next start would
         // offer to play a partial one.
         EXPECT_FALSE(c.t->settings.boolean("installed:1.8.1").value_or(false));
         EXPECT_LT(std::filesystem::file_size(c.local.path() / "builds" / "1.8.1" / "big.pak"), 4u << 20)
             << "the transfer stopped with the launcher";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClosedMidway closing;
    c.begin(closing);
    // A fatal assertion inside a lambda leaves only that lambda, so the test has to ask for it
    // here before going on with a half-prepared case.
    if (HasFatalFailure()) return;
    // Destroys the application object alone. The loop, window and settings in the harness stay, so
    // `arrive` still has a UI thread to run on.
    closing.t->app.reset();
    c.arrive(closing);
    if (HasFatalFailure()) return;
    c.check(closing);
  }
}

}  // namespace
}  // namespace tavorin::launcher
