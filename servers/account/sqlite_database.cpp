#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

#include <sqlite3.h>

#include "servers/account/database.hpp"

namespace tavorin::account {
namespace {

// SQLite numbers its parameters ?1, ?2, ...; the service writes them $1, $2, ... as
// PostgreSQL does. Only $ followed by digits outside quotes is rewritten.
std::string sqlite_parameters(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  bool quoted = false;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\'') quoted = !quoted;
    if (!quoted && c == '$' && i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1]))) {
      out.push_back('?');
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// How long a statement waits for another process's write lock on the file when no
// transaction gives it a bound of its own.
constexpr int busy_wait_ms = static_cast<int>(default_wait.count());

class SqliteSession final : public Database::Session {
 public:
  explicit SqliteSession(sqlite3* db) : db_(db) {}
  ~SqliteSession() override { sqlite3_close_v2(db_); }

  Result<SqlRows> run(std::string_view sql, std::span<const SqlValue> params) override {
    const std::string text = sqlite_parameters(sql);
    sqlite3_stmt* stmt = nullptr;
    if (const int code = sqlite3_prepare_v2(db_, text.c_str(), static_cast<int>(text.size()), &stmt, nullptr);
        code != SQLITE_OK) {
      note_if_busy(code);
      return fail(std::string("the database refused a statement: ") + sqlite3_errmsg(db_));
    }
    for (size_t i = 0; i < params.size(); ++i) {
      const int index = static_cast<int>(i) + 1;
      if (const auto* n = std::get_if<int64_t>(&params[i])) {
        sqlite3_bind_int64(stmt, index, *n);
      } else {
        const std::string& s = std::get<std::string>(params[i]);
        sqlite3_bind_text(stmt, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      }
    }
    SqlRows rows;
    int step = 0;
    while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
      SqlRow row;
      const int columns = sqlite3_column_count(stmt);
      for (int c = 0; c < columns; ++c) {
        if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
          row.emplace_back();
        } else {
          const auto* cell = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
          row.emplace_back(std::string(cell, static_cast<size_t>(sqlite3_column_bytes(stmt, c))));
        }
      }
      rows.push_back(std::move(row));
    }
    const bool done = step == SQLITE_DONE;
    std::string error = done ? std::string() : sqlite3_errmsg(db_);
    if (!done) note_if_busy(step);
    sqlite3_finalize(stmt);
    if (!done) return fail("the database failed: " + error);
    return rows;
  }

  Status run_script(std::string_view sql) override {
    char* error = nullptr;
    const std::string text(sql);
    if (const int code = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error); code != SQLITE_OK) {
      note_if_busy(code);
      std::string message = error ? error : "unknown error";
      sqlite3_free(error);
      return fail("the database failed: " + message);
    }
    return {};
  }

  // The transaction holds the database's write lock from its start, so nothing it
  // reads can change under it; another process's lock is waited for until the work's
  // bound, and only then.
  Status begin(std::chrono::milliseconds lock_wait) override {
    sqlite3_busy_timeout(db_, static_cast<int>(std::min<int64_t>(lock_wait.count(), std::numeric_limits<int>::max())));
    Status begun = run_script("BEGIN IMMEDIATE");
    sqlite3_busy_timeout(db_, busy_wait_ms);
    return begun;
  }

 private:
  // Another process held the database past the wait: the transaction is tried again
  // while its bound allows.
  void note_if_busy(int code) {
    if ((code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED) conflicted = true;
  }

  sqlite3* db_;
};

// The file has one writer at a time: the pool is one session, which every statement
// and transaction of the service takes in turn.
class SqliteDatabase final : public Database {
 public:
  explicit SqliteDatabase(std::unique_ptr<Session> only) : Database(std::move(only), 1) {}

  // One write transaction at a time holds the whole file, so the schema step in one
  // is alone; a statement of it that fails leaves the others.
  Status alone(const std::function<Status()>& work) override { return transaction(work); }

 private:
  Result<std::unique_ptr<Session>> connect() override { return fail("the database has one session only"); }
  const char* locking_clause() const override { return ""; }
};

}  // namespace

Result<std::unique_ptr<Database>> open_sqlite(const std::string& path) {
  // The file holds password hashes and session tokens: its owner alone may read it.
  // SQLite gives its -wal and -shm files the database file's mode, so making the file
  // first, private, covers them too; files an older run left readable are narrowed.
  if (path != ":memory:" && !path.empty()) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail("the database " + path + " could not be opened: " + std::strerror(errno));
    const bool narrowed = ::fchmod(fd, 0600) == 0;
    const int error = errno;
    ::close(fd);
    if (!narrowed) return fail("the database " + path + " could not be made private: " + std::strerror(error));
    for (const char* suffix : {"-wal", "-shm", "-journal"}) (void)::chmod((path + suffix).c_str(), 0600);
  }
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close_v2(db);
    return fail("the database " + path + " could not be opened: " + message);
  }
  auto session = std::make_unique<SqliteSession>(db);
  // WAL keeps readers off the writer's back; foreign keys keep tokens and friendships
  // from outliving their account.
  sqlite3_busy_timeout(db, busy_wait_ms);
  TAVORIN_CHECK(session->run_script("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; "
                                    "PRAGMA foreign_keys = ON;"));
  return std::unique_ptr<Database>(std::make_unique<SqliteDatabase>(std::move(session)));
}

}  // namespace tavorin::account
