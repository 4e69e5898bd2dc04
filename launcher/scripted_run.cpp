/*
 * Drives the launcher by pressing its own visible buttons, and writes pictures along the way. The
 * step list is parsed first; run() then takes the steps in order and stops at the first that
 * fails. Two loops move things on: pump_until() waits in real time for downloads and the start of
 * the game, while frames_until() drives the running engine frame by frame. attach() must be called
 * before the App is built from the Platform, and this object must outlive that App, because the
 * platform's functions capture it.
 */
#include "launcher/scripted_run.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "launcher/game/hud.hpp"

namespace tavorin::launcher {
namespace {

using namespace std::chrono_literals;

// The launcher's clock advances by this exact step per frame however long the frame took, so game
// time does not depend on the machine's speed. frame_period below only paces the frames in real
// time.
constexpr double frame_seconds = 1.0 / 60;
constexpr auto frame_period = std::chrono::microseconds(16667);
constexpr auto pump_period = 5ms;

// The first element under `root`, visible all the way down, for which `match` holds.
template <class Match>
ui::Element* find_visible(ui::Element* root, const Match& match) {
  // A hidden element cuts off everything under it, so a button on a page that is not shown is not
  // found, just as a player could not press it.
  if (!root || !root->is_visible()) return nullptr;
  if (match(*root)) return root;
  for (const auto& child : root->children()) {
    if (ui::Element* found = find_visible(child.get(), match)) return found;
  }
  return nullptr;
}

// The whole text must match, so a card for "1.8.1" is not taken for "1.8".
bool shows_text(ui::Element& element, const std::string& text) {
  return find_visible(&element, [&](ui::Element& e) {
           auto* block = dynamic_cast<ui::TextBlock*>(&e);
           return block && block->text == text;
         }) != nullptr;
}

bool shows_text_starting(ui::Element& element, const std::string& start) {
  return find_visible(&element, [&](ui::Element& e) {
           auto* block = dynamic_cast<ui::TextBlock*>(&e);
           return block && block->text.rfind(start, 0) == 0;
         }) != nullptr;
}

// The child of `list` (a card or a row) that shows `text`.
ui::Element* entry_showing(ui::Element* list, const std::string& text) {
  if (!list) return nullptr;
  for (const auto& child : list->children()) {
    if (child->is_visible() && shows_text(*child, text)) return child.get();
  }
  return nullptr;
}

// The Browse card of a build: its version, and the line of its release date (two
// catalogue entries may share a version name).
ui::Element* browse_card_of(ui::Element* list, const Build& build) {
  if (!list) return nullptr;
  for (const auto& child : list->children()) {
    if (child->is_visible() && shows_text(*child, build.version_name) &&
        shows_text_starting(*child, build.release_date)) {
      return child.get();
    }
  }
  return nullptr;
}

// Adds up the regular files directly in the folder, without going into subfolders. A folder that
// does not exist gives 0, because the iterator built with an error code is then the end iterator;
// download() relies on this for a build that was never started.
std::uint64_t folder_bytes(const std::filesystem::path& folder) {
  std::uint64_t total = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.is_regular_file(error)) total += entry.file_size(error);
  }
  return total;
}

}  // namespace

Result<std::vector<ScriptStep>> parse_script_steps(const std::string& text) {
  std::vector<ScriptStep> steps;
  std::size_t start = 0;
  // The comparison includes the end of the text, so an empty last name is seen and refused:
  // "play," fails on "". For "download,play" the names end at 8 and 13, start becomes 14, and the
  // loop stops.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string name = text.substr(start, end - start);
    if (name == "account") {
      steps.push_back(ScriptStep::account);
    } else if (name == "download-stop") {
      steps.push_back(ScriptStep::download_stop);
    } else if (name == "download") {
      steps.push_back(ScriptStep::download);
    } else if (name == "play") {
      steps.push_back(ScriptStep::play);
    } else {
      return fail("unknown step \"" + name + "\" (the steps are account, download-stop, download and play)");
    }
    start = end + 1;
  }
  return steps;
}

void ScriptedRun::attach(Platform& platform) {
  platform.monotonic_seconds = [this] { return clock_; };
  platform.read_gamepad = [this] { return pad_; };
  // frames_until() calls drive_frame() itself, so the frames have to come from there and nowhere
  // else.
  platform.host_drives_frames = true;
}

// Returns the process's exit code: 0 when all steps succeeded, 1 otherwise.
int ScriptedRun::run(App& app, ui::Window& window, services::EventLoop& loop) {
  app_ = &app;
  window_ = &window;
  loop_ = &loop;
  // Remembered because draw_small() may shrink the window between pictures; shot() brings it back
  // to this size.
  picture_size_ = window.size();
  std::error_code error;
  std::filesystem::create_directories(options_.frames, error);
  if (error) {
    say("the pictures' folder could not be made: " + error.message());
    return 1;
  }
  for (ScriptStep step : options_.steps) {
    bool done = false;
    switch (step) {
      case ScriptStep::account: done = account(); break;
      case ScriptStep::download_stop: done = download_stop(); break;
      case ScriptStep::download: done = download(); break;
      case ScriptStep::play: done = play(); break;
    }
    if (!done) {
      say("stopped; the status line says: " + app.status_text->text);
      return 1;
    }
  }
  return 0;
}

// Only checks the sign-in and does not make one. main() has already waited for a sign-in in flight
// before the script runs.
bool ScriptedRun::account() {
  app_->show_page(2);
  if (!app_->signed_in()) {
    say("not signed in");
    return false;
  }
  say("signed in as " + app_->state.user_name);
  return shot("launcher-account.png");
}

bool ScriptedRun::download_stop() {
  auto build = the_build();
  if (!build) return false;
  app_->select_game(build->game_kind);
  app_->show_page(1);
  if (!press(browse_card_of(app_->browse_page->browse_list, *build), "Download")) return false;
  // The wait also ends when the job is over, so the job's id is looked at afterwards to tell "a
  // fifth is here" from a download that finished or failed early.
  pump_until([this] { return download_reached(0.2); }, 120);
  if (app_->download_job->build_id.empty()) {
    say("the download ended before it could be stopped: " + app_->status_text->text);
    return false;
  }
  if (!shot("launcher-download.png")) return false;
  pump_until([this] { return download_reached(0.4); }, 120);
  if (!press(browse_card_of(app_->browse_page->browse_list, *build), "Cancel")) return false;
  // Cancelling takes some passes of the loop. The bytes are counted only once the job's id is
  // empty, when the job is over.
  pump_until([this] { return app_->download_job->build_id.empty(); }, 60);
  const std::uint64_t kept = folder_bytes(app_->builds_folder() / build->id);
  say("stopped with " + std::to_string(kept) + " bytes in the build's folder");
  // The message is compared whole, so rewording it in the App makes this step fail.
  if (app_->status_text->text != "Download cancelled. Download again to continue where it stopped." ||
      app_->is_installed(build->id)) {
    say("the download did not stop as cancelled");
    return false;
  }
  return shot("launcher-download-stopped.png");
}

// Downloads the build to its end and proves that nothing already on disk was fetched again. It
// works with or without a download-stop step before it.
bool ScriptedRun::download() {
  auto build = the_build();
  if (!build) return false;
  const std::filesystem::path folder = app_->builds_folder() / build->id;
  // Must be read before the button is pressed, or newly fetched bytes would count as kept.
  const std::uint64_t kept = folder_bytes(folder);
  app_->select_game(build->game_kind);
  app_->show_page(1);
  // Drops the transfers noted during an earlier step, so that only this download's bytes are
  // summed.
  transfers_.clear();
  const char* label = app_->download_job->failed_id == build->id ? "Retry" : "Download";
  if (!press(browse_card_of(app_->browse_page->browse_list, *build), label)) return false;
  pump_until([this] { return download_reached(0.75); }, 120);
  if (!shot("launcher-download-resumed.png")) return false;
  pump_until([this] { return app_->download_job->build_id.empty(); }, 300);
  if (!app_->is_installed(build->id)) {
    say("the build was not installed: " + app_->status_text->text);
    return false;
  }
  std::uint64_t fetched = 0;
  for (const auto& transfer : transfers_) fetched += transfer->bytes_fetched();
  const std::uint64_t whole = folder_bytes(folder);
  // With 300 bytes kept and 1000 in the finished folder, 700 were needed; if 750 were fetched, 50
  // came twice and the step fails. The std::min calls keep the unsigned subtractions from wrapping
  // below zero.
  const std::uint64_t needed = whole - std::min(whole, kept);
  const std::uint64_t again = fetched - std::min(fetched, needed);
  say("the download continued where it stopped: " + std::to_string(kept) + " bytes were already here, " +
      std::to_string(fetched) + " fetched now, " + std::to_string(again) + " of them fetched again");
  say(app_->status_text->text);
  if (again != 0) return false;
  app_->show_page(0);
  return shot("launcher-installed.png");
}

// Goes through a whole game: start, lobby, match, bus jump, walking, pause, return to the lobby
// and close. Each stage waits for the state that the next one needs, so the order cannot be
// changed.
bool ScriptedRun::play() {
  auto build = the_build();
  if (!build) return false;
  app_->select_game(build->game_kind);
  app_->show_page(0);
  if (!press(entry_showing(app_->library_page->library_list, build->title), "Play")) return false;
  // The start waits a moment for its folder, then starts the engine on this thread.
  const GamePage& game = *app_->game;
  // A failed start ends the wait too, through a notice or the return of the launcher's shell,
  // instead of using up the full 120 seconds.
  pump_until([&] { return game.engine_running || !game.game_notice->text.empty() || app_->shell_grid->is_visible(); },
             120);
  if (!app_->game->engine_running) {
    say("the game did not start: " + app_->status_text->text + " " + app_->game->game_notice->text);
    shot("launcher-start-failed.png");
    return false;
  }
  if (!shot("launcher-page.png")) return false;
  // From here on the engine runs and needs its frames driven, so waiting is done with
  // frames_until() instead of pump_until().
  if (!frames_until([this] { return !app_->game->loading_panel->is_visible(); }, 60)) {
    say("the engine's lobby did not get ready");
    return false;
  }
  frames(0.5);  // the lobby settles under the screen
  if (!shot("launcher-lobby.png")) return false;

  // The search is limited to the lobby screen because the library's entries have a "Play" button
  // as well.
  if (!press(app_->game->lobby_screen, "Play")) return false;
  // Online when signed in: the join is watched every sixth frame and falls back to a
  // match against bots when the server refuses or stays silent.
  if (!frames_until([this] { return app_->game->in_game; }, 20)) {
    say("no match started: " + app_->game->game_notice->text);
    return false;
  }
  say("in a match" + (app_->game->game_notice->text.empty() ? std::string() : ": " + app_->game->game_notice->text));
  if (!frames_until([this] { return phase() == "bus"; }, 15)) {
    say("the battle bus did not come");
    return false;
  }
  GamepadReading jump;
  jump.buttons = gamepad_buttons::a;
  // The button is held for three frames and then the pad is taken away. The game sees this through
  // the read_gamepad function set in attach().
  pad_ = jump;
  frames(3 * frame_seconds);
  pad_.reset();
  if (!frames_until([this] { return phase() != "bus"; }, 2)) {
    say("the jump from the bus did not happen");
    return false;
  }
  GamepadReading forward;
  forward.left_y = 1.0;
  // The stick stays forward during the match and its picture, until the Menu reading replaces it.
  pad_ = forward;
  frames(options_.match_seconds);
  say("the HUD shows \"" + app_->game->hud_players_text->text + "\" and \"" + app_->game->hud_storm_text->text + "\"");
  if (app_->game->hud_players_text->text.empty() || app_->game->hud_storm_text->text.empty()) return false;
  if (!shot("launcher-match.png")) return false;

  GamepadReading menu;
  menu.buttons = gamepad_buttons::menu;
  pad_ = menu;
  frames(frame_seconds);
  // Read after a single frame, then checked again after the button was held and released: a pause
  // that toggled on every frame of a held Menu would be caught.
  const bool paused = app_->game->paused;
  frames(10 * frame_seconds);  // Menu held: the pause stays
  pad_.reset();
  frames(2 * frame_seconds);
  if (!paused || !app_->game->paused || !app_->game->pause_panel->is_visible()) {
    say("Menu did not pause the match");
    return false;
  }
  if (!shot("launcher-paused.png")) return false;

  if (!press(app_->game->pause_panel, "Return to lobby")) return false;
  frames(0.5);
  if (app_->game->in_game || !app_->game->lobby_screen->is_visible()) {
    say("the match did not return to the lobby");
    return false;
  }
  if (!shot("launcher-back-in-lobby.png")) return false;

  window_->request_back();  // Back on the lobby screen closes the game
  loop_->run_once(services::Clock::now());
  say(app_->status_text->text);
  if (app_->game->engine_running || app_->status_text->text != "The game closed.") return false;
  return shot("launcher-closed.png");
}

std::optional<Build> ScriptedRun::the_build() {
  auto build = app_->find_build(options_.build_id);
  if (!build) say("no build " + options_.build_id + " in the catalogue");
  return build;
}

// A null root is allowed and ends in the same "no button" message, so callers can pass a failed
// card lookup straight in. The label must match exactly, and the first visible match is the one
// taken, even if it is disabled.
bool ScriptedRun::press(ui::Element* root, const std::string& label) {
  ui::Element* found = find_visible(root, [&](ui::Element& e) {
    auto* button = dynamic_cast<ui::Button*>(&e);
    return button && button->content_text() == label;
  });
  auto* button = static_cast<ui::Button*>(found);
  if (!button || !button->is_enabled_in_tree()) {
    say("no button \"" + label + "\" to press");
    return false;
  }
  say("pressing \"" + label + "\"");
  window_->update_layout();
  button->invoke();
  // One pass lets the work begun by the press get going, and the note right after it catches a
  // transfer that has just been created.
  loop_->run_once(services::Clock::now());
  note_transfer();
  return true;
}

// Writes the window at the picture size, then shrinks it again through draw_small(). The size is
// restored and laid out first, so pictures do not depend on what happened between them.
bool ScriptedRun::shot(const char* name) {
  if (!(window_->size() == picture_size_)) {
    window_->resize(picture_size_);
    window_->update_layout();
    // One frame at the picture's size, so the engine's pixels under the page are its own.
    if (app_->game->engine_running) frames(frame_seconds);
  }
  window_->update_layout();
  const std::filesystem::path file = options_.frames / name;
  auto written = window_->write_png(file);
  if (!written) {
    say(written.error());
    return false;
  }
  say("wrote " + file.string());
  draw_small();
  return true;
}

void ScriptedRun::draw_small() {
  const ui::Size small = options_.between_pictures;
  // Shrinks only while the engine runs; a width or height of zero or less turns it off.
  if (!app_->game->engine_running || small.width <= 0 || small.height <= 0) return;
  window_->resize(small);
  window_->update_layout();
}

void ScriptedRun::say(const std::string& text) {
  std::printf("TavorinXbox: %s\n", text.c_str());
  // Flushed at once, because output to a pipe or file is otherwise held back and progress would
  // appear late.
  std::fflush(stdout);
}

// Tests the condition before the first pass, so one that already holds returns at once. The limit
// is real time, and clock_ does not move here. False means the time ran out.
template <class Done>
bool ScriptedRun::pump_until(Done done, double limit_seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    loop_->run_once(services::Clock::now());
    note_transfer();
    std::this_thread::sleep_for(pump_period);
  }
  return true;
}

template <class Done>
bool ScriptedRun::frames_until(Done done, double limit_seconds) {
  // Half a frame is added because the cast cuts off: three frames given as 3 * frame_seconds could
  // come out just under 3 and lose one.
  const int count = static_cast<int>(limit_seconds * 60 + 0.5);
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    // An engine that has stopped ends the wait at once, since there are no more frames to drive.
    if (!app_->game->engine_running) return false;
    app_->game->drive_frame();
    clock_ += frame_seconds;
    loop_->run_once(services::Clock::now());
    note_frame();
    // Tested after the frame and the loop's pass, so the condition sees what both of them changed.
    if (done()) return true;
    next += frame_period;
    const auto now = std::chrono::steady_clock::now();
    if (next > now) {
      std::this_thread::sleep_until(next);
    } else {
      next = now;  // a slow frame is not made up by a burst of fast ones
    }
  }
  // Also gives an answer when the limit rounds to no frames at all.
  return done();
}

void ScriptedRun::note_frame() {
  // Every 300 frames (5 s of the launcher's clock), how long they took to draw.
  const auto now = std::chrono::steady_clock::now();
  if (frames_driven_ == 0) frames_began_ = now;
  if (++frames_driven_ % 300 != 0) return;
  const double seconds = std::chrono::duration<double>(now - frames_began_).count();
  char line[96];
  std::snprintf(line, sizeof line, "%llu frames driven; the last 300 took %.1f s",
                static_cast<unsigned long long>(frames_driven_), seconds);
  say(line);
  frames_began_ = now;
}

// Runs a fixed stretch of game time: 0.5 gives 30 frames. It ends sooner if the engine stops.
void ScriptedRun::frames(double seconds) {
  frames_until([] { return false; }, seconds);
}

// Asks the engine for its HUD state; an answer that is no object, or has no text under "phase",
// gives an empty string.
std::string ScriptedRun::phase() {
  auto hud = parse_object(app_->game->query_engine("hud"));
  if (!hud) return {};
  auto it = hud->find("phase");
  return it != hud->end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool ScriptedRun::download_reached(double fraction) const {
  const DownloadJob& job = *app_->download_job;
  const std::uint64_t done = job.done_bytes + job.file_bytes;
  // Both totals are 0 until sizes are known, and the check for total > 0 below keeps 0 of 0 from
  // counting as reached. With 400 of 2000 bytes, a fraction of 0.2 holds.
  const std::uint64_t total = job.total_bytes + job.file_total;
  return app_->download_job->build_id.empty() ||
         (total > 0 && static_cast<double>(done) >= fraction * static_cast<double>(total));
}

void ScriptedRun::note_transfer() {
  // Every transfer of the job is the App's current one for at least one pass of the
  // loop (its outcome arrives in a later pass), so none is missed here.
  auto current = app_->download_job->transfer;
  // The same transfer is seen on many passes; adding it twice would double its bytes in
  // download()'s sum.
  if (current && std::find(transfers_.begin(), transfers_.end(), current) == transfers_.end()) {
    transfers_.push_back(current);
  }
}

}  // namespace tavorin::launcher
