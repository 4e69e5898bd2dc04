// The SQLite file's permissions, bringing older databases up to date, what a
// PostgreSQL transaction reports when it could not commit, waits for rows other
// sessions hold and their bounds, and the sign-in limiter's bounds.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "older_schema.hpp"
#include "postgres_cluster.hpp"
#include "servers/account/accounts.hpp"
#include "tls_fixture.hpp"

namespace tavorin::testing {
namespace {

unsigned mode_of(const std::string& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

// Runs with the usual umask that leaves new files readable by everyone.
class UsualUmask {
 public:
  UsualUmask() : saved_(::umask(022)) {}
  ~UsualUmask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

TEST(SqliteFile, TheDatabaseAndItsSideFilesAreTheOwnersAlone) {
  UsualUmask umask;
  TempFolder folder;
  const std::string fresh = folder.file("accounts.db");
  const std::string older = folder.file("older.db");
  {
    // A file an earlier run left readable by everyone is narrowed when opened.
    auto made = account::open_sqlite(older);
    ASSERT_TRUE(made) << made.error();
  }
  ASSERT_EQ(::chmod(older.c_str(), 0644), 0);
  for (const std::string& path : {fresh, older}) {
    SCOPED_TRACE(path);
    auto db = account::open_sqlite(path);
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(account::create_schema(**db));
    ASSERT_TRUE((*db)->run("INSERT INTO accounts (name_key, name, password_hash, gameplay, created_at) "
                           "VALUES ($1, $1, 'h', '{}', 0)",
                           {account::SqlValue(std::string("someone"))}));
    for (const char* suffix : {"", "-wal", "-shm"}) {
      SCOPED_TRACE(suffix);
      EXPECT_EQ(mode_of(path + suffix), 0600u);
    }
  }
}

TEST(SqliteFile, ADatabaseFromBeforeSessionTurnsGetsThemAndStillSignsIn) {
  ASSERT_TRUE(account::init_secrets());
  TempFolder folder;
  auto db = account::open_sqlite(folder.file("older.db"));
  ASSERT_TRUE(db) << db.error();
  // The tables as they were before session turns, with one account and its session.
  ASSERT_TRUE((*db)->run_script(tables_before_turns));
  auto hash = account::hash_password("correct horse", account::minimum_cost());
  ASSERT_TRUE(hash);
  ASSERT_TRUE((*db)->run("INSERT INTO accounts (name_key, name, password_hash, gameplay, created_at) "
                         "VALUES ('elder', 'Elder', $1, '{}', 0)",
                         {account::SqlValue(*hash)}));
  ASSERT_TRUE((*db)->run("INSERT INTO tokens (token_hash, kind, name_key, family, expires_at) "
                         "VALUES ($1, 'refresh', 'elder', 'an-old-chain', 9000000000)",
                         {account::SqlValue(account::token_hash("an-old-refresh-token"))}));
  ASSERT_TRUE(account::create_schema(**db));
  ASSERT_TRUE(account::create_schema(**db)) << "made twice, the schema is left as it is";
  account::AccountRules rules;
  rules.cost = account::minimum_cost();
  account::Accounts accounts(**db, rules, [] { return int64_t{1'000'000}; });
  EXPECT_EQ(accounts.refresh({{"refresh", "an-old-refresh-token"}}, "10.0.0.1").status, 200);
  EXPECT_EQ(accounts.login({{"username", "Elder"}, {"password", "correct horse"}}, "10.0.0.1").status, 200);
}

// A transaction whose work went on past a failed statement never reports a commit
// that did not happen: not when the connection was lost inside it (the commit is never
// sent on a new connection, outside the transaction), and not when the server
// refused a statement and ended the transaction.
TEST(PostgresStorage, ATransactionThatCouldNotCommitSaysSoAndKeepsNothing) {
  std::string why_not;
  PostgresCluster* cluster = PostgresCluster::get(why_not);
  if (!cluster) GTEST_SKIP() << "PostgreSQL: " << why_not;
  const std::string connection = cluster->new_database();
  auto db = account::open_postgres(connection);
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(account::create_schema(**db));
  auto admin = account::open_postgres(connection);
  ASSERT_TRUE(admin) << admin.error();
  const char* insert =
      "INSERT INTO accounts (name_key, name, password_hash, gameplay, created_at) VALUES ($1, $1, 'h', '{}', 0)";
  ASSERT_TRUE((*db)->run(insert, {account::SqlValue(std::string("taken"))}));
  struct Case {
    const char* name;
    std::function<void()> failure;  // makes the next statement of the transaction fail
  };
  const Case cases[] = {
      {"the connection lost",
       [&] {
         auto pid = (*db)->run("SELECT pg_backend_pid()", std::initializer_list<account::SqlValue>{});
         ASSERT_TRUE(pid) << pid.error();
         const account::SqlValue backend = static_cast<int64_t>(std::stoll(*(*pid)[0][0]));
         ASSERT_TRUE((*admin)->run("SELECT pg_terminate_backend($1::integer)", {backend}));
         for (int i = 0; i < 500; ++i) {
           auto left = (*admin)->run("SELECT 1 FROM pg_stat_activity WHERE pid = $1::integer", {backend});
           ASSERT_TRUE(left);
           if (left->empty()) return;
           std::this_thread::sleep_for(std::chrono::milliseconds(10));
         }
         FAIL() << "the connection's server process did not end";
       }},
      {"a statement refused", [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = (*db)->transaction([&]() -> Status {
      TAVORIN_CHECK((*db)->run(insert, {account::SqlValue(std::string("kept"))}));
      c.failure();
      auto refused = (*db)->run(insert, {account::SqlValue(std::string("taken"))});
      EXPECT_FALSE(refused);
      return {};
    });
    EXPECT_FALSE(done);
    auto kept = (*db)->run("SELECT COUNT(*) FROM accounts WHERE name_key = 'kept'",
                           std::initializer_list<account::SqlValue>{});
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ((*kept)[0][0], "0");
  }
}

// Two transactions of two services that lock two rows in opposite orders: the
// database ends one of them to break the deadlock, and it runs again and succeeds
// rather than failing its request.
TEST(PostgresStorage, ATransactionEndedToBreakADeadlockRunsAgain) {
  std::string why_not;
  PostgresCluster* cluster = PostgresCluster::get(why_not);
  if (!cluster) GTEST_SKIP() << "PostgreSQL: " << why_not;
  const std::string connection = cluster->new_database();
  std::unique_ptr<account::Database> services[2];
  for (auto& db : services) {
    auto opened = account::open_postgres(connection);
    ASSERT_TRUE(opened) << opened.error();
    db = std::move(*opened);
  }
  ASSERT_TRUE(account::create_schema(*services[0]));
  ASSERT_TRUE(services[0]->run_script(
      "INSERT INTO accounts (name_key, name, password_hash, gameplay, created_at) VALUES "
      "('first', 'first', 'h', '{}', 0), ('second', 'second', 'h', '{}', 0)"));
  std::atomic<int> runs{0};
  std::atomic<int> holding{0};
  Status done[2];
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      account::Database& db = *services[i];
      const std::string order[2] = {i == 0 ? "first" : "second", i == 0 ? "second" : "first"};
      done[i] = db.transaction([&]() -> Status {
        const bool first_run = runs++ < 2;
        for (const std::string& key : order) {
          TAVORIN_CHECK(db.run("UPDATE accounts SET seen_at = seen_at + 1 WHERE name_key = $1", {key}));
          // On their first runs each holds one row before either asks for the other.
          if (first_run && key == order[0]) {
            ++holding;
            for (int wait = 0; wait < 1000 && holding < 2; ++wait) {
              std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
          }
        }
        return {};
      });
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(done[0]) << done[0].error();
  EXPECT_TRUE(done[1]) << done[1].error();
  EXPECT_EQ(runs.load(), 3) << "one transaction ran again";
  auto rows =
      services[0]->run("SELECT seen_at FROM accounts ORDER BY name_key", std::initializer_list<account::SqlValue>{});
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ((*rows)[0][0], "2");
  EXPECT_EQ((*rows)[1][0], "2");
}

// A database of its own holding one account, "held", whose row the tests lock from
// elsewhere.
class PostgresHeldRow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    PostgresCluster* cluster = PostgresCluster::get(why_not);
    if (!cluster) GTEST_SKIP() << "PostgreSQL: " << why_not;
    connection_ = cluster->new_database();
    auto db = account::open_postgres(connection_);
    ASSERT_TRUE(db) << db.error();
    db_ = std::move(*db);
    ASSERT_TRUE(account::create_schema(*db_));
    ASSERT_TRUE(db_->run_script("INSERT INTO accounts (name_key, name, password_hash, gameplay, created_at) "
                                "VALUES ('held', 'Held', 'h', '{}', 0)"));
  }

  // A change of the account as a service makes one: its row locked, then written.
  static Status change(account::Database& on) {
    return on.transaction([&]() -> Status {
      TAVORIN_CHECK(on.run_locking("SELECT name FROM accounts WHERE name_key = $1",
                                   {account::SqlValue(std::string("held"))}));
      TAVORIN_CHECK(on.run("UPDATE accounts SET seen_at = seen_at + 1 WHERE name_key = 'held'",
                           std::initializer_list<account::SqlValue>{}));
      return {};
    });
  }

  // The changes kept.
  std::string changes() {
    auto rows = db_->run("SELECT seen_at FROM accounts WHERE name_key = 'held'",
                         std::initializer_list<account::SqlValue>{});
    return rows && !rows->empty() ? (*rows)[0][0].value_or("") : "unreadable";
  }

  std::string connection_;
  std::unique_ptr<account::Database> db_;
};

// A transaction that waits for a row another session holds (a peer that is no
// service, which the database lets keep its transaction however long it idles) waits
// a bounded time, then fails, and the service goes on: once the row is let go, the
// same change goes through. The wait's bound holds on a connection made again after
// one was lost too.
TEST_F(PostgresHeldRow, AWaitForARowAnotherSessionHoldsEnds) {
  PeerSession other(connection_);
  for (const bool reconnected : {false, true}) {
    SCOPED_TRACE(reconnected ? "on a connection made again" : "on the first connection");
    if (reconnected) {
      // The service's connection is lost between requests and made again by the next.
      auto pid = db_->run("SELECT pg_backend_pid()", std::initializer_list<account::SqlValue>{});
      ASSERT_TRUE(pid) << pid.error();
      ASSERT_EQ(other.run("SELECT pg_terminate_backend($1::integer)", {*(*pid)[0][0]}), "");
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!db_->run("SELECT 1", std::initializer_list<account::SqlValue>{}) &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    ASSERT_EQ(other.run("BEGIN"), "");
    ASSERT_EQ(other.run("SELECT 1 FROM accounts WHERE name_key = 'held' FOR UPDATE"), "");
    // Run aside, so that a wait without an end fails the test instead of holding it.
    auto waited = std::async(std::launch::async, [&] { return change(*db_); });
    const bool ended_in_time = waited.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!ended_in_time) (void)other.run("ROLLBACK");  // so that the wait, and the test, end
    ASSERT_TRUE(ended_in_time) << "the wait has no end";
    const Status ended = waited.get();
    EXPECT_FALSE(ended);
    ASSERT_EQ(other.run("ROLLBACK"), "");
    const Status after = change(*db_);
    EXPECT_TRUE(after) << after.error();
  }
  EXPECT_EQ(changes(), "2");
}

// A service that stops inside a transaction (a process frozen, a network gone
// silent) holds the rows it locked only until the database ends its session for
// idling there: another service's change of the same row, waiting meanwhile, goes
// through within its own bound, and the stalled transaction, when its service wakes,
// reports that it was not committed.
TEST_F(PostgresHeldRow, AServiceStalledInsideATransactionLetsItsRowsGo) {
  auto stalled = account::open_postgres(connection_);
  ASSERT_TRUE(stalled) << stalled.error();
  std::promise<void> locked;
  std::promise<void> wake;
  auto stalling = std::async(std::launch::async, [&] {
    return (*stalled)->transaction([&]() -> Status {
      TAVORIN_CHECK((*stalled)->run_locking("SELECT name FROM accounts WHERE name_key = $1",
                                            {account::SqlValue(std::string("held"))}));
      locked.set_value();
      // Frozen until the test has seen what it is about (or for good, bounded).
      (void)wake.get_future().wait_for(std::chrono::seconds(60));
      TAVORIN_CHECK((*stalled)->run("UPDATE accounts SET seen_at = 100 WHERE name_key = 'held'",
                                    std::initializer_list<account::SqlValue>{}));
      return {};
    });
  });
  ASSERT_EQ(locked.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const Status changed = change(*db_);
  wake.set_value();
  EXPECT_TRUE(changed) << changed.error();
  const Status stalled_done = stalling.get();
  EXPECT_FALSE(stalled_done) << "a transaction the database ended was reported committed";
  EXPECT_EQ(changes(), "1");
}

// A sign-in counts its attempt in its name's row of failures, which another
// service's sweep may delete at any moment: here the row is locked from another
// session while a sign-in waits for it, then deleted. The sign-in is still counted
// once and answered as its password deserves, never 500.
TEST(PostgresStorage, ASignInWhoseFailureRowIsSweptWhileItWaitsIsStillCounted) {
  std::string why_not;
  PostgresCluster* cluster = PostgresCluster::get(why_not);
  if (!cluster) GTEST_SKIP() << "PostgreSQL: " << why_not;
  ASSERT_TRUE(account::init_secrets());
  const std::string connection = cluster->new_database();
  auto db = account::open_postgres(connection);
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(account::create_schema(**db));
  account::AccountRules rules;
  rules.cost = account::minimum_cost();
  account::Accounts accounts(**db, rules, [] { return int64_t{1'000'000}; });
  ASSERT_EQ(accounts.register_account({{"username", "Counted"}, {"password", "correct horse"}}, "10.0.0.1").status,
            200);
  const std::string name_hash = account::token_hash(account::name_key("Counted"));
  struct Case {
    const char* password;
    int status;
    const char* times_after;  // the row the sign-in leaves
  };
  const Case cases[] = {
      {"wrong horse", 401, "1000000"},
      {"correct horse", 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    PeerSession sweeper(connection);
    // The name's row is there, made by a wrong guess, when the sweep takes it.
    ASSERT_TRUE(sweeper.run("DELETE FROM sign_in_failures").empty());
    ASSERT_EQ(accounts.login({{"username", "Counted"}, {"password", "wrong horse"}}, "10.0.0.2").status, 401);
    ASSERT_EQ(sweeper.run("BEGIN"), "");
    ASSERT_EQ(sweeper.run("SELECT 1 FROM sign_in_failures WHERE name_hash = $1 FOR UPDATE", {name_hash}), "");
    auto signed_in = std::async(std::launch::async, [&] {
      return accounts.login({{"username", "Counted"}, {"password", c.password}}, "10.0.0.3").status;
    });
    ASSERT_TRUE(sweeper.await_waiting_on_locks(1));
    EXPECT_EQ(sweeper.waiting_on_locks(), 1);
    ASSERT_EQ(sweeper.run("DELETE FROM sign_in_failures WHERE name_hash = $1", {name_hash}), "");
    ASSERT_EQ(sweeper.run("COMMIT"), "");
    ASSERT_EQ(signed_in.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(signed_in.get(), c.status);
    auto row = (*db)->run("SELECT times FROM sign_in_failures WHERE name_hash = $1", {account::SqlValue(name_hash)});
    ASSERT_TRUE(row) << row.error();
    ASSERT_EQ(row->size(), 1u) << "the attempt made the name's row again";
    EXPECT_EQ((*row)[0][0], c.times_after);
  }
}

// A database address that takes the connection and then says nothing (a server
// stalled, or a network that drops what it carries) is given up after a bound, not
// waited on for good; the connection string may set its own bound, shorter or longer,
// and then that one holds. libpq counts these bounds in whole seconds of the clock, so
// one of N seconds ends after more than N - 1 and at most N: the two rows' windows do
// not meet, and the upper ends leave room for a loaded machine.
TEST(PostgresStorage, ADatabaseThatNeverAnswersIsGivenUp) {
  int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 8), 0);  // connections complete in the backlog and hear nothing
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));
  using std::chrono::milliseconds;
  struct Case {
    std::string connection;
    milliseconds least;  // given up no sooner
    milliseconds most;   // and no later
  };
  const Case cases[] = {
      {"host=127.0.0.1 port=" + port + " dbname=accounts user=service", milliseconds(4'000), milliseconds(15'000)},
      {"host=127.0.0.1 port=" + port + " connect_timeout=2", milliseconds(1'000), milliseconds(3'500)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connection);
    const auto began = std::chrono::steady_clock::now();
    auto opened = std::async(std::launch::async, [&] { return account::open_postgres(c.connection); });
    const bool ended_in_time = opened.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!ended_in_time) {
      ::close(silent);  // resets the waiting connection, so that the attempt, and the test, end
      silent = -1;
    }
    ASSERT_TRUE(ended_in_time) << "the connection attempt has no end";
    const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - began);
    auto db = opened.get();
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().rfind("the database could not be reached: ", 0), 0u) << db.error();
    EXPECT_GE(took, c.least);
    EXPECT_LE(took, c.most);
  }
  ::close(silent);
}

TEST(RateLimit, CountsPerKeyInASlidingWindow) {
  account::RateLimit limit(2, 60, 100);
  EXPECT_TRUE(limit.take("a", 1000));
  EXPECT_TRUE(limit.take("a", 1030));
  EXPECT_FALSE(limit.take("a", 1059));
  EXPECT_TRUE(limit.take("b", 1059));
  // The first attempt has left the window; the second has not.
  EXPECT_TRUE(limit.take("a", 1060));
  EXPECT_FALSE(limit.take("a", 1061));
  limit.give_back("a");
  EXPECT_TRUE(limit.take("a", 1061));
}

TEST(RateLimit, AFullTableForgetsTheKeyTriedLeastRecently) {
  account::RateLimit limit(2, 60, 3);
  for (const char* key : {"a", "b", "c"}) EXPECT_TRUE(limit.take(key, 1000));
  EXPECT_TRUE(limit.take("a", 1001));
  EXPECT_FALSE(limit.take("a", 1002));
  // Full of keys inside their window: the newcomer is let in and "b", tried least
  // recently, is forgotten.
  EXPECT_TRUE(limit.take("d", 1003));
  EXPECT_EQ(limit.keys(), 3u);
  EXPECT_FALSE(limit.take("a", 1004)) << "a key that keeps trying keeps its count";
  EXPECT_TRUE(limit.take("c", 1004));
  EXPECT_FALSE(limit.take("c", 1005)) << "a key tried earlier keeps its count";
  EXPECT_TRUE(limit.take("b", 1006));
  EXPECT_TRUE(limit.take("b", 1006)) << "a forgotten key starts afresh";
  EXPECT_EQ(limit.keys(), 3u);
}

TEST(RateLimit, AFloodOfNewKeysKeepsTheTableBoundedAndEveryNewcomerIn) {
  account::RateLimit limit(3, 60, 100);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.take("guesser", 1000));
  for (int i = 0; i < 10'000; ++i) {
    ASSERT_TRUE(limit.take("flood " + std::to_string(i), 1000 + i / 1000)) << i;
    // Trying again now and then keeps the guesser at the recent end, held to its count.
    if (i % 50 == 0) {
      ASSERT_FALSE(limit.take("guesser", 1000 + i / 1000)) << i;
    }
    ASSERT_LE(limit.keys(), 100u);
  }
  // Once every attempt has left the window, the table empties as it is used.
  EXPECT_TRUE(limit.take("later", 1100));
  EXPECT_EQ(limit.keys(), 1u);
}

}  // namespace
}  // namespace tavorin::testing
