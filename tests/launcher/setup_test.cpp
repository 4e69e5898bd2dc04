/*
 * Launches an app through the harness for each test and drives its three-step setup guide with
 * direct `setup_go` calls, button invokes and gamepad keys. `setup_go` picks the step, and the
 * tests then read the marker row, the body, the buttons and `setup_step`, which runs from 0 to 2
 * and is -1 once the guide is finished or skipped. Both ways out, Skip and the last Next, must
 * store `setup-done` in the settings.
 */
#include <gtest/gtest.h>

#include "launcher/app.hpp"
#include "launcher_harness.hpp"

namespace tavorin::launcher {
namespace {

using testing::LaunchedApp;
using testing::texts_of;

// Collects one colour per child of the row, the bullets between the steps included, so three steps
// give five entries. The cast is unchecked and the foreground is dereferenced: every child must be
// a text block with its foreground set.
std::vector<ui::Brush> marker_colours(const App& app) {
  std::vector<ui::Brush> colours;
  for (const auto& child : app.setup_guide->setup_step_row->children()) {
    colours.push_back(*static_cast<const ui::TextBlock&>(*child).foreground);
  }
  return colours;
}

TEST(SetupGuide, MarkersShowDoneCurrentAndLaterSteps) {
  LaunchedApp t;
  App& app = *t.app;
  app.setup_guide->setup_go(0);
  EXPECT_EQ(texts_of(*app.setup_guide->setup_step_row),
            (std::vector<std::string>{"1 Welcome", "\u2022", "2 Join the Discord", "\u2022", "3 Ready to play"}));
  auto line = make_brush(palette::line);
  EXPECT_EQ(marker_colours(app), (std::vector<ui::Brush>{make_brush(palette::hover), line, make_brush(palette::dim),
                                                         line, make_brush(palette::dim)}));
  EXPECT_FALSE(app.setup_guide->setup_back_button->is_visible());
  EXPECT_TRUE(app.setup_guide->setup_skip_button->is_visible());
  EXPECT_EQ(app.setup_guide->setup_next_button->content_text(), "Next");
  // Focus has to land on Next, since a later test presses gamepad A straight after `setup_go(0)`
  // and expects step 1.
  EXPECT_EQ(t.window.focused(), app.setup_guide->setup_next_button);

  app.setup_guide->setup_go(2);
  EXPECT_EQ(texts_of(*app.setup_guide->setup_step_row),
            (std::vector<std::string>{"\u2713 Welcome", "\u2022", "\u2713 Join the Discord", "\u2022", "3 Ready to play"}));
  EXPECT_EQ(marker_colours(app), (std::vector<ui::Brush>{make_brush(palette::success), line,
                                                         make_brush(palette::success), line, make_brush(palette::hover)}));
  EXPECT_TRUE(app.setup_guide->setup_back_button->is_visible());
  EXPECT_FALSE(app.setup_guide->setup_skip_button->is_visible());
  EXPECT_EQ(app.setup_guide->setup_next_button->content_text(), "Finish");
  EXPECT_EQ(app.setup_guide->setup_title->text, "Ready to play");
  // A new console counts the two built-in console builds.
  EXPECT_EQ(texts_of(*app.setup_guide->setup_body)[1], "Builds: 2");
}

TEST(SetupGuide, SkipFromTheFirstStepRecordsItAndShowsMyBuilds) {
  LaunchedApp t;
  App& app = *t.app;
  // Starts from a page other than 0, so that the `page_index` check at the end can only pass if
  // leaving the guide changed the page.
  app.show_page(2);
  app.setup_guide->setup_go(0);
  EXPECT_FALSE(app.shell_grid->is_visible());
  EXPECT_TRUE(app.setup_guide->setup_root->is_visible());
  app.setup_guide->setup_skip_button->invoke();
  EXPECT_EQ(t.settings.boolean("setup-done"), true);
  EXPECT_EQ(app.setup_guide->setup_step, -1);
  EXPECT_FALSE(app.setup_guide->setup_root->is_visible());
  EXPECT_TRUE(app.shell_grid->is_visible());
  EXPECT_EQ(app.page_index, 0);
  EXPECT_EQ(app.status_text->text, "Setup finished.");
}

TEST(SetupGuide, BackStepsBackButNotBeforeTheFirstStep) {
  LaunchedApp t;
  App& app = *t.app;
  app.setup_guide->setup_go(0);
  // On step 0 there is nothing to go back to: the press must neither close the guide nor turn the
  // step into -1, which would read as finished.
  t.press(ui::Key::gamepad_b);
  EXPECT_EQ(app.setup_guide->setup_step, 0);
  EXPECT_TRUE(app.setup_guide->setup_root->is_visible());
  app.setup_guide->setup_next_button->invoke();
  EXPECT_EQ(app.setup_guide->setup_step, 1);
  t.press(ui::Key::gamepad_b);
  EXPECT_EQ(app.setup_guide->setup_step, 0);
  app.setup_guide->setup_go(1);
  app.setup_guide->setup_back_button->invoke();
  EXPECT_EQ(app.setup_guide->setup_step, 0);
  app.setup_guide->setup_go(3);  // outside the steps: nothing changes
  EXPECT_EQ(app.setup_guide->setup_step, 0);
}

TEST(SetupGuide, NextThroughTheStepsFinishesAndTheDiscordStepOpensTheLink) {
  LaunchedApp t;
  App& app = *t.app;
  app.setup_guide->setup_go(0);
  t.press(ui::Key::gamepad_a);
  EXPECT_EQ(app.setup_guide->setup_step, 1);
  EXPECT_EQ(texts_of(*app.setup_guide->setup_body).back(), app.config().community_link);
  // The third child of the body must be the button. The cast gives null for any other type, and
  // the assertion then ends the test before the pointer is used.
  auto* open = dynamic_cast<ui::Button*>(app.setup_guide->setup_body->children()[2].get());
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->content_text(), "Open the Discord");
  open->invoke();
  EXPECT_EQ(t.links.launched(), std::vector<std::string>{app.config().community_link});
  // The first press goes from step 1 to 2, the second finishes from step 2 and leaves -1.
  app.setup_guide->setup_next_button->invoke();
  app.setup_guide->setup_next_button->invoke();
  EXPECT_EQ(app.setup_guide->setup_step, -1);
  EXPECT_EQ(t.settings.boolean("setup-done"), true);
}

}  // namespace
}  // namespace tavorin::launcher
