// The launcher used with keys, clicks and the wheel, headless: clicks land on what is
// drawn, pages scroll, short windows keep every part apart, and the pad's directions
// stay within a page.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher/app.hpp"
#include "launcher/settings_page.hpp"
#include "launcher_harness.hpp"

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

// The page's scroll viewer (row 1 of a page made by the style kit).
ui::ScrollViewer& page_viewer(App& app, int page) {
  return dynamic_cast<ui::ScrollViewer&>(*app.pages[static_cast<std::size_t>(page)]->children()[1]);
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
  for (int i = 0; i < 17; ++i) t.press(ui::Key::down);
  ASSERT_GT(page_viewer(app, 3).vertical_offset(), 0);
  // Some option of the tab now lies, scrolled away, under the Launcher tab.
  const ui::Point launcher_tab = middle_of(*settings.settings_tab_buttons[0]);
  bool option_behind = false;
  std::function<void(const ui::Element&)> walk = [&](const ui::Element& e) {
    if (!e.is_visible()) return;
    if (dynamic_cast<const ui::Button*>(&e) && e.window_bounds().contains(launcher_tab)) option_behind = true;
    for (const auto& child : e.children()) walk(*child);
  };
  walk(*settings.settings_tab_panels[1]);
  ASSERT_TRUE(option_behind);
  const GameSettings options_before = settings.game_settings;
  const std::string status_before = app.status_text->text;

  click_at(t, launcher_tab);
  EXPECT_EQ(settings.settings_tab, 0);
  EXPECT_EQ(settings.game_settings, options_before);
  EXPECT_EQ(app.status_text->text, status_before);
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
// the control's), with the part of each that shows.
struct DrawnLeaf {
  const ui::Element* element;
  ui::Rect shown;
};

void collect_drawn_leaves(const ui::Element& e, std::vector<DrawnLeaf>& out) {
  if (!e.is_visible()) return;
  bool leaf = dynamic_cast<const ui::Control*>(&e) || dynamic_cast<const ui::TextBlock*>(&e) ||
              dynamic_cast<const ui::Image*>(&e);
  if (leaf) {
    ui::Rect shown = e.visible_bounds();
    if (shown.width > 0 && shown.height > 0) out.push_back({&e, shown});
    return;
  }
  for (const auto& child : e.children()) collect_drawn_leaves(*child, out);
}

std::string describe(const ui::Element& e) {
  if (auto* t = dynamic_cast<const ui::TextBlock*>(&e)) return "text \"" + t->text + "\"";
  if (auto* b = dynamic_cast<const ui::Button*>(&e)) return "button \"" + b->content_text() + "\"";
  return std::string("a ") + typeid(e).name();
}

TEST(LauncherShortWindow, NothingOverlapsAt640By400) {
  LaunchedApp t;
  App& app = *t.app;
  app.set_installed("1.8.1", true);
  t.window.resize({640, 400});
  struct View {
    const char* name;
    std::function<void()> show;
  };
  const View views[] = {
      {"My builds", [&] { app.show_page(0); }},
      {"Browse", [&] { app.show_page(1); }},
      {"Account", [&] { app.show_page(2); }},
      {"Settings, launcher", [&] { app.show_page(3); app.settings_page->show_settings_tab(0); }},
      {"Settings, game", [&] { app.settings_page->show_settings_tab(1); }},
      {"Settings, other game", [&] { app.settings_page->show_settings_tab(2); }},
      {"setup, first step", [&] { app.setup_guide->setup_go(0); }},
      {"setup, last step", [&] { app.setup_guide->setup_go(2); }},
  };
  for (const View& v : views) {
    v.show();
    t.window.update_layout();
    std::vector<DrawnLeaf> leaves;
    collect_drawn_leaves(*t.window.content(), leaves);
    ASSERT_FALSE(leaves.empty()) << v.name;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      for (std::size_t j = i + 1; j < leaves.size(); ++j) {
        ui::Rect both = ui::intersect(leaves[i].shown, leaves[j].shown);
        EXPECT_FALSE(both.width > 0.5 && both.height > 0.5)
            << v.name << ": " << describe(*leaves[i].element) << " and " << describe(*leaves[j].element)
            << " overlap at " << both.x << "," << both.y << " " << both.width << "x" << both.height;
      }
    }
  }
}

TEST(LauncherShortWindow, TheSidebarScrollsToEveryEntry) {
  LaunchedApp t;
  App& app = *t.app;
  t.window.resize({640, 400});
  app.show_page(0);
  t.window.update_layout();
  ui::Button* last_entry = app.game_buttons[1];
  ASSERT_FALSE(fully_shown(*last_entry));
  // By the pad: down the entries from the focused page button.
  ASSERT_EQ(t.window.focused(), app.nav_buttons[0]);
  for (int i = 0; i < 5; ++i) t.press(ui::Key::gamepad_dpad_down);
  EXPECT_EQ(t.window.focused(), last_entry);
  EXPECT_TRUE(fully_shown(*last_entry));
  EXPECT_TRUE(fully_shown(*app.version_text));
  // And by the wheel, back to the first.
  ASSERT_FALSE(fully_shown(*app.nav_buttons[0]));
  t.window.pointer_wheel(middle_of(*last_entry), 5);
  t.window.update_layout();
  EXPECT_TRUE(fully_shown(*app.nav_buttons[0]));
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
