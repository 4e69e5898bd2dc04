/*
 * Turns a text and its format into a Pango layout, then measures, draws or inspects it. The public
 * calls that take a text go through Fonts::layout, which resolves the family with pango_family and
 * returns a cached layout or makes a new one. The cache owns the layouts and drops them all when
 * it is full or when this object registers a packaged font, so a returned pointer should not be
 * kept across another layout call. The font map is shared by the whole process, while the context,
 * the caches and the warnings belong to one Fonts object.
 */
#include "ui/text.hpp"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>

#include "ui/draw.hpp"

namespace tavorin::ui {
namespace {

// Enough for every text of several pages; past it the cache starts again, so a
// long-running launcher's memory stays bounded.
constexpr std::size_t layout_cache_limit = 4096;
// Texts with missing glyphs kept for checks.
constexpr std::size_t missing_glyphs_limit = 64;

// Pango counts lengths in whole 1/1024ths of a pixel: 100.5 pixels become 102912.
int pango_units(double pixels) { return static_cast<int>(std::lround(pixels * PANGO_SCALE)); }

}  // namespace

namespace {

// Fontconfig's configuration and Pango's font map are process-wide: made once (the
// system's fonts scanned once), never torn down, shared by every window. Packaged
// fonts are added to them as they are first named.
struct FontSystem {
  FcConfig* config;
  PangoFontMap* font_map;
  // Paths already registered, so a second Fonts object, or another address for the same file, does
  // not add the file again.
  std::set<std::string> added_files;
};

FontSystem& font_system() {
  static FontSystem* system = [] {
    // The FreeType kind is asked for by name because the PANGO_FC_FONT_MAP cast below needs a map
    // backed by fontconfig.
    auto* made = new FontSystem{FcInitLoadConfigAndFonts(), pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT), {}};
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(made->font_map), made->config);
    return made;
  }();
  return *system;
}

}  // namespace

Fonts::Fonts(services::PackageFiles package) : package_(std::move(package)) {
  // Borrowed from the process-wide system, so the destructor releases the context but not the map.
  font_map_ = font_system().font_map;
  context_ = pango_font_map_create_context(font_map_);
  // The same rasterising settings on every surface, so a window and a PNG agree.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context_, options);
  cairo_font_options_destroy(options);
  // This affects sizes given in points; layout() sets absolute sizes, which do not depend on it.
  pango_cairo_context_set_resolution(context_, 96);
  families_["Segoe UI"] = fallback_family;
  families_["Segoe MDL2 Assets"] = fallback_family;
}

Fonts::~Fonts() {
  for (auto& [key, layout] : layouts_) g_object_unref(layout);
  if (context_) g_object_unref(context_);
}

// Gives the family list to hand to Pango and remembers it under the name as asked for. A plain
// "Foo", or a packaged address ending in "#Foo", becomes "Foo,DejaVu Sans"; an address without '#'
// gives the fallback alone. Failures are remembered too, so a file that could not be loaded is not
// tried again under that address and warns once.
std::string Fonts::pango_family(const std::string& family) {
  if (family.empty()) return fallback_family;
  if (auto it = families_.find(family); it != families_.end()) return it->second;
  std::string resolved = family;
  if (family.rfind(services::package_scheme, 0) == 0) {
    auto hash = family.find('#');
    resolved = hash == std::string::npos ? fallback_family : family.substr(hash + 1);
    auto file = package_.resolve(family);
    if (!file) {
      warnings_.push_back(file.error());
      resolved = fallback_family;
    } else if (!font_system().added_files.count(file->string())) {
      if (!std::filesystem::is_regular_file(*file) ||
          !FcConfigAppFontAddFile(font_system().config, reinterpret_cast<const FcChar8*>(file->c_str()))) {
        warnings_.push_back("the font " + file->string() + " could not be loaded");
        resolved = fallback_family;
      } else {
        font_system().added_files.insert(file->string());
        // Pango keeps the results of earlier font lookups and has to be told that the
        // configuration now holds another font.
        pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(font_map_));
        // Layouts made before the font was added may have settled on a substitute, so they are
        // dropped and shaped afresh when next asked for.
        for (auto& [key, layout] : layouts_) g_object_unref(layout);
        layouts_.clear();
      }
    }
  }
  // Glyphs the family lacks come from the fallback family.
  if (resolved != fallback_family) resolved += std::string(",") + fallback_family;
  families_[family] = resolved;
  return resolved;
}

// The cache keeps the only reference to the result, so callers must not unref it.
PangoLayout* Fonts::layout(const TextFormat& format, const std::string& text, double max_width) {
  // The width matters only to text that wraps, trims or is not left-aligned. Other text uses the
  // key -1, so offers of 200 and 300 pixels share one layout.
  bool bounded = std::isfinite(max_width) &&
                 (format.wrapping == TextWrapping::wrap || format.trimming != TextTrimming::none ||
                  format.alignment != TextAlignment::left);
  double width_key = bounded ? max_width : -1;
  // Resolved before the cache is searched, because registering a new font empties the cache.
  std::string family = pango_family(format.family);
  LayoutKey key{format.family, format.size, format.semibold, format.wrapping, format.trimming, format.alignment,
                width_key, text};
  if (auto it = layouts_.find(key); it != layouts_.end()) return it->second;
  if (layouts_.size() >= layout_cache_limit) {
    for (auto& [old_key, old] : layouts_) g_object_unref(old);
    layouts_.clear();
  }
  PangoLayout* made = pango_layout_new(context_);
  PangoFontDescription* font = pango_font_description_from_string(family.c_str());
  // Replaces whatever family the parser made of the string with the whole list, commas included.
  pango_font_description_set_family(font, family.c_str());
  // An absolute size is in device units, not points: 14 pixels are stored as 14336.
  pango_font_description_set_absolute_size(font, format.size * PANGO_SCALE);
  pango_font_description_set_weight(font, format.semibold ? PANGO_WEIGHT_SEMIBOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(made, font);
  pango_font_description_free(font);
  pango_layout_set_text(made, text.data(), static_cast<int>(text.size()));
  if (bounded) {
    // Pango reads a negative width as no limit, so a negative offer is raised to zero.
    pango_layout_set_width(made, pango_units(std::max(0.0, max_width)));
    // Lines break between words, and inside a word only when it does not fit on a line by itself.
    pango_layout_set_wrap(made, PANGO_WRAP_WORD_CHAR);
    if (format.wrapping == TextWrapping::no_wrap) {
      pango_layout_set_ellipsize(made, format.trimming == TextTrimming::character_ellipsis ? PANGO_ELLIPSIZE_END
                                                                                          : PANGO_ELLIPSIZE_NONE);
      // A text that must not wrap stays on one line (clipped or trimmed).
      if (format.trimming == TextTrimming::none) pango_layout_set_width(made, -1);
    } else if (format.trimming == TextTrimming::character_ellipsis) {
      pango_layout_set_ellipsize(made, PANGO_ELLIPSIZE_END);
    }
  }
  PangoAlignment alignment = format.alignment == TextAlignment::center  ? PANGO_ALIGN_CENTER
                             : format.alignment == TextAlignment::right ? PANGO_ALIGN_RIGHT
                                                                        : PANGO_ALIGN_LEFT;
  pango_layout_set_alignment(made, alignment);
  // Runs only for newly made layouts, so a cached text costs no second count; once the set is full
  // the count is skipped.
  if (missing_glyphs_.size() < missing_glyphs_limit && pango_layout_get_unknown_glyphs_count(made) > 0) {
    missing_glyphs_.insert(format.family + ": " + text);
  }
  layouts_.emplace(std::move(key), made);
  return made;
}

// Uses the logical extents, which cover line height and advances rather than just the inked
// pixels. Rounding up keeps the box from being narrower than its text: a width of 41.3 gives 42.
Size Fonts::measure(const TextFormat& format, const std::string& text, double max_width) {
  PangoLayout* made = layout(format, text, max_width);
  PangoRectangle logical;
  pango_layout_get_extents(made, nullptr, &logical);
  double w = static_cast<double>(logical.width) / PANGO_SCALE;
  double h = static_cast<double>(logical.height) / PANGO_SCALE;
  if (std::isfinite(max_width)) w = std::min(w, max_width);
  return {std::ceil(w), std::ceil(h)};
}

void Fonts::draw(cairo_t* cr, const TextFormat& format, const std::string& text, Size box, const Brush& foreground) {
  if (text.empty()) return;
  // The box may be wider or narrower than the offer it was measured with, so bounded text can get
  // a second cache entry here.
  PangoLayout* made = layout(format, text, box.width);
  set_brush(cr, foreground, 0, box.height);
  cairo_save(cr);
  // Pango measured with this context's settings; drawing with them keeps the glyphs
  // where the measure put them.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
  // Pango puts the layout's top left corner at the current point.
  cairo_move_to(cr, 0, 0);
  pango_cairo_show_layout(cr, made);
  cairo_restore(cr);
}

int Fonts::unknown_glyphs(const TextFormat& format, const std::string& text) {
  return pango_layout_get_unknown_glyphs_count(layout(format, text, infinite));
}

std::string Fonts::resolved_family(const TextFormat& format, const std::string& text) {
  PangoLayout* made = layout(format, text, infinite);
  PangoLayoutIter* iter = pango_layout_get_iter(made);
  std::string family;
  // An empty text has no run, and the result is then an empty string.
  if (PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter)) {
    // Describes the font picked for the run after substitution, which may differ from the family
    // asked for.
    PangoFontDescription* described = pango_font_describe(run->item->analysis.font);
    // The name belongs to the description, so it is copied before the description is freed.
    if (const char* name = pango_font_description_get_family(described)) family = name;
    pango_font_description_free(described);
  }
  pango_layout_iter_free(iter);
  return family;
}

}  // namespace tavorin::ui
