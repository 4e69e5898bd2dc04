#pragma once

#include <optional>

namespace tavorin {

// Milliseconds on the engine's monotonic clock; the origin is taken on first use.
double engine_clock_ms();

// Tests only: while set, engine_clock_ms answers this value instead of the clock, so
// that animated shading (waves, clouds, flicker) draws the same frame on every run.
// Not thread-safe; set it before the frames that read it.
void pin_engine_clock_ms(std::optional<double> ms);

// Pins the clock for one scope and lets it run again afterwards.
class PinnedEngineClock {
 public:
  explicit PinnedEngineClock(double ms) { pin_engine_clock_ms(ms); }
  ~PinnedEngineClock() { pin_engine_clock_ms(std::nullopt); }
  PinnedEngineClock(const PinnedEngineClock&) = delete;
  PinnedEngineClock& operator=(const PinnedEngineClock&) = delete;
};

}  // namespace tavorin
