#pragma once
// The launcher with the stand-in engine library: a fake gamepad, a clock the test
// moves, and frames driven by the test.

#include <dlfcn.h>

#include <optional>
#include <string>

#include "launcher/app.hpp"
#include "launcher_harness.hpp"
#include "stub_engine.hpp"
#include "test_folder.hpp"

namespace tavorin::launcher::testing {

struct EngineRig {
  tavorin::testing::TestFolder local;
  std::optional<GamepadReading> pad;
  double clock = 100.0;
  std::int64_t uptime = 5000;
  tavorin::testing::StubEngine* stub = nullptr;
  std::unique_ptr<LaunchedApp> launched;
  App* app = nullptr;

  explicit EngineRig(const char* library = TAVORIN_STUB_ENGINE) {
    // The launcher loads the same library by the same name, so both see one state.
    void* module = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (module) {
      auto state = reinterpret_cast<tavorin::testing::StubEngine* (*)()>(dlsym(module, "tavorin_stub_engine_state"));
      if (state) stub = state();
    }
    if (stub) stub->reset();
    launched = std::make_unique<LaunchedApp>(std::filesystem::path(), nullptr, [&](Platform& p) {
      p.local_folder = local.path();
      p.engine_library = library;
      p.read_gamepad = [this] { return pad; };
      p.monotonic_seconds = [this] { return clock; };
      p.seconds_since_start = [this] { return uptime; };
      p.host_drives_frames = true;
    });
    app = launched->app.get();
  }

  // Play on a build, through the start's short wait. An installed build has its
  // folder; Play never makes one.
  void play(const std::string& build = "sample", bool installed = true) {
    if (installed) std::filesystem::create_directories(local.path() / "builds" / build);
    app->game->play_build(build);
    launched->loop.run_once(services::Clock::now() + std::chrono::milliseconds(200));
    launched->window.update_layout();
  }
  // Frames 1/60 s apart.
  void frames(int count) {
    for (int i = 0; i < count; ++i) {
      app->game->drive_frame();
      clock += 1.0 / 60;
    }
    launched->window.update_layout();
  }
  // Played, the lobby shown, and a solo match started from it.
  void into_match() {
    play();
    frames(1);
    app->game->play_button->invoke();
    launched->loop.run_once(services::Clock::now());
  }
  std::string status() const { return app->status_text->text; }
};

}  // namespace tavorin::launcher::testing
