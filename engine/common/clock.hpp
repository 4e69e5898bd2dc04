#pragma once

namespace tavorin {

// Milliseconds on the engine's monotonic clock; the origin is taken on first use.
double engine_clock_ms();

}  // namespace tavorin
