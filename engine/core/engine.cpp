/*
 * Keeps one engine and one error text per thread, so threads never see each other's.
 */
#include "core/engine.hpp"

namespace tavorin::core {

namespace {

struct ThreadSlots {
  Shared<std::optional<Engine>> engine = Shared<std::optional<Engine>>::make();
  std::string last_error;
};

ThreadSlots& slots() {
  // Destroyed when the thread ends, which frees that thread's engine.
  thread_local ThreadSlots thread_slots;
  return thread_slots;
}

}  // namespace

// Also runs for moved-from engines, such as store_engine's parameter after the emplace.
Engine::~Engine() {
  render::drop_renderer(renderer);
  input.reset();
  loader.reset();
  name.clear();
}

Shared<std::optional<Engine>>& engine_slot() { return slots().engine; }

void store_engine(Engine engine) {
  auto slot = engine_slot().borrow_mut();
  // Engine has no move assignment, so the slot is emptied and then built anew.
  slot->reset();
  slot->emplace(std::move(engine));
}

std::optional<Engine> take_engine() {
  auto slot = engine_slot().borrow_mut();
  std::optional<Engine> taken = std::move(*slot);
  // A moved-from optional still holds a value; without this reset the slot would look occupied.
  slot->reset();
  return taken;
}

const std::string& last_error() { return slots().last_error; }

void store_last_error(std::string text) { slots().last_error = std::move(text); }

}  // namespace tavorin::core
