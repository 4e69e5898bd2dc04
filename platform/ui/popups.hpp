#pragma once
// Layers over the window: the modal ContentDialog and the MenuFlyout list. While one
// is open, input and focus stay inside it.

#include <coroutine>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/task.hpp"
#include "ui/controls.hpp"
#include "ui/panels.hpp"
#include "ui/visuals.hpp"

namespace tavorin::ui {

enum class DialogResult { none, primary, secondary };

class ContentDialog : public Grid {
 public:
  ContentDialog();
  // Fills the dialog: title, body element and button texts (an empty text hides that
  // button). Call before `Window::show_dialog`.
  void set_title(std::string title);
  template <class E>
  E* set_body(std::unique_ptr<E> element) {
    body_->clear_children();
    return body_->add(std::move(element));
  }
  void set_buttons(std::string primary, std::string secondary, std::string close);
  Button* primary_button() const { return primary_; }
  Button* secondary_button() const { return secondary_; }
  Button* close_button() const { return close_; }
  Border* frame() const { return frame_; }
  // The button that takes the focus when the dialog opens through
  // `show_dialog_async` (none: the first that shows).
  Button* default_button = nullptr;
  // Called once when the dialog closes, with how.
  std::function<void(DialogResult)> closed;

  void close(DialogResult result);
  void on_key(KeyEvent& event) override;

 private:
  Border* frame_ = nullptr;
  TextBlock* title_ = nullptr;
  StackPanel* body_ = nullptr;
  Button* primary_ = nullptr;
  Button* secondary_ = nullptr;
  Button* close_ = nullptr;
};

class MenuFlyout : public Border {
 public:
  MenuFlyout();
  // One entry per item; choosing it closes the flyout and then calls the action.
  Button* add_item(std::string text, std::function<void()> action);
  // A thin rule between two groups of items.
  void add_separator();
  void on_key(KeyEvent& event) override;
  // Where the window places it: below the target element's window rectangle.
  Rect target;

 private:
  StackPanel* list_ = nullptr;
};

class Window;

// Shows a dialog and waits for it to close, as a task awaits the platform's ShowAsync:
//   DialogResult answer = co_await show_dialog_async(window, std::move(dialog));
// The task resumes on the UI thread, inside the input that closed the dialog; a task
// ended while its dialog is up is not resumed.
struct DialogShown {
  Window& window;
  std::unique_ptr<ContentDialog> dialog;
  DialogResult result = DialogResult::none;
  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> task) {
    show(services::Resumer(task));
  }
  DialogResult await_resume() const noexcept { return result; }
  void show(services::Resumer resume);
};
inline DialogShown show_dialog_async(Window& window, std::unique_ptr<ContentDialog> dialog) {
  return {window, std::move(dialog)};
}

}  // namespace tavorin::ui
