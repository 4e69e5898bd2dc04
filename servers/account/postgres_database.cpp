#include <cstring>
#include <mutex>

#include <libpq-fe.h>

#include "servers/account/database.hpp"

namespace tavorin::account {
namespace {

std::string connection_error(PGconn* conn) {
  std::string text = conn ? PQerrorMessage(conn) : "out of memory";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The database ended the statement's transaction to let another go on: a deadlock
// found, or a serialization failure. The same transaction tried again succeeds.
bool ended_over_a_conflict(const PGresult* result) {
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  return state && (std::strcmp(state, "40001") == 0 || std::strcmp(state, "40P01") == 0);
}

// What the service's own session holds to: notices ("relation already exists,
// skipping") are not its output, and no statement waits without an end, for a row
// another service holds (one stalled, or cut off without its connection closing) nor
// for anything else. A transaction's statements take milliseconds; past these bounds
// the request fails and the service goes on. Set again on every new connection.
constexpr const char* session_settings =
    "SET client_min_messages = warning; SET lock_timeout = '5s'; SET statement_timeout = '15s'";

constexpr const char* schema_step_settings = "SET lock_timeout = '120s'; SET statement_timeout = '120s'";

// The key of the session lock the schema step runs under ("tavorin" in ASCII): one
// for every service of the database.
constexpr int64_t schema_lock_key = 0x746176'6f72696e;

class PostgresDatabase final : public Database {
 public:
  explicit PostgresDatabase(PGconn* conn) : conn_(conn) {}
  ~PostgresDatabase() override { PQfinish(conn_); }

  // Sets the session's own settings on the connection as it is now.
  Status configure_session() {
    std::lock_guard<std::recursive_mutex> lock(connection_mutex_);
    PGresult* result = PQexec(conn_, session_settings);
    const bool set = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    if (!set) return fail("the database refused the session's settings: " + connection_error(conn_));
    return {};
  }

  Result<SqlRows> run(std::string_view sql, std::span<const SqlValue> params) override {
    std::vector<std::string> texts;
    texts.reserve(params.size());
    for (const SqlValue& p : params) {
      if (const auto* n = std::get_if<int64_t>(&p)) {
        texts.push_back(std::to_string(*n));
      } else {
        // Text parameters travel NUL-terminated whatever length goes with them, and the
        // database keeps no NUL in text: such a value is refused, never cut short.
        const std::string& s = std::get<std::string>(p);
        if (s.find('\0') != std::string::npos) return fail("the database cannot keep a text holding a NUL character");
        texts.push_back(s);
      }
    }
    std::vector<const char*> values;
    std::vector<int> lengths;
    for (const auto& t : texts) {
      values.push_back(t.c_str());
      lengths.push_back(static_cast<int>(t.size()));
    }
    const std::string text(sql);
    std::lock_guard<std::recursive_mutex> lock(connection_mutex_);
    TAVORIN_CHECK(reconnect_if_lost());
    PGresult* result = PQexecParams(conn_, text.c_str(), static_cast<int>(values.size()), nullptr,
                                    values.data(), lengths.data(), nullptr, 0);
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      std::string message = connection_error(conn_);
      if (ended_over_a_conflict(result)) note_conflict();
      PQclear(result);
      return fail("the database failed: " + message);
    }
    SqlRows rows;
    const int count = PQntuples(result);
    const int columns = PQnfields(result);
    for (int r = 0; r < count; ++r) {
      SqlRow row;
      for (int c = 0; c < columns; ++c) {
        if (PQgetisnull(result, r, c)) {
          row.emplace_back();
        } else {
          row.emplace_back(std::string(PQgetvalue(result, r, c), static_cast<size_t>(PQgetlength(result, r, c))));
        }
      }
      rows.push_back(std::move(row));
    }
    PQclear(result);
    return rows;
  }

  Status run_script(std::string_view sql) override {
    const std::string text(sql);
    std::lock_guard<std::recursive_mutex> lock(connection_mutex_);
    TAVORIN_CHECK(reconnect_if_lost());
    PGresult* result = PQexec(conn_, text.c_str());
    const ExecStatusType status = PQresultStatus(result);
    const bool conflict = ended_over_a_conflict(result);
    PQclear(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      if (conflict) note_conflict();
      return fail("the database failed: " + connection_error(conn_));
    }
    return {};
  }

  // A lock of the session, held by one connection at a time in the whole database:
  // `CREATE TABLE IF NOT EXISTS` run by two connections at once may fail in both
  // but the first. Its statements are committed one by one, so one that fails (a
  // column looked for) leaves the rest.
  Status alone(const std::function<Status()>& work) override {
    std::lock_guard<std::recursive_mutex> lock(connection_mutex_);
    const SqlValue key[] = {schema_lock_key};
    // Services started together wait here for each other's schema steps, which may
    // themselves wait for a table another is changing: a longer bound than a request's.
    TAVORIN_CHECK(run_script(schema_step_settings));
    auto locked = run("SELECT pg_advisory_lock($1)", key);
    Status done = locked ? work() : fail(locked.error());
    // A connection lost meanwhile took the lock with it.
    if (locked) (void)run("SELECT pg_advisory_unlock($1)", key);
    TAVORIN_CHECK(configure_session());
    return done;
  }

 private:
  // Each statement sees what was committed before it began: a transaction that has
  // locked its rows reads them as they are after the transactions it waited for.
  const char* begin_statement() const override { return "BEGIN ISOLATION LEVEL READ COMMITTED"; }
  const char* locking_clause() const override { return " FOR UPDATE"; }

  // A transaction a statement failed in is rolled back by COMMIT, which still answers
  // as a command that went well: only its tag tells.
  Status commit() override {
    std::lock_guard<std::recursive_mutex> lock(connection_mutex_);
    TAVORIN_CHECK(reconnect_if_lost());
    PGresult* result = PQexec(conn_, "COMMIT");
    const bool committed =
        PQresultStatus(result) == PGRES_COMMAND_OK && std::strcmp(PQcmdStatus(result), "COMMIT") == 0;
    const bool conflict = ended_over_a_conflict(result);
    PQclear(result);
    if (committed) return {};
    if (conflict) note_conflict();
    const std::string why = connection_error(conn_);
    return fail("the database did not commit a transaction" + (why.empty() ? std::string() : ": " + why));
  }

  Status reconnect_if_lost() {
    if (PQstatus(conn_) == CONNECTION_OK) return {};
    if (in_transaction()) return fail("the database connection was lost inside a transaction");
    PQreset(conn_);
    if (PQstatus(conn_) != CONNECTION_OK) return fail("the database is unreachable: " + connection_error(conn_));
    return configure_session();
  }


  PGconn* conn_;
};

}  // namespace

Result<std::unique_ptr<Database>> open_postgres(const std::string& connection) {
  // Bounds on the network, given before the deployment's connection string so that it
  // may set its own: a connection (made again too) is given up after a few seconds of
  // silence, and a server that stops answering an open one is found out within half a
  // minute, by probes while the service waits for an answer and by a bound on what it
  // sent going unacknowledged.
  const char* const keywords[] = {"connect_timeout", "keepalives",       "keepalives_idle", "keepalives_interval",
                                  "keepalives_count", "tcp_user_timeout", "dbname",          nullptr};
  const char* const values[] = {"5", "1", "10", "5", "3", "30000", connection.c_str(), nullptr};
  PGconn* conn = PQconnectdbParams(keywords, values, /*expand_dbname=*/1);
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string message = connection_error(conn);
    PQfinish(conn);
    return fail("the database could not be reached: " + message);
  }
  auto database = std::make_unique<PostgresDatabase>(conn);
  TAVORIN_CHECK(database->configure_session());
  return std::unique_ptr<Database>(std::move(database));
}

}  // namespace tavorin::account
