/*
 * Tests the launcher's self-update in three stages, from plain functions to a full download. The
 * first tests feed version texts and update documents to the functions that decide whether a
 * package is offered. `UpdateShell` then launches an app whose web request and package manager are
 * scripted, to see what the user is told after each install outcome. `UpdateSite` runs a real
 * HTTPS site on loopback, publishes a package and lets the launcher find, fetch and check it.
 * There the work is asynchronous, so those tests pump the app's loop until a condition holds.
 */
#include "launcher/update.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "launcher/app.hpp"
#include "launcher_harness.hpp"
#include "services/http/http.hpp"
#include "servers/site/site.hpp"
#include "tls_fixture.hpp"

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
  // The base already ends in a slash, and the prefix must not double it. Package and dependency
  // URLs are accepted only when they begin with this prefix.
  const std::string prefix = update_folder_prefix("https://site.test:8444/");
  EXPECT_EQ(prefix, "https://site.test:8444/downloads/xbox/");
  const PackageVersion running = {1, 0, 0, 0};
  const std::string url = prefix + "Tavorin_1.1.0.0.msixbundle";
  // Has the length of a SHA-256 in hex. It is in lower case, and the row that sends capital
  // letters must come back in this form.
  const std::string hash = std::string(64, 'a');
  // What lets the package be checked once fetched.
  const std::string checked = R"(,"sha256":")" + hash + R"(","size":5)";
  // `offered` is a result holding an update, `nothing` a result holding none, and `refused` an
  // error whose text is shown to the user.
  enum Outcome { offered, nothing, refused };
  struct Case {
    int status;
    std::string body;
    Outcome outcome;
    std::vector<std::string> dependencies;
  };
  // The prefix match is exact, so a host in other letter case or a folder above the prefix gives
  // nothing. Unusable dependencies are dropped one by one without losing the update: of four
  // entries, the number and the foreign URL go and two remain. The version is judged before the
  // hash and size, which is why the last row gives nothing and not a refusal.
  const Case cases[] = {
      {200, R"({"url":")" + url + R"(","version":"1.1.0.0")" + checked + "}", offered, {}},
      {404, R"({"url":")" + url + R"(","version":"1.1.0.0")" + checked + "}", nothing, {}},
      {200, R"({"url":"https://SITE.test:8444/downloads/xbox/p","version":"1.1.0.0")" + checked + "}", nothing, {}},
      {200, R"({"url":"https://site.test:8444/downloads/","version":"1.1.0.0")" + checked + "}", nothing, {}},
      {200, R"({"url":")" + url + R"(","version":"1.0.0.0")" + checked + "}", nothing, {}},
      {200, R"({"version":"1.1.0.0")" + checked + "}", nothing, {}},
      {200, R"({"url":")" + url + R"(","version":"1.1.0.0","dependencies":"x")" + checked + "}", offered, {}},
      {200, R"({"url":")" + url + R"(","version":"1.1.0.0","dependencies":[")" + prefix + R"(a.appx",7,"https://elsewhere.test/b.appx",")" +
                prefix + R"(c.appx"])" + checked + "}",
       offered, {prefix + "a.appx", prefix + "c.appx"}},
      {200, "not json", nothing, {}},
      {200, R"({"url":")" + url + R"(","version":"1.1.0.0","sha256":")" + std::string(64, 'A') + R"(","size":5})", offered, {}},
      // A newer package with nothing to check it by is refused, with a text.
      {200, R"({"url":")" + url + R"(","version":"1.1.0.0"})", refused, {}},
      {200, R"({"url":")" + url + R"(","version":"1.1.0.0","size":5})", refused, {}},
      {200, R"({"url":")" + url + R"(","version":"1.1.0.0","sha256":")" + hash + R"("})", refused, {}},
      {200, R"({"url":")" + url + R"(","version":"1.1.0.0","sha256":"not a hash","size":5})", refused, {}},
      {200, R"({"url":")" + url + R"(","version":"1.1.0.0","sha256":")" + hash + R"(","size":0})", refused, {}},
      {200, R"({"url":")" + url + R"(","version":"1.1.0.0","sha256":")" + hash + R"(","size":"5"})", refused, {}},
      {200, R"({"url":")" + url + R"(","version":"1.1.0.0","sha256":")" + hash + R"(","size":-5})", refused, {}},
      // Not newer: nothing to say, checkable or not.
      {200, R"({"url":")" + url + R"(","version":"1.0.0.0"})", nothing, {}},
  };
  for (const Case& c : cases) {
    auto read = read_update_document(c.status, c.body, prefix, running);
    if (c.outcome == refused) {
      // The body is printed on failure because the rows have no names. An assertion is needed
      // here, as `error()` below is meaningful only without a value.
      ASSERT_FALSE(read) << c.body;
      EXPECT_EQ(read.error(), unchecked_update_text);
      continue;
    }
    ASSERT_TRUE(read) << c.body << ": " << read.error();
    // Two levels: `read` says whether the document was acceptable, `*read` whether it holds an
    // update.
    ASSERT_EQ(read->has_value(), c.outcome == offered) << c.body;
    if (*read) {
      EXPECT_EQ((*read)->url, url);
      EXPECT_EQ((*read)->dependencies, c.dependencies) << c.body;
      EXPECT_EQ((*read)->sha256, hash);
      EXPECT_EQ((*read)->size, 5u);
    }
  }
}

// A launcher whose update check finds a newer package, with a package manager that
// answers as the test says.
struct UpdateShell {
  // The callback of the start-up check, kept here so the constructor can answer it once the
  // launcher exists.
  std::function<void(int, std::string)> update_answer;
  // One entry per install request, the package URL and the number of dependencies, such as "...
  // +0".
  std::vector<std::string> installs;
  // When set, the inner value is what the manager reports: no text for success, a text, possibly
  // empty, for a failure.
  std::optional<std::optional<std::string>> manager_answer;  // unset: no manager at all
  std::unique_ptr<testing::LaunchedApp> t;

  explicit UpdateShell(bool with_manager, std::optional<std::string> failure = std::nullopt) {
    // Must come before the launch, because the platform callback below reads it to decide whether
    // to install a manager. Assigning sets the outer optional even when `failure` is `nullopt`,
    // which keeps "succeeds" apart from "no manager".
    if (with_manager) manager_answer = failure;
    t = std::make_unique<testing::LaunchedApp>(std::filesystem::path(), nullptr, [this](Platform& p) {
      p.get_url = [this](std::string url, std::function<void(int, std::string)> done) {
        // Requests for other URLs are dropped and their callbacks never run.
        if (url.find("latest.json") != std::string::npos) update_answer = std::move(done);
      };
      if (manager_answer) {
        p.add_package = [this](const std::string& package, const std::vector<std::string>& deps,
                               std::function<void(std::optional<std::string>)> done) {
          installs.push_back(package + " +" + std::to_string(deps.size()));
          // Answers inside the call, so the tests can read the status text right after
          // `install_update()` returns.
          done(*manager_answer);
        };
      }
    });
    // The launch must have asked for latest.json by now, as calling an empty `std::function`
    // throws. The document has a hash of the right length and a size above zero, without which it
    // would be refused.
    update_answer(200, R"({"url":"https://127.0.0.1:8444/downloads/xbox/new.msix","version":"9.0.0.0","sha256":")" +
                           std::string(64, '0') + R"(","size":1000})");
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
  {
    UpdateShell s(true, std::string("deployment refused"));
    s.app().install_update();
    EXPECT_EQ(s.installs, std::vector<std::string>{"https://127.0.0.1:8444/downloads/xbox/new.msix +0"});
    EXPECT_NE(s.app().status_text->text.find("(deployment refused)"), std::string::npos);
    // After a failure the button must work again so the user can retry; after a success it stays
    // disabled.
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

// The launcher on this machine against the download site on loopback: the site
// publishes a newer launcher package, the check at start-up offers it, and Update
// fetches and checks it, then says how to install it by hand.
struct UpdateSite {
  tavorin::testing::TestCa ca;
  tavorin::testing::TempFolder site_root, package_folder, local, config_folder;
  site::Site site;
  std::string origin;
  std::string package_file = "TavorinXbox_1.0.1.0.tar.gz";
  std::string package_bytes = std::string(200000, 'p') + "end";
  std::shared_ptr<services::HttpClient> http;
  std::unique_ptr<testing::LaunchedApp> t;

  // The site starts first because its port is known only then, and the origin with that port goes
  // into the published documents. Any failure throws, which ends the test with the reason.
  explicit UpdateSite(const std::string& version) {
    site::SiteOptions options;
    options.certificate_file = ca.certificate_file;
    options.key_file = ca.key_file;
    options.root = site_root.path();
    auto port = site.start(options);
    if (!port) throw std::runtime_error(port.error());
    origin = "https://127.0.0.1:" + std::to_string(*port);
    // The temporary stream closes at the end of this statement, so the package is completely on
    // disk before the site documents are written from it.
    std::ofstream(package_folder.path() / package_file, std::ios::binary) << package_bytes;
    auto published = site::write_site_documents(site_root.path(), origin,
                                                site::UpdatePackage{package_folder.path() / package_file, version});
    if (!published) throw std::runtime_error(published.error());
  }
  // The launcher goes first, while the site and the folders it uses still exist. The remaining
  // members are destroyed after this body has run.
  ~UpdateSite() {
    t.reset();
    site.stop();
  }
  std::filesystem::path served_package() const { return site_root.path() / "downloads" / "xbox" / package_file; }
  std::filesystem::path saved_package() const { return local.path() / "updates" / package_file; }

  // Separate from the constructor so that a test can alter the published files first; the update
  // check runs at start-up.
  void launch() {
    const std::string config = config_folder.file("launcher-config.json");
    std::ofstream(config) << nlohmann::json{{"download_site", origin + "/"}}.dump();
    auto make_client = [this](services::PostToUi post) {
      services::HttpOptions options;
      // The site's certificate comes from the test's own authority, so each client, and the
      // downloader below, has to be given that authority's file.
      options.extra_ca_file = ca.ca_file;
      http = std::make_shared<services::HttpClient>(std::move(post), std::move(options));
      return http;
    };
    t = std::make_unique<testing::LaunchedApp>(config, make_client, [this](Platform& p) {
      p.local_folder = local.path();
      p.downloader_options.extra_ca_file = ca.ca_file;
      services::HttpOptions options;
      options.extra_ca_file = ca.ca_file;
      auto client = std::make_shared<services::HttpClient>(
          [&loop = p.loop](std::function<void()> work) { loop.dispatcher().post(std::move(work)); }, options);
      // The callback holds the shared pointer, which keeps the client alive for as long as
      // `get_url` does.
      p.get_url = [client](std::string url, std::function<void(int, std::string)> done) {
        client->send({"GET", std::move(url)}, [done = std::move(done)](services::HttpAnswer a) {
          // A failed transfer is passed on as status 0, so it can't be taken for a 200 with an
          // empty body.
          done(a.failure ? 0 : a.status, std::move(a.body));
        });
      };
    });
  }
  App& app() { return *t->app; }
  // `rfind` with position 0 matches only at the very start, so this is a prefix test that does not
  // search the whole text.
  bool status_starts(const std::string& text) { return app().status_text->text.rfind(text, 0) == 0; }
};

TEST(UpdateOnThisMachine, ANewerPackageIsOfferedFetchedCheckedAndLeftToInstallByHand) {
  UpdateSite s("1.0.1.0");
  s.launch();
  ASSERT_TRUE(s.t->pump_until([&] { return !s.app().update_url.empty(); }));
  const std::string url = s.origin + "/downloads/xbox/" + s.package_file;
  EXPECT_EQ(s.app().update_url, url);
  EXPECT_EQ(s.app().status_text->text, "A new Tavorin for Xbox is ready. Select Update Tavorin in the sidebar.");
  ASSERT_TRUE(s.app().update_button->is_visible());

  s.app().update_button->invoke();
  // The button is disabled at once and enabled again at the end; the loop further down relies on
  // this to know when an attempt is over.
  EXPECT_FALSE(s.app().update_button->is_enabled);
  ASSERT_TRUE(s.t->pump_until([&] { return s.status_starts("This Xbox did not install"); }));
  EXPECT_EQ(s.app().status_text->text,
            "This Xbox did not install the update itself (this system installs launcher packages only by hand; it "
            "checked the package and saved it as " +
                s.saved_package().string() + "). Install " + url + " in the Xbox Device Portal.");
  EXPECT_TRUE(s.app().update_button->is_enabled);
  std::ifstream saved(s.saved_package(), std::ios::binary);
  // Comparing inside `EXPECT_TRUE` keeps a mismatch from printing both 200003-byte strings.
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(saved), {}) == s.package_bytes);

  // The site's package replaced by other bytes (of the same size, and cut short):
  // fetched again on the next press, found wrong, not kept, and never offered for
  // installing by hand.
  for (const std::string& served : {std::string(s.package_bytes.size(), 'x'), std::string("p")}) {
    std::ofstream(s.served_package(), std::ios::binary | std::ios::trunc) << served;
    // Clears the text of the previous attempt, so a message left over from it can't satisfy the
    // comparison below.
    s.app().set_status("");
    s.app().update_button->invoke();
    ASSERT_TRUE(s.t->pump_until([&] { return s.app().update_button->is_enabled; })) << served.size();
    EXPECT_EQ(s.app().status_text->text, refused_package_text) << served.size();
    EXPECT_EQ(s.app().status_text->text.find(url), std::string::npos) << served.size();
    EXPECT_FALSE(std::filesystem::exists(s.saved_package())) << served.size();
  }
}

TEST(UpdateOnThisMachine, AnUpdateDocumentWithoutSizeOrHashIsRefused) {
  // The site offers a newer package, but its document leaves out what the package is
  // checked against: the launcher says so and offers nothing.
  for (const char* left_out : {"sha256", "size"}) {
    // Each round gets a new site and launcher, since the check under test happens at launch and
    // the document has to be edited before it.
    UpdateSite s("1.0.1.0");
    const auto document = s.site_root.path() / "downloads" / "xbox" / "latest.json";
    std::ifstream in(document);
    auto latest = nlohmann::json::parse(in);
    // Closed before the same file is opened again for writing.
    in.close();
    ASSERT_TRUE(latest.contains(left_out)) << left_out;
    latest.erase(left_out);
    std::ofstream(document, std::ios::trunc) << latest.dump();
    s.launch();
    // Waiting for the message proves that the check has finished, so the empty URL and hidden
    // button below are its result and not just the state before it.
    ASSERT_TRUE(s.t->pump_until([&] { return s.app().status_text->text == unchecked_update_text; })) << left_out;
    EXPECT_TRUE(s.app().update_url.empty()) << left_out;
    EXPECT_FALSE(s.app().update_button->is_visible()) << left_out;
  }
}

TEST(UpdateOnThisMachine, APackageNoNewerThanTheLauncherIsNotOffered) {
  UpdateSite s("1.0.0.0");
  s.launch();
  // The check has its answer once the site has been asked; nothing is offered.
  s.t->pump_until([] { return false; }, std::chrono::milliseconds(1500));
  EXPECT_TRUE(s.app().update_url.empty());
  EXPECT_FALSE(s.app().update_button->is_visible());
}

}  // namespace
}  // namespace tavorin::launcher
