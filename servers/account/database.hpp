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

class Database {
 public:
  virtual ~Database() = default;
  // One statement with its parameters; the rows it returns (none for most writes).
  // Safe to call from several threads: each backend serialises its connection.
  virtual Result<SqlRows> run(std::string_view sql, std::span<const SqlValue> params) = 0;
  // Several statements without parameters (the schema).
  virtual Status run_script(std::string_view sql) = 0;
  // Runs `work`'s statements as one transaction: no other statement of this service
  // runs between them, and they are committed together when `work` succeeds, or none
  // is when it fails (or the commit does). Statements of `work` go through `run` on
  // the calling thread; a transaction inside one joins it. When the database ended
  // the transaction over a conflict with another, `work` runs again in a new one, so
  // it must leave nothing behind but what it stores.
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
  // The back end's connection, held by one statement or by a whole transaction.
  std::recursive_mutex connection_mutex_;
  // Whether a transaction is open on the connection (under `connection_mutex_`): a
  // connection lost inside one is not opened again, or the rest of the transaction
  // would run outside it.
  bool in_transaction() const { return transaction_depth_ > 0; }
  // Back ends call this (under `connection_mutex_`) when a statement failed because
  // the database ended it over a conflict that running the transaction again resolves.
  void note_conflict() { conflicted_ = true; }
  // The statement that opens a transaction, taking the write lock at once where the
  // back end would otherwise take it later.
  virtual const char* begin_statement() const = 0;
  // What follows a SELECT to lock its rows for the transaction (nothing where the
  // transaction holds the whole database already).
  virtual const char* locking_clause() const = 0;
  // Commits the open transaction; a failure when the database did not commit it.
  virtual Status commit() { return run_script("COMMIT"); }

 private:
  // One try at the transaction; `conflicted` tells whether a failure is worth another.
  Status try_transaction(const std::function<Status()>& work, bool& conflicted);

  int transaction_depth_ = 0;
  bool conflicted_ = false;
};

Result<std::unique_ptr<Database>> open_sqlite(const std::string& path);
Result<std::unique_ptr<Database>> open_postgres(const std::string& connection);

// Creates the tables when missing and brings those of an older release up to date;
// several services may run it at once on one database.
Status create_schema(Database& db);

}  // namespace tavorin::account
