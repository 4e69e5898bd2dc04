#pragma once
// The screen window over SDL2: shows a `Window`'s drawing, feeds it the keyboard, the
// mouse and gamepads, and sleeps inside the event loop's wait (woken by input, by the
// dispatcher, or by the next timer), so an idle window uses no CPU.

#include <SDL.h>

#include <memory>
#include <string>

#include "base/result.hpp"
#include "services/event_loop.hpp"
#include "ui/window.hpp"

namespace tavorin::ui {

// The first gamepad as the engine host reads it each display frame: 4 axes (left x,
// -left y, right x, -right y) and 17 buttons in the standard order (A, B, X, Y, LB, RB,
// LT, RT, View, Menu, left stick, right stick, pad up, down, left, right, and a last
// slot that is always 0); buttons 1.0 or 0.0, the triggers analog.
struct GamepadReading {
  bool connected = false;
  double axes[4] = {};
  double buttons[17] = {};
};

class ScreenWindow {
 public:
  // Opens a window of the element window's size on the display; fails with the
  // window system's text when there is none.
  static Result<std::unique_ptr<ScreenWindow>> open(Window& window, services::EventLoop& loop,
                                                    const std::string& title);
  ~ScreenWindow();
  ScreenWindow(const ScreenWindow&) = delete;
  ScreenWindow& operator=(const ScreenWindow&) = delete;

  // Draws the element window and shows it.
  void present();
  // What the shown window holds, read back from the window system.
  Result<RgbaImage> screenshot();
  GamepadReading first_gamepad() const;
  // How many times the window has been drawn.
  std::uint64_t presents() const { return presents_; }

 private:
  ScreenWindow(Window& window, services::EventLoop& loop) : window_(window), loop_(loop) {}
  void wait(std::optional<services::Clock::duration> limit);
  void handle(const SDL_Event& event);
  void draw_frame();

  Window& window_;
  services::EventLoop& loop_;
  SDL_Window* sdl_window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int texture_width_ = 0, texture_height_ = 0;
  Uint32 wake_event_ = 0;
  // Where the left stick points, so crossing into a direction moves focus once.
  int stick_x_ = 0, stick_y_ = 0;
  std::uint64_t presents_ = 0;
  services::Clock::time_point started_ = services::Clock::now();
};

}  // namespace tavorin::ui
