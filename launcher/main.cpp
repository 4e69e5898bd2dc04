// TavorinXbox: the launcher. In a window where a display exists; with --headless it
// draws one page into a PNG and exits.
//
//   TavorinXbox [--headless] [--screenshot OUT.png] [--page N] [--setup]
//               [--local-folder DIR] [--size WxH]
//
// --screenshot without --headless shows the window, reads it back from the window
// system into OUT.png and exits. --setup opens the first-run guide at its first step.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "launcher/app.hpp"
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
};

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "TavorinXbox: %s\nusage: TavorinXbox [--headless] [--screenshot OUT.png] [--page N] [--setup] "
               "[--local-folder DIR] [--size WxH]\n", why.c_str());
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
  if (o.headless && o.screenshot.empty()) usage("--headless needs --screenshot OUT.png");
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

  if (options.headless) {
    auto written = window.write_png(options.screenshot);
    if (!written) {
      std::fprintf(stderr, "TavorinXbox: %s\n", written.error().c_str());
      return 1;
    }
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
