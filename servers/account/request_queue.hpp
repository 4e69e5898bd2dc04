#pragma once
// The account service's requests on their way to the store: a bounded queue whose
// few threads run each request's work, so the network threads never wait for the
// store, and which takes one account's requests in turn.
//
// A request's work may first name the accounts whose rows it will lock (`Hold`,
// after a token is read, say); the rest of it then waits in the queue, holding no
// thread and no session of the store, behind every earlier request that named one of
// those accounts, and no later one of them runs before it. Requests of other accounts,
// and work that locks no account, go past. So a wait on one account's row (another
// service holding it, a change of the same account running) holds up that account's
// requests only, while the threads and the store's sessions serve everyone else.
//
// Every request has one bound on its whole wait, counted from its arrival: work still
// queued when it passes is answered busy then, without running, and work running
// meets it in every wait for the store (`WaitBound`). The queue holds so many
// requests waiting at most, one account only a share of them; past either, a request
// is answered busy at once, so a crowd never grows it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "servers/https/server.hpp"

namespace tavorin::account {

struct QueueOptions {
  int threads = 8;
  // A request's whole wait, from its arrival.
  std::chrono::milliseconds bound{5'000};
  std::size_t most_waiting = 256;
  std::size_t most_waiting_per_account = 16;
};

class RequestQueue {
 public:
  using Clock = std::chrono::steady_clock;
  // The rest of a request's work, run once it holds `accounts`.
  struct Hold {
    std::vector<std::string> accounts;
    std::function<https::Answer()> then;
  };
  using Outcome = std::variant<https::Answer, Hold>;
  // A request's work: its answer, or the accounts it holds for the rest.
  using Work = std::function<Outcome(const https::Request&)>;
  using Done = std::function<void(https::Answer)>;
  // The answer to a request the queue refuses itself: 503 (busy) or 500 (the work
  // threw).
  using Refusal = std::function<https::Answer(int status)>;

  explicit RequestQueue(Refusal refusal);
  ~RequestQueue();
  RequestQueue(const RequestQueue&) = delete;
  RequestQueue& operator=(const RequestQueue&) = delete;

  // Starts the threads; until then, and after `stop`, every request is answered busy.
  void start(const QueueOptions& options);
  // Queues `work` on `request`; its answer goes to `done`, on a thread of the queue,
  // or on the caller's when it is answered busy at once.
  void submit(https::Request request, Work work, Done done);
  // Work running finishes and is answered; work still waiting is answered busy. Waits
  // for the threads.
  void stop();

 private:
  struct Job {
    std::uint64_t order = 0;  // of arrival: earlier work goes first
    Clock::time_point until;
    https::Request request;
    Work work;
    std::function<https::Answer()> then;  // after a hold
    std::vector<std::string> accounts;    // held while `then` runs
    Done done;
  };

  void serve();
  void reap();
  // The first waiting job that holds no account a running job holds or an earlier
  // waiting one waits for, taken out of the line. Under the lock.
  std::unique_ptr<Job> take_runnable();
  // Whether no running job holds the job's accounts, and no earlier one waits for
  // them. Under the lock.
  bool free_now(const Job& job) const;
  // Puts a job in the line by its order, or answers it busy when one of its accounts
  // has its share waiting already. Under the lock; a job refused is returned.
  std::unique_ptr<Job> put_back(std::unique_ptr<Job> job);
  void count_waiting(const Job& job, int change);
  // Runs the job's next step holding its accounts, outside the lock (`lock` is held
  // before and after).
  Outcome run_holding(std::unique_lock<std::mutex>& lock, Job& job);
  Outcome run(Job& job);

  // A thread with no work to run, waiting to be woken.
  struct Idle {
    std::condition_variable wake;
    bool woken = false;
  };
  // Wakes the thread that went idle last (its caches are the warmest), or every idle
  // one. Under the lock.
  void wake_one();
  void wake_all();

  const Refusal refusal_;
  QueueOptions options_;
  std::mutex mutex_;
  std::vector<Idle*> idle_;  // the one idle last at the back
  std::condition_variable line_changed_;  // for the reaper
  bool running_ = false;
  std::uint64_t next_order_ = 0;
  std::deque<std::unique_ptr<Job>> waiting_;  // by order, so by bound too
  std::unordered_set<std::string> held_;      // by running jobs
  std::unordered_map<std::string, std::size_t> waiting_per_account_;
  std::vector<std::thread> threads_;
};

}  // namespace tavorin::account
