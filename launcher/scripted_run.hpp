#pragma once
// A headless run of the launcher driven as a player drives it: it presses the pages'
// own buttons and the gamepad's, and writes a picture of the window after each step
// into a folder (launcher-*.png). Display frames come 1/60 s apart on the launcher's
// clock, however long one takes to draw, so a slow frame never hands the engine a
// large step; they are paced to at most 60 a second of real time, so the engine's
// loading threads keep up as they would on a console.
//
// The steps, in the order given:
//   account        the Account page, signed in                  launcher-account.png
//   download-stop  Download on Browse, Cancel part-way           launcher-download.png,
//                                                                launcher-download-stopped.png
//   download       Download again: it continues where it        launcher-download-resumed.png,
//                  stopped; the build installed in My builds     launcher-installed.png
//   play           Play in My builds; the lobby screen; Play      launcher-page.png, launcher-lobby.png,
//                  there (online when signed in, else against    launcher-match.png, launcher-paused.png,
//                  bots); the jump from the bus; Menu; "Return   launcher-back-in-lobby.png,
//                  to lobby"; Back                               launcher-closed.png

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "launcher/app.hpp"

namespace tavorin::launcher {

enum class ScriptStep { account, download_stop, download, play };

// "account,download-stop" and the like; refused with the reason when a name is unknown.
Result<std::vector<ScriptStep>> parse_script_steps(const std::string& text);

struct ScriptOptions {
  std::vector<ScriptStep> steps;
  std::filesystem::path frames;  // where the pictures go
  std::string build_id = "1.8.1";
  // Seconds of display frames in the match after the jump, before Menu.
  double match_seconds = 2;
  // The window's size between pictures while the engine runs: a software rasteriser
  // takes seconds over a window-sized frame, so the frames no picture keeps are drawn
  // small. Each picture is drawn at the window's own size. Zero: always that size.
  ui::Size between_pictures{64, 36};
};

class ScriptedRun {
 public:
  explicit ScriptedRun(ScriptOptions options) : options_(std::move(options)) {}
  ScriptedRun(const ScriptedRun&) = delete;
  ScriptedRun& operator=(const ScriptedRun&) = delete;

  // Gives the launcher the run's clock and gamepad and lets the run drive its frames;
  // called on the platform before the App is made.
  void attach(Platform& platform);
  // Runs the steps on the launched App; 0 when each did what its picture shows.
  int run(App& app, ui::Window& window, services::EventLoop& loop);

 private:
  bool account();
  bool download_stop();
  bool download();
  bool play();

  // The build the run works on (saying so when the catalogue lacks it).
  std::optional<Build> the_build();
  bool press(ui::Element* root, const std::string& label);
  bool shot(const char* name);
  // While the engine runs, the window at the small size between pictures.
  void draw_small();
  void say(const std::string& text);
  // The event loop alone, in real time, until `done` or `limit` seconds.
  template <class Done>
  bool pump_until(Done done, double limit_seconds);
  // Display frames until `done` or `limit` seconds of the launcher's clock.
  template <class Done>
  bool frames_until(Done done, double limit_seconds);
  void frames(double seconds);
  // The HUD answer's movement phase ("bus", "skydive", ...), empty outside a match.
  std::string phase();
  // The download job has ended, or its bytes done (as Browse shows them) reached this
  // share of those expected.
  bool download_reached(double fraction) const;
  void note_transfer();
  void note_frame();

  ScriptOptions options_;
  App* app_ = nullptr;
  ui::Window* window_ = nullptr;
  services::EventLoop* loop_ = nullptr;
  double clock_ = 1000.0;
  std::optional<GamepadReading> pad_;
  std::vector<std::shared_ptr<services::DownloadOperation>> transfers_;
  std::uint64_t frames_driven_ = 0;
  ui::Size picture_size_{};  // the window's size when the run began
  std::chrono::steady_clock::time_point frames_began_;
};

}  // namespace tavorin::launcher
