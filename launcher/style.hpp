#pragma once
// The launcher's style kit: one palette, the launcher font, and the makers every page
// builds its controls with. The kit keeps no state: each maker returns a new element
// (the caller owns it) or restyles the one it is given.

#include <memory>
#include <string>
#include <vector>

#include "ui/controls.hpp"
#include "ui/panels.hpp"
#include "ui/visuals.hpp"

namespace tavorin::launcher {

using ui::Color;

namespace palette {
inline constexpr Color background = ui::rgb(0x06060A);
inline constexpr Color card = ui::rgb(0x0E0E16);
inline constexpr Color raised = ui::rgb(0x161622);
inline constexpr Color accent = ui::rgb(0x1C3CBE);
inline constexpr Color accent_purple = ui::rgb(0x6828BE);
inline constexpr Color highlight = ui::rgb(0x9E60FF);
inline constexpr Color hover = ui::rgb(0x4882FF);
inline constexpr Color text = ui::rgb(0xE8EAF4);
inline constexpr Color muted = ui::rgb(0x9296B0);
inline constexpr Color dim = ui::rgb(0x60647C);
inline constexpr Color line = ui::rgb(0x2C2E46);
inline constexpr Color danger = ui::rgb(0xE24A5C);
inline constexpr Color success = ui::rgb(0x38C88C);
inline constexpr Color white = ui::rgb(0xFFFFFF);
inline constexpr Color black = ui::rgb(0x000000);
inline constexpr Color clear = ui::transparent;
}  // namespace palette

// The packaged launcher font, every control's default.
inline constexpr const char* launcher_font = "ms-appx:///Assets/Ubuntu-Light.ttf#Ubuntu Light";
// The packaged icon font: the launcher's icons are its glyphs, never a system font's.
inline constexpr const char* icon_font = "ms-appx:///Assets/MaterialIcons-Regular.ttf#Material Icons";
// Its "people" icon, on the lobby's Friends button.
inline constexpr const char* people_icon = "\uE7FB";
// The system family of the game page's, the lobby screen's and the friends panel's labels.
inline constexpr const char* label_font = "Segoe UI";

// Texts.
std::unique_ptr<ui::TextBlock> make_text(std::string text, double size, Color colour);
std::unique_ptr<ui::TextBlock> make_label(std::string text, double size, Color colour, bool bold);
std::unique_ptr<ui::TextBlock> make_caption(std::string text);
std::unique_ptr<ui::TextBlock> make_muted_text(std::string text, double size);
std::unique_ptr<ui::TextBlock> make_body_text(std::string text);
std::unique_ptr<ui::TextBlock> make_heading(std::string text);

// Colours.
ui::Brush make_brush(Color colour);
// Per channel base × (1 - t) + colour × t, cut toward zero; always opaque.
Color blend_colour(Color colour, double t, Color base);

// Buttons.
std::unique_ptr<ui::Button> make_button(std::string text, Color background, Color border, Color text_colour,
                                        double min_width, double min_height);
std::unique_ptr<ui::Button> make_primary_button(std::string text);
std::unique_ptr<ui::Button> make_secondary_button(std::string text);
std::unique_ptr<ui::Button> make_raised_button(std::string text);
void style_button(ui::Button& button, Color background, Color border, Color text_colour, Color hover_border);
void mark_selected(ui::Button& button, bool selected);

// Inputs.
void style_input(ui::Control& control);
void style_slider(ui::Slider& slider);

// Panels and grids. A row is horizontal; where the width runs out it goes on below,
// its lines `row_line_spacing` apart.
inline constexpr double row_line_spacing = 8;
std::unique_ptr<ui::StackPanel> make_row(double spacing);
std::unique_ptr<ui::StackPanel> make_column(double spacing);
std::unique_ptr<ui::Grid> grid_with_columns(std::vector<ui::GridLength> lengths);
std::unique_ptr<ui::Grid> grid_with_rows(std::vector<ui::GridLength> lengths);
ui::GridLength star_length(double value);
ui::GridLength pixel_length(double value);
inline ui::GridLength auto_length() { return ui::GridLength::automatic(); }
// Bottom margin 8 (other margins kept), then appended; gives the element back.
template <class E>
E* add_spaced(ui::Element& panel, std::unique_ptr<E> element) {
  element->margin.bottom = 8;
  return panel.add(std::move(element));
}
ui::Border* add_gap(ui::Element& panel, double height);
void add_divider(ui::Element& panel);
template <class E>
std::unique_ptr<E> center_vertically(std::unique_ptr<E> element) {
  element->vertical_alignment = ui::VerticalAlignment::center;
  return element;
}

// Composites.
std::unique_ptr<ui::Border> make_card(std::unique_ptr<ui::Element> child, ui::Thickness padding);
void add_notice_card(ui::Element& panel, std::string heading, std::string detail);
std::unique_ptr<ui::Border> make_badge(std::string text, Color colour);

// A page: its root, and in it one scroll viewer of the header column above the body
// column that the page fills.
struct PageParts {
  std::unique_ptr<ui::Grid> root;
  ui::ScrollViewer* viewer = nullptr;
  ui::StackPanel* header = nullptr;
  ui::StackPanel* body = nullptr;
};
PageParts make_page(std::string title, std::string subtitle);

}  // namespace tavorin::launcher
