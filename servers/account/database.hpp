#pragma once
// The account service's storage: one small interface that runs the service's SQL on
// SQLite (one file, the default) or on PostgreSQL (a connection string, for
// deployments past one machine). Both take the same schema and the same statements;
// parameters are written $1, $2, ... and always bound, never pasted into the text.

#include <cstdint>
#include <memory>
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

  Result<SqlRows> run(std::string_view sql, std::initializer_list<SqlValue> params) {
    return run(sql, std::span<const SqlValue>(params.begin(), params.size()));
  }
};

Result<std::unique_ptr<Database>> open_sqlite(const std::string& path);
Result<std::unique_ptr<Database>> open_postgres(const std::string& connection);

// Creates the tables when missing.
Status create_schema(Database& db);

}  // namespace tavorin::account
