// Playing a build on the game page: starting the engine through its entry points,
// driving its frames, pausing, leaving the match and closing the game. The UI thread
// is the engine's thread: the engine keeps its state per thread, so every call into
// it is made here.

#include <chrono>
#include <cmath>
#include <system_error>

#include <nlohmann/json.hpp>

#include "launcher/app.hpp"
#include "launcher/game/game_page.hpp"
#include "launcher/game/hud.hpp"
#include "launcher/launcher_settings.hpp"
#include "launcher/library.hpp"

namespace tavorin::launcher {

using namespace ui;

GamePage::~GamePage() {
  // The engine presents into this page's panel; the page's timers and tasks end with
  // its task owner right after.
  if (engine_running && engine_entry_points.stop) engine_entry_points.stop();
}

std::int64_t GamePage::now_whole_seconds() const {
  if (platform_.seconds_since_start) return platform_.seconds_since_start();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string GamePage::start_settings_json() const {
  const EngineLookSettings look = engine_look_settings(app_.launcher_values());
  nlohmann::json document;
  document["sensitivity"] = look.sensitivity;
  document["invert_y"] = look.invert_y;
  document["view_distance"] = look.view_distance;
  bool signed_in = !app_.state.user_name.empty() && !app_.state.refresh_token.empty();
  document["name"] = signed_in ? app_.state.user_name : std::string("Player");
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::uint32_t GamePage::panel_pixels(double length) const {
  return launcher::panel_pixels(length, game_panel ? game_panel->window_scale() : 1.0);
}

std::string GamePage::query_engine(const std::string& key) { return launcher::query_engine(engine_entry_points, key); }

std::string GamePage::send_engine_command(const std::string& document) {
  return launcher::send_engine_command(engine_entry_points, document);
}

void GamePage::play_build(std::string build_id) { tasks_.start(start_build(std::move(build_id))); }

services::Task<void> GamePage::start_build(std::string build_id) {
  if (engine_running) co_return;
  std::filesystem::path library = platform_.engine_library;
  if (library.empty()) library = services::program_folder() / engine_library_name;
  if (!bind_engine(engine_entry_points, library)) {
    app_.set_status(missing_engine_text);
    co_return;
  }
  if (!is_build_folder_name(build_id)) co_return;
  bool roblox = false, downloaded = true;
  for (const Build& build : app_.state.builds) {
    if (build.id == build_id) {
      roblox = build.game_kind == 1;
      downloaded = !needs_no_download(build);
      break;
    }
  }
  // Play starts what is installed and never makes a downloaded build's folder: one
  // that has gone since the library was drawn is said, not replaced by an empty one,
  // and its record is forgotten so that Browse offers the download the text speaks of.
  // A build that needs no download has no files to lose; its folder is made.
  std::filesystem::path folder = app_.builds_folder() / build_id;
  if (!downloaded) {
    std::error_code failed;  // a folder that cannot be made is the engine's to report
    std::filesystem::create_directories(folder, failed);
  } else if (app_.build_folder_gone(build_id)) {
    (void)app_.set_installed(build_id, false);
    app_.set_status(build_missing_text(build_id));
    app_.library_page->render_library();
    co_return;
  }
  app_.set_status("Starting " + build_id);
  app_.shell_grid->visibility = Visibility::collapsed;
  game_page->visibility = Visibility::visible;
  loading_panel->visibility = Visibility::visible;
  loading_text->text = (roblox ? "Loading Roblox " : "Loading Fortnite ") + build_id;
  game_notice->text.clear();
  // The page starts black, never on the last picture of an earlier game.
  game_panel->present(Picture{});
  for (Element* layer :
       std::initializer_list<Element*>{lobby_screen, hud_grid, pause_panel, end_panel, game_draw_notice}) {
    layer->visibility = Visibility::collapsed;
  }
  platform_.window.invalidate();
  // A named awaiter: g++ 12 mishandles braced temporaries inside co_await.
  services::ResumeAfter wait{platform_.loop, std::chrono::milliseconds(50)};
  co_await wait;
  if (engine_running) co_return;  // a second Play landed during the wait

  if (!engine_panel) engine_panel = std::make_unique<EnginePanel>();
  platform_.window.update_layout();
  Size size = game_panel->render_size();
  std::uint32_t height = panel_pixels(size.height), width = panel_pixels(size.width);
  std::vector<char> error(1024, 0);
  std::string settings = start_settings_json();
  std::string folder_text = folder.string();
  std::uint32_t result = engine_entry_points.start(engine_panel->native(), width, height, folder_text.c_str(),
                                                   settings.c_str(), error.data(), 1024);
  if (result != 0) {
    error.back() = 0;
    game_notice->text = "The game could not start: " + std::string(error.data());
    loading_panel->visibility = Visibility::collapsed;
    lobby_screen->visibility = Visibility::visible;
    play_button->is_enabled = false;
    platform_.window.invalidate();
    co_return;
  }
  play_button->is_enabled = true;
  engine_running = true;
  roblox_running = roblox;
  in_game = false;
  paused = false;
  frame_count = 0;
  last_counter = 0;
  if (!platform_.host_drives_frames) {
    rendering_token = tasks_.add_timer(std::chrono::microseconds(16667), [this] { drive_frame(); });
  }
  show_draw_notice();
  platform_.window.invalidate();
}

void GamePage::show_draw_notice() {
  // An engine that could not use the display's graphics still runs, on a stand-in
  // that draws nothing: the page says why instead of staying black.
  auto stats = parse_object(query_engine("stats"));
  std::string reason;
  if (stats) {
    if (auto found = stats->find("not_drawing"); found != stats->end() && found->is_string()) {
      reason = found->get<std::string>();
    }
  }
  game_draw_notice->text = reason.empty() ? "" : "The game cannot draw here: " + reason;
  game_draw_notice->visibility = reason.empty() ? Visibility::collapsed : Visibility::visible;
}

void GamePage::drive_frame() {
  if (!engine_running) return;
  follow_window_on_screen();
  double now = platform_.monotonic_seconds
                   ? platform_.monotonic_seconds()
                   : std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  double dt = last_counter != 0 ? now - last_seconds : 0.0;
  last_counter = 1;
  last_seconds = now;

  HostFrameInput input;
  if (auto reading = platform_.read_gamepad()) input = frame_input_from(*reading);
  bool menu = input.buttons[button_menu] > 0.5f;
  if (roblox_running) {
    if (input.buttons[button_view] > 0.5f) {
      close_game();
      return;
    }
  } else {
    if (menu && !menu_was_down && in_game) set_paused(!paused);
    menu_was_down = menu;
    if (paused || !in_game) input.clear();
  }

  std::int32_t result = engine_entry_points.frame(dt, input.axes.data(), input.buttons.data());
  frame_count += 1;
  if (result < 0) {
    std::string text = query_engine("error");
    close_game();
    app_.set_status("The game stopped: " + text);
    return;
  }
  show_engine_frame();
  if (loading_panel->is_visible()) {
    std::string text = query_engine("loading");
    if (result >= 1) {
      loading_panel->visibility = Visibility::collapsed;
      if (!in_game && !roblox_running) {
        lobby_screen->visibility = Visibility::visible;
        play_button->focus(FocusState::programmatic);
      }
    } else if (!text.empty()) {
      loading_text->text = text;
    }
  }
  if (!roblox_running) {
    if (online_joining && frame_count % 6 == 0) poll_online();
    if (in_game && frame_count % 6 == 0) update_hud();
  }
  platform_.window.invalidate();
}

void GamePage::show_engine_frame() {
  if (!engine_panel || !game_panel) return;
  if (!engine_panel->has_new_frame()) return;
  game_panel->present(engine_panel->take_picture());
}

void GamePage::on_game_panel_resized(Size size) {
  if (!engine_running || !engine_entry_points.resize) return;
  engine_entry_points.resize(panel_pixels(size.width), panel_pixels(size.height));
}

void GamePage::set_paused(bool on) {
  if (!in_game) return;
  paused = on;
  send_engine_command(on ? R"({"cmd":"pause","on":true})" : R"({"cmd":"pause","on":false})");
  pause_panel->visibility = on ? Visibility::visible : Visibility::collapsed;
  if (on) resume_button->focus(FocusState::programmatic);
  platform_.window.invalidate();
}

void GamePage::leave_game() {
  send_engine_command(R"({"cmd":"leave"})");
  in_game = false;
  paused = false;
  online_joining = false;
  set_lobby_ready(false);
  game_notice->text.clear();
  hud_grid->visibility = Visibility::collapsed;
  pause_panel->visibility = Visibility::collapsed;
  end_panel->visibility = Visibility::collapsed;
  lobby_screen->visibility = Visibility::visible;
  play_button->focus(FocusState::programmatic);
  platform_.window.invalidate();
}

void GamePage::close_game() {
  if (rendering_token != 0) {
    tasks_.remove_timer(rendering_token);
    rendering_token = 0;
  }
  if (engine_running) engine_entry_points.stop();
  engine_running = false;
  online_joining = false;
  set_lobby_ready(false);
  if (friends_panel) friends_panel->visibility = Visibility::collapsed;
  in_game = false;
  paused = false;
  game_page->visibility = Visibility::collapsed;
  app_.shell_grid->visibility = Visibility::visible;
  app_.show_page(0);
  app_.set_status("The game closed.");
}

}  // namespace tavorin::launcher
