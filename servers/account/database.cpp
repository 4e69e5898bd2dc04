#include "servers/account/database.hpp"

#include <algorithm>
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

thread_local WaitBound* current_bound = nullptr;

// The sessions this thread holds, one a database at most.
struct HeldHere {
  const Database* db;
  Database::Session* session;
};
thread_local std::vector<HeldHere> held_here;

}  // namespace

WaitBound::WaitBound(Clock::time_point until) : until_(until), outer_(current_bound) { current_bound = this; }

WaitBound::~WaitBound() { current_bound = outer_; }

WaitBound::Clock::time_point WaitBound::until() {
  return current_bound ? current_bound->until_ : Clock::now() + default_wait;
}

bool WaitBound::reached() { return current_bound && current_bound->reached_; }

void WaitBound::reach() {
  if (current_bound) current_bound->reached_ = true;
}

std::chrono::milliseconds time_left(WaitBound::Clock::time_point until) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(until - WaitBound::Clock::now());
}

Database::Database(std::unique_ptr<Session> first, std::size_t most_sessions)
    : most_sessions_(std::max<std::size_t>(most_sessions, 1)) {
  free_.push_back(first.get());
  sessions_.push_back(std::move(first));
}

Database::~Database() = default;

Database::Held::Held(Database& db) : db_(db) {
  for (const HeldHere& held : held_here) {
    if (held.db == &db) {
      session_ = held.session;
      return;
    }
  }
  auto taken = db.take_session();
  if (!taken) {
    failure_ = taken.error();
    return;
  }
  session_ = *taken;
  taken_ = true;
  held_here.push_back({&db, session_});
}

Database::Held::~Held() {
  if (!taken_) return;
  std::erase_if(held_here, [this](const HeldHere& held) { return held.db == &db_; });
  db_.give_back(session_);
}

Result<Database::Session*> Database::take_session() {
  const auto until = WaitBound::until();
  std::unique_lock lock(pool_mutex_);
  const bool room = session_freed_.wait_until(
      lock, until, [this] { return !free_.empty() || sessions_.size() + making_ < most_sessions_; });
  if (!room) {
    WaitBound::reach();
    return fail("no database session came free in time");
  }
  if (!free_.empty()) {
    Session* session = free_.back();
    free_.pop_back();
    return session;
  }
  // Made outside the lock: a connection takes a while, and others may come free
  // meanwhile.
  ++making_;
  lock.unlock();
  auto made = connect();
  lock.lock();
  --making_;
  if (!made) {
    session_freed_.notify_one();
    return fail(made.error());
  }
  sessions_.push_back(std::move(*made));
  return sessions_.back().get();
}

void Database::give_back(Session* session) {
  {
    std::lock_guard lock(pool_mutex_);
    free_.push_back(session);
  }
  session_freed_.notify_one();
}

Result<SqlRows> Database::run(std::string_view sql, std::span<const SqlValue> params) {
  Held held(*this);
  if (!held) return fail(held.failure());
  Session& session = held.session();
  // Inside a transaction its flags stand for all its statements until it ends.
  if (session.depth == 0) session.conflicted = session.waited_out = false;
  auto rows = session.run(sql, params);
  if (!rows && session.waited_out) WaitBound::reach();
  return rows;
}

Status Database::run_script(std::string_view sql) {
  Held held(*this);
  if (!held) return fail(held.failure());
  return held.session().run_script(sql);
}

Status Database::transaction(const std::function<Status()>& work) {
  Held held(*this);
  if (!held) return fail(held.failure());
  Session& session = held.session();
  if (session.depth > 0) return work();
  for (int tries = 1;; ++tries) {
    Status done = try_transaction(session, work);
    if (done) return done;
    // A conflict is worth another try while the bound leaves time for one; a wait
    // that reached the bound is not.
    if (session.waited_out || (session.conflicted && WaitBound::Clock::now() >= WaitBound::until())) {
      WaitBound::reach();
      return done;
    }
    if (!session.conflicted || tries == transaction_tries) return done;
    back_off(tries);
  }
}

Status Database::try_transaction(Session& session, const std::function<Status()>& work) {
  session.conflicted = false;
  session.waited_out = false;
  const auto left = time_left(WaitBound::until());
  if (left.count() <= 0) {
    session.waited_out = true;
    return fail(std::string(out_of_time));
  }
  Status done = session.begin(left);
  if (!done) return done;
  ++session.depth;
  try {
    done = work();
  } catch (...) {
    (void)session.run_script("ROLLBACK");
    --session.depth;
    throw;
  }
  if (done) done = session.commit();
  // A failed statement, or a commit that failed, leaves nothing of the transaction.
  // The transaction stays open until it has ended here: a connection lost before the
  // commit is never opened again to commit, or roll back, what a new connection never
  // held. What ended it is kept for the caller.
  if (!done) {
    const bool conflicted = session.conflicted;
    const bool waited_out = session.waited_out;
    (void)session.run_script("ROLLBACK");
    session.conflicted = conflicted;
    session.waited_out = waited_out;
  }
  --session.depth;
  return done;
}

Result<SqlRows> Database::run_locking(std::string_view select, std::initializer_list<SqlValue> params) {
  return run(std::string(select) + locking_clause(), params);
}

}  // namespace tavorin::account
