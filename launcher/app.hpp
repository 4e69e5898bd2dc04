#pragma once
// The launcher's one application object. It lives for the whole process on the UI
// thread: it builds the window's frame once (brand header, sidebar, the four pages,
// status line, setup guide and game page), moves between pages, and owns the two
// system input paths of the shell (shoulder buttons and the back request).
//
// Members follow the order of the launcher's member table. Element members point
// into the window's tree, which owns them; they stay null until built. Pages and
// panels that later parts of the launcher build are empty hosts until then.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/config.hpp"
#include "launcher/style.hpp"
#include "services/event_loop.hpp"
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
  // Makes the one shared HTTP client; throws when the platform cannot.
  std::function<std::shared_ptr<void>()> make_http_client = [] { return std::shared_ptr<void>(); };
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

  // The setup guide.
  std::unique_ptr<ui::Element> build_setup();
  void setup_go(std::int32_t step);
  void render_setup(bool focus);
  void finish_setup();

  // The start-up task.
  services::Task<void> restore_sign_in();

  // State the tests and the program read.
  bool launched() const { return root_grid != nullptr; }
  const LauncherConfig& config() const { return config_; }

  // Members, in the order of the member table.
  std::shared_ptr<void> metadata_provider;
  std::shared_ptr<void> http_client;
  std::string access_token;
  std::string refresh_token;
  std::string user_name;
  ui::Grid* root_grid = nullptr;
  ui::Grid* shell_grid = nullptr;
  std::vector<ui::Button*> nav_buttons;
  std::vector<ui::Border*> nav_markers;
  std::vector<ui::Button*> game_buttons;
  std::vector<ui::Border*> game_markers;
  std::vector<ui::Element*> pages;
  std::vector<ui::Control*> page_focus;
  std::int32_t page_index = 0;
  std::int32_t game_kind = 0;
  ui::StackPanel* header_slot = nullptr;
  ui::TextBlock* version_text = nullptr;
  ui::TextBlock* installed_summary = nullptr;
  ui::Button* update_button = nullptr;
  std::string update_url;
  std::vector<std::string> update_dependencies;
  ui::TextBlock* status_text = nullptr;
  ui::TextBlock* status_side_text = nullptr;
  ui::Grid* setup_root = nullptr;
  ui::StackPanel* setup_step_row = nullptr;
  ui::TextBlock* setup_title = nullptr;
  ui::StackPanel* setup_body = nullptr;
  ui::Button* setup_back_button = nullptr;
  ui::Button* setup_next_button = nullptr;
  ui::Button* setup_skip_button = nullptr;
  ui::TextBlock* setup_hint = nullptr;
  std::int32_t setup_step = -1;
  // My builds, Browse, Account, Settings, downloads, friends, the engine host and
  // the game page: their members are added by the parts that build them.
  std::int32_t season_index = 0;
  bool remove_dialog_open = false;
  std::string after_play = "stay";
  bool bots_on = true;
  ui::Grid* game_page = nullptr;
  ui::Border* friends_panel = nullptr;
  bool online_joining = false;
  ui::Grid* end_overlay = nullptr;
  bool engine_running = false;
  bool roblox_running = false;
  bool in_game = false;
  bool paused = false;
  bool menu_was_down = false;
  std::int64_t last_counter = 0;
  std::uint64_t frame_count = 0;

 private:
  // Hooks to operations of later parts: each does nothing until its part exists.
  void render_library() {}
  void render_browse() {}
  void show_user() {}
  void load_compat() {}
  void check_for_update() {}
  void cancel_join() {}
  void close_game() {}
  void leave_game() {}
  void set_paused(bool on) { paused = on; }
  int count_installed() const;
  std::unique_ptr<ui::Element> build_empty_page();

  Platform platform_;
  LauncherConfig config_;
};

}  // namespace tavorin::launcher
