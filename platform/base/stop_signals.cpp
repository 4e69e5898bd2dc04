#include "base/stop_signals.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tavorin {

StopSignals::StopSignals() {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
}

Status StopSignals::serve(const std::function<Status()>& run, const std::function<void()>& stop) {
  std::atomic<bool> returned{false};
  std::thread stopper([&] {
    int signal = 0;
    sigwait(&signals_, &signal);
    // A stop asked for while the server is still starting finds nothing to stop yet.
    while (!returned.load()) {
      stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  Status ran = run();
  returned.store(true);
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return ran;
}

}  // namespace tavorin
