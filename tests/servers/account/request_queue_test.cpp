// The request queue on its own, with work the test holds and lets go: one account's
// work runs in turn while other work goes past, the line and each account's share of
// it are bounded, and work still waiting at its bound is answered busy without
// running.

#include "servers/account/request_queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavorin::testing {
namespace {

using namespace std::chrono_literals;
using account::RequestQueue;

https::Answer with_status(int status) {
  https::Answer answer;
  answer.status = status;
  return answer;
}

// A queue whose work the test writes, and the answers it gives.
class Queue {
 public:
  explicit Queue(account::QueueOptions options) { queue_.start(options); }
  ~Queue() { queue_.stop(); }

  // Work that holds `accounts`, then waits for `go` (when given) and notes its name as
  // it runs; its answer, 200, comes to the future.
  std::future<int> submit(std::vector<std::string> accounts, const std::string& name,
                          std::shared_future<void> go = {}) {
    auto answer = std::make_shared<std::promise<int>>();
    std::future<int> answered = answer->get_future();
    queue_.submit(
        https::Request{},
        [this, accounts, name, go](const https::Request&) -> RequestQueue::Outcome {
          auto then = [this, name, go] {
            {
              std::lock_guard lock(mutex_);
              ran_.push_back(name);
            }
            started_.notify_all();
            if (go.valid()) (void)go.wait_for(30s);
            return with_status(200);
          };
          if (accounts.empty()) return then();
          return RequestQueue::Hold{accounts, then};
        },
        [answer](https::Answer a) { answer->set_value(a.status); });
    return answered;
  }

  // The names of the work that has started running, in the order it started.
  std::vector<std::string> ran() {
    std::lock_guard lock(mutex_);
    return ran_;
  }

  // Waits (bounded) until the work named `name` runs.
  bool await_running(const std::string& name) {
    std::unique_lock lock(mutex_);
    return started_.wait_for(lock, 30s, [&] { return std::find(ran_.begin(), ran_.end(), name) != ran_.end(); });
  }

 private:
  RequestQueue queue_{with_status};
  std::mutex mutex_;
  std::condition_variable started_;
  std::vector<std::string> ran_;
};

int answer_of(std::future<int>& answered) {
  return answered.wait_for(30s) == std::future_status::ready ? answered.get() : 0;
}

bool still_waiting(std::future<int>& answered) { return answered.wait_for(0s) == std::future_status::timeout; }

TEST(RequestQueue, OneAccountsWorkRunsInTurnWhileOtherWorkGoesPast) {
  Queue queue({.threads = 3, .bound = 30s});
  std::promise<void> go;
  auto first = queue.submit({"a"}, "a1", go.get_future().share());
  ASSERT_TRUE(queue.await_running("a1"));
  auto second = queue.submit({"a", "b"}, "a2");
  auto other = queue.submit({"c"}, "c1");
  auto none = queue.submit({}, "none");
  EXPECT_EQ(answer_of(other), 200);
  EXPECT_EQ(answer_of(none), 200);
  EXPECT_TRUE(still_waiting(first));
  EXPECT_TRUE(still_waiting(second));
  go.set_value();
  EXPECT_EQ(answer_of(first), 200);
  EXPECT_EQ(answer_of(second), 200);
  const std::vector<std::string> ran = queue.ran();
  ASSERT_EQ(ran.size(), 4u);
  EXPECT_EQ(ran.front(), "a1");
  EXPECT_EQ(ran.back(), "a2");
}

// Past the line's room, or one account's share of it, work is answered busy at once;
// what waits is served once the account it waits for is let go.
TEST(RequestQueue, PastTheLineOrAnAccountsShareWorkIsAnsweredBusyAtOnce) {
  struct Case {
    const char* name;
    int threads;
    std::size_t most_waiting;
    std::size_t most_per_account;
  };
  // The first work holds a thread: with one thread the rest stays in the line as it
  // came; with two, the other thread takes each in turn to the account it waits for.
  const Case cases[] = {
      {"the line full", 1, 2, 10},
      {"the account's share full", 2, 10, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Queue queue({.threads = c.threads, .bound = 30s, .most_waiting = c.most_waiting,
                 .most_waiting_per_account = c.most_per_account});
    std::promise<void> go;
    auto holding = queue.submit({"a"}, "holding", go.get_future().share());
    ASSERT_TRUE(queue.await_running("holding"));
    std::vector<std::future<int>> waiting;
    for (int i = 0; i < 2; ++i) waiting.push_back(queue.submit({"a"}, "waiting"));
    auto refused = queue.submit({"a"}, "refused");
    EXPECT_EQ(answer_of(refused), 503);
    for (auto& w : waiting) EXPECT_TRUE(still_waiting(w));
    go.set_value();
    EXPECT_EQ(answer_of(holding), 200);
    for (auto& w : waiting) EXPECT_EQ(answer_of(w), 200);
    EXPECT_EQ(queue.ran().size(), 3u);
  }
}

// Work still waiting for its account when its bound passes is answered busy then,
// without running; work running past it gives its own answer.
TEST(RequestQueue, WorkStillWaitingAtItsBoundIsAnsweredBusyWithoutRunning) {
  constexpr auto bound = 300ms;
  Queue queue({.threads = 2, .bound = bound});
  std::promise<void> go;
  auto holding = queue.submit({"a"}, "holding", go.get_future().share());
  ASSERT_TRUE(queue.await_running("holding"));
  const auto began = std::chrono::steady_clock::now();
  auto waiting = queue.submit({"a"}, "waiting");
  EXPECT_EQ(answer_of(waiting), 503);
  EXPECT_GE(std::chrono::steady_clock::now() - began, bound);
  go.set_value();
  EXPECT_EQ(answer_of(holding), 200);
  EXPECT_EQ(queue.ran(), std::vector<std::string>{"holding"});
}

}  // namespace
}  // namespace tavorin::testing
