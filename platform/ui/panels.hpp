#pragma once
// Layout panels: Grid, StackPanel, Canvas, Border, ScrollViewer and Viewbox.

#include "ui/element.hpp"

namespace tavorin::ui {

enum class GridUnit { pixel, automatic, star };

struct GridLength {
  double value = 1;
  GridUnit unit = GridUnit::star;
  static GridLength pixels(double v) { return {v, GridUnit::pixel}; }
  static GridLength star(double v = 1) { return {v, GridUnit::star}; }
  static GridLength automatic() { return {1, GridUnit::automatic}; }
};

// Rows and columns of pixel, Auto and star sizes; a child sits in its cell (spans
// included) and children of one cell lie over one another, later ones on top.
class Grid : public Element {
 public:
  std::vector<GridLength> rows;
  std::vector<GridLength> columns;
  Brush background = Brush::solid(transparent);
  Thickness padding;
  double row_spacing = 0, column_spacing = 0;

  // The sizes of the last arrange, for tests and hit checks.
  const std::vector<double>& row_heights() const { return row_sizes_; }
  const std::vector<double>& column_widths() const { return column_sizes_; }
  bool takes_pointer() const override;

 protected:
  Size measure_override(Size available) override;
  void arrange_override(Size final_size) override;
  void draw(DrawContext& context) override;

 private:
  std::vector<double> row_sizes_, column_sizes_;
};

class StackPanel : public Element {
 public:
  Orientation orientation = Orientation::vertical;
  double spacing = 0;
  Brush background = Brush::solid(transparent);
  Thickness padding;
  // Rounds the background's corners.
  double corner_radius = 0;
  bool takes_pointer() const override;

 protected:
  Size measure_override(Size available) override;
  void arrange_override(Size final_size) override;
  void draw(DrawContext& context) override;
};

// A horizontal stack that continues on a new line when its width runs out, as a wrap
// panel lays children out: each child goes on the current line while it fits beside
// the ones before it, else it starts the next line, `line_spacing` below. A line is
// as high as its tallest child; the one line of a row that fits takes the whole
// height, as a horizontal stack's does. The orientation it inherits stays horizontal.
class WrapPanel : public StackPanel {
 public:
  WrapPanel() { orientation = Orientation::horizontal; }
  double line_spacing = 0;

 protected:
  Size measure_override(Size available) override;
  void arrange_override(Size final_size) override;

 private:
  struct Line {
    std::size_t first = 0, end = 0;  // children [first, end)
    double height = 0;
  };
  std::vector<Line> lines_in(double width) const;
};

// Children at their `canvas_left`, `canvas_top`, in the size they ask for.
class Canvas : public Element {
 public:
  Brush background = Brush::solid(transparent);
  bool takes_pointer() const override;

 protected:
  Size measure_override(Size available) override;
  void arrange_override(Size final_size) override;
  void draw(DrawContext& context) override;
};

class Border : public Element {
 public:
  Brush background = Brush::solid(transparent);
  Brush border_brush = Brush::solid(transparent);
  Thickness border_thickness;
  Thickness padding;
  double corner_radius = 0;

  Element* child() const { return children().empty() ? nullptr : children().front().get(); }
  template <class E>
  E* set_child(std::unique_ptr<E> element) {
    clear_children();
    return add(std::move(element));
  }
  bool takes_pointer() const override;

 protected:
  Size measure_override(Size available) override;
  void arrange_override(Size final_size) override;
  void draw(DrawContext& context) override;
};

enum class ScrollBarVisibility { disabled, automatic, hidden, visible };

// Scrolls its content vertically; the content takes the viewer's width. While the
// content is taller than the viewport and the bar is visible or automatic, a column
// at the right edge is kept for the scroll indicator, so nothing is drawn under it.
//
// A header, when given, sits above the content. It stays in place while it leaves the
// content at least half the viewer's height; in a shorter viewer it scrolls away
// with the content, so a short window still shows the content whole.
class ScrollViewer : public Element {
 public:
  ScrollBarVisibility vertical_scroll_bar_visibility = ScrollBarVisibility::visible;
  Brush background = Brush::solid(transparent);

  Element* content() const { return content_; }
  template <class E>
  E* set_content(std::unique_ptr<E> element) {
    E* raw = element.get();
    content_ = replace(content_, std::move(element), 0);
    return raw;
  }
  Element* header() const { return header_; }
  template <class E>
  E* set_header(std::unique_ptr<E> element) {
    E* raw = element.get();
    // Last, so it is drawn over the content and takes the pointer first.
    header_ = replace(header_, std::move(element), children().size());
    return raw;
  }
  double vertical_offset() const { return offset_; }
  double extent_height() const { return extent_; }
  // The height the content scrolls in: the viewer's, less a header that stays.
  double viewport_height() const { return viewport_.height; }
  // Whether the header scrolls with the content (the viewer is too short to keep it).
  bool header_scrolls() const { return header_scrolls_; }
  // Scrolls to the offset, kept inside the content (applied at the next layout).
  void change_view(double vertical_offset) { wanted_offset_ = vertical_offset; }
  // Scrolls the least distance that shows the element's window rectangle.
  void bring_into_view(const Element& element);
  // Scrolls by a distance (down when positive) from where the last change asked to
  // be; false when the content is already at that end.
  bool scroll_by(double distance);
  // The mouse wheel over the viewport: `notches` away from the user scroll up.
  bool wheel(double notches);
  // The header is read before the content it is drawn over.
  std::vector<Element*> reading_order() const override;
  // Its viewport takes the wheel, over the content's gaps too.
  bool takes_pointer() const override { return true; }
  // Page Up, Page Down, Home and End that no control inside took.
  void on_key(KeyEvent& event) override;
  // The column at the right edge that the scroll indicator moves in, in window pixels,
  // while the indicator shows (the content is taller than the viewport).
  std::optional<Rect> scroll_bar_bounds() const;

 protected:
  Size measure_override(Size available) override;
  void arrange_override(Size final_size) override;
  void draw_over(DrawContext& context) override;
  std::optional<Rect> clip_of_child(const Element& child) const override;
  void child_removed(const Element& child) override;

 private:
  // How the viewer lays its two parts out in a size: measures them at their widths.
  struct Plan {
    bool header_scrolls = false;
    bool bar = false;
    double width = 0;  // the content's (and a scrolling header's) width
    double header_height = 0, content_height = 0;
  };
  Plan plan(Size size);
  Element* replace(Element* old, std::unique_ptr<Element> element, std::size_t index);
  bool is_inside_header(const Element& element) const;

  Element* content_ = nullptr;
  Element* header_ = nullptr;
  double offset_ = 0, wanted_offset_ = 0, extent_ = 0;
  bool header_scrolls_ = false, bar_ = false;
  // The part of the viewer's box the content scrolls in.
  Rect viewport_;
};

enum class Stretch { none, uniform };

// Scales its one child to fill the space it is given, keeping the child's proportions.
class Viewbox : public Element {
 public:
  Stretch stretch = Stretch::uniform;
  template <class E>
  E* set_child(std::unique_ptr<E> element) {
    clear_children();
    return add(std::move(element));
  }
  double scale() const { return child_scale_; }

 protected:
  Size measure_override(Size available) override;
  void arrange_override(Size final_size) override;
  bool clips_children() const override { return true; }

 private:
  double child_scale_ = 1;
};

}  // namespace tavorin::ui
