/*
 * Drives controls from code and through a window's input, and checks which brush a visual state
 * gives, which events a change raises and in what order, how keys travel from the focused control
 * to the root, and where focus lands. Each test builds a small tree in a Window of its own, which
 * owns the elements, and keeps raw pointers to the parts it watches. Tests that need focus follow
 * one order: build, update_layout, focus a control, then send keys, because keys and text act on
 * whatever holds the focus at that moment. Dialog and flyout tests also follow the focus back to
 * where it was.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/panels.hpp"
#include "ui/window.hpp"

namespace tavorin::ui {
namespace {

// The path is not expected to exist, so the windows here have to work without any package file on
// disk.
services::PackageFiles no_package() { return services::PackageFiles("/nonexistent"); }

Brush solid(std::uint32_t value) { return Brush::solid(rgb(value)); }

TEST(ControlStates, ReadTheControlsOwnResourcesBeforeTheTheme) {
  Window window(no_package(), {200, 100});
  auto* column = window.set_content(make<StackPanel>());
  auto* styled = column->add(make<Button>("styled"));
  auto* plain = column->add(make<Button>("plain"));
  // The property serves the normal state, and the keys below serve one state each. There is no key
  // for focused, so that state has to fall back to 0x111111.
  styled->background = solid(0x111111);
  styled->resources.insert("ButtonBackgroundPointerOver", solid(0x222222));
  styled->resources.insert("ButtonBackgroundPressed", solid(0x333333));
  styled->resources.insert("ButtonBackgroundDisabled", solid(0x444444));
  struct Case {
    VisualState state;
    Brush styled_background;
  };
  for (const Case& c : {Case{VisualState::normal, solid(0x111111)}, Case{VisualState::pointer_over, solid(0x222222)},
                        Case{VisualState::pressed, solid(0x333333)}, Case{VisualState::disabled, solid(0x444444)},
                        Case{VisualState::focused, solid(0x111111)}}) {
    // look_in answers for a state the control is not in, so no pointer or key input is needed to
    // reach it.
    EXPECT_EQ(styled->look_in(c.state).background, c.styled_background) << state_name(c.state);
    // The theme answers for the control that overrides nothing.
    EXPECT_EQ(plain->look_in(c.state).background,
              *window.resources().brush(std::string("ButtonBackground") +
                                        (c.state == VisualState::normal || c.state == VisualState::focused
                                             ? ""
                                             : state_name(c.state))))
        << state_name(c.state);
  }
}

// The flags are switched on one after another and stay on, so each expectation also shows which
// one wins: pressed beats pointer_over, and disabled beats both. The inner button's own is_enabled
// is left alone; its holder's flag alone disables it and stops it from taking focus.
TEST(ControlStates, FollowPointerPressAndEnabledState) {
  Window window(no_package(), {200, 100});
  auto* outer = window.set_content(make<Button>());
  auto* inner = outer->set_content(make<Button>("inner"));
  EXPECT_EQ(inner->visual_state(), VisualState::normal);
  inner->pointer_over = true;
  EXPECT_EQ(inner->visual_state(), VisualState::pointer_over);
  inner->pressed = true;
  EXPECT_EQ(inner->visual_state(), VisualState::pressed);
  // A disabled control disables what it holds.
  outer->is_enabled = false;
  EXPECT_EQ(inner->visual_state(), VisualState::disabled);
  EXPECT_FALSE(inner->is_focusable());
}

TEST(ControlStates, TextInputsStayFocusedUnderThePointer) {
  Window window(no_package(), {200, 100});
  auto* box = window.set_content(make<TextBox>());
  // The pointer-over border is the same as the plain one, so only the Focused key can give
  // 0x4882FF. If pointer_over won over focus, look() would show 0x2C2E46.
  box->resources.insert("TextControlBorderBrush", solid(0x2C2E46));
  box->resources.insert("TextControlBorderBrushPointerOver", solid(0x2C2E46));
  box->resources.insert("TextControlBorderBrushFocused", solid(0x4882FF));
  window.update_layout();
  ASSERT_TRUE(box->focus(FocusState::keyboard));
  box->pointer_over = true;
  EXPECT_EQ(box->visual_state(), VisualState::focused);
  EXPECT_EQ(box->look().border, solid(0x4882FF));
}

// One list shared by all the handlers, so the order of events across different controls is checked
// as well as their contents.
struct Recorder {
  std::vector<std::string> seen;
};

TEST(ControlEvents, ChangesRaiseTheirEventsFromCodeAndInput) {
  Window window(no_package(), {400, 300});
  auto* column = window.set_content(make<StackPanel>());
  Recorder r;
  auto* combo = column->add(make<ComboBox>());
  combo->set_items({"one", "two", "three"});
  // Attached after set_items, so anything that filling the list might raise is not recorded.
  combo->selection_changed.push_back([&](ComboBox& c) { r.seen.push_back("selection " + std::to_string(c.selected_index())); });
  auto* slider = column->add(make<Slider>());
  slider->maximum = 10;
  slider->value_changed.push_back([&](Slider&, double from, double to) {
    r.seen.push_back("value " + std::to_string(int(from)) + ">" + std::to_string(int(to)));
  });
  auto* box = column->add(make<TextBox>());
  box->text_changed.push_back([&](TextBox& b) { r.seen.push_back("text " + b.text()); });
  auto* password = column->add(make<PasswordBox>());
  password->password_changed.push_back([&](PasswordBox& p) { r.seen.push_back("password " + p.password()); });
  // Goes into the same list as the edits: the entry has to fall after the last text change and
  // before the first password change, when the focus moves over.
  box->lost_focus.push_back([&](Control&) { r.seen.push_back("box lost focus"); });
  window.update_layout();

  combo->set_selected_index(1);
  combo->set_selected_index(1);  // no change, no event
  combo->set_selected_index(7);  // outside: nothing selected
  slider->set_value(4);
  slider->set_value(40);  // kept at the maximum
  box->set_text("ab");
  // Typing continues after the text just set, so "ab" and "c" give "abc". The two Backs then take
  // one character each and leave "a".
  ASSERT_TRUE(box->focus());
  window.text_input("c");
  window.key_down(Key::back);
  window.key_down(Key::back);
  ASSERT_TRUE(password->focus(FocusState::keyboard));
  // The string arrives as one input and raises one event, not one for each character. Back then
  // removes the x alone and leaves the accented letter whole, though that letter takes two bytes
  // in UTF-8.
  window.text_input("\u00e9x");
  window.key_down(Key::back);
  EXPECT_EQ(r.seen, (std::vector<std::string>{"selection 1", "selection -1", "value 0>4", "value 4>10", "text ab",
                                              "text abc", "text ab", "text a", "box lost focus", "password \u00e9x",
                                              "password \u00e9"}));
}

// Four keys start from the same button. A becomes a click and goes no further, so it leaves
// nothing in seen. The shoulder key passes the column, which records only X, and is taken at the
// root. X passes both handlers and gives "column", then "root".
TEST(ControlEvents, KeysBubbleToTheRootAndAInvokes) {
  Window window(no_package(), {400, 300});
  auto* root = window.set_content(make<Grid>());
  auto* column = root->add(make<StackPanel>());
  auto* button = column->add(make<Button>("go"));
  std::vector<std::string> seen;
  int clicks = 0;
  button->click.push_back([&](Button&) { ++clicks; });
  column->key_down.push_back([&](Element&, KeyEvent& e) {
    if (e.key == Key::gamepad_x) seen.push_back("column");
  });
  root->key_down.push_back([&](Element&, KeyEvent& e) {
    seen.push_back(e.key == Key::gamepad_right_shoulder ? "root shoulder" : "root");
    // This flag is what makes window.key_down return true for the shoulder key. X is marked by no
    // handler, so the call returns false for it.
    if (e.key == Key::gamepad_right_shoulder) e.handled = true;
  });
  window.update_layout();
  ASSERT_TRUE(button->focus());
  EXPECT_TRUE(window.key_down(Key::gamepad_a));
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(window.key_down(Key::gamepad_right_shoulder));
  EXPECT_FALSE(window.key_down(Key::gamepad_x));
  // Enter must not click a disabled button, but it still climbs to the root, which adds the last
  // "root" to the list.
  button->is_enabled = false;
  window.key_down(Key::enter);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"root shoulder", "column", "root", "root"}));
}

// The focused control gets B first, and the window asks to go back only if that control has no use
// for it. The closed combo lets B through, so backs becomes 1; the open one spends it on closing
// its list, so backs stays at 1.
TEST(ControlEvents, BRaisesTheBackRequestUnlessAControlTakesIt) {
  Window window(no_package(), {400, 300});
  auto* column = window.set_content(make<StackPanel>());
  auto* combo = column->add(make<ComboBox>());
  combo->set_items({"a", "b"});
  int backs = 0;
  window.back_requested.push_back([&](BackRequest& r) {
    r.handled = true;
    ++backs;
  });
  window.update_layout();
  ASSERT_TRUE(combo->focus());
  window.key_down(Key::gamepad_b);
  EXPECT_EQ(backs, 1);
  window.key_down(Key::gamepad_a);
  ASSERT_TRUE(combo->is_drop_down_open());
  // Moving in the open list selects nothing yet. B drops the move, which is why selected_index is
  // still -1 afterwards.
  window.key_down(Key::gamepad_dpad_down);
  window.key_down(Key::gamepad_b);  // closes the list only
  EXPECT_FALSE(combo->is_drop_down_open());
  EXPECT_EQ(backs, 1);
  EXPECT_EQ(combo->selected_index(), -1);
  window.key_down(Key::gamepad_a);
  // The list opens again with nothing selected; one Down and then A to confirm pick index 1, "b".
  window.key_down(Key::gamepad_dpad_down);
  window.key_down(Key::gamepad_a);
  EXPECT_EQ(combo->selected_index(), 1);
}

TEST(FocusNavigation, MovesToTheNearestControlInTheDirection) {
  // A grid of buttons:  a b .
  //                     c d .
  //                     . . e   (a hidden one in the top-right cell)
  Window window(no_package(), {400, 400});
  auto* grid = window.set_content(make<Grid>());
  grid->columns = {GridLength::pixels(100), GridLength::pixels(100), GridLength::pixels(100)};
  grid->rows = {GridLength::pixels(50), GridLength::pixels(50), GridLength::pixels(50)};
  // Borrowed pointers by name; the grid owns the buttons once they are moved into it.
  std::map<std::string, Button*> b;
  auto place = [&](const char* name, int row, int column) {
    auto button = make<Button>(name);
    button->grid_row = row;
    button->grid_column = column;
    button->width = 80;
    button->height = 30;
    b[name] = grid->add(std::move(button));
  };
  place("a", 0, 0);
  place("b", 0, 1);
  place("c", 1, 0);
  place("d", 1, 1);
  place("e", 2, 2);
  // Kept out of b, so focus landing here would match no step. It sits in the cell next to "b" and
  // would be the nearest target for the second Right if collapsed controls counted.
  auto* hidden = grid->add(make<Button>("hidden"));
  hidden->grid_row = 0;
  hidden->grid_column = 2;
  hidden->visibility = Visibility::collapsed;
  window.update_layout();
  ASSERT_TRUE(b["a"]->focus());
  // Each step starts where the last one ended, so the order of the table matters. The second Right
  // goes from "b" to "e", two rows lower but the only one further right; the third finds nothing
  // and stays. Up from "e" picks "d", the closest of the four above it.
  struct Step {
    Key key;
    const char* lands;
  };
  // Lined-up neighbours win; a control off to the side is still reached when it is
  // the only one in that direction.
  for (const Step& s : {Step{Key::gamepad_dpad_right, "b"}, Step{Key::gamepad_dpad_right, "e"},
                        Step{Key::gamepad_dpad_right, "e"}, Step{Key::gamepad_dpad_up, "d"}, Step{Key::left, "c"},
                        Step{Key::up, "a"}, Step{Key::gamepad_dpad_down, "c"}, Step{Key::gamepad_dpad_down, "e"}}) {
    window.key_down(s.key);
    EXPECT_EQ(window.focused(), b[s.lands]) << "expected " << s.lands;
  }
}

TEST(FocusNavigation, LooksInTheFocusedControlsOwnAreaFirst) {
  // A side column beside a page, as a sidebar beside a page of cards:
  //   side:  nav1 (0..150 x 0..30)         page: code box (200..340 x 0..32), join beside it
  //          nav2 (0..150 x 60..90)              play, far right (700..800 x 100..130)
  // nav2 is nearer to the code box than play is, but it is not in the page.
  Window window(no_package(), {800, 300});
  auto* root = window.set_content(make<Grid>());
  // The star column gets 800 - 200 = 600, so the page spans x 200..800 and a right-aligned button
  // 100 wide ends up at 700..800.
  root->columns = {GridLength::pixels(200), GridLength::star()};
  std::map<std::string, Control*> c;
  auto side = make<StackPanel>();
  side->spacing = 30;
  for (const char* name : {"nav1", "nav2"}) {
    auto b = make<Button>(name);
    b->width = 150;
    b->height = 30;
    b->horizontal_alignment = HorizontalAlignment::left;
    c[name] = side->add(std::move(b));
  }
  root->add(std::move(side));
  auto page = make<StackPanel>();
  page->grid_column = 1;
  auto row = make<StackPanel>();
  row->orientation = Orientation::horizontal;
  auto box = make<TextBox>();
  box->width = 140;
  box->height = 32;
  c["code"] = row->add(std::move(box));
  auto join = make<Button>("join");
  join->width = 60;
  join->height = 32;
  c["join"] = row->add(std::move(join));
  page->add(std::move(row));
  auto play = make<Button>("play");
  play->width = 100;
  play->height = 30;
  // The row above is 32 high, so a top margin of 68 puts the button at y 100.
  play->margin = Thickness(0, 68, 0, 0);
  play->horizontal_alignment = HorizontalAlignment::right;
  c["play"] = page->add(std::move(play));
  root->add(std::move(page));
  window.update_layout();
  ASSERT_TRUE(c["code"]->focus(FocusState::keyboard));
  // As long as the page holds something in the pressed direction, it wins: Down from the code box
  // reaches play, 360 further right. Left from the code box finds nothing more in the page, and
  // only then does the focus cross to nav1.
  struct Step {
    Key key;
    const char* lands;
  };
  for (const Step& s : {Step{Key::down, "play"}, Step{Key::up, "join"}, Step{Key::left, "code"},
                        Step{Key::gamepad_dpad_down, "play"}, Step{Key::gamepad_dpad_up, "join"},
                        Step{Key::left, "code"}, Step{Key::left, "nav1"}, Step{Key::down, "nav2"},
                        Step{Key::right, "code"}}) {
    window.key_down(s.key);
    EXPECT_EQ(window.focused(), c[s.lands]) << "expected " << s.lands;
  }
}

TEST(FocusNavigation, StaysInsideAnOpenDialogAndComesBackAfterIt) {
  Window window(no_package(), {800, 600});
  auto* column = window.set_content(make<StackPanel>());
  auto* outside = column->add(make<Button>("outside"));
  window.update_layout();
  ASSERT_TRUE(outside->focus());
  auto dialog = make<ContentDialog>();
  dialog->set_title("Remove this build?");
  dialog->set_buttons("Remove", "", "Cancel");
  // Starts as a value the test does not expect, so reading none at the end proves that the closed
  // handler ran.
  DialogResult result = DialogResult::secondary;
  // Set before show_dialog takes ownership. From then on the dialog is reached through shown, and
  // no longer once it has closed.
  dialog->closed = [&](DialogResult r) { result = r; };
  ContentDialog* shown = window.show_dialog(std::move(dialog));
  EXPECT_EQ(window.focused(), shown->primary_button());
  EXPECT_FALSE(outside->focus());
  // One Right goes from the primary button to the close button, and A presses it. Closing reports
  // none, empties window.dialog() and gives the focus back to the button that had it before.
  window.key_down(Key::gamepad_dpad_right);
  EXPECT_EQ(window.focused(), shown->close_button());
  window.key_down(Key::gamepad_a);
  EXPECT_EQ(result, DialogResult::none);
  EXPECT_EQ(window.dialog(), nullptr);
  EXPECT_EQ(window.focused(), outside);
}

TEST(FocusNavigation, AMenuFlyoutRunsTheChosenItemAfterClosing) {
  Window window(no_package(), {800, 600});
  auto* target = window.set_content(make<Button>("more"));
  window.update_layout();
  ASSERT_TRUE(target->focus());
  auto flyout = make<MenuFlyout>();
  std::string chosen;
  flyout->add_item("Open folder", [&] { chosen = "open"; });
  // The action looks at the window while it runs: with the flyout still up it would store "still
  // open", so the flyout has to be gone before the action is called.
  flyout->add_item("Remove", [&] { chosen = window.flyout() ? "still open" : "remove"; });
  window.show_flyout(std::move(flyout), *target);
  // The flyout opens on its first item, so a single Down reaches "Remove".
  window.key_down(Key::gamepad_dpad_down);
  window.key_down(Key::gamepad_a);
  EXPECT_EQ(chosen, "remove");
  EXPECT_EQ(window.focused(), target);
}

}  // namespace
}  // namespace tavorin::ui
