#pragma once
// The account service's storage: one small interface that runs the service's SQL on
// SQLite (one file, the default) or on PostgreSQL (a connection string, for
// deployments past one machine, where several services share one database). Both
// take the same schema and the same statements; parameters are written $1, $2, ...
// and always bound, never pasted into the text.
//
// Every change that reads before it writes, or writes more than one row, runs as one
// transaction that first locks the rows it will change (`run_locking`), account rows
// before token and friendship rows and two accounts in the order of their keys, so
// services sharing the database change an account one at a time and never wait on
// each other in turn. A transaction the database ends to resolve a conflict anyway
// (a deadlock, a serialization failure, a database busy past its wait) is run again
// from the start, a few times, before its failure is answered.
//
// A database is a small pool of sessions, each set up alike and made again when lost:
// one is made at opening and more as threads need them, up to the back end's bound
// (PostgreSQL a few, SQLite its one writer). A statement, or a whole transaction,
// holds one session, and a thread that holds one runs all its statements on it. Every
// wait (for a session of the pool, for rows another transaction holds) ends by the
// bound of the work the thread is doing (`WaitBound`): one bound for all of a
// request's waits, however many statements it runs. A wait that reaches it fails the
// work as busy, which is no fault of the store's.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace tavorin::account {

using SqlValue = std::variant<int64_t, std::string>;

// Each cell as text (integers in decimal); NULL is absent.
using SqlRow = std::vector<std::optional<std::string>>;
using SqlRows = std::vector<SqlRow>;

// How long a wait for the store lasts when no bound is set for the work.
inline constexpr std::chrono::milliseconds default_wait{5'000};

// The end of every wait for the store of the work this thread does while the bound
// lives: a request's bound, set where the request starts its work. Bounds nest; the
// innermost holds.
class WaitBound {
 public:
  using Clock = std::chrono::steady_clock;

  explicit WaitBound(Clock::time_point until);
  ~WaitBound();
  WaitBound(const WaitBound&) = delete;
  WaitBound& operator=(const WaitBound&) = delete;

  // When this thread's next wait must end: at its bound, or `default_wait` from now
  // when none is set.
  static Clock::time_point until();
  // Whether a wait of this thread's work has ended at its bound: the work failed
  // because the store was busy, and may be tried again.
  static bool reached();
  // A wait of this thread's work ended at its bound.
  static void reach();

 private:
  Clock::time_point until_;
  bool reached_ = false;
  WaitBound* outer_;
};

// What a wait reports that finds the work's bound passed already.
inline constexpr std::string_view out_of_time = "the request's time for the database ran out";

// Whole milliseconds from now to `until`; none or fewer once it has passed.
std::chrono::milliseconds time_left(WaitBound::Clock::time_point until);

class Database {
 public:
  // One connection of a back end, used by one thread at a time.
  class Session {
   public:
    virtual ~Session() = default;
    virtual Result<SqlRows> run(std::string_view sql, std::span<const SqlValue> params) = 0;
    virtual Status run_script(std::string_view sql) = 0;
    // Opens a transaction whose waits for locks end after `lock_wait` (more than none),
    // taking the write lock at once where the back end would otherwise take it later.
    virtual Status begin(std::chrono::milliseconds lock_wait) = 0;
    // Commits the open transaction; a failure when the database did not commit it.
    virtual Status commit() { return run_script("COMMIT"); }

    // Set by the back end when a statement fails: the database ended it over a
    // conflict that running the transaction again resolves,
    bool conflicted = false;
    // or a wait for a lock reached its bound.
    bool waited_out = false;
    // Transactions open on the session (one, and those that joined it): a session
    // lost inside one is not made again, or the rest of the transaction would run
    // outside it.
    int depth = 0;
  };

  virtual ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // One statement with its parameters; the rows it returns (none for most writes).
  // Safe to call from several threads: each holds a session of its own meanwhile.
  Result<SqlRows> run(std::string_view sql, std::span<const SqlValue> params);
  // Several statements without parameters (the schema).
  Status run_script(std::string_view sql);
  // Runs `work`'s statements as one transaction, committed together when `work`
  // succeeds, or none is when it fails (or the commit does). Statements of `work` go
  // through `run` on the calling thread, on the transaction's session; a transaction
  // inside one joins it. When the database ended the transaction over a conflict with
  // another, `work` runs again in a new one while its bound allows, so it must leave
  // nothing behind but what it stores.
  Status transaction(const std::function<Status()>& work);
  // A SELECT inside a transaction whose rows stay locked against every other
  // transaction's changes until this one ends.
  Result<SqlRows> run_locking(std::string_view select, std::initializer_list<SqlValue> params);
  // Runs `work` while no other service runs its own on this database: the schema step,
  // which services started together would otherwise run over each other. `work`'s
  // statements are committed one by one, and one may fail without ending the rest.
  virtual Status alone(const std::function<Status()>& work) = 0;

  Result<SqlRows> run(std::string_view sql, std::initializer_list<SqlValue> params) {
    return run(sql, std::span<const SqlValue>(params.begin(), params.size()));
  }

 protected:
  // `first` is the pool's first session; `connect` makes the others, up to
  // `most_sessions` in all.
  Database(std::unique_ptr<Session> first, std::size_t most_sessions);
  virtual Result<std::unique_ptr<Session>> connect() = 0;
  // What follows a SELECT to lock its rows for the transaction (nothing where the
  // transaction holds the whole database already).
  virtual const char* locking_clause() const = 0;

  // The session this thread holds while this lives: the one it holds already, or one
  // taken from the pool (waiting for one to come free until the thread's bound, or
  // made when the pool has room) and given back at the end.
  class Held {
   public:
    explicit Held(Database& db);
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    explicit operator bool() const { return session_ != nullptr; }
    Session& session() { return *session_; }
    // Why there is no session.
    const std::string& failure() const { return failure_; }

   private:
    Database& db_;
    Session* session_ = nullptr;
    bool taken_ = false;  // from the pool, here
    std::string failure_;
  };

 private:
  Result<Session*> take_session();
  void give_back(Session* session);
  // One try at the transaction on `session`.
  Status try_transaction(Session& session, const std::function<Status()>& work);

  const std::size_t most_sessions_;
  std::mutex pool_mutex_;
  std::condition_variable session_freed_;
  std::vector<std::unique_ptr<Session>> sessions_;
  std::vector<Session*> free_;  // the one given back last is taken first
  std::size_t making_ = 0;      // sessions being made
};

Result<std::unique_ptr<Database>> open_sqlite(const std::string& path);
Result<std::unique_ptr<Database>> open_postgres(const std::string& connection);

// Creates the tables when missing and brings those of an older release up to date;
// several services may run it at once on one database.
Status create_schema(Database& db);

}  // namespace tavorin::account
