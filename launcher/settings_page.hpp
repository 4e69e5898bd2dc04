#pragma once
// The Settings page (page 3): the Launcher tab (what happens after Play), the
// Fortnite tab (the account's gameplay options and the bots of local matches) and the
// Roblox tab (a note). It shows and changes the launcher's own settings, keeps the
// account's gameplay options in step with the account service (options changed while
// signed out wait in the local settings for the next sign-in), and synchronises the
// three bot values with the account after a short pause in the player's changes.
//
// Everything runs on the UI thread. Requests go out through the account service's
// authed request and answer there too; an answer that belongs to an earlier request
// or to another account than the one signed in now is dropped. The requests on the
// account's gameplay document (the bot push and load, the options save) go out one at
// a time, in the order the player made the changes, so the account ends with the
// player's newest values whatever order the answers would have come back in.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/game_options.hpp"
#include "launcher/launcher_settings.hpp"
#include "services/event_loop.hpp"
#include "services/settings.hpp"
#include "services/task.hpp"
#include "services/timer.hpp"
#include "ui/controls.hpp"
#include "ui/panels.hpp"
#include "ui/visuals.hpp"

namespace tavorin::launcher {

class App;

// One request to a path of the account service with the session's token; `done`
// runs on the UI thread with the answer object ("_status" 0 without an answer).
using AuthedRequest = std::function<void(std::string_view method, std::string path, std::optional<Json> body,
                                         std::function<void(Json)> done)>;

// The debounce pause before the bot values are pushed.
inline constexpr std::chrono::milliseconds bot_sync_delay{1200};

// The requests on the account's gameplay document, in the order they are sent.
enum class GameplayRequest { bot_load, bot_push, options_save };

class SettingsPage {
 public:
  struct Choice {
    std::string label;
    Json value;
  };
  // The Fortnite tab's column that the option sections are appended to.
  using Flow = ui::StackPanel;

  SettingsPage(App& app, services::EventLoop& loop, services::LocalSettings& store, AuthedRequest request);
  SettingsPage(const SettingsPage&) = delete;
  SettingsPage& operator=(const SettingsPage&) = delete;

  // The page root, built once.
  std::unique_ptr<ui::Element> build_settings();

  // The launcher settings store. A failed save keeps the values for this run and
  // gives the store's failure.
  void load_launcher_settings();
  Status save_launcher_settings();
  LauncherSettingsValues launcher_values() const;

  // The page.
  std::unique_ptr<ui::StackPanel> slider_row(std::string label, std::unique_ptr<ui::Slider> slider,
                                             ui::TextBlock*& value_text);
  static std::unique_ptr<ui::Button> make_choice_button(std::string label, bool selected);
  void refresh_launcher_settings();
  void refresh_slider_texts();
  void show_settings_tab(int index);
  void set_after_play(const std::string& value);
  void set_bots_on(bool on);
  void sync_bot_settings(bool push);

  // The gameplay options.
  void set_option(const std::string& key, Json value);
  void save_game_options();
  void load_game_options();
  void refresh_options();
  std::unique_ptr<ui::StackPanel> choice_row(const std::string& key, std::vector<Choice> choices);
  void shown_when(ui::Element& element, std::function<bool()> predicate);
  double option_number(const std::string& key, double fallback) const {
    return launcher::option_number(game_settings, key, fallback);
  }
  std::string option_string(const std::string& key) const { return launcher::option_string(game_settings, key); }

  // The option sections (option_sections.cpp).
  void cosmetics_settings(Flow& flow);
  void account_settings(Flow& flow);
  void set_custom_vbucks();
  void set_winterfest_delivery(int count);
  void commit_winterfest_start();
  void start_winterfest_today();
  void show_winterfest_status();

  // The session's changes, told by the account page.
  void on_signed_in();
  void on_signed_out();

  bool signed_in() const;

  // Members, in the order of the page's member table.
  std::vector<ui::Button*> settings_tab_buttons;
  std::vector<ui::Element*> settings_tab_panels;
  std::int32_t settings_tab = 0;
  ui::TextBlock* after_play_text = nullptr;
  std::vector<ui::Button*> after_play_buttons;
  ui::StackPanel* friends_play_panel = nullptr;
  std::vector<ui::Button*> bots_switch_buttons;
  ui::Element* bot_count_row = nullptr;
  ui::Slider* sensitivity_slider = nullptr;
  ui::Slider* view_distance_slider = nullptr;
  ui::Slider* bot_count_slider = nullptr;
  ui::Slider* bot_difficulty_slider = nullptr;
  ui::TextBlock* sensitivity_value_text = nullptr;
  ui::TextBlock* view_distance_value_text = nullptr;
  ui::TextBlock* bot_count_value_text = nullptr;
  ui::TextBlock* bot_difficulty_value_text = nullptr;
  ui::Button* invert_off_button = nullptr;
  ui::Button* invert_on_button = nullptr;
  std::vector<ui::Button*> bot_sync_buttons;
  services::DispatcherTimer bot_sync_timer;
  bool applying_remote_bots = false;
  bool bot_sync_busy = false;
  std::string bot_sync_user;
  GameSettings game_settings;
  bool settings_pending_sync = false;
  std::vector<std::function<void()>> option_refreshers;

  // The option controls that are not choice rows.
  ui::TextBox* vbucks_amount_box = nullptr;
  std::vector<ui::Button*> winterfest_delivery_buttons;
  ui::TextBox* winterfest_start_box = nullptr;
  ui::TextBlock* winterfest_status_text = nullptr;

  // The account the held options document came from (empty: none yet), and the
  // newest options request, whose answer alone is applied.
  std::string game_settings_owner;
  std::uint64_t options_request_serial = 0;
  // Counts the bot answers kept in the held document: an options answer to a request
  // sent before the newest of them carries older bot values, which it must not bring back.
  std::uint64_t bot_values_serial = 0;
  // Counts the player's own changes of the bot values: an answer to a request sent
  // before the newest change holds older values than the page.
  std::uint64_t bot_change_serial = 0;
  // The gameplay requests waiting to be sent, and the one on its way with the session
  // it was sent in (each sign-out begins another).
  std::deque<GameplayRequest> gameplay_queue;
  std::optional<GameplayRequest> gameplay_running;
  std::uint64_t gameplay_running_session = 0;
  std::uint64_t gameplay_session = 0;
  // Why the last write of the launcher settings failed (none: it was written).
  std::optional<std::string> local_save_failure;

 private:
  std::unique_ptr<ui::Element> build_launcher_tab();
  std::unique_ptr<ui::Element> build_fortnite_tab(std::unique_ptr<ui::Slider> bot_count,
                                                  std::unique_ptr<ui::Slider> bot_difficulty);
  std::unique_ptr<ui::Element> build_roblox_tab();
  std::unique_ptr<ui::Slider> make_holder(const HolderRange& range);
  void on_slider_changed(ui::Slider& slider);
  void commit_options();
  void queue_gameplay_request(GameplayRequest request);
  void send_next_gameplay_request();
  bool gameplay_request_pending(GameplayRequest request) const;
  void send_bot_request(bool push);
  void send_options_save();
  void finish_options_save(Json answer, std::uint64_t serial, const std::string& asked_for, std::uint64_t bot_serial);
  void apply_bot_answer(const Json& answer, const std::string& asked_for, std::uint64_t session,
                        std::uint64_t change_when_sent);
  void report_local_save(const Status& saved);
  void keep_account_bot_values(const Json& answer);
  void adopt_options_answer(Json answer, std::uint64_t bot_serial_when_sent);
  // Options changed while signed out live in the local settings with their pending
  // mark until a sign-in sends them: written at each such change, read back at start,
  // and taken away when they are sent or dropped.
  Status keep_pending_options();
  void end_pending_options();
  void restore_pending_options();
  void ensure_game_settings();
  const std::string& user_name() const;
  void status(const std::string& text);

  App& app_;
  services::LocalSettings& store_;
  // The look rows are built but not placed on the page; they live here.
  std::unique_ptr<ui::StackPanel> unplaced_rows_;
  AuthedRequest request_;
  // The answers still to come to this page's requests.
  services::TaskOwner tasks_;
};

}  // namespace tavorin::launcher
