#include "launcher/game_options.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>

namespace tavorin::launcher {

Json default_game_settings() { return Json::parse(default_game_settings_text); }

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

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

constexpr std::int64_t last_day = 376564;  // 3000-12-31

}  // namespace

std::optional<std::int64_t> parse_day(std::string_view text) {
  std::int64_t year = 0, month = 0, day = 0;
  std::size_t at = 0;
  if (!read_day_field(text, at, year)) return std::nullopt;
  if (at >= text.size() || text[at++] != '-') return std::nullopt;
  if (!read_day_field(text, at, month)) return std::nullopt;
  if (at >= text.size() || text[at++] != '-') return std::nullopt;
  if (!read_day_field(text, at, day)) return std::nullopt;
  // Months roll over into years, days into months, as a calendar conversion does.
  std::int64_t months = month - 1;
  year += floor_div(months, 12);
  months -= floor_div(months, 12) * 12;
  if (year < 1900 || year > 3100) return std::nullopt;
  using namespace std::chrono;
  auto first = sys_days{std::chrono::year{static_cast<int>(year)} / std::chrono::month{static_cast<unsigned>(months + 1)} /
                        std::chrono::day{1}};
  std::int64_t number = first.time_since_epoch().count() + (day - 1);
  if (number < 0 || number > last_day) return std::nullopt;
  return number;
}

std::string today_text() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

std::optional<std::int64_t> typed_amount(std::string_view text) {
  bool any = false;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') continue;
    any = true;
    value = std::min<std::int64_t>(999'999'999, value * 10 + (c - '0'));
  }
  if (!any) return std::nullopt;
  return value;
}

std::string winterfest_status(const GameSettings& settings, std::string_view today_date) {
  auto start = parse_day(option_string(settings, "winterfest_start"));
  auto today = parse_day(today_date);
  if (!start || !today) return "Type the start date as YYYY-MM-DD.";
  if (*today < *start) return "Not started yet: no gifts are open.";
  if (option_string(settings, "winterfest_unlock") == "all") return "All 14 gifts are open.";
  double per_day = std::trunc(option_number(settings, "winterfest_per_day", 1));
  double open = std::clamp(per_day * static_cast<double>(*today - *start + 1), 0.0, 14.0);
  return std::to_string(static_cast<int>(open)) + " of 14 gifts open today.";
}

}  // namespace tavorin::launcher
