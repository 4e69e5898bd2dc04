/*
 * Reads game settings and checks what a player types for them. The option readers accept settings
 * that are absent or of the wrong type and answer with a fallback. Dates become day numbers
 * counted from 1970-01-01: parse_day is lenient and rolls odd months and days over, while
 * typed_date accepts calendar dates alone and returns them in one form. The function
 * winterfest_status joins both halves, turning stored options and today's date into a sentence.
 */
#include "launcher/game_options.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace tavorin::launcher {

Json default_game_settings() { return Json::parse(default_game_settings_text); }

// A stored number that is not finite also gives the fallback, so callers can calculate with the
// result unchecked.
double option_number(const GameSettings& settings, const std::string& key, double fallback) {
  if (!settings || !settings->is_object()) return fallback;
  auto found = settings->find(key);
  if (found == settings->end() || !found->is_number()) return fallback;
  double value = found->get<double>();
  return std::isfinite(value) ? value : fallback;
}

std::string option_string(const GameSettings& settings, const std::string& key) {
  if (!settings || !settings->is_object()) return {};
  auto found = settings->find(key);
  if (found == settings->end() || !found->is_string()) return {};
  return found->get<std::string>();
}

// Compares the written JSON, so the number's type counts: 1 and 1.0 differ here, though the
// library's own == calls them equal.
bool option_is(const GameSettings& settings, const std::string& key, const Json& value) {
  if (!settings || !settings->is_object()) return false;
  auto found = settings->find(key);
  return found != settings->end() && found->dump() == value.dump();
}

namespace {

// One "%d" field: leading blanks, a sign, at least one digit. Saturates far beyond
// any calendar value instead of overflowing.
bool read_day_field(std::string_view text, std::size_t& at, std::int64_t& out) {
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  // The sign is read after the separator has been taken, so "2024--1-5" parses with month -1.
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  std::size_t first = at;
  std::int64_t value = 0;
  constexpr std::int64_t ceiling = 1'000'000'000;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
    value = std::min(ceiling, value * 10 + (text[at] - '0'));
    ++at;
  }
  if (at == first) return false;
  out = negative ? -value : value;
  return true;
}

// Rounds toward negative infinity where plain division cuts toward zero: -1 by 12 gives -1, not 0.
// parse_day needs this for months before January.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

constexpr std::int64_t last_day = 376564;  // 3000-12-31

// The three fields of "%d-%d-%d" and where the third ended.
struct DayFields {
  std::int64_t year = 0, month = 0, day = 0;
  std::size_t end = 0;
};

// Stops after the third number and leaves the rest unread; end tells typed_date where to look for
// trailing text.
std::optional<DayFields> read_day_fields(std::string_view text) {
  DayFields f;
  std::size_t& at = f.end;
  if (!read_day_field(text, at, f.year)) return std::nullopt;
  if (at >= text.size() || text[at++] != '-') return std::nullopt;
  if (!read_day_field(text, at, f.month)) return std::nullopt;
  if (at >= text.size() || text[at++] != '-') return std::nullopt;
  if (!read_day_field(text, at, f.day)) return std::nullopt;
  return f;
}

bool only_blanks(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

}  // namespace

// Month 14 of 2024 becomes February 2025, and month 0 becomes December 2023. 2023-02-30 counts 29
// days on from February 1 and gives March 2. Text after the day is ignored.
std::optional<std::int64_t> parse_day(std::string_view text) {
  auto fields = read_day_fields(text);
  if (!fields) return std::nullopt;
  std::int64_t year = fields->year, month = fields->month, day = fields->day;
  // Months roll over into years, days into months, as a calendar conversion does.
  std::int64_t months = month - 1;
  year += floor_div(months, 12);
  months -= floor_div(months, 12) * 12;
  // Checked before chrono::year is built, which cannot hold a saturated field of 1000000000. The
  // range is wider than the result's because days still roll over: 1969-12-32 is day 0.
  if (year < 1900 || year > 3100) return std::nullopt;
  using namespace std::chrono;
  auto first = sys_days{std::chrono::year{static_cast<int>(year)} / std::chrono::month{static_cast<unsigned>(months + 1)} /
                        std::chrono::day{1}};
  std::int64_t number = first.time_since_epoch().count() + (day - 1);
  if (number < 0 || number > last_day) return std::nullopt;
  return number;
}

// Blanks around the date are accepted and the fields are padded, so " 2024-2-5 " returns
// "2024-02-05". A day the month lacks, such as 2023-02-30, passes the simple range tests and is
// refused by date.ok().
std::optional<std::string> typed_date(std::string_view text) {
  auto fields = read_day_fields(text);
  if (!fields || !only_blanks(text.substr(fields->end))) return std::nullopt;
  // A date the calendar has, as typed: nothing rolls over into another month.
  if (fields->month < 1 || fields->month > 12 || fields->day < 1 || fields->day > 31) return std::nullopt;
  using namespace std::chrono;
  if (fields->year < 1970 || fields->year > 3000) return std::nullopt;
  const year_month_day date{std::chrono::year{static_cast<int>(fields->year)},
                            std::chrono::month{static_cast<unsigned>(fields->month)},
                            std::chrono::day{static_cast<unsigned>(fields->day)}};
  if (!date.ok() || !parse_day(text)) return std::nullopt;
  char canonical[16];
  std::snprintf(canonical, sizeof canonical, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return std::string(canonical);
}

// Uses the computer's local time zone, in the form parse_day reads.
std::string today_text() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

std::optional<std::int64_t> typed_amount(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  // Digits only: a sign, a point or a separator is no whole amount of this range. The
  // value decides the range, not the count of digits: leading zeros add nothing.
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Tested after each digit, so a long number is refused as soon as it passes the limit; "007"
    // gives 7.
    if (value > most_custom_amount) return std::nullopt;
  }
  return value;
}

// The start date is tested before the "all" option, so even that opens nothing early.
std::string winterfest_status(const GameSettings& settings, std::string_view today_date) {
  auto start = parse_day(option_string(settings, "winterfest_start"));
  auto today = parse_day(today_date);
  if (!start || !today) return "Type the start date as YYYY-MM-DD.";
  if (*today < *start) return "Not started yet: no gifts are open.";
  if (option_string(settings, "winterfest_unlock") == "all") return "All 14 gifts are open.";
  double per_day = std::trunc(option_number(settings, "winterfest_per_day", 1));
  // The start day itself counts as one: 2 gifts a day, two days after the start, gives 2 * 3 = 6.
  // The clamp comes before the cast to int, so a huge or negative setting ends at 14 or 0.
  double open = std::clamp(per_day * static_cast<double>(*today - *start + 1), 0.0, 14.0);
  return std::to_string(static_cast<int>(open)) + " of 14 gifts open today.";
}

}  // namespace tavorin::launcher
