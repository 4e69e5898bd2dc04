#pragma once
// Passwords and tokens as the service keeps them: passwords only as Argon2id hashes,
// tokens as random opaque texts handed out once and stored only as their hash.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tavorin::account {

// The Argon2id cost of a password hash: passes over memory and memory in bytes.
struct HashCost {
  unsigned long long passes;
  std::size_t memory_bytes;
};

// The cost the service runs with: libsodium's interactive level (2 passes over
// 64 MiB, about a tenth of a second on one core), which keeps a login quick while a
// stolen hash costs a guesser the same per try.
HashCost interactive_cost();
// The least libsodium allows, for tests that make many accounts.
HashCost minimum_cost();

Status init_secrets();

Result<std::string> hash_password(std::string_view password, HashCost cost);
bool verify_password(const std::string& hash, std::string_view password);
// True when the hash was made with another cost than `cost`.
bool needs_rehash(const std::string& hash, HashCost cost);

// 32 random bytes as URL-safe base64 without padding.
std::string new_token();
// The stored form of a token: its BLAKE2b-256 hash in hex. A token has 256 bits of
// entropy, so a fast hash is enough to make a leaked table useless.
std::string token_hash(std::string_view token);

}  // namespace tavorin::account
