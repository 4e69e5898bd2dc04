/*
 * Builds the element trees of both popups and runs the paths by which they close. A dialog's
 * buttons and its Escape or B key lead to ContentDialog::close, which takes the handler out, has
 * the window drop the dialog and then reports the result. A menu item closes its flyout first too,
 * and then runs its action. Since that window call can destroy the popup, whatever is needed
 * afterwards is put in locals beforehand. DialogShown::show uses the dialog's handler to resume a
 * waiting task.
 */
#include "ui/popups.hpp"

#include "ui/window.hpp"

namespace tavorin::ui {

ContentDialog::ContentDialog() {
  // The whole window, dimmed, with the dialog's frame in the middle.
  background = Brush::solid({0, 0, 0, 0x99});
  auto frame = make<Border>();
  frame->background = Brush::solid(rgb(0x2B2B2B));
  frame->border_brush = Brush::solid(rgb(0x454545));
  frame->border_thickness = Thickness(1);
  frame->corner_radius = 8;
  frame->padding = Thickness(24);
  frame->min_width = 320;
  frame->max_width = 548;
  frame->horizontal_alignment = HorizontalAlignment::center;
  frame->vertical_alignment = VerticalAlignment::center;
  auto column = make<StackPanel>();
  column->spacing = 12;
  title_ = column->add(make<TextBlock>());
  title_->font_size = 20;
  title_->text_wrapping = TextWrapping::wrap;
  body_ = column->add(make<StackPanel>());
  auto buttons = make<StackPanel>();
  buttons->orientation = Orientation::horizontal;
  buttons->spacing = 8;
  buttons->horizontal_alignment = HorizontalAlignment::right;
  primary_ = buttons->add(make<Button>());
  secondary_ = buttons->add(make<Button>());
  close_ = buttons->add(make<Button>());
  primary_->click.push_back([this](Button&) { close(DialogResult::primary); });
  secondary_->click.push_back([this](Button&) { close(DialogResult::secondary); });
  close_->click.push_back([this](Button&) { close(DialogResult::none); });
  column->add(std::move(buttons));
  frame->set_child(std::move(column));
  frame_ = add(std::move(frame));
  set_buttons("", "", "Close");
}

void ContentDialog::set_title(std::string title) { title_->text = std::move(title); }

void ContentDialog::set_buttons(std::string primary, std::string secondary, std::string close) {
  auto set = [](Button* button, std::string text) {
    // The emptiness test has to come before the text is moved out below.
    button->visibility = text.empty() ? Visibility::collapsed : Visibility::visible;
    button->set_content(std::move(text));
  };
  set(primary_, std::move(primary));
  set(secondary_, std::move(secondary));
  set(close_, std::move(close));
}

void ContentDialog::close(DialogResult result) {
  // The handler moves to a local because it has to outlive the dialog that holds it.
  auto done = std::move(closed);
  // A moved-from std::function is left unspecified, so this explicit null is what makes a second
  // close() report nothing.
  closed = nullptr;
  Window* host = window();
  // The handler runs after the dialog has left the window, so it may open another.
  if (host && host->dialog() == this) {
    host->close_dialog();  // destroys this dialog: nothing of it is used below
  }
  if (done) done(result);
}

void ContentDialog::on_key(KeyEvent& event) {
  if (event.key == Key::gamepad_b || event.key == Key::escape) {
    event.handled = true;
    close(DialogResult::none);
  }
}

MenuFlyout::MenuFlyout() {
  background = Brush::solid(rgb(0x2B2B2B));
  border_brush = Brush::solid(rgb(0x454545));
  border_thickness = Thickness(1);
  corner_radius = 6;
  padding = Thickness(4);
  horizontal_alignment = HorizontalAlignment::left;
  vertical_alignment = VerticalAlignment::top;
  list_ = set_child(make<StackPanel>());
}

Button* MenuFlyout::add_item(std::string text, std::function<void()> action) {
  auto item = make<Button>(std::move(text));
  item->horizontal_alignment = HorizontalAlignment::stretch;
  item->horizontal_content_alignment = HorizontalAlignment::left;
  item->background = Brush::solid(transparent);
  item->border_brush = Brush::solid(transparent);
  item->min_width = 120;
  item->click.push_back([this, action = std::move(action)](Button&) {
    // This lambda is stored in the button, which goes with the flyout if the window destroys it;
    // the copy on the stack stays callable.
    auto run = action;
    // The identity check keeps a flyout the window no longer shows from closing the one that took
    // its place.
    if (Window* host = window(); host && host->flyout() == this) host->close_flyout();
    if (run) run();
  });
  return list_->add(std::move(item));
}

void MenuFlyout::add_separator() {
  auto rule = make<Border>();
  rule->height = 1;
  rule->margin = Thickness(4, 4, 4, 4);
  rule->background = Brush::solid(rgb(0x454545));
  list_->add(std::move(rule));
}

// The awaiter lives in the waiting task's frame, so the handler touches `this` only once
// resume.gone() has said no. The answer is stored before resume(), as await_resume reads it when
// the task continues.
void DialogShown::show(services::Resumer resume) {
  dialog->closed = [this, resume](DialogResult answer) {
    if (resume.gone()) return;  // the task that asked has ended: its awaiter is gone too
    result = answer;
    resume();
  };
  // The handler is set before this call because the move empties `dialog`; from here on the
  // returned pointer is used.
  ContentDialog* shown = window.show_dialog(std::move(dialog));
  if (shown->default_button) shown->default_button->focus(FocusState::programmatic);
}

void MenuFlyout::on_key(KeyEvent& event) {
  if (event.key == Key::gamepad_b || event.key == Key::escape) {
    event.handled = true;
    if (Window* host = window(); host && host->flyout() == this) host->close_flyout();
  }
}

}  // namespace tavorin::ui
