// The launcher frame drawn headless at the console's size, against golden images kept
// in the sources. To remake them after an intended change of look:
//   TAVORIN_REMAKE_GOLDEN=1 build/debug/tests/launcher/test_launcher_frame_golden

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "launcher_harness.hpp"
#include "render/golden_compare.hpp"

namespace tavorin::launcher {
namespace {

using testing::LaunchedApp;

bool font_installed() { return std::filesystem::exists(testing::install_folder / "Assets" / "Ubuntu-Light.ttf"); }

void expect_golden(ui::Window& window, const std::string& name) {
  ui::RgbaImage got = window.render_image();
  const std::string path = std::string(TAVORIN_GOLDEN_DIR) + "/" + name + ".png";
  if (std::getenv("TAVORIN_REMAKE_GOLDEN")) {
    std::filesystem::create_directories(TAVORIN_GOLDEN_DIR);
    ASSERT_TRUE(ui::write_png(got, path));
  }
  auto want = ui::read_png(path);
  ASSERT_TRUE(want) << want.error();
  ASSERT_EQ(got.width, want->width);
  ASSERT_EQ(got.height, want->height);
  auto d = render::golden::compare(got.pixels, want->pixels);
  // Text edges may move by a shade between font library versions; nothing else may.
  EXPECT_GE(d.within, 0.999) << name;
  EXPECT_LE(d.mean, 0.2) << name;
  if (::testing::Test::HasFailure()) {
    auto kept = std::filesystem::path(::testing::TempDir()) / (name + ".got.png");
    (void)ui::write_png(got, kept);
    ADD_FAILURE() << "the drawn frame is kept in " << kept;
  }
}

struct GoldenCase {
  const char* name;
  std::function<void(App&)> arrange;
};

TEST(LauncherFrameGolden, MatchesTheGoldenImages) {
  if (!font_installed()) GTEST_SKIP() << "the launcher's font is not installed (scripts/setup installs it)";
  const GoldenCase cases[] = {
      {"launcher_frame", [](App&) {}},
      {"launcher_frame_settings", [](App& app) {
         app.show_page(3);
         app.select_game(1);
         app.set_status("The game closed.");
       }},
      {"launcher_setup", [](App& app) { app.setup_go(0); }},
  };
  for (const GoldenCase& c : cases) {
    LaunchedApp t;
    c.arrange(*t.app);
    expect_golden(t.window, c.name);
  }
}

}  // namespace
}  // namespace tavorin::launcher
