#include "services/event_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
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

TEST(EventLoopTimers, ThreadPoolTimerPostsToTheUiThread) {
  EventLoop loop;
  std::thread::id ran_on;
  int ticks = 0;
  auto timer = ThreadPoolTimer::create_periodic(
      [&] {
        loop.dispatcher().post([&] {
          // Ticks posted before the loop ends may still run in its last pass.
          if (ticks == 3) return;
          ran_on = std::this_thread::get_id();
          if (++ticks == 3) loop.quit();
        });
      },
      2ms);
  loop.run();
  timer->cancel();
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(EventLoopTimers, ATimerCancelledByItsOwnTickIsWaitedForByItsOwner) {
  std::atomic<ThreadPoolTimer*> self{nullptr};
  std::atomic<bool> cancelled{false}, finished{false};
  auto timer = ThreadPoolTimer::create_periodic(
      [&] {
        ThreadPoolTimer* me = self.load();
        if (!me || cancelled) return;
        me->cancel();
        cancelled = true;
        // The tick goes on after its timer is cancelled; the owner must not free the
        // timer under it.
        std::this_thread::sleep_for(50ms);
        finished = true;
      },
      1ms);
  self = timer.get();
  while (!cancelled) std::this_thread::sleep_for(1ms);
  timer.reset();
  EXPECT_TRUE(finished);

  // A timer freed by its own tick leaves its thread nothing freed to touch.
  struct Handover {
    std::mutex mutex;
    std::unique_ptr<ThreadPoolTimer> timer;
    std::atomic<bool> freed{false};
  };
  auto handover = std::make_shared<Handover>();
  {
    std::lock_guard lock(handover->mutex);
    handover->timer = ThreadPoolTimer::create_once(
        [handover] {
          std::unique_ptr<ThreadPoolTimer> mine;
          {
            std::lock_guard taken(handover->mutex);
            mine = std::move(handover->timer);
          }
          mine.reset();
          handover->freed = true;
        },
        1ms);
  }
  while (!handover->freed) std::this_thread::sleep_for(1ms);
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
