#include "servers/account/database.hpp"

namespace tavorin::account {
namespace {

// One text for both back ends: only types and clauses they share.
Status make_schema(Database& db) {
  TAVORIN_CHECK(db.run_script(R"sql(
CREATE TABLE IF NOT EXISTS accounts (
  name_key TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  gameplay TEXT NOT NULL,
  presence TEXT NOT NULL DEFAULT '',
  seen_at BIGINT NOT NULL DEFAULT 0,
  created_at BIGINT NOT NULL,
  turns BIGINT NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS tokens (
  token_hash TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  name_key TEXT NOT NULL REFERENCES accounts (name_key) ON DELETE CASCADE,
  family TEXT NOT NULL,
  expires_at BIGINT NOT NULL,
  replaced_at BIGINT NOT NULL DEFAULT 0,
  turn BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS tokens_by_family ON tokens (family);
CREATE INDEX IF NOT EXISTS tokens_by_account ON tokens (name_key);
CREATE TABLE IF NOT EXISTS friendships (
  from_key TEXT NOT NULL REFERENCES accounts (name_key) ON DELETE CASCADE,
  to_key TEXT NOT NULL REFERENCES accounts (name_key) ON DELETE CASCADE,
  accepted INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (from_key, to_key)
);
CREATE INDEX IF NOT EXISTS friendships_by_target ON friendships (to_key);
CREATE TABLE IF NOT EXISTS sign_in_failures (
  name_hash TEXT PRIMARY KEY,
  times TEXT NOT NULL DEFAULT '',
  last_at BIGINT NOT NULL DEFAULT 0
);
)sql"));
  // Columns added since the first release: a database made before them gets them
  // here (neither back end shares a way to add a column only when missing, so each is
  // looked for first).
  struct Column {
    const char* table;
    const char* name;
    const char* definition;
  };
  constexpr Column added[] = {
      {"accounts", "turns", "BIGINT NOT NULL DEFAULT 0"},
      {"tokens", "turn", "BIGINT NOT NULL DEFAULT 0"},
  };
  for (const Column& column : added) {
    const std::string table = column.table;
    const std::string name = column.name;
    if (db.run("SELECT " + name + " FROM " + table + " LIMIT 0", std::initializer_list<SqlValue>{})) continue;
    TAVORIN_CHECK(db.run_script("ALTER TABLE " + table + " ADD COLUMN " + name + " " + column.definition));
  }
  // Two players who asked each other at the same moment were left by earlier releases
  // with a request each way: a request to someone who asked is their request
  // accepted, so the pair keeps one row, accepted.
  return db.transaction([&db]() -> Status {
    return db.run_script(R"sql(
UPDATE friendships SET accepted = 1 WHERE from_key < to_key AND EXISTS (
  SELECT 1 FROM friendships other WHERE other.from_key = friendships.to_key AND other.to_key = friendships.from_key);
DELETE FROM friendships WHERE from_key > to_key AND EXISTS (
  SELECT 1 FROM friendships other WHERE other.from_key = friendships.to_key AND other.to_key = friendships.from_key);
)sql");
  });
}

}  // namespace

Status create_schema(Database& db) {
  return db.alone([&db] { return make_schema(db); });
}

}  // namespace tavorin::account
