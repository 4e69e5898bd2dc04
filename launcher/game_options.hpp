#pragma once
// The account's gameplay options as the launcher holds them: one JSON document kept
// with the account by the account service, its defaults, typed reads of one option,
// and the dates of the Winterfest options. The launcher acts on none of the options;
// it shows them, changes them one value at a time and stores them with the account.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavorin::launcher {

using Json = nlohmann::json;
// The options document: absent until first needed.
using GameSettings = std::optional<Json>;

// The document a new account starts from, as the program keeps it.
inline constexpr std::string_view default_game_settings_text =
    R"({"cosmetics":"season","item_shop":"rotating","battle_pass":"levels","pass_start_level":1,)"
    R"("vbucks":"shop","custom_vbucks":10000,"founder_pack":false,"all_banners":false,"bots":true,)"
    R"("bot_count":24,"bot_difficulty":"normal","winterfest":false,"winterfest_unlock":"daily",)"
    R"("winterfest_per_day":1,"winterfest_start":""})";

Json default_game_settings();

// The stored number; the default when the document is absent or has no number there.
double option_number(const GameSettings& settings, const std::string& key, double fallback);
// The stored string; empty when the document is absent or has no string there.
std::string option_string(const GameSettings& settings, const std::string& key);
// True when the stored value's JSON text equals the value's (25 matches 25, never "25").
bool option_is(const GameSettings& settings, const std::string& key, const Json& value);

// Whole days from 1970-01-01 to a date read as "%d-%d-%d" (year, month, day; month
// and day out of range roll over into the next months and years). Invalid when three
// integers cannot be read or the date is not within 1970-01-01..3000-12-31.
std::optional<std::int64_t> parse_day(std::string_view text);
// A typed start date: read as `parse_day` reads it, with nothing but blanks after it,
// and a day the calendar has (no rolling over). Gives it as "YYYY-MM-DD"; none for
// anything else.
std::optional<std::string> typed_date(std::string_view text);
// Today on the local clock as "YYYY-MM-DD".
std::string today_text();

// A typed custom amount: a whole number 0..999999999 in digits only (leading zeros
// allowed), blanks around it allowed; none for anything else.
inline constexpr std::int64_t most_custom_amount = 999999999;
std::optional<std::int64_t> typed_amount(std::string_view text);

// What the page says of a typed value it refuses (nothing is stored or sent).
inline constexpr const char* date_refused_text = "Type the start date as a real date, YYYY-MM-DD.";
inline constexpr const char* amount_refused_text = "Type the amount as a whole number from 0 to 999999999.";

// How many of the fourteen Winterfest gifts are open (the status line's text).
std::string winterfest_status(const GameSettings& settings, std::string_view today);

}  // namespace tavorin::launcher
