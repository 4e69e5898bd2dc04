// The pointer and the scrolling input: a click goes to what is drawn at its point, the
// wheel and the paging keys scroll the viewer under the pointer or around the focus.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/panels.hpp"
#include "ui/window.hpp"

namespace tavorin::ui {
namespace {

services::PackageFiles pointer_package() { return services::PackageFiles("/nonexistent"); }

std::unique_ptr<Button> sized_button(const char* name, double w, double h) {
  auto b = make<Button>(name);
  b->name = name;
  b->width = w;
  b->height = h;
  b->horizontal_alignment = HorizontalAlignment::left;
  b->vertical_alignment = VerticalAlignment::top;
  return b;
}

// A window of 300 x 300: a "tab" button in a 50-high header row, and under it a scroll
// viewer (drawn after the header, so over it where it is not clipped) of ten buttons
// 40 high, scrolled by 100 so that "b0" and "b1" lie behind the header. A painted
// "cover" lies over "b6" on its left, a clear "glass" over "b4", and "b8" holds a
// painted panel as its content.
struct ClickFixture {
  Window window{pointer_package(), {300, 300}};
  std::map<std::string, Button*> buttons;
  std::vector<std::string> clicked;

  ClickFixture() {
    auto* root = window.set_content(make<Grid>());
    root->rows = {GridLength::pixels(50), GridLength::star()};
    add(*root, sized_button("tab", 100, 40));
    auto viewer = make<ScrollViewer>();
    viewer->grid_row = 1;
    auto* column = viewer->set_content(make<StackPanel>());
    for (int i = 0; i < 10; ++i) add(*column, sized_button(("b" + std::to_string(i)).c_str(), 100, 40));
    auto panel = make<Border>();
    panel->background = Brush::solid(rgb(0x203040));
    buttons["b8"]->set_content(std::move(panel));
    auto* scroller = root->add(std::move(viewer));
    for (auto [name, top, painted] : {std::tuple{"cover", 200.0, true}, std::tuple{"glass", 100.0, false}}) {
      auto b = make<Border>();
      b->name = name;
      b->grid_row_span = 2;
      b->margin = Thickness(0, top, 0, 0);
      b->width = 60;
      b->height = 40;
      b->horizontal_alignment = HorizontalAlignment::left;
      b->vertical_alignment = VerticalAlignment::top;
      if (painted) b->background = Brush::solid(rgb(0x101010));
      root->add(std::move(b));
    }
    window.update_layout();
    scroller->change_view(100);
    window.update_layout();
  }

  void add(Element& parent, std::unique_ptr<Button> b) {
    std::string name = b->name;
    b->click.push_back([this, name](Button&) { clicked.push_back(name); });
    buttons[name] = parent.add(std::move(b));
  }

  void click(Point at) { click(at, at); }
  void click(Point press, Point release) {
    window.pointer_press(press);
    window.pointer_release(release);
    window.update_layout();
  }
};

TEST(PointerInput, GoesToWhatIsDrawnAtThePoint) {
  struct Case {
    const char* what;
    Point at;
    const char* clicks;  // nullptr: nothing
  };
  const Case cases[] = {
      {"the header's button, over content scrolled behind it", {50, 20}, "tab"},
      {"the shown part of a half-scrolled button", {50, 60}, "b2"},
      {"below the header, above the viewer: the cut-off part of b2", {50, 45}, nullptr},
      {"a painted panel over a button", {30, 210}, nullptr},
      {"the same button beside the panel", {80, 210}, "b6"},
      {"an unpainted panel lets the button under it take the click", {30, 120}, "b4"},
      {"a button's painted content is the button's", {50, 285}, "b8"},
      {"the viewer's empty part beside its buttons", {200, 285}, nullptr},
  };
  for (const Case& c : cases) {
    ClickFixture f;
    f.click(c.at);
    std::vector<std::string> want;
    if (c.clicks) want.push_back(c.clicks);
    EXPECT_EQ(f.clicked, want) << c.what;
    // The pointer rests over the same control the click went to.
    Control* over = f.window.control_at(c.at);
    EXPECT_EQ(over ? over->name : "", c.clicks ? c.clicks : "") << c.what;
    for (auto& [name, b] : f.buttons) EXPECT_EQ(b->pointer_over, b == over) << c.what << ": " << name;
  }
}

TEST(PointerInput, AReleaseAwayFromThePressedControlClicksNothing) {
  struct Case {
    const char* what;
    Point press, release;
    const char* clicks;
  };
  const Case cases[] = {
      {"released over another control", {50, 60}, {50, 20}, nullptr},
      {"released on its own part under a painted panel", {80, 210}, {30, 210}, nullptr},
      {"released a little aside on itself", {80, 210}, {90, 215}, "b6"},
  };
  for (const Case& c : cases) {
    ClickFixture f;
    f.click(c.press, c.release);
    std::vector<std::string> want;
    if (c.clicks) want.push_back(c.clicks);
    EXPECT_EQ(f.clicked, want) << c.what;
  }
}

// A window of 400 x 300: a button "aside" in a 100-wide column beside a page viewer
// holding "first", an inner viewer 100 high over 300 of content (a block and "deep"
// at its end), a tall block and "last"; the page's content is 40 + 100 + 600 + 40 =
// 780 high.
struct ScrollFixture {
  Window window{pointer_package(), {400, 300}};
  ScrollViewer* page = nullptr;
  ScrollViewer* inner = nullptr;
  Button* aside = nullptr;
  Button* first = nullptr;
  Button* deep = nullptr;

  ScrollFixture() {
    auto* root = window.set_content(make<Grid>());
    root->columns = {GridLength::pixels(100), GridLength::star()};
    aside = root->add(sized_button("aside", 80, 40));
    auto viewer = make<ScrollViewer>();
    viewer->grid_column = 1;
    auto* column = viewer->set_content(make<StackPanel>());
    first = column->add(sized_button("first", 80, 40));
    auto nested = make<ScrollViewer>();
    nested->height = 100;
    auto* nested_column = nested->set_content(make<StackPanel>());
    auto filler = make<Border>();
    filler->height = 260;
    nested_column->add(std::move(filler));
    deep = nested_column->add(sized_button("deep", 80, 40));
    inner = column->add(std::move(nested));
    auto tall = make<Border>();
    tall->height = 600;
    column->add(std::move(tall));
    column->add(sized_button("last", 80, 40));
    page = root->add(std::move(viewer));
    window.update_layout();
  }

  void wheel(Point at, double notches) {
    window.pointer_wheel(at, notches);
    window.update_layout();
  }
  void key(Key k) {
    window.key_down(k);
    window.update_layout();
  }
};

// A window of 300 x 300 whose clock the test steps, with one 100 x 40 button at the top
// left. What a click on it does is the case's: replace it, disable it, or nothing.
struct DoubleClickFixture {
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
  Window window{pointer_package(), {300, 300}};
  Grid* root = nullptr;
  std::vector<std::string> clicked;

  DoubleClickFixture() {
    window.set_time_source([this] { return now; });
    root = window.set_content(make<Grid>());
  }
  Button* add(const char* name, std::function<void(Button&)> action = nullptr) {
    auto b = sized_button(name, 100, 40);
    b->click.push_back([this, name, action](Button& self) {
      clicked.push_back(name);
      if (action) action(self);
    });
    Button* added = root->add(std::move(b));
    window.update_layout();
    return added;
  }
  void click(Point at) {
    window.pointer_move(at);
    window.pointer_press(at);
    window.pointer_release(at);
    window.update_layout();
  }
};

TEST(PointerInput, ADoubleClickNeverPressesWhatAppearsUnderTheStillPointer) {
  const Point at{50, 20}, away{250, 250};
  struct Case {
    const char* what;
    // The first click's action on the button under the pointer.
    std::function<void(DoubleClickFixture&, Button&)> first;
    // What happens between the clicks (the clock moves by `gap` in any case).
    std::function<void(DoubleClickFixture&)> between;
    std::chrono::milliseconds gap;
    std::vector<std::string> clicked;
  };
  auto replace = [](DoubleClickFixture& f, Button& pressed) {
    f.root->remove_child(&pressed);
    f.add("cancel");
  };
  const Case cases[] = {
      {"replaced, pressed again 80 ms later", replace, nullptr, std::chrono::milliseconds(80), {"start"}},
      {"replaced, pressed again once the double-click time is over", replace, nullptr, double_click_time,
       {"start", "cancel"}},
      {"replaced, the pointer moved away and back", replace,
       [&](DoubleClickFixture& f) {
         f.window.pointer_move(away);
         f.window.pointer_move(at);
       },
       std::chrono::milliseconds(80), {"start", "cancel"}},
      {"disabled by the click and enabled again", [](DoubleClickFixture&, Button& b) { b.is_enabled = false; },
       [](DoubleClickFixture& f) {
         f.window.update_layout();
         dynamic_cast<Button&>(*f.root->children().front()).is_enabled = true;
         f.window.update_layout();
       },
       std::chrono::milliseconds(80), {"start"}},
      {"enabled again without a frame between", [](DoubleClickFixture&, Button& b) { b.is_enabled = false; },
       [](DoubleClickFixture& f) { dynamic_cast<Button&>(*f.root->children().front()).is_enabled = true; },
       std::chrono::milliseconds(80), {"start"}},
      {"the same button stays: a double-click presses it twice", nullptr, nullptr, std::chrono::milliseconds(80),
       {"start", "start"}},
  };
  for (const Case& c : cases) {
    DoubleClickFixture f;
    auto first = c.first;
    f.add("start", [&f, first](Button& b) {
      if (first) first(f, b);
    });
    f.click(at);
    f.now += c.gap;
    if (c.between) c.between(f);
    f.click(at);
    EXPECT_EQ(f.clicked, c.clicked) << c.what;
  }
}

// A control that comes up by itself under the still pointer (a dialog's button, or one
// enabled by typing) takes the player's next press, unless that press is the second of
// a double-click whose first fell before it came.
TEST(PointerInput, AControlThatAppearsUnderTheStillPointerTakesAPressOfItsOwn) {
  const Point at{50, 20}, empty{250, 250};
  struct Case {
    const char* what;
    bool pressed_before;  // a press on empty ground 100 ms before it came
    std::chrono::milliseconds after;
    std::vector<std::string> clicked;
  };
  const Case cases[] = {
      {"no press before it, pressed 10 ms after it came", false, std::chrono::milliseconds(10), {"appeared"}},
      {"a press just before it, pressed again at once", true, std::chrono::milliseconds(10), {}},
      {"a press before it, pressed again once that press is no double-click", true, std::chrono::milliseconds(450),
       {"appeared"}},
  };
  for (const Case& c : cases) {
    DoubleClickFixture f;
    f.window.pointer_move(at);
    f.now += std::chrono::seconds(3);
    if (c.pressed_before) {
      f.click(empty);
      f.window.pointer_move(at);
      f.now += std::chrono::milliseconds(100);
      f.window.update_layout();
    }
    f.add("appeared");
    f.now += c.after;
    f.click(at);
    EXPECT_EQ(f.clicked, c.clicked) << c.what;
  }
}

TEST(ScrollInput, TheWheelScrollsTheInnermostViewerThatCanMove) {
  ScrollFixture f;
  ASSERT_EQ(f.page->extent_height(), 780);
  const Point over_page{300, 20};   // over "first"'s row, beside it
  const Point over_inner{300, 90};  // over the inner viewer
  const Point over_aside{40, 20};

  f.wheel(over_page, -1);  // toward the user: down
  EXPECT_EQ(f.page->vertical_offset(), 48);
  f.wheel(over_page, 1);
  EXPECT_EQ(f.page->vertical_offset(), 0);
  EXPECT_FALSE(f.window.pointer_wheel(over_page, 1));  // already at the top

  f.wheel(over_inner, -2);
  EXPECT_EQ(f.inner->vertical_offset(), 96);
  EXPECT_EQ(f.page->vertical_offset(), 0);
  // The inner viewer at its end hands the wheel to the page around it.
  f.wheel(over_inner, -10);
  EXPECT_EQ(f.inner->vertical_offset(), 200);
  EXPECT_EQ(f.page->vertical_offset(), 0);
  f.wheel(over_inner, -1);
  EXPECT_EQ(f.inner->vertical_offset(), 200);
  EXPECT_EQ(f.page->vertical_offset(), 48);

  // Nothing scrolls under a part of the window that is in no viewer.
  EXPECT_FALSE(f.window.pointer_wheel(over_aside, -1));
  f.window.update_layout();
  EXPECT_EQ(f.page->vertical_offset(), 48);
}

TEST(ScrollInput, PagingKeysScrollTheInnermostViewerAroundTheFocusThatCanMove) {
  const double end = 780 - 300;
  struct Step {
    Key key;
    double inner, page;
  };
  struct Case {
    const char* focus;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"first", {{Key::end, 0, end}, {Key::home, 0, 0}, {Key::page_down, 0, 300}, {Key::page_down, 0, end},
                 {Key::page_up, 0, end - 300}, {Key::page_up, 0, 0}, {Key::page_up, 0, 0}}},
      // Focus beside the page, in no viewer: the page around it scrolls.
      {"aside", {{Key::page_down, 0, 300}, {Key::end, 0, end}, {Key::home, 0, 0}}},
      // Focus inside the inner viewer (scrolled to show it): it moves first, the page
      // once it cannot.
      {"deep", {{Key::end, 200, end}, {Key::home, 0, end}, {Key::home, 0, 0}, {Key::page_down, 100, 0},
                {Key::page_down, 200, 0}, {Key::page_down, 200, 300}}},
  };
  for (const Case& c : cases) {
    ScrollFixture f;
    Button* focus = std::string(c.focus) == "first" ? f.first : std::string(c.focus) == "aside" ? f.aside : f.deep;
    ASSERT_TRUE(focus->focus(FocusState::keyboard));
    f.window.update_layout();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      f.key(c.steps[i].key);
      EXPECT_EQ(f.inner->vertical_offset(), c.steps[i].inner) << c.focus << ", step " << i;
      EXPECT_EQ(f.page->vertical_offset(), c.steps[i].page) << c.focus << ", step " << i;
    }
  }
}

}  // namespace
}  // namespace tavorin::ui
