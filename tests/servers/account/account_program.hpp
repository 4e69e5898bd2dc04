#pragma once
// The service as the program it ships as, started by a test or a benchmark:
// `tavorin-account` on a loopback port over a SQLite file or, given a connection
// string, over a PostgreSQL database (handed over in the environment, as a deployment
// does). The program is killed when its holder goes, or when the starting program
// dies.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace tavorin::testing {

#ifdef ACCOUNT_PROGRAM
// The program as the build wrote it (its path comes from the build).
inline std::filesystem::path account_program_path() { return ACCOUNT_PROGRAM; }
#endif

inline bool accepts_connections(int port) {
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(sock);
  return connected;
}

// A loopback port nothing listens on now, for a program to listen on.
inline int unused_port() {
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(sock);
  return bound ? ntohs(address.sin_port) : 0;
}

class AccountProgram {
 public:
  // The TLS files the program serves with.
  struct Certificate {
    std::string certificate_file;
    std::string key_file;
  };

  // Starts `program` on `port`; with `postgres` empty it keeps `database_file`.
  AccountProgram(const std::filesystem::path& program, const Certificate& tls, int port,
                 const std::string& database_file, const std::string& postgres = {})
      : port_(port) {
    // Everything the child needs is made before the fork: between fork and exec it
    // only calls what is safe in a copy of a threaded process.
    std::vector<std::string> args = {program.string(), "--cert", tls.certificate_file, "--key", tls.key_file,
                                     "--listen", "127.0.0.1", "--port", std::to_string(port), "--database",
                                     database_file};
    std::vector<std::string> environment;
    const std::string postgres_variable = "TAVORIN_ACCOUNT_POSTGRES=";
    for (char** entry = environ; *entry; ++entry) {
      if (!std::string_view(*entry).starts_with(postgres_variable)) environment.push_back(*entry);
    }
    if (!postgres.empty()) environment.push_back(postgres_variable + postgres);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(1);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }

  ~AccountProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  AccountProgram(const AccountProgram&) = delete;
  AccountProgram& operator=(const AccountProgram&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  int port() const { return port_; }

  // Waits until the program accepts connections on its port: false when it ended first
  // or `limit` passed.
  bool listening(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (ended(std::chrono::milliseconds(0))) return false;
      if (accepts_connections(port_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Whether the program ended within `limit`; its exit status is then `exit_code`.
  bool ended(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // The exit status of an ended program: -1 when a signal ended it.
  std::optional<int> exit_code() const { return exit_code_; }

  // Asks the program to stop, as a service manager does.
  bool terminate() { return pid_ > 0 && ::kill(pid_, SIGTERM) == 0; }

 private:
  int port_;
  pid_t pid_ = 0;
  std::optional<int> exit_code_;
};

}  // namespace tavorin::testing
