#pragma once
// The application's local settings: named values of three kinds (number, flag,
// text) kept in one JSON file in the application's local folder. Every change is
// written at once, through a temporary file renamed over the old one, so a crash or a
// full disk leaves either the old file or the new one, never half of one.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace tavorin::services {

using SettingValue = std::variant<double, bool, std::string>;

enum class SettingKind { absent, number, boolean, text };

// Reads a settings document: a JSON object whose values are numbers, flags or texts.
Result<std::map<std::string, SettingValue>> parse_settings(const std::vector<std::uint8_t>& bytes);
// Writes one (numbers must be finite).
std::string write_settings(const std::map<std::string, SettingValue>& values);

class LocalSettings {
 public:
  // Settings kept only in memory (tests, or a folder that cannot be written).
  LocalSettings() = default;

  // Reads the file when it exists. A file that is not a settings document is moved
  // aside to "<name>.bad" (kept for the player, never overwritten in place) and the
  // settings start empty; `recovered()` then says why.
  static Result<LocalSettings> open(const std::filesystem::path& file);

  SettingKind kind(const std::string& key) const;
  bool contains(const std::string& key) const { return kind(key) != SettingKind::absent; }
  // Each is empty when the key is absent or holds another kind.
  std::optional<double> number(const std::string& key) const;
  std::optional<bool> boolean(const std::string& key) const;
  std::optional<std::string> text(const std::string& key) const;

  // Stores the value and saves. On a failed save the value is still held in memory
  // and the failure's text is returned.
  Status set(const std::string& key, SettingValue value);  // a NaN or infinity is refused
  Status remove(const std::string& key);

  const std::map<std::string, SettingValue>& values() const { return values_; }
  const std::optional<std::string>& recovered() const { return recovered_; }

 private:
  Status save() const;

  std::optional<std::filesystem::path> file_;
  std::map<std::string, SettingValue> values_;
  std::optional<std::string> recovered_;
};

}  // namespace tavorin::services
