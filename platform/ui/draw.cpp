/*
 * Turns boxes, brushes and inherited text styles into Cairo calls. Element::render brackets an
 * element's children with enter and leave, so a control's font and foreground top the style stack
 * just while its content draws. draw_box builds its paths with rounded_rectangle and colours them
 * with set_brush, in the coordinates the caller has already set on the Cairo context.
 */
#include "ui/draw.hpp"

#include <algorithm>
#include <numbers>

#include "ui/controls.hpp"

namespace tavorin::ui {

// Starts from a copy of the inherited style, so a control that sets no font keeps the one above
// it, while the foreground is replaced by the colour of the control's current state.
void DrawContext::enter(const Element& element) {
  if (auto* control = dynamic_cast<const Control*>(&element)) {
    TextStyle style = text_style();
    if (!control->font_family.empty()) style.family = control->font_family;
    if (!std::isnan(control->font_size)) style.size = control->font_size;
    style.foreground = control->look().foreground;
    push_style(std::move(style));
    pushed_by_.push_back(&element);
  }
}

void DrawContext::leave(const Element& element) {
  // Elements that are not controls pushed nothing, so the style is popped only when this element
  // was the last to push.
  if (!pushed_by_.empty() && pushed_by_.back() == &element) {
    pushed_by_.pop_back();
    pop_style();
  }
}

void rounded_rectangle(cairo_t* cr, double x, double y, double w, double h, double radius) {
  // Half the shorter side is the largest radius that fits: a 100 by 20 box asked for 50 gets 10.
  radius = std::min({radius, w / 2, h / 2});
  if (radius <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  constexpr double quarter = std::numbers::pi / 2;
  // Keeps the first arc from being joined by a line to an earlier box in the same path, as when
  // draw_box adds its inner box.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -quarter, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, quarter);
  cairo_arc(cr, x + radius, y + h - radius, radius, quarter, 2 * quarter);
  cairo_arc(cr, x + radius, y + radius, radius, 2 * quarter, 3 * quarter);
  cairo_close_path(cr);
}

void set_brush(cairo_t* cr, const Brush& brush, double top, double height) {
  auto channel = [](std::uint8_t v) { return v / 255.0; };
  if (!brush.is_gradient()) {
    const Color& c = brush.color;
    cairo_set_source_rgba(cr, channel(c.r), channel(c.g), channel(c.b), channel(c.a));
    return;
  }
  // The gradient line is at least one unit long, so a zero height still gives it a direction.
  cairo_pattern_t* pattern = cairo_pattern_create_linear(0, top, 0, top + std::max(height, 1.0));
  for (const GradientStop& stop : brush.stops) {
    cairo_pattern_add_color_stop_rgba(pattern, stop.offset, channel(stop.color.r), channel(stop.color.g),
                                      channel(stop.color.b), channel(stop.color.a));
  }
  cairo_set_source(cr, pattern);
  // The context holds its own reference to the pattern, so this drops just the one from creation.
  cairo_pattern_destroy(pattern);
}

namespace {
bool shows(const Brush* brush) {
  if (!brush) return false;
  if (!brush->is_gradient()) return brush->color.a != 0;
  return std::any_of(brush->stops.begin(), brush->stops.end(), [](const GradientStop& s) { return s.color.a != 0; });
}
}  // namespace

void draw_box(cairo_t* cr, Size size, const Brush* background, const Brush* border, Thickness t, double radius) {
  if (size.width <= 0 || size.height <= 0) return;
  bool has_border = shows(border) && (t.left > 0 || t.top > 0 || t.right > 0 || t.bottom > 0);
  if (shows(background)) {
    // The background fills the inside of the border, as the platform draws it.
    double inset_l = has_border ? t.left : 0, inset_t = has_border ? t.top : 0;
    double inset_r = has_border ? t.right : 0, inset_b = has_border ? t.bottom : 0;
    double inner_radius = std::max(0.0, radius - std::max({inset_l, inset_t, inset_r, inset_b}) / 2);
    rounded_rectangle(cr, inset_l, inset_t, size.width - inset_l - inset_r, size.height - inset_t - inset_b,
                      inner_radius);
    set_brush(cr, *background, 0, size.height);
    cairo_fill(cr);
  }
  if (!has_border) return;
  // The border is the outer rounded box less the inner one (even-odd fill), so unequal
  // sides (a line at the bottom only) draw exactly.
  cairo_save(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  rounded_rectangle(cr, 0, 0, size.width, size.height, radius);
  double inner_w = size.width - t.left - t.right;
  double inner_h = size.height - t.top - t.bottom;
  // A 200 by 40 box with only a bottom side of 2 gets a 200 by 38 hole, leaving the bottom strip.
  // With no inside left there is no hole, and the border brush fills the whole box.
  if (inner_w > 0 && inner_h > 0) {
    rounded_rectangle(cr, t.left, t.top, inner_w, inner_h,
                      std::max(0.0, radius - std::max({t.left, t.top, t.right, t.bottom})));
  }
  set_brush(cr, *border, 0, size.height);
  cairo_fill(cr);
  cairo_restore(cr);
}

}  // namespace tavorin::ui
