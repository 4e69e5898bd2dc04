// The service as the program it ships as: started with a certificate and a database
// file, answering over TLS, ending cleanly on SIGTERM, and refusing a port another
// service already listens on.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "account_service_fixture.hpp"

namespace tavorin::testing {
namespace {

// The program as the build wrote it (its path comes from the build).
std::filesystem::path program_path() { return ACCOUNT_PROGRAM; }

// Ends the service if the test stops early, so no server outlives its test.
struct Child {
  pid_t pid = 0;
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// The program on `port` over a fresh database in `folder`; its process id.
pid_t start_account_program(const TestCa& ca, const TempFolder& folder, const std::string& database, int port) {
  const auto program = program_path();
  const std::string port_text = std::to_string(port);
  const std::string database_file = folder.file(database);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    ::execl(program.c_str(), program.c_str(), "--cert", ca.certificate_file.c_str(), "--key", ca.key_file.c_str(),
            "--listen", "127.0.0.1", "--port", port_text.c_str(), "--database", database_file.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

bool accepts_connections(int port) {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(sock);
  return connected;
}

TEST(AccountProgram, ServesAndStopsOnSigterm) {
  const auto program = program_path();
  if (!std::filesystem::exists(program)) GTEST_SKIP() << program << " is not built";
  TestCa ca;
  TempFolder folder;
  const int port = closed_port(ca);
  const std::string port_text = std::to_string(port);
  const std::string database = folder.file("accounts.db");
  Child child;
  const pid_t pid = start_account_program(ca, folder, "accounts.db", port);
  ASSERT_GT(pid, 0);
  child.pid = pid;

  UiThread ui;
  services::HttpOptions options;
  options.extra_ca_file = ca.ca_file;
  auto http = std::make_unique<services::HttpClient>(ui.post(), options);
  services::SessionTokens tokens;
  services::ApiClient api(*http, "https://localhost:" + port_text, tokens, [](auto done) { done(false); });
  // The program needs a moment to listen; ask until it answers.
  services::ApiResponse answer;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::optional<services::ApiResponse> got;
    api.api_request("POST", api.base_address() + "/api/v1/auth/register",
                    services::JsonObject{{"username", "Ada"}, {"password", "correct horse"}}, false,
                    [&got](services::ApiResponse r) { got = std::move(r); });
    ASSERT_TRUE(ui.pump_until([&] { return got.has_value(); }));
    answer = *got;
    if (services::status_of(answer) != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(services::status_of(answer), 200) << answer.dump();
  EXPECT_TRUE(std::filesystem::exists(database));

  http.reset();  // closes the kept-alive connection the service would wait out
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  child.pid = 0;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(AccountProgram, ASecondServiceOnATakenPortStopsWithAFailure) {
  if (!std::filesystem::exists(program_path())) GTEST_SKIP() << program_path() << " is not built";
  TestCa ca;
  TempFolder folder;
  const int port = closed_port(ca);
  Child first;
  first.pid = start_account_program(ca, folder, "first.db", port);
  ASSERT_GT(first.pid, 0);
  bool listening = false;
  for (int attempt = 0; attempt < 200 && !listening; ++attempt) {
    listening = accepts_connections(port);
    if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(listening);

  // Sharing the port would hand it part of the first service's connections.
  Child second;
  second.pid = start_account_program(ca, folder, "second.db", port);
  ASSERT_GT(second.pid, 0);
  int status = 0;
  pid_t ended = 0;
  for (int attempt = 0; attempt < 200 && ended == 0; ++attempt) {
    ended = ::waitpid(second.pid, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(ended, second.pid) << "the second service is still running";
  second.pid = 0;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(accepts_connections(port));
}

}  // namespace
}  // namespace tavorin::testing
