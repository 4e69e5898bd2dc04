// The real window under a virtual display: TavorinXbox shows its frame in an X11
// window, reads it back from the window system, and the picture matches the headless
// drawing of the same page; and the engine draws on the thread of a shown window as it
// does headless. Skips, saying why, where Xvfb is not installed.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "launcher/game/hud.hpp"
#include "render/golden_compare.hpp"
#include "sample_build.hpp"
#include "test_folder.hpp"
#include "ui/window.hpp"
#include "ui/window_system.hpp"

extern char** environ;

namespace tavorin::launcher {
namespace {

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    auto candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}

// Starts a program with extra environment entries; gives its process id.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_environment) {
  std::vector<std::string> env_strings(extra_environment);
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  std::vector<char*> env, args;
  for (auto& s : env_strings) env.push_back(s.data());
  env.push_back(nullptr);
  std::vector<std::string> arg_strings(argv);
  for (auto& s : arg_strings) args.push_back(s.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), env.data()) != 0) return -1;
  return pid;
}

// Waits for a child to end within the time; its exit status, or -1 (then it is killed).
int wait_for(pid_t pid, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

// An X server of our own on a free display number, stopped when the test ends.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const std::string& xvfb) {
    for (int n = 140 + ::getpid() % 200; n < 540 && pid_ <= 0; n += 7) {
      if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
          std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
        continue;
      }
      pid_t pid = spawn({xvfb, ":" + std::to_string(n), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, {});
      if (pid <= 0) continue;
      // Ready once its socket exists (or gone, when another took the number first).
      for (int tries = 0; tries < 250; ++tries) {
        if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
          pid_ = pid;
          display_ = ":" + std::to_string(n);
          break;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (pid_ <= 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

TEST(LauncherWindow, TheWindowShowsWhatTheHeadlessDrawingHolds) {
  std::string xvfb = find_program("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
  tavorin::testing::TestFolder folder;
  VirtualDisplay display(xvfb);
  ASSERT_FALSE(display.display().empty()) << "Xvfb did not start";
  const std::string program = TAVORIN_LAUNCHER_PROGRAM;
  auto headless = folder.path() / "headless.png";
  auto shown = folder.path() / "window.png";
  std::vector<std::string> env{"DISPLAY=" + display.display(), "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy"};
  for (const char* page : {"0", "2"}) {
    pid_t a = spawn({program, "--headless", "--screenshot", headless.string(), "--page", page, "--local-folder",
                     (folder.path() / "local").string()}, env);
    ASSERT_EQ(wait_for(a, std::chrono::seconds(120)), 0);
    // A display server just started may not take its first client yet on a busy
    // machine: the window run is tried again a few times before it counts as failed.
    int shown_status = -1;
    for (int tries = 0; tries < 10 && shown_status != 0; ++tries) {
      if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      pid_t b = spawn({program, "--screenshot", shown.string(), "--page", page, "--local-folder",
                       (folder.path() / "local").string()}, env);
      shown_status = wait_for(b, std::chrono::seconds(120));
    }
    ASSERT_EQ(shown_status, 0);
    auto want = ui::read_png(headless);
    auto got = ui::read_png(shown);
    ASSERT_TRUE(want) << want.error();
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->width, 1920);
    ASSERT_EQ(got->height, 1080);
    ASSERT_EQ(got->width, want->width);
    ASSERT_EQ(got->height, want->height);
    auto d = render::golden::compare(got->pixels, want->pixels);
    EXPECT_EQ(d.largest, 0) << "page " << page << ": " << d.within << " of the pixels within 3/255, mean " << d.mean;
  }
}

TEST(LauncherWindow, TheEngineDrawsOnTheThreadOfAShownWindow) {
  std::string xvfb = find_program("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
  VirtualDisplay display(xvfb);
  ASSERT_FALSE(display.display().empty()) << "Xvfb did not start";
  // This program's own window on the virtual display, opened as the launcher opens its.
  ::setenv("DISPLAY", display.display().c_str(), 1);
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  testing::EngineRig rig(TAVORIN_REAL_ENGINE);
  rig.launched->window.resize({640, 360});
  leave_ui_thread_graphics_to_engine();
  auto screen = ui::ScreenWindow::open(rig.launched->window, rig.launched->loop, "Tavorin");
  // A display server just started may not take its first client yet on a busy machine.
  for (int tries = 0; !screen && tries < 50; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    screen = ui::ScreenWindow::open(rig.launched->window, rig.launched->loop, "Tavorin");
  }
  ASSERT_TRUE(screen) << screen.error();
  (*screen)->present();

  testing::play_to_the_lobby(rig);
  auto stats = parse_object(rig.app->game->query_engine("stats"));
  ASSERT_TRUE(stats);
  std::string not_drawing = (*stats)["not_drawing"].is_string() ? (*stats)["not_drawing"].get<std::string>() : "";
  if (not_drawing.find("is not installed") != std::string::npos) GTEST_SKIP() << not_drawing;
  EXPECT_EQ(not_drawing, "");
  EXPECT_NE((*stats)["backend"], "headless");
  EXPECT_FALSE(rig.app->game->game_draw_notice->is_visible());
  rig.app->game->close_game();
}

}  // namespace
}  // namespace tavorin::launcher
