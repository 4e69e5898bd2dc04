#pragma once
// The launcher's configuration file: the addresses of the services it talks to. Each
// has a safe default on this machine's loopback, so a launcher without the file talks
// to nothing outside it.
//
//   {
//     "account_service": "https://127.0.0.1:8443/",
//     "download_site":   "https://127.0.0.1:8444/",
//     "match_host":      "wss://127.0.0.1:8445",
//     "relay_host":      "wss://127.0.0.1:8445",
//     "community_link":  "https://127.0.0.1:8444/community"
//   }

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace tavorin::launcher {

struct LauncherConfig {
  std::string account_service = "https://127.0.0.1:8443/";
  std::string download_site = "https://127.0.0.1:8444/";
  std::string match_host = "wss://127.0.0.1:8445";
  std::string relay_host = "wss://127.0.0.1:8445";
  std::string community_link = "https://127.0.0.1:8444/community";
};

// The file's name in the install folder.
inline constexpr const char* config_file_name = "launcher-config.json";

// Reads the file; an absent file gives the defaults, and a key left out keeps its
// default. A service address must be https (wss for the match and relay hosts) unless
// it names the loopback; anything else (another scheme, a key this launcher does not
// know, a value that is not a text) is refused with its reason, never half-applied.
Result<LauncherConfig> read_launcher_config(const std::filesystem::path& file);

}  // namespace tavorin::launcher
