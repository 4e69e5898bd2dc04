/*
 * Holds the launcher's shared look: factories that return styled elements the caller owns, and
 * functions that restyle a control passed in. The small factories feed the larger ones: the text
 * variants go through make_text, the button variants through make_button and then style_button,
 * and cards, badges and notices through make_brush, make_text and the layout helpers. make_page
 * puts these together into the frame of a page. Nothing here keeps state; colours come from the
 * palette, so a change in a base factory reaches what is built on it.
 */
#include "launcher/style.hpp"

#include <algorithm>
#include <cmath>

namespace tavorin::launcher {

using namespace ui;

// The base of the caption, muted, body and heading variants, which differ only in size and colour.
// Wrapping is on, so long text grows downwards when its parent limits the width.
std::unique_ptr<TextBlock> make_text(std::string text, double size, Color colour) {
  auto block = make<TextBlock>(std::move(text));
  block->font_family = launcher_font;
  block->font_size = size;
  block->foreground = make_brush(colour);
  block->text_wrapping = TextWrapping::wrap;
  return block;
}

// Unlike make_text, it uses the label font and leaves the wrapping at the block's default, so it
// suits short text that is meant to stay on one line.
std::unique_ptr<TextBlock> make_label(std::string text, double size, Color colour, bool bold) {
  auto block = make<TextBlock>(std::move(text));
  block->font_family = label_font;
  block->font_size = size;
  block->foreground = make_brush(colour);
  block->font_weight = bold ? FontWeight::semibold : FontWeight::normal;
  return block;
}

std::unique_ptr<TextBlock> make_caption(std::string text) { return make_text(std::move(text), 11, palette::dim); }

std::unique_ptr<TextBlock> make_muted_text(std::string text, double size) {
  return make_text(std::move(text), size, palette::muted);
}

std::unique_ptr<TextBlock> make_body_text(std::string text) { return make_text(std::move(text), 12.5, palette::text); }

std::unique_ptr<TextBlock> make_heading(std::string text) { return make_text(std::move(text), 19, palette::highlight); }

Brush make_brush(Color colour) { return Brush::solid(colour); }

// Mixes each channel in proportion t: 0 gives the base, 1 gives the colour. With a channel of 200
// over a base of 20 and t = 0.22 the sum is 15.6 + 44 = 59.6, stored as 59. The result is opaque
// whatever alpha the inputs carry.
Color blend_colour(Color colour, double t, Color base) {
  auto mix = [t](std::uint8_t c, std::uint8_t b) {
    double v = b * (1 - t) + c * t;
    // The clamp has to come before the cast, as converting a double outside 0 to 255 to a byte is
    // undefined; a t outside 0 to 1 can produce one.
    return static_cast<std::uint8_t>(std::clamp(std::trunc(v), 0.0, 255.0));
  };
  return {mix(colour.r, base.r), mix(colour.g, base.g), mix(colour.b, base.b), 255};
}

// The sizes are minimums, so a long label widens or heightens the button. The primary, secondary
// and raised variants fix the colours and minimums; a button with other needs calls this directly.
std::unique_ptr<Button> make_button(std::string text, Color background, Color border, Color text_colour,
                                    double min_width, double min_height) {
  auto button = make<Button>(std::move(text));
  // A label longer than a narrow window leaves room for goes on a second line inside the
  // button instead of being cut by its edge.
  if (auto* label = dynamic_cast<TextBlock*>(button->content())) {
    label->text_wrapping = TextWrapping::wrap;
    label->text_alignment = TextAlignment::center;
  }
  button->font_family = launcher_font;
  button->font_size = 12.5;
  button->padding = Thickness(14, 3, 14, 4);
  button->min_width = min_width;
  button->min_height = min_height;
  button->border_thickness = Thickness(1);
  button->corner_radius = 6;
  button->vertical_alignment = VerticalAlignment::center;
  // Hover and press show the shared hover colour on the border; a caller wanting another one can
  // call style_button again with its own.
  style_button(*button, background, border, text_colour, palette::hover);
  return button;
}

std::unique_ptr<Button> make_primary_button(std::string text) {
  return make_button(std::move(text), palette::accent, palette::line, palette::white, 96, 28);
}

std::unique_ptr<Button> make_secondary_button(std::string text) {
  return make_button(std::move(text), palette::card, palette::line, palette::text, 40, 26);
}

std::unique_ptr<Button> make_raised_button(std::string text) {
  return make_button(std::move(text), palette::raised, palette::line, palette::text, 96, 28);
}

// Sets the colours twice, as plain properties and as theme resources, and the two must agree or
// the button would change colour when its visual state does.
void style_button(Button& button, Color background, Color border, Color text_colour, Color hover_border) {
  button.background = make_brush(background);
  button.border_brush = make_brush(border);
  button.foreground = make_brush(text_colour);
  // The button's own dictionary, so the platform's visual states keep these colours
  // instead of the theme's.
  ResourceDictionary& r = button.resources;
  // The background is the same at rest, under the pointer and pressed, so the border alone shows
  // the hover.
  for (const char* key : {"ButtonBackground", "ButtonBackgroundPointerOver", "ButtonBackgroundPressed"}) {
    r.insert(key, make_brush(background));
  }
  // The disabled colours come from the palette and not from the arguments, so disabled buttons
  // look alike whichever variant they started as. Background and border share one colour there,
  // which makes the outline disappear.
  r.insert("ButtonBackgroundDisabled", make_brush(palette::raised));
  r.insert("ButtonBorderBrush", make_brush(border));
  r.insert("ButtonBorderBrushPointerOver", make_brush(hover_border));
  r.insert("ButtonBorderBrushPressed", make_brush(hover_border));
  r.insert("ButtonBorderBrushDisabled", make_brush(palette::raised));
  for (const char* key : {"ButtonForeground", "ButtonForegroundPointerOver", "ButtonForegroundPressed"}) {
    r.insert(key, make_brush(text_colour));
  }
  r.insert("ButtonForegroundDisabled", make_brush(palette::dim));
}

// Changes colours only, so switching a choice does not move the layout. The button does not record
// that it is selected; the caller has to mark each button of a group, including the one that loses
// the selection.
void mark_selected(Button& button, bool selected) {
  if (selected) {
    // The resting border already has the hover colour, so a selected button looks the same under
    // the pointer.
    style_button(button, palette::accent, palette::hover, palette::white, palette::hover);
  } else {
    style_button(button, palette::raised, palette::line, palette::muted, palette::hover);
  }
}

// Fills the keys of both text boxes and combo boxes, so one call serves either kind of control;
// the keys a control does not use have no effect on it.
void style_input(Control& control) {
  control.font_family = launcher_font;
  control.font_size = 12.5;
  control.background = make_brush(palette::raised);
  control.border_brush = make_brush(palette::line);
  control.border_thickness = Thickness(1);
  control.foreground = make_brush(palette::text);
  ResourceDictionary& r = control.resources;
  // The empty suffix gives the resting key: "TextControlBackground" first, then
  // "TextControlBackgroundPointerOver" and so on.
  for (const char* suffix : {"", "PointerOver", "Focused", "Disabled"}) {
    std::string s = suffix;
    r.insert("TextControlBackground" + s, make_brush(palette::raised));
    // Focus is shown by the border alone, and only for text controls; the other three states keep
    // the line colour.
    r.insert("TextControlBorderBrush" + s, make_brush(s == "Focused" ? palette::hover : palette::line));
    r.insert("TextControlForeground" + s, make_brush(palette::text));
    r.insert("TextControlPlaceholderForeground" + s, make_brush(palette::muted));
    r.insert("ComboBoxBackground" + s, make_brush(palette::raised));
    r.insert("ComboBoxBorderBrush" + s, make_brush(palette::line));
    r.insert("ComboBoxForeground" + s, make_brush(palette::text));
  }
  // The drop-down list and its items have keys of their own, without the suffixes above, so they
  // are set once outside the loop.
  r.insert("ComboBoxDropDownBackground", make_brush(palette::card));
  r.insert("ComboBoxDropDownBorderBrush", make_brush(palette::line));
  r.insert("ComboBoxItemForeground", make_brush(palette::text));
  r.insert("ComboBoxItemBackgroundSelected", make_brush(palette::accent));
  r.insert("ComboBoxItemForegroundSelected", make_brush(palette::white));
  r.insert("TextControlSelectionHighlightColor", make_brush(palette::accent));
}

// A fixed width lines up the sliders of neighbouring rows. With the thumb's tool tip off the
// slider shows no number, so a page that needs one has to place its own text beside it.
void style_slider(Slider& slider) {
  slider.width = 180;
  slider.is_thumb_tool_tip_enabled = false;
  slider.vertical_alignment = VerticalAlignment::center;
  for (const char* suffix : {"", "PointerOver", "Pressed"}) {
    std::string s = suffix;
    slider.resources.insert("SliderTrackFill" + s, make_brush(palette::raised));
    slider.resources.insert("SliderTrackValueFill" + s, make_brush(palette::accent));
    slider.resources.insert("SliderThumbBackground" + s, make_brush(palette::text));
  }
}

std::unique_ptr<StackPanel> make_row(double spacing) {
  // A row that runs out of width in a narrow window goes on below instead of past the
  // page's edge; where it fits it is the one line of a horizontal stack.
  auto row = make<WrapPanel>();
  // Spacing separates neighbours on one line, line_spacing the lines once the row has wrapped.
  row->spacing = spacing;
  row->line_spacing = row_line_spacing;
  return row;
}

std::unique_ptr<StackPanel> make_column(double spacing) {
  auto column = make<StackPanel>();
  column->spacing = spacing;
  return column;
}

// Children choose their place through grid_column; one that sets none lands in the first column.
std::unique_ptr<Grid> grid_with_columns(std::vector<GridLength> lengths) {
  auto grid = make<Grid>();
  grid->columns = std::move(lengths);
  return grid;
}

std::unique_ptr<Grid> grid_with_rows(std::vector<GridLength> lengths) {
  auto grid = make<Grid>();
  grid->rows = std::move(lengths);
  return grid;
}

GridLength star_length(double value) { return GridLength::star(value); }
GridLength pixel_length(double value) { return GridLength::pixels(value); }

// The panel owns the gap. The returned pointer lets a caller change or collapse it later, and
// stays valid only while the gap is in the panel.
Border* add_gap(Element& panel, double height) {
  auto gap = make<Border>();
  gap->height = height;
  return panel.add(std::move(gap));
}

void add_divider(Element& panel) {
  auto rule = make<Border>();
  rule->height = 1;
  rule->background = make_brush(palette::line);
  add_spaced(panel, std::move(rule));
  add_gap(panel, 8);
}

// Takes over the child, so a caller that fills it later must keep a plain pointer from before the
// call.
std::unique_ptr<Border> make_card(std::unique_ptr<Element> child, Thickness padding) {
  auto card = make<Border>();
  card->background = make_brush(palette::card);
  card->border_brush = make_brush(palette::line);
  card->border_thickness = Thickness(1);
  card->padding = padding;
  card->corner_radius = 8;
  card->set_child(std::move(child));
  return card;
}

void add_notice_card(Element& panel, std::string heading, std::string detail) {
  add_gap(panel, 48);
  auto column = make_column(12);
  auto title = make_text(std::move(heading), 12.5, palette::muted);
  auto small = make_text(std::move(detail), 11, palette::dim);
  // The plain pointers are used before the blocks are moved into the column. Both alignments are
  // needed: one centres the block in the column, the other centres its lines when the text wraps.
  for (auto* block : {title.get(), small.get()}) {
    block->horizontal_alignment = HorizontalAlignment::center;
    block->text_alignment = TextAlignment::center;
  }
  column->add(std::move(title));
  column->add(std::move(small));
  auto card = make_card(std::move(column), Thickness(28, 20, 28, 20));
  // A minimum and not a fixed height, so a detail text that wraps makes the card taller instead of
  // being cut.
  card->min_height = 114;
  add_spaced(panel, std::move(card));
  add_gap(panel, 48);
}

std::unique_ptr<Border> make_badge(std::string text, Color colour) {
  auto badge = make<Border>();
  // Fill and outline are tints of the text's own colour over the card colour: 22% for the fill and
  // 55% for the outline, so the outline stands out from the fill. Being opaque mixes, they match a
  // badge that sits on a card.
  badge->background = make_brush(blend_colour(colour, 0.22, palette::card));
  badge->border_brush = make_brush(blend_colour(colour, 0.55, palette::card));
  badge->border_thickness = Thickness(1);
  badge->corner_radius = 9;
  badge->padding = Thickness(7, 0, 7, 0);
  badge->height = 38;
  badge->vertical_alignment = VerticalAlignment::center;
  badge->margin.top = 2;
  badge->set_child(center_vertically(make_text(std::move(text), 11, colour)));
  return badge;
}

// Returns the root together with pointers to the header, the body and the viewer inside it. The
// body starts empty for the page to fill. The pointers are good only while the root's tree lives,
// so the root must be kept or placed in a parent.
PageParts make_page(std::string title, std::string subtitle) {
  PageParts parts;
  parts.root = grid_with_rows({star_length(1)});
  // The header stays above the scrolling body; in a window too short for both it
  // scrolls away with the body, which is then shown whole.
  auto viewer = make<ScrollViewer>();
  viewer->vertical_scroll_bar_visibility = ScrollBarVisibility::automatic;
  auto header = make_column(0);
  add_gap(*header, 2);
  add_spaced(*header, make_text(std::move(title), 24, palette::text));
  add_spaced(*header, make_text(std::move(subtitle), 12.5, palette::muted));
  add_divider(*header);
  parts.header = viewer->set_header(std::move(header));
  parts.body = viewer->set_content(make_column(0));
  // Added last, because the move empties the local viewer that the header and body were set
  // through.
  parts.viewer = parts.root->add(std::move(viewer));
  return parts;
}

}  // namespace tavorin::launcher
