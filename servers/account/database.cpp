#include "servers/account/database.hpp"

#include <chrono>
#include <random>
#include <thread>

namespace tavorin::account {
namespace {

// Tries at a transaction the database keeps ending over conflicts. Locks taken in one
// order leave conflicts rare (two services sweeping the same expired tokens), so a few
// tries are plenty; past them the failure is answered.
constexpr int transaction_tries = 8;

// A pause of up to a few milliseconds, growing with the tries, so two transactions
// that ran into each other do not meet again at once.
void back_off(int tries) {
  thread_local std::minstd_rand random{std::random_device{}()};
  std::uniform_int_distribution<int> pause_us(0, 1000 * tries);
  std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
}

}  // namespace

Status Database::transaction(const std::function<Status()>& work) {
  {
    std::lock_guard<std::recursive_mutex> lock(connection_mutex_);
    if (in_transaction()) return work();
  }
  for (int tries = 1;; ++tries) {
    bool conflicted = false;
    Status done = try_transaction(work, conflicted);
    if (done || !conflicted || tries == transaction_tries) return done;
    back_off(tries);
  }
}

Status Database::try_transaction(const std::function<Status()>& work, bool& conflicted) {
  std::lock_guard<std::recursive_mutex> lock(connection_mutex_);
  conflicted_ = false;
  Status done = run_script(begin_statement());
  if (!done) {
    conflicted = conflicted_;
    return done;
  }
  ++transaction_depth_;
  try {
    done = work();
  } catch (...) {
    (void)run_script("ROLLBACK");
    --transaction_depth_;
    throw;
  }
  if (done) done = commit();
  // A failed statement, or a commit that failed, leaves nothing of the transaction.
  // The transaction stays open until it has ended here: a connection lost before the
  // commit is never opened again to commit, or roll back, what a new connection never
  // held.
  if (!done) {
    conflicted = conflicted_;
    (void)run_script("ROLLBACK");
  }
  --transaction_depth_;
  return done;
}

Result<SqlRows> Database::run_locking(std::string_view select, std::initializer_list<SqlValue> params) {
  return run(std::string(select) + locking_clause(), params);
}

}  // namespace tavorin::account
