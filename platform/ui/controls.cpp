/*
 * Gives the launcher's controls (buttons, text and password inputs, combo boxes, sliders) their
 * input handling, sizes and cairo drawing. Flags such as `pressed` and `pointer_over`, together
 * with the window's focus, are reduced to one `VisualState`; `suffix_for` turns it into a resource
 * key suffix, and `resolve` looks up the brushes to paint with. In the other direction, a key,
 * typed text or a pointer position changes a control's value, and the registered handlers are then
 * called. Focus, fonts and the open drop-down go through the `Window`, so methods that ask for it
 * also handle a control that has none. `Button` arranges its content by the size found while
 * measuring, so measuring has to come first.
 */
#include "ui/controls.hpp"

#include <algorithm>
#include <cmath>

#include "ui/draw.hpp"
#include "ui/visuals.hpp"
#include "ui/window.hpp"

namespace tavorin::ui {
namespace {

// Drops the last UTF-8 character.
void pop_character(std::string& text) {
  if (text.empty()) return;
  // Steps back over continuation bytes (10xxxxxx) to the character's first byte. In "aé", three
  // bytes, `at` goes from 2 to 1 and both bytes of the "é" go, leaving "a". The `at > 0` test ends
  // the walk on malformed text made of continuation bytes alone.
  std::size_t at = text.size() - 1;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  text.erase(at);
}

// Counts code points by skipping continuation bytes: "aé" is three bytes but two characters. An
// accent sent as a separate combining character counts on its own.
std::size_t character_count(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

bool is_activation(Key key) { return key == Key::gamepad_a || key == Key::enter || key == Key::space; }

}  // namespace

// These names are appended to resource keys by `Control::suffix_for`, so changing one changes
// which theme resources are found.
const char* state_name(VisualState state) {
  switch (state) {
    case VisualState::normal: return "Normal";
    case VisualState::pointer_over: return "PointerOver";
    case VisualState::pressed: return "Pressed";
    case VisualState::disabled: return "Disabled";
    case VisualState::focused: return "Focused";
  }
  // Reached only by a value that is none of the enumerators above.
  return "Normal";
}

bool Control::focus(FocusState how) {
  Window* host = window();
  if (!host) return false;
  return host->set_focus(this, how);
}

FocusState Control::focus_state() const {
  Window* host = window();
  if (!host || host->focused() != this) return FocusState::unfocused;
  return host->focus_state();
}

bool Control::is_enabled_in_tree() const { return is_enabled && Element::is_enabled_in_tree(); }

bool Control::is_focusable() const { return is_tab_stop && is_enabled_in_tree() && is_hit_test_visible && is_shown(); }

// The order of the tests is the priority. Disabled hides everything else; focus comes next only
// for controls whose `focus_beats_pointer` says so, and otherwise shows only when the control is
// neither pressed nor under the pointer.
VisualState Control::visual_state() const {
  if (!is_enabled_in_tree()) return VisualState::disabled;
  bool focused = is_focused();
  if (focused && focus_beats_pointer()) return VisualState::focused;
  if (pressed) return VisualState::pressed;
  if (pointer_over) return VisualState::pointer_over;
  if (focused) return VisualState::focused;
  return VisualState::normal;
}

std::string Control::suffix_for(VisualState state) const {
  return state == VisualState::normal ? "" : state_name(state);
}

// Looks a brush up from the most specific source to the least. For base "SliderTrackFill" under
// the pointer it tries "SliderTrackFillPointerOver", then what the normal state gives: the direct
// property, the plain "SliderTrackFill", and last the fallback. A resource that holds something
// other than a `Brush` counts as not found.
Brush Control::resolve(const std::string& base, VisualState state, const std::optional<Brush>& direct,
                       Brush fallback) const {
  std::string suffix = suffix_for(state);
  if (suffix.empty()) {
    // The normal state shows the control's own property when it has one.
    if (direct) return *direct;
    if (const Resource* found = find_resource(base)) {
      if (const Brush* brush = std::get_if<Brush>(found)) return *brush;
    }
    return fallback;
  }
  if (const Resource* found = find_resource(base + suffix)) {
    if (const Brush* brush = std::get_if<Brush>(found)) return *brush;
  }
  // This recursion is one level deep because `suffix_for` gives an empty suffix for the normal
  // state. An override that returned anything else for it would recurse without end.
  return resolve(base, VisualState::normal, direct, fallback);
}

// A control without a resource prefix has the same look in every state, taken from its own
// properties. With a prefix, a state's own resource wins over the property: a button with its own
// `background` still changes colour under the pointer if the theme has a brush for that.
Look Control::look_in(VisualState state) const {
  const char* prefix = resource_prefix();
  if (!prefix) {
    return {background.value_or(Brush::solid(transparent)), border_brush.value_or(Brush::solid(transparent)),
            foreground.value_or(Brush::solid(rgb(0xFFFFFF)))};
  }
  std::string p = prefix;
  return {resolve(p + "Background", state, background, Brush::solid(transparent)),
          resolve(p + "BorderBrush", state, border_brush, Brush::solid(transparent)),
          resolve(p + "Foreground", state, foreground, Brush::solid(rgb(0xFFFFFF)))};
}

// While drawing, the family and size not set on the control come from the context's text style.
// While measuring there is no context (null), so the window's default family and a size of 14
// stand in. A NaN `font_size` means that no size was set.
TextFormat Control::text_format(const DrawContext* context) const {
  TextFormat format;
  if (context) format.family = context->text_style().family;
  if (!font_family.empty()) {
    format.family = font_family;
  } else if (Window* host = window(); host && !context) {
    format.family = host->default_font_family();
  }
  format.size = std::isnan(font_size) ? (context ? context->text_style().size : 14) : font_size;
  format.semibold = font_weight == FontWeight::semibold;
  return format;
}

void Control::draw_focus_visual(DrawContext& context) const {
  // The console draws a bright frame around the control that keyboard or gamepad
  // focus is on; a pointer's focus shows none.
  if (!context.show_focus_visual || context.focused() != this) return;
  FocusState how = focus_state();
  if (how != FocusState::keyboard && how != FocusState::programmatic) return;
  cairo_t* cr = context.cairo();
  Size size = render_size();
  // The frame lies outside the control: for one of 100 by 32 the path is 106 by 38, starting at
  // (-3, -3). The line, 2 wide, is centred on that path and so covers the band from 2 to 4 units
  // beyond the edge.
  rounded_rectangle(cr, -3, -3, size.width + 6, size.height + 6, corner_radius + 3);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);
}

Button::Button() {
  padding = Thickness(8, 5, 8, 6);
  border_thickness = Thickness(1);
  corner_radius = 4;
  horizontal_alignment = HorizontalAlignment::left;
  vertical_alignment = VerticalAlignment::center;
}

void Button::set_content(std::string text) {
  clear_children();
  add(make<TextBlock>(std::move(text)));
}

// Gives an empty string when the content is missing or is not a `TextBlock`, since the cast then
// yields null.
std::string Button::content_text() const {
  if (auto* block = dynamic_cast<const TextBlock*>(content())) return block->text;
  return {};
}

std::string Button::suffix_for(VisualState state) const {
  // A focused button keeps its normal colours; the focus frame shows the focus.
  return state == VisualState::focused ? "" : Control::suffix_for(state);
}

void Button::invoke() {
  if (!is_enabled_in_tree()) return;
  // The loop runs over a copy, so a handler may add or remove `click` handlers without
  // invalidating it. Such a change counts from the next click.
  auto handlers = click;
  for (auto& handler : handlers) handler(*this);
}

void Button::on_key(KeyEvent& event) {
  if (is_activation(event.key) && is_enabled_in_tree()) {
    invoke();
    event.handled = true;
  }
}

Size Button::measure_override(Size available) {
  // Padding and border together surround the content. With the constructor's values the edges are
  // 9, 6, 9 and 7, so content of 40 by 19 makes the button ask for 58 by 32.
  Thickness edge{padding.left + border_thickness.left, padding.top + border_thickness.top,
                 padding.right + border_thickness.right, padding.bottom + border_thickness.bottom};
  Size inner{std::max(0.0, available.width - edge.horizontal()), std::max(0.0, available.height - edge.vertical())};
  Size wanted;
  if (Element* c = content()) {
    c->measure(inner);
    wanted = c->desired_size();
  }
  return {wanted.width + edge.horizontal(), wanted.height + edge.vertical()};
}

void Button::arrange_override(Size final_size) {
  Element* c = content();
  if (!c) return;
  Thickness edge{padding.left + border_thickness.left, padding.top + border_thickness.top,
                 padding.right + border_thickness.right, padding.bottom + border_thickness.bottom};
  // The room left inside the edges, never negative. A button of 100 by 40 with the default edges
  // leaves 82 by 27 at (9, 6); content of 40 by 19, centred both ways, lands at (30, 10).
  Rect inner{edge.left, edge.top, std::max(0.0, final_size.width - edge.horizontal()),
             std::max(0.0, final_size.height - edge.vertical())};
  // The content is placed by the button's content alignment.
  Size d = c->desired_size();
  // Unless stretched, the content gets the size it asked for, cut to the room there is, so the
  // alignment offsets below cannot be negative.
  double w = horizontal_content_alignment == HorizontalAlignment::stretch ? inner.width : std::min(d.width, inner.width);
  double h = vertical_content_alignment == VerticalAlignment::stretch ? inner.height : std::min(d.height, inner.height);
  double x = inner.x, y = inner.y;
  if (horizontal_content_alignment == HorizontalAlignment::center) x += (inner.width - w) / 2;
  if (horizontal_content_alignment == HorizontalAlignment::right) x += inner.width - w;
  if (vertical_content_alignment == VerticalAlignment::center) y += (inner.height - h) / 2;
  if (vertical_content_alignment == VerticalAlignment::bottom) y += inner.height - h;
  c->arrange({x, y, w, h});
}

void Button::draw(DrawContext& context) {
  Look now = look();
  draw_box(context.cairo(), render_size(), &now.background, &now.border, border_thickness, corner_radius);
}

TextInput::TextInput() {
  padding = Thickness(10, 5, 6, 6);
  border_thickness = Thickness(1);
  corner_radius = 4;
  min_height = 32;
  min_width = 64;
  horizontal_content_alignment = HorizontalAlignment::left;
}

std::string TextInput::suffix_for(VisualState state) const {
  // Text inputs have no pressed look: a press shows as pointer-over.
  if (state == VisualState::pressed) return "PointerOver";
  return Control::suffix_for(state);
}

// Typed text is added at the end; the input has no caret position to insert at. The whole
// candidate text goes through `clean_typed` before the length is checked, so characters the filter
// removes do not count against the limit.
void TextInput::on_text_input(const std::string& text) {
  if (!is_enabled_in_tree() || text.empty()) return;
  std::string next = value() + text;
  if (clean_typed) next = clean_typed(next);
  // Text that is too long is refused whole, not cut: with a limit of 5 and "abcd" present, typing
  // "ef" adds nothing. A `max_length` of 0 means no limit.
  if (max_length != 0 && character_count(next) > max_length) return;
  // When the filter has removed all that was typed, nothing changed and no handler is called.
  if (next == value()) return;
  value() = std::move(next);
  changed();
}

void TextInput::on_key(KeyEvent& event) {
  if (event.key == Key::back) {
    if (!value().empty() && is_enabled_in_tree()) {
      pop_character(value());
      changed();
    }
    // The key is consumed even when there was nothing to delete, so it does not go on to mean
    // something else.
    event.handled = true;
  }
}

// The size does not depend on the text, so typing never changes the layout. "Ag" stands for a line
// with both a tall letter and a descender. Without a window the line counts as 14, which with the
// default padding and border gives a height of 27.
Size TextInput::measure_override(Size available) {
  Window* host = window();
  double line = 14;
  if (host) {
    TextFormat format = text_format(nullptr);
    line = host->fonts().measure(format, "Ag", infinite).height;
  }
  (void)available;
  return {min_width, line + padding.vertical() + border_thickness.vertical()};
}

void TextInput::draw(DrawContext& context) {
  Look now = look();
  cairo_t* cr = context.cairo();
  Size size = render_size();
  draw_box(cr, size, &now.background, &now.border, border_thickness, corner_radius);
  TextFormat format = text_format(&context);
  format.trimming = TextTrimming::none;
  // Drawing takes its text from `shown`, not `value`, which is how a `PasswordBox` gets its mask
  // on screen.
  std::string text = shown();
  const bool typed = !text.empty();
  Brush ink = now.foreground;
  if (!typed) {
    text = placeholder_text;
    // The placeholder colour is looked up with the state's suffix first, and without it only if
    // that key does not exist. If neither gives a brush, the normal foreground stays.
    std::string key = std::string(resource_prefix()) + "PlaceholderForeground" + suffix_for(visual_state());
    if (const Resource* found = find_resource(key)) {
      if (auto* brush = std::get_if<Brush>(found)) ink = *brush;
    } else if (const Resource* normal = find_resource(std::string(resource_prefix()) + "PlaceholderForeground")) {
      if (auto* brush = std::get_if<Brush>(normal)) ink = *brush;
    }
  }
  double x = border_thickness.left + padding.left;
  double inner_w = std::max(0.0, size.width - x - border_thickness.right - padding.right);
  // An empty text is measured as one space, so the centring and the caret still get the height of
  // a line.
  Size text_size = context.fonts().measure(format, text.empty() ? " " : text, infinite);
  double y = (size.height - text_size.height) / 2;
  cairo_save(cr);
  // The clip is set before the translation below, so it stays on the content area while the text
  // moves under it.
  cairo_rectangle(cr, x, 0, inner_w, size.height);
  cairo_clip(cr);
  // A long text shows its end, where the caret is.
  double shift = std::max(0.0, text_size.width - inner_w + 2);
  // With text 250 wide in a room of 200, the shift is 52. The caret, drawn at 251, then falls at
  // 199 and just fits, which is what the extra 2 are for. A placeholder is not shifted and shows
  // its beginning.
  cairo_translate(cr, x - (typed ? shift : 0), y);
  context.fonts().draw(cr, format, text, {text_size.width, text_size.height}, ink);
  if (is_focused()) {
    double caret = typed ? text_size.width : 0;
    cairo_rectangle(cr, caret + 1, 2, 1, text_size.height - 4);
    set_brush(cr, now.foreground, 0, text_size.height);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

// Setting the same text again calls no handler, so a handler may write the current text back
// without starting a loop. Text set here passes neither `clean_typed` nor `max_length`; those
// apply to typing.
void TextBox::set_text(std::string text) {
  if (text == text_) return;
  text_ = std::move(text);
  changed();
}

void TextBox::changed() {
  auto handlers = text_changed;
  for (auto& handler : handlers) handler(*this);
}

void PasswordBox::set_password(std::string password) {
  if (password == password_) return;
  password_ = std::move(password);
  changed();
}

std::string PasswordBox::shown() const {
  // One mask character per character typed, the count taken once.
  static const std::string mask = "\u25CF";
  const std::size_t count = character_count(password_);
  std::string dots;
  // The mask character takes several bytes in UTF-8, so the space reserved is the count times its
  // byte length.
  dots.reserve(count * mask.size());
  for (std::size_t i = 0; i < count; ++i) dots += mask;
  return dots;
}

void PasswordBox::changed() {
  auto handlers = password_changed;
  for (auto& handler : handlers) handler(*this);
}

ComboBox::ComboBox() {
  padding = Thickness(12, 5, 32, 7);
  border_thickness = Thickness(1);
  corner_radius = 4;
  min_width = 64;
  min_height = 32;
  horizontal_alignment = HorizontalAlignment::left;
  vertical_alignment = VerticalAlignment::top;
}

// A focused combo box keeps the "Focused" suffix and can have its own colours, unlike `Button` and
// `Slider`, which drop it.
std::string ComboBox::suffix_for(VisualState state) const {
  return Control::suffix_for(state);
}

// The selection is kept by index, not by text: with index 2 selected, a new list of four keeps 2
// without calling a handler, while a list of two clears it. The items are replaced first, so
// handlers called by the clearing see the new list.
void ComboBox::set_items(std::vector<std::string> items) {
  items_ = std::move(items);
  if (selected_ >= static_cast<int>(items_.size())) set_selected_index(-1);
}

void ComboBox::set_selected_index(int index) {
  // Any index out of range means no selection. With three items, 5 becomes -1, and no handler is
  // called if nothing was selected before.
  if (index < -1 || index >= static_cast<int>(items_.size())) index = -1;
  if (index == selected_) return;
  selected_ = index;
  auto handlers = selection_changed;
  for (auto& handler : handlers) handler(*this);
}

std::string ComboBox::selected_text() const {
  return selected_ >= 0 ? items_[static_cast<std::size_t>(selected_)] : std::string();
}

// A request to open is turned into a close when there are no items or the control is disabled. The
// highlight starts on the selected item, or on the first if none is selected, and is -1 while the
// list is closed.
void ComboBox::set_drop_down_open(bool open) {
  if (open && (items_.empty() || !is_enabled_in_tree())) open = false;
  open_ = open;
  highlighted_ = open ? std::max(selected_, 0) : -1;
  if (Window* host = window()) host->set_open_drop_down(open ? this : nullptr);
}

void ComboBox::on_key(KeyEvent& event) {
  if (!open_) {
    if (is_activation(event.key)) {
      set_drop_down_open(true);
      event.handled = true;
    }
    // While closed, other keys stay unhandled, so arrows do not change the selection.
    return;
  }
  int count = static_cast<int>(items_.size());
  switch (event.key) {
    case Key::up:
    // The highlight stops at the first and last item and does not wrap round. Moving it selects
    // nothing until an activation key confirms it.
    case Key::gamepad_dpad_up: highlighted_ = std::max(0, highlighted_ - 1); break;
    case Key::down:
    case Key::gamepad_dpad_down: highlighted_ = std::min(count - 1, highlighted_ + 1); break;
    case Key::gamepad_a:
    case Key::enter:
    case Key::space: {
      // The highlight is copied first because closing resets it to -1, which would clear the
      // selection instead. Closing before selecting also means that the handlers find the list
      // already closed.
      int chosen = highlighted_;
      set_drop_down_open(false);
      set_selected_index(chosen);
      break;
    }
    case Key::gamepad_b:
    case Key::escape: set_drop_down_open(false); break;
    default: break;
  }
  // An open list keeps every key to itself.
  event.handled = true;
}

// The width is that of the widest item or the placeholder, so choosing another item does not
// resize the control.
Size ComboBox::measure_override(Size available) {
  (void)available;
  Window* host = window();
  double line = 14, widest = 0;
  if (host) {
    TextFormat format = text_format(nullptr);
    line = host->fonts().measure(format, "Ag", infinite).height;
    for (const auto& item : items_) widest = std::max(widest, host->fonts().measure(format, item, infinite).width);
    widest = std::max(widest, host->fonts().measure(format, placeholder_text, infinite).width);
  }
  return {widest + padding.horizontal() + border_thickness.horizontal(),
          line + padding.vertical() + border_thickness.vertical()};
}

void ComboBox::draw(DrawContext& context) {
  Look now = look();
  cairo_t* cr = context.cairo();
  Size size = render_size();
  draw_box(cr, size, &now.background, &now.border, border_thickness, corner_radius);
  TextFormat format = text_format(&context);
  format.trimming = TextTrimming::character_ellipsis;
  std::string text = selected_ >= 0 ? selected_text() : placeholder_text;
  double x = border_thickness.left + padding.left;
  double inner_w = std::max(0.0, size.width - x - border_thickness.right - padding.right);
  Size text_size = context.fonts().measure(format, text.empty() ? " " : text, inner_w);
  cairo_save(cr);
  cairo_translate(cr, x, (size.height - text_size.height) / 2);
  context.fonts().draw(cr, format, text, {inner_w, text_size.height}, now.foreground);
  cairo_restore(cr);
  // The drop-down chevron.
  double cx = size.width - 18, cy = size.height / 2;
  // The chevron sits in the right padding. In a box 120 wide with the default padding and border
  // the text ends at 87, and the chevron's points run from 97 to 107. A smaller right padding
  // would let them meet.
  cairo_move_to(cr, cx - 5, cy - 2.5);
  cairo_line_to(cr, cx, cy + 2.5);
  cairo_line_to(cr, cx + 5, cy - 2.5);
  set_brush(cr, now.foreground, 0, size.height);
  cairo_set_line_width(cr, 1.5);
  cairo_stroke(cr);
}

Rect ComboBox::drop_down_bounds() const {
  const Rect& at = window_bounds();
  // Rows are as high as the control but at least 32: five items under a control 28 high make a
  // list of 160, under one 40 high a list of 200.
  double row = std::max(32.0, at.height);
  return {at.x, at.bottom() + 2, at.width, row * static_cast<double>(items_.size())};
}

void ComboBox::draw_drop_down(DrawContext& context) const {
  cairo_t* cr = context.cairo();
  Rect box = drop_down_bounds();
  // Gets the row height back from the bounds, so the drawn rows always match `drop_down_bounds`.
  // With no items the division is skipped.
  double row = items_.empty() ? 0 : box.height / static_cast<double>(items_.size());
  auto brush_of = [&](const char* key, Brush fallback) {
    if (const Resource* found = find_resource(key)) {
      if (auto* brush = std::get_if<Brush>(found)) return *brush;
    }
    return fallback;
  };
  Brush back = brush_of("ComboBoxDropDownBackground", Brush::solid(rgb(0x2B2B2B)));
  Brush edge = brush_of("ComboBoxDropDownBorderBrush", Brush::solid(rgb(0x454545)));
  Brush ink = brush_of("ComboBoxItemForeground", Brush::solid(rgb(0xFFFFFF)));
  Brush chosen_back = brush_of("ComboBoxItemBackgroundSelected", Brush::solid(rgb(0x3A3A3A)));
  // Falls back to the ordinary item colour, so a theme that sets only that one also colours the
  // selected row.
  Brush chosen_ink = brush_of("ComboBoxItemForegroundSelected", ink);
  cairo_save(cr);
  // The bounds are in window coordinates, so whatever transform is in force is dropped before
  // moving to the list's corner. The save and restore around the method bring it back.
  cairo_identity_matrix(cr);
  cairo_translate(cr, box.x, box.y);
  draw_box(cr, {box.width, box.height}, &back, &edge, Thickness(1), 4);
  TextFormat format = text_format(&context);
  format.trimming = TextTrimming::character_ellipsis;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    bool selected = static_cast<int>(i) == selected_;
    double y = row * static_cast<double>(i);
    if (selected) {
      cairo_rectangle(cr, 1, y + 1, box.width - 2, row - 2);
      set_brush(cr, chosen_back, y, row);
      cairo_fill(cr);
    }
    // Highlight and selection are drawn separately: the frame follows the keys, the filled row
    // marks the current choice, and one row can show both.
    if (static_cast<int>(i) == highlighted_) {
      cairo_rectangle(cr, 2, y + 2, box.width - 4, row - 4);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_set_line_width(cr, 2);
      cairo_stroke(cr);
    }
    Size text_size = context.fonts().measure(format, items_[i], box.width - 24);
    cairo_save(cr);
    cairo_translate(cr, 12, y + (row - text_size.height) / 2);
    context.fonts().draw(cr, format, items_[i], {box.width - 24, text_size.height}, selected ? chosen_ink : ink);
    cairo_restore(cr);
  }
  cairo_restore(cr);
}

Slider::Slider() {
  min_height = 32;
  min_width = 64;
  vertical_alignment = VerticalAlignment::center;
}

std::string Slider::suffix_for(VisualState state) const {
  if (state == VisualState::focused) return "";
  return Control::suffix_for(state);
}

// NaN and infinities are ignored. The limits are sorted first because `std::clamp` needs the lower
// bound not to exceed the upper. The value is not rounded to a step here; only pointer input does
// that.
void Slider::set_value(double value) {
  if (!std::isfinite(value)) return;
  double lo = std::min(minimum, maximum), hi = std::max(minimum, maximum);
  value = std::clamp(value, lo, hi);
  if (value == value_) return;
  double old = value_;
  value_ = value;
  auto handlers = value_changed;
  for (auto& handler : handlers) handler(*this, old, value_);
}

void Slider::on_key(KeyEvent& event) {
  double step = step_frequency > 0 ? step_frequency : 1;
  switch (event.key) {
    case Key::left:
    case Key::gamepad_dpad_left:
      // At the end of the range the key is left unhandled, so something else may use it. With a
      // maximum of 100 and a step of 10, a press of right at 95 is clamped to 100 and handled; the
      // next one is not.
      if (value_ > minimum) {
        set_value(value_ - step);
        event.handled = true;
      }
      break;
    case Key::right:
    case Key::gamepad_dpad_right:
      if (value_ < maximum) {
        set_value(value_ + step);
        event.handled = true;
      }
      break;
    case Key::home: set_value(minimum); event.handled = true; break;
    case Key::end: set_value(maximum); event.handled = true; break;
    default: break;
  }
}

void Slider::set_from_pointer(double window_x) {
  const Rect& at = window_bounds();
  // Without a width or a range no position can be worked out, and the division below needs a width
  // above zero.
  if (at.width <= 0 || maximum <= minimum) return;
  double share = std::clamp((window_x - at.x) / at.width, 0.0, 1.0);
  double raw = minimum + share * (maximum - minimum);
  double step = step_frequency > 0 ? step_frequency : 1;
  // Steps are counted from the minimum, not from zero. With a range of 0 to 100, a step of 10 and
  // a slider 200 wide starting at 100, a pointer at 173 gives a share of 0.365, a raw value of
  // 36.5 and so 40. If the rounding passes the maximum, `set_value` clamps it.
  set_value(minimum + std::round((raw - minimum) / step) * step);
}

Size Slider::measure_override(Size available) {
  (void)available;
  return {min_width, min_height};
}

void Slider::draw(DrawContext& context) {
  cairo_t* cr = context.cairo();
  Size size = render_size();
  VisualState state = visual_state();
  // The slider's brushes have no property of their own to override them, hence `std::nullopt`:
  // only resources and the fallback colours count.
  Brush track = resolve("SliderTrackFill", state, std::nullopt, Brush::solid(rgb(0x555555)));
  Brush fill = resolve("SliderTrackValueFill", state, std::nullopt, Brush::solid(rgb(0x0078D7)));
  Brush thumb = resolve("SliderThumbBackground", state, std::nullopt, Brush::solid(rgb(0xFFFFFF)));
  // An empty or reversed range puts the thumb at the left end and avoids dividing by zero.
  double share = maximum > minimum ? (value_ - minimum) / (maximum - minimum) : 0;
  double thumb_w = 8, thumb_h = 24;
  double cy = size.height / 2;
  // The thumb's left edge travels the width less the thumb's own 8, so it never leaves the
  // control. At a width of 208 and a share of 0.25 the thumb covers 50 to 58, and the filled track
  // ends under its middle, at 54.
  double usable = std::max(0.0, size.width - thumb_w);
  double tx = usable * share;
  rounded_rectangle(cr, 0, cy - 2, size.width, 4, 2);
  set_brush(cr, track, cy - 2, 4);
  cairo_fill(cr);
  rounded_rectangle(cr, 0, cy - 2, tx + thumb_w / 2, 4, 2);
  set_brush(cr, fill, cy - 2, 4);
  cairo_fill(cr);
  rounded_rectangle(cr, tx, cy - thumb_h / 2, thumb_w, thumb_h, 4);
  set_brush(cr, thumb, cy - thumb_h / 2, thumb_h);
  cairo_fill(cr);
}

}  // namespace tavorin::ui
