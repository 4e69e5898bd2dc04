/*
 * Implements the element tree: ownership, resource lookup, two-pass layout, clipping and drawing.
 * A parent measures its children, which record what they want, then arranges them into slots;
 * arrange relies on the sizes measure left behind and on the parent's window rectangle being
 * already set. The rectangles and clips stored by arrange then drive both render and
 * visible_bounds. A global pass number ties each element's remembered measurements to the current
 * layout pass.
 */
#include "ui/element.hpp"

#include <algorithm>

#include "ui/draw.hpp"
#include "ui/window.hpp"

namespace tavorin::ui {
namespace {

std::uint64_t current_pass = 1;

// The lower bound wins when the two conflict, since it is applied last.
double clamp_length(double value, double low, double high) {
  return std::max(low, std::min(value, high));
}

// The element's own size limits, with an explicit size taking the place of both.
struct Limits {
  double min_width, max_width, min_height, max_height;
};

Limits limits_of(const Element& e) {
  Limits l{e.min_width, e.max_width, e.min_height, e.max_height};
  // An explicit size is first held to the limits, then both limits become that one value. A width
  // of 50 with a minimum of 80 and a maximum of 200 gives 80 and 80; a width of 300 gives 200 and
  // 200.
  if (!std::isnan(e.width)) {
    l.max_width = std::max(std::min(e.width, l.max_width), l.min_width);
    l.min_width = std::max(std::min(e.width, l.max_width), l.min_width);
  }
  if (!std::isnan(e.height)) {
    l.max_height = std::max(std::min(e.height, l.max_height), l.min_height);
    l.min_height = std::max(std::min(e.height, l.max_height), l.min_height);
  }
  return l;
}

}  // namespace

Rect intersect(const Rect& a, const Rect& b) {
  double x = std::max(a.x, b.x), y = std::max(a.y, b.y);
  double right = std::min(a.right(), b.right()), bottom = std::min(a.bottom(), b.bottom());
  // Rectangles that merely touch share nothing: one ending at x 100 and one starting there give an
  // empty result.
  if (right <= x || bottom <= y) return {a.x, a.y, 0, 0};
  return {x, y, right - x, bottom - y};
}

std::uint64_t layout_pass() { return current_pass; }
// Moving the number on makes every element's remembered answers stale at once, without walking the
// tree.
void begin_layout_pass() { ++current_pass; }

const Resource* ResourceDictionary::find(const std::string& key) const {
  if (auto it = entries_.find(key); it != entries_.end()) return &it->second;
  // Walking backwards lets a later merged dictionary override an earlier one; null entries are
  // skipped. The search recurses, so a merged dictionary's own merged ones are covered before
  // moving on.
  for (auto it = merged.rbegin(); it != merged.rend(); ++it) {
    if (*it) {
      if (const Resource* found = (*it)->find(key)) return found;
    }
  }
  return nullptr;
}

const Brush* ResourceDictionary::brush(const std::string& key) const {
  const Resource* found = find(key);
  // A key holding another kind of value gives null, just like a key that is absent.
  return found ? std::get_if<Brush>(found) : nullptr;
}

const std::string* ResourceDictionary::text(const std::string& key) const {
  const Resource* found = find(key);
  return found ? std::get_if<std::string>(found) : nullptr;
}

void Element::adopt(std::unique_ptr<Element> child, std::size_t index) {
  child->parent_ = this;
  // An index past the end appends.
  index = std::min(index, children_.size());
  children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), std::move(child));
}

void Element::clear_children() {
  Window* host = window();
  for (auto& child : children_) {
    // The window and the child_removed hook are told while the child is still alive and linked to
    // its parent; destruction waits until all children have been announced.
    if (host) host->forget(*child);
    child_removed(*child);
  }
  children_.clear();
}

std::unique_ptr<Element> Element::remove_child(Element* child) {
  for (auto it = children_.begin(); it != children_.end(); ++it) {
    if (it->get() == child) {
      if (Window* host = window()) host->forget(*child);
      child_removed(*child);
      auto owned = std::move(*it);
      children_.erase(it);
      // Cutting the parent link makes the returned element the root of its own detached tree. An
      // element that is not a direct child gives null instead.
      owned->parent_ = nullptr;
      return owned;
    }
  }
  return nullptr;
}

Window* Element::window() const {
  const Element* e = this;
  while (e->parent_) e = e->parent_;
  return e->window_;
}

std::vector<Element*> Element::reading_order() const {
  std::vector<Element*> order;
  order.reserve(children_.size());
  for (const auto& child : children_) order.push_back(child.get());
  return order;
}

bool Element::is_shown() const {
  for (const Element* e = this; e; e = e->parent_) {
    if (!e->is_visible()) return false;
  }
  // A tree that no window holds counts as not shown, even when everything in it is visible.
  return window() != nullptr;
}

bool Element::is_enabled_in_tree() const { return parent_ ? parent_->is_enabled_in_tree() : true; }

const Resource* Element::find_resource(const std::string& key) const {
  for (const Element* e = this; e; e = e->parent_) {
    if (const Resource* found = e->resources.find(key)) return found;
  }
  // The window's resources are the last resort, so a key set on any element along the way
  // overrides the theme.
  if (Window* host = window()) return host->resources().find(key);
  return nullptr;
}

// Computes desired_, margin included, and wanted_, without margin and before the cut to the offer.
// With margins of 10 on each side and an offer of 200, the content is offered 180; if it wants
// 300, wanted_ keeps 300 while desired_ becomes 200. arrange compares wanted_ with the final size
// to decide on clipping.
void Element::measure(Size available) {
  if (memo_pass_ != current_pass) {
    memo_pass_ = current_pass;
    memo_count_ = 0;
  }
  // A repeated offer restores both results, because arrange reads both. A change made to the
  // element after its first measure in a pass is therefore not seen for the same offer until the
  // next pass.
  for (int i = 0; i < memo_count_; ++i) {
    if (memo_[i].available == available) {
      desired_ = memo_[i].desired;
      wanted_ = memo_[i].wanted;
      return;
    }
  }
  if (!is_visible()) {
    desired_ = {};
    wanted_ = {};
  } else {
    Limits l = limits_of(*this);
    Size inner{std::max(0.0, available.width - margin.horizontal()),
               std::max(0.0, available.height - margin.vertical())};
    // A minimum width yields to a narrower offer: the element keeps its whole frame and
    // wraps what it holds, where holding the minimum would cut it at the slot's edge.
    l.min_width = std::min(l.min_width, inner.width);
    inner.width = clamp_length(inner.width, l.min_width, l.max_width);
    inner.height = clamp_length(inner.height, l.min_height, l.max_height);
    Size wanted = measure_override(inner);
    wanted.width = clamp_length(wanted.width, l.min_width, l.max_width);
    wanted.height = clamp_length(wanted.height, l.min_height, l.max_height);
    wanted_ = wanted;
    // What an element asks for never exceeds what it was offered.
    desired_ = {std::min(wanted.width + margin.horizontal(), available.width),
                std::min(wanted.height + margin.vertical(), available.height)};
    desired_.width = std::max(0.0, desired_.width);
    desired_.height = std::max(0.0, desired_.height);
  }
  // Once three answers are held, a further one overwrites the first slot.
  memo_[memo_count_ % 3] = {available, desired_, wanted_};
  memo_count_ = std::min(memo_count_ + 1, 3);
}

void Element::arrange_scaled(Element& child, Rect slot, double scale) {
  child.scale_ = scale;
  child.arrange(slot);
}

void Element::arrange(Rect slot) {
  Size previous = render_size();
  if (!is_visible()) {
    bounds_ = {slot.x, slot.y, 0, 0};
    window_bounds_ = {};
    slot_clip_.reset();
    window_clip_.reset();
    return;
  }
  Limits l = limits_of(*this);
  Rect inner{slot.x + margin.left, slot.y + margin.top, std::max(0.0, slot.width - margin.horizontal()),
             std::max(0.0, slot.height - margin.vertical())};
  // desired_ includes the margin, so it is taken off again to compare with the inner slot.
  Size natural{std::max(0.0, desired_.width - margin.horizontal()),
               std::max(0.0, desired_.height - margin.vertical())};
  double w = horizontal_alignment == HorizontalAlignment::stretch && std::isnan(width)
                 ? inner.width
                 : std::min(natural.width, inner.width);
  double h = vertical_alignment == VerticalAlignment::stretch && std::isnan(height)
                 ? inner.height
                 : std::min(natural.height, inner.height);
  if (!std::isnan(width)) w = width;
  if (!std::isnan(height)) h = height;
  // The minimum width yields to the slot here as it does in measure, so the two passes agree.
  l.min_width = std::min(l.min_width, inner.width);
  w = clamp_length(w, l.min_width, l.max_width);
  h = clamp_length(h, l.min_height, l.max_height);
  double x = inner.x;
  double y = inner.y;
  // An element larger than its slot keeps its top-left corner, and is clipped below.
  double spare_w = std::max(0.0, inner.width - w * scale_);
  double spare_h = std::max(0.0, inner.height - h * scale_);
  switch (horizontal_alignment) {
    case HorizontalAlignment::center: x += spare_w / 2; break;
    case HorizontalAlignment::right: x += spare_w; break;
    // Stretch leaves spare room only when a limit, an explicit size or a scale keeps the element
    // smaller; it is then centred. A maximum width of 300 in a slot of 400 shifts it by 50.
    case HorizontalAlignment::stretch: x += spare_w / 2; break;
    default: break;
  }
  switch (vertical_alignment) {
    case VerticalAlignment::center: y += spare_h / 2; break;
    case VerticalAlignment::bottom: y += spare_h; break;
    case VerticalAlignment::stretch: y += spare_h / 2; break;
    default: break;
  }
  bounds_ = {x, y, w, h};
  Point origin{0, 0};
  double parent_scale = 1.0;
  if (parent_) {
    origin = {parent_->window_bounds_.x, parent_->window_bounds_.y};
    parent_scale = parent_->window_scale_;
  }
  window_scale_ = parent_scale * scale_;
  // The position is in the parent's units, so it takes the parent's scale, while the size also
  // takes the element's own. Under a parent at window x 100 with scale 2, a child at x 10 lands at
  // 120.
  window_bounds_ = {origin.x + x * parent_scale, origin.y + y * parent_scale, w * window_scale_, h * window_scale_};
  // An element that does not fit its slot, or got less than it asked for (its
  // children then lie past its edges), is cut to the slot. A scaled element's slot is
  // in its own units; the Viewbox above it clips it instead.
  constexpr double slack = 0.01;
  bool overflows = w > inner.width + slack || h > inner.height + slack || wanted_.width > w + slack ||
                   wanted_.height > h + slack;
  if (overflows && scale_ == 1.0) {
    slot_clip_ = inner;
    window_clip_ = Rect{origin.x + inner.x * parent_scale, origin.y + inner.y * parent_scale,
                        inner.width * parent_scale, inner.height * parent_scale};
  } else {
    slot_clip_.reset();
    window_clip_.reset();
  }
  // Children read this element's window rectangle and scale, so they are arranged only after those
  // are set.
  arrange_override({w, h});
  Size now = render_size();
  if (!(now == previous)) {
    // Iterates over a copy, so a handler may add to or clear the list while it runs.
    auto handlers = size_changed;
    for (auto& handler : handlers) handler(*this, previous, now);
  }
}

Size Element::measure_override(Size available) {
  // A plain element with children lays them over one another, as a one-cell Grid.
  Size wanted;
  for (auto& child : children_) {
    child->measure(available);
    wanted.width = std::max(wanted.width, child->desired_size().width);
    wanted.height = std::max(wanted.height, child->desired_size().height);
  }
  return wanted;
}

void Element::arrange_override(Size final_size) {
  for (auto& child : children_) child->arrange({0, 0, final_size.width, final_size.height});
}

std::optional<Rect> Element::clip_of_child(const Element&) const {
  if (clips_children()) return Rect{0, 0, bounds_.width, bounds_.height};
  return std::nullopt;
}

std::optional<Rect> Element::child_clip(const Element& child) const {
  std::optional<Rect> cut = clip_of_child(child);
  if (!cut) return std::nullopt;
  // The cut is in this element's own units, so it is scaled and offset by its window rectangle.
  return Rect{window_bounds_.x + cut->x * window_scale_, window_bounds_.y + cut->y * window_scale_,
              cut->width * window_scale_, cut->height * window_scale_};
}

Rect Element::visible_bounds() const {
  Rect r = window_bounds_;
  if (window_clip_) r = intersect(r, *window_clip_);
  const Element* child = this;
  for (const Element* e = parent_; e; child = e, e = e->parent_) {
    if (e->window_clip_) r = intersect(r, *e->window_clip_);
    // Each ancestor is asked about the child on the path up from this element, because the cut can
    // differ between children.
    if (auto cut = e->child_clip(*child)) r = intersect(r, *cut);
  }
  return r;
}

void Element::render(DrawContext& context) {
  if (!is_visible()) return;
  cairo_t* cr = context.cairo();
  cairo_save(cr);
  // The slot is in the parent's coordinates, so it must be clipped before the translate and scale
  // below.
  if (slot_clip_) {
    cairo_rectangle(cr, slot_clip_->x, slot_clip_->y, slot_clip_->width, slot_clip_->height);
    cairo_clip(cr);
  }
  cairo_translate(cr, bounds_.x, bounds_.y);
  if (scale_ != 1.0) cairo_scale(cr, scale_, scale_);
  draw(context);
  if (!children_.empty()) {
    // The style is pushed around the children alone; draw and draw_over see the style inherited
    // from above.
    context.enter(*this);
    for (auto& child : children_) {
      std::optional<Rect> cut = clip_of_child(*child);
      if (!cut) {
        child->render(context);
        continue;
      }
      // The nested save confines this clip to one child, so its siblings and draw_over are not cut
      // by it.
      cairo_save(cr);
      cairo_rectangle(cr, cut->x, cut->y, cut->width, cut->height);
      cairo_clip(cr);
      child->render(context);
      cairo_restore(cr);
    }
    context.leave(*this);
  }
  draw_over(context);
  cairo_restore(cr);
}

}  // namespace tavorin::ui
