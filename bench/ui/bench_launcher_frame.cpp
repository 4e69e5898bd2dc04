// The launcher frame at 1920 x 1080: laying out and drawing it through the element
// layer, against the anchor of Cairo and Pango drawing the same rectangles and texts
// directly (layouts made once, as a hand-written renderer would keep them). Target:
// the element layer within 3x of the anchor. Also the CPU an idle launcher's event
// loop uses between timer ticks (target: none to speak of).

#include <benchmark/benchmark.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "keeping_reporter.hpp"
#include "launcher/app.hpp"
#include "services/timer.hpp"
#include "ui/draw.hpp"

namespace {

using namespace tavorin;

const std::filesystem::path install_folder = TAVORIN_LAUNCHER_INSTALL_FOLDER;

struct Launched {
  services::EventLoop loop;
  ui::Window window{services::PackageFiles(install_folder), {1920, 1080}};
  services::LocalSettings settings;
  services::UriLauncher links;
  std::unique_ptr<launcher::App> app;
  Launched() {
    app = std::make_unique<launcher::App>(launcher::Platform{window, loop, settings, links, {}});
    app->OnLaunched("");
    loop.run_once(services::Clock::now());
    app->set_status("The game closed.");
  }
};

struct Surface {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 1080);
  cairo_t* cr = cairo_create(surface);
  ~Surface() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

void BM_LauncherFrame(benchmark::State& state) {
  Launched launched;
  Surface target;
  for (auto _ : state) {
    launched.window.render(target.cr);  // a full measure, arrange and draw
    cairo_surface_flush(target.surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(target.surface));
  }
}
BENCHMARK(BM_LauncherFrame)->Unit(benchmark::kMicrosecond);

// What the frame draws, as plain records: boxes and texts at window positions.
struct Box {
  ui::Rect at;
  ui::Color fill, edge;
  double radius;
  bool has_edge;
};
struct Text {
  ui::Rect at;
  PangoLayout* layout;
  ui::Color ink;
};

void collect(const ui::Element& e, cairo_t* cr, std::vector<Box>& boxes, std::vector<Text>& texts) {
  if (!e.is_visible()) return;
  const ui::Rect& at = e.window_bounds();
  if (auto* b = dynamic_cast<const ui::Border*>(&e)) {
    boxes.push_back({at, b->background.color, b->border_brush.color, b->corner_radius, b->border_brush.color.a != 0});
  } else if (auto* g = dynamic_cast<const ui::Grid*>(&e)) {
    if (g->background.color.a) boxes.push_back({at, g->background.color, {}, 0, false});
  } else if (auto* button = dynamic_cast<const ui::Button*>(&e)) {
    ui::Look look = button->look();
    boxes.push_back({at, look.background.color, look.border.color, button->corner_radius, look.border.color.a != 0});
  } else if (auto* t = dynamic_cast<const ui::TextBlock*>(&e); t && !t->text.empty()) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Ubuntu Light,DejaVu Sans");
    pango_font_description_set_absolute_size(font, (std::isnan(t->font_size) ? 12.5 : t->font_size) * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, t->text.c_str(), -1);
    texts.push_back({at, layout, t->foreground ? t->foreground->color : launcher::palette::text});
  }
  for (const auto& child : e.children()) collect(*child, cr, boxes, texts);
}

void set_colour(cairo_t* cr, ui::Color c) { cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0); }

void BM_CairoDrawsTheSameDirectly(benchmark::State& state) {
  Launched launched;
  launched.window.update_layout();
  Surface target;
  // The packaged font, known to Pango's default font map too.
  FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>((install_folder / "Assets" / "Ubuntu-Light.ttf").c_str()));
  std::vector<Box> boxes;
  std::vector<Text> texts;
  collect(*launched.window.content(), target.cr, boxes, texts);
  for (auto _ : state) {
    cairo_t* cr = target.cr;
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    for (const Box& b : boxes) {
      ui::rounded_rectangle(cr, b.at.x, b.at.y, b.at.width, b.at.height, b.radius);
      set_colour(cr, b.fill);
      if (b.has_edge) {
        cairo_fill_preserve(cr);
        set_colour(cr, b.edge);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
      } else {
        cairo_fill(cr);
      }
    }
    for (const Text& t : texts) {
      cairo_move_to(cr, t.at.x, t.at.y);
      set_colour(cr, t.ink);
      pango_cairo_show_layout(cr, t.layout);
    }
    cairo_surface_flush(target.surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(target.surface));
  }
  state.counters["boxes"] = static_cast<double>(boxes.size());
  state.counters["texts"] = static_cast<double>(texts.size());
  for (const Text& t : texts) g_object_unref(t.layout);
}
BENCHMARK(BM_CairoDrawsTheSameDirectly)->Unit(benchmark::kMicrosecond);

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// An idle launcher: the 25-second presence timer armed, nothing else to do. The loop
// runs for a quarter second of wall time; the UI thread's CPU time over it is the
// figure (a spinning loop would use the whole quarter second).
void BM_IdleEventLoop(benchmark::State& state) {
  double cpu = 0;
  std::uint64_t wakes = 0;
  for (auto _ : state) {
    services::EventLoop loop;
    services::DispatcherTimer presence(loop);
    presence.set_interval(std::chrono::seconds(25));
    presence.on_tick([] {});
    presence.start();
    // Stopped from a thread of its own, as a service's answer would wake it.
    std::thread stop([&loop] {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      loop.quit();
    });
    double before = thread_cpu_seconds();
    loop.run();
    cpu += thread_cpu_seconds() - before;
    stop.join();
    wakes += loop.wake_count();
  }
  state.counters["ui_thread_cpu_ms_per_idle_s"] = cpu * 1000 / (0.25 * static_cast<double>(state.iterations()));
  state.counters["wakes_per_run"] = static_cast<double>(wakes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_IdleEventLoop)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tavorin::bench::KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto layer = reporter.seconds("BM_LauncherFrame");
  const auto direct = reporter.seconds("BM_CairoDrawsTheSameDirectly");
  if (layer && direct) {
    std::printf("\nlauncher frame 1920 x 1080: element layer %.0f us, Cairo directly %.0f us; ratio %.2f (target <= 3)\n",
                *layer * 1e6, *direct * 1e6, *layer / *direct);
  }
  benchmark::Shutdown();
  return 0;
}
