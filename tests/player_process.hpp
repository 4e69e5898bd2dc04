#pragma once
// A piece of a test run as a player without an administrator's rights, for the cases
// where file permissions are the point: an administrator passes every permission
// check, and CI runs the tests as one. Under an administrator the piece runs in a child
// process that first becomes the unprivileged user 65534 ("nobody"); run by anyone
// else, in a child as that user. The piece gives back a text saying what it found, and
// the test asserts that text.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

namespace tavorin::testing {

inline constexpr uid_t unprivileged_user = 65534;

inline bool running_as_administrator() { return ::geteuid() == 0; }

// Hands a file or folder this process made to the player, who may then write in it as
// its owner (nothing to hand over when the player is this process's own user).
inline bool give_to_player(const std::filesystem::path& path) {
  return !running_as_administrator() || ::lchown(path.c_str(), unprivileged_user, unprivileged_user) == 0;
}

// Runs `piece` as the player and gives its text, or a text that starts with "the
// player's process" when the child did not report (it is stopped after `limit`).
inline std::string run_as_player(const std::function<std::string()>& piece,
                                 std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return "the player's process had no pipe";
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return "the player's process did not start";
  }
  if (pid == 0) {
    ::close(ends[0]);
    std::string text;
    if (running_as_administrator() &&
        (::setgroups(0, nullptr) != 0 || ::setgid(unprivileged_user) != 0 || ::setuid(unprivileged_user) != 0)) {
      text = "the player's process could not leave the administrator's rights";
    } else {
      try {
        text = piece();
      } catch (const std::exception& fault) {
        text = std::string("the player's process failed: ") + fault.what();
      }
    }
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(ends[1], text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);  // no test framework or leak check of the parent's runs here
  }
  ::close(ends[1]);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool ended = false;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd watch{ends[0], POLLIN, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = true;
    } else {
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(ends[0]);
  if (!ended) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended) return "the player's process did not end in time";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the player's process did not end normally";
  return text;
}

}  // namespace tavorin::testing
