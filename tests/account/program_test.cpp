// The service as the program it ships as: started with a certificate and a database
// file, answering over TLS, and ending cleanly on SIGTERM.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "service_fixture.hpp"

namespace tavorin::testing {
namespace {

// The program sits in the build's bin folder, two levels above this test's folder.
std::filesystem::path program_path() {
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  return self.parent_path().parent_path().parent_path() / "bin" / "tavorin-account";
}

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

TEST(AccountProgram, ServesAndStopsOnSigterm) {
  const auto program = program_path();
  if (!std::filesystem::exists(program)) GTEST_SKIP() << program << " is not built";
  TestCa ca;
  TempFolder folder;
  const int port = closed_port(ca);
  const std::string port_text = std::to_string(port);
  const std::string database = folder.file("accounts.db");
  Child child;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    ::execl(program.c_str(), program.c_str(), "--cert", ca.certificate_file.c_str(), "--key", ca.key_file.c_str(),
            "--port", port_text.c_str(), "--database", database.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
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

}  // namespace
}  // namespace tavorin::testing
