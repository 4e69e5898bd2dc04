// The launcher's own share of a display frame while a match runs, at 1920 x 1080:
// taking the engine's 1280 x 720 picture from the panel, laying out the game page and
// drawing its HUD over the engine's picture. The anchor, in the same run: drawing the
// same page with no engine picture plus one plain copy of the engine's pixels.
// Target: within 2x of the anchor.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "keeping_reporter.hpp"
#include "launcher/app.hpp"

namespace {

using namespace tavorin;

const std::filesystem::path install_folder = TAVORIN_LAUNCHER_INSTALL_FOLDER;

// The launcher on the game page in a match, its HUD filled as the engine's answer
// would fill it.
struct InMatch {
  services::EventLoop loop;
  ui::Window window{services::PackageFiles(install_folder), {1920, 1080}};
  services::LocalSettings settings;
  services::UriLauncher links;
  std::unique_ptr<launcher::App> app;
  launcher::EnginePanel panel;
  InMatch() {
    app = std::make_unique<launcher::App>(launcher::Platform{window, loop, settings, links, {}});
    app->OnLaunched("");
    loop.run_once(services::Clock::now());
    app->shell_grid->visibility = ui::Visibility::collapsed;
    app->game->game_page->visibility = ui::Visibility::visible;
    app->game->loading_panel->visibility = ui::Visibility::collapsed;
    app->game->hud_grid->visibility = ui::Visibility::visible;
    app->game->hud_health_text->text = "HEALTH  100";
    app->game->hud_shield_text->text = "SHIELD  50";
    app->game->hud_weapon_text->text = "Assault Rifle   30 / 120";
    app->game->hud_players_text->text = "42 LEFT   3 ELIMINATIONS";
    app->game->hud_storm_text->text = "STORM EYE SHRINKS IN  1:15";
    app->game->hud_center_text->text = "The bus leaves in 4s";
    app->game->game_notice->text = "Playing against bots: sign in on Account to play online with others.";
    // What the engine presents: a gradient, so no byte pattern is special.
    tavorin_gpu_panel& raw = panel.raw();
    raw.width = 1280;
    raw.height = 720;
    raw.pixel_bytes = 1280ull * 720 * 4;
    for (std::uint64_t i = 0; i < raw.pixel_bytes; ++i) raw.pixels[i] = static_cast<std::uint8_t>(i * 7 / 4096);
  }
};

struct Target {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 1080);
  cairo_t* cr = cairo_create(surface);
  ~Target() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

void BM_GameFrameOverTheEngine(benchmark::State& state) {
  InMatch match;
  Target target;
  for (auto _ : state) {
    match.panel.raw().presented_frames += 1;  // a new picture every frame
    match.app->game->show_engine_frame();
    match.window.render(target.cr);
    cairo_surface_flush(target.surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(target.surface));
  }
}
BENCHMARK(BM_GameFrameOverTheEngine)->Unit(benchmark::kMicrosecond);

void BM_OverlaysAlonePlusACopy(benchmark::State& state) {
  InMatch match;
  Target target;
  std::vector<std::uint8_t> copy(match.panel.raw().pixel_bytes);
  for (auto _ : state) {
    std::memcpy(copy.data(), match.panel.raw().pixels, copy.size());
    benchmark::DoNotOptimize(copy.data());
    match.window.render(target.cr);
    cairo_surface_flush(target.surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(target.surface));
  }
}
BENCHMARK(BM_OverlaysAlonePlusACopy)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tavorin::bench::KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto frame = reporter.seconds("BM_GameFrameOverTheEngine");
  const auto anchor = reporter.seconds("BM_OverlaysAlonePlusACopy");
  if (frame && anchor) {
    std::printf("\ngame frame 1920 x 1080 over a 1280 x 720 engine picture: %.0f us; overlays alone plus a copy %.0f us; "
                "ratio %.2f (target <= 2)\n",
                *frame * 1e6, *anchor * 1e6, *frame / *anchor);
  }
  benchmark::Shutdown();
  return 0;
}
