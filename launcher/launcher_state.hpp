#pragma once
// What the launcher's pages share, held once by the application object: the build
// records and the chosen game, the friend's code for the next match, the launcher's
// own settings values and the account session. The pages draw from it; none keeps a
// copy.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "launcher/builds.hpp"
#include "services/account/session.hpp"

namespace tavorin::launcher {

struct LauncherState {
  explicit LauncherState(std::vector<Build> all_builds) : builds(std::move(all_builds)) {}
  LauncherState(const LauncherState&) = delete;
  LauncherState& operator=(const LauncherState&) = delete;

  // All builds: the built-in records first, then the catalogue's.
  std::vector<Build> builds;
  // Versions the compatibility list names.
  std::vector<std::string> compat_versions;
  // The chosen game: 0 Fortnite, 1 Roblox.
  std::int32_t game_kind = 0;
  // The friend's code of the next online match; empty: the product's own servers.
  std::string friend_code;

  // The launcher's own settings values (the Settings page shows and stores them).
  std::string after_play = "stay";
  bool bots_on = true;
  bool invert_y = false;

  // The session's three values live together, where the session keeps them; the
  // members below name them. The session over them refreshes, signs out, keeps the
  // stored credential and carries every service request; it is made at launch.
  services::SessionTokens session_values;
  std::string& access_token = session_values.access_token;
  std::string& refresh_token = session_values.refresh_token;
  std::string& user_name = session_values.user_name;
  std::unique_ptr<services::AccountSession> session;
};

}  // namespace tavorin::launcher
