/*
 * Reads service addresses from a JSON file and lays them over the defaults in LauncherConfig.
 * read_launcher_config ties each key to a field and its two allowed schemes, and check_address
 * decides whether the value may be stored. A refused setting ends the read with an error instead
 * of a partly filled configuration.
 */
#include "launcher/config.hpp"

#include <nlohmann/json.hpp>

#include "base/file.hpp"
#include "base/text.hpp"

namespace tavorin::launcher {
namespace {

constexpr std::uint64_t config_file_max_bytes = 1u << 20;

// Searching backwards from position 0 tests only the start of the text.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The host part of "scheme://host[:port][/...]".
std::string host_of(const std::string& address) {
  auto start = address.find("://");
  if (start == std::string::npos) return {};
  start += 3;
  auto end = address.find_first_of("/?#", start);
  std::string authority = address.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (authority.find('@') != std::string::npos) return {};  // no credentials in an address
  // An IPv6 host contains colons, so it is cut at its bracket instead: "[::1]:8445" gives "[::1]",
  // the form is_loopback compares with.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    return close == std::string::npos ? std::string() : authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

bool is_loopback(const std::string& host) {
  return host == "localhost" || host == "[::1]" || starts_with(host, "127.");
}

Status check_address(const std::string& key, const std::string& value, const char* secure, const char* plain) {
  // Read as unsigned, bytes from 0x80 up are not mistaken for negative values below 0x20.
  for (unsigned char c : value) {
    if (c <= 0x20 || c == 0x7f) return fail("the launcher setting \"" + key + "\" holds a space or a control character");
  }
  std::string host = host_of(value);
  if (host.empty()) return fail("the launcher setting \"" + key + "\" is not an address: " + debug_quoted(value));
  if (starts_with(value, secure)) return {};
  if (starts_with(value, plain) && is_loopback(host)) return {};
  return fail("the launcher setting \"" + key + "\" must start with " + secure +
              " (or " + plain + " on this machine's loopback): " + debug_quoted(value));
}

}  // namespace

Result<LauncherConfig> read_launcher_config(const std::filesystem::path& file) {
  LauncherConfig config;
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return config;
  auto bytes = read_whole_file(file.string(), config_file_max_bytes);
  if (!bytes) return fail("the launcher configuration could not be read: " + bytes.error());
  auto document = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    return fail("the launcher configuration " + file.filename().string() + " is not a JSON object");
  }
  struct Entry {
    const char* key;
    std::string* field;
    const char* secure;
    const char* plain;
  };
  // The entries point into the local config, so it must stay in place until the loop is done. A
  // new setting needs a row here or its key is refused as unknown.
  const Entry entries[] = {
      {"account_service", &config.account_service, "https://", "http://"},
      {"download_site", &config.download_site, "https://", "http://"},
      {"match_host", &config.match_host, "wss://", "ws://"},
      {"relay_host", &config.relay_host, "wss://", "ws://"},
      {"community_link", &config.community_link, "https://", "http://"},
  };
  for (const auto& [key, value] : document.items()) {
    const Entry* entry = nullptr;
    for (const Entry& e : entries) {
      if (key == e.key) entry = &e;
    }
    if (!entry) return fail("the launcher configuration has an unknown setting " + debug_quoted(key));
    if (!value.is_string()) return fail("the launcher setting \"" + key + "\" is not a text");
    std::string text = value.get<std::string>();
    // Checked before the move below, so a refused value does not reach its field.
    TAVORIN_CHECK(check_address(key, text, entry->secure, entry->plain));
    *entry->field = std::move(text);
  }
  return config;
}

}  // namespace tavorin::launcher
