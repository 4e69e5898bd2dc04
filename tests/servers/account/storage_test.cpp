// The SQLite file's permissions and the sign-in limiter's bounds.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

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
  // The two tables as the first release made them, with one account and its session.
  ASSERT_TRUE((*db)->run_script(R"sql(
CREATE TABLE accounts (name_key TEXT PRIMARY KEY, name TEXT NOT NULL, password_hash TEXT NOT NULL,
  gameplay TEXT NOT NULL, presence TEXT NOT NULL DEFAULT '', seen_at BIGINT NOT NULL DEFAULT 0,
  created_at BIGINT NOT NULL);
CREATE TABLE tokens (token_hash TEXT PRIMARY KEY, kind TEXT NOT NULL,
  name_key TEXT NOT NULL REFERENCES accounts (name_key) ON DELETE CASCADE, family TEXT NOT NULL,
  expires_at BIGINT NOT NULL, replaced_at BIGINT NOT NULL DEFAULT 0);
)sql"));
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
