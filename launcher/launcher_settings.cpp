/*
 * Turns the stored key-value settings into values the launcher can use, and back into entries to
 * store. Numbers and switches are read through helpers that treat an absent key and a value of the
 * wrong kind alike, then apply the default or the setting's range. Switches are written as
 * numbers, which is the form the reading expects. The bot level and the engine's look values are
 * worked out from the same settings.
 */
#include "launcher/launcher_settings.hpp"

#include <algorithm>
#include <cmath>

namespace tavorin::launcher {

// NaN is caught first because std::clamp's comparisons would let it through; 120 bots become 99.
double HolderRange::clamp(double value) const {
  if (std::isnan(value)) return fallback;
  return std::clamp(value, minimum, maximum);
}

// Clamping comes before the cast, since an int cannot hold every double: 2.9 gives 2, 7 gives 4
// and NaN gives 1.
int bot_difficulty_level(double value) {
  if (std::isnan(value)) return static_cast<int>(bot_difficulty_range.fallback);
  double cut = std::trunc(std::clamp(value, bot_difficulty_range.minimum, bot_difficulty_range.maximum));
  return static_cast<int>(cut);
}

// The level is the row in the table, so "hard" gives 2; reordering the rows would change what a
// stored level means.
std::optional<int> bot_difficulty_from_key(const std::string& key) {
  for (std::size_t i = 0; i < bot_difficulty_levels.size(); ++i) {
    if (key == bot_difficulty_levels[i].service_key) return static_cast<int>(i);
  }
  return std::nullopt;
}

namespace {

using Store = std::map<std::string, services::SettingValue>;

std::optional<double> stored_number(const Store& store, const char* key) {
  auto found = store.find(key);
  if (found == store.end()) return std::nullopt;
  const double* number = std::get_if<double>(&found->second);
  if (!number) return std::nullopt;
  return *number;
}

// A switch is on when its number is not 0; a NaN is not 0, so it counts as on.
bool stored_switch(const Store& store, const char* key, bool fallback) {
  auto number = stored_number(store, key);
  if (!number) return fallback;
  return *number != 0;
}

// An infinite number takes the default here, not the range's edge: infinite bots read as 49, not
// 99.
double stored_holder(const Store& store, const char* key, const HolderRange& range) {
  auto number = stored_number(store, key);
  if (!number || !std::isfinite(*number)) return range.fallback;
  return range.clamp(*number);
}

}  // namespace

LauncherSettingsValues read_launcher_settings(const Store& store) {
  LauncherSettingsValues values;
  if (auto found = store.find("after_play"); found != store.end()) {
    const std::string* text = std::get_if<std::string>(&found->second);
    values.after_play = text ? *text : "stay";
  }
  values.bots_on = stored_switch(store, "bots_on", true);
  values.bots = stored_holder(store, "bots", bot_count_range);
  values.bot_difficulty = stored_holder(store, "bot_difficulty", bot_difficulty_range);
  values.sensitivity = stored_holder(store, "sensitivity", sensitivity_range);
  values.view_distance = stored_holder(store, "view_distance", view_distance_range);
  values.invert_y = stored_switch(store, "invert_y", false);
  return values;
}

std::vector<std::pair<std::string, services::SettingValue>> launcher_settings_entries(
    const LauncherSettingsValues& v) {
  return {
      {"sensitivity", v.sensitivity},
      {"invert_y", v.invert_y ? 1.0 : 0.0},
      {"view_distance", v.view_distance},
      {"bots", v.bots},
      {"bot_difficulty", v.bot_difficulty},
      {"bots_on", v.bots_on ? 1.0 : 0.0},
      {"after_play", v.after_play},
  };
}

std::string local_save_failure_text(const std::string& failure) {
  return "Kept until Tavorin closes: " + failure + ".";
}

// The default distance of 600 becomes 60000.
EngineLookSettings engine_look_settings(const LauncherSettingsValues& values) {
  return {values.sensitivity, values.invert_y, values.view_distance * 100};
}

}  // namespace tavorin::launcher
