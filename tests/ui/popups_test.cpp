/*
 * Drives dialogs and a menu through a window without running the event loop. A coroutine puts up a
 * dialog and suspends; closing the dialog by a button or a key resumes it inside that same call,
 * and it writes the outcome to a struct the test owns. The coroutine holds references to the
 * window and to that struct, so both must outlive it.
 */
#include "ui/popups.hpp"

#include <gtest/gtest.h>

#include "services/task.hpp"
#include "ui/window.hpp"

namespace tavorin::ui {
namespace {

struct Asked {
  bool answered = false;
  // Starts at a value none of the cases expects, so a result that was never written fails the
  // comparison.
  DialogResult result = DialogResult::secondary;
};

services::Task<void> ask_in_dialog(Window& window, Asked& asked) {
  auto dialog = make<ContentDialog>();
  dialog->set_title("Remove it?");
  dialog->set_buttons("Remove", "", "Cancel");
  dialog->default_button = dialog->close_button();
  asked.result = co_await show_dialog_async(window, std::move(dialog));
  asked.answered = true;
}

TEST(DialogAwait, TheTaskResumesWithHowTheDialogClosed) {
  struct Case {
    const char* name;
    std::function<void(Window&)> answer;
    DialogResult result;
  };
  const Case cases[] = {
      {"primary", [](Window& w) { w.dialog()->primary_button()->invoke(); }, DialogResult::primary},
      {"close", [](Window& w) { w.dialog()->close_button()->invoke(); }, DialogResult::none},
      {"B", [](Window& w) { w.key_down(Key::gamepad_b); }, DialogResult::none},
  };
  for (const Case& c : cases) {
    services::EventLoop loop;
    services::TaskOwner tasks(loop);
    Window window(services::PackageFiles("/nonexistent"), {400, 300});
    window.set_content(make<Grid>());
    Asked asked;
    // Starting runs the task as far as its co_await, so the dialog can be looked for at once.
    tasks.start(ask_in_dialog(window, asked));
    ASSERT_NE(window.dialog(), nullptr) << c.name;
    EXPECT_FALSE(asked.answered);
    EXPECT_EQ(window.focused(), window.dialog()->close_button()) << c.name;  // the default button
    c.answer(window);
    EXPECT_TRUE(asked.answered) << c.name;
    EXPECT_EQ(asked.result, c.result) << c.name;
    EXPECT_EQ(window.dialog(), nullptr);
  }
}

TEST(DialogAwait, ADialogClosedAfterItsTaskEndedResumesNothing) {
  // The page that asked has gone (with its task and what the task writes to) while
  // the dialog is still up; the player closes it afterwards.
  services::EventLoop loop;
  Window window(services::PackageFiles("/nonexistent"), {400, 300});
  window.set_content(make<Grid>());
  auto asked = std::make_unique<Asked>();
  auto tasks = std::make_unique<services::TaskOwner>(loop);
  tasks->start(ask_in_dialog(window, *asked));
  ASSERT_NE(window.dialog(), nullptr);
  // The task ends first, while the struct it refers to still exists. The click below must not
  // resume its destroyed frame.
  tasks.reset();
  asked.reset();
  window.dialog()->primary_button()->invoke();
  EXPECT_EQ(window.dialog(), nullptr);
}

TEST(DialogAwait, AFlyoutSeparatorIsNoItem) {
  Window window(services::PackageFiles("/nonexistent"), {400, 300});
  auto* anchor = window.set_content(make<Button>("More"));
  auto menu = make<MenuFlyout>();
  int chosen = 0;
  menu->add_item("Check", [&] { chosen = 1; });
  menu->add_separator();
  menu->add_item("Remove", [&] { chosen = 2; });
  window.show_flyout(std::move(menu), *anchor);
  // One step down from the first item has to pass over the separator; if it stopped there, chosen
  // would not become 2.
  EXPECT_TRUE(window.key_down(Key::down));
  EXPECT_TRUE(window.key_down(Key::gamepad_a));
  EXPECT_EQ(chosen, 2);
}

}  // namespace
}  // namespace tavorin::ui
