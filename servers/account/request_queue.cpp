/*
 * Runs requests on a few threads, each in a `serve` loop, while one more thread in `reap` answers
 * those whose bound passes in the line. `submit` appends a job and `serve` takes the first
 * runnable one; when its first step returns a `Hold`, the rest runs at once or goes back into the
 * line by arrival. One mutex guards the line, the held accounts, the counts and the idle list;
 * work and `done` callbacks run with it released.
 */
#include "servers/account/request_queue.hpp"

#include <algorithm>
#include <string_view>

#include "servers/account/database.hpp"

namespace tavorin::account {

RequestQueue::RequestQueue(Refusal refusal) : refusal_(std::move(refusal)) {}

RequestQueue::~RequestQueue() { stop(); }

void RequestQueue::start(const QueueOptions& options) {
  std::lock_guard lock(mutex_);
  if (running_) return;
  options_ = options;
  running_ = true;
  for (int i = 0; i < std::max(1, options.threads); ++i) threads_.emplace_back([this] { serve(); });
  threads_.emplace_back([this] { reap(); });
}

// Must not be called from one of the queue's own threads, which would then join itself.
void RequestQueue::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    threads.swap(threads_);
    // An idle worker waits on its own flag, not on `running_`, so it has to be woken to see the
    // change.
    wake_all();
  }
  line_changed_.notify_all();
  for (auto& thread : threads) thread.join();
  std::deque<std::unique_ptr<Job>> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(waiting_);
    waiting_per_account_.clear();
  }
  for (auto& job : left) job->done(refusal_(503));
}

void RequestQueue::submit(https::Request request, Work work, Done done) {
  bool first_in_line = false;
  {
    std::lock_guard lock(mutex_);
    if (running_ && waiting_.size() < options_.most_waiting) {
      auto job = std::make_unique<Job>();
      // Order and bound are both set under the lock, so a line sorted by one is sorted by the
      // other.
      job->order = next_order_++;
      job->until = Clock::now() + options_.bound;
      job->request = std::move(request);
      job->work = std::move(work);
      job->done = std::move(done);
      first_in_line = waiting_.empty();
      waiting_.push_back(std::move(job));
      // A moved-from `std::function` may still hold something, so it is cleared for the test
      // below.
      done = nullptr;
      wake_one();
    }
  }
  if (done) return done(refusal_(503));
  // The reaper sleeps until the first bound in the line; a later one changes nothing.
  if (first_in_line) line_changed_.notify_one();
}

void RequestQueue::serve() {
  std::unique_lock lock(mutex_);
  while (running_) {
    std::unique_ptr<Job> job = take_runnable();
    if (!job) {
      // Lives on this thread's stack: `wake_one` takes its pointer out of `idle_` before setting
      // `woken`, so none is left behind once the wait ends.
      Idle idle;
      idle_.push_back(&idle);
      idle.wake.wait(lock, [&] { return idle.woken; });
      continue;
    }
    Outcome outcome = run_holding(lock, *job);
    if (auto* hold = std::get_if<Hold>(&outcome)) {
      job->accounts = std::move(hold->accounts);
      // An account named twice counts once: b, a, b becomes a, b and takes one waiting share of
      // each.
      std::sort(job->accounts.begin(), job->accounts.end());
      job->accounts.erase(std::unique(job->accounts.begin(), job->accounts.end()), job->accounts.end());
      job->then = std::move(hold->then);
      // The rest goes on here at once when nothing earlier waits for its accounts;
      // else it waits in the line by its order (a job refused there stays a hold, and
      // is answered busy).
      if (free_now(*job)) {
        outcome = run_holding(lock, *job);
      } else if (job = put_back(std::move(job)); !job) {
        continue;
      }
    }
    lock.unlock();
    // A `Hold` still here was refused by `put_back`, so it becomes a 503.
    job->done(std::holds_alternative<https::Answer>(outcome) ? std::get<https::Answer>(std::move(outcome))
                                                            : refusal_(503));
    job.reset();
    lock.lock();
  }
}

// None of the job's accounts may be held already: `held_` keeps no count, so the erase below would
// release them for the other holder too. A job on its first step has no accounts and wakes nobody.
RequestQueue::Outcome RequestQueue::run_holding(std::unique_lock<std::mutex>& lock, Job& job) {
  for (const std::string& account : job.accounts) held_.insert(account);
  lock.unlock();
  // Work taken out of the line just as its bound passed is answered as the reaper
  // would have answered it.
  Outcome outcome = Clock::now() < job.until ? run(job) : Outcome(refusal_(503));
  lock.lock();
  for (const std::string& account : job.accounts) held_.erase(account);
  // Work waiting for an account let go may run now.
  const bool wanted = std::any_of(waiting_.begin(), waiting_.end(), [&](const std::unique_ptr<Job>& waiting) {
    return std::find_first_of(waiting->accounts.begin(), waiting->accounts.end(), job.accounts.begin(),
                              job.accounts.end()) != waiting->accounts.end();
  });
  if (wanted) wake_all();
  return outcome;
}

void RequestQueue::reap() {
  std::unique_lock lock(mutex_);
  while (running_) {
    if (waiting_.empty()) {
      line_changed_.wait(lock);
      continue;
    }
    // The line is in order of arrival, and every request has the same bound: the
    // first one's passes first.
    const auto until = waiting_.front()->until;
    if (Clock::now() < until) {
      line_changed_.wait_until(lock, until);
      continue;
    }
    std::vector<std::unique_ptr<Job>> expired;
    const auto now = Clock::now();
    while (!waiting_.empty() && waiting_.front()->until <= now) {
      count_waiting(*waiting_.front(), -1);
      expired.push_back(std::move(waiting_.front()));
      waiting_.pop_front();
    }
    // Expired jobs may have been holding back later ones that name the same accounts.
    wake_all();
    lock.unlock();
    for (auto& job : expired) job->done(refusal_(503));
    expired.clear();
    lock.lock();
  }
}

// With a held and {a, b}, {b}, {c} in line, the first is blocked and claims a and b, the second is
// blocked by that claim, and the third is taken. Claims are views into jobs that stay in the line
// while the lock is held.
std::unique_ptr<RequestQueue::Job> RequestQueue::take_runnable() {
  std::unordered_set<std::string_view> claimed;  // by earlier work still waiting
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    const std::vector<std::string>& accounts = (*it)->accounts;
    const bool free = std::none_of(accounts.begin(), accounts.end(), [&](const std::string& account) {
      return held_.contains(account) || claimed.contains(account);
    });
    if (free) {
      std::unique_ptr<Job> job = std::move(*it);
      waiting_.erase(it);
      count_waiting(*job, -1);
      return job;
    }
    claimed.insert(accounts.begin(), accounts.end());
  }
  return nullptr;
}

// With nobody idle nothing is lost, since a busy worker searches the line before it sleeps.
// Notifying under the lock keeps `Idle` alive, as its owner cannot leave the wait until the lock
// is free.
void RequestQueue::wake_one() {
  if (idle_.empty()) return;
  Idle* idle = idle_.back();
  idle_.pop_back();
  idle->woken = true;
  idle->wake.notify_one();
}

void RequestQueue::wake_all() {
  while (!idle_.empty()) wake_one();
}

bool RequestQueue::free_now(const Job& job) const {
  const auto wanted = [&](const std::string& account) {
    if (held_.contains(account)) return true;
    return std::any_of(waiting_.begin(), waiting_.end(), [&](const std::unique_ptr<Job>& earlier) {
      // Later arrivals do not count: for job 5, a waiting job 3 naming the account blocks it, job
      // 7 does not.
      return earlier->order < job.order &&
             std::find(earlier->accounts.begin(), earlier->accounts.end(), account) != earlier->accounts.end();
    });
  };
  return std::none_of(job.accounts.begin(), job.accounts.end(), wanted);
}

std::unique_ptr<RequestQueue::Job> RequestQueue::put_back(std::unique_ptr<Job> job) {
  if (!running_) return job;
  for (const std::string& account : job->accounts) {
    auto waiting = waiting_per_account_.find(account);
    if (waiting != waiting_per_account_.end() && waiting->second >= options_.most_waiting_per_account) return job;
  }
  count_waiting(*job, 1);
  // With 2, 6 and 9 waiting, job 4 goes in before 6.
  const auto at = std::upper_bound(waiting_.begin(), waiting_.end(), job->order,
                                   [](std::uint64_t order, const std::unique_ptr<Job>& other) {
                                     return order < other->order;
                                   });
  // Read before the insert, which invalidates `at`. A new front has an earlier bound than the one
  // the reaper sleeps towards.
  const bool first_in_line = at == waiting_.begin();
  waiting_.insert(at, std::move(job));
  // Its thread is woken when the account it waits for is let go (`run_holding`).
  if (first_in_line) line_changed_.notify_one();
  return nullptr;
}

// A change of -1 needs an earlier +1 for the same job, as the entry found is used without a check.
// Entries that reach zero are erased, so the map keeps only accounts with waiting work.
void RequestQueue::count_waiting(const Job& job, int change) {
  for (const std::string& account : job.accounts) {
    if (change > 0) {
      ++waiting_per_account_[account];
    } else if (auto waiting = waiting_per_account_.find(account); --waiting->second == 0) {
      waiting_per_account_.erase(waiting);
    }
  }
}

RequestQueue::Outcome RequestQueue::run(Job& job) {
  WaitBound bound(job.until);
  try {
    if (job.then) return job.then();
    return job.work(job.request);
  } catch (...) {
    // An exception leaving a worker thread would end the process; here it costs one request a 500.
    return refusal_(500);
  }
}

}  // namespace tavorin::account
