#pragma once
// The game page: the engine's surface with the launcher's layers over it (loading,
// the lobby screen with its friends panel, the HUD, the pause and end panels, the
// notice lines), and the engine host behind it: the engine library's entry points,
// the running engine's state, its frames, and the online join and the match against
// bots that the lobby's Play button starts.
//
// Everything runs on the UI thread, which is also the engine's thread: the engine
// keeps its state per thread, so every call into it is made here. Element members
// point into the window's tree, which owns them; they stay null until built.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/game/engine_host.hpp"
#include "launcher/game/friends.hpp"
#include "launcher/match_address.hpp"
#include "services/event_loop.hpp"
#include "services/task.hpp"
#include "ui/controls.hpp"
#include "ui/panels.hpp"
#include "ui/visuals.hpp"

namespace tavorin::launcher {

class App;
struct Platform;

class GamePage {
 public:
  GamePage(App& app, Platform& platform);
  // Stops an engine still running (it presents into this page's panel).
  ~GamePage();
  GamePage(const GamePage&) = delete;
  GamePage& operator=(const GamePage&) = delete;

  // The engine host (see play.cpp). Play on a build starts the engine on this page;
  // it returns at once and the start goes on by itself.
  void play_build(std::string build_id);
  void drive_frame();
  std::string query_engine(const std::string& key);
  std::string send_engine_command(const std::string& document);
  std::string start_settings_json() const;
  std::uint32_t panel_pixels(double length) const;
  void on_game_panel_resized(ui::Size size);
  void set_paused(bool on);
  void leave_game();
  void close_game();
  // The engine's last presented image, shown on the game panel.
  void show_engine_frame();
  // Keeps the engine's drawing in step with the window: none to speak of while the
  // window is minimised or hidden (the engine still runs its frames), the panel's
  // size again once it shows.
  void follow_window_on_screen();
  // Shows why the engine draws nothing, when it says so (else hides the line).
  void show_draw_notice();

  // The page and its HUD (see game_page.cpp); the page is placed on the window's root.
  ui::Grid* build_game();
  void update_hud();
  void watch_online_connection();

  // The lobby screen and the online join (see lobby_screen.cpp).
  ui::Grid* build_lobby();
  void set_lobby_ready(bool ready);
  void cancel_join();
  MatchAddress resolve_match_url() const;
  void poll_online();
  void request_solo_match(const std::string& notice);
  void toggle_friends_panel(bool show);

  // Friends and presence (see friends.cpp; the lobby screen places the panel and owns
  // its button).
  std::unique_ptr<ui::Border> build_friends_panel();
  void load_friends();
  void friend_action(const std::string& name, const std::string& action);
  void add_friend();
  void render_friends(const std::vector<FriendRow>& rows);
  std::unique_ptr<ui::Grid> friend_line(const FriendRow& row);
  void start_heartbeat();
  void post_presence();

  // Members, in the order of the launcher's member table.
  ui::Grid* game_page = nullptr;
  ui::TextBlock* lobby_player_name = nullptr;
  ui::Border* friends_panel = nullptr;
  ui::StackPanel* friends_list = nullptr;
  ui::TextBox* friend_name_box = nullptr;
  ui::TextBlock* friends_note = nullptr;
  ui::Button* add_friend_button = nullptr;
  std::optional<services::EventLoop::TimerId> presence_timer;
  bool friend_action_busy = false;
  // The rows drawn last.
  std::vector<FriendRow> friend_rows;
  bool online_joining = false;
  std::int64_t join_started_s = 0;
  // An online match is on the game page and its connection has not been seen closed.
  bool watching_connection = false;
  bool engine_running = false;
  bool roblox_running = false;
  bool in_game = false;
  bool paused = false;
  bool menu_was_down = false;
  std::int64_t last_counter = 0;
  std::uint64_t frame_count = 0;
  EngineEntryPoints engine_entry_points;
  std::uint64_t rendering_token = 0;
  std::unique_ptr<EnginePanel> engine_panel;
  double last_seconds = 0;  // the monotonic clock at the previous frame
  // The engine draws into a panel of one pixel while the window is off the screen.
  bool engine_panel_shrunk = false;
  // The page's layers (its root is `game_page`).
  ui::SurfacePanel* game_panel = nullptr;
  ui::StackPanel* loading_panel = nullptr;
  ui::TextBlock* loading_text = nullptr;
  ui::Grid* hud_grid = nullptr;
  ui::TextBlock *hud_health_text = nullptr, *hud_shield_text = nullptr, *hud_weapon_text = nullptr,
                *hud_players_text = nullptr, *hud_storm_text = nullptr, *hud_center_text = nullptr;
  ui::StackPanel* pause_panel = nullptr;
  ui::Button* resume_button = nullptr;
  ui::StackPanel* end_panel = nullptr;
  ui::TextBlock* end_title = nullptr;
  ui::Button* end_lobby_button = nullptr;
  ui::TextBlock* game_notice = nullptr;
  // Over the engine's picture: why the engine draws nothing here, while it cannot.
  ui::TextBlock* game_draw_notice = nullptr;
  // The lobby screen.
  ui::Grid* lobby_screen = nullptr;
  ui::TextBlock* ready_text = nullptr;
  ui::Button* play_button = nullptr;
  ui::TextBlock* play_label = nullptr;
  ui::StackPanel* matchmaking_panel = nullptr;
  ui::TextBlock* matchmaking_text = nullptr;
  ui::Button* friends_button = nullptr;
  ui::TextBlock* friends_count_text = nullptr;

 private:
  // Opens the build's folder, waits a moment, then starts the engine on the panel.
  services::Task<void> start_build(std::string build_id);
  // The lobby's Play: joins the online match (after a refresh when no access token is
  // held), or plays against bots when it cannot.
  services::Task<void> join_online();
  // The name a friend is shown by in the list drawn last (the account name when absent).
  std::string shown_friend_name(const std::string& username) const;
  std::int64_t now_whole_seconds() const;

  App& app_;
  Platform& platform_;
  // The page's running work: the start's wait, the online join's refresh, the frame
  // and presence timers and the service answers still to come.
  services::TaskOwner tasks_;
};

}  // namespace tavorin::launcher
