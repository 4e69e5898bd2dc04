/*
 * Holds SDL's game controller subsystem for the object's lifetime and turns the state of one pad
 * into a GamepadReading at each call. The open pad is kept between calls, so a new one is looked
 * for only when none is held or the held one has been detached. If SDL did not start, every call
 * gives nothing.
 */
#include "launcher/gamepad.hpp"

#include <SDL.h>

namespace tavorin::launcher {

SdlGamepads::SdlGamepads() { ready_ = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0; }

// The pad is closed first, while the subsystem it belongs to still runs.
SdlGamepads::~SdlGamepads() {
  if (controller_) SDL_GameControllerClose(static_cast<SDL_GameController*>(controller_));
  if (ready_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

std::optional<GamepadReading> SdlGamepads::first_reading() {
  if (!ready_) return std::nullopt;
  SDL_GameControllerUpdate();
  auto* pad = static_cast<SDL_GameController*>(controller_);
  if (pad && !SDL_GameControllerGetAttached(pad)) {
    SDL_GameControllerClose(pad);
    pad = nullptr;
  }
  if (!pad) {
    // Joysticks that SDL has no controller mapping for are passed over, and a pad that fails to
    // open leaves the search running.
    for (int i = 0; i < SDL_NumJoysticks() && !pad; ++i) {
      if (SDL_IsGameController(i)) pad = SDL_GameControllerOpen(i);
    }
  }
  controller_ = pad;
  if (!pad) return std::nullopt;
  namespace b = gamepad_buttons;
  GamepadReading r;
  const std::pair<SDL_GameControllerButton, std::uint32_t> map[] = {
      {SDL_CONTROLLER_BUTTON_START, b::menu},          {SDL_CONTROLLER_BUTTON_BACK, b::view},
      {SDL_CONTROLLER_BUTTON_A, b::a},                 {SDL_CONTROLLER_BUTTON_B, b::b},
      {SDL_CONTROLLER_BUTTON_X, b::x},                 {SDL_CONTROLLER_BUTTON_Y, b::y},
      {SDL_CONTROLLER_BUTTON_DPAD_UP, b::dpad_up},     {SDL_CONTROLLER_BUTTON_DPAD_DOWN, b::dpad_down},
      {SDL_CONTROLLER_BUTTON_DPAD_LEFT, b::dpad_left}, {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, b::dpad_right},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, b::left_shoulder},
      {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, b::right_shoulder},
      {SDL_CONTROLLER_BUTTON_LEFTSTICK, b::left_thumbstick},
      {SDL_CONTROLLER_BUTTON_RIGHTSTICK, b::right_thumbstick},
  };
  for (const auto& [button, flag] : map) {
    if (SDL_GameControllerGetButton(pad, button)) r.buttons |= flag;
  }
  // SDL's axes run from -32768 to 32767, so the lowest would come out just under -1 and is held at
  // -1; 16384 gives about 0.5.
  auto axis = [&](SDL_GameControllerAxis a) {
    double v = SDL_GameControllerGetAxis(pad, a) / 32767.0;
    return v < -1.0 ? -1.0 : v;
  };
  r.left_x = axis(SDL_CONTROLLER_AXIS_LEFTX);
  // SDL's y grows downwards; the reading's, like the console's, grows upwards.
  r.left_y = -axis(SDL_CONTROLLER_AXIS_LEFTY);
  r.right_x = axis(SDL_CONTROLLER_AXIS_RIGHTX);
  r.right_y = -axis(SDL_CONTROLLER_AXIS_RIGHTY);
  r.left_trigger = axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT);
  r.right_trigger = axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
  return r;
}

}  // namespace tavorin::launcher
