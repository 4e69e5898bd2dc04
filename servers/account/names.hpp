#pragma once
// Account names and the other texts players show each other: the one rule a name
// passes wherever it arrives (registration, sign-in, the friends path), the key a name
// is unique under, and what a presence status may hold.
//
// Names are compared in Unicode normalisation form C, so the same letters typed as one
// precomposed character or as a letter and a combining mark are one name; the rule
// counts characters in that form. Names that only look alike in another script (a
// Cyrillic "а" for a Latin "a") are different names: telling them apart is left to the
// players.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tavorin::account {

inline constexpr std::size_t name_least_characters = 3;
inline constexpr std::size_t name_most_characters = 24;
// No valid name is longer in bytes once normalised (four bytes a character at most).
inline constexpr std::size_t name_most_bytes = name_most_characters * 4;
// No spelling of a valid name is longer in bytes as typed: a character of the
// normalised name may arrive decomposed into up to four code points.
inline constexpr std::size_t name_typed_most_bytes = name_most_bytes * 4;

// The name in normalisation form C; the empty text for text that is not UTF-8 or holds
// a control byte.
std::string normalised_name(std::string_view name);

// `sent`, a name as typed to register, to sign in or to name another player, in its
// normalised spelling; or why no account can have it. Every entry checks a name with
// this before anything is counted, stored, looked up or put into an answer.
Result<std::string> checked_name(std::string_view sent);

// The key an account name is unique under: the normalised name with ASCII letters
// lower-cased.
std::string name_key(std::string_view name);

inline constexpr std::size_t presence_most_bytes = 64;

// Why a presence status cannot be shown to friends (too long, or holding control,
// format or separator characters other than the plain space, or characters that draw
// as nothing, as a blank or as nothing in particular, as a name may not), or nothing
// when it can.
std::optional<std::string> presence_problem(std::string_view status);

}  // namespace tavorin::account
