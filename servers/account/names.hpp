#pragma once
// Account names: the rules a new name must pass, the lighter check every name sent to
// sign in or to find a friend gets before anything is stored or looked up, and the
// key a name is unique under.
//
// Names are compared in Unicode normalisation form C, so the same letters typed as one
// precomposed character or as a letter and a combining mark are one name. Names that
// only look alike in another script (a Cyrillic "а" for a Latin "a") are different
// names: telling them apart is left to the players.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavorin::account {

inline constexpr std::size_t name_least_characters = 3;
inline constexpr std::size_t name_most_characters = 24;
// No valid name is longer in bytes (four bytes a character at most).
inline constexpr std::size_t name_most_bytes = name_most_characters * 4;

// The name in normalisation form C; the empty text for text that is not UTF-8.
std::string normalised_name(std::string_view name);

// Why a new account cannot take `name` (already normalised), or nothing when it can.
std::optional<std::string> name_problem(std::string_view name);

// Why `name`, as sent to sign in or to name another player, cannot be any account's
// name: too long, not UTF-8, or holding control characters. Checked before any work
// or storage is spent on it.
std::optional<std::string> lookup_name_problem(std::string_view name);

// The key an account name is unique under: the normalised name with ASCII letters
// lower-cased.
std::string name_key(std::string_view name);

}  // namespace tavorin::account
