#pragma once
// The account service's storage: one small interface that runs the service's SQL on
// SQLite (one file, the default) or on PostgreSQL (a connection string, for
// deployments past one machine). Both take the same schema and the same statements;
// parameters are written $1, $2, ... and always bound, never pasted into the text.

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
  // the calling thread; a transaction inside one joins it.
  Status transaction(const std::function<Status()>& work);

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
  // The statement that opens a transaction, taking the write lock at once where the
  // back end would otherwise take it later.
  virtual const char* begin_statement() const = 0;

 private:
  int transaction_depth_ = 0;
};

Result<std::unique_ptr<Database>> open_sqlite(const std::string& path);
Result<std::unique_ptr<Database>> open_postgres(const std::string& connection);

// Creates the tables when missing.
Status create_schema(Database& db);

}  // namespace tavorin::account
