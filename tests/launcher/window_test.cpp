// The real window under a virtual display: TavorinXbox shows its frame in an X11
// window, reads it back from the window system, and the picture matches the headless
// drawing of the same page; and the engine draws on the thread of a shown window as it
// does headless. Skips, saying why, where Xvfb is not installed.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher/game/hud.hpp"
#include "render/golden_compare.hpp"
#include "player_process.hpp"
#include "sample_build.hpp"
#include "services/folder_lock.hpp"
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

// Starts a program with extra environment entries; gives its process id. It inherits
// this process's descriptors that are not closed on exec.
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

// Waits for a child to end within the time and says how it ended: "exit status N",
// "signal N", or that it did not end (then it is killed).
std::string wait_for(pid_t pid, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
      if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
      return "stopped";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return "no exit within " + std::to_string(limit.count()) + " s";
}

constexpr auto launcher_run_limit = std::chrono::seconds(120);

// Runs the launcher once and says how it ended. It is never run again on a failure:
// a launcher that fails one time in ten is a launcher that fails.
std::string run_launcher(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  pid_t pid = spawn(argv, environment);
  if (pid <= 0) return "not started";
  return wait_for(pid, launcher_run_limit);
}

// An X server of our own, stopped when the test ends. It picks a free display number
// and writes it to a pipe once it takes clients (-displayfd), so nothing connects
// before it is ready. A bare server resets when its last client leaves and refuses
// connections while it does, which a desktop's server, never without clients, does
// not: this one is kept from resetting (-noreset), so one run of the launcher ending
// does not turn the next one away. Only the server's own start is tried again: a few
// times, each with a deadline.
class VirtualDisplay {
 public:
  enum class Reset { never, when_the_last_client_leaves };
  explicit VirtualDisplay(const std::string& xvfb, Reset reset = Reset::never) {
    for (int attempt = 0; attempt < start_attempts && display_.empty(); ++attempt) start(xvfb, reset);
  }
  ~VirtualDisplay() { stop(); }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  // ":N", or empty when the server did not start.
  const std::string& display() const { return display_; }
  // Why the last start failed.
  const std::string& failure() const { return failure_; }

 private:
  static constexpr int start_attempts = 3;
  static constexpr auto ready_limit = std::chrono::seconds(30);

  void start(const std::string& xvfb, Reset reset) {
    int ends[2];
    if (::pipe(ends) != 0) {
      failure_ = "no pipe";
      return;
    }
    // The read end stays here; the write end is the server's.
    ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    std::vector<std::string> argv{xvfb, "-displayfd", std::to_string(ends[1]), "-screen", "0", "1920x1080x24",
                                  "-nolisten", "tcp"};
    if (reset == Reset::never) argv.push_back("-noreset");
    pid_ = spawn(argv, {});
    ::close(ends[1]);
    if (pid_ <= 0) {
      ::close(ends[0]);
      failure_ = "Xvfb could not be run";
      return;
    }
    // The display number, then a line end.
    std::string number;
    const auto until = std::chrono::steady_clock::now() + ready_limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        failure_ = "Xvfb gave no display number within " + std::to_string(ready_limit.count()) + " s";
        break;
      }
      pollfd wait{ends[0], POLLIN, 0};
      if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
      char c = 0;
      if (::read(ends[0], &c, 1) != 1) {
        failure_ = "Xvfb ended before it took clients";
        break;
      }
      if (c == '\n' && !number.empty()) {
        display_ = ":" + number;
        break;
      }
      if (c < '0' || c > '9' || number.size() >= 6) {
        failure_ = "Xvfb wrote no display number";
        break;
      }
      number.push_back(c);
    }
    ::close(ends[0]);
    if (display_.empty()) stop();
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  pid_t pid_ = -1;
  std::string display_;
  std::string failure_;
};

// This program's own windows go to the virtual display while it lives. The window
// system's connection ends before the display it is made to does, so a later window
// of this process connects afresh.
class WindowsOnDisplay {
 public:
  explicit WindowsOnDisplay(const std::string& display) {
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
  }
  ~WindowsOnDisplay() { SDL_Quit(); }
  WindowsOnDisplay(const WindowsOnDisplay&) = delete;
  WindowsOnDisplay& operator=(const WindowsOnDisplay&) = delete;
};

// A virtual display with this program's windows on it. `skip` says why there can be
// none (Xvfb is not installed), `failure` why it did not start.
struct WindowsOnVirtualDisplay {
  std::string skip, failure;
  std::optional<VirtualDisplay> display;
  std::optional<WindowsOnDisplay> windows;
  WindowsOnVirtualDisplay() {
    const std::string xvfb = find_program("Xvfb");
    if (xvfb.empty()) {
      skip = "Xvfb is not installed (scripts/setup installs it)";
      return;
    }
    display.emplace(xvfb);
    if (display->display().empty()) {
      failure = display->failure();
      return;
    }
    windows.emplace(display->display());
  }
};

// A stand-in for the launcher that fails its first run and succeeds later ones.
TEST(LauncherWindow, AFailingRunIsNotTriedAgain) {
  tavorin::testing::TestFolder folder;
  const auto count = folder.path() / "runs";
  const auto program = folder.path() / "fails-once";
  {
    std::ofstream script(program);
    script << "#!/bin/sh\necho run >> '" << count.string() << "'\n"
           << "[ \"$(wc -l < '" << count.string() << "')\" -gt 1 ] || exit 3\n";
  }
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  EXPECT_EQ(run_launcher({program.string()}, {}), "exit status 3");
  std::ifstream runs(count);
  std::string line;
  int lines = 0;
  while (std::getline(runs, line)) ++lines;
  EXPECT_EQ(lines, 1);
}

// Two launchers on one local folder would write their sign-ins and settings over each
// other's: the second leaves the folder as it is and exits.
TEST(LauncherProgram, ASecondLauncherOnAFolderInUseLeavesItAlone) {
  tavorin::testing::TestFolder folder;
  const auto local = folder.path() / "local";
  const auto shot = folder.path() / "shot.png";
  std::filesystem::create_directories(local);
  const std::string settings = R"({"after_play":"tray"})";
  std::ofstream(local / "settings.json") << settings;
  const std::vector<std::string> argv{TAVORIN_LAUNCHER_PROGRAM, "--headless", "--screenshot", shot.string(),
                                      "--local-folder", local.string()};
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(local)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  {
    auto running = services::FolderLock::take(local);  // the launcher already there
    ASSERT_TRUE(running && running->held());
    const auto before = listing();
    EXPECT_EQ(run_launcher(argv, {}), "exit status 1");
    EXPECT_FALSE(std::filesystem::exists(shot));
    EXPECT_EQ(listing(), before);
    std::ifstream kept(local / "settings.json");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), settings);
  }
  // Once the first has gone, the folder is free.
  EXPECT_EQ(run_launcher(argv, {}), "exit status 0");
  EXPECT_TRUE(std::filesystem::exists(shot));
}

// A lock file the player cannot open (an administrator's, or one without permissions)
// in a folder the player may write in never lets a launcher run there unlocked: each
// start names the lock file and exits, leaving the folder as it is. Started by a player
// without an administrator's rights, who could otherwise open any file.
TEST(LauncherProgram, ALockFileThePlayerCannotOpenRefusesEveryStart) {
  tavorin::testing::TestFolder folder;
  const auto local = folder.path() / "local";
  const auto shots = folder.path() / "shots";
  std::filesystem::create_directories(local);
  std::filesystem::create_directories(shots);
  const std::string settings = R"({"after_play":"tray"})";
  std::ofstream(local / "settings.json") << settings;
  std::ofstream(local / services::folder_lock_file_name) << "\n";
  for (const auto& path : {local, shots, local / "settings.json"}) ASSERT_TRUE(tavorin::testing::give_to_player(path));
  ASSERT_EQ(::chmod((local / services::folder_lock_file_name).c_str(), 0000), 0);
  const std::vector<std::string> argv{TAVORIN_LAUNCHER_PROGRAM, "--headless", "--screenshot",
                                      (shots / "shot.png").string(), "--local-folder", local.string()};
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(local)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = listing();
  const std::string ended =
      tavorin::testing::run_as_player([&] { return run_launcher(argv, {}) + " / " + run_launcher(argv, {}); });
  EXPECT_EQ(ended, "exit status 1 / exit status 1");
  EXPECT_FALSE(std::filesystem::exists(shots / "shot.png"));
  EXPECT_EQ(listing(), before);
  std::ifstream kept(local / "settings.json");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), settings);
}

TEST(LauncherWindow, TheWindowShowsWhatTheHeadlessDrawingHolds) {
  std::string xvfb = find_program("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
  tavorin::testing::TestFolder folder;
  VirtualDisplay display(xvfb);
  ASSERT_FALSE(display.display().empty()) << display.failure();
  const std::string program = TAVORIN_LAUNCHER_PROGRAM;
  auto headless = folder.path() / "headless.png";
  auto shown = folder.path() / "window.png";
  std::vector<std::string> env{"DISPLAY=" + display.display(), "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy"};
  for (const char* page : {"0", "2"}) {
    ASSERT_EQ(run_launcher({program, "--headless", "--screenshot", headless.string(), "--page", page,
                            "--local-folder", (folder.path() / "local").string()},
                           env),
              "exit status 0")
        << "page " << page;
    ASSERT_EQ(run_launcher({program, "--screenshot", shown.string(), "--page", page, "--local-folder",
                            (folder.path() / "local").string()},
                           env),
              "exit status 0")
        << "page " << page << " in a window";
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

// A display server that no desktop keeps busy resets when its last client leaves and
// turns new ones away while it does: the launcher's first look at the window system
// must not be that last client, or its window finds the server resetting.
TEST(LauncherWindow, TheFirstLookAtTheWindowSystemStaysConnectedForTheWindow) {
  std::string xvfb = find_program("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
  VirtualDisplay display(xvfb, VirtualDisplay::Reset::when_the_last_client_leaves);
  ASSERT_FALSE(display.display().empty()) << display.failure();
  WindowsOnDisplay windows(display.display());
  leave_ui_thread_graphics_to_engine();
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), Uint32{SDL_INIT_VIDEO});
  ui::Window window(services::PackageFiles("/nonexistent"), {640, 360});
  services::EventLoop loop;
  auto screen = ui::ScreenWindow::open(window, loop, "Tavorin");
  ASSERT_TRUE(screen) << screen.error();
}

// Minimised, the window is not drawn while the loop goes on; restored, it is again.
TEST(LauncherWindow, AMinimisedWindowIsNotDrawn) {
  WindowsOnVirtualDisplay shown;
  if (!shown.skip.empty()) GTEST_SKIP() << shown.skip;
  ASSERT_TRUE(shown.failure.empty()) << shown.failure;
  leave_ui_thread_graphics_to_engine();  // as the launcher opens its window
  ui::Window window(services::PackageFiles("/nonexistent"), {640, 360});
  services::EventLoop loop;
  auto screen = ui::ScreenWindow::open(window, loop, "Tavorin");
  ASSERT_TRUE(screen) << screen.error();
  // What the window system says of the window, as it says it.
  auto tell = [](Uint8 what) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = what;
    SDL_PushEvent(&event);
  };
  // The loop's passes, one a timer tick: minimised at the first, watched over the next
  // ten (each redrawing the window's content), restored, and watched again.
  int tick = 0;
  std::uint64_t presents_minimised = 0, presents_after = 0;
  bool shown_while_minimised = true;
  loop.add_timer(std::chrono::milliseconds(5), [&] {
    ++tick;
    window.invalidate();
    if (tick == 1) tell(SDL_WINDOWEVENT_MINIMIZED);
    if (tick == 3) presents_minimised = (*screen)->presents();
    if (tick == 13) {
      shown_while_minimised = window.shown_on_screen();
      presents_after = (*screen)->presents();
      tell(SDL_WINDOWEVENT_RESTORED);
    }
    if (tick == 16) loop.quit();
  });
  loop.run();
  EXPECT_FALSE(shown_while_minimised);
  EXPECT_EQ(presents_after, presents_minimised) << "drawn while minimised";
  EXPECT_TRUE(window.shown_on_screen());
  EXPECT_GT((*screen)->presents(), presents_after) << "not drawn once restored";
}

TEST(LauncherWindow, TheEngineDrawsOnTheThreadOfAShownWindow) {
  // This program's own window on the virtual display, opened as the launcher opens its.
  WindowsOnVirtualDisplay shown;
  if (!shown.skip.empty()) GTEST_SKIP() << shown.skip;
  ASSERT_TRUE(shown.failure.empty()) << shown.failure;
  testing::EngineRig rig(TAVORIN_REAL_ENGINE);
  rig.launched->window.resize({640, 360});
  leave_ui_thread_graphics_to_engine();
  auto screen = ui::ScreenWindow::open(rig.launched->window, rig.launched->loop, "Tavorin");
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
