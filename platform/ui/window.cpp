/*
 * Routes keys, pointer and wheel input into one element tree, keeps track of focus, lays the tree
 * out and paints it through Cairo. Input goes to a single scope at a time: the dialog if one is
 * open, else the flyout, else the content. The tree and the layers are owned here, while focus,
 * hover, press and drop-down are raw pointers into them, so whatever leaves goes through `forget`
 * first and is then parked in `retired_` until a later key, text, wheel, press or release.
 * Geometry questions are answered from the last `update_layout`, which also drops stale focus and
 * looks again at what lies under the pointer. The end of the code converts between Cairo pixels,
 * straight RGBA and PNG files.
 */
#include "ui/window.hpp"

#include <algorithm>
#include <cmath>
#include <png.h>

#include "ui/draw.hpp"
#include "ui/panels.hpp"

namespace tavorin::ui {
namespace {

// Must accept the same keys that `direction_of` tells apart; `key_down` asks this before it calls
// `move_focus`.
bool is_direction(Key key) {
  switch (key) {
    case Key::left: case Key::right: case Key::up: case Key::down:
    case Key::gamepad_dpad_left: case Key::gamepad_dpad_right: case Key::gamepad_dpad_up:
    case Key::gamepad_dpad_down: return true;
    default: return false;
  }
}

// -1, 0 or 1 along x and y.
Point direction_of(Key key) {
  // Down is the default case, so a key that `is_direction` refuses would count as down here.
  switch (key) {
    case Key::left: case Key::gamepad_dpad_left: return {-1, 0};
    case Key::right: case Key::gamepad_dpad_right: return {1, 0};
    case Key::up: case Key::gamepad_dpad_up: return {0, -1};
    default: return {0, 1};
  }
}

// `key_down` tries these on scroll viewers only after the focused element and its parents have
// declined them.
bool is_scroll_key(Key key) {
  return key == Key::page_up || key == Key::page_down || key == Key::home || key == Key::end;
}

// Offers a scrolling key to the shown scroll viewers in a tree, outermost and first
// first, until one takes it.
bool scroll_inside(Element& e, KeyEvent& event) {
  // A hidden element rules out its whole subtree, so a viewer on a page that is not shown cannot
  // swallow the key.
  if (!e.is_visible()) return false;
  if (auto* scroller = dynamic_cast<ScrollViewer*>(&e)) {
    // The viewer may decline by leaving `handled` unset; the search then goes on into its
    // children, so an inner viewer still gets its chance.
    scroller->on_key(event);
    if (event.handled) return true;
  }
  for (auto& child : e.children()) {
    if (scroll_inside(*child, event)) return true;
  }
  return false;
}

// The focusable controls in reading order, the order Tab moves in.
void collect_focusable(Element& e, std::vector<Control*>& out) {
  // Hidden elements are cut off with everything in them. A disabled or unfocusable control is only
  // left out itself: the walk still goes into its children.
  if (!e.is_visible()) return;
  if (auto* control = dynamic_cast<Control*>(&e); control && control->is_focusable()) out.push_back(control);
  for (Element* child : e.reading_order()) collect_focusable(*child, out);
}

// An element counts as inside itself, which lets a scope or a forgotten element match directly. A
// null `e` gives false.
bool contains(const Element* ancestor, const Element* e) {
  for (; e; e = e->parent()) {
    if (e == ancestor) return true;
  }
  return false;
}

// The alpha replaces whatever `rgb` set: 0x33 is 51 of 255, a fill of one fifth opacity.
Brush solid(std::uint32_t rgb_value, std::uint8_t alpha = 255) {
  Color c = rgb(rgb_value);
  c.a = alpha;
  return Brush::solid(c);
}

}  // namespace

// Each call builds a new dictionary. Keys are a base name followed by a state suffix, and the
// plain name is the resting state.
std::shared_ptr<ResourceDictionary> dark_theme() {
  auto theme = std::make_shared<ResourceDictionary>();
  auto& t = *theme;
  t.insert("ButtonBackground", solid(0xFFFFFF, 0x33));
  t.insert("ButtonBackgroundPointerOver", solid(0xFFFFFF, 0x4D));
  t.insert("ButtonBackgroundPressed", solid(0xFFFFFF, 0x1A));
  t.insert("ButtonBackgroundDisabled", solid(0xFFFFFF, 0x33));
  t.insert("ButtonBorderBrush", Brush::solid(transparent));
  t.insert("ButtonBorderBrushPointerOver", solid(0xFFFFFF, 0x66));
  t.insert("ButtonBorderBrushPressed", Brush::solid(transparent));
  t.insert("ButtonBorderBrushDisabled", Brush::solid(transparent));
  t.insert("ButtonForeground", solid(0xFFFFFF));
  t.insert("ButtonForegroundPointerOver", solid(0xFFFFFF));
  t.insert("ButtonForegroundPressed", solid(0xFFFFFF, 0x99));
  t.insert("ButtonForegroundDisabled", solid(0xFFFFFF, 0x66));
  // The empty suffix writes the resting key, so "TextControlBackground" and
  // "TextControlBackgroundFocused" come from the same line. States without a colour of their own
  // still get an entry, equal to the resting one.
  for (const char* suffix : {"", "PointerOver", "Focused", "Disabled"}) {
    std::string s = suffix;
    t.insert("TextControlBackground" + s, s == "Focused" ? solid(0x000000, 0xB3) : solid(0x000000, 0x66));
    t.insert("TextControlBorderBrush" + s, s == "Focused" ? solid(0x0078D7) : solid(0xFFFFFF, 0x8B));
    t.insert("TextControlForeground" + s, s == "Disabled" ? solid(0xFFFFFF, 0x66) : solid(0xFFFFFF));
    t.insert("TextControlPlaceholderForeground" + s, solid(0xFFFFFF, 0x99));
    t.insert("ComboBoxBackground" + s, solid(0x000000, 0x66));
    t.insert("ComboBoxBorderBrush" + s, solid(0xFFFFFF, 0x8B));
    t.insert("ComboBoxForeground" + s, s == "Disabled" ? solid(0xFFFFFF, 0x66) : solid(0xFFFFFF));
  }
  // Opaque, unlike the translucent box fills above: the list is painted over the content, which
  // would otherwise show through the rows.
  t.insert("ComboBoxDropDownBackground", solid(0x2B2B2B));
  t.insert("ComboBoxDropDownBorderBrush", solid(0x454545));
  t.insert("ComboBoxItemForeground", solid(0xFFFFFF));
  t.insert("ComboBoxItemBackgroundSelected", solid(0x0078D7));
  t.insert("ComboBoxItemForegroundSelected", solid(0xFFFFFF));
  t.insert("TextControlSelectionHighlightColor", solid(0x0078D7));
  for (const char* suffix : {"", "PointerOver", "Pressed", "Disabled"}) {
    std::string s = suffix;
    t.insert("SliderTrackFill" + s, solid(0xFFFFFF, 0x66));
    t.insert("SliderTrackValueFill" + s, solid(0x0078D7));
    t.insert("SliderThumbBackground" + s, solid(0x0078D7));
  }
  t.insert("ContentControlThemeFontFamily", std::string("Segoe UI"));
  return theme;
}

// `fonts_` is built from the member `package_`, not from the parameter, which has been moved from
// by then. This relies on `package_` being declared before `fonts_`, since members are initialised
// in declaration order.
Window::Window(services::PackageFiles package, Size size)
    : package_(std::move(package)), size_(size), fonts_(std::make_unique<Fonts>(package_)) {
  resources_.merged.push_back(dark_theme());
}

Window::~Window() = default;

// The literal is used only when the resource is missing or is not text. `render` takes its base
// text style from here, so changing the resource changes the inherited font at the next draw.
std::string Window::default_font_family() const {
  if (const std::string* family = resources_.text("ContentControlThemeFontFamily")) return *family;
  return "Segoe UI";
}

// The old tree is forgotten while it is still whole, then moved to `retired_` rather than
// destroyed, because the handler asking for the new content may itself belong to an element of the
// old one. A null element leaves the window empty.
void Window::replace_content(std::unique_ptr<Element> element) {
  if (content_) {
    forget(*content_);
    content_->window_ = nullptr;
    retired_.push_back(std::move(content_));
  }
  content_ = std::move(element);
  if (content_) content_->window_ = this;
  invalidate();
}

// Clears the raw pointers into the subtree and must run while its parent links are intact, as
// `contains` climbs them. Focus is dropped without running `lost_focus`. `focus_before_layer_` is
// included so that closing a layer later does not return focus to content that was replaced
// meanwhile.
void Window::forget(Element& element) {
  auto inside = [&](const Element* e) { return e && contains(&element, e); };
  if (inside(focused_)) {
    focused_ = nullptr;
    focus_state_ = FocusState::unfocused;
  }
  if (inside(pressed_)) pressed_ = nullptr;
  if (inside(hovered_)) hovered_ = nullptr;
  if (inside(under_pointer_)) under_pointer_ = nullptr;
  if (inside(drop_down_)) drop_down_ = nullptr;
  if (inside(focus_before_layer_)) focus_before_layer_ = nullptr;
}

// The order is that of the layers from the top down. Null when the window has neither layer nor
// content, so callers check for it.
Element* Window::focus_scope() const {
  if (dialog_) return dialog_.get();
  if (flyout_) return flyout_.get();
  return content_.get();
}

bool Window::set_focus(Control* control, FocusState how) {
  if (!control || !control->is_focusable() || how == FocusState::unfocused) return false;
  // While a layer is open, focus stays inside it.
  if (Element* scope = focus_scope(); scope && !contains(scope, control)) return false;
  // Focusing the same control again only updates how it was focused, for example from pointer to
  // keyboard, and runs no focus handlers.
  if (focused_ == control) {
    focus_state_ = how;
    invalidate();
    return true;
  }
  Control* previous = focused_;
  focused_ = control;
  focus_state_ = how;
  if (drop_down_ && drop_down_ != control) {
    ComboBox* open = drop_down_;
    // Cleared before the list is closed, so that code reached from the closing no longer finds an
    // open drop-down here.
    drop_down_ = nullptr;
    open->set_drop_down_open(false);
  }
  if (previous) {
    // Run from a copy, because a handler may add or remove handlers on the same control while the
    // loop is going.
    auto handlers = previous->lost_focus;
    for (auto& handler : handlers) handler(*previous);
  }
  // A `lost_focus` handler may have moved the focus elsewhere or dropped it; `got_focus` then must
  // not run for a control that no longer has it.
  if (focused_ == control) {
    auto handlers = control->got_focus;
    for (auto& handler : handlers) handler(*control);
  }
  // A focused control inside a scroll viewer is scrolled into view.
  for (Element* e = control->parent(); e; e = e->parent()) {
    if (auto* scroller = dynamic_cast<ScrollViewer*>(e)) {
      scroller->bring_into_view(*control);
      break;
    }
  }
  invalidate();
  return true;
}

bool Window::move_focus(Key direction) {
  Element* scope = focus_scope();
  if (!scope) return false;
  // The scores compare window bounds, which have to reflect the latest changes. The pass can also
  // clear `focused_`, so it comes before the checks on it.
  update_layout();
  std::vector<Control*> candidates;
  collect_focusable(*scope, candidates);
  if (candidates.empty()) return false;
  // With nothing usable focused there is no starting point, so the direction is ignored and the
  // first control in reading order is taken.
  if (!focused_ || !focused_->is_focusable() || !contains(scope, focused_)) {
    return set_focus(candidates.front(), FocusState::keyboard);
  }
  Point d = direction_of(direction);
  const Rect& from = focused_->window_bounds();
  // How far a control lies in the direction (none: it does not lie wholly that way).
  auto score_of = [&](const Control& c) -> std::optional<double> {
    const Rect& to = c.window_bounds();
    // A control without area has no place to move to, even if it is focusable.
    if (to.width <= 0 || to.height <= 0) return std::nullopt;
    double along;
    double off_axis;
    if (d.x != 0) {
      along = d.x > 0 ? to.x - from.right() : from.x - to.right();
      // Negative when the two do not share any height, and then its size is the gap between them.
      // With one control at y 0 to 40 and the other at 60 to 100 it is 40 - 60 = -20, an
      // `off_axis` of 20.
      double overlap = std::min(from.bottom(), to.bottom()) - std::max(from.y, to.y);
      off_axis = overlap > 0 ? 0 : -overlap;
    } else {
      along = d.y > 0 ? to.y - from.bottom() : from.y - to.bottom();
      double overlap = std::min(from.right(), to.right()) - std::max(from.x, to.x);
      off_axis = overlap > 0 ? 0 : -overlap;
    }
    // Neighbours whose edges overlap by up to half a pixel, as rounding can leave them, still
    // count as lying that way; the `max` below turns that overlap into distance 0.
    if (along < -0.5) return std::nullopt;
    // Lined-up candidates win over nearer ones off to the side.
    return std::max(0.0, along) + off_axis * 4;
  };
  // The smallest container around the focused control that holds a control in the
  // direction decides: a row, then its section, then the page, then the window.
  for (Element* area = focused_->parent(); area; area = area == scope ? nullptr : area->parent()) {
    Control* best = nullptr;
    double best_score = infinite;
    for (Control* c : candidates) {
      if (c == focused_ || !contains(area, c)) continue;
      auto score = score_of(*c);
      // The strict comparison gives a tie to the control that comes first in reading order.
      if (score && *score < best_score) {
        best_score = *score;
        best = c;
      }
    }
    if (best) return set_focus(best, FocusState::keyboard);
  }
  return false;
}

bool Window::key_down(Key key) {
  // What earlier input closed or replaced is destroyed here, before any handler runs, and not
  // while one of its own handlers might still be on the stack.
  retired_.clear();
  invalidate();
  KeyEvent event{key, false, nullptr};
  // An open drop-down list takes the keys first.
  if (drop_down_) {
    // A key the list does not take goes on through the normal routing below.
    drop_down_->on_key(event);
    if (event.handled) return true;
  }
  Element* scope = focus_scope();
  if (!scope) return false;
  // Focus on a control that has since been hidden or disabled is gone.
  if (focused_ && !focused_->is_focusable()) {
    focused_ = nullptr;
    focus_state_ = FocusState::unfocused;
  }
  // Focus left outside the current layer does not receive keys; the root of the layer stands in
  // for it.
  Element* target = focused_ && contains(scope, focused_) ? static_cast<Element*>(focused_) : scope;
  event.original_source = target;
  // The key bubbles from the focused element to the root of its layer: each control
  // handles its own keys first, then the KeyDown handlers of that element run.
  std::vector<Element*> route;
  // Collected before any handler runs, so a handler that closes the layer or replaces the content
  // cannot change the path. The elements on it stay alive in `retired_` for the rest of this call.
  for (Element* e = target; e; e = e->parent()) {
    route.push_back(e);
    if (e == scope) break;
  }
  for (Element* e : route) {
    e->on_key(event);
    if (event.handled) return true;
    auto handlers = e->key_down;
    for (auto& handler : handlers) {
      handler(*e, event);
      if (event.handled) return true;
    }
  }
  // The scrolling keys nothing on the way took scroll the nearest viewer around the
  // focus that can still move: the page a focused header or tab belongs to.
  if (is_scroll_key(key)) {
    // Each step out searches the whole subtree of `area`, so a viewer beside the focused element
    // is found as well as one around it. The loop stops after the scope.
    for (Element* area = target; area; area = area == scope ? nullptr : area->parent()) {
      if (scroll_inside(*area, event)) return true;
    }
  }
  if (is_direction(key)) return move_focus(key);
  if (key == Key::tab) {
    std::vector<Control*> candidates;
    collect_focusable(*scope, candidates);
    if (candidates.empty()) return false;
    // Without focus, or with focus outside the candidates, `find` gives the end and Tab goes to
    // the first control. It also wraps: from the last of three controls it returns to the first.
    auto it = std::find(candidates.begin(), candidates.end(), focused_);
    Control* next = (it == candidates.end() || it + 1 == candidates.end()) ? candidates.front() : *(it + 1);
    return set_focus(next, FocusState::keyboard);
  }
  if (key == Key::gamepad_b || key == Key::escape) {
    request_back();
    return true;
  }
  return false;
}

// The handlers run from a copy of the list and share one request, so a later handler can see that
// an earlier one has set `handled`. The loop does not stop there.
void Window::request_back() {
  BackRequest request;
  auto handlers = back_requested;
  for (auto& handler : handlers) handler(request);
}

void Window::text_input(const std::string& text) {
  retired_.clear();
  if (focused_) {
    focused_->on_text_input(text);
    invalidate();
  }
}

Element* Window::hit(Point at) const {
  // Children lie over their parent and later children over earlier ones, so the
  // topmost is found first; `clip` is what the clips above leave shown.
  std::function<Element*(Element&, const Rect&)> visit = [&](Element& e, const Rect& clip) -> Element* {
    // Either flag removes the whole subtree from hit testing, not just the element itself.
    if (!e.is_visible() || !e.is_hit_test_visible) return nullptr;
    Rect shown = e.layout_clip() ? intersect(clip, *e.layout_clip()) : clip;
    if (!shown.contains(at)) return nullptr;
    const auto& children = e.children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      Rect inside = shown;
      // A parent may cut each child differently, so this is worked out per child and passed down
      // instead of narrowing `shown` for its siblings.
      if (auto cut = e.child_clip(**it)) inside = intersect(shown, *cut);
      if (!inside.contains(at)) continue;
      if (Element* found = visit(**it, inside)) return found;
    }
    // Controls take the pointer even where they paint nothing; other elements only when
    // `takes_pointer` says so. Anything else gives null, and the search goes on to what lies
    // beneath.
    bool takes = dynamic_cast<Control*>(&e) || e.takes_pointer();
    if (takes && e.visible_bounds().contains(at)) return &e;
    return nullptr;
  };
  Element* scope = focus_scope();
  return scope ? visit(*scope, Rect{0, 0, size_.width, size_.height}) : nullptr;
}

// Climbs from the topmost hit, so a painted element inside a button gives the button. A painted
// element outside any control gives null, even with a control beneath it.
Control* Window::control_at(Point at) const {
  // What is drawn inside a control (its content's own backgrounds) is the control's.
  for (Element* e = hit(at); e; e = e->parent()) {
    if (auto* control = dynamic_cast<Control*>(e)) return control;
  }
  return nullptr;
}

bool Window::pointer_wheel(Point at, double notches) {
  retired_.clear();
  // The list keeps its place while open: nothing under it may scroll away.
  if (drop_down_ || notches == 0) return false;
  for (Element* e = hit(at); e; e = e->parent()) {
    // A viewer that returns false passes the wheel on to the next one outside it.
    if (auto* scroller = dynamic_cast<ScrollViewer*>(e); scroller && scroller->wheel(notches)) {
      // The player moved the page: what it brings under the pointer was aimed at.
      pointer_scrolled_ = true;
      return true;
    }
  }
  return false;
}

// Keeps the time at which a control came up under a still pointer, which `pointer_press` uses to
// drop the second half of a double-click. `update_layout` calls it with false, so the wheel leaves
// `pointer_scrolled_` to tell that the player caused the change.
void Window::watch_pointer(bool moved) {
  moved = moved || pointer_scrolled_;
  pointer_scrolled_ = false;
  Control* now_under = pointer_at_ ? control_at(*pointer_at_) : nullptr;
  const bool enabled = now_under && now_under->is_enabled_in_tree();
  // The time restarts when another control lies there or the same one becomes enabled. Becoming
  // disabled does not restart it, and while nothing changes the earlier time stands.
  if (now_under != under_pointer_ || (enabled && !under_pointer_enabled_)) {
    under_pointer_since_ = moved ? std::nullopt : std::optional(now());
  }
  under_pointer_ = now_under;
  under_pointer_enabled_ = enabled;
}

void Window::pointer_move(Point at) {
  const bool moved = !pointer_at_ || pointer_at_->x != at.x || pointer_at_->y != at.y;
  pointer_at_ = at;
  // Must see the new position first: a real move stores no time, so a control the player has just
  // moved to takes a press at once.
  watch_pointer(moved);
  Control* now = control_at(at);
  if (now == hovered_) {
    // It is `pressed_` that is asked, not `hovered_`, so a drag can go on after the pointer has
    // left the slider.
    if (pressed_ && dynamic_cast<Slider*>(pressed_)) {
      static_cast<Slider*>(pressed_)->set_from_pointer(at.x);
      invalidate();
    }
    return;
  }
  if (hovered_) hovered_->pointer_over = false;
  hovered_ = now;
  if (hovered_) hovered_->pointer_over = true;
  invalidate();
}

void Window::pointer_press(Point at) {
  retired_.clear();
  invalidate();
  // The second press of a double-click never lands on a control that took the pressed
  // one's place (or came up) under the still pointer since: its action was never meant.
  // A press with none just before it is the player's own, and is taken.
  const bool second_of_double = last_press_at_ && now() - *last_press_at_ < double_click_time;
  // Updated only after `second_of_double` has been worked out; the other way round, each press
  // would count as following itself.
  last_press_at_ = now();
  if (drop_down_) {
    Rect list = drop_down_->drop_down_bounds();
    ComboBox* combo = drop_down_;
    if (list.contains(at) && !combo->items().empty()) {
      // The list height is shared equally among the items: with 5 items in 200 pixels a row is 40
      // high, and a press 90 below the top gives row 2.
      int row = static_cast<int>((at.y - list.y) / (list.height / static_cast<double>(combo->items().size())));
      combo->set_drop_down_open(false);
      combo->set_selected_index(row);
      return;
    }
    combo->set_drop_down_open(false);
    // A press on the box itself only closes the list. Going on would set `pressed_`, and the
    // release would open the list again.
    if (combo->window_bounds().contains(at)) return;
  }
  // The press that dismisses a flyout is used up by it and does not reach the content beneath.
  if (flyout_ && !flyout_->window_bounds().contains(at)) {
    close_flyout();
    return;
  }
  // Brings hover and the pointer watch up to date for this point, since a press may arrive without
  // a move before it.
  pointer_move(at);
  Control* control = control_at(at);
  if (!control || !control->is_enabled_in_tree()) return;
  // Both times have to be recent. If a first press at 0 ms leads to a new button at 100 ms, a
  // press at 300 ms is dropped. Another at 700 ms still follows the last by 400 ms, but the button
  // has then been there for 600 ms, so it is taken.
  if (second_of_double && control == under_pointer_ && under_pointer_since_ &&
      now() - *under_pointer_since_ < double_click_time) {
    return;
  }
  pressed_ = control;
  control->pressed = true;
  // Focus handlers run here and may replace the content; `forget` then clears `pressed_`, so the
  // release does not click a control that is gone.
  if (control->is_focusable()) set_focus(control, FocusState::pointer);
  if (auto* slider = dynamic_cast<Slider*>(control)) slider->set_from_pointer(at.x);
}

void Window::pointer_release(Point at) {
  retired_.clear();
  invalidate();
  Control* was = pressed_;
  // Cleared before the click is carried out, so nothing the click runs still sees a press in
  // progress.
  pressed_ = nullptr;
  if (!was) return;
  was->pressed = false;
  // Released over something else (or where the pressed control is cut off): no click.
  if (control_at(at) != was) return;
  if (auto* button = dynamic_cast<Button*>(was)) {
    button->invoke();
  } else if (auto* combo = dynamic_cast<ComboBox*>(was)) {
    combo->set_drop_down_open(!combo->is_drop_down_open());
  }
  // What the click put under the pointer is seen now, before a second press can come.
  update_layout();
}

// `dialog` must not be null. The window keeps ownership; after closing, the returned pointer lasts
// only until `retired_` is next cleared.
ContentDialog* Window::show_dialog(std::unique_ptr<ContentDialog> dialog) {
  if (dialog_) close_dialog();
  // With a flyout open, the focus to restore was already saved when it opened, and the focus now
  // may lie inside the flyout.
  if (!flyout_) focus_before_layer_ = focused_;
  dialog_ = std::move(dialog);
  dialog_->window_ = this;
  // Besides placing the dialog, this pass looks under the pointer, so a button that comes up
  // beneath a still pointer starts its double-click wait now.
  update_layout();
  // The first button that shows takes the focus.
  for (Button* b : {dialog_->primary_button(), dialog_->secondary_button(), dialog_->close_button()}) {
    if (b->is_visible() && set_focus(b, FocusState::programmatic)) break;
  }
  invalidate();
  return dialog_.get();
}

void Window::close_dialog() {
  if (!dialog_) return;
  forget(*dialog_);
  dialog_->window_ = nullptr;
  retired_.push_back(std::move(dialog_));
  // Works only after `dialog_` has been moved from and is null: until then `focus_scope` gives the
  // dialog and `set_focus` refuses a control outside it.
  if (focus_before_layer_) set_focus(focus_before_layer_, FocusState::programmatic);
  focus_before_layer_ = nullptr;
  invalidate();
}

MenuFlyout* Window::show_flyout(std::unique_ptr<MenuFlyout> flyout, const Element& target) {
  if (flyout_) close_flyout();
  if (!dialog_) focus_before_layer_ = focused_;
  flyout_ = std::move(flyout);
  flyout_->window_ = this;
  // Taken once, at opening. Later layout passes place the flyout against this rectangle even if
  // the target has moved or gone.
  flyout_->target = target.window_bounds();
  update_layout();
  std::vector<Control*> items;
  collect_focusable(*flyout_, items);
  if (!items.empty()) set_focus(items.front(), FocusState::programmatic);
  invalidate();
  return flyout_.get();
}

// Follows the same order as `close_dialog`: forget, detach, retire, and only then restore the
// focus, which is refused while the flyout is still the scope.
void Window::close_flyout() {
  if (!flyout_) return;
  forget(*flyout_);
  flyout_->window_ = nullptr;
  retired_.push_back(std::move(flyout_));
  if (focus_before_layer_) set_focus(focus_before_layer_, FocusState::programmatic);
  focus_before_layer_ = nullptr;
  invalidate();
}

// A file that cannot be read or decoded is not reported; the image keeps the picture it had.
void Window::load_image(Image& image) {
  auto bytes = package_.read(image.source);
  if (!bytes) return;
  auto picture = decode_png(*bytes);
  if (picture) image.picture = std::move(*picture);
}

void Window::update_layout() {
  begin_layout_pass();
  Rect whole{0, 0, size_.width, size_.height};
  if (content_) {
    content_->measure({size_.width, size_.height});
    content_->arrange(whole);
  }
  if (flyout_) {
    flyout_->measure({size_.width, size_.height});
    Size d = flyout_->desired_size();
    // Kept within the window's width: 300 wide at a target x of 1800 in a 1920 window, it starts
    // at 1620. The inner `max` covers a flyout wider than the window, because `std::clamp` needs
    // its lower bound not above the upper.
    double x = std::clamp(flyout_->target.x, 0.0, std::max(0.0, size_.width - d.width));
    double y = flyout_->target.bottom() + 4;
    // Flips above the target when there is no room below. In a 1080 high window, with a target
    // from 1000 to 1040 and a flyout 200 high, y would be 1044 and end at 1244, so it becomes 1000
    // - 200 - 4 = 796.
    if (y + d.height > size_.height) y = std::max(0.0, flyout_->target.y - d.height - 4);
    flyout_->arrange({x, y, d.width, d.height});
  }
  if (dialog_) {
    dialog_->measure({size_.width, size_.height});
    dialog_->arrange(whole);
  }
  // Comes after all arranging, since it hit-tests against the bounds and clips just set.
  watch_pointer(false);
  // Focus that was lost to a hidden or disabled control goes nowhere, as on the
  // platform; the next direction key finds a new one.
  if (focused_ && !focused_->is_focusable()) {
    focused_ = nullptr;
    focus_state_ = FocusState::unfocused;
  }
}

void Window::set_shown_on_screen(bool shown) {
  if (shown == shown_on_screen_) return;
  shown_on_screen_ = shown;
  // Back on the screen, it shows what changed while it was away.
  if (shown) invalidate();
}

// Content, flyout and dialog are painted in the reverse of the order `focus_scope` asks them, so
// the layer that takes the input is the one on top.
void Window::draw_layers(DrawContext& context) {
  if (content_) content_->render(context);
  if (drop_down_) drop_down_->draw_drop_down(context);
  if (flyout_) flyout_->render(context);
  if (dialog_) dialog_->render(context);
}

void Window::render(cairo_t* cr, double seconds) {
  update_layout();
  TextStyle base;
  base.family = default_font_family();
  DrawContext context(cr, *fonts_, base, focused_);
  context.seconds = seconds;
  cairo_save(cr);
  // The source operator replaces what the surface held, alpha included, instead of blending over
  // it. The save and restore keep it from affecting the drawing of the tree.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  draw_layers(context);
  // Read only after drawing, because the elements raise the flag on the context as they draw.
  animating_ = context.animating;
}

RgbaImage Window::render_image(double seconds) {
  // At least one pixel each way, so that a window of size zero still gives a valid surface.
  int w = std::max(1, static_cast<int>(std::lround(size_.width)));
  int h = std::max(1, static_cast<int>(std::lround(size_.height)));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  render(cr, seconds);
  cairo_destroy(cr);
  // Cairo requires a flush before the pixels of a surface are read directly.
  cairo_surface_flush(surface);
  RgbaImage image{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  const unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < h; ++y) {
    // Rows are stepped by the stride, which may be larger than `w * 4`. Cairo stores ARGB32 as
    // native 32-bit words with alpha in the top byte, so the shifts below hold for either byte
    // order.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      std::uint32_t p = row[x];
      std::uint8_t a = p >> 24;
      auto unmultiply = [a](std::uint32_t c) -> std::uint8_t {
        // Undoes the premultiplication with rounding: a channel of 64 at alpha 128 gives (64 * 255
        // + 64) / 128 = 128. Alpha 0 has no colour to recover and would divide by zero; the `min`
        // keeps a channel above its alpha from wrapping.
        return a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (c * 255 + a / 2) / a));
      };
      std::uint8_t* out = &image.pixels[(static_cast<std::size_t>(y) * w + x) * 4];
      out[0] = unmultiply((p >> 16) & 0xFF);
      out[1] = unmultiply((p >> 8) & 0xFF);
      out[2] = unmultiply(p & 0xFF);
      out[3] = a;
    }
  }
  cairo_surface_destroy(surface);
  return image;
}

Status Window::write_png(const std::filesystem::path& file, double seconds) {
  // The `ui::` is needed: inside the class the plain name finds this member and hides the free
  // function.
  return ui::write_png(render_image(seconds), file);
}

Status write_png(const RgbaImage& image, const std::filesystem::path& file) {
  png_image out{};
  out.version = PNG_IMAGE_VERSION;
  out.width = static_cast<png_uint_32>(image.width);
  out.height = static_cast<png_uint_32>(image.height);
  out.format = PNG_FORMAT_RGBA;
  // The two zeros ask for no conversion to 8 bits and for tightly packed rows, which is how
  // `RgbaImage` holds them. `pixels` must therefore have width * height * 4 bytes.
  if (!png_image_write_to_file(&out, file.c_str(), 0, image.pixels.data(), 0, nullptr)) {
    // The message lives inside the `png_image`, so it is copied out before the structure is
    // released.
    std::string why = out.message;
    png_image_free(&out);
    return fail("the image could not be written to " + file.string() + ": " + why);
  }
  return {};
}

Result<RgbaImage> read_png(const std::filesystem::path& file) {
  png_image in{};
  in.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&in, file.c_str())) {
    std::string why = in.message;
    png_image_free(&in);
    return fail("the image " + file.string() + " could not be read: " + why);
  }
  // Set between the two read calls: libpng converts the file's own format to 8-bit RGBA, and
  // `PNG_IMAGE_SIZE` below works out the buffer from this field.
  in.format = PNG_FORMAT_RGBA;
  RgbaImage image{static_cast<int>(in.width), static_cast<int>(in.height), {}};
  image.pixels.resize(PNG_IMAGE_SIZE(in));
  // On success nothing is left to free, as this call releases libpng's read state itself.
  if (!png_image_finish_read(&in, nullptr, image.pixels.data(), 0, nullptr)) {
    std::string why = in.message;
    png_image_free(&in);
    return fail("the image " + file.string() + " could not be read: " + why);
  }
  return image;
}

}  // namespace tavorin::ui
