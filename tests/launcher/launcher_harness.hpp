#pragma once
// A launched App on a headless window of the console's size, with settings in memory
// and links recorded, for the launcher's tests.

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <memory>
#include <string>

#include "launcher/app.hpp"

namespace tavorin::launcher::testing {

// The launcher's install folder, where its build puts the logo and the font.
inline const std::filesystem::path install_folder = TAVORIN_LAUNCHER_INSTALL_FOLDER;

struct LaunchedApp {
  services::EventLoop loop;
  ui::Window window{services::PackageFiles(install_folder), {1920, 1080}};
  services::LocalSettings settings;
  services::UriLauncher links;
  std::unique_ptr<App> app;

  using MakeHttpClient = std::function<std::shared_ptr<services::HttpClient>(services::PostToUi)>;

  // Launches with the given configuration file (none: the defaults) and runs the
  // start-up task's first steps, as the program does before it shows anything.
  // `adjust` fills in what a test needs of the platform (a local folder, a vault,
  // stand-ins).
  explicit LaunchedApp(std::filesystem::path config = {}, MakeHttpClient make_http_client = nullptr,
                       std::function<void(Platform&)> adjust = nullptr,
                       std::function<void(services::LocalSettings&)> arrange_settings = nullptr) {
    if (arrange_settings) arrange_settings(settings);
    Platform platform{window, loop, settings, links, std::move(config)};
    if (make_http_client) platform.make_http_client = std::move(make_http_client);
    if (adjust) adjust(platform);
    app = std::make_unique<App>(std::move(platform));
    app->OnLaunched("");
    loop.run_once(loop.now());
    window.update_layout();
  }

  // Runs the UI thread's work (service answers among it) until `done` holds; false
  // when the time is up first.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = services::Clock::now() + limit;
    while (!done()) {
      if (services::Clock::now() > deadline) return false;
      if (loop.dispatcher().run_pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    window.update_layout();
    return true;
  }

  bool press(ui::Key key) {
    bool handled = window.key_down(key);
    window.update_layout();
    return handled;
  }
};

// The texts of a panel's TextBlock children, in order.
inline std::vector<std::string> texts_of(const ui::Element& panel) {
  std::vector<std::string> texts;
  for (const auto& child : panel.children()) {
    if (auto* block = dynamic_cast<const ui::TextBlock*>(child.get())) texts.push_back(block->text);
  }
  return texts;
}

}  // namespace tavorin::launcher::testing
