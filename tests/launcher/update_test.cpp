#include "launcher/update.hpp"

#include <gtest/gtest.h>

#include "launcher/app.hpp"
#include "launcher_harness.hpp"

namespace tavorin::launcher {
namespace {

TEST(UpdateVersion, NewerThanTheRunningPackage) {
  struct Case {
    const char* text;
    PackageVersion running;
    bool newer;
  };
  const Case cases[] = {
      {"1.2.3.4", {1, 2, 3, 4}, false},
      {"1.2.3.5", {1, 2, 3, 4}, true},
      {"1.2.3.3", {1, 2, 3, 4}, false},
      {"1.3.0.0", {1, 2, 9, 9}, true},
      {"1.2", {0, 0, 0, 0}, false},
      {"1.2.3", {0, 0, 0, 0}, false},
      {"-1.0.0.0", {0, 0, 0, 0}, false},
      {"1.-1.0.0", {1, 0, 0, 0}, false},
      {"1.2.3.+5", {1, 2, 3, 4}, false},
      {" 2.0.0.0", {1, 0, 0, 0}, false},
      {"2.0.0.0-beta", {1, 0, 0, 0}, true},
      {"70000.0.0.0", {65535, 0, 0, 0}, true},
      {"4294967296.0.0.0", {1, 0, 0, 0}, false},
      {"", {0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(version_is_newer(c.text, c.running), c.newer) << c.text;
}

TEST(UpdateVersion, TheDocumentDecides) {
  const std::string prefix = update_folder_prefix("https://site.test:8444/");
  EXPECT_EQ(prefix, "https://site.test:8444/downloads/xbox/");
  const PackageVersion running = {1, 0, 0, 0};
  const std::string url = prefix + "Tavorin_1.1.0.0.msixbundle";
  struct Case {
    int status;
    std::string body;
    bool offered;
    std::vector<std::string> dependencies;
  };
  const Case cases[] = {
      {200, R"({"url":")" + url + R"(","version":"1.1.0.0"})", true, {}},
      {404, R"({"url":")" + url + R"(","version":"1.1.0.0"})", false, {}},
      {200, R"({"url":"https://SITE.test:8444/downloads/xbox/p","version":"1.1.0.0"})", false, {}},
      {200, R"({"url":"https://site.test:8444/downloads/","version":"1.1.0.0"})", false, {}},
      {200, R"({"url":")" + url + R"(","version":"1.0.0.0"})", false, {}},
      {200, R"({"version":"1.1.0.0"})", false, {}},
      {200, R"({"url":")" + url + R"(","version":"1.1.0.0","dependencies":"x"})", true, {}},
      {200, R"({"url":")" + url + R"(","version":"1.1.0.0","dependencies":[")" + prefix + R"(a.appx",7,"https://elsewhere.test/b.appx",")" +
                prefix + R"(c.appx"]})",
       true, {prefix + "a.appx", prefix + "c.appx"}},
      {200, "not json", false, {}},
  };
  for (const Case& c : cases) {
    auto offer = read_update_document(c.status, c.body, prefix, running);
    ASSERT_EQ(offer.has_value(), c.offered) << c.body;
    if (offer) {
      EXPECT_EQ(offer->url, url);
      EXPECT_EQ(offer->dependencies, c.dependencies) << c.body;
    }
  }
}

// A launcher whose update check finds a newer package, with a package manager that
// answers as the test says.
struct UpdateShell {
  std::function<void(int, std::string)> update_answer;
  std::vector<std::string> installs;
  std::optional<std::optional<std::string>> manager_answer;  // unset: no manager at all
  std::unique_ptr<testing::LaunchedApp> t;

  explicit UpdateShell(bool with_manager, std::optional<std::string> failure = std::nullopt) {
    if (with_manager) manager_answer = failure;
    t = std::make_unique<testing::LaunchedApp>(std::filesystem::path(), nullptr, [this](Platform& p) {
      p.get_url = [this](std::string url, std::function<void(int, std::string)> done) {
        if (url.find("latest.json") != std::string::npos) update_answer = std::move(done);
      };
      if (manager_answer) {
        p.add_package = [this](const std::string& package, const std::vector<std::string>& deps,
                               std::function<void(std::optional<std::string>)> done) {
          installs.push_back(package + " +" + std::to_string(deps.size()));
          done(*manager_answer);
        };
      }
    });
    update_answer(200, R"({"url":"https://127.0.0.1:8444/downloads/xbox/new.msix","version":"9.0.0.0"})");
  }
  App& app() { return *t->app; }
};

TEST(UpdateInstall, TheCheckAnnouncesTheUpdate) {
  UpdateShell s(false);
  EXPECT_EQ(s.app().update_url, "https://127.0.0.1:8444/downloads/xbox/new.msix");
  EXPECT_TRUE(s.app().update_button->is_visible());
  EXPECT_EQ(s.app().status_text->text, "A new Tavorin for Xbox is ready. Select Update Tavorin in the sidebar.");
}

TEST(UpdateInstall, OutcomesOfTheInstall) {
  const std::string manual =
      "This Xbox did not install the update itself (this system installs launcher packages only by hand). Install "
      "https://127.0.0.1:8444/downloads/xbox/new.msix in the Xbox Device Portal.";
  {
    UpdateShell s(false);  // the stand-in: never installs, says how to do it by hand
    s.app().update_button->invoke();
    EXPECT_EQ(s.app().status_text->text, manual);
    EXPECT_TRUE(s.app().update_button->is_enabled);
    s.app().update_button->invoke();  // pressed again: tried again
    EXPECT_EQ(s.app().status_text->text, manual);
  }
  {
    UpdateShell s(true, std::string("deployment refused"));
    s.app().install_update();
    EXPECT_EQ(s.installs, std::vector<std::string>{"https://127.0.0.1:8444/downloads/xbox/new.msix +0"});
    EXPECT_NE(s.app().status_text->text.find("(deployment refused)"), std::string::npos);
    EXPECT_TRUE(s.app().update_button->is_enabled);
  }
  {
    UpdateShell s(true, std::string());  // a failure with no text still reports one
    s.app().install_update();
    EXPECT_NE(s.app().status_text->text.find("did not install the update itself"), std::string::npos);
    EXPECT_TRUE(s.app().update_button->is_enabled);
  }
  {
    UpdateShell s(true, std::nullopt);  // success: the system closes the launcher
    s.app().install_update();
    EXPECT_EQ(s.app().status_text->text,
              "Updating Tavorin. It closes when the update is installed; open it again from My games & apps.");
    EXPECT_FALSE(s.app().update_button->is_enabled);
  }
}

}  // namespace
}  // namespace tavorin::launcher
