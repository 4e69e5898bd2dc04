#include "services/task.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace tavorin::services {
namespace {

using namespace std::chrono_literals;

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
  TaskOwner tasks(loop);
  int total = 0;
  std::thread::id resumed_on;
  tasks.start(add_up(loop, total, resumed_on));
  loop.run();
  EXPECT_EQ(total, 22);
  EXPECT_EQ(resumed_on, std::this_thread::get_id());
  EXPECT_EQ(tasks.running(), 0u);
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
  TaskOwner tasks(loop);
  std::string caught;
  tasks.start(catches(loop, caught));
  loop.run();
  EXPECT_EQ(caught, "broken");
}

TEST(EventLoopTasks, ACompletedTaskGivesItsValueAtOnce) {
  EventLoop loop;
  TaskOwner tasks(loop);
  auto task = []() -> Task<int> { co_return 7; }();
  EXPECT_TRUE(task.done());
  int got = 0;
  tasks.start([&]() -> Task<void> { got = co_await std::move(task); }());
  EXPECT_EQ(got, 7);
  EXPECT_EQ(tasks.running(), 0u);
}

// Marks when a task's frame is freed: a local of the task sets the flag as it goes.
struct FrameEnd {
  bool& ended;
  ~FrameEnd() { ended = true; }
};

// What a task touches when it resumes: freed with the page that owns the task, so a
// resumption after the page has gone is a use after free.
struct Page {
  int resumed = 0;
};

Task<void> waits_on_a_timer(EventLoop& loop, Page& page, bool& ended) {
  FrameEnd end{ended};
  co_await resume_after(loop, 50ms);
  ++page.resumed;
}

Task<void> waits_on_another(EventLoop& loop, Page& page, bool& ended, bool& inner_ended) {
  FrameEnd end{ended};
  co_await waits_on_a_timer(loop, page, inner_ended);
  ++page.resumed;
}

TEST(TaskOwner, TasksEndWhereTheyWaitWhenTheirOwnerGoes) {
  // Each task waits on something that comes back later (a timer, another task's
  // timer); its owner goes first, with the page it would touch.
  struct Case {
    const char* name;
    std::function<Task<void>(EventLoop&, Page&, bool&, bool&)> make;
  };
  const Case cases[] = {
      {"a timer", [](EventLoop& l, Page& p, bool& e, bool&) { return waits_on_a_timer(l, p, e); }},
      {"another task", [](EventLoop& l, Page& p, bool& e, bool& inner) { return waits_on_another(l, p, e, inner); }},
  };
  for (const Case& c : cases) {
    EventLoop loop;
    bool ended = false, inner_ended = false;
    auto page = std::make_unique<Page>();
    auto tasks = std::make_unique<TaskOwner>(loop);
    tasks->start(c.make(loop, *page, ended, inner_ended));
    EXPECT_EQ(tasks->running(), 1u) << c.name;
    EXPECT_FALSE(ended) << c.name;
    tasks.reset();
    page.reset();
    EXPECT_TRUE(ended) << c.name << ": the task's frame is freed with its owner";
    if (std::string(c.name) == "another task") {
      EXPECT_TRUE(inner_ended) << "the awaited task goes with it";
    }
    // Whatever it waited on comes due now: nothing is resumed, and no timer is left.
    EXPECT_FALSE(loop.run_once(Clock::now() + 1s).has_value()) << c.name;
  }
}

TEST(TaskOwner, ATaskThatEndsByItselfLeavesItsOwner) {
  EventLoop loop;
  TaskOwner tasks(loop);
  Page page;
  bool ended = false;
  tasks.start(waits_on_a_timer(loop, page, ended));
  loop.run_once(Clock::now() + 1s);
  EXPECT_EQ(page.resumed, 1);
  EXPECT_TRUE(ended);
  EXPECT_EQ(tasks.running(), 0u);
}

TEST(TaskOwner, ATaskDroppedUnstartedEndsAtOnce) {
  EventLoop loop;
  Page page;
  bool ended = false;
  { auto task = waits_on_a_timer(loop, page, ended); }
  EXPECT_TRUE(ended);
  EXPECT_FALSE(loop.run_once(Clock::now() + 1s).has_value());
  EXPECT_EQ(page.resumed, 0);
}

TEST(TaskOwner, GuardedCallbacksAndTimersEndWithTheOwner) {
  EventLoop loop;
  auto page = std::make_unique<Page>();
  auto tasks = std::make_unique<TaskOwner>(loop);
  Page* alive = page.get();
  auto answer = tasks->guard([alive](int n) { alive->resumed += n; });
  std::function<void(int)> kept = answer;  // as a service keeps it
  tasks->add_timer(10ms, [alive] { ++alive->resumed; });
  kept(2);
  loop.run_once(Clock::now() + 15ms);
  EXPECT_EQ(page->resumed, 3);

  const EventLoop::TimerId removed = tasks->add_timer(10ms, [alive] { alive->resumed += 100; });
  tasks->remove_timer(removed);
  EXPECT_FALSE(loop.has_timer(removed));

  tasks.reset();
  page.reset();
  kept(5);  // a late answer: dropped
  EXPECT_FALSE(loop.run_once(Clock::now() + 1s).has_value()) << "the owner's timer left the loop";
}

}  // namespace
}  // namespace tavorin::services
