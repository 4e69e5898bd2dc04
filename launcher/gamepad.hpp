#pragma once
// The first connected gamepad, read through SDL2's game controller layer.

#include <memory>
#include <optional>

#include "launcher/game/engine_host.hpp"

namespace tavorin::launcher {

class SdlGamepads {
 public:
  SdlGamepads();
  ~SdlGamepads();
  SdlGamepads(const SdlGamepads&) = delete;
  SdlGamepads& operator=(const SdlGamepads&) = delete;
  // The first gamepad's reading, or nothing when none is connected.
  std::optional<GamepadReading> first_reading();

 private:
  bool ready_ = false;
  void* controller_ = nullptr;
};

}  // namespace tavorin::launcher
