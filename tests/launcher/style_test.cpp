/*
 * Checks the launcher's styling helpers by building controls and comparing the brushes they end up
 * with to the palette. Button and input helpers write named brushes into a control's own resource
 * dictionary, and `look()` or `look_in(state)` turns those into background, border and text, so
 * tests look at the keys, at the resulting look, or at both. The last tests cover colour blending,
 * the space taken by dividers, and how the parts of a page are nested. Tests that need layout or a
 * live window place their controls in the header slot of a launched app.
 */
#include "launcher/style.hpp"

#include <gtest/gtest.h>

#include "launcher_harness.hpp"

namespace tavorin::launcher {
namespace {

using ui::Brush;
using ui::VisualState;

// A missing key fails the test without ending it: the default brush is returned so the remaining
// keys are still compared, and the key name is in the message.
Brush brush_in(const ui::ResourceDictionary& r, const std::string& key) {
  const Brush* found = r.brush(key);
  EXPECT_NE(found, nullptr) << key;
  return found ? *found : Brush{};
}

TEST(StyleKitButtons, WriteTheTwelveKeysIntoTheButtonsOwnDictionary) {
  // The colours go in as background, border and text, followed by the minimum width of 96.
  auto button = make_button("Play", palette::danger, palette::line, palette::white, 96, 28);
  const auto& r = button->resources;
  EXPECT_EQ(r.size(), 12u);
  struct Entry {
    const char* key;
    Color colour;
  };
  // Four states for each of three parts make the twelve keys. Background and text stay the same in
  // the normal, pointer-over and pressed states, the border turns to hover in the last two, and
  // disabled ignores the colours passed in.
  for (const Entry& e : {Entry{"ButtonBackground", palette::danger}, Entry{"ButtonBackgroundPointerOver", palette::danger},
                         Entry{"ButtonBackgroundPressed", palette::danger}, Entry{"ButtonBackgroundDisabled", palette::raised},
                         Entry{"ButtonBorderBrush", palette::line}, Entry{"ButtonBorderBrushPointerOver", palette::hover},
                         Entry{"ButtonBorderBrushPressed", palette::hover}, Entry{"ButtonBorderBrushDisabled", palette::raised},
                         Entry{"ButtonForeground", palette::white}, Entry{"ButtonForegroundPointerOver", palette::white},
                         Entry{"ButtonForegroundPressed", palette::white}, Entry{"ButtonForegroundDisabled", palette::dim}}) {
    EXPECT_EQ(brush_in(r, e.key), make_brush(e.colour)) << e.key;
  }
  EXPECT_EQ(button->font_size, 12.5);
  EXPECT_EQ(button->corner_radius, 6);
  EXPECT_EQ(button->padding, ui::Thickness(14, 3, 14, 4));
  EXPECT_EQ(button->min_width, 96);
}

TEST(StyleKitButtons, ADisabledButtonOfAnyColourShowsRaisedAndDim) {
  testing::LaunchedApp t;
  auto* column = t.app->header_slot;
  // The raw pointers refer to buttons handed over to the column, so they are good only while the
  // launched app and its column exist.
  std::vector<ui::Button*> buttons{
      column->add(make_primary_button("a")), column->add(make_secondary_button("b")),
      column->add(make_raised_button("c")),
      column->add(make_button("d", palette::danger, palette::success, palette::text, 10, 10))};
  for (ui::Button* b : buttons) {
    // The expected colours are read from each button's own dictionary, so one loop serves all four
    // kinds. `std::get` throws if an entry holds something other than a brush.
    Color background = std::get<Brush>(*b->resources.find("ButtonBackground")).color;
    Color text = std::get<Brush>(*b->resources.find("ButtonForeground")).color;
    b->is_enabled = false;
    EXPECT_EQ(b->look(), (ui::Look{make_brush(palette::raised), make_brush(palette::raised), make_brush(palette::dim)}));
    // Enabling again must be enough to bring the other looks back, because disabling picks other
    // keys and does not overwrite the normal ones.
    b->is_enabled = true;
    // Pointer-over and pressed keep the normal background and text with the hover border.
    for (VisualState state : {VisualState::pointer_over, VisualState::pressed}) {
      EXPECT_EQ(b->look_in(state), (ui::Look{make_brush(background), make_brush(palette::hover), make_brush(text)}));
    }
  }
}

TEST(StyleKitButtons, MarkSelectedTwiceGivesTheSameLook) {
  auto button = make_raised_button("Tray");
  // Marking is expected to replace values under existing keys. That is why a second call changes
  // nothing, unmarking gives the raised look back, and the dictionary still has twelve entries at
  // the end.
  mark_selected(*button, true);
  auto once = button->look_in(VisualState::normal);
  mark_selected(*button, true);
  EXPECT_EQ(button->look_in(VisualState::normal), once);
  EXPECT_EQ(once, (ui::Look{make_brush(palette::accent), make_brush(palette::hover), make_brush(palette::white)}));
  mark_selected(*button, false);
  EXPECT_EQ(button->look_in(VisualState::normal),
            (ui::Look{make_brush(palette::raised), make_brush(palette::line), make_brush(palette::muted)}));
  EXPECT_EQ(button->resources.size(), 12u);
}

TEST(StyleKitInputs, TextInputsShowTheHoverBorderOnlyWhileFocused) {
  testing::LaunchedApp t;
  auto* box = t.app->header_slot->add(ui::make<ui::TextBox>());
  auto* combo = t.app->header_slot->add(ui::make<ui::ComboBox>());
  style_input(*box);
  style_input(*combo);
  t.window.update_layout();
  // Focused is left out here because it is the one state in which a text box changes its border.
  // The combo box loop below includes it, as its border stays the same even then.
  for (VisualState state : {VisualState::normal, VisualState::pointer_over, VisualState::disabled}) {
    EXPECT_EQ(box->look_in(state).border, make_brush(palette::line)) << ui::state_name(state);
  }
  EXPECT_EQ(box->look_in(VisualState::focused).border, make_brush(palette::hover));
  for (VisualState state : {VisualState::normal, VisualState::pointer_over, VisualState::focused, VisualState::disabled}) {
    EXPECT_EQ(combo->look_in(state).border, make_brush(palette::line)) << ui::state_name(state);
    EXPECT_EQ(combo->look_in(state).background, make_brush(palette::raised));
  }
  EXPECT_EQ(brush_in(combo->resources, "ComboBoxItemBackgroundSelected"), make_brush(palette::accent));
  EXPECT_EQ(brush_in(combo->resources, "TextControlSelectionHighlightColor"), make_brush(palette::accent));
}

TEST(StyleKitInputs, SlidersGetTheirTrackAndThumbColours) {
  ui::Slider slider;
  style_slider(slider);
  EXPECT_EQ(slider.width, 180);
  EXPECT_FALSE(slider.is_thumb_tool_tip_enabled);
  // Three key stems times three state suffixes; a tenth entry would mean a key that the loop below
  // does not look at.
  EXPECT_EQ(slider.resources.size(), 9u);
  for (const char* suffix : {"", "PointerOver", "Pressed"}) {
    std::string s = suffix;
    EXPECT_EQ(brush_in(slider.resources, "SliderTrackFill" + s), make_brush(palette::raised));
    EXPECT_EQ(brush_in(slider.resources, "SliderTrackValueFill" + s), make_brush(palette::accent));
    EXPECT_EQ(brush_in(slider.resources, "SliderThumbBackground" + s), make_brush(palette::text));
  }
}

TEST(StyleKitColours, BlendColourAtItsEnds) {
  // `t` is the weight of `colour` over `base`: 0 gives the base and 1 the colour. Channels are cut
  // and not rounded, so 54.92 becomes 54, and an implementation that rounds would fail the last
  // row.
  struct Case {
    Color colour;
    double t;
    Color base;
    Color want;
  };
  const Case cases[] = {
      {palette::danger, 0, palette::card, palette::card},
      {palette::danger, 1, palette::card, palette::danger},
      {Color{255, 0, 0, 0}, 1, palette::card, Color{255, 0, 0, 255}},  // opaque even from a clear colour
      {palette::success, 0.22, palette::card, Color{23, 54, 47, 255}},  // 23.24, 54.92, 47.96 cut toward zero
  };
  for (const Case& c : cases) EXPECT_EQ(blend_colour(c.colour, c.t, c.base), c.want) << c.t;
}

TEST(StyleKitPanels, DividerAndGapsLeaveTheirSpace) {
  testing::LaunchedApp t;
  auto* column = t.app->header_slot->add(make_column(0));
  column->width = 100;
  add_divider(*column);
  auto* after = column->add(ui::make<ui::Border>());
  after->height = 10;
  t.window.update_layout();
  const auto& kids = column->children();
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(kids[0]->render_size().height, 1);
  EXPECT_EQ(kids[0]->margin.bottom, 8);
  EXPECT_EQ(kids[1]->render_size().height, 8);
  // Measured from top to top, so the border's own height of 10 does not count: 1 for the line, 8
  // for its margin and 8 for the gap give 17.
  EXPECT_NEAR(after->window_bounds().y - kids[0]->window_bounds().y, 1 + 8 + 8, 0.01);
}

TEST(StyleKitPanels, APageHasAHeaderAndAScrollingBody) {
  // `root` owns the tree, and the other parts are plain pointers into it, usable only as long as
  // `root` lives. The header belongs to the scroll viewer too, not to the root directly.
  PageParts page = make_page("Settings", "Launcher and game options.");
  ASSERT_NE(page.header, nullptr);
  ASSERT_NE(page.body, nullptr);
  EXPECT_EQ(testing::texts_of(*page.header), (std::vector<std::string>{"Settings", "Launcher and game options."}));
  auto* viewer = dynamic_cast<ui::ScrollViewer*>(page.body->parent());
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer, page.viewer);
  EXPECT_EQ(viewer->content(), page.body);
  EXPECT_EQ(viewer->header(), page.header);
  EXPECT_EQ(viewer->parent(), page.root.get());
  auto badge = make_badge("Installed", palette::success);
  // A badge takes one colour and mixes it with the card colour, 22 percent for the fill and 55
  // percent for the stronger border.
  EXPECT_EQ(badge->background, make_brush(blend_colour(palette::success, 0.22, palette::card)));
  EXPECT_EQ(badge->border_brush, make_brush(blend_colour(palette::success, 0.55, palette::card)));
  EXPECT_EQ(badge->height, 38);
}

}  // namespace
}  // namespace tavorin::launcher
