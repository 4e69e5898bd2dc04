#pragma once
// Servers that run until SIGINT or SIGTERM.

#include <csignal>
#include <functional>

#include "base/result.hpp"

namespace tavorin {

class StopSignals {
 public:
  // Blocks SIGINT and SIGTERM on the calling thread, so every thread started afterwards
  // inherits the mask and only `serve` takes them: make this before starting any.
  StopSignals();

  // Runs `run` on the calling thread until it returns, and calls `stop` once SIGINT or
  // SIGTERM arrives. A signal that arrives before `run` is listening still stops it:
  // `stop` is called again every 20 ms until `run` has returned.
  Status serve(const std::function<Status()>& run, const std::function<void()>& stop);

 private:
  sigset_t signals_;
};

}  // namespace tavorin
