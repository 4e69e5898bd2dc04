/*
 * Bridges an element window to an SDL2 window in both directions. Opening the screen hooks it into
 * the event loop, whose waiter calls `wait`: that presents the current drawing, sleeps until an
 * SDL event or the time limit, and passes what arrived to `handle`. There keyboard, pointer,
 * gamepad and window events become calls on the element window, and what they change is shown at
 * the next `wait`. Cairo draws straight into a locked SDL texture, a path `present` and
 * `screenshot` share. The loop holds a raw pointer to the screen, so the destructor unhooks it
 * before it frees anything.
 */
#include "ui/window_system.hpp"

#include <algorithm>
#include <chrono>

namespace tavorin::ui {
namespace {

// A key without a case gives Key::none, which `handle` drops, so a new shortcut needs a case here
// before the element window hears of it.
Key key_of(SDL_Keycode code) {
  switch (code) {
    case SDLK_RETURN: case SDLK_KP_ENTER: return Key::enter;
    case SDLK_ESCAPE: return Key::escape;
    case SDLK_SPACE: return Key::space;
    case SDLK_TAB: return Key::tab;
    case SDLK_BACKSPACE: return Key::back;
    case SDLK_LEFT: return Key::left;
    case SDLK_RIGHT: return Key::right;
    case SDLK_UP: return Key::up;
    case SDLK_DOWN: return Key::down;
    case SDLK_HOME: return Key::home;
    case SDLK_END: return Key::end;
    case SDLK_PAGEUP: return Key::page_up;
    case SDLK_PAGEDOWN: return Key::page_down;
    // The shoulder buttons on a keyboard, for trying the launcher without a pad.
    case SDLK_q: return Key::gamepad_left_shoulder;
    case SDLK_e: return Key::gamepad_right_shoulder;
    default: return Key::none;
  }
}

// Buttons without a case, such as the stick clicks, give Key::none and send no key;
// `first_gamepad` still reports the stick clicks.
Key key_of_button(Uint8 button) {
  switch (button) {
    case SDL_CONTROLLER_BUTTON_A: return Key::gamepad_a;
    case SDL_CONTROLLER_BUTTON_B: return Key::gamepad_b;
    case SDL_CONTROLLER_BUTTON_X: return Key::gamepad_x;
    case SDL_CONTROLLER_BUTTON_Y: return Key::gamepad_y;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return Key::gamepad_left_shoulder;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return Key::gamepad_right_shoulder;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return Key::gamepad_dpad_up;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return Key::gamepad_dpad_down;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return Key::gamepad_dpad_left;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return Key::gamepad_dpad_right;
    case SDL_CONTROLLER_BUTTON_START: return Key::gamepad_menu;
    case SDL_CONTROLLER_BUTTON_BACK: return Key::gamepad_view;
    default: return Key::none;
  }
}

// How far the left stick must lean to move focus, and back before it moves it again.
constexpr Sint16 stick_press = 16000;
// The comparison with this value is strict: a held direction lets go at exactly 8000.
constexpr Sint16 stick_release = 8000;

// -1, 0 or 1 for a stick axis, with a gap between pressing and releasing.
int stick_direction(Sint16 value, int was) {
  // From rest, 9000 gives 0 and 17000 gives 1; once at 1, falling back to 9000 still gives 1, and
  // 8000 gives 0. A swing straight from 1 to -17000 gives -1 without passing through 0.
  if (value >= stick_press || (was == 1 && value > stick_release)) return 1;
  if (value <= -stick_press || (was == -1 && value < -stick_release)) return -1;
  return 0;
}

// The frame rate while something on screen moves by itself.
constexpr auto animation_frame = std::chrono::milliseconds(33);

}  // namespace

Result<std::unique_ptr<ScreenWindow>> ScreenWindow::open(Window& window, services::EventLoop& loop,
                                                         const std::string& title) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    return fail(std::string("no display: ") + SDL_GetError());
  }
  // Gamepads are welcome but not needed.
  SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
  // The constructor is private, so make_unique cannot reach it. From here on a failed step just
  // returns: the destructor frees the half-built screen and skips handles that are still null.
  std::unique_ptr<ScreenWindow> screen(new ScreenWindow(window, loop));
  int w = static_cast<int>(window.size().width), h = static_cast<int>(window.size().height);
  screen->sdl_window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                         SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
  if (!screen->sdl_window_) return fail(std::string("the window could not be opened: ") + SDL_GetError());
  // The software renderer copies the drawing one pixel to one pixel, so the screen
  // shows exactly what a headless drawing holds.
  screen->renderer_ = SDL_CreateRenderer(screen->sdl_window_, -1, SDL_RENDERER_SOFTWARE);
  if (!screen->renderer_) return fail(std::string("the window could not be drawn into: ") + SDL_GetError());
  screen->wake_event_ = SDL_RegisterEvents(1);
  Uint32 wake = screen->wake_event_;
  // The lambda captures the event number and not the screen, and SDL_PushEvent may be called from
  // any thread. The pushed event carries no data; it only ends the sleep in `wait`.
  loop.dispatcher().set_wake([wake] {
    SDL_Event event{};
    event.type = wake;
    SDL_PushEvent(&event);
  });
  ScreenWindow* raw = screen.get();
  // The raw pointer stays good when the unique_ptr is moved to the caller, since the object itself
  // does not move.
  loop.set_waiter([raw](std::optional<services::Clock::duration> limit) { raw->wait(limit); });
  SDL_StartTextInput();
  return screen;
}

ScreenWindow::~ScreenWindow() {
  loop_.set_waiter({});
  loop_.dispatcher().set_wake({});
  // The texture goes before its renderer, because destroying a renderer also frees its textures
  // and would leave this pointer dangling.
  if (texture_) SDL_DestroyTexture(texture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (sdl_window_) SDL_DestroyWindow(sdl_window_);
  // SDL stays initialised until the process ends: the window system's libraries it
  // loaded stay loaded, and a later window starts at once.
}

void ScreenWindow::draw_frame() {
  // SDL refuses a texture with a zero side, so an element window of no size still draws into one
  // pixel.
  int w = std::max(1, static_cast<int>(window_.size().width));
  int h = std::max(1, static_cast<int>(window_.size().height));
  if (!texture_ || texture_width_ != w || texture_height_ != h) {
    if (texture_) SDL_DestroyTexture(texture_);
    // Cairo's ARGB32 is SDL's ARGB8888 in the machine's byte order.
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    texture_width_ = w;
    texture_height_ = h;
  }
  // The frame is skipped, and since the pointer is null the next draw tries to create the texture
  // again.
  if (!texture_) return;
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) != 0) return;
  // The surface borrows the locked memory and takes SDL's pitch as its stride, since a row may be
  // longer than w * 4 bytes. A locked texture need not hold the last frame, so the drawing cannot
  // build on it.
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(static_cast<unsigned char*>(pixels), CAIRO_FORMAT_ARGB32, w, h, pitch);
  cairo_t* cr = cairo_create(surface);
  double seconds = std::chrono::duration<double>(services::Clock::now() - started_).count();
  window_.render(cr, seconds);
  // Both Cairo objects must be gone before the unlock, after which the pixel pointer is no longer
  // valid.
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  SDL_UnlockTexture(texture_);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
}

void ScreenWindow::present() {
  draw_frame();
  SDL_RenderPresent(renderer_);
  ++presents_;
  window_.take_dirty();
}

Result<RgbaImage> ScreenWindow::screenshot() {
  draw_frame();
  RgbaImage image;
  SDL_GetRendererOutputSize(renderer_, &image.width, &image.height);
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  // Read before presenting, because the back buffer's contents are undefined afterwards. On a
  // little-endian machine ABGR8888 lies in memory as R, G, B, A bytes.
  if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ABGR8888, image.pixels.data(), image.width * 4) != 0) {
    return fail(std::string("the window could not be read back: ") + SDL_GetError());
  }
  SDL_RenderPresent(renderer_);
  ++presents_;
  return image;
}

GamepadReading ScreenWindow::first_gamepad() const {
  GamepadReading reading;
  SDL_GameController* pad = nullptr;
  for (int i = 0; i < SDL_NumJoysticks() && !pad; ++i) {
    // Finds only pads that `handle` has already opened; for one not yet opened the lookup gives
    // null and the search goes on.
    if (SDL_IsGameController(i)) pad = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(i));
  }
  if (!pad) return reading;
  reading.connected = true;
  // The axis range is lopsided: -32768 / 32767.0 falls just below -1, so it is clamped, while
  // 32767 gives exactly 1.
  auto axis = [pad](SDL_GameControllerAxis a) { return std::max(-1.0, SDL_GameControllerGetAxis(pad, a) / 32767.0); };
  reading.axes[0] = axis(SDL_CONTROLLER_AXIS_LEFTX);
  // SDL's vertical axes grow downwards; negated, up is positive.
  reading.axes[1] = -axis(SDL_CONTROLLER_AXIS_LEFTY);
  reading.axes[2] = axis(SDL_CONTROLLER_AXIS_RIGHTX);
  reading.axes[3] = -axis(SDL_CONTROLLER_AXIS_RIGHTY);
  const SDL_GameControllerButton order[] = {
      SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_X, SDL_CONTROLLER_BUTTON_Y,
      SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER};
  for (int i = 0; i < 6; ++i) reading.buttons[i] = SDL_GameControllerGetButton(pad, order[i]) ? 1.0 : 0.0;
  reading.buttons[6] = std::max(0.0, axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT));
  reading.buttons[7] = std::max(0.0, axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
  const SDL_GameControllerButton rest[] = {
      SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_START, SDL_CONTROLLER_BUTTON_LEFTSTICK,
      SDL_CONTROLLER_BUTTON_RIGHTSTICK, SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN,
      SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT};
  // Fills slots 8 to 15; slot 16 keeps the 0 it was initialised with.
  for (int i = 0; i < 8; ++i) reading.buttons[8 + i] = SDL_GameControllerGetButton(pad, rest[i]) ? 1.0 : 0.0;
  return reading;
}

void ScreenWindow::handle(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT: loop_.quit(); break;
    case SDL_KEYDOWN: {
      // A focused text input gets Q and E through SDL_TEXTINPUT; without this check, typing them
      // would also press a shoulder button.
      bool typing = window_.focused() && dynamic_cast<TextInput*>(window_.focused());
      SDL_Keycode sym = event.key.keysym.sym;
      if (typing && (sym == SDLK_q || sym == SDLK_e)) break;  // letters, while typing
      Key key = key_of(sym);
      if (key != Key::none) window_.key_down(key);
      break;
    }
    case SDL_TEXTINPUT:
      // Q and E stand for the shoulders only outside text inputs.
      if (window_.focused() && dynamic_cast<TextInput*>(window_.focused())) window_.text_input(event.text.text);
      break;
    case SDL_MOUSEMOTION: window_.pointer_move({static_cast<double>(event.motion.x), static_cast<double>(event.motion.y)}); break;
    case SDL_MOUSEBUTTONDOWN:
      if (event.button.button == SDL_BUTTON_LEFT)
        window_.pointer_press({static_cast<double>(event.button.x), static_cast<double>(event.button.y)});
      break;
    case SDL_MOUSEBUTTONUP:
      if (event.button.button == SDL_BUTTON_LEFT)
        window_.pointer_release({static_cast<double>(event.button.x), static_cast<double>(event.button.y)});
      break;
    case SDL_MOUSEWHEEL: {
      float notches = event.wheel.preciseY;
      // A flipped wheel reports its values with the opposite sign, so negating them gives one
      // direction on every system.
      if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
      window_.pointer_wheel({static_cast<double>(event.wheel.mouseX), static_cast<double>(event.wheel.mouseY)}, notches);
      break;
    }
    // For this event `which` is a device index, as the open call expects, not an instance id. SDL
    // sends button and axis events only for opened pads.
    case SDL_CONTROLLERDEVICEADDED: SDL_GameControllerOpen(event.cdevice.which); break;
    case SDL_CONTROLLERBUTTONDOWN: {
      Key key = key_of_button(event.cbutton.button);
      if (key != Key::none) window_.key_down(key);
      break;
    }
    case SDL_CONTROLLERAXISMOTION: {
      // The left stick moves focus as the pad does.
      if (event.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX) {
        int now = stick_direction(event.caxis.value, stick_x_);
        // Only entering a direction sends a key. Readings of 17000, 20000 and 9000 move focus
        // once; it moves again after a return to 0 or a swing to the other side.
        if (now != 0 && now != stick_x_) window_.key_down(now > 0 ? Key::gamepad_dpad_right : Key::gamepad_dpad_left);
        stick_x_ = now;
      } else if (event.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY) {
        int now = stick_direction(event.caxis.value, stick_y_);
        if (now != 0 && now != stick_y_) window_.key_down(now > 0 ? Key::gamepad_dpad_down : Key::gamepad_dpad_up);
        stick_y_ = now;
      }
      break;
    }
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          window_.resize({static_cast<double>(event.window.data1), static_cast<double>(event.window.data2)});
          break;
        case SDL_WINDOWEVENT_MINIMIZED:
        // While this is false `wait` neither presents nor wakes for animation frames.
        case SDL_WINDOWEVENT_HIDDEN: window_.set_shown_on_screen(false); break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED: window_.set_shown_on_screen(true); break;
        default: break;
      }
      window_.invalidate();
      break;
    default: break;
  }
}

void ScreenWindow::wait(std::optional<services::Clock::duration> limit) {
  // The loop ran something before it sleeps: show what it changed, unless nothing of
  // the window is on the screen to show it.
  if (window_.shown_on_screen()) present();
  // With an animation running, a timer 500 ms away is cut to 33 ms, one 10 ms away stays at 10,
  // and no limit becomes 33.
  if (window_.animating() && window_.shown_on_screen()) limit = limit ? std::min(*limit, services::Clock::duration(animation_frame)) : animation_frame;
  int timeout = -1;
  if (limit) {
    // Rounded up, since 0.4 ms cut to 0 would return at once and spin until the timer was due.
    timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*limit).count());
  }
  SDL_Event event;
  if (!SDL_WaitEventTimeout(&event, timeout)) return;
  if (event.type != wake_event_) handle(event);
  // Empties the queue before returning, so a burst of mouse moves costs one redraw and not one for
  // each event.
  while (SDL_PollEvent(&event)) {
    if (event.type != wake_event_) handle(event);
  }
}

}  // namespace tavorin::ui
