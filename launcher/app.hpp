#pragma once
// The launcher's one application object. It lives for the whole process on the UI
// thread: it builds the window's frame once (brand header, sidebar, the four pages,
// status line, setup guide and game page), moves between pages, and owns the two
// system input paths of the shell (shoulder buttons and the back request).
//
// Each page is an object of its own that owns its controls and handlers (My builds,
// Browse, Account, Settings, the setup guide, and the game page with the engine host);
// what they share (builds, the chosen game, the launcher's settings values, the
// session) is `state`, and the download job is an object of its own beside them. Each
// page, the job and the application object keep their running work (tasks, timers,
// answers still to come) in a `services::TaskOwner` of their own, which ends it when
// they go. The shell's own members follow the order of the launcher's member table.
// Element members point into the window's tree, which owns them; they stay null until
// built.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/account_page.hpp"
#include "launcher/browse_page.hpp"
#include "launcher/builds.hpp"
#include "launcher/config.hpp"
#include "launcher/download_job.hpp"
#include "launcher/game/engine_host.hpp"
#include "launcher/game/game_page.hpp"
#include "launcher/launcher_state.hpp"
#include "launcher/library_page.hpp"
#include "launcher/settings_page.hpp"
#include "launcher/setup_guide.hpp"
#include "launcher/style.hpp"
#include "launcher/update.hpp"
#include "services/account/session.hpp"
#include "services/downloader/downloader.hpp"
#include "services/event_loop.hpp"
#include "services/http/http.hpp"
#include "services/settings.hpp"
#include "services/task.hpp"
#include "services/uri_launcher.hpp"
#include "ui/window.hpp"

namespace tavorin::launcher {

// What the platform gives the application.
struct Platform {
  ui::Window& window;
  services::EventLoop& loop;
  services::LocalSettings& settings;
  services::UriLauncher& uri_launcher;
  // The launcher configuration file (absent: the defaults).
  std::filesystem::path config_file;
  // The package version: major, minor, build.
  int version_major = 1, version_minor = 0, version_build = 0;
  // Makes the one shared HTTP client, whose answers go through the given post to the
  // UI thread; throws when the platform cannot. Absent (or giving none): a client with
  // the system's trust anchors.
  std::function<std::shared_ptr<services::HttpClient>(services::PostToUi)> make_http_client = nullptr;
  // Opens the credential vault. Absent: there is none, so a sign-in lasts one run.
  services::OpenVault open_vault = nullptr;
  // Requests to the account service with the session's token (absent: the session's
  // own request layer, which refreshes once on a 401).
  AuthedRequest authed_request = nullptr;
  // The application's local folder; installed builds live in its "builds" folder.
  std::filesystem::path local_folder;
  // A GET of an absolute URL, answered on the UI thread with the HTTP status (0 when
  // no answer arrived) and the body. Unset: the compatibility list, the update check
  // and build downloads fetch nothing.
  std::function<void(std::string url, std::function<void(int status, std::string body)> done)> get_url;
  // Plays an installed build in place of the engine host (tests record the press).
  // Unset: Play starts the engine on the game page.
  std::function<void(const std::string& build_id)> play_build;
  // The download job's platform: the free bytes of a folder, the millisecond tick
  // count of the speed sample, and the transfer options (extra trust anchors).
  std::function<Result<std::uint64_t>(const std::filesystem::path&)> free_space = services::free_space;
  std::function<std::uint64_t()> tick_count = services::tick_count_ms;
  services::DownloaderOptions downloader_options;
  // The package revision (the fourth number of the package version).
  int version_revision = 0;
  // The system's package manager: installs a package with its dependencies and
  // completes with nothing on success or the failure's text. Unset: this system
  // installs launcher packages only by hand (nothing downloaded is ever run).
  std::function<void(const std::string& package, const std::vector<std::string>& dependencies,
                     std::function<void(std::optional<std::string> failure)> done)>
      add_package;
  // The engine host's platform: the engine library's file, the first gamepad (nothing:
  // none connected), the monotonic clock in seconds, and the seconds since the system
  // started.
  std::filesystem::path engine_library;
  std::function<std::optional<GamepadReading>()> read_gamepad = [] { return std::optional<GamepadReading>(); };
  std::function<double()> monotonic_seconds;
  std::function<std::int64_t()> seconds_since_start;
  // Frames are driven by the host calling drive_frame (tests, scripted runs) instead
  // of the display's frame timer.
  bool host_drives_frames = false;
};

// What the back request does, decided from the shell's state (first match wins).
enum class BackAction {
  close_friends_panel,
  cancel_join,
  close_game,
  leave_game,
  toggle_pause,
  setup_step_back,
  show_first_page,
  nothing,
};

struct BackState {
  bool engine_running = false;
  bool friends_panel_visible = false;
  bool online_joining = false;
  bool in_game = false;
  bool match_end_visible = false;
  bool setup_visible = false;
  int setup_step = -1;
  bool shell_visible = true;
  int page_index = 0;
};
BackAction decide_back(const BackState& state);

// The page a shoulder button shows, or -1 when the shell ignores it.
struct ShoulderState {
  bool engine_running = false;
  bool shell_visible = true;
  bool remove_dialog_open = false;
  int page_index = 0;
};
int shoulder_page(const ShoulderState& state, ui::Key key);

class App {
 public:
  explicit App(Platform platform);
  // Stops an engine still running (it presents into the game page's panel) first, while
  // the platform is still there.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Launch: builds the frame once (a later launch only activates the window).
  void OnLaunched(const std::string& arguments);

  ui::Element* build_page();
  std::unique_ptr<ui::Element> build_brand();
  std::unique_ptr<ui::Element> build_sidebar();
  std::unique_ptr<ui::Element> build_status_line();
  struct NavEntry {
    std::unique_ptr<ui::Grid> entry;
    ui::Button* button = nullptr;
  };
  NavEntry make_nav_button(std::string label, std::unique_ptr<ui::Border> marker);
  void style_nav_button(ui::Button& button, ui::Border& marker, bool selected);
  void show_page(std::int32_t n);
  void select_game(std::int32_t kind);
  void set_status(const std::string& text);
  void on_key_down(ui::Element& sender, ui::KeyEvent& event);
  void on_back_requested(ui::BackRequest& request);
  void open_community_link();

  // The start-up task.
  services::Task<void> restore_sign_in();

  // Build records, the catalogue and the compatibility list.
  services::Task<void> load_catalogue();
  void load_compat();
  bool is_compatible(const Build& build) const;

  // The installed builds (My builds and Browse read them).
  bool is_installed(const std::string& build_id) const;
  int count_installed() const;
  // Writes or removes the build's record in the local settings; when the settings file
  // takes no write the change holds until the launcher closes and the store's failure
  // is returned.
  Status set_installed(const std::string& build_id, bool installed);
  // True when the settings file holds the build's record as it is held now, so a write
  // of it that failed changed nothing the next start would see.
  bool installed_record_saved(const std::string& build_id) const;
  // The local folder's "builds" folder.
  std::filesystem::path builds_folder() const;
  // True when the build's folder is known to be gone: nothing, or no folder, stands at
  // builds/<id> (a folder that cannot be looked at is not taken for gone).
  bool build_folder_gone(const std::string& build_id) const;
  // Forgets the installed record of every build whose folder has gone, so that Browse
  // offers it for download again and My builds no longer counts it; the settings file
  // keeps the change. Without a local folder nothing can be looked at.
  void forget_gone_builds();

  // The build of that id in the build list (a copy), as the download job takes it.
  std::optional<Build> find_build(const std::string& id) const;

  // What the pages read of the session and of the launcher's settings.
  bool signed_in() const { return state.session_values.signed_in(); }
  // Requests to the account service with the session's token: the session's own
  // request layer, or the platform's stand-in where it gives one.
  AuthedRequest authed_request();
  // The launcher settings as the Settings page holds them (as stored before it exists).
  LauncherSettingsValues launcher_values() const;

  // Self-update.
  void check_for_update();
  void install_update();
  // Fetches the offered package into "updates" of the local folder and checks it
  // against the update document's size and SHA-256: `finish` gets the reason it was
  // not installed here, `refuse` runs when the package failed its check (deleted).
  void fetch_update_package(std::function<void(std::string)> finish, std::function<void()> refuse);
  PackageVersion package_version() const;

  // State the tests and the program read.
  bool launched() const { return root_grid != nullptr; }
  const LauncherConfig& config() const { return config_; }
  // Asks the window to draw again.
  void invalidate();

  // Members, in the order of the member table.
  std::shared_ptr<void> metadata_provider;
  std::shared_ptr<services::HttpClient> http_client;
  // What the pages share: builds, the chosen game, the launcher's settings values and
  // the session. It outlives the pages and goes before the HTTP client it sends
  // through.
  LauncherState state;
  ui::Grid* root_grid = nullptr;
  ui::Grid* shell_grid = nullptr;
  std::vector<ui::Button*> nav_buttons;
  std::vector<ui::Border*> nav_markers;
  std::vector<ui::Button*> game_buttons;
  std::vector<ui::Border*> game_markers;
  std::vector<ui::Element*> pages;
  std::vector<ui::Control*> page_focus;
  std::int32_t page_index = 0;
  ui::StackPanel* header_slot = nullptr;
  ui::TextBlock* version_text = nullptr;
  ui::TextBlock* installed_summary = nullptr;
  ui::Button* update_button = nullptr;
  std::string update_url;
  std::vector<std::string> update_dependencies;
  // The offered package's SHA-256 and size, and the transfer that fetches it where the
  // system installs packages only by hand.
  std::string update_sha256;
  std::uint64_t update_size = 0;
  std::unique_ptr<services::BackgroundDownloader> update_downloader;
  std::shared_ptr<services::DownloadOperation> update_transfer;
  ui::TextBlock* status_text = nullptr;
  ui::TextBlock* status_side_text = nullptr;
  // The setup guide: its layer, controls and step.
  std::unique_ptr<SetupGuide> setup_guide;
  // The My builds page: its list, figures and friend's-code box.
  std::unique_ptr<LibraryPage> library_page;
  // The Browse page: tabs, search, season box, cards and the job's progress controls.
  std::unique_ptr<BrowsePage> browse_page;
  // The Account page: the sign-in form and the signed-in state.
  std::unique_ptr<AccountPage> account_page;
  // The Settings page, with the launcher settings and the account's gameplay options.
  std::unique_ptr<SettingsPage> settings_page;
  // The game page: the engine host, the lobby screen with its friends panel, the HUD.
  std::unique_ptr<GamePage> game;
  // The one download job, which Browse and My builds start and draw.
  std::unique_ptr<DownloadJob> download_job;

 private:
  void restyle_game_buttons();
  void make_session();
  std::unique_ptr<ui::Element> build_empty_page();
  std::unique_ptr<ui::Element> build_settings();

  Platform platform_;
  LauncherConfig config_;
  // The application's own running work: the start-up task and the answers of the
  // update check, the compatibility list and the update package.
  services::TaskOwner tasks_;
};

}  // namespace tavorin::launcher
