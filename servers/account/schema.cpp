#include "servers/account/database.hpp"

namespace tavorin::account {

// One text for both back ends: only types and clauses they share.
Status create_schema(Database& db) {
  return db.run_script(R"sql(
CREATE TABLE IF NOT EXISTS accounts (
  name_key TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  gameplay TEXT NOT NULL,
  presence TEXT NOT NULL DEFAULT '',
  seen_at BIGINT NOT NULL DEFAULT 0,
  created_at BIGINT NOT NULL
);
CREATE TABLE IF NOT EXISTS tokens (
  token_hash TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  name_key TEXT NOT NULL REFERENCES accounts (name_key) ON DELETE CASCADE,
  family TEXT NOT NULL,
  expires_at BIGINT NOT NULL,
  replaced_at BIGINT NOT NULL DEFAULT 0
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
)sql");
}

}  // namespace tavorin::account
