#pragma once
// Elements that only draw: TextBlock, Image, Line, ProgressRing, and the surface the
// engine presents into.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "ui/controls.hpp"
#include "ui/text.hpp"

namespace tavorin::ui {

class TextBlock : public Element {
 public:
  TextBlock() = default;
  explicit TextBlock(std::string t) : text(std::move(t)) {}
  std::string text;
  std::string font_family;          // empty: inherited from the control around it
  double font_size = unset;         // unset: inherited
  FontWeight font_weight = FontWeight::normal;
  std::optional<Brush> foreground;  // unset: inherited
  TextWrapping text_wrapping = TextWrapping::no_wrap;
  TextTrimming text_trimming = TextTrimming::none;
  TextAlignment text_alignment = TextAlignment::left;

 protected:
  Size measure_override(Size available) override;
  void draw(DrawContext& context) override;
  bool clips_children() const override { return true; }

 private:
  TextFormat format() const;
};

// A decoded RGBA picture (premultiplied, as Cairo keeps it).
struct Picture {
  int width = 0, height = 0;
  std::shared_ptr<cairo_surface_t> surface;
};
// Decodes PNG bytes.
Result<Picture> decode_png(const std::vector<std::uint8_t>& bytes);

class Image : public Element {
 public:
  // "ms-appx:///…" address; the window loads it through the package files.
  std::string source;
  Picture picture;  // set directly, or loaded from `source`
  enum class Stretch { none, uniform, fill } stretch = Stretch::uniform;

 protected:
  Size measure_override(Size available) override;
  void draw(DrawContext& context) override;
};

class Line : public Element {
 public:
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  Brush stroke = Brush::solid(rgb(0xFFFFFF));
  double stroke_thickness = 1;
  // Dash and gap lengths in multiples of the thickness, as the platform counts them.
  std::vector<double> stroke_dash_array;

 protected:
  Size measure_override(Size available) override;
  void draw(DrawContext& context) override;
};

// A spinning ring while active; its angle comes from the window's clock.
class ProgressRing : public Element {
 public:
  bool is_active = true;
  Brush foreground = Brush::solid(rgb(0x4882FF));

 protected:
  Size measure_override(Size available) override;
  void draw(DrawContext& context) override;
};

// The surface the engine draws into: it shows the last frame handed to it (scaled to
// its box), black until the first one.
class SurfacePanel : public Element {
 public:
  void present(Picture frame) { frame_ = std::move(frame); }
  const Picture& frame() const { return frame_; }
  // The size in window pixels the engine should render at.
  Size pixel_size() const { return {window_bounds().width, window_bounds().height}; }

 protected:
  void draw(DrawContext& context) override;

 private:
  Picture frame_;
};

}  // namespace tavorin::ui
