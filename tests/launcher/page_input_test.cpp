// The launcher used with keys, clicks and the wheel, headless: clicks land on what is
// drawn, pages scroll, short windows keep every part apart, and the pad's directions
// stay within a page.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "account_service_fixture.hpp"
#include "launcher/app.hpp"
#include "launcher/download_job.hpp"
#include "launcher/settings_page.hpp"
#include "launcher_harness.hpp"
#include "test_folder.hpp"

namespace tavorin::launcher {
namespace {

using testing::LaunchedApp;

ui::Point middle_of(const ui::Element& e) {
  const ui::Rect& r = e.window_bounds();
  return {r.x + r.width / 2, r.y + r.height / 2};
}

void click_at(LaunchedApp& t, ui::Point at) {
  t.window.pointer_move(at);
  t.window.pointer_press(at);
  t.window.pointer_release(at);
  t.window.update_layout();
}

// Wholly inside what is drawn (no clip above it cuts any of it).
bool fully_shown(const ui::Element& e) {
  return e.is_shown() && e.render_size().height > 0 && e.visible_bounds() == e.window_bounds();
}

// The page's scroll viewer (the one child of a page made by the style kit).
ui::ScrollViewer& page_viewer(App& app, int page) {
  return dynamic_cast<ui::ScrollViewer&>(*app.pages[static_cast<std::size_t>(page)]->children()[0]);
}

// The last shown text of a panel, in tree order.
const ui::TextBlock* last_text(const ui::Element& root) {
  const ui::TextBlock* last = nullptr;
  std::function<void(const ui::Element&)> walk = [&](const ui::Element& e) {
    if (!e.is_visible()) return;
    if (auto* t = dynamic_cast<const ui::TextBlock*>(&e); t && !t->text.empty()) last = t;
    for (const auto& child : e.children()) walk(*child);
  };
  walk(root);
  return last;
}

TEST(LauncherPointer, AClickOnATabNeverPressesAnOptionScrolledBehindIt) {
  LaunchedApp t;
  App& app = *t.app;
  SettingsPage& settings = *app.settings_page;
  app.show_page(3);
  t.window.update_layout();
  click_at(t, middle_of(*settings.settings_tab_buttons[1]));
  ASSERT_EQ(settings.settings_tab, 1);
  ASSERT_EQ(t.window.focused(), settings.settings_tab_buttons[1]);
  // Down through the tab's options until one of them lies, scrolled away, under the
  // Launcher tab.
  const ui::Point launcher_tab = middle_of(*settings.settings_tab_buttons[0]);
  bool option_behind = false;
  std::function<void(const ui::Element&)> walk = [&](const ui::Element& e) {
    if (!e.is_visible()) return;
    if (dynamic_cast<const ui::Button*>(&e) && e.window_bounds().contains(launcher_tab)) option_behind = true;
    for (const auto& child : e.children()) walk(*child);
  };
  for (int i = 0; i < 40 && !option_behind; ++i) {
    t.press(ui::Key::down);
    walk(*settings.settings_tab_panels[1]);
  }
  ASSERT_GT(page_viewer(app, 3).vertical_offset(), 0);
  ASSERT_TRUE(option_behind);
  const GameSettings options_before = settings.game_settings;
  const std::string status_before = app.status_text->text;

  click_at(t, launcher_tab);
  EXPECT_EQ(settings.settings_tab, 0);
  EXPECT_EQ(settings.game_settings, options_before);
  EXPECT_EQ(app.status_text->text, status_before);
}

// A launcher with everything a button that starts something needs: a local folder, the
// stand-in engine, the account service on loopback, and a window clock the test steps.
struct DoubleClickRig {
  tavorin::testing::TestFolder local;
  tavorin::testing::TempFolder config_folder;
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
  std::unique_ptr<LaunchedApp> t;

  DoubleClickRig(const tavorin::testing::AccountService& service, const std::string& mirror_ca_file) {
    const std::string config = config_folder.file("launcher-config.json");
    std::ofstream(config) << nlohmann::json{{"account_service", service.origin() + "/"}}.dump();
    auto make_client = [ca = service.ca().ca_file](services::PostToUi post) {
      services::HttpOptions options;
      options.extra_ca_file = ca;
      return std::make_shared<services::HttpClient>(std::move(post), std::move(options));
    };
    t = std::make_unique<LaunchedApp>(config, make_client, [&](Platform& p) {
      p.local_folder = local.path();
      p.open_vault = services::file_vault_at(config_folder.file("credentials.json"));
      p.downloader_options.extra_ca_file = mirror_ca_file;
      p.engine_library = TAVORIN_STUB_ENGINE;
      p.read_gamepad = [] { return std::optional<GamepadReading>(); };
      p.monotonic_seconds = [] { return 100.0; };
      p.seconds_since_start = [] { return std::int64_t{5000}; };
      p.host_drives_frames = true;
    });
    t->window.set_time_source([this] { return now; });
  }
  App& app() { return *t->app; }
  void click(ui::Point at) {
    t->window.pointer_move(at);
    t->window.pointer_press(at);
    t->window.pointer_release(at);
    t->window.update_layout();
  }
};

// A catalogue build on Browse (its package at `mirror`), and its card's first button.
ui::Button* double_click_browse_button(DoubleClickRig& rig, const std::string& mirror) {
  App& app = rig.app();
  Build b;
  b.id = "xbox-xbox_one-2.4.2";
  b.game_kind = 0;
  b.season_label = "Chapter 1 Season 2";
  b.version_name = "2.4.2";
  b.title = "Chapter 1 Season 2 2.4.2";
  b.platform_label = "Xbox One";
  b.mirrors = {mirror};
  app.state.builds.resize(3);
  app.state.builds.push_back(b);
  app.show_page(1);
  rig.t->window.update_layout();
  std::vector<ui::Button*> buttons;
  std::function<void(ui::Element&)> walk = [&](ui::Element& e) {
    if (auto* button = dynamic_cast<ui::Button*>(&e)) buttons.push_back(button);
    for (const auto& child : e.children()) walk(*child);
  };
  // The list's last card is the catalogue build's.
  ui::Element* card = nullptr;
  for (const auto& child : app.browse_page->browse_list->children()) {
    if (dynamic_cast<ui::Border*>(child.get()) && !child->children().empty()) card = child.get();
  }
  if (!card) return nullptr;
  walk(*card);
  return buttons.empty() ? nullptr : buttons.front();
}

// A double-click on a button that starts something, its second press 80 ms after the
// first at the same point: it takes only the first click's action, never that of the
// control the first click put (or enabled again) under the pointer.
TEST(LauncherPointer, ADoubleClickTakesOnlyTheFirstClicksAction) {
  tavorin::testing::AccountService service(tavorin::testing::Backend::sqlite);
  // A mirror that holds its answer until the test ends: a job's transfer waits on it.
  tavorin::testing::TestCa mirror_ca;
  tavorin::testing::ScriptedServer mirror{mirror_ca};
  tavorin::testing::Gate gate;
  mirror.http().Get("/held.xvc", [&](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("package", "application/octet-stream");
  });
  mirror.start();
  const std::string held = mirror.origin("127.0.0.1") + "/held.xvc";
  struct Case {
    const char* button;
    std::function<ui::Button*(DoubleClickRig&)> arrange;
    // Lets what the first click started reach the page (an answer, the game's start).
    std::function<void(DoubleClickRig&)> settle;
    std::function<void(DoubleClickRig&)> check;
  };
  auto no_transfer_stopped = [](DoubleClickRig& rig) {
    DownloadJob& job = *rig.app().download_job;
    EXPECT_EQ(job.build_id, "xbox-xbox_one-2.4.2");
    EXPECT_FALSE(job.cancelled);
    EXPECT_FALSE(job.paused);
  };
  auto form = [](const char* name, const char* password, bool create) {
    return [name, password, create](DoubleClickRig& rig) -> ui::Button* {
      App& app = rig.app();
      app.show_page(2);
      app.account_page->account_user_box->set_text(name);
      app.account_page->account_password_box->set_password(password);
      rig.t->window.update_layout();
      return create ? app.account_page->create_account_button : app.account_page->sign_in_button;
    };
  };
  auto answered = [](DoubleClickRig& rig) {
    ASSERT_TRUE(rig.t->pump_until([&] { return !rig.app().account_page->auth_busy; }));
  };
  const Case cases[] = {
      {"Download", [&](DoubleClickRig& rig) { return double_click_browse_button(rig, held); }, nullptr,
       no_transfer_stopped},
      {"Retry",
       [&](DoubleClickRig& rig) {
         rig.app().download_job->failed_id = "xbox-xbox_one-2.4.2";
         rig.app().download_job->failure = "No download mirror answered.";
         return double_click_browse_button(rig, held);
       },
       nullptr, no_transfer_stopped},
      {"Resume",
       [&](DoubleClickRig& rig) -> ui::Button* {
         // A running transfer, paused.
         ui::Button* download = double_click_browse_button(rig, held);
         if (!download) return nullptr;
         download->invoke();
         if (!rig.app().download_job->transfer) return nullptr;
         ui::Button* pause = double_click_browse_button(rig, held);
         if (!pause || pause->content_text() != "Pause") return nullptr;
         pause->invoke();
         rig.t->window.update_layout();
         return double_click_browse_button(rig, held);
       },
       nullptr, no_transfer_stopped},
      {"Play",
       [](DoubleClickRig& rig) -> ui::Button* {
         App& app = rig.app();
         std::filesystem::create_directories(rig.local.path() / "builds" / "roblox-xbox-2016");
         app.show_page(0);
         app.select_game(1);
         rig.t->window.update_layout();
         return dynamic_cast<ui::Button*>(app.page_focus[0]);
       },
       [](DoubleClickRig& rig) {
         // Through the start's short wait to the lobby screen.
         rig.t->loop.run_once(services::Clock::now() + std::chrono::milliseconds(200));
         rig.app().game->drive_frame();
         rig.t->window.update_layout();
         ASSERT_TRUE(rig.app().game->engine_running);
       },
       [](DoubleClickRig& rig) {
         EXPECT_TRUE(rig.app().game->engine_running);
         EXPECT_FALSE(rig.app().game->in_game) << "the lobby's Play started a match";
       }},
      {"Sign in", form("ada", "not her password", false), answered,
       [](DoubleClickRig& rig) {
         EXPECT_FALSE(rig.app().account_page->auth_busy) << "a second sign-in was sent";
         EXPECT_EQ(rig.app().status_text->text, "Wrong username or password.");
       }},
      {"Create account", form("bea", "correct horse", true), answered,
       [](DoubleClickRig& rig) {
         EXPECT_FALSE(rig.app().account_page->auth_busy) << "a second registration was sent";
         EXPECT_EQ(rig.app().status_text->text, "Account created and signed in as bea");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    DoubleClickRig rig(service, mirror_ca.ca_file);
    ui::Button* button = c.arrange(rig);
    ASSERT_NE(button, nullptr);
    ASSERT_EQ(button->content_text(), c.button);
    ASSERT_TRUE(button->is_enabled_in_tree());
    const ui::Point at = middle_of(*button);
    rig.click(at);
    rig.now += std::chrono::milliseconds(80);
    if (c.settle) c.settle(rig);
    rig.click(at);
    c.check(rig);
  }
}

TEST(LauncherScrolling, TheWheelAndThePagingKeysShowTheEndOfAPage) {
  struct Case {
    const char* what;
    std::function<void(LaunchedApp&, App&)> scroll;
  };
  const Case cases[] = {
      {"End with focus on the tab",
       [](LaunchedApp& t, App&) { t.press(ui::Key::end); }},
      {"Page Down with focus on the tab",
       [](LaunchedApp& t, App&) {
         for (int i = 0; i < 10; ++i) t.press(ui::Key::page_down);
       }},
      {"the wheel over the page",
       [](LaunchedApp& t, App& app) {
         ui::Point over = middle_of(page_viewer(app, 3));
         for (int i = 0; i < 60; ++i) t.window.pointer_wheel(over, -1);
         t.window.update_layout();
       }},
      {"End with focus in the sidebar, the pointer over the page",
       [](LaunchedApp& t, App& app) {
         ASSERT_TRUE(app.nav_buttons[3]->focus(ui::FocusState::keyboard));
         t.window.pointer_move(middle_of(page_viewer(app, 3)));
         t.press(ui::Key::end);
       }},
  };
  for (const Case& c : cases) {
    LaunchedApp t;
    App& app = *t.app;
    SettingsPage& settings = *app.settings_page;
    app.show_page(3);
    t.window.update_layout();
    click_at(t, middle_of(*settings.settings_tab_buttons[1]));
    const ui::TextBlock* closing = last_text(*settings.settings_tab_panels[1]);
    ASSERT_NE(closing, nullptr);
    ASSERT_FALSE(fully_shown(*closing)) << c.what;
    c.scroll(t, app);
    EXPECT_TRUE(fully_shown(*closing)) << c.what;
    ui::ScrollViewer& viewer = page_viewer(app, 3);
    EXPECT_EQ(viewer.vertical_offset(), viewer.extent_height() - viewer.viewport_height()) << c.what;
    // And back to the top.
    t.press(ui::Key::home);
    if (viewer.vertical_offset() != 0) {
      t.window.pointer_move(middle_of(viewer));
      t.press(ui::Key::home);
    }
    EXPECT_EQ(viewer.vertical_offset(), 0) << c.what;
  }
}

TEST(LauncherScrolling, TheWheelOverTheSidebarLeavesThePage) {
  LaunchedApp t;
  App& app = *t.app;
  app.show_page(3);
  app.settings_page->show_settings_tab(1);
  t.window.update_layout();
  EXPECT_FALSE(t.window.pointer_wheel(middle_of(*app.game_buttons[1]), -3));
  t.window.update_layout();
  EXPECT_EQ(page_viewer(app, 3).vertical_offset(), 0);
}

// The leaves of what is drawn: texts, images and controls (a control's own content is
// the control's), and the scroll viewers' indicators.
struct DrawnLeaf {
  const ui::Element* element;
  // Where it is laid out, and the part of that which shows (scrolled or cut away
  // parts left out).
  ui::Rect placed, shown;
  bool scroll_bar = false;
};

void collect_drawn_leaves(const ui::Element& e, std::vector<DrawnLeaf>& out) {
  if (!e.is_visible()) return;
  if (auto* viewer = dynamic_cast<const ui::ScrollViewer*>(&e)) {
    if (auto bar = viewer->scroll_bar_bounds()) out.push_back({&e, *bar, ui::intersect(*bar, e.visible_bounds()), true});
  }
  bool leaf = dynamic_cast<const ui::Control*>(&e) || dynamic_cast<const ui::TextBlock*>(&e) ||
              dynamic_cast<const ui::Image*>(&e);
  if (leaf) {
    const ui::Rect& placed = e.window_bounds();
    if (placed.width > 0 && placed.height > 0) out.push_back({&e, placed, e.visible_bounds()});
    return;
  }
  for (const auto& child : e.children()) collect_drawn_leaves(*child, out);
}

std::string describe(const DrawnLeaf& leaf) {
  const ui::Element& e = *leaf.element;
  if (leaf.scroll_bar) return "the scroll bar";
  if (auto* t = dynamic_cast<const ui::TextBlock*>(&e)) return "text \"" + t->text + "\"";
  if (auto* b = dynamic_cast<const ui::Button*>(&e)) return "button \"" + b->content_text() + "\"";
  if (auto* c = dynamic_cast<const ui::ComboBox*>(&e)) return "box \"" + c->selected_text() + "\"";
  if (auto* t = dynamic_cast<const ui::TextInput*>(&e)) return "input \"" + t->placeholder_text + "\"";
  return std::string("a ") + typeid(e).name();
}

std::string describe(const ui::Rect& r) {
  auto n = [](double v) { return std::to_string(static_cast<int>(std::lround(v))); };
  return n(r.x) + "," + n(r.y) + " " + n(r.width) + "x" + n(r.height);
}

// Whether the frame drawn around a focused control (3 pixels out, 2 wide) is drawn whole:
// no clip above the control, nor the window's edge, cuts it.
bool focus_frame_whole(const ui::Control& c, const ui::Window& window) {
  const ui::Rect& at = c.window_bounds();
  const ui::Rect frame{at.x - 4, at.y - 4, at.width + 8, at.height + 8};
  ui::Rect shown = ui::intersect(frame, {0, 0, window.size().width, window.size().height});
  if (c.layout_clip()) shown = ui::intersect(shown, *c.layout_clip());
  const ui::Element* child = &c;
  for (const ui::Element* e = c.parent(); e; child = e, e = e->parent()) {
    if (e->layout_clip()) shown = ui::intersect(shown, *e->layout_clip());
    if (auto cut = e->child_clip(*child)) shown = ui::intersect(shown, *cut);
  }
  return shown == frame;
}

bool holds(const ui::Rect& outer, const ui::Rect& inner) {
  constexpr double slack = 0.5;
  return inner.x >= outer.x - slack && inner.y >= outer.y - slack && inner.right() <= outer.right() + slack &&
         inner.bottom() <= outer.bottom() + slack;
}

// What is wrong with the drawn leaves of a window: two that are drawn over one another
// (a scroll bar counts), one cut by a slot too small for it, one past the window's
// edges or its scroll viewer's sides, or one that no scrolling shows whole.
std::vector<std::string> layout_faults(const ui::Window& window, const ui::Element* part = nullptr) {
  std::vector<DrawnLeaf> leaves;
  collect_drawn_leaves(part ? *part : *window.content(), leaves);
  std::vector<std::string> faults;
  const ui::Rect screen{0, 0, window.size().width, window.size().height};
  for (const DrawnLeaf& leaf : leaves) {
    if (leaf.scroll_bar) continue;
    const std::string what = describe(leaf) + " at " + describe(leaf.placed);
    const ui::ScrollViewer* viewer = nullptr;
    for (const ui::Element* e = leaf.element; e; e = e->parent()) {
      if (e->layout_clip() && !holds(*e->layout_clip(), leaf.placed)) {
        faults.push_back(what + " is cut to " + describe(*e->layout_clip()));
        break;
      }
      if (!viewer && e != leaf.element) viewer = dynamic_cast<const ui::ScrollViewer*>(e);
    }
    if (!viewer) {
      if (!holds(screen, leaf.placed)) faults.push_back(what + " lies past the window's edge");
      continue;
    }
    const ui::Rect& port = viewer->window_bounds();
    if (!holds(screen, port)) faults.push_back(what + " scrolls in a viewer past the window's edge");
    if (leaf.placed.x < port.x - 0.5 || leaf.placed.right() > port.right() + 0.5) {
      faults.push_back(what + " lies past the sides of its scroll viewer " + describe(port));
    }
    if (leaf.placed.height > port.height + 0.5) faults.push_back(what + " is taller than its scroll viewer");
  }
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    for (std::size_t j = i + 1; j < leaves.size(); ++j) {
      if (leaves[i].scroll_bar && leaves[j].scroll_bar) continue;
      ui::Rect both = ui::intersect(leaves[i].shown, leaves[j].shown);
      if (both.width > 0.5 && both.height > 0.5) {
        faults.push_back(describe(leaves[i]) + " and " + describe(leaves[j]) + " overlap at " + describe(both));
      }
    }
  }
  return faults;
}

// The short windows a player may run it in, 800 wide, and the usual sizes; a wide
// strip and a narrow column.
const ui::Size window_sizes[] = {{640, 400}, {640, 480}, {800, 480},  {800, 600},
                                 {1024, 768}, {1280, 720}, {1920, 1080}, {1600, 240}};

// Every page as it is filled: the catalogue's builds with their badges, the download
// job's three looks on a card, both account states, every Settings tab, the guide.
// Nothing is drawn over anything else, nothing is cut, and every control comes into
// view whole when the pad moves to it.
TEST(LauncherLayout, NothingOverlapsIsCutOrOutOfReachAtAnyUsualSize) {
  // A signed-in page asks the account for its game options; nothing answers here.
  AuthedRequest unanswered = [](std::string_view, std::string, std::optional<Json>, std::function<void(Json)>) {};
  LaunchedApp t({}, nullptr, [&](Platform& p) { p.authed_request = unanswered; });
  App& app = *t.app;
  std::vector<const Build*> catalogue;
  for (const Build& b : app.state.builds) {
    if (!b.built_in && b.game_kind == 0) catalogue.push_back(&b);
  }
  ASSERT_GE(catalogue.size(), 3u) << "the packaged catalogue was not loaded";
  app.state.compat_versions = {"1.8.1"};
  app.set_installed("1.8.1", true);
  app.set_installed(catalogue[2]->id, true);
  DownloadJob& job = *app.download_job;
  auto browse = [&](std::function<void()> arrange) {
    return [&app, &job, arrange] {
      job.build_id.clear();
      job.paused = false;
      job.failed_id.clear();
      app.select_game(0);
      arrange();
      app.show_page(1);
      // The speed a running transfer measures.
      if (!job.build_id.empty() && !job.paused) app.browse_page->download_speed_label->text = "12.5 MB/s";
    };
  };
  auto downloading = [&](bool paused) {
    job.build_id = catalogue[0]->id;
    job.paused = paused;
    job.done_bytes = 1'288'490'188;
    job.total_bytes = 3'221'225'472;
  };
  struct View {
    const char* name;
    std::function<void()> show;
  };
  const View views[] = {
      {"My builds", [&] { app.show_page(0); app.library_page->set_friend_code("k2m-9q4"); }},
      {"Browse, a download running", browse([&] { downloading(false); })},
      {"Browse, a download paused", browse([&] { downloading(true); })},
      {"Browse, a download failed",
       browse([&] {
         job.failed_id = catalogue[1]->id;
         job.failure = "This build needs 3.0 GB and this Xbox has 1.2 GB free.";
       })},
      {"Browse, searched", browse([&] { app.browse_page->browse_search_box->set_text("cl-3"); })},
      {"Browse, the other game", [&] { app.browse_page->browse_search_box->set_text(""); app.select_game(1); }},
      {"Account, signed out",
       [&] {
         app.show_page(2);
         app.account_page->account_user_box->set_text("ada");
       }},
      {"Account, signed in",
       [&] {
         app.state.session->set_session("access", "refresh", "a_rather_long_name_24ch");
         app.show_page(2);
       }},
      {"Settings, launcher", [&] { app.show_page(3); app.settings_page->show_settings_tab(0); }},
      {"Settings, game", [&] { app.settings_page->show_settings_tab(1); }},
      {"Settings, other game", [&] { app.settings_page->show_settings_tab(2); }},
      {"setup, first step", [&] { app.setup_guide->setup_go(0); }},
      {"setup, last step", [&] { app.setup_guide->setup_go(2); }},
  };
  for (const ui::Size& size : window_sizes) {
    t.window.resize(size);
    for (const View& v : views) {
      v.show();
      t.window.update_layout();
      const std::string where = std::string(v.name) + " at " + std::to_string(static_cast<int>(size.width)) + " x " +
                                std::to_string(static_cast<int>(size.height));
      if (app.page_index == 1 && app.setup_guide->setup_step < 0) {
        // The cards are there, with their badges.
        bool badge = false;
        std::function<void(const ui::Element&)> walk = [&](const ui::Element& e) {
          if (auto* text = dynamic_cast<const ui::TextBlock*>(&e); text && text->text == "Compatible") badge = true;
          for (const auto& child : e.children()) walk(*child);
        };
        walk(*app.browse_page->browse_list);
        ASSERT_TRUE(badge) << where;
      }
      std::vector<std::string> faults = layout_faults(t.window);
      // Every control the pad can reach is shown whole once it has the focus.
      std::vector<ui::Control*> controls;
      std::function<void(ui::Element&)> collect = [&](ui::Element& e) {
        if (!e.is_visible()) return;
        if (auto* c = dynamic_cast<ui::Control*>(&e); c && c->is_focusable()) controls.push_back(c);
        for (const auto& child : e.children()) collect(*child);
      };
      collect(*t.window.content());
      for (ui::Control* c : controls) {
        if (!c->focus(ui::FocusState::keyboard)) continue;
        t.window.update_layout();
        if (!(c->visible_bounds() == c->window_bounds())) {
          faults.push_back(describe(DrawnLeaf{c, c->window_bounds(), c->visible_bounds()}) +
                           " is not shown whole when focused: " + describe(c->visible_bounds()));
        } else if (!focus_frame_whole(*c, t.window)) {
          faults.push_back(describe(DrawnLeaf{c, c->window_bounds(), c->visible_bounds()}) +
                           "'s focus frame is cut");
        }
      }
      std::string listed;
      for (std::size_t i = 0; i < faults.size() && i < 12; ++i) listed += "\n  " + faults[i];
      EXPECT_TRUE(faults.empty()) << where << ": " << faults.size() << " faults" << listed;
    }
    app.setup_guide->finish_setup();
  }
}

// The sidebar in every window, a wide strip and a narrow column among them: its entries
// come before its footer and keep their space, nothing in it overlaps or is cut, and
// the pad goes down every entry to the footer, each shown whole with its frame.
TEST(LauncherShortWindow, TheSidebarReachesEveryEntryBeforeItsFooter) {
  const ui::Size sizes[] = {{1600, 240}, {640, 400}, {320, 1000}, {800, 480}, {1920, 1080}};
  for (const ui::Size& size : sizes) {
    const std::string where = std::to_string(static_cast<int>(size.width)) + " x " +
                              std::to_string(static_cast<int>(size.height));
    LaunchedApp t;
    App& app = *t.app;
    t.window.resize(size);
    app.show_page(0);
    t.window.update_layout();
    const ui::Element* sidebar = app.nav_buttons[0];
    while (sidebar && !dynamic_cast<const ui::ScrollViewer*>(sidebar)) sidebar = sidebar->parent();
    ASSERT_NE(sidebar, nullptr);
    std::vector<std::string> faults = layout_faults(t.window, sidebar->parent());
    std::string listed;
    for (const std::string& f : faults) listed += "\n  " + f;
    EXPECT_TRUE(faults.empty()) << where << listed;
    // By the pad, from the focused page button down through the entries to the footer.
    std::vector<ui::Button*> entries(app.nav_buttons.begin(), app.nav_buttons.end());
    entries.insert(entries.end(), app.game_buttons.begin(), app.game_buttons.end());
    ASSERT_EQ(t.window.focused(), entries.front()) << where;
    for (std::size_t i = 1; i <= entries.size(); ++i) {
      t.press(ui::Key::gamepad_dpad_down);
      auto* now = dynamic_cast<ui::Button*>(t.window.focused());
      ASSERT_NE(now, nullptr) << where;
      if (i < entries.size()) {
        EXPECT_EQ(now, entries[i]) << where;
      } else {
        EXPECT_EQ(now->content_text(), "Join the Discord") << where;
      }
      EXPECT_TRUE(fully_shown(*now) && focus_frame_whole(*now, t.window)) << where << ": " << now->content_text();
    }
    EXPECT_LT(entries.back()->window_bounds().bottom(), t.window.focused()->window_bounds().y) << where;
    // And by the wheel, back to the first.
    t.window.pointer_wheel(middle_of(*t.window.focused()), 20);
    t.window.update_layout();
    EXPECT_TRUE(fully_shown(*entries.front())) << where;
  }
}

// In a narrow window a choice whose label is longer than the button's room wraps
// inside the button instead of running past its edge.
TEST(LauncherShortWindow, ALongChoiceWrapsInsideItsButton) {
  LaunchedApp t;
  App& app = *t.app;
  t.window.resize({320, 1000});
  app.show_page(3);
  app.settings_page->show_settings_tab(0);
  t.window.update_layout();
  ui::Button* tray = nullptr;
  for (ui::Button* b : app.settings_page->after_play_buttons) {
    if (b->content_text() == "Hide in the tray") tray = b;
  }
  ASSERT_NE(tray, nullptr);
  // The button keeps its whole frame in a column narrower than its usual width.
  EXPECT_FALSE(tray->layout_clip().has_value()) << "the button is cut to " << describe(*tray->layout_clip());
  const ui::Element* label = tray->content();
  ASSERT_NE(label, nullptr);
  EXPECT_FALSE(label->layout_clip().has_value()) << "the label is cut to " << describe(*label->layout_clip());
  EXPECT_TRUE(holds(tray->window_bounds(), label->window_bounds()))
      << describe(label->window_bounds()) << " in " << describe(tray->window_bounds());
  EXPECT_GT(label->window_bounds().height, 20) << "on two lines";
}

// Tab reads a page as it is laid out: the header row (Settings' tabs, Browse's game
// tabs) before the body that scrolls under it.
TEST(LauncherFocus, TabReachesAPageHeaderBeforeItsBody) {
  struct Case {
    int page;
    std::function<ui::Control*(App&)> first;
  };
  const Case cases[] = {
      {1, [](App& app) { return app.browse_page->browse_game_tabs[0]; }},
      {3, [](App& app) { return app.settings_page->settings_tab_buttons[0]; }},
  };
  for (const Case& c : cases) {
    LaunchedApp t;
    App& app = *t.app;
    app.show_page(c.page);
    t.window.update_layout();
    const ui::Element* page = app.pages[static_cast<std::size_t>(c.page)];
    auto inside_page = [&](const ui::Element* e) {
      for (; e; e = e->parent()) {
        if (e == page) return true;
      }
      return false;
    };
    ASSERT_EQ(t.window.focused(), app.nav_buttons[static_cast<std::size_t>(c.page)]);
    for (int i = 0; i < 40 && !inside_page(t.window.focused()); ++i) t.press(ui::Key::tab);
    EXPECT_EQ(t.window.focused(), c.first(app)) << "page " << c.page;
  }
}

TEST(LauncherFocus, DownFromTheFriendsCodeGoesToTheBuildsPlay) {
  LaunchedApp t;
  App& app = *t.app;
  app.set_installed("1.8.1", true);
  app.show_page(0);
  t.window.update_layout();
  ui::Control* play = app.page_focus[0];
  ASSERT_NE(play, nullptr);
  ASSERT_EQ(dynamic_cast<ui::Button*>(play)->content_text(), "Play");
  ASSERT_TRUE(app.library_page->friend_code_box->focus(ui::FocusState::keyboard));
  struct Step {
    ui::Key key;
    ui::Control* lands;
  };
  for (const Step& s : {Step{ui::Key::down, play}, Step{ui::Key::gamepad_dpad_up, nullptr},
                        Step{ui::Key::gamepad_dpad_down, play}}) {
    t.press(s.key);
    if (s.lands) {
      EXPECT_EQ(t.window.focused(), s.lands);
    } else {
      // Up from Play stays on the page: one of the friend's-code row.
      ui::Control* now = t.window.focused();
      ASSERT_NE(now, nullptr);
      EXPECT_EQ(now->parent(), app.library_page->friend_code_box->parent());
    }
  }
}

}  // namespace
}  // namespace tavorin::launcher
