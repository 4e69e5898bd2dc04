#include "services/event_loop.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "services/timer.hpp"

namespace tavorin::services {
namespace {

using namespace std::chrono_literals;

TEST(EventLoopTimers, TickWhenDueAndSkipMissedTicks) {
  EventLoop loop;
  int ticks = 0;
  loop.add_timer(100ms, [&] { ++ticks; });
  auto start = Clock::now();
  auto first = loop.run_once(start);
  ASSERT_TRUE(first);
  EXPECT_GT(*first, 90ms);
  EXPECT_LE(*first, 100ms);
  EXPECT_EQ(ticks, 0);
  // Far behind: one tick, not five, and the next comes one interval later.
  auto late = start + 550ms;
  auto next = loop.run_once(late);
  EXPECT_EQ(ticks, 1);
  ASSERT_TRUE(next);
  EXPECT_LE(*next, 100ms);
}

TEST(EventLoopTimers, ATestsClockTimesEveryTimerExactly) {
  EventLoop loop;
  // An hour from the steady clock: only the loop's own clock can make these due.
  Clock::time_point now = Clock::now() + std::chrono::hours(1);
  loop.set_time_source([&now] { return now; });
  DispatcherTimer timer(loop);
  int ticks = 0;
  timer.set_interval(1200ms);
  timer.on_tick([&] { ++ticks; });
  timer.start();
  auto next = loop.run_once(now + 1199ms);
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(next, std::optional<Clock::duration>(1ms));
  loop.run_once(now + 1200ms);
  EXPECT_EQ(ticks, 1);
}

TEST(EventLoopTimers, DispatcherTimerStopsInsideItsOwnTick) {
  EventLoop loop;
  DispatcherTimer timer(loop);
  int ticks = 0;
  timer.set_interval(1ms);
  timer.on_tick([&] {
    ++ticks;
    timer.stop();
    loop.quit();
  });
  timer.start();
  EXPECT_TRUE(timer.is_enabled());
  loop.run();
  EXPECT_EQ(ticks, 1);
  EXPECT_FALSE(timer.is_enabled());
}

TEST(EventLoopIdle, SleepsUntilWorkArrives) {
  EventLoop loop;
  bool ran = false;
  std::thread poster([&] {
    std::this_thread::sleep_for(50ms);
    loop.dispatcher().post([&] {
      ran = true;
      loop.quit();
    });
  });
  loop.run();
  poster.join();
  EXPECT_TRUE(ran);
  // One sleep covers the whole wait: an idle loop does not spin.
  EXPECT_LE(loop.wake_count(), 2u);
}

}  // namespace
}  // namespace tavorin::services
