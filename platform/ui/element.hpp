#pragma once
// The element layer: a tree of elements that measure, arrange and draw themselves the
// way the console's XAML layer does it. An element owns its children; layout runs in
// two passes (measure asks each element the size it wants within what is offered,
// arrange gives it its rectangle), and drawing follows the arranged tree.
//
// Sizes and positions are device-independent pixels (one pixel at scale 1). A width
// or height left unset is NaN, as the platform keeps it ("Auto").

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavorin::ui {

inline constexpr double unset = std::numeric_limits<double>::quiet_NaN();
inline constexpr double infinite = std::numeric_limits<double>::infinity();

struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Color&, const Color&) = default;
};
// #RRGGBB, opaque.
constexpr Color rgb(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value), 255};
}
inline constexpr Color transparent{0, 0, 0, 0};

struct GradientStop {
  Color color;
  double offset = 0;  // 0 at the top, 1 at the bottom
  friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

// A solid colour, or a vertical linear gradient over the element's height.
struct Brush {
  Color color = transparent;
  std::vector<GradientStop> stops;  // empty: solid
  static Brush solid(Color color) { return {color, {}}; }
  static Brush vertical(std::vector<GradientStop> stops) { return {transparent, std::move(stops)}; }
  bool is_gradient() const { return !stops.empty(); }
  friend bool operator==(const Brush&, const Brush&) = default;
};

struct Size {
  double width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
struct Point {
  double x = 0, y = 0;
};
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  double right() const { return x + width; }
  double bottom() const { return y + height; }
  bool contains(Point p) const { return p.x >= x && p.y >= y && p.x < right() && p.y < bottom(); }
  friend bool operator==(const Rect&, const Rect&) = default;
};
// The part two rectangles share (empty, at the first one's corner, when none).
Rect intersect(const Rect& a, const Rect& b);

struct Thickness {
  double left = 0, top = 0, right = 0, bottom = 0;
  constexpr Thickness() = default;
  constexpr Thickness(double all) : left(all), top(all), right(all), bottom(all) {}
  constexpr Thickness(double l, double t, double r, double b) : left(l), top(t), right(r), bottom(b) {}
  double horizontal() const { return left + right; }
  double vertical() const { return top + bottom; }
  friend bool operator==(const Thickness&, const Thickness&) = default;
};

struct CornerRadius {
  double radius = 0;
};

enum class HorizontalAlignment { left, center, right, stretch };
enum class VerticalAlignment { top, center, bottom, stretch };
enum class Visibility { visible, collapsed };
enum class Orientation { vertical, horizontal };

// A resource value: a brush, a text (a font family) or a number.
using Resource = std::variant<Brush, std::string, double>;

class ResourceDictionary {
 public:
  // Replaces a key already present.
  void insert(const std::string& key, Resource value) { entries_[key] = std::move(value); }
  const Resource* find(const std::string& key) const;
  const Brush* brush(const std::string& key) const;
  const std::string* text(const std::string& key) const;
  bool contains(const std::string& key) const { return find(key) != nullptr; }
  std::size_t size() const { return entries_.size(); }
  // Later dictionaries are searched after this one's own entries, the last first.
  std::vector<std::shared_ptr<ResourceDictionary>> merged;

 private:
  std::map<std::string, Resource> entries_;
};

class Element;
class Window;
class DrawContext;

// Keys the element layer routes: the keyboard's and the gamepad's.
enum class Key {
  none, enter, escape, space, tab, back, left, up, right, down, home, end, page_up, page_down,
  gamepad_a, gamepad_b, gamepad_x, gamepad_y, gamepad_left_shoulder, gamepad_right_shoulder,
  gamepad_left_trigger, gamepad_right_trigger, gamepad_dpad_up, gamepad_dpad_down, gamepad_dpad_left,
  gamepad_dpad_right, gamepad_menu, gamepad_view,
};

struct KeyEvent {
  Key key = Key::none;
  bool handled = false;
  Element* original_source = nullptr;
};

enum class FocusState { unfocused, pointer, keyboard, programmatic };

class Element {
 public:
  Element() = default;
  virtual ~Element() = default;
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  // Layout properties.
  double width = unset, height = unset;
  double min_width = 0, min_height = 0;
  double max_width = infinite, max_height = infinite;
  Thickness margin;
  HorizontalAlignment horizontal_alignment = HorizontalAlignment::stretch;
  VerticalAlignment vertical_alignment = VerticalAlignment::stretch;
  Visibility visibility = Visibility::visible;
  bool is_hit_test_visible = true;
  std::string name;
  // Attached layout properties: the cell in a Grid, the position on a Canvas.
  int grid_row = 0, grid_column = 0, grid_row_span = 1, grid_column_span = 1;
  double canvas_left = 0, canvas_top = 0;

  // This element's own resources, searched before its ancestors' and the window's.
  ResourceDictionary resources;

  // Events.
  std::vector<std::function<void(Element&, KeyEvent&)>> key_down;
  std::vector<std::function<void(Element&, Size previous, Size now)>> size_changed;

  // Tree.
  Element* parent() const { return parent_; }
  const std::vector<std::unique_ptr<Element>>& children() const { return children_; }
  // Appends (or inserts) a child and gives it back, typed.
  template <class E>
  E* add(std::unique_ptr<E> child) {
    E* raw = child.get();
    adopt(std::move(child), children_.size());
    return raw;
  }
  template <class E>
  E* insert(std::size_t index, std::unique_ptr<E> child) {
    E* raw = child.get();
    adopt(std::move(child), index);
    return raw;
  }
  void clear_children();
  std::unique_ptr<Element> remove_child(Element* child);
  Window* window() const;
  // The children in the order a reader meets them, which Tab follows: the order they
  // are drawn in, unless one drawn later stands first (a header drawn over what
  // scrolls under it).
  virtual std::vector<Element*> reading_order() const;

  bool is_visible() const { return visibility == Visibility::visible; }
  // Visible with every ancestor visible.
  bool is_shown() const;

  // Layout.
  void measure(Size available);
  void arrange(Rect slot);
  Size desired_size() const { return desired_; }
  Size render_size() const { return {bounds_.width, bounds_.height}; }
  // Relative to the parent's layout box.
  const Rect& layout_bounds() const { return bounds_; }
  // In window pixels (after any Viewbox scaling and scrolling above it).
  const Rect& window_bounds() const { return window_bounds_; }
  double window_scale() const { return window_scale_; }
  // The layout slot, in window pixels, of an element that did not fit in it (larger
  // than the slot, or given less than it asked for): outside it neither the element
  // nor its children are drawn or take the pointer, as the platform clips them.
  const std::optional<Rect>& layout_clip() const { return window_clip_; }
  // The rectangle, in window pixels, a child of this element is cut to (a scroll
  // viewer's viewport), if it is cut.
  std::optional<Rect> child_clip(const Element& child) const;
  // The part of the element's window rectangle that is drawn: inside every clip above
  // it and its own. Only there does the element take the pointer.
  Rect visible_bounds() const;
  // Whether the element, though no control, takes the pointer where it is drawn (a
  // painted background), so that what lies under it gets none.
  virtual bool takes_pointer() const { return false; }

  void render(DrawContext& context);

  // Looks a resource up in this element's dictionary, then its ancestors', then the
  // window's.
  const Resource* find_resource(const std::string& key) const;

  // Enabled state as inherited (a disabled control disables its content).
  virtual bool is_enabled_in_tree() const;
  virtual bool is_focusable() const { return false; }

  // Called for a key that reached this element (before its KeyDown handlers run);
  // controls handle their own keys here.
  virtual void on_key(KeyEvent&) {}
  virtual void on_text_input(const std::string&) {}

 protected:
  virtual Size measure_override(Size available);
  virtual void arrange_override(Size final_size);
  virtual void draw(DrawContext&) {}
  // Draws over the children (focus rectangles).
  virtual void draw_over(DrawContext&) {}
  // Children drawn and hit inside the element's box only.
  virtual bool clips_children() const { return false; }
  // The rectangle, in the element's own layout box, a child is drawn and hit inside:
  // the whole box when the element clips its children, else none.
  virtual std::optional<Rect> clip_of_child(const Element& child) const;
  // Arranges a child drawn at `scale` (its box is `slot` before scaling).
  void arrange_scaled(Element& child, Rect slot, double scale);
  // Called as a child is taken out of this element, before it goes.
  virtual void child_removed(const Element&) {}

  friend class Window;
  friend class Viewbox;
  friend class ScrollViewer;
  Window* window_ = nullptr;  // set on the root only

 private:
  void adopt(std::unique_ptr<Element> child, std::size_t index);

  Element* parent_ = nullptr;
  std::vector<std::unique_ptr<Element>> children_;
  struct MeasureMemo {
    Size available;
    Size desired;
    Size wanted;
  };
  Size desired_;
  // What the element asked for before it was held to the offer.
  Size wanted_;
  // The offers of this layout pass and their answers (a Grid asks up to three times).
  MeasureMemo memo_[3];
  int memo_count_ = 0;
  std::uint64_t memo_pass_ = 0;
  Rect bounds_;
  double scale_ = 1.0;  // the element's own scale, set by a Viewbox above it
  Rect window_bounds_;
  double window_scale_ = 1.0;
  // The slot that clips the element, in its parent's layout box and in window pixels.
  std::optional<Rect> slot_clip_;
  std::optional<Rect> window_clip_;
};

// Makes an element: `auto grid = make<Grid>();`.
template <class E, class... Args>
std::unique_ptr<E> make(Args&&... args) {
  return std::make_unique<E>(std::forward<Args>(args)...);
}

// The layout pass in progress; a measure repeated with the same offer in one pass is
// answered from the element's last result.
std::uint64_t layout_pass();
void begin_layout_pass();

}  // namespace tavorin::ui
