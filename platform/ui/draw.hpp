#pragma once
// Drawing the arranged tree with Cairo: the context handed down the tree, with what
// text inherits from the controls above it (foreground, font), and the brush, border
// and text helpers every element draws with.

#include <cairo.h>

#include <string>
#include <vector>

#include "ui/element.hpp"

namespace tavorin::ui {

class Fonts;

struct TextStyle {
  std::string family;  // a family name or "ms-appx:///…ttf#Family"
  double size = 14;
  bool semibold = false;
  Brush foreground = Brush::solid(rgb(0xFFFFFF));
};

class DrawContext {
 public:
  DrawContext(cairo_t* cr, Fonts& fonts, TextStyle base, const Element* focused)
      : cr_(cr), fonts_(fonts), focused_(focused) {
    styles_.push_back(std::move(base));
  }
  cairo_t* cairo() const { return cr_; }
  Fonts& fonts() const { return fonts_; }
  const Element* focused() const { return focused_; }
  bool show_focus_visual = true;
  // The window's clock, for what moves by itself (a progress ring); an element that
  // moves sets `animating` so the window draws again soon.
  double seconds = 0;
  bool animating = false;
  // What text inside the current control inherits.
  const TextStyle& text_style() const { return styles_.back(); }
  void push_style(TextStyle style) { styles_.push_back(std::move(style)); }
  void pop_style() {
    if (styles_.size() > 1) styles_.pop_back();
  }
  // Around each element's children (controls push their text style here).
  void enter(const Element& element);
  void leave(const Element& element);

 private:
  cairo_t* cr_;
  Fonts& fonts_;
  const Element* focused_;
  std::vector<TextStyle> styles_;
  std::vector<const Element*> pushed_by_;
};

// Paths and fills in the current element's coordinates.
void rounded_rectangle(cairo_t* cr, double x, double y, double w, double h, double radius);
void set_brush(cairo_t* cr, const Brush& brush, double top, double height);
// A bordered, rounded box: the background inside the border, the border over its edge.
void draw_box(cairo_t* cr, Size size, const Brush* background, const Brush* border, Thickness thickness,
              double radius);

}  // namespace tavorin::ui
