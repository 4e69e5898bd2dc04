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

// Scrolls its content vertically; the content takes the viewer's width.
class ScrollViewer : public Element {
 public:
  ScrollBarVisibility vertical_scroll_bar_visibility = ScrollBarVisibility::visible;
  Brush background = Brush::solid(transparent);

  Element* content() const { return children().empty() ? nullptr : children().front().get(); }
  template <class E>
  E* set_content(std::unique_ptr<E> element) {
    clear_children();
    return add(std::move(element));
  }
  double vertical_offset() const { return offset_; }
  double extent_height() const { return extent_; }
  double viewport_height() const { return render_size().height; }
  // Scrolls to the offset, kept inside the content (applied at the next layout).
  void change_view(double vertical_offset) { wanted_offset_ = vertical_offset; }
  // Scrolls the least distance that shows the element's window rectangle.
  void bring_into_view(const Element& element);
  // Scrolls by a distance (down when positive) from where the last change asked to
  // be; false when the content is already at that end.
  bool scroll_by(double distance);
  // The mouse wheel over the viewport: `notches` away from the user scroll up.
  bool wheel(double notches);
  // Its viewport takes the wheel, over the content's gaps too.
  bool takes_pointer() const override { return true; }
  // Page Up, Page Down, Home and End that no control inside took.
  void on_key(KeyEvent& event) override;

 protected:
  Size measure_override(Size available) override;
  void arrange_override(Size final_size) override;
  void draw_over(DrawContext& context) override;
  bool clips_children() const override { return true; }

 private:
  double offset_ = 0, wanted_offset_ = 0, extent_ = 0;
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
