// TavorinXbox: the launcher. In a window where a display exists; with --headless it
// draws one page into a PNG and exits.
//
//   TavorinXbox [--headless] [--screenshot OUT.png] [--page N] [--setup]
//               [--local-folder DIR] [--size WxH] [--trust CA.pem] [--create-account NAME]
//               [--play BUILD --frames DIR]
//
// --play with --headless plays a build of the local folder as a player would, scripted
// (the lobby, a solo match with the stick held forward, pause, back to the lobby,
// close), and writes launcher-*.png into the --frames folder at each step.
//
// --screenshot without --headless shows the window, reads it back from the window
// system into OUT.png and exits. --setup opens the first-run guide at its first step.
// --trust adds a PEM file of trust anchors for a private deployment of the services
// (a test authority on loopback). The stored sign-in lives in the local folder.
// --create-account fills the Account page's form when the launcher comes up signed
// out, with the password from the environment variable TAVORIN_PASSWORD (never from
// the command line, which every user of the machine can read), and presses Create
// account. A headless run waits for sign-ins in flight before it draws.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <chrono>
#include <thread>

#include "launcher/app.hpp"
#include "launcher/gamepad.hpp"
#include "services/http/http.hpp"
#include "services/package_files.hpp"
#include "ui/window_system.hpp"

namespace {

using namespace tavorin;

struct Options {
  bool headless = false;
  std::string screenshot;
  int page = 0;
  bool setup = false;
  std::filesystem::path local_folder;
  double width = 1920, height = 1080;
  std::string play;
  std::filesystem::path frames;
  std::string trust;
  std::string create_account;
};

// How long a headless run waits for the account service before it draws anyway.
constexpr auto sign_in_wait = std::chrono::seconds(15);

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "TavorinXbox: %s\nusage: TavorinXbox [--headless] [--screenshot OUT.png] [--page N] [--setup] "
               "[--local-folder DIR] [--size WxH] [--trust CA.pem] [--create-account NAME]\n", why.c_str());
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--headless") {
      o.headless = true;
    } else if (a == "--screenshot") {
      o.screenshot = value();
    } else if (a == "--page") {
      std::string v = value();
      if (v.size() != 1 || v[0] < '0' || v[0] > '3') usage("the page must be 0, 1, 2 or 3");
      o.page = v[0] - '0';
    } else if (a == "--setup") {
      o.setup = true;
    } else if (a == "--play") {
      o.play = value();
    } else if (a == "--frames") {
      o.frames = value();
    } else if (a == "--create-account") {
      o.create_account = value();
    } else if (a == "--trust") {
      o.trust = value();
    } else if (a == "--local-folder") {
      o.local_folder = value();
    } else if (a == "--size") {
      int w = 0, h = 0;
      std::string v = value();
      if (std::sscanf(v.c_str(), "%dx%d", &w, &h) != 2 || w < 64 || h < 64 || w > 7680 || h > 4320) {
        usage("the size must be WxH between 64x64 and 7680x4320");
      }
      o.width = w;
      o.height = h;
    } else {
      usage("unknown option " + a);
    }
  }
  if (!o.play.empty() && (!o.headless || o.frames.empty())) usage("--play needs --headless and --frames DIR");
  if (o.headless && o.screenshot.empty() && o.play.empty()) usage("--headless needs --screenshot OUT.png");
  return o;
}

// The application's local folder: the settings and, later, the builds.
std::filesystem::path default_local_folder() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return std::filesystem::path(data) / "tavorin";
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / ".local" / "share" / "tavorin";
  }
  return std::filesystem::current_path() / "tavorin-local";
}

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The scripted play-through of --play: frames at 60 Hz in real time (the engine
// streams on its own threads), a screenshot at each step.
class PlayScript {
 public:
  PlayScript(launcher::App& app, ui::Window& window, services::EventLoop& loop, std::filesystem::path frames,
             std::optional<launcher::GamepadReading>& pad)
      : app_(app), window_(window), loop_(loop), frames_(std::move(frames)), pad_(pad) {}

  int run(const std::string& build) {
    std::filesystem::create_directories(frames_);
    if (!shot("launcher-page.png")) return 1;
    services::start_detached(app_.play_build(build));
    for (int i = 0; i < 20 && !app_.engine_running && app_.game_page->is_visible() &&
                    app_.game_notice->text.empty();
         ++i) {
      loop_.run_once(services::Clock::now());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!app_.engine_running) {
      say("the game did not start: " + app_.status_text->text + " " + app_.game_notice->text);
      shot("launcher-start-failed.png");
      return 1;
    }
    if (!frames_until([&] { return !app_.loading_panel->is_visible(); }, 60)) {
      say("the engine's lobby did not get ready: " + app_.status_text->text);
      return 1;
    }
    frames(1.0);  // the lobby settles under the screen
    if (!shot("launcher-lobby.png")) return 1;

    app_.play_button->invoke();
    loop_.run_once(services::Clock::now());
    if (!app_.in_game) {
      // The engine's refusal is shown on the notice line and the lobby stays, as for a
      // player; the run goes on to closing the game.
      say("the solo match did not start: " + app_.game_notice->text);
      if (!shot("launcher-solo-refused.png")) return 1;
      return close();
    }
    say("playing: " + app_.game_notice->text);
    pad_ = launcher::GamepadReading{};
    pad_->left_y = 1.0;  // forward
    frames(30.0);
    if (!shot("launcher-match.png")) return 1;
    frames(30.0);
    pad_->buttons = launcher::gamepad_buttons::menu;
    frames(0.1);
    pad_->buttons = 0;
    frames(0.5);
    if (!app_.paused) say("Menu did not pause the match");
    if (!shot("launcher-paused.png")) return 1;
    app_.leave_game();
    frames(1.0);
    if (!shot("launcher-back-in-lobby.png")) return 1;
    return close();
  }

 private:
  void say(const std::string& text) {
    std::printf("TavorinXbox: %s\n", text.c_str());
    std::fflush(stdout);
  }
  bool shot(const char* name) {
    window_.update_layout();
    auto written = window_.write_png(frames_ / name);
    if (!written) {
      std::fprintf(stderr, "TavorinXbox: %s\n", written.error().c_str());
      return false;
    }
    say(std::string("wrote ") + (frames_ / name).string());
    return true;
  }
  int close() {
    app_.close_game();
    say(app_.status_text->text);
    return shot("launcher-closed.png") ? 0 : 1;
  }
  void frames(double seconds) {
    frames_until([] { return false; }, seconds);
  }
  template <class Done>
  bool frames_until(Done done, double limit) {
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < static_cast<int>(limit * 60); ++i) {
      if (!app_.engine_running) return false;
      app_.drive_frame();
      loop_.run_once(services::Clock::now());
      if (done()) return true;
      next += std::chrono::microseconds(16667);
      std::this_thread::sleep_until(next);
    }
    return false;
  }

  launcher::App& app_;
  ui::Window& window_;
  services::EventLoop& loop_;
  std::filesystem::path frames_;
  std::optional<launcher::GamepadReading>& pad_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  auto install = services::program_folder();
  auto local = options.local_folder.empty() ? default_local_folder() : options.local_folder;

  auto settings = services::LocalSettings::open(local / "settings.json");
  services::LocalSettings fallback;
  if (!settings) std::fprintf(stderr, "TavorinXbox: %s; settings are kept for this run only\n", settings.error().c_str());
  services::LocalSettings& store = settings ? *settings : fallback;

  services::EventLoop loop;
  ui::Window window(services::PackageFiles(install), {options.width, options.height});
  services::UriLauncher links(options.headless ? "" : "xdg-open");
  launcher::Platform platform{window, loop, store, links, install / launcher::config_file_name};
  platform.local_folder = local;
  std::optional<launcher::GamepadReading> scripted_pad;
  std::unique_ptr<launcher::SdlGamepads> gamepads;
  if (!options.play.empty()) {
    platform.read_gamepad = [&scripted_pad] { return scripted_pad; };
    platform.host_drives_frames = true;
    platform.monotonic_seconds = now_seconds;
  } else if (!options.headless) {
    gamepads = std::make_unique<launcher::SdlGamepads>();
    platform.read_gamepad = [&gamepads] { return gamepads->first_reading(); };
  }
  platform.open_vault = services::file_vault_at((local / "credentials.json").string());
  // The one HTTPS client: the download site's documents and the account service's
  // answers come back through it on the UI thread.
  services::HttpOptions http_options;
  http_options.extra_ca_file = options.trust;
  platform.downloader_options.extra_ca_file = options.trust;  // build downloads trust the same anchors
  services::HttpClient http([&loop](std::function<void()> work) { loop.dispatcher().post(std::move(work)); },
                            std::move(http_options));
  platform.make_http_client = [&http](services::PostToUi) {
    // Shared without ownership: `http` outlives the application object.
    return std::shared_ptr<services::HttpClient>(std::shared_ptr<void>(), &http);
  };
  platform.get_url = [&http](std::string url, std::function<void(int, std::string)> done) {
    http.send({"GET", std::move(url)}, [done = std::move(done)](services::HttpAnswer answer) {
      done(answer.failure ? 0 : answer.status, std::move(answer.body));
    });
  };
  launcher::App app(std::move(platform));
  app.OnLaunched("");
  if (store.recovered()) app.set_status("Settings were reset: " + *store.recovered());

  // The start-up task's first steps run before anything is shown.
  loop.run_once(services::Clock::now());
  if (app.launched()) {
    if (options.setup) {
      app.setup_go(0);
    } else {
      app.show_page(options.page);
    }
  }

  if (!options.play.empty()) {
    if (!app.launched()) return 1;
    return PlayScript(app, window, loop, options.frames, scripted_pad).run(options.play);
  }
  if (app.launched() && !options.create_account.empty() && !app.session_values.signed_in()) {
    const char* password = std::getenv("TAVORIN_PASSWORD");
    if (!password) usage("--create-account needs the password in TAVORIN_PASSWORD");
    app.account_user_box->set_text(options.create_account);
    app.account_password_box->set_password(password);
    app.create_account_button->invoke();
  }

  if (options.headless) {
    // The start-up refresh and a form's request answer on this thread.
    const auto deadline = services::Clock::now() + sign_in_wait;
    while ((app.auth_busy || (app.session && app.session->refreshing())) && services::Clock::now() < deadline) {
      loop.run_once(services::Clock::now());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto written = window.write_png(options.screenshot);
    if (!written) {
      std::fprintf(stderr, "TavorinXbox: %s\n", written.error().c_str());
      return 1;
    }
    // The status line is what a headless run has to tell.
    if (app.launched() && !app.status_text->text.empty()) std::printf("%s\n", app.status_text->text.c_str());
    return app.launched() ? 0 : 1;
  }

  auto screen = ui::ScreenWindow::open(window, loop, "Tavorin");
  if (!screen) {
    std::fprintf(stderr, "TavorinXbox: %s (use --headless --screenshot OUT.png without a display)\n",
                 screen.error().c_str());
    return 1;
  }
  if (!options.screenshot.empty()) {
    (*screen)->present();
    auto shot = (*screen)->screenshot();
    if (!shot) {
      std::fprintf(stderr, "TavorinXbox: %s\n", shot.error().c_str());
      return 1;
    }
    auto written = ui::write_png(*shot, options.screenshot);
    if (!written) {
      std::fprintf(stderr, "TavorinXbox: %s\n", written.error().c_str());
      return 1;
    }
    return 0;
  }
  loop.run();
  return 0;
}
