/*
 * Checks the arithmetic of layout and what depends on it: drawing, clipping and pointer hits. Most
 * of it is a table of cases, each with a window size, a function that builds a tree and the
 * rectangles expected by element name, all run by one loop. Separate tests cover size events, the
 * header and content of a scroll viewer, and text. The clipping tests also render the window and
 * compare an element's full window_bounds with its cut visible_bounds. Rectangles are in window
 * coordinates, as x, y, width and height, and can be worked out by hand from the sizes in each
 * tree.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "ui/panels.hpp"
#include "ui/visuals.hpp"
#include "ui/window.hpp"

namespace tavorin::ui {
namespace {

// A fixed-size block standing for any content.
std::unique_ptr<Border> block(const char* name, double w, double h) {
  // No alignment is set, and an element with an explicit size then sits in the middle of a larger
  // slot: 40 wide in 300 starts at (300 - 40) / 2 = 130. Many positions in the table come from
  // this.
  auto b = make<Border>();
  b->name = name;
  b->width = w;
  b->height = h;
  return b;
}

// A block of a fixed height that takes its slot's width.
std::unique_ptr<Border> stretched(const char* name, double h) {
  auto b = make<Border>();
  b->name = name;
  b->height = h;
  return b;
}

// The grid position is set first because add takes the element over. The returned pointer is
// borrowed from the parent.
template <class E>
E* placed(Element& parent, std::unique_ptr<E> e, int row, int column, int row_span = 1, int column_span = 1) {
  e->grid_row = row;
  e->grid_column = column;
  e->grid_row_span = row_span;
  e->grid_column_span = column_span;
  return parent.add(std::move(e));
}

// Searches depth first, starting with the root itself, and the first match wins, so a name that a
// case looks up has to be unique in its tree. Gives null when there is no match.
Element* find(Element& root, const std::string& name) {
  if (root.name == name) return &root;
  for (auto& child : root.children()) {
    if (Element* found = find(*child, name)) return found;
  }
  return nullptr;
}

// Each call of build makes a new tree, which the window then takes over. Elements left out of
// expected are not checked.
struct LayoutCase {
  const char* name;
  Size window;
  std::function<std::unique_ptr<Element>()> build;
  std::map<std::string, Rect> expected;
};

std::vector<LayoutCase> layout_cases() {
  using L = GridLength;
  std::vector<LayoutCase> cases;
  // The fixed 50 and the auto column's 30 leave 320 of 400 for the stars. Shared 1 to 3 that is 80
  // and 240, starting at x 80 and 160.
  cases.push_back({"pixel, auto and star columns share the width", {400, 100},
                   [] {
                     auto g = make<Grid>();
                     g->columns = {L::pixels(50), L::automatic(), L::star(1), L::star(3)};
                     placed(*g, block("auto", 30, 10), 0, 1);
                     auto a = make<Border>();
                     a->name = "star1";
                     placed(*g, std::move(a), 0, 2);
                     auto b = make<Border>();
                     b->name = "star3";
                     placed(*g, std::move(b), 0, 3);
                     return g;
                   },
                   {{"auto", {50, 45, 30, 10}}, {"star1", {80, 0, 80, 100}}, {"star3", {160, 0, 240, 100}}}});
  // The auto rows take 20 and 30, so the star row gets 200 - 50 = 150. The head is centred over
  // both columns, 300 wide, and the foot only in the first: (100 - 10) / 2 = 45.
  cases.push_back({"auto rows, a star row, and a span over two columns", {300, 200},
                   [] {
                     auto g = make<Grid>();
                     g->rows = {L::automatic(), L::star(), L::automatic()};
                     g->columns = {L::pixels(100), L::star()};
                     placed(*g, block("head", 40, 20), 0, 0, 1, 2);
                     auto body = make<Border>();
                     body->name = "body";
                     placed(*g, std::move(body), 1, 1);
                     placed(*g, block("foot", 10, 30), 2, 0);
                     return g;
                   },
                   {{"head", {130, 0, 40, 20}}, {"body", {100, 20, 200, 150}}, {"foot", {45, 170, 10, 30}}}});
  // No row or column is set, so both land in the grid's single cell, and neither pushes the other
  // aside.
  cases.push_back({"children of one cell lie over one another", {100, 100},
                   [] {
                     auto g = make<Grid>();
                     auto under = make<Border>();
                     under->name = "under";
                     g->add(std::move(under));
                     auto over = block("over", 20, 20);
                     over->horizontal_alignment = HorizontalAlignment::right;
                     over->vertical_alignment = VerticalAlignment::bottom;
                     g->add(std::move(over));
                     return g;
                   },
                   {{"under", {0, 0, 100, 100}}, {"over", {80, 80, 20, 20}}}});
  // "a" ends at 20, and one spacing of 10 puts "c" at 30. "c" ends at 50, its bottom margin brings
  // that to 58, and the next spacing puts "d" at 68. Counting the hidden block would shift both by
  // 40 and another 10.
  cases.push_back({"collapsed children take no room in a stack, nor spacing", {200, 300},
                   [] {
                     auto s = make<StackPanel>();
                     s->spacing = 10;
                     s->add(block("a", 50, 20));
                     auto hidden = block("hidden", 50, 40);
                     hidden->visibility = Visibility::collapsed;
                     s->add(std::move(hidden));
                     auto c = block("c", 50, 20);
                     c->margin = Thickness(0, 0, 0, 8);
                     s->add(std::move(c));
                     s->add(block("d", 50, 5));
                     return s;
                   },
                   {{"a", {75, 0, 50, 20}}, {"c", {75, 30, 50, 20}}, {"d", {75, 68, 50, 5}}}});
  // Two children in a row, the second as high as the row: a horizontal stack, and a
  // wrap panel with room for both on one line, lay them out alike.
  auto two_in_a_row = [](std::unique_ptr<StackPanel> row) {
    // In a row 50 high, "a" is centred at y 10, while "b", with no height, fills all 50. "b"
    // starts at 30 + 13 = 43.
    row->orientation = Orientation::horizontal;
    row->spacing = 13;
    row->add(block("a", 30, 30));
    auto b = make<Border>();
    b->name = "b";
    b->width = 20;
    row->add(std::move(b));
    return row;
  };
  cases.push_back({"a horizontal stack with stretched heights", {300, 50},
                   [two_in_a_row] { return two_in_a_row(make<StackPanel>()); },
                   {{"a", {0, 10, 30, 30}}, {"b", {43, 0, 20, 50}}}});
  // The line spacing of 8 must not show, as there is only one line. That line has to take the
  // panel's full height of 50, or "b" would come out shorter than in the stack.
  cases.push_back({"a wrap panel that fits on one line lays out as a horizontal stack", {300, 50},
                   [two_in_a_row] {
                     auto w = make<WrapPanel>();
                     w->line_spacing = 8;
                     return two_in_a_row(std::move(w));
                   },
                   {{"a", {0, 10, 30, 30}}, {"b", {43, 0, 20, 50}}}});
  // Padding leaves 1000 - 36 = 964. The element stops at 940, and the 24 left over are split
  // evenly: 18 + 12 = 30.
  cases.push_back({"MaxWidth centres a stretched element in wider space", {1000, 100},
                   [] {
                     auto host = make<Grid>();
                     host->padding = Thickness(18);
                     auto pages = make<Grid>();
                     pages->name = "pages";
                     pages->max_width = 940;
                     host->add(std::move(pages));
                     return host;
                   },
                   {{"pages", {30, 18, 940, 64}}}});
  // Thickness takes left, top, right, bottom, so there is no border at the top. The child starts
  // at 1 + 14 = 15 across but at 14 down, and the frame is 1 + 14 + 40 + 14 + 1 = 70 wide and 14 +
  // 10 + 14 + 1 = 39 high.
  cases.push_back({"a border adds its thickness and padding around its child", {200, 100},
                   [] {
                     auto b = make<Border>();
                     b->name = "frame";
                     b->border_thickness = Thickness(1, 0, 1, 1);
                     b->padding = Thickness(14);
                     b->horizontal_alignment = HorizontalAlignment::left;
                     b->vertical_alignment = VerticalAlignment::top;
                     b->set_child(block("inner", 40, 10));
                     return b;
                   },
                   {{"frame", {0, 0, 70, 39}}, {"inner", {15, 14, 40, 10}}}});
  // The width would allow a scale of 4 but the height only 2, and the smaller one is used: 200 x
  // 100, centred at x 100. The child's window_bounds are reported after scaling.
  cases.push_back({"a Viewbox scales its child to fit, keeping its proportions", {400, 100},
                   [] {
                     auto v = make<Viewbox>();
                     v->name = "box";
                     v->set_child(block("picture", 100, 50));
                     return v;
                   },
                   {{"box", {0, 0, 400, 100}}, {"picture", {100, 0, 200, 100}}}});
  // The auto row shrinks to the height the canvas asks for, which is 0, though the canvas still
  // gets the full width. The dot keeps its size and place outside that empty height.
  cases.push_back({"a Canvas places children at their positions and asks for nothing", {300, 300},
                   [] {
                     auto g = make<Grid>();
                     g->rows = {L::automatic(), L::star()};
                     auto canvas = make<Canvas>();
                     canvas->name = "canvas";
                     auto dot = block("dot", 8, 8);
                     dot->canvas_left = 40;
                     dot->canvas_top = 25;
                     canvas->add(std::move(dot));
                     g->add(std::move(canvas));
                     return g;
                   },
                   {{"canvas", {0, 0, 300, 0}}, {"dot", {40, 25, 8, 8}}}});
  // The content is 160 high in a viewer of 100, so a bar is needed and takes 10 of the width.
  // Centring then works within 190: (190 - 150) / 2 = 20. The offset is asked for before the first
  // layout and has to be kept until then.
  cases.push_back({"a scroll viewer shows its content from the offset, beside the bar's column", {200, 100},
                   [] {
                     auto v = make<ScrollViewer>();
                     v->name = "viewer";
                     auto column = make<StackPanel>();
                     column->name = "column";
                     column->add(stretched("first", 80));
                     column->add(block("second", 150, 80));
                     v->set_content(std::move(column));
                     v->change_view(50);
                     return v;
                   },
                   {{"viewer", {0, 0, 200, 100}},
                    {"column", {0, -50, 190, 160}},
                    {"first", {0, -50, 190, 80}},
                    {"second", {20, 30, 150, 80}}}});
  // With no bar needed, its 10 are not held back. The content is centred in the height that is
  // left: (100 - 60) / 2 = 20.
  cases.push_back({"content that fits its scroll viewer takes the whole width", {200, 100},
                   [] {
                     auto v = make<ScrollViewer>();
                     v->set_content(stretched("only", 60));
                     return v;
                   },
                   {{"only", {0, 20, 200, 60}}}});
  // A header of 30 is under half of 100, so it stays at the top at full width. The content starts
  // below it and moves alone: 30 - 50 = -20.
  cases.push_back({"a header stays above the content while it leaves half the viewer", {200, 100},
                   [] {
                     auto v = make<ScrollViewer>();
                     v->set_header(stretched("head", 30));
                     auto column = make<StackPanel>();
                     column->name = "column";
                     column->add(block("first", 50, 80));
                     column->add(block("second", 50, 80));
                     v->set_content(std::move(column));
                     v->change_view(50);
                     return v;
                   },
                   {{"head", {0, 0, 200, 30}}, {"column", {0, -20, 190, 160}}}});
  // 60 is more than half of 100, so the header moves with the content and gives up the bar's 10 as
  // well.
  cases.push_back({"a header taller than half the viewer scrolls away with the content", {200, 100},
                   [] {
                     auto v = make<ScrollViewer>();
                     v->set_header(stretched("head", 60));
                     v->set_content(stretched("body", 80));
                     v->change_view(50);
                     return v;
                   },
                   // It scrolls as far as the content's end: 140 high in a viewer of 100.
                   {{"head", {0, -40, 190, 60}}, {"body", {0, 20, 190, 80}}}});
  // "a" and "b" use 40 + 10 + 40 = 90, so "c" does not fit and starts a line at 20 + 6 = 26. "c"
  // and "d" would need 110, so "d" goes to 26 + 10 + 6 = 42. Within the first line "a" is centred
  // against the taller "b", at y 5.
  cases.push_back({"a wrap panel starts a new line where its width runs out", {100, 200},
                   [] {
                     auto w = make<WrapPanel>();
                     w->spacing = 10;
                     w->line_spacing = 6;
                     w->vertical_alignment = VerticalAlignment::top;
                     w->add(block("a", 40, 10));
                     w->add(block("b", 40, 20));
                     auto hidden = block("hidden", 90, 90);
                     hidden->visibility = Visibility::collapsed;
                     w->add(std::move(hidden));
                     w->add(block("c", 30, 10));
                     w->add(block("d", 70, 10));
                     return w;
                   },
                   {{"a", {0, 5, 40, 10}}, {"b", {50, 0, 40, 20}}, {"c", {0, 26, 30, 10}}, {"d", {0, 42, 70, 10}}}});
  // The block stays 150 wide in a window of 100. Its y of 45 also shows that the row kept its 100,
  // although "tall" asks for at least 120: a row of 120 would put it at 55.
  cases.push_back({"min and explicit sizes win over what is offered", {100, 100},
                   [] {
                     auto g = make<Grid>();
                     g->columns = {L::automatic(), L::star()};
                     auto wide = block("wide", 150, 10);
                     wide->horizontal_alignment = HorizontalAlignment::left;
                     placed(*g, std::move(wide), 0, 0);
                     auto tall = make<Border>();
                     tall->name = "tall";
                     tall->min_height = 120;
                     placed(*g, std::move(tall), 0, 1);
                     return g;
                   },
                   {{"wide", {0, 45, 150, 10}}}});
  return cases;
}

TEST(ElementLayout, ComputesTheRectanglesOfSmallTrees) {
  for (const LayoutCase& c : layout_cases()) {
    Window window(services::PackageFiles("/nonexistent"), c.window);
    window.set_content(c.build());
    window.update_layout();
    for (const auto& [name, rect] : c.expected) {
      // Each case gets a window of its own, so no layout carries over. A missing name ends the
      // whole test here, because e is dereferenced next.
      Element* e = find(*window.content(), name);
      ASSERT_NE(e, nullptr) << c.name << ": " << name;
      const Rect& got = e->window_bounds();
      EXPECT_NEAR(got.x, rect.x, 0.01) << c.name << ": " << name;
      EXPECT_NEAR(got.y, rect.y, 0.01) << c.name << ": " << name;
      EXPECT_NEAR(got.width, rect.width, 0.01) << c.name << ": " << name;
      EXPECT_NEAR(got.height, rect.height, 0.01) << c.name << ": " << name;
    }
  }
}

TEST(ElementLayout, RaisesSizeChangedOnlyWhenTheSizeChanges) {
  Window window(services::PackageFiles("/nonexistent"), {200, 100});
  auto* b = window.set_content(make<Border>());
  std::vector<Size> seen;
  b->size_changed.push_back([&](Element&, Size, Size now) { seen.push_back(now); });
  // The first layout counts as a change, and the second, at the same size, must raise nothing. The
  // resize gives the second entry, which is why exactly two are expected.
  window.update_layout();
  window.update_layout();
  window.resize({300, 100});
  window.update_layout();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], (Size{300, 100}));
}

TEST(ElementLayout, AScrollViewerForgetsTheChildrenTakenOutOfIt) {
  Window window(services::PackageFiles("/nonexistent"), {200, 100});
  auto* viewer = window.set_content(make<ScrollViewer>());
  viewer->set_header(stretched("head", 30));
  viewer->set_content(stretched("body", 300));
  window.update_layout();
  // Taking the children out must also clear the viewer's own header and content pointers, or the
  // next layout would work with elements that are gone. With both cleared the extent comes to 0.
  viewer->clear_children();
  EXPECT_EQ(viewer->header(), nullptr);
  EXPECT_EQ(viewer->content(), nullptr);
  window.update_layout();
  EXPECT_EQ(viewer->extent_height(), 0);
  // This time the content goes in before the header, and the header must still be placed above it.
  // Setting a second header replaces the first, so there are two children and not three; the old
  // pointer is only compared, not followed.
  auto* body = viewer->set_content(stretched("body", 50));
  auto* head = viewer->set_header(stretched("head", 20));
  viewer->set_header(stretched("other head", 10));
  EXPECT_EQ(viewer->children().size(), 2u);
  EXPECT_EQ(viewer->content(), body);
  EXPECT_NE(viewer->header(), head);
  window.update_layout();
  // Below the one header, centred in the 90 left to the content.
  EXPECT_EQ(body->window_bounds(), (Rect{0, 30, 200, 50}));
}

TEST(ElementLayout, TextWrapsWithinItsWidthAndTrimsWithAnEllipsis) {
  Window window(services::PackageFiles("/nonexistent"), {120, 400});
  auto* column = window.set_content(make<StackPanel>());
  auto one = make<TextBlock>("short");
  auto* single = column->add(std::move(one));
  auto wrapped = make<TextBlock>("a longer sentence that cannot fit on one line of this width");
  wrapped->text_wrapping = TextWrapping::wrap;
  auto* wrap = column->add(std::move(wrapped));
  auto trimmed = make<TextBlock>("a longer sentence that cannot fit on one line of this width");
  trimmed->text_trimming = TextTrimming::character_ellipsis;
  auto* trim = column->add(std::move(trimmed));
  window.update_layout();
  // The unwrapped "short" gives the height of one line as a measure for the others. More than 2.5
  // lines means that the wrapped text has at least three, while the trimmed text has to stay at
  // exactly one.
  double line = single->render_size().height;
  EXPECT_GT(line, 10);
  EXPECT_GT(wrap->render_size().height, 2.5 * line);
  EXPECT_LE(wrap->render_size().width, 120);
  EXPECT_EQ(trim->render_size().height, line);
  EXPECT_LE(trim->render_size().width, 120);
}

}  // namespace
}  // namespace tavorin::ui

namespace tavorin::ui {
namespace {

// The same offset as for any RGBA image stored row by row: (y * width + x) * 4. The result points
// into the image, which has to outlive it.
const std::uint8_t* clip_pixel(const RgbaImage& image, int x, int y) {
  return &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
}

// Without a size of its own, the border fills the slot it is given.
std::unique_ptr<Border> painted(const char* name, std::uint32_t colour) {
  auto b = make<Border>();
  b->name = name;
  b->background = Brush::solid(rgb(colour));
  return b;
}

// What does not fit its slot is cut to it: neither drawn past it nor taking the
// pointer there. Each case leaves a green "below" block at y 60..100 of a 100 x 100
// window and something red that would run over it.
TEST(ElementClipping, WhatDoesNotFitItsSlotIsCutToIt) {
  // overflow puts its content into row 0 of the grid, which ends at y 60.
  struct Case {
    const char* what;
    std::function<void(Grid&)> overflow;
  };
  const Case cases[] = {
      {"a child taller than its row",
       [](Grid& g) {
         // The border is 80 high in a slot of 60, and the margin puts the button at y 60..80, all
         // of it past the slot. The button is nested, so the cut has to reach further down than
         // the grid's direct child.
         auto red = painted("red", 0xFF0000);
         red->height = 80;
         red->vertical_alignment = VerticalAlignment::top;
         auto button = make<Button>("inside");
         button->height = 20;
         button->margin = Thickness(0, 60, 0, 0);
         button->vertical_alignment = VerticalAlignment::top;
         red->set_child(std::move(button));
         g.add(std::move(red));
       }},
      {"a stack given less height than its children ask",
       [](Grid& g) {
         // Four buttons of 30 ask for 120 and get 60. The cut falls on the stack's children, as
         // the stack itself has no fixed height.
         auto stack = make<StackPanel>();
         for (int i = 0; i < 4; ++i) {
           auto b = make<Button>("inside");
           b->height = 30;
           b->background = Brush::solid(rgb(0xFF0000));
           stack->add(std::move(b));
         }
         g.add(std::move(stack));
       }},
  };
  for (const Case& c : cases) {
    Window window(services::PackageFiles("/nonexistent"), {100, 100});
    auto* grid = window.set_content(make<Grid>());
    grid->rows = {GridLength::star(), GridLength::pixels(40)};
    // Added before the red content, so whatever red was drawn past row 0 would lie over the green
    // and show in the pixels.
    auto below = painted("below", 0x00FF00);
    below->grid_row = 1;
    grid->add(std::move(below));
    c.overflow(*grid);
    RgbaImage image = window.render_image();
    for (int y : {65, 80, 99}) {
      const std::uint8_t* p = clip_pixel(image, 50, y);
      EXPECT_EQ(p[0], 0) << c.what << " at y " << y;
      EXPECT_EQ(p[1], 255) << c.what << " at y " << y;
    }
    // Its parts past the slot are not there for the pointer either.
    EXPECT_EQ(window.control_at({50, 75}), nullptr) << c.what;
    // Collects the buttons whose uncut bounds pass y 60. Elements of other types, such as the red
    // border, are left to the pixel checks.
    std::vector<const Element*> cut;
    std::function<void(const Element&)> walk = [&](const Element& e) {
      if (dynamic_cast<const Button*>(&e) && e.window_bounds().bottom() > 60) cut.push_back(&e);
      for (auto& child : e.children()) walk(*child);
    };
    walk(*grid);
    // If layout had squeezed the buttons into the slot, the loop below would pass without checking
    // anything.
    ASSERT_FALSE(cut.empty()) << c.what;
    for (const Element* e : cut) {
      Rect shown = e->visible_bounds();
      // An element that lies wholly past the slot has no visible height, and its bottom edge then
      // says nothing.
      EXPECT_TRUE(shown.height == 0 || shown.bottom() <= 60) << c.what << ": shown to " << shown.bottom();
    }
  }
}

// Content scrolled under a header that stays is cut at the header's edge: neither
// drawn over it nor pressed through it.
TEST(ElementClipping, ContentScrolledUnderAStayingHeaderIsCutAtItsEdge) {
  Window window(services::PackageFiles("/nonexistent"), {100, 100});
  auto* viewer = window.set_content(make<ScrollViewer>());
  auto* head = viewer->set_header(painted("head", 0x00FF00));
  head->height = 30;
  auto* column = viewer->set_content(make<StackPanel>());
  std::vector<Button*> buttons;
  for (int i = 0; i < 6; ++i) {
    auto b = make<Button>("inside");
    b->height = 30;
    b->background = Brush::solid(rgb(0xFF0000));
    // add hands back a borrowed pointer; the column owns the button.
    buttons.push_back(column->add(std::move(b)));
  }
  // The buttons are 180 high below a header of 30, which allows offsets up to 210 - 100 = 110, so
  // 45 is kept as asked. Button i then starts at 30 + 30 * i - 45: the first at -15, the second at
  // 15.
  viewer->change_view(45);
  RgbaImage image = window.render_image();
  ASSERT_EQ(viewer->vertical_offset(), 45);
  ASSERT_FALSE(viewer->header_scrolls());
  // The second button lies from y 15 to 45: its upper half under the header.
  EXPECT_EQ(buttons[1]->window_bounds().y, 15);
  // The first button covers the rows up to 15 and the second those from 15 on, so the three
  // samples check the header over both.
  for (int y : {2, 15, 28}) {
    const std::uint8_t* p = clip_pixel(image, 50, y);
    EXPECT_EQ(p[0], 0) << "at y " << y;
    EXPECT_EQ(p[1], 255) << "at y " << y;
  }
  // This point is inside the second button's full bounds but under the header, so it must not find
  // the button. The point at y 40 is below the header and does.
  EXPECT_EQ(window.control_at({50, 20}), nullptr);
  EXPECT_EQ(window.control_at({50, 40}), buttons[1]);
  const Rect& second = buttons[1]->window_bounds();
  // Of y 15..45 only 30..45 is left to see. The first button ends at 15 and is hidden altogether.
  EXPECT_EQ(buttons[1]->visible_bounds(), (Rect{second.x, 30, second.width, 15}));
  EXPECT_EQ(buttons[0]->visible_bounds().height, 0);
  // The bar's column is the viewport's, below the header.
  ASSERT_TRUE(viewer->scroll_bar_bounds());
  // The bar is 2 wide within the 10 kept for it, x 90..100, and as high as the viewport, 100 - 30
  // = 70.
  EXPECT_EQ(*viewer->scroll_bar_bounds(), (Rect{96, 30, 2, 70}));
}

}  // namespace
}  // namespace tavorin::ui
