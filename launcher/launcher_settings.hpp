#pragma once
// The launcher's own settings in the application's local settings store: what it does
// after Play, the bots of local matches, and the look values it hands to the engine.
// The store is read once at launch; afterwards the App's members and the four number
// holders are the truth and every change writes all seven keys back together.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/settings.hpp"

namespace tavorin::launcher {

// A number holder's range: values are clamped into minimum..maximum.
struct HolderRange {
  double minimum = 0, maximum = 0, step = 1, fallback = 0;
  double clamp(double value) const;
};

inline constexpr HolderRange bot_count_range{1, 99, 1, 49};
inline constexpr HolderRange bot_difficulty_range{0, 4, 1, 1};
inline constexpr HolderRange sensitivity_range{0.3, 3, 0.1, 1};
inline constexpr HolderRange view_distance_range{150, 1500, 50, 600};

struct BotDifficultyLevel {
  const char* label;
  const char* service_key;
};
inline constexpr std::array<BotDifficultyLevel, 5> bot_difficulty_levels{{
    {"Easy", "easy"},
    {"Normal", "normal"},
    {"Hard", "hard"},
    {"FNC Pro", "fnc_pro"},
    {"Mixed", "mixed"},
}};
// The level of a holder's value: cut to an integer and clamped to the table.
int bot_difficulty_level(double value);
// The level whose service key is exactly `key`, or none.
std::optional<int> bot_difficulty_from_key(const std::string& key);

// The values as read from the store (a holder's value already clamped).
struct LauncherSettingsValues {
  std::string after_play = "stay";
  bool bots_on = true;
  double bots = bot_count_range.fallback;
  double bot_difficulty = bot_difficulty_range.fallback;
  double sensitivity = sensitivity_range.fallback;
  bool invert_y = false;
  double view_distance = view_distance_range.fallback;
};

// Absent keys and values of another kind read as the defaults; a NaN switch counts
// as on, a NaN or infinite number as absent.
LauncherSettingsValues read_launcher_settings(const std::map<std::string, services::SettingValue>& store);

// The status text of a change that the settings file did not take: the value holds
// until the launcher closes, and the store's failure says why.
std::string local_save_failure_text(const std::string& failure);

// The seven entries written back, in their writing order.
std::vector<std::pair<std::string, services::SettingValue>> launcher_settings_entries(
    const LauncherSettingsValues& values);

// What the engine's settings document takes from them (the view distance in
// world units, a hundred to the metre).
struct EngineLookSettings {
  double sensitivity = 1;
  bool invert_y = false;
  double view_distance = 60000;
};
EngineLookSettings engine_look_settings(const LauncherSettingsValues& values);

}  // namespace tavorin::launcher
