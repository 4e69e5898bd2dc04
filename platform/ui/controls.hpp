#pragma once
// Controls: elements that take focus and input and draw themselves from per-state
// resources. A control's look in each visual state comes from resource keys (the
// control's own dictionary first, then its ancestors', then the window's theme), so
// a page can restyle one control without touching any other.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ui/element.hpp"
#include "ui/text.hpp"

namespace tavorin::ui {

enum class VisualState { normal, pointer_over, pressed, disabled, focused };

const char* state_name(VisualState state);

struct Look {
  Brush background, border, foreground;
  friend bool operator==(const Look&, const Look&) = default;
};

enum class FontWeight { normal, semibold };

class Control : public Element {
 public:
  // Direct properties; unset ones come from the normal state's resources.
  std::optional<Brush> background, border_brush, foreground;
  Thickness border_thickness;
  Thickness padding;
  double corner_radius = 0;
  std::string font_family;  // empty: the window's default
  double font_size = unset;
  FontWeight font_weight = FontWeight::normal;
  bool is_enabled = true;
  bool is_tab_stop = true;
  HorizontalAlignment horizontal_content_alignment = HorizontalAlignment::center;
  VerticalAlignment vertical_content_alignment = VerticalAlignment::center;

  std::vector<std::function<void(Control&)>> got_focus, lost_focus;

  // Programmatic focus; false when the control cannot take it (hidden, disabled).
  bool focus(FocusState how = FocusState::programmatic);
  FocusState focus_state() const;
  bool is_focused() const { return focus_state() != FocusState::unfocused; }

  VisualState visual_state() const;
  // The colours of the current state, or of the one given.
  Look look() const { return look_in(visual_state()); }
  Look look_in(VisualState state) const;

  bool is_enabled_in_tree() const override;
  bool is_focusable() const override;

  // Pointer state, set by the window.
  bool pointer_over = false;
  bool pressed = false;

 protected:
  // The resource names of this control's look: "<prefix>Background" and so on.
  virtual const char* resource_prefix() const { return nullptr; }
  // The key suffix a state reads ("" for the normal keys).
  virtual std::string suffix_for(VisualState state) const;
  // Which state wins when several hold: text inputs stay focused under the pointer.
  virtual bool focus_beats_pointer() const { return false; }
  Brush resolve(const std::string& base, VisualState state, const std::optional<Brush>& direct,
                Brush fallback) const;
  void draw_focus_visual(DrawContext& context) const;
  TextFormat text_format(const DrawContext* context) const;
  void draw_over(DrawContext& context) override { draw_focus_visual(context); }
};

class Button : public Control {
 public:
  Button();
  explicit Button(std::string text) : Button() { set_content(std::move(text)); }

  std::vector<std::function<void(Button&)>> click;

  // Text content (a TextBlock made for it) or any element.
  void set_content(std::string text);
  template <class E>
  E* set_content(std::unique_ptr<E> element) {
    clear_children();
    return add(std::move(element));
  }
  Element* content() const { return children().empty() ? nullptr : children().front().get(); }
  // The text content, empty when the content is not text.
  std::string content_text() const;

  // Raises Click when enabled (A, Enter, Space, a pointer release).
  void invoke();
  void on_key(KeyEvent& event) override;

 protected:
  const char* resource_prefix() const override { return "Button"; }
  std::string suffix_for(VisualState state) const override;
  Size measure_override(Size available) override;
  void arrange_override(Size final_size) override;
  void draw(DrawContext& context) override;
};

// The text inputs share their look: "TextControl…" keys.
class TextInput : public Control {
 public:
  TextInput();
  std::string placeholder_text;
  std::size_t max_length = 0;  // 0: no limit, else in characters
  // Cleans the text as typed before the limit counts it, for a box that keeps only
  // some characters (a code typed with dashes keeps its letters and digits).
  std::function<std::string(std::string_view)> clean_typed;

  void on_text_input(const std::string& text) override;
  void on_key(KeyEvent& event) override;

 protected:
  const char* resource_prefix() const override { return "TextControl"; }
  std::string suffix_for(VisualState state) const override;
  bool focus_beats_pointer() const override { return true; }
  Size measure_override(Size available) override;
  void draw(DrawContext& context) override;
  virtual std::string& value() = 0;
  virtual std::string shown() const = 0;
  virtual void changed() = 0;
};

class TextBox : public TextInput {
 public:
  std::vector<std::function<void(TextBox&)>> text_changed;
  const std::string& text() const { return text_; }
  // Raises TextChanged when the text differs.
  void set_text(std::string text);

 protected:
  std::string& value() override { return text_; }
  std::string shown() const override { return text_; }
  void changed() override;

 private:
  std::string text_;
};

class PasswordBox : public TextInput {
 public:
  std::vector<std::function<void(PasswordBox&)>> password_changed;
  const std::string& password() const { return password_; }
  void set_password(std::string password);

 protected:
  std::string& value() override { return password_; }
  std::string shown() const override;
  void changed() override;

 private:
  std::string password_;
};

class ComboBox : public Control {
 public:
  ComboBox();
  std::vector<std::function<void(ComboBox&)>> selection_changed;
  std::string placeholder_text;

  const std::vector<std::string>& items() const { return items_; }
  void set_items(std::vector<std::string> items);
  int selected_index() const { return selected_; }
  // Raises SelectionChanged when the index changes, from code as from the player. An
  // index outside the items selects nothing (-1).
  void set_selected_index(int index);
  std::string selected_text() const;

  bool is_drop_down_open() const { return open_; }
  void set_drop_down_open(bool open);
  int highlighted() const { return highlighted_; }

  void on_key(KeyEvent& event) override;
  // The open list, drawn by the window over everything else.
  void draw_drop_down(DrawContext& context) const;
  Rect drop_down_bounds() const;

 protected:
  const char* resource_prefix() const override { return "ComboBox"; }
  std::string suffix_for(VisualState state) const override;
  bool focus_beats_pointer() const override { return true; }
  Size measure_override(Size available) override;
  void draw(DrawContext& context) override;

 private:
  std::vector<std::string> items_;
  int selected_ = -1;
  int highlighted_ = -1;
  bool open_ = false;
};

class Slider : public Control {
 public:
  Slider();
  double minimum = 0, maximum = 100;
  double step_frequency = 1;
  bool is_thumb_tool_tip_enabled = true;
  std::vector<std::function<void(Slider&, double old_value, double new_value)>> value_changed;

  double value() const { return value_; }
  // Kept within minimum..maximum; raises ValueChanged when it changes.
  void set_value(double value);
  void on_key(KeyEvent& event) override;
  // The value under a pointer at window x.
  void set_from_pointer(double window_x);

 protected:
  std::string suffix_for(VisualState state) const override;
  Size measure_override(Size available) override;
  void draw(DrawContext& context) override;

 private:
  double value_ = 0;
};

}  // namespace tavorin::ui
