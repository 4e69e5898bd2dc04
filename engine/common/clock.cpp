/*
 * Reads a steady clock as milliseconds since the first reading, unless a pinned value held in
 * shared static state takes its place.
 */
#include "common/clock.hpp"

#include <chrono>

namespace tavorin {
namespace {

std::optional<double>& pinned_ms() {
  static std::optional<double> pinned;
  return pinned;
}

}  // namespace

double engine_clock_ms() {
  using clock = std::chrono::steady_clock;
  // Runs before the pin test, so a first call made while pinned also fixes the origin.
  static const clock::time_point origin = clock::now();
  if (pinned_ms()) return *pinned_ms();
  return std::chrono::duration<double, std::milli>(clock::now() - origin).count();
}

void pin_engine_clock_ms(std::optional<double> ms) { pinned_ms() = ms; }

}  // namespace tavorin
