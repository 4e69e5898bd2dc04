#include "services/event_loop.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "services/task.hpp"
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

Task<int> twice_later(EventLoop& loop, int value) {
  co_await resume_after(loop, 1ms);
  co_return value * 2;
}

Task<void> add_up(EventLoop& loop, int& total, std::thread::id& resumed_on) {
  int a = co_await twice_later(loop, 10);
  int b = co_await twice_later(loop, 1);
  resumed_on = std::this_thread::get_id();
  total = a + b;
  loop.quit();
}

TEST(EventLoopTasks, AwaitedTasksResumeOnTheUiThread) {
  EventLoop loop;
  int total = 0;
  std::thread::id resumed_on;
  start_detached(add_up(loop, total, resumed_on));
  loop.run();
  EXPECT_EQ(total, 22);
  EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

Task<int> fails_later(EventLoop& loop) {
  co_await resume_after(loop, 1ms);
  throw std::runtime_error("broken");
}

Task<void> catches(EventLoop& loop, std::string& caught) {
  try {
    co_await fails_later(loop);
  } catch (const std::exception& error) {
    caught = error.what();
  }
  loop.quit();
}

TEST(EventLoopTasks, AFaultReachesTheAwaiter) {
  EventLoop loop;
  std::string caught;
  start_detached(catches(loop, caught));
  loop.run();
  EXPECT_EQ(caught, "broken");
}

TEST(EventLoopTasks, ACompletedTaskGivesItsValueAtOnce) {
  auto task = []() -> Task<int> { co_return 7; }();
  EXPECT_TRUE(task.done());
  int got = 0;
  start_detached([&]() -> Task<void> { got = co_await std::move(task); }());
  EXPECT_EQ(got, 7);
}

}  // namespace
}  // namespace tavorin::services
