#include <chrono>
#include <cstring>

#include <libpq-fe.h>

#include "servers/account/database.hpp"

namespace tavorin::account {
namespace {

std::string connection_error(PGconn* conn) {
  std::string text = conn ? PQerrorMessage(conn) : "out of memory";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// What the service's own sessions hold to: notices ("relation already exists,
// skipping") are not its output, and no statement waits without an end, for a row
// another service holds (one stalled, or cut off without its connection closing) nor
// for anything else. A transaction's statements take milliseconds; past these bounds
// the request fails and the service goes on. A session of a service that stops inside
// a transaction (a process frozen, a network gone silent) is ended by the database
// after a few seconds, so the rows it locked go to the others well within their
// requests' bound; the service's own transactions never pause between statements for
// anything but its own work. Set again on every new connection.
std::string session_settings() {
  return "SET client_min_messages = warning; SET lock_timeout = " + std::to_string(default_wait.count()) +
         "; SET statement_timeout = '15s'; SET idle_in_transaction_session_timeout = '3s'";
}

constexpr const char* schema_step_settings = "SET lock_timeout = '120s'; SET statement_timeout = '120s'";
constexpr std::chrono::seconds schema_step_wait{120};

// The key of the session lock the schema step runs under ("tavorin" in ASCII): one
// for every service of the database.
constexpr int64_t schema_lock_key = 0x746176'6f72696e;

// A transaction's bound on its lock waits is brought down to what the work has left
// once that is this much less: after a statement that waited, not after every one.
constexpr int64_t lock_bound_slack_ms = 100;

class PostgresSession final : public Database::Session {
 public:
  explicit PostgresSession(PGconn* conn) : conn_(conn) {}
  ~PostgresSession() override { PQfinish(conn_); }

  // Sets the session's own settings on the connection as it is now.
  Status configure() {
    PGresult* result = PQexec(conn_, session_settings().c_str());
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
    TAVORIN_CHECK(reconnect_if_lost());
    TAVORIN_CHECK(keep_lock_bound());
    PGresult* result = PQexecParams(conn_, text.c_str(), static_cast<int>(values.size()), nullptr,
                                    values.data(), lengths.data(), nullptr, 0);
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      std::string message = connection_error(conn_);
      note_failure(result);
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
    TAVORIN_CHECK(reconnect_if_lost());
    PGresult* result = PQexec(conn_, text.c_str());
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      note_failure(result);
      PQclear(result);
      return fail("the database failed: " + connection_error(conn_));
    }
    PQclear(result);
    return {};
  }

  // Each statement sees what was committed before it began: a transaction that has
  // locked its rows reads them as they are after the transactions it waited for. Its
  // lock waits end by the work's bound, given with the opening in one round trip.
  Status begin(std::chrono::milliseconds lock_wait) override {
    lock_bound_ms_ = lock_wait.count();
    return run_script("BEGIN ISOLATION LEVEL READ COMMITTED; SET LOCAL lock_timeout = " +
                      std::to_string(lock_bound_ms_));
  }

  // A transaction a statement failed in is rolled back by COMMIT, which still answers
  // as a command that went well: only its tag tells.
  Status commit() override {
    TAVORIN_CHECK(reconnect_if_lost());
    PGresult* result = PQexec(conn_, "COMMIT");
    const bool committed =
        PQresultStatus(result) == PGRES_COMMAND_OK && std::strcmp(PQcmdStatus(result), "COMMIT") == 0;
    if (!committed) note_failure(result);
    PQclear(result);
    if (committed) return {};
    const std::string why = connection_error(conn_);
    return fail("the database did not commit a transaction" + (why.empty() ? std::string() : ": " + why));
  }

 private:
  // What a failed statement tells the transaction: the database ended it over a
  // conflict (a deadlock found, a serialization failure: the same transaction tried
  // again succeeds), or its wait for a lock reached the bound.
  void note_failure(const PGresult* result) {
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    if (!state) return;
    if (std::strcmp(state, "40001") == 0 || std::strcmp(state, "40P01") == 0) conflicted = true;
    if (std::strcmp(state, "55P03") == 0) waited_out = true;
  }

  // Inside a transaction, a statement waits for locks no longer than the work has
  // left: all the statements of a request share one bound, however many of them wait.
  Status keep_lock_bound() {
    if (depth == 0) return {};
    const int64_t left = time_left(WaitBound::until()).count();
    if (left <= 0) {
      waited_out = true;
      return fail(std::string(out_of_time));
    }
    if (left + lock_bound_slack_ms >= lock_bound_ms_) return {};
    lock_bound_ms_ = left;
    return run_script("SET LOCAL lock_timeout = " + std::to_string(left));
  }

  Status reconnect_if_lost() {
    if (PQstatus(conn_) == CONNECTION_OK) return {};
    if (depth > 0) return fail("the database connection was lost inside a transaction");
    PQreset(conn_);
    if (PQstatus(conn_) != CONNECTION_OK) return fail("the database is unreachable: " + connection_error(conn_));
    return configure();
  }

  PGconn* conn_;
  int64_t lock_bound_ms_ = 0;  // the open transaction's
};

// A new connection with the service's settings.
Result<std::unique_ptr<PostgresSession>> connect_session(const std::string& connection) {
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
  auto session = std::make_unique<PostgresSession>(conn);
  TAVORIN_CHECK(session->configure());
  return session;
}

// Sessions a service keeps at most: enough that requests of different accounts do not
// queue for one while another waits for a row, few enough that several services share
// the database's connections.
constexpr std::size_t sessions_most = 4;

class PostgresDatabase final : public Database {
 public:
  PostgresDatabase(std::string connection, std::unique_ptr<Session> first)
      : Database(std::move(first), sessions_most), connection_(std::move(connection)) {}

  // A lock of the session, held by one connection at a time in the whole database:
  // `CREATE TABLE IF NOT EXISTS` run by two connections at once may fail in both
  // but the first. Its statements are committed one by one, so one that fails (a
  // column looked for) leaves the rest.
  Status alone(const std::function<Status()>& work) override {
    Held held(*this);
    if (!held) return fail(held.failure());
    auto& session = static_cast<PostgresSession&>(held.session());
    // Services started together wait here for each other's schema steps, which may
    // themselves wait for a table another is changing: a longer bound than a request's.
    WaitBound bound(WaitBound::Clock::now() + schema_step_wait);
    TAVORIN_CHECK(session.run_script(schema_step_settings));
    const SqlValue key[] = {schema_lock_key};
    auto locked = session.run("SELECT pg_advisory_lock($1)", key);
    Status done = locked ? work() : fail(locked.error());
    // A connection lost meanwhile took the lock with it.
    if (locked) (void)session.run("SELECT pg_advisory_unlock($1)", key);
    TAVORIN_CHECK(session.configure());
    return done;
  }

 private:
  Result<std::unique_ptr<Session>> connect() override {
    auto session = connect_session(connection_);
    if (!session) return fail(session.error());
    return std::unique_ptr<Session>(std::move(*session));
  }
  const char* locking_clause() const override { return " FOR UPDATE"; }

  const std::string connection_;
};

}  // namespace

Result<std::unique_ptr<Database>> open_postgres(const std::string& connection) {
  auto first = connect_session(connection);
  if (!first) return fail(first.error());
  return std::unique_ptr<Database>(std::make_unique<PostgresDatabase>(connection, std::move(*first)));
}

}  // namespace tavorin::account
