// TavorinXbox: the launcher. In a window where a display exists; with --headless it
// draws one page into a PNG and exits, or runs a script of a player's steps.
//
//   TavorinXbox [--headless] [--screenshot OUT.png] [--page N] [--setup]
//               [--local-folder DIR] [--size WxH] [--trust CA.pem] [--create-account NAME]
//               [--script STEPS --frames DIR [--build ID] [--match-seconds S]]
//
// --script with --headless runs the launcher as a player would, pressing its own
// buttons: STEPS is a comma-separated list of account, download-stop, download and play
// (see scripted_run.hpp), done on the build ID (1.8.1 unless given); a picture of the
// window goes into the --frames folder after each step (launcher-*.png).
//
// --screenshot without --headless shows the window, reads it back from the window
// system into OUT.png and exits. --setup opens the first-run guide at its first step.
// --trust adds a PEM file of trust anchors for a private deployment of the services
// (a test authority on loopback). The stored sign-in lives in the local folder, which
// one launcher uses at a time: a second start on a folder in use says so and exits.
// --create-account fills the Account page's form when the launcher comes up signed
// out, with the password from the environment variable TAVORIN_PASSWORD (never from
// the command line, which every user of the machine can read), and presses Create
// account. A headless run waits for sign-ins in flight before it draws.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "launcher/app.hpp"
#include "launcher/gamepad.hpp"
#include "launcher/scripted_run.hpp"
#include "services/folder_lock.hpp"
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
  std::optional<launcher::ScriptOptions> script;
  std::filesystem::path frames;
  std::string build = "1.8.1";
  double match_seconds = 2;
  std::string trust;
  std::string create_account;
};

// How long a headless run waits for the account service before it draws anyway.
constexpr auto sign_in_wait = std::chrono::seconds(15);

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "TavorinXbox: %s\nusage: TavorinXbox [--headless] [--screenshot OUT.png] [--page N] [--setup] "
               "[--local-folder DIR] [--size WxH] [--trust CA.pem] [--create-account NAME] "
               "[--script STEPS --frames DIR [--build ID] [--match-seconds S]]\n", why.c_str());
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
    } else if (a == "--script") {
      auto steps = launcher::parse_script_steps(value());
      if (!steps) usage(steps.error());
      o.script = launcher::ScriptOptions{};
      o.script->steps = std::move(*steps);
    } else if (a == "--frames") {
      o.frames = value();
    } else if (a == "--build") {
      o.build = value();
    } else if (a == "--match-seconds") {
      std::string v = value();
      char* end = nullptr;
      o.match_seconds = std::strtod(v.c_str(), &end);
      if (v.empty() || *end != '\0' || !(o.match_seconds >= 0 && o.match_seconds <= 600)) {
        usage("the match seconds must be a number from 0 to 600");
      }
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
  if (o.script) {
    if (!o.headless || o.frames.empty()) usage("--script needs --headless and --frames DIR");
    o.script->frames = o.frames;
    o.script->build_id = o.build;
    o.script->match_seconds = o.match_seconds;
  }
  if (o.headless && o.screenshot.empty() && !o.script) usage("--headless needs --screenshot OUT.png or --script");
  return o;
}

// The application's local folder: the settings, the stored sign-in and the builds.
std::filesystem::path default_local_folder() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return std::filesystem::path(data) / "tavorin";
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / ".local" / "share" / "tavorin";
  }
  return std::filesystem::current_path() / "tavorin-local";
}

// A start that cannot go on, said where the player looks: in a window when there is
// one (as the launcher says a failed start), and always on the error output.
void say_start_failure(const std::string& why, const Options& options, const std::filesystem::path& install) {
  std::fprintf(stderr, "TavorinXbox: %s\n", why.c_str());
  if (options.headless || !options.screenshot.empty()) return;
  services::EventLoop loop;
  ui::Window window(services::PackageFiles(install), {options.width, options.height});
  window.set_content(launcher::make_text("Tavorin could not start: " + why, 24, launcher::palette::white));
  auto screen = ui::ScreenWindow::open(window, loop, "Tavorin");
  if (screen) loop.run();  // until the player closes it
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  auto install = services::program_folder();
  auto local = options.local_folder.empty() ? default_local_folder() : options.local_folder;

  // One launcher per local folder: a second one would write its sign-in and settings
  // over the first's and could remove the build it is playing. It leaves the folder as
  // it found it.
  auto folder_lock = services::FolderLock::take(local);
  if (!folder_lock) {
    say_start_failure(folder_lock.error(), options, install);
    return 1;
  }

  // A settings file that cannot be read is left as it is; every change then says that
  // it lasts only for this run.
  auto store = services::LocalSettings::open_or_keep_in_memory(local / "settings.json");
  if (store.unsaved()) {
    std::fprintf(stderr, "TavorinXbox: %s; settings are kept for this run only\n", store.unsaved()->c_str());
  }

  services::EventLoop loop;
  ui::Window window(services::PackageFiles(install), {options.width, options.height});
  services::UriLauncher links(options.headless ? "" : "xdg-open");
  launcher::Platform platform{window, loop, store, links, install / launcher::config_file_name};
  platform.local_folder = local;
  std::unique_ptr<launcher::ScriptedRun> script;
  std::unique_ptr<launcher::SdlGamepads> gamepads;
  if (options.script) {
    script = std::make_unique<launcher::ScriptedRun>(*options.script);
    script->attach(platform);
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
  if (store.unsaved()) app.set_status("Settings are kept until Tavorin closes: " + *store.unsaved());

  // The start-up task's first steps run before anything is shown.
  loop.run_once(services::Clock::now());
  if (app.launched()) {
    if (options.setup) {
      app.setup_guide->setup_go(0);
    } else {
      app.show_page(options.page);
    }
  }

  if (app.launched() && !options.create_account.empty() && !app.state.session_values.signed_in()) {
    const char* password = std::getenv("TAVORIN_PASSWORD");
    if (!password) usage("--create-account needs the password in TAVORIN_PASSWORD");
    app.account_page->account_user_box->set_text(options.create_account);
    app.account_page->account_password_box->set_password(password);
    app.account_page->create_account_button->invoke();
  }

  if (options.headless) {
    // The start-up refresh and a form's request answer on this thread.
    const auto deadline = services::Clock::now() + sign_in_wait;
    while ((app.account_page->auth_busy || (app.state.session && app.state.session->refreshing())) && services::Clock::now() < deadline) {
      loop.run_once(services::Clock::now());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (script) return app.launched() ? script->run(app, window, loop) : 1;
    auto written = window.write_png(options.screenshot);
    if (!written) {
      std::fprintf(stderr, "TavorinXbox: %s\n", written.error().c_str());
      return 1;
    }
    // The status line is what a headless run has to tell.
    if (app.launched() && !app.status_text->text.empty()) std::printf("%s\n", app.status_text->text.c_str());
    return app.launched() ? 0 : 1;
  }

  launcher::leave_ui_thread_graphics_to_engine();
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
