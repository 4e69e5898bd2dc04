// The site as the program it ships as: it lays a build out, serves it over TLS and
// ends cleanly on SIGTERM.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "tls_fixture.hpp"

extern char** environ;

namespace tavorin::site {
namespace {

using testing::TempFolder;
using testing::TestCa;

// The running program; killed when a test stops before it has ended it.
class SiteProcess {
 public:
  explicit SiteProcess(std::vector<std::string> arguments) {
    // The program as the build wrote it (its path comes from the build).
    const std::filesystem::path program = SITE_PROGRAM;
    arguments.insert(arguments.begin(), program.string());
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
  }
  ~SiteProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  // Sends SIGTERM and gives the exit status (-1 when it did not exit normally).
  int terminate() {
    if (pid_ <= 0 || ::kill(pid_, SIGTERM) != 0) return -1;
    return wait();
  }
  // Waits for the program to end by itself.
  int wait() {
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = 0;
};

TEST(SiteProgram, PublishesServesAndStopsOnSigterm) {
  TestCa ca;
  TempFolder root, build;
  std::ofstream(build.path() / "pakchunk0-WindowsClient.pak") << "pak bytes";
  std::ofstream(build.path() / "heights-1.8.1.bin") << "THM1";
  const int port = testing::closed_port(ca);
  SiteProcess site({"--cert", ca.certificate_file, "--key", ca.key_file, "--root", root.path().string(), "--port",
                    std::to_string(port), "--publish", build.path().string()});
  ASSERT_TRUE(site.started());

  std::optional<httplib::Response> manifest;
  for (int attempt = 0; attempt < 200; ++attempt) {
    httplib::SSLClient client("127.0.0.1", port);
    client.set_ca_cert_path(ca.ca_file.c_str());
    client.enable_server_certificate_verification(true);
    if (auto answer = client.Get("/gamefiles/1.8.1/manifest.json")) {
      manifest = *answer;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->status, 200);
  EXPECT_EQ(nlohmann::json::parse(manifest->body),
            nlohmann::json::parse(R"({"files": [{"name": "heights-1.8.1.bin", "size": 4,
              "sha256": "24a5c8f38e1bd23b411daf8e585c478c64f8f0ca4939dff1cbebc7c467c5ce82"},
              {"name": "pakchunk0-WindowsClient.pak", "size": 9,
              "sha256": "e96019fac6258d0b57ba373699bbcb027ccc5f662cd219ca0a95c343a8604542"}]})"));
  EXPECT_TRUE(std::filesystem::exists(root.path() / "gamefiles" / "1.8.1" / "heights-1.8.1.bin"));
  EXPECT_TRUE(std::filesystem::exists(root.path() / "downloads" / "compat.json"));
  // No package given: no update is offered.
  EXPECT_FALSE(std::filesystem::exists(root.path() / "downloads" / "xbox" / "latest.json"));
  EXPECT_EQ(site.terminate(), 0);
}

TEST(SiteProgram, TheUpdateDocumentNamesThePublicOrigin) {
  TestCa ca;
  TempFolder root, build, package;
  std::ofstream(build.path() / "pakchunk0-WindowsClient.pak") << "pak bytes";
  std::ofstream(package.path() / "TavorinXbox_1.0.1.0.tar.gz") << "launcher package";
  const int port = testing::closed_port(ca);
  SiteProcess site({"--cert", ca.certificate_file, "--key", ca.key_file, "--root", root.path().string(), "--listen",
                    "0.0.0.0", "--port", std::to_string(port), "--publish", build.path().string(), "--origin",
                    "https://downloads.example.test/", "--update-package",
                    (package.path() / "TavorinXbox_1.0.1.0.tar.gz").string(), "--update-version", "1.0.1.0"});
  ASSERT_TRUE(site.started());
  const auto latest_file = root.path() / "downloads" / "xbox" / "latest.json";
  for (int attempt = 0; attempt < 400 && !std::filesystem::exists(latest_file); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::ifstream in(latest_file);
  const auto latest = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(latest.is_object());
  EXPECT_EQ(latest.value("url", ""), "https://downloads.example.test/downloads/xbox/TavorinXbox_1.0.1.0.tar.gz");
  EXPECT_EQ(latest.value("version", ""), "1.0.1.0");
  EXPECT_TRUE(std::filesystem::exists(root.path() / "downloads" / "xbox" / "TavorinXbox_1.0.1.0.tar.gz"));
  EXPECT_EQ(site.terminate(), 0);
}

TEST(SiteProgram, RefusesMissingOptions) {
  TestCa ca;
  // Folders that exist nowhere: a case that made one (publishing lays out its root) must
  // not turn a later case into a site that serves for ever.
  TempFolder scratch;
  const std::string absent = (scratch.path() / "absent").string();
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
  };
  const Case cases[] = {
      {{"--root", absent}, 2},
      {{"--cert", ca.certificate_file, "--key", ca.key_file}, 2},
      {{"--cert", ca.certificate_file, "--key", ca.key_file, "--root", absent + "/site", "--port", "0"}, 2},
      {{"--cert", ca.certificate_file, "--key", ca.key_file, "--root", absent + "/site"}, 1},
      // A site on every address cannot name itself: its public origin must be given.
      {{"--cert", ca.certificate_file, "--key", ca.key_file, "--root", absent + "/site", "--listen", "0.0.0.0",
        "--publish", absent + "/build"},
       2},
      {{"--cert", ca.certificate_file, "--key", ca.key_file, "--root", absent + "/site", "--publish",
        absent + "/build", "--update-package", absent + "/p.tar.gz"},
       2},
  };
  for (const Case& c : cases) {
    SiteProcess site(c.arguments);
    ASSERT_TRUE(site.started());
    EXPECT_EQ(site.wait(), c.exit_code) << c.arguments.size();
  }
}

}  // namespace
}  // namespace tavorin::site
