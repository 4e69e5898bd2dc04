#pragma once
// What the launcher's pages share, held once by the application object: the build
// records and the chosen game, the friend's code for the next match, the one download
// job, the launcher's own settings values and the account session. The pages draw
// from it; none keeps a copy.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "launcher/builds.hpp"
#include "services/account/session.hpp"
#include "services/downloader/downloader.hpp"

namespace tavorin::launcher {

// The current file's transfer of the download job, as Pause and Resume reach it.
class DownloadOperation {
 public:
  virtual ~DownloadOperation() = default;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
};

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

  // The one download job (see download.cpp).
  std::string download_build_id;
  bool download_cancel = false;
  bool download_paused = false;
  std::string download_failed_id;
  std::string download_failure;
  std::uint64_t download_done_bytes = 0;
  std::uint64_t download_total_bytes = 0;
  std::uint64_t download_file_bytes = 0;
  std::uint64_t download_file_total = 0;
  std::shared_ptr<DownloadOperation> download_operation;
  std::shared_ptr<services::DownloadOperation> download_transfer;
  std::uint64_t speed_sample_tick = 0;
  std::uint64_t speed_sample_bytes = 0;
  double download_speed = 0;
  // Counts transfers, so a progress event of a finished transfer is dropped.
  std::uint64_t download_transfer_serial = 0;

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
