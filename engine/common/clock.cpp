#include "common/clock.hpp"

#include <chrono>

namespace tavorin {

double engine_clock_ms() {
  using clock = std::chrono::steady_clock;
  static const clock::time_point origin = clock::now();
  return std::chrono::duration<double, std::milli>(clock::now() - origin).count();
}

}  // namespace tavorin
