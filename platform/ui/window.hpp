#pragma once
// The window: the root of an element tree, its resources (the theme and the
// application's own), focus, input routing, the open dialog and flyout, and drawing
// into an RGBA image. The screen window (window_system.hpp) and the headless PNG
// both draw through `render`, so they show the same pixels.

#include <cairo.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "services/package_files.hpp"
#include "ui/controls.hpp"
#include "ui/element.hpp"
#include "ui/popups.hpp"
#include "ui/text.hpp"
#include "ui/visuals.hpp"

namespace tavorin::ui {

struct BackRequest {
  bool handled = false;
};

// An RGBA image in straight (not premultiplied) alpha, row after row.
struct RgbaImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

// The console's double-click time: two presses closer than this are one double-click.
inline constexpr std::chrono::milliseconds double_click_time{500};

class Window {
 public:
  Window(services::PackageFiles package, Size size);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The application's resources; the platform theme is merged under them.
  ResourceDictionary& resources() { return resources_; }
  const ResourceDictionary& resources() const { return resources_; }
  // The default font of controls: the "ContentControlThemeFontFamily" resource.
  std::string default_font_family() const;

  template <class E>
  E* set_content(std::unique_ptr<E> element) {
    E* raw = element.get();
    replace_content(std::move(element));
    return raw;
  }
  Element* content() const { return content_.get(); }

  Size size() const { return size_; }
  void resize(Size size) { size_ = size; }
  const services::PackageFiles& package() const { return package_; }
  Fonts& fonts() { return *fonts_; }

  // Measures and arranges the tree (and the open layers) for the window's size.
  void update_layout();
  // Lays out and draws into a Cairo context of the window's size.
  void render(cairo_t* cr, double seconds = 0);
  // Lays out and draws into a new image of the window's size.
  RgbaImage render_image(double seconds = 0);
  // The same, as a PNG file.
  Status write_png(const std::filesystem::path& file, double seconds = 0);
  // The last draw had something moving (an active progress ring).
  bool animating() const { return animating_; }

  // Focus.
  Control* focused() const { return focused_; }
  bool set_focus(Control* control, FocusState how);
  FocusState focus_state() const { return focus_state_; }
  // Moves focus to the nearest focusable control in a direction from the focused one
  // (XY navigation, as a gamepad's pad and stick do it), looking first in the smallest
  // container around it that has one that way, so focus leaves a page only when nothing
  // in the page lies in that direction. False when there is none.
  bool move_focus(Key direction);
  // Called when an element leaves the tree, so nothing keeps pointing at it.
  void forget(Element& element);

  // Input. Each gives whether the input was handled.
  // Page Up, Page Down, Home and End that no control takes scroll the innermost
  // scroll viewer around the focus that can move.
  bool key_down(Key key);
  void text_input(const std::string& text);
  // The pointer goes to what is drawn at the point: the topmost control there, unless
  // a painted element lies over it; what a clip cuts off takes nothing.
  void pointer_move(Point at);
  void pointer_press(Point at);
  void pointer_release(Point at);
  // The mouse wheel: scrolls the innermost scroll viewer under the point that can
  // still move that way (`notches` away from the user scroll up).
  bool pointer_wheel(Point at, double notches);
  // The control that takes the pointer at a point, if any.
  Control* control_at(Point at) const;
  // A control that appears or becomes enabled under a pointer that has not moved (the
  // page redrawn by the click before, a dialog opening) takes no press there for the
  // double-click time: the second press of a double-click never lands on what
  // replaced the control the first one pressed.
  using TimeSource = std::function<std::chrono::steady_clock::time_point()>;
  // The clock that rule reads: the steady clock, or one a test steps by hand.
  void set_time_source(TimeSource now) { now_ = std::move(now); }

  // The system back request (B on a gamepad, Escape), raised when no control handled
  // the key.
  std::vector<std::function<void(BackRequest&)>> back_requested;
  void request_back();

  // Layers over the content.
  ContentDialog* show_dialog(std::unique_ptr<ContentDialog> dialog);
  ContentDialog* dialog() const { return dialog_.get(); }
  void close_dialog();
  MenuFlyout* show_flyout(std::unique_ptr<MenuFlyout> flyout, const Element& target);
  MenuFlyout* flyout() const { return flyout_.get(); }
  void close_flyout();
  void set_open_drop_down(ComboBox* combo) { drop_down_ = combo; }

  // Loads an Image's `source` through the package files (once).
  void load_image(Image& image);

  // Whether the window shows on the screen: a minimised or hidden one is not drawn,
  // and what draws into it (a running game) can draw less. The screen window sets it
  // from the window system's events; a headless window is always shown.
  bool shown_on_screen() const { return shown_on_screen_; }
  void set_shown_on_screen(bool shown);

  // Set by anything that changed what is shown; the screen window draws again then.
  void invalidate() { dirty_ = true; }
  bool take_dirty() {
    bool was = dirty_;
    dirty_ = false;
    return was;
  }

 private:
  void replace_content(std::unique_ptr<Element> element);
  Element* focus_scope() const;
  Element* hit(Point at) const;
  void draw_layers(DrawContext& context);
  std::chrono::steady_clock::time_point now() const { return now_ ? now_() : std::chrono::steady_clock::now(); }
  // Looks again at what lies under the pointer; `moved`: the player brought it there
  // (the pointer or the wheel moved), so it may take a press at once.
  void watch_pointer(bool moved);

  services::PackageFiles package_;
  Size size_;
  std::unique_ptr<Fonts> fonts_;
  ResourceDictionary resources_;
  std::unique_ptr<Element> content_;
  std::unique_ptr<ContentDialog> dialog_;
  std::unique_ptr<MenuFlyout> flyout_;
  ComboBox* drop_down_ = nullptr;
  Control* focused_ = nullptr;
  FocusState focus_state_ = FocusState::unfocused;
  Control* pressed_ = nullptr;
  Control* hovered_ = nullptr;
  // Where the pointer is (none before it first moves), what lies under it, whether that
  // was enabled, and since when it lies there enabled under a still pointer (none: the
  // player moved to it).
  std::optional<Point> pointer_at_;
  Control* under_pointer_ = nullptr;
  bool under_pointer_enabled_ = false;
  std::optional<std::chrono::steady_clock::time_point> under_pointer_since_;
  // The last press, so that the second press of a double-click is told from a
  // deliberate one.
  std::optional<std::chrono::steady_clock::time_point> last_press_at_;
  // The wheel moved the page under the pointer since the last look.
  bool pointer_scrolled_ = false;
  TimeSource now_;
  bool animating_ = false;
  bool dirty_ = true;
  bool shown_on_screen_ = true;
  // Focus to restore when a layer closes.
  Control* focus_before_layer_ = nullptr;
  // Closed layers live until the input that closed them has finished with them.
  std::vector<std::unique_ptr<Element>> retired_;
};

// Writes an image as a PNG file.
Status write_png(const RgbaImage& image, const std::filesystem::path& file);
// Reads a PNG file into an image.
Result<RgbaImage> read_png(const std::filesystem::path& file);

// The theme the platform's controls fall back on (dark).
std::shared_ptr<ResourceDictionary> dark_theme();

}  // namespace tavorin::ui
