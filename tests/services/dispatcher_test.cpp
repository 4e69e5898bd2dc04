/*
 * Closures queued through post, from the test's own thread or from others, run when the test calls
 * run_pending, which returns how many it ran. Every test builds its own dispatcher, so no queued
 * work carries over.
 */
#include "services/dispatcher.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tavorin::services {
namespace {

TEST(Dispatcher, RunsNormalWorkBeforeLowInPostingOrder) {
  Dispatcher ui;
  std::string order;
  ui.post([&] { order += "l1 "; }, Priority::low);
  ui.post([&] { order += "n1 "; });
  ui.post([&] { order += "l2 "; }, Priority::low);
  ui.post([&] { order += "n2 "; });
  EXPECT_EQ(ui.run_pending(), 4u);
  EXPECT_EQ(order, "n1 n2 l1 l2 ");
}

TEST(Dispatcher, WorkPostedWhileRunningWaitsForTheNextPass) {
  Dispatcher ui;
  int runs = 0;
  ui.post([&] {
    ++runs;
    ui.post([&] { ++runs; });
  });
  // The inner closure stays queued, so this pass counts 1; draining until empty would never end
  // for work that reposts itself.
  EXPECT_EQ(ui.run_pending(), 1u);
  EXPECT_EQ(ui.pending(), 1u);
  EXPECT_EQ(ui.run_pending(), 1u);
  EXPECT_EQ(runs, 2);
}

TEST(Dispatcher, PostsFromOtherThreadsRunOnTheOwnerThread) {
  Dispatcher ui;
  std::vector<std::thread::id> ran_on;
  std::vector<std::thread> posters;
  std::atomic<int> wakes{0};
  ui.set_wake([&] { ++wakes; });
  for (int i = 0; i < 4; ++i) {
    posters.emplace_back([&] {
      for (int j = 0; j < 50; ++j) {
        EXPECT_FALSE(ui.has_thread_access());
        // ran_on needs no lock, since these closures run in run_pending after the joins.
        ui.post([&] { ran_on.push_back(std::this_thread::get_id()); });
      }
    });
  }
  for (auto& poster : posters) poster.join();
  EXPECT_TRUE(ui.has_thread_access());
  EXPECT_EQ(ui.run_pending(), 200u);
  // One wake per post, 4 * 50 = 200, even with work already queued.
  EXPECT_EQ(wakes.load(), 200);
  for (auto id : ran_on) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(Dispatcher, RefusesAndDropsWorkAfterShutDown) {
  Dispatcher ui;
  bool ran = false;
  ui.post([&] { ran = true; });
  ui.shut_down();
  EXPECT_FALSE(ui.post([&] { ran = true; }));
  // The closure accepted before shut_down is dropped, not run late.
  EXPECT_EQ(ui.run_pending(), 0u);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(ui.post({}));
}

}  // namespace
}  // namespace tavorin::services
