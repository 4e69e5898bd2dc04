#pragma once
// Text with Pango over fontconfig. Families are named as the application names them:
// a packaged font by its "ms-appx:///…ttf#Family" address (the file is registered
// with fontconfig the first time it is named), the console's system families by
// their names, which map to installed open fonts. Glyphs a font lacks (check marks,
// crowns, arrows) come from the fallback family, never as empty boxes.

#include <cairo.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>

#include "base/result.hpp"
#include "services/package_files.hpp"
#include "ui/element.hpp"

typedef struct _PangoLayout PangoLayout;
typedef struct _PangoContext PangoContext;
typedef struct _PangoFontMap PangoFontMap;

namespace tavorin::ui {

enum class TextWrapping { no_wrap, wrap };
enum class TextTrimming { none, character_ellipsis };
enum class TextAlignment { left, center, right };

struct TextFormat {
  std::string family;
  double size = 14;
  bool semibold = false;
  TextWrapping wrapping = TextWrapping::no_wrap;
  TextTrimming trimming = TextTrimming::none;
  TextAlignment alignment = TextAlignment::left;
  auto key() const { return std::tie(family, size, semibold, wrapping, trimming, alignment); }
};

// The installed family the console's system families stand for.
inline constexpr const char* fallback_family = "DejaVu Sans";

class Fonts {
 public:
  // Packaged fonts are read from `package`'s install folder.
  explicit Fonts(services::PackageFiles package);
  ~Fonts();
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;

  // The size text wants within `max_width` (infinite: one line per paragraph).
  Size measure(const TextFormat& format, const std::string& text, double max_width);
  // Draws text in the box at the current origin.
  void draw(cairo_t* cr, const TextFormat& format, const std::string& text, Size box, const Brush& foreground);

  // The family name fontconfig resolves a text's first glyph to (for checks).
  std::string resolved_family(const TextFormat& format, const std::string& text);
  // How many characters of the text no installed font can draw (drawn as boxes).
  int unknown_glyphs(const TextFormat& format, const std::string& text);
  // The texts laid out so far (measured or drawn) that hold such characters, with
  // their families, as "family: text"; a few dozen at most are kept.
  const std::set<std::string>& texts_with_missing_glyphs() const { return missing_glyphs_; }
  // The failures of packaged fonts that could not be registered (their text then
  // falls back).
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  PangoLayout* layout(const TextFormat& format, const std::string& text, double max_width);
  std::string pango_family(const std::string& family);

  services::PackageFiles package_;
  PangoFontMap* font_map_ = nullptr;
  PangoContext* context_ = nullptr;
  std::map<std::string, std::string> families_;
  std::vector<std::string> warnings_;
  std::set<std::string> missing_glyphs_;
  using LayoutKey = std::tuple<std::string, double, bool, TextWrapping, TextTrimming, TextAlignment, double, std::string>;
  std::map<LayoutKey, PangoLayout*> layouts_;
};

}  // namespace tavorin::ui
