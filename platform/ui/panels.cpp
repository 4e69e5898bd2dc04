/*
 * Lays out, draws and scrolls the panels through the two passes of the layout. A measure pass
 * offers each child a size and adds up what the children ask for; an arrange pass then hands out
 * rectangles from those answers. The grid and the scroll viewer run their whole calculation in
 * both passes, because the final size can differ from the one offered. The scroll viewer only
 * notes a wanted offset when it is asked to move, and its next arrange clamps and applies it.
 * Viewport, extent and offset from that arrange then serve scrolling, clipping and the indicator.
 */
#include "ui/panels.hpp"

#include <algorithm>
#include <numeric>

#include "ui/draw.hpp"
#include "ui/window.hpp"

namespace tavorin::ui {
namespace {

// An infinite side stays infinite after the subtraction, so an unbounded offer passes through
// padding unchanged. A side smaller than its padding ends at 0, never negative.
Size deflate(Size s, Thickness t) {
  return {std::max(0.0, s.width - t.horizontal()), std::max(0.0, s.height - t.vertical())};
}

// Whether a brush leaves anything on screen.
bool paints(const Brush& brush) {
  // A gradient counts as painting whatever its stops hold; only a solid colour is judged by its
  // alpha.
  if (brush.is_gradient()) return true;
  return brush.color.a > 0;
}

void fill_background(DrawContext& context, const Brush& brush, Size size) {
  draw_box(context.cairo(), size, &brush, nullptr, {}, 0);
}

// One axis of a Grid: the definitions (one star track when none are given) and each
// child's first track and span on it.
struct Track {
  GridLength length;
  double size = 0;
};

// Pixel tracks start at their final size, Auto and star tracks at 0 to be filled in later. The
// result holds at least one track, which span_of and the `size() - 1` sums below depend on.
std::vector<Track> tracks_of(const std::vector<GridLength>& defs) {
  std::vector<Track> tracks;
  for (const GridLength& d : defs) tracks.push_back({d, d.unit == GridUnit::pixel ? d.value : 0.0});
  if (tracks.empty()) tracks.push_back({GridLength::star(), 0});
  return tracks;
}

struct Span {
  int first, count;
};

// Forces a child's placement into the tracks that exist, so the loops over a span need no bounds
// checks. With 3 tracks, index 5 and span 2 give first 2 and count 1; a negative index becomes 0
// and a span below 1 becomes 1.
Span span_of(int index, int span, std::size_t tracks) {
  int last_track = static_cast<int>(tracks) - 1;
  int first = std::clamp(index, 0, last_track);
  int count = std::clamp(span, 1, last_track - first + 1);
  return {first, count};
}

bool span_has(const std::vector<Track>& tracks, Span s, GridUnit unit) {
  for (int i = s.first; i < s.first + s.count; ++i) {
    if (tracks[static_cast<std::size_t>(i)].length.unit == unit) return true;
  }
  return false;
}

// Counts the gaps inside the span as part of it: tracks of 40 and 60 with spacing 10 give 110. The
// count must be at least 1, as span_of ensures.
double span_size(const std::vector<Track>& tracks, Span s, double spacing) {
  double total = 0;
  for (int i = s.first; i < s.first + s.count; ++i) total += tracks[static_cast<std::size_t>(i)].size;
  return total + spacing * (s.count - 1);
}

// Grows the Auto tracks of a span (the last one) so the span holds `wanted`.
void grow_auto(std::vector<Track>& tracks, Span s, double wanted, double spacing) {
  // Tracks only grow here, so several children can be applied in turn and the largest need wins.
  // An Auto track of 30 beside a pixel track of 50 with spacing 10 has 90; a child wanting 120
  // raises the Auto track to 60. A span without an Auto track is left as it is.
  double have = span_size(tracks, s, spacing);
  if (wanted <= have) return;
  for (int i = s.first + s.count - 1; i >= s.first; --i) {
    Track& t = tracks[static_cast<std::size_t>(i)];
    if (t.length.unit == GridUnit::automatic) {
      t.size += wanted - have;
      return;
    }
  }
}

// Shares what is left of `available` among the star tracks by their weights. With
// nothing to share (an unbounded offer) each star track takes what its children
// asked for, scaled to the largest ask per star unit, as the platform does.
void resolve_stars(std::vector<Track>& tracks, double available, double spacing,
                   const std::vector<double>& star_wants) {
  // Everything that is not star counts as fixed, the gaps between tracks included, so pixel and
  // Auto sizes must be settled before this runs. A negative weight counts as 0.
  double fixed = spacing * static_cast<double>(tracks.size() - 1);
  double weights = 0;
  for (const Track& t : tracks) {
    if (t.length.unit == GridUnit::star) {
      weights += std::max(0.0, t.length.value);
    } else {
      fixed += t.size;
    }
  }
  // Without any weight the division below would be by zero, so the star tracks collapse instead.
  if (weights <= 0) {
    for (Track& t : tracks) {
      if (t.length.unit == GridUnit::star) t.size = 0;
    }
    return;
  }
  double per_unit = 0;
  // With 300 available, 100 of it fixed and weights 1 and 3, one unit is 50 and the tracks get 50
  // and 150. When the fixed part is already too large, the unit is 0.
  if (std::isfinite(available)) {
    per_unit = std::max(0.0, available - fixed) / weights;
  } else {
    // Asks of 60 at weight 1 and 90 at weight 3 give units of 60 and 30. The larger one is used,
    // so the tracks become 60 and 180: each holds its child and the proportions are kept.
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      if (tracks[i].length.unit == GridUnit::star && tracks[i].length.value > 0) {
        per_unit = std::max(per_unit, star_wants[i] / tracks[i].length.value);
      }
    }
  }
  for (Track& t : tracks) {
    if (t.length.unit == GridUnit::star) t.size = per_unit * std::max(0.0, t.length.value);
  }
}

struct GridLayout {
  std::vector<Track> columns, rows;
};

// Columns are finished before rows because a child's height can depend on its width. A child may
// be measured several times on the way; the last measure, in its final cell, is the one whose
// desired size callers read afterwards.
GridLayout lay_out_grid(const Grid& grid, Size available) {
  GridLayout g{tracks_of(grid.columns), tracks_of(grid.rows)};
  const auto& children = grid.children();
  std::vector<Span> col_spans, row_spans;
  for (const auto& child : children) {
    // The span lists run parallel to the children, so index i means the same child in both lists
    // and in every step below.
    col_spans.push_back(span_of(child->grid_column, child->grid_column_span, g.columns.size()));
    row_spans.push_back(span_of(child->grid_row, child->grid_row_span, g.rows.size()));
  }
  auto is_star_col = [&](std::size_t i) { return span_has(g.columns, col_spans[i], GridUnit::star); };
  auto is_star_row = [&](std::size_t i) { return span_has(g.rows, row_spans[i], GridUnit::star); };
  bool width_bounded = std::isfinite(available.width);
  bool height_bounded = std::isfinite(available.height);

  // 1. Auto columns from the children that sit in no star column, measured with all
  //    the width they like.
  for (std::size_t i = 0; i < children.size(); ++i) {
    // In a bounded width a child touching a star column has no say in the Auto columns, even if
    // its span includes one. In an unbounded width it is measured all the same, because step 2
    // reads its desired width.
    if (is_star_col(i) && width_bounded) continue;
    // A child in pixel columns only cannot change a column size, so it waits for the later steps.
    if (!span_has(g.columns, col_spans[i], GridUnit::automatic) && !is_star_col(i)) continue;
    children[i]->measure({infinite, infinite});
    if (!is_star_col(i)) grow_auto(g.columns, col_spans[i], children[i]->desired_size().width, grid.column_spacing);
  }
  // 2. Star columns share the rest.
  std::vector<double> star_col_wants(g.columns.size(), 0);
  if (!width_bounded) {
    for (std::size_t i = 0; i < children.size(); ++i) {
      // Only children in a single star column state a want; the width of a child spanning several
      // is not divided among them.
      if (col_spans[i].count == 1 && is_star_col(i)) {
        auto& want = star_col_wants[static_cast<std::size_t>(col_spans[i].first)];
        want = std::max(want, children[i]->desired_size().width);
      }
    }
  }
  resolve_stars(g.columns, available.width, grid.column_spacing, star_col_wants);

  // 3. Every child at its column width: Auto rows from those in no star row.
  std::vector<double> star_row_wants(g.rows.size(), 0);
  for (std::size_t i = 0; i < children.size(); ++i) {
    // The column sizes are final by now, so this width is the one the child will get and the
    // height measured with it is the right one for its row.
    double w = span_size(g.columns, col_spans[i], grid.column_spacing);
    if (is_star_row(i) && height_bounded) continue;
    bool auto_row = span_has(g.rows, row_spans[i], GridUnit::automatic);
    if (!auto_row && !is_star_row(i)) continue;
    children[i]->measure({w, infinite});
    double h = children[i]->desired_size().height;
    if (!is_star_row(i)) {
      grow_auto(g.rows, row_spans[i], h, grid.row_spacing);
    } else if (row_spans[i].count == 1) {
      auto& want = star_row_wants[static_cast<std::size_t>(row_spans[i].first)];
      want = std::max(want, h);
    }
  }
  // 4. Star rows share the rest.
  resolve_stars(g.rows, available.height, grid.row_spacing, star_row_wants);
  // 5. The final measure of each child in its cell.
  for (std::size_t i = 0; i < children.size(); ++i) {
    // Replaces the unbounded measures taken above, so that desired sizes reflect the cells the
    // children end up in.
    children[i]->measure({span_size(g.columns, col_spans[i], grid.column_spacing),
                          span_size(g.rows, row_spans[i], grid.row_spacing)});
  }
  return g;
}

// Needs at least one track: for an empty list the unsigned `size() - 1` would wrap to a huge
// number.
double total(const std::vector<Track>& tracks, double spacing) {
  double sum = spacing * static_cast<double>(tracks.size() - 1);
  for (const Track& t : tracks) sum += t.size;
  return sum;
}

}  // namespace

Size Grid::measure_override(Size available) {
  Size inner = deflate(available, padding);
  GridLayout g = lay_out_grid(*this, inner);
  // A bounded offer is not what star tracks ask for: they ask what their children do.
  Size wanted{0, 0};
  // Resolves the star tracks again on a copy, as if the offer were unbounded, using the desired
  // sizes left by the final measure. A single star column offered 300 whose child wants 80
  // therefore asks for 80, while pixel and Auto tracks count at the size they have.
  auto asked = [&](std::vector<Track>& tracks, bool columns) {
    std::vector<double> wants(tracks.size(), 0);
    for (const auto& child : children()) {
      Span s = columns ? span_of(child->grid_column, child->grid_column_span, tracks.size())
                       : span_of(child->grid_row, child->grid_row_span, tracks.size());
      if (s.count == 1 && tracks[static_cast<std::size_t>(s.first)].length.unit == GridUnit::star) {
        double d = columns ? child->desired_size().width : child->desired_size().height;
        wants[static_cast<std::size_t>(s.first)] = std::max(wants[static_cast<std::size_t>(s.first)], d);
      }
    }
    std::vector<Track> copy = tracks;
    resolve_stars(copy, infinite, columns ? column_spacing : row_spacing, wants);
    return total(copy, columns ? column_spacing : row_spacing);
  };
  wanted.width = asked(g.columns, true) + padding.horizontal();
  wanted.height = asked(g.rows, false) + padding.vertical();
  return wanted;
}

void Grid::arrange_override(Size final_size) {
  Size inner = deflate(final_size, padding);
  // Auto tracks keep what the measure found; star tracks share the final size.
  GridLayout g = lay_out_grid(*this, inner);
  column_sizes_.clear();
  row_sizes_.clear();
  for (const Track& t : g.columns) column_sizes_.push_back(t.size);
  for (const Track& t : g.rows) row_sizes_.push_back(t.size);
  for (const auto& child : children()) {
    Span cs = span_of(child->grid_column, child->grid_column_span, g.columns.size());
    Span rs = span_of(child->grid_row, child->grid_row_span, g.rows.size());
    // Walks over the tracks and gaps before the cell. With left padding 5, a first column of 40
    // and spacing 10, a child in column 1 starts at 5 + 40 + 10 = 55.
    double x = padding.left, y = padding.top;
    for (int i = 0; i < cs.first; ++i) x += g.columns[static_cast<std::size_t>(i)].size + column_spacing;
    for (int i = 0; i < rs.first; ++i) y += g.rows[static_cast<std::size_t>(i)].size + row_spacing;
    child->arrange({x, y, span_size(g.columns, cs, column_spacing), span_size(g.rows, rs, row_spacing)});
  }
}

void Grid::draw(DrawContext& context) { fill_background(context, background, render_size()); }

bool Grid::takes_pointer() const { return paints(background); }
bool StackPanel::takes_pointer() const { return paints(background); }
bool Canvas::takes_pointer() const { return paints(background); }
bool Border::takes_pointer() const {
  // A visible border brush counts only when some side has thickness, since otherwise no frame is
  // drawn to hit.
  bool framed = border_thickness.horizontal() > 0 || border_thickness.vertical() > 0;
  return paints(background) || (framed && paints(border_brush));
}

Size StackPanel::measure_override(Size available) {
  Size inner = deflate(available, padding);
  bool vertical = orientation == Orientation::vertical;
  // The stacking direction is offered without limit, so children report their natural length
  // there; across it they are held to the panel's inner size.
  Size offer = vertical ? Size{inner.width, infinite} : Size{infinite, inner.height};
  double along = 0, across = 0;
  int shown = 0;
  for (const auto& child : children()) {
    child->measure(offer);
    // A child that is not visible is still measured, but adds neither length nor a gap.
    if (!child->is_visible()) continue;
    Size d = child->desired_size();
    along += vertical ? d.height : d.width;
    across = std::max(across, vertical ? d.width : d.height);
    ++shown;
  }
  // Three shown children with spacing 5 add 10. The test keeps an empty panel from subtracting a
  // gap.
  if (shown > 1) along += spacing * (shown - 1);
  Size wanted = vertical ? Size{across, along} : Size{along, across};
  return {wanted.width + padding.horizontal(), wanted.height + padding.vertical()};
}

void StackPanel::arrange_override(Size final_size) {
  Size inner = deflate(final_size, padding);
  bool vertical = orientation == Orientation::vertical;
  double at = vertical ? padding.top : padding.left;
  bool first = true;
  for (const auto& child : children()) {
    if (!child->is_visible()) {
      // An empty rectangle replaces the one the child may have had while it was visible.
      child->arrange({0, 0, 0, 0});
      continue;
    }
    if (!first) at += spacing;
    first = false;
    Size d = child->desired_size();
    if (vertical) {
      child->arrange({padding.left, at, inner.width, d.height});
      at += d.height;
    } else {
      child->arrange({at, padding.top, d.width, inner.height});
      at += d.width;
    }
  }
}

void StackPanel::draw(DrawContext& context) {
  // fill_background draws square corners, so a rounded background goes to draw_box directly.
  if (corner_radius > 0) {
    draw_box(context.cairo(), render_size(), &background, nullptr, Thickness(), corner_radius);
  } else {
    fill_background(context, background, render_size());
  }
}

// Breaks the children into lines by their desired sizes, so they must have been measured first;
// measure and arrange both call it. In width 100 with spacing 10, children of 40 and 50 fill the
// first line exactly and one of 30 starts the next. A child wider than the panel gets a line to
// itself.
std::vector<WrapPanel::Line> WrapPanel::lines_in(double width) const {
  // Absorbs rounding, so a width that measure reported does not break a line when arrange takes
  // the padding off again.
  constexpr double slack = 0.01;
  std::vector<Line> lines;
  double x = 0;
  for (std::size_t i = 0; i < children().size(); ++i) {
    const Element& child = *children()[i];
    if (!child.is_visible()) {
      // The child joins the current line's range without taking room, so arrange still reaches it.
      // One that comes before any line belongs to none.
      if (!lines.empty()) lines.back().end = i + 1;
      continue;
    }
    Size d = child.desired_size();
    if (lines.empty() || x + spacing + d.width > width + slack) {
      lines.push_back({i, i + 1, d.height});
      x = d.width;
    } else {
      lines.back().end = i + 1;
      lines.back().height = std::max(lines.back().height, d.height);
      x += spacing + d.width;
    }
  }
  return lines;
}

Size WrapPanel::measure_override(Size available) {
  if (orientation != Orientation::horizontal) return StackPanel::measure_override(available);
  Size inner = deflate(available, padding);
  // Each child is offered the full inner width, not what is left of a line, because the lines are
  // not known until all have been measured.
  for (const auto& child : children()) child->measure({inner.width, infinite});
  std::vector<Line> lines = lines_in(inner.width);
  double widest = 0;
  double height = lines.empty() ? 0 : line_spacing * static_cast<double>(lines.size() - 1);
  for (const Line& line : lines) {
    double x = 0;
    bool first = true;
    for (std::size_t i = line.first; i < line.end; ++i) {
      const Element& child = *children()[i];
      if (!child.is_visible()) continue;
      x += (first ? 0 : spacing) + child.desired_size().width;
      first = false;
    }
    widest = std::max(widest, x);
    height += line.height;
  }
  return {widest + padding.horizontal(), height + padding.vertical()};
}

void WrapPanel::arrange_override(Size final_size) {
  if (orientation != Orientation::horizontal) return StackPanel::arrange_override(final_size);
  Size inner = deflate(final_size, padding);
  std::vector<Line> lines = lines_in(inner.width);
  double y = padding.top;
  for (const Line& line : lines) {
    // Only a lone line stretches to the panel's height; with several, each keeps the height of its
    // tallest child.
    double height = lines.size() == 1 ? std::max(line.height, inner.height) : line.height;
    double x = padding.left;
    bool first = true;
    for (std::size_t i = line.first; i < line.end; ++i) {
      Element& child = *children()[i];
      if (!child.is_visible()) {
        child.arrange({0, 0, 0, 0});
        continue;
      }
      if (!first) x += spacing;
      first = false;
      double w = child.desired_size().width;
      child.arrange({x, y, w, height});
      x += w;
    }
    y += height + line_spacing;
  }
  // Collapsed children before the first line.
  std::size_t start = lines.empty() ? children().size() : lines.front().first;
  for (std::size_t i = 0; i < start; ++i) children()[i]->arrange({0, 0, 0, 0});
}

Size Canvas::measure_override(Size) {
  for (const auto& child : children()) child->measure({infinite, infinite});
  // Children do not influence the size a canvas asks for; its room has to come from its parent or
  // its own settings.
  return {0, 0};
}

void Canvas::arrange_override(Size) {
  for (const auto& child : children()) {
    Size d = child->desired_size();
    child->arrange({child->canvas_left, child->canvas_top, d.width, d.height});
  }
}

void Canvas::draw(DrawContext& context) { fill_background(context, background, render_size()); }

Size Border::measure_override(Size available) {
  // The frame comes off first, then the padding, each stopping at 0. The arrange below uses the
  // same order, so the child is placed in the kind of space it was measured for.
  Size inner = deflate(deflate(available, border_thickness), padding);
  Size wanted;
  if (Element* c = child()) {
    c->measure(inner);
    wanted = c->desired_size();
  }
  return {wanted.width + padding.horizontal() + border_thickness.horizontal(),
          wanted.height + padding.vertical() + border_thickness.vertical()};
}

void Border::arrange_override(Size final_size) {
  if (Element* c = child()) {
    Size inner = deflate(deflate(final_size, border_thickness), padding);
    c->arrange({border_thickness.left + padding.left, border_thickness.top + padding.top, inner.width, inner.height});
  }
}

void Border::draw(DrawContext& context) {
  draw_box(context.cairo(), render_size(), &background, &border_brush, border_thickness, corner_radius);
}

// The column kept at the right edge for the scroll indicator, and the indicator in
// it: a thin bar, as the console shows it without a pointer.
constexpr double scroll_bar_gutter = 10, scroll_bar_inset = 4, scroll_bar_width = 2;

// How far the focus frame reaches outside a control (3 out, 2 wide about that line).
constexpr double focus_frame_reach = 4;

Element* ScrollViewer::replace(Element* old, std::unique_ptr<Element> element, std::size_t index) {
  // The old child goes first, which can leave the index one too high: replacing the header beside
  // some content passes 2 while only one child remains. The clamp turns that into an append.
  if (old) remove_child(old);
  return insert(std::min(index, children().size()), std::move(element));
}

std::vector<Element*> ScrollViewer::reading_order() const {
  std::vector<Element*> order = Element::reading_order();
  // The partition is stable, so everything but the header keeps its order.
  if (header_) std::stable_partition(order.begin(), order.end(), [this](const Element* e) { return e == header_; });
  return order;
}

// The two members are plain pointers into the child list, so they are cleared here before they can
// outlive the child they point to.
void ScrollViewer::child_removed(const Element& child) {
  if (&child == content_) content_ = nullptr;
  if (&child == header_) header_ = nullptr;
}

// Climbs from the element itself through its parents and stops at this viewer, so an ancestor
// further out is never examined. Without a header the answer is false.
bool ScrollViewer::is_inside_header(const Element& element) const {
  for (const Element* e = &element; e; e = e->parent()) {
    if (e == header_) return true;
    if (e == this) return false;
  }
  return false;
}

ScrollViewer::Plan ScrollViewer::plan(Size size) {
  Plan p;
  p.width = size.width;
  const bool header_shown = header_ && header_->is_visible();
  if (header_shown) {
    header_->measure({size.width, infinite});
    p.header_height = header_->desired_size().height;
    // A header that would leave the content less than half the viewer scrolls with it.
    p.header_scrolls = std::isfinite(size.height) && p.header_height * 2 > size.height;
  }
  // Only a scrolling header is measured again at the new width, since one that stays keeps the
  // full width beside the bar's column.
  auto measure_at = [&](double width) {
    p.width = width;
    if (content_) {
      content_->measure({width, infinite});
      p.content_height = content_->desired_size().height;
    }
    if (header_shown && p.header_scrolls) {
      header_->measure({width, infinite});
      p.header_height = header_->desired_size().height;
    }
  };
  measure_at(size.width);
  const bool bar_allowed = vertical_scroll_bar_visibility == ScrollBarVisibility::visible ||
                           vertical_scroll_bar_visibility == ScrollBarVisibility::automatic;
  auto overflows = [&] {
    double fixed = p.header_scrolls ? 0 : p.header_height;
    double extent = p.header_scrolls ? p.header_height + p.content_height : p.content_height;
    return extent > size.height - fixed + 0.01;
  };
  // The bar is decided from the full-width measure and not reconsidered after narrowing, so the
  // layout cannot flip between having it and not. The width test keeps the narrowed width above 0.
  if (bar_allowed && std::isfinite(size.height) && size.width > scroll_bar_gutter && overflows()) {
    p.bar = true;
    measure_at(size.width - scroll_bar_gutter);
  }
  return p;
}

Size ScrollViewer::measure_override(Size available) {
  Plan p = plan(available);
  // What lies beside the bar's column asks for that column too; a header that stays
  // has the whole width.
  const double gutter = p.bar ? scroll_bar_gutter : 0;
  double wanted_width = content_ ? content_->desired_size().width + gutter : 0;
  if (header_ && header_->is_visible()) {
    wanted_width = std::max(wanted_width, header_->desired_size().width + (p.header_scrolls ? gutter : 0));
  }
  // Asks for no more height than offered, which is what leaves something to scroll; an unbounded
  // offer yields the full height.
  return {wanted_width, std::min(p.header_height + p.content_height, available.height)};
}

void ScrollViewer::arrange_override(Size final_size) {
  Plan p = plan(final_size);
  header_scrolls_ = p.header_scrolls;
  bar_ = p.bar;
  const double fixed = p.header_scrolls ? 0 : p.header_height;
  viewport_ = {0, fixed, final_size.width, std::max(0.0, final_size.height - fixed)};
  extent_ = p.header_scrolls ? p.header_height + p.content_height : p.content_height;
  // With extent 1000 and viewport 400 the offset ends at 600 at most, so a wanted 900 becomes 600.
  // Writing the result back makes the next scroll start from the real position, also after the
  // content has shrunk.
  double most = std::max(0.0, extent_ - viewport_.height);
  offset_ = std::clamp(wanted_offset_, 0.0, most);
  wanted_offset_ = offset_;
  if (header_) {
    if (p.header_scrolls) {
      header_->arrange({0, -offset_, p.width, p.header_height});
    } else {
      header_->arrange({0, 0, final_size.width, p.header_height});
    }
  }
  // One formula serves both kinds of header: with a header of 50 and offset 120 the content starts
  // at -70. It is stretched to the space below the header when it is shorter.
  if (content_) {
    content_->arrange({0, p.header_height - offset_, p.width,
                       std::max(p.content_height, final_size.height - p.header_height)});
  }
}

std::optional<Rect> ScrollViewer::clip_of_child(const Element& child) const {
  // A header that stays is not scrolled under; the content never runs over it. Across,
  // nothing is cut but what reaches beyond the focus frame of a control at the side:
  // the content is as wide as the viewer, so only that frame lies out there.
  const double across = focus_frame_reach;
  if (&child == content_) return Rect{viewport_.x - across, viewport_.y, viewport_.width + 2 * across, viewport_.height};
  return Rect{-across, 0, render_size().width + 2 * across, render_size().height};
}

void ScrollViewer::bring_into_view(const Element& element) {
  if (!header_scrolls_ && is_inside_header(element)) return;
  const Rect& mine = window_bounds();
  const Rect& theirs = element.window_bounds();
  // Window bounds are in window pixels while offsets are in layout units, hence the division; the
  // fallback of 1 avoids dividing by zero.
  double scale = window_scale() > 0 ? window_scale() : 1;
  // The frame a focused control is drawn with lies around it: it comes into view too.
  double top = (theirs.y - mine.y) / scale - viewport_.y - focus_frame_reach;
  double bottom = (theirs.bottom() - mine.y) / scale - viewport_.y + focus_frame_reach;
  double view = viewport_.height;
  if (top < 0) {
    change_view(offset_ + top);
  } else if (bottom > view) {
    // In a view of 400, an element from 380 to 430 moves by 30. One from 50 to 600 would need 200,
    // but moves only by 50, so that its top is not pushed out of view.
    change_view(offset_ + std::min(bottom - view, top));
  }
}

bool ScrollViewer::scroll_by(double distance) {
  double most = std::max(0.0, extent_ - viewport_.height);
  // Starts from the wanted offset, not the applied one, so several steps before the next layout
  // add up. An infinite distance is clamped to an end, which is how Home and End work.
  double from = std::clamp(wanted_offset_, 0.0, most);
  double to = std::clamp(from + distance, 0.0, most);
  if (to == from) return false;
  change_view(to);
  if (Window* host = window()) host->invalidate();
  return true;
}

// How far one notch of the mouse wheel scrolls: three lines of text.
constexpr double wheel_notch = 48;

bool ScrollViewer::wheel(double notches) {
  if (vertical_scroll_bar_visibility == ScrollBarVisibility::disabled) return false;
  // Positive notches mean up and a positive distance means down: 2 notches scroll by -96.
  return scroll_by(-notches * wheel_notch);
}

void ScrollViewer::on_key(KeyEvent& event) {
  if (vertical_scroll_bar_visibility == ScrollBarVisibility::disabled) return;
  double page = viewport_.height;
  switch (event.key) {
    // When the view is already at that end, scroll_by returns false and the key stays unhandled.
    case Key::page_down: event.handled = scroll_by(page); break;
    case Key::page_up: event.handled = scroll_by(-page); break;
    case Key::home: event.handled = scroll_by(-infinite); break;
    case Key::end: event.handled = scroll_by(infinite); break;
    default: break;
  }
}

std::optional<Rect> ScrollViewer::scroll_bar_bounds() const {
  if (!bar_ || !is_visible()) return std::nullopt;
  const Rect& r = window_bounds();
  double scale = window_scale();
  // The viewer's bounds are already in window pixels, so only the lengths inside it are scaled.
  return Rect{r.x + (viewport_.right() - scroll_bar_inset) * scale, r.y + viewport_.y * scale, scroll_bar_width * scale,
              viewport_.height * scale};
}

void ScrollViewer::draw_over(DrawContext& context) {
  // Past this test the extent exceeds the viewport, so the division for the position below is
  // never by zero.
  if (!bar_ || viewport_.height <= 0 || extent_ <= viewport_.height) return;
  double view = viewport_.height;
  // The bar's share of the track equals the visible share of the content, with a minimum of 16.
  // For a view of 400 in an extent of 1600 it is 100 long, and at offset 600 it sits 150 down,
  // halfway along its 300 of travel.
  double bar = std::max(16.0, view * view / extent_);
  double y = viewport_.y + (view - bar) * offset_ / (extent_ - view);
  cairo_t* cr = context.cairo();
  rounded_rectangle(cr, viewport_.right() - scroll_bar_inset, y, scroll_bar_width, bar, 1);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.35);
  cairo_fill(cr);
}

Size Viewbox::measure_override(Size available) {
  if (children().empty()) return {};
  Element& c = *children().front();
  c.measure({infinite, infinite});
  Size natural = c.desired_size();
  child_scale_ = 1;
  if (stretch == Stretch::uniform && natural.width > 0 && natural.height > 0) {
    double sx = available.width / natural.width;
    double sy = available.height / natural.height;
    // An unbounded side gives an infinite ratio, which the smaller one overrides: a child of 200
    // by 100 offered 300 by infinity scales by 1.5. When both sides are unbounded the scale falls
    // back to 1.
    child_scale_ = std::min(sx, sy);
    if (!std::isfinite(child_scale_)) child_scale_ = std::isfinite(sx) ? sx : (std::isfinite(sy) ? sy : 1);
  }
  return {natural.width * child_scale_, natural.height * child_scale_};
}

void Viewbox::arrange_override(Size final_size) {
  if (children().empty()) return;
  Element& c = *children().front();
  Size natural = c.desired_size();
  if (stretch == Stretch::uniform && natural.width > 0 && natural.height > 0) {
    // Worked out again because the final size may differ from the offer. In other cases the scale
    // of 1 set by measure stands.
    child_scale_ = std::min(final_size.width / natural.width, final_size.height / natural.height);
  }
  Size scaled{natural.width * child_scale_, natural.height * child_scale_};
  // Centred in the box, as the platform places a uniformly scaled child.
  double x = (final_size.width - scaled.width) / 2;
  double y = (final_size.height - scaled.height) / 2;
  // The child is given its natural size and the scale separately, so its own layout does not
  // change. A 200 by 100 child in a 400 by 300 box scales by 2 and sits 50 down.
  arrange_scaled(c, {x, y, natural.width, natural.height}, child_scale_);
}

}  // namespace tavorin::ui
