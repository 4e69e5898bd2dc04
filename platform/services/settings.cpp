#include "services/settings.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/file.hpp"

namespace tavorin::services {
namespace {

// Larger than any settings file the launcher writes by far.
constexpr std::uint64_t settings_file_max_bytes = 4u << 20;

}  // namespace

Result<SettingsDocument> parse_settings(const std::vector<std::uint8_t>& bytes) {
  nlohmann::json document = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (document.is_discarded()) return fail("the settings file is not valid JSON");
  if (!document.is_object()) return fail("the settings file does not hold an object");
  SettingsDocument settings;
  for (const auto& [key, value] : document.items()) {
    if (value.is_boolean()) {
      settings.values[key] = value.get<bool>();
    } else if (value.is_number()) {
      // The reader refuses numbers past a double (1e400), so a number read here is
      // finite; one that was not could not be written back, and reads as absent.
      double number = value.get<double>();
      if (std::isfinite(number)) settings.values[key] = number;
    } else if (value.is_string()) {
      settings.values[key] = value.get<std::string>();
    } else {
      settings.others[key] = value.dump();
    }
  }
  return settings;
}

std::string write_settings(const SettingsDocument& settings) {
  nlohmann::json document = nlohmann::json::object();
  for (const auto& [key, text] : settings.others) {
    if (!settings.values.contains(key)) document[key] = nlohmann::json::parse(text, nullptr, false);
  }
  for (const auto& entry : settings.values) {
    std::visit([&](const auto& held) { document[entry.first] = held; }, entry.second);
  }
  return document.dump(2) + "\n";
}

Result<LocalSettings> LocalSettings::open(const std::filesystem::path& file) {
  LocalSettings settings;
  settings.file_ = file;
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return settings;
  auto bytes = read_whole_file(file.string(), settings_file_max_bytes);
  if (!bytes) return fail("the settings file could not be read: " + bytes.error());
  auto document = parse_settings(*bytes);
  if (document) {
    settings.values_ = std::move(document->values);
    settings.others_ = std::move(document->others);
    settings.saved_values_ = settings.values_;
    return settings;
  }
  // Each reset keeps the file it found, and the player's earlier backups stay as they were.
  auto aside = move_aside(file);
  if (!aside) return fail(document.error() + " and could not be moved aside: " + aside.error());
  settings.recovered_ = document.error() + "; it was moved to " + aside->filename().string();
  return settings;
}

LocalSettings LocalSettings::open_or_keep_in_memory(const std::filesystem::path& file) {
  auto opened = open(file);
  if (opened) return std::move(*opened);
  LocalSettings settings;
  settings.unsaved_ = opened.error();
  return settings;
}

SettingKind LocalSettings::kind(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return SettingKind::absent;
  switch (it->second.index()) {
    case 0: return SettingKind::number;
    case 1: return SettingKind::boolean;
    default: return SettingKind::text;
  }
}

std::optional<double> LocalSettings::number(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end() || !std::holds_alternative<double>(it->second)) return std::nullopt;
  return std::get<double>(it->second);
}

std::optional<bool> LocalSettings::boolean(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end() || !std::holds_alternative<bool>(it->second)) return std::nullopt;
  return std::get<bool>(it->second);
}

std::optional<std::string> LocalSettings::text(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end() || !std::holds_alternative<std::string>(it->second)) return std::nullopt;
  return std::get<std::string>(it->second);
}

Status LocalSettings::set(const std::string& key, SettingValue value) {
  // JSON holds no NaN or infinity: the library would write null, which then fails
  // to load, so such a number is refused and the old value kept.
  if (const double* number = std::get_if<double>(&value); number && !std::isfinite(*number)) {
    return fail("the setting \"" + key + "\" is not a finite number");
  }
  others_.erase(key);
  values_[key] = std::move(value);
  return save();
}

Status LocalSettings::set_all(const std::vector<std::pair<std::string, SettingValue>>& entries) {
  Status refused;
  for (const auto& [key, value] : entries) {
    if (const double* number = std::get_if<double>(&value); number && !std::isfinite(*number)) {
      if (refused) refused = fail("the setting \"" + key + "\" is not a finite number");
      continue;
    }
    others_.erase(key);
    values_[key] = value;
  }
  Status saved = save();
  if (!saved) return saved;
  return refused;
}

Status LocalSettings::remove(const std::string& key) {
  if (values_.erase(key) + others_.erase(key) == 0) return {};
  return save();
}

Status LocalSettings::save() const {
  if (unsaved_) return fail(*unsaved_);
  if (!file_) return {};
  std::string text = write_settings({values_, others_});
  std::error_code error;
  std::filesystem::create_directories(file_->parent_path(), error);
  // Made new beside the file and renamed over it: a crash or a full disk leaves the old
  // file or the new one, and a link in the way is replaced, never written through.
  if (Status written = replace_file(*file_, text, ".tmp"); !written) {
    return fail("the settings could not be saved: " + written.error());
  }
  saved_values_ = values_;
  return {};
}

bool LocalSettings::saved_as_held(const std::string& key) const {
  if (unsaved_ || !file_) return false;
  auto held = values_.find(key);
  auto saved = saved_values_.find(key);
  if (held == values_.end() || saved == saved_values_.end()) return held == values_.end() && saved == saved_values_.end();
  return held->second == saved->second;
}

}  // namespace tavorin::services
