#include "base/stop_signals.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Restores the thread's signal mask, which StopSignals changes, when the test ends.
struct SavedMask {
  sigset_t mask;
  SavedMask() { pthread_sigmask(SIG_SETMASK, nullptr, &mask); }
  ~SavedMask() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
};

// A server whose stop only takes once it is listening, as an HTTP server's does.
struct SlowServer {
  std::atomic<bool> listening{false};
  std::atomic<bool> stopped{false};
  void stop() {
    if (listening) stopped = true;
  }
};

TEST(StopSignals, ASignalWhileTheServerStartsStillStopsIt) {
  SavedMask saved;
  tavorin::StopSignals signals;
  SlowServer server;
  const auto ran = signals.serve(
      [&]() -> tavorin::Status {
        kill(getpid(), SIGTERM);
        std::this_thread::sleep_for(100ms);  // still starting when the signal is taken
        server.listening = true;
        while (!server.stopped) std::this_thread::sleep_for(1ms);
        return {};
      },
      [&] { server.stop(); });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(server.stopped);
}

TEST(StopSignals, ARunThatFailsGivesItsFailureWithoutASignal) {
  SavedMask saved;
  tavorin::StopSignals signals;
  int stops = 0;
  const auto ran = signals.serve([] { return tavorin::Status(tavorin::fail("address in use")); }, [&] { ++stops; });
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "address in use");
  EXPECT_EQ(stops, 0);
}

}  // namespace
