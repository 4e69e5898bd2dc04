#pragma once
// The application's local settings: named values of three kinds (number, flag,
// text) kept in one JSON file in the application's local folder. Every change is
// written at once, through a temporary file renamed over the old one, so a crash or a
// full disk leaves either the old file or the new one, never half of one.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace tavorin::services {

using SettingValue = std::variant<double, bool, std::string>;

enum class SettingKind { absent, number, boolean, text };

// What a settings file holds: its numbers, flags and texts, and every entry of another
// kind (null, a list, an object) as the JSON text it was read as. Those read as absent,
// so each setting falls back to its default, and are written back as they were until
// the key is given a value of its own.
struct SettingsDocument {
  std::map<std::string, SettingValue> values;
  std::map<std::string, std::string> others;
  bool operator==(const SettingsDocument&) const = default;
};

// Reads a settings document: a JSON object. Fails only when the bytes are not one.
Result<SettingsDocument> parse_settings(const std::vector<std::uint8_t>& bytes);
// Writes one (numbers must be finite; a value of the three kinds wins over another entry
// of the same key).
std::string write_settings(const SettingsDocument& document);

class LocalSettings {
 public:
  // Settings kept only in memory (tests).
  LocalSettings() = default;

  // Reads the file when it exists. A file that is not a settings document at all is
  // moved aside to "<name>.bad" (or "<name>.bad.2" and on when that is taken: an
  // earlier backup is never overwritten) and the settings start empty; `recovered()`
  // then says why. A single entry of another kind only reads as absent.
  static Result<LocalSettings> open(const std::filesystem::path& file);
  // Opens the file as `open` does. When that fails the settings start empty and every
  // save fails with the reason (`unsaved`): a file that could not be read is never
  // written over, and each change can say that it lasts only until the launcher closes.
  static LocalSettings open_or_keep_in_memory(const std::filesystem::path& file);

  SettingKind kind(const std::string& key) const;
  bool contains(const std::string& key) const { return kind(key) != SettingKind::absent; }
  // Each is empty when the key is absent or holds another kind.
  std::optional<double> number(const std::string& key) const;
  std::optional<bool> boolean(const std::string& key) const;
  std::optional<std::string> text(const std::string& key) const;

  // Stores the value and saves. On a failed save the value is still held in memory
  // and the failure's text is returned.
  Status set(const std::string& key, SettingValue value);  // a NaN or infinity is refused
  // Stores them all and saves once: one change of several values is one write, which
  // lands whole or not at all. A NaN or infinity is refused and the rest are stored.
  Status set_all(const std::vector<std::pair<std::string, SettingValue>>& entries);
  Status remove(const std::string& key);

  // True when the settings file, as this store last read or wrote it, holds the key
  // as it is held now (neither holding it counts too): a save that failed left the file
  // right for this key. Always false while the settings are kept in memory only.
  bool saved_as_held(const std::string& key) const;

  const std::map<std::string, SettingValue>& values() const { return values_; }
  const std::optional<std::string>& recovered() const { return recovered_; }
  const std::optional<std::string>& unsaved() const { return unsaved_; }

 private:
  Status save() const;

  std::optional<std::filesystem::path> file_;
  std::map<std::string, SettingValue> values_;
  std::map<std::string, std::string> others_;
  // The values as the file held them when last read or written.
  mutable std::map<std::string, SettingValue> saved_values_;
  std::optional<std::string> recovered_;
  std::optional<std::string> unsaved_;
};

}  // namespace tavorin::services
