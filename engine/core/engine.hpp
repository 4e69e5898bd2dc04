#pragma once
// The running engine of one thread, and the per-thread slots that hold it.

#include <cstdint>
#include <optional>
#include <string>

#include "archive/remote.hpp"
#include "common/cell.hpp"
#include "common/input.hpp"
#include "render/renderer.hpp"

namespace tavorin::core {

struct Engine {
  std::string name;  // cleaned player name
  Shared<render::Renderer> renderer;
  Shared<InputState> input;
  Shared<archive::PackageLoader> loader;
  double elapsed = 0;  // sum of the clamped frame steps
  uint32_t width = 1;
  uint32_t height = 1;
  bool in_match = false;
  bool ready = false;

  Engine() = default;
  Engine(Engine&&) = default;
  Engine& operator=(Engine&&) = delete;
  // Releases the renderer, then the input record, then the loader (whose last
  // reference ends the archive-reader threads), then the name.
  ~Engine();
};

// The calling thread's engine slot. Empty until a start succeeds.
Shared<std::optional<Engine>>& engine_slot();

// Frees the engine already in the slot, if any, and puts the new one in. The new
// engine is complete before the old one goes.
void store_engine(Engine engine);
std::optional<Engine> take_engine();

const std::string& last_error();
void store_last_error(std::string text);

}  // namespace tavorin::core
