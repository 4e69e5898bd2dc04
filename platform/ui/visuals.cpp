/*
 * Sizes and paints the basic visuals: text, pictures, lines, the progress ring and the surface
 * panel. The measure_override methods turn an offered size into a wanted one, and the draw methods
 * later paint with cairo from the element's own origin, mostly scaled to render_size(). Text looks
 * up its missing family and size among its parent controls in both steps, so the two have to
 * agree. An image without a picture asks the window to load it while being measured, and
 * decode_png turns PNG bytes into a shared cairo surface.
 */
#include "ui/visuals.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "ui/draw.hpp"
#include "ui/window.hpp"

namespace tavorin::ui {

TextFormat TextBlock::format() const {
  TextFormat f;
  f.size = font_size;
  f.family = font_family;
  f.semibold = font_weight == FontWeight::semibold;
  f.wrapping = text_wrapping;
  f.trimming = text_trimming;
  f.alignment = text_alignment;
  return f;
}

namespace {

// What a text inherits from the controls above it when it sets nothing itself.
TextFormat inherited_format(const Element& start, TextFormat f) {
  // An empty family and a NaN size mean "not set". Each is searched for on its own, so the size
  // may come from the nearest control and the family from one further up.
  bool need_family = f.family.empty();
  bool need_size = std::isnan(f.size);
  for (const Element* e = start.parent(); e && (need_family || need_size); e = e->parent()) {
    if (auto* control = dynamic_cast<const Control*>(e)) {
      if (need_family && !control->font_family.empty()) {
        f.family = control->font_family;
        need_family = false;
      }
      if (need_size && !std::isnan(control->font_size)) {
        f.size = control->font_size;
        need_size = false;
      }
    }
  }
  if (need_family) {
    Window* host = start.window();
    // Outside a window there is no default to ask for, so the installed fallback is used.
    f.family = host ? host->default_font_family() : fallback_family;
  }
  if (need_size) f.size = 14;
  return f;
}

}  // namespace

Size TextBlock::measure_override(Size available) {
  Window* host = window();
  // Fonts belong to the window, so a detached text measures as zero.
  if (!host) return {};
  TextFormat f = inherited_format(*this, format());
  // An empty text still takes a line's height, as the platform's does.
  Size line = host->fonts().measure(f, text.empty() ? " " : text, available.width);
  // The space was measured for its height alone.
  if (text.empty()) line.width = 0;
  return line;
}

void TextBlock::draw(DrawContext& context) {
  if (text.empty()) return;
  TextFormat f = format();
  if (f.family.empty() || std::isnan(f.size)) {
    // Resolved by the same function as in measure_override; another family or size here would not
    // fit the measured box.
    TextFormat inherited = inherited_format(*this, f);
    if (f.family.empty()) f.family = inherited.family;
    if (std::isnan(f.size)) f.size = inherited.size;
  }
  Brush ink = foreground.value_or(context.text_style().foreground);
  context.fonts().draw(context.cairo(), f, text, render_size(), ink);
}

Result<Picture> decode_png(const std::vector<std::uint8_t>& bytes) {
  struct Reader {
    const std::vector<std::uint8_t>* data;
    std::size_t at = 0;
  } reader{&bytes};
  auto read = [](void* closure, unsigned char* out, unsigned int length) -> cairo_status_t {
    auto* r = static_cast<Reader*>(closure);
    // `at` never passes the end, so the subtraction cannot wrap. With 10 bytes, 8 of them read, a
    // request for 4 finds 2 and fails, which makes a truncated file an error.
    if (r->data->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, r->data->data() + r->at, length);
    r->at += length;
    return CAIRO_STATUS_SUCCESS;
  };
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(read, &reader);
  // Cairo returns a surface object even on failure, so the status is tested instead of the
  // pointer, and the failed surface still has to be destroyed.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    std::string why = cairo_status_to_string(cairo_surface_status(surface));
    cairo_surface_destroy(surface);
    return fail("the image could not be decoded: " + why);
  }
  Picture picture;
  picture.width = cairo_image_surface_get_width(surface);
  picture.height = cairo_image_surface_get_height(surface);
  // Copies of the Picture share the surface, and the last one to go destroys it.
  picture.surface = std::shared_ptr<cairo_surface_t>(surface, cairo_surface_destroy);
  return picture;
}

Size Image::measure_override(Size available) {
  // Asked again on each measure for as long as there is no surface; until there is one, the image
  // takes no space.
  if (Window* host = window(); host && !picture.surface && !source.empty()) host->load_image(*this);
  if (!picture.surface || picture.width <= 0 || picture.height <= 0) return {};
  Size natural{static_cast<double>(picture.width), static_cast<double>(picture.height)};
  if (stretch == Stretch::none) return natural;
  // Scaled to the offer (an explicit size makes the offer), keeping proportions.
  double sx = available.width / natural.width, sy = available.height / natural.height;
  // The tighter side decides: a 200x100 picture offered 100x100 has ratios 0.5 and 1, and measures
  // 100x50.
  double s = std::min(sx, sy);
  // The smaller ratio is infinite only when neither side is bounded; the picture then keeps its
  // natural size.
  if (!std::isfinite(s)) s = std::isfinite(sx) ? sx : (std::isfinite(sy) ? sy : 1);
  if (stretch == Stretch::fill && std::isfinite(available.width) && std::isfinite(available.height)) {
    return available;
  }
  return {natural.width * s, natural.height * s};
}

void Image::draw(DrawContext& context) {
  if (!picture.surface || picture.width <= 0 || picture.height <= 0) return;
  cairo_t* cr = context.cairo();
  Size size = render_size();
  // Left as they are, the two separate ratios stretch the picture over the whole box.
  double sx = size.width / picture.width, sy = size.height / picture.height;
  double ox = 0, oy = 0;
  if (stretch == Stretch::uniform) {
    double s = std::min(sx, sy);
    // Centres the picture in the space left over: 200x100 in a 100x100 box is drawn at 0.5, 25
    // pixels down.
    ox = (size.width - picture.width * s) / 2;
    oy = (size.height - picture.height * s) / 2;
    sx = sy = s;
  } else if (stretch == Stretch::none) {
    sx = sy = 1;
  }
  cairo_save(cr);
  // Moved before scaling, so the offsets count in box units and not in picture pixels.
  cairo_translate(cr, ox, oy);
  cairo_scale(cr, sx, sy);
  cairo_set_source_surface(cr, picture.surface.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  // A scaled picture's edge pixels repeat outward instead of fading into nothing.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_rectangle(cr, 0, 0, picture.width, picture.height);
  cairo_fill(cr);
  cairo_restore(cr);
}

Size Line::measure_override(Size) {
  // Measured from the element's origin to the far ends, plus half the stroke: a line from (0,10)
  // to (100,10) of thickness 2 wants 101x11.
  return {std::max(x1, x2) + stroke_thickness / 2, std::max(y1, y2) + stroke_thickness / 2};
}

void Line::draw(DrawContext& context) {
  cairo_t* cr = context.cairo();
  cairo_move_to(cr, x1, y1);
  cairo_line_to(cr, x2, y2);
  cairo_set_line_width(cr, stroke_thickness);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  std::vector<double> dashes;
  for (double d : stroke_dash_array) {
    // Dash lengths are multiples of the thickness: {2, 1} at thickness 3 gives 6 and 3. Negative
    // and non-finite entries are left out, as cairo rejects a negative dash.
    if (std::isfinite(d) && d >= 0) dashes.push_back(d * stroke_thickness);
  }
  // A pattern of zeros alone would put the cairo context into an error state, so such a line is
  // drawn solid.
  bool any = std::any_of(dashes.begin(), dashes.end(), [](double d) { return d > 0; });
  if (any) cairo_set_dash(cr, dashes.data(), static_cast<int>(dashes.size()), 0);
  set_brush(cr, stroke, std::min(y1, y2), std::abs(y2 - y1));
  cairo_stroke(cr);
  // There is no cairo_save around this drawing, so the dashes are cleared here to keep them out of
  // later strokes.
  cairo_set_dash(cr, nullptr, 0, 0);
}

Size ProgressRing::measure_override(Size available) {
  // The cap of 32 also gives an unbounded offer a finite side; an offer of 20x50 gives 20.
  double side = std::min({available.width, available.height, 32.0});
  return {side, side};
}

void ProgressRing::draw(DrawContext& context) {
  if (!is_active) return;
  // Raised but not lowered here, so an inactive ring leaves the flag as another element set it.
  context.animating = true;
  cairo_t* cr = context.cairo();
  Size size = render_size();
  double radius = std::min(size.width, size.height) / 2;
  // The stroke is at least 2 wide, so a tiny ring would leave the arc little or no radius.
  if (radius <= 2) return;
  double thickness = std::max(2.0, radius / 6);
  // One turn for each unit of `seconds`, kept within a single turn: 1.25 starts a quarter of the
  // way round.
  double start = std::fmod(context.seconds * 2 * std::numbers::pi, 2 * std::numbers::pi);
  // Without a fresh path, cairo would join a leftover current point to the arc with a straight
  // line.
  cairo_new_path(cr);
  // The radius is drawn in by half the thickness so the stroke's outer edge meets the box. The arc
  // spans 225 degrees, and the gap makes the turning visible.
  cairo_arc(cr, size.width / 2, size.height / 2, radius - thickness / 2, start, start + std::numbers::pi * 1.25);
  cairo_set_line_width(cr, thickness);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  set_brush(cr, foreground, 0, size.height);
  cairo_stroke(cr);
}

void SurfacePanel::draw(DrawContext& context) {
  cairo_t* cr = context.cairo();
  Size size = render_size();
  cairo_rectangle(cr, 0, 0, size.width, size.height);
  // Black is painted first, so the panel is filled even while it has no frame.
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_fill(cr);
  if (!frame_.surface || frame_.width <= 0 || frame_.height <= 0) return;
  cairo_save(cr);
  // Each axis is scaled on its own, so the frame fills the panel without keeping its proportions.
  cairo_scale(cr, size.width / frame_.width, size.height / frame_.height);
  cairo_set_source_surface(cr, frame_.surface.get(), 0, 0);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_rectangle(cr, 0, 0, frame_.width, frame_.height);
  cairo_fill(cr);
  cairo_restore(cr);
}

}  // namespace tavorin::ui
