#pragma once
// The account tables as the service made them before sessions kept turns: what a
// database made then holds, for the tests of bringing one up to date.

namespace tavorin::testing {

inline constexpr const char* tables_before_turns = R"sql(
CREATE TABLE accounts (name_key TEXT PRIMARY KEY, name TEXT NOT NULL, password_hash TEXT NOT NULL,
  gameplay TEXT NOT NULL, presence TEXT NOT NULL DEFAULT '', seen_at BIGINT NOT NULL DEFAULT 0,
  created_at BIGINT NOT NULL);
CREATE TABLE tokens (token_hash TEXT PRIMARY KEY, kind TEXT NOT NULL,
  name_key TEXT NOT NULL REFERENCES accounts (name_key) ON DELETE CASCADE, family TEXT NOT NULL,
  expires_at BIGINT NOT NULL, replaced_at BIGINT NOT NULL DEFAULT 0);
CREATE INDEX tokens_by_family ON tokens (family);
CREATE INDEX tokens_by_account ON tokens (name_key);
CREATE TABLE friendships (from_key TEXT NOT NULL REFERENCES accounts (name_key) ON DELETE CASCADE,
  to_key TEXT NOT NULL REFERENCES accounts (name_key) ON DELETE CASCADE,
  accepted INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (from_key, to_key));
CREATE INDEX friendships_by_target ON friendships (to_key);
)sql";

}  // namespace tavorin::testing
