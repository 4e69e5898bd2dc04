#include "servers/site/site.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_size_limit.hpp"
#include "held_connections.hpp"
#include "services/http/http.hpp"
#include "tls_fixture.hpp"

namespace tavorin::site {
namespace {

using testing::answered_within;
using testing::HeldConnections;
using testing::TempFolder;
using testing::TestCa;

void write_site_file(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::string numbered_bytes(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

// A site on loopback over a folder, with a client that trusts only the test's CA.
struct RunningSite {
  TestCa ca;
  TempFolder root;
  Site site;
  int port = 0;

  explicit RunningSite(std::uint64_t bytes_per_second = 0) {
    write_site_file(root.path() / "gamefiles" / "1.8.1" / "pakchunk0-WindowsClient.pak", numbered_bytes(1000));
    write_site_file(root.path() / ".hidden", "secret");
    write_site_file(root.path() / "gamefiles" / ".git" / "config", "secret");
    SiteOptions options;
    options.certificate_file = ca.certificate_file;
    options.key_file = ca.key_file;
    options.root = root.path();
    options.bytes_per_second = bytes_per_second;
    auto started = site.start(options);
    if (!started) throw std::runtime_error(started.error());
    port = *started;
  }

  std::unique_ptr<httplib::SSLClient> client() const {
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    c->set_ca_cert_path(ca.ca_file.c_str());
    c->enable_server_certificate_verification(true);
    return c;
  }
};

TEST(DownloadSite, ServesFilesAndByteRanges) {
  RunningSite s;
  auto client = s.client();
  const std::string whole = numbered_bytes(1000);
  const std::string path = "/gamefiles/1.8.1/pakchunk0-WindowsClient.pak";
  auto full = client->Get(path.c_str());
  ASSERT_TRUE(full) << httplib::to_string(full.error());
  EXPECT_EQ(full->status, 200);
  EXPECT_EQ(full->body, whole);
  EXPECT_EQ(full->get_header_value("Accept-Ranges"), "bytes");

  struct Case {
    const char* range;
    int status;
    std::string body;
    const char* content_range;
  };
  const Case cases[] = {
      {"bytes=10-19", 206, whole.substr(10, 10), "bytes 10-19/1000"},
      {"bytes=990-", 206, whole.substr(990), "bytes 990-999/1000"},
      {"bytes=-5", 206, whole.substr(995), "bytes 995-999/1000"},
      {"bytes=0-0", 206, whole.substr(0, 1), "bytes 0-0/1000"},
      {"bytes=990-5000", 206, whole.substr(990), "bytes 990-999/1000"},
      {"bytes=-5000", 206, whole, "bytes 0-999/1000"},
  };
  for (const Case& c : cases) {
    auto part = client->Get(path.c_str(), httplib::Headers{{"Range", c.range}});
    ASSERT_TRUE(part) << c.range;
    EXPECT_EQ(part->status, c.status) << c.range;
    EXPECT_EQ(part->body, c.body) << c.range;
    EXPECT_EQ(part->get_header_value("Content-Range"), c.content_range) << c.range;
  }
  auto beyond = client->Get(path.c_str(), httplib::Headers{{"Range", "bytes=5000-6000"}});
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->status, 416);
}

// Several ranges in one request: unsatisfiable ones dropped, overlapping and touching
// ones merged, one left answered as a plain part, several as a multipart answer, too
// many answered whole; every answer exactly as long as it says.
TEST(DownloadSite, SeveralRangesAnswerWithTheirTrueLength) {
  RunningSite s;
  auto client = s.client();
  client->set_read_timeout(5, 0);
  const std::string whole = numbered_bytes(1000);
  const std::string path = "/gamefiles/1.8.1/pakchunk0-WindowsClient.pak";
  std::string many = "bytes=0-999";
  for (int i = 1; i < 200; ++i) many += ",0-999";
  struct Span {
    std::size_t first, last;
  };
  struct Case {
    std::string range;
    int status;
    std::vector<Span> parts;  // none: the whole file
  };
  const Case cases[] = {
      {"bytes=0-1,5000-6000", 206, {{0, 1}}},
      {"bytes=0-1,500-", 206, {{0, 1}, {500, 999}}},
      {"bytes=0-1,998-", 206, {{0, 1}, {998, 999}}},
      {"bytes=0-1,-3", 206, {{0, 1}, {997, 999}}},
      {"bytes=0-999,0-999", 206, {{0, 999}}},
      {"bytes=5-9,0-4", 206, {{0, 9}}},
      {"bytes=10-20,15-30,100-101", 206, {{10, 30}, {100, 101}}},
      {many, 200, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range.substr(0, 40));
    auto answer = client->Get(path.c_str(), httplib::Headers{{"Range", c.range}});
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->get_header_value("Content-Length"), std::to_string(answer->body.size()));
    if (c.parts.empty()) {
      EXPECT_EQ(answer->body, whole);
    } else if (c.parts.size() == 1) {
      const Span& part = c.parts.front();
      EXPECT_EQ(answer->body, whole.substr(part.first, part.last - part.first + 1));
      EXPECT_EQ(answer->get_header_value("Content-Range"),
                "bytes " + std::to_string(part.first) + "-" + std::to_string(part.last) + "/1000");
    } else {
      const std::string type = answer->get_header_value("Content-Type");
      const std::string prefix = "multipart/byteranges; boundary=";
      ASSERT_EQ(type.substr(0, prefix.size()), prefix);
      const std::string boundary = type.substr(prefix.size());
      ASSERT_FALSE(boundary.empty());
      std::string expected;
      for (const Span& part : c.parts) {
        if (!expected.empty()) expected += "\r\n";
        expected += "--" + boundary + "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " +
                    std::to_string(part.first) + "-" + std::to_string(part.last) + "/1000\r\n\r\n" +
                    whole.substr(part.first, part.last - part.first + 1);
      }
      expected += "\r\n--" + boundary + "--\r\n";
      EXPECT_EQ(answer->body, expected);
    }
  }
}

// Files either side of one TLS record (16 KiB) and a large one arrive whole, as a whole
// file, as a range and as a multipart answer.
TEST(DownloadSite, LongAnswersArriveWhole) {
  RunningSite s;
  auto client = s.client();
  client->set_read_timeout(5, 0);
  for (const std::size_t size : {std::size_t{16 * 1024 - 1}, std::size_t{16 * 1024 + 1}, std::size_t{1024 * 1024}}) {
    SCOPED_TRACE(size);
    const std::string bytes = numbered_bytes(size);
    const std::string path = "/files/" + std::to_string(size) + ".bin";
    write_site_file(s.root.path() / path.substr(1), bytes);
    auto whole = client->Get(path.c_str());
    ASSERT_TRUE(whole) << httplib::to_string(whole.error());
    EXPECT_EQ(whole->status, 200);
    EXPECT_TRUE(whole->body == bytes);
    auto tail = client->Get(path.c_str(), httplib::Headers{{"Range", "bytes=1-"}});
    ASSERT_TRUE(tail) << httplib::to_string(tail.error());
    EXPECT_EQ(tail->status, 206);
    EXPECT_TRUE(tail->body == bytes.substr(1));
    auto parts = client->Get(path.c_str(), httplib::Headers{{"Range", "bytes=0-0,2-"}});
    ASSERT_TRUE(parts) << httplib::to_string(parts.error());
    EXPECT_EQ(parts->status, 206);
    EXPECT_EQ(parts->get_header_value("Content-Length"), std::to_string(parts->body.size()));
    EXPECT_NE(parts->body.find(bytes.substr(2)), std::string::npos);
  }
}

TEST(DownloadSite, APacedSiteSendsNoFasterThanItsRate) {
  // 1000 bytes at 4000 bytes a second: the last piece may leave no sooner than 0.2 s
  // after the first (a lower bound only; a slow machine may take longer).
  RunningSite s(4000);
  auto client = s.client();
  const auto began = std::chrono::steady_clock::now();
  auto paced = client->Get("/gamefiles/1.8.1/pakchunk0-WindowsClient.pak");
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(paced) << httplib::to_string(paced.error());
  EXPECT_EQ(paced->body, numbered_bytes(1000));
  EXPECT_GE(took, std::chrono::milliseconds(190));
}

// Idle connections, handshakes that stop part-way and slow paced downloads of another
// client hold no part of the site that a new client needs: it is answered at once (the
// benchmark measures how soon; the bound here leaves room for a loaded sanitizer run,
// where the old server answered no one at all).
TEST(DownloadSite, NewClientsAreAnsweredWhileOthersHoldConnections) {
  // 100 bytes a second: each download of the 1000-byte file lasts ten seconds.
  RunningSite s(100);
  write_site_file(s.root.path() / "downloads" / "compat.json", "{}");
  HeldConnections held("127.0.0.2");
  held.downloads(s.port, s.ca.ca_file, "/gamefiles/1.8.1/pakchunk0-WindowsClient.pak", 12);
  held.idle(s.port, 32);
  held.slow_handshakes(s.port, 8);
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(answered_within(s.port, s.ca.ca_file, "/downloads/compat.json", 200, std::chrono::seconds(3))) << i;
  }
}

// One client asking for more downloads than the site has connections, and reading
// none, holds only its share: clients from other addresses are answered within a
// second, every time.
TEST(DownloadSite, OneClientHoldingDownloadsLeavesTheSiteToOthers) {
  // Each download would last 1,000 s at 100 bytes a second.
  RunningSite s(100);
  write_site_file(s.root.path() / "downloads" / "compat.json", "{}");
  write_site_file(s.root.path() / "gamefiles" / "1.8.1" / "big.pak", numbered_bytes(100'000));
  // 1,100 downloads from one address, asked for four at a time.
  std::vector<std::unique_ptr<HeldConnections>> holders;
  std::vector<std::thread> asking;
  for (int i = 0; i < 4; ++i) {
    holders.push_back(std::make_unique<HeldConnections>("127.0.0.2"));
    asking.emplace_back([&s, held = holders.back().get()] {
      held->stalled_requests(s.port, "GET /gamefiles/1.8.1/big.pak HTTP/1.1\r\nHost: x\r\n\r\n", 275);
    });
  }
  for (auto& thread : asking) thread.join();
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(answered_within(s.port, s.ca.ca_file, "/downloads/compat.json", 200, std::chrono::seconds(1),
                                "127.0.0." + std::to_string(3 + i % 4)))
        << i;
  }
}

TEST(DownloadSite, IfRangeContinuesOnlyTheSameFile) {
  RunningSite s;
  write_site_file(s.root.path() / "files" / "empty.bin", "");
  auto client = s.client();
  const std::string path = "/gamefiles/1.8.1/pakchunk0-WindowsClient.pak";
  auto full = client->Get(path.c_str());
  ASSERT_TRUE(full);
  const std::string etag = full->get_header_value("ETag");
  ASSERT_FALSE(etag.empty());
  auto same = client->Get(path.c_str(), httplib::Headers{{"Range", "bytes=10-"}, {"If-Range", etag}});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->status, 206);
  EXPECT_EQ(same->body, full->body.substr(10));
  auto changed = client->Get(path.c_str(), httplib::Headers{{"Range", "bytes=10-"}, {"If-Range", "\"other\""}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 200);
  EXPECT_EQ(changed->body, full->body);
  // An empty file answers at once, with no bytes.
  auto empty = client->Get("/files/empty.bin");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->body, "");
}

TEST(DownloadSite, ASecondSiteOnATakenPortDoesNotStart) {
  RunningSite first;
  Site second;
  SiteOptions options;
  options.certificate_file = first.ca.certificate_file;
  options.key_file = first.ca.key_file;
  options.root = first.root.path();
  options.port = first.port;
  auto started = second.start(options);
  ASSERT_FALSE(started) << "a second site shares port " << first.port;
  // The first one still serves.
  auto answer = first.client()->Get("/gamefiles/1.8.1/pakchunk0-WindowsClient.pak");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

TEST(DownloadSite, NothingOutsideTheFolderNorHidden) {
  RunningSite s;
  TempFolder outside;
  write_site_file(outside.path() / "secret.txt", "secret");
  std::filesystem::create_directory_symlink(outside.path(), s.root.path() / "linked");
  auto client = s.client();
  for (const char* path : {"/.hidden", "/gamefiles/.git/config", "/gamefiles/1.8.1/", "/gamefiles", "/missing.json",
                           "/gamefiles/../.hidden", "/%2e%2e/%2e%2e/etc/passwd", "/linked/secret.txt", "/a%5Cb"}) {
    auto answer = client->Get(path);
    ASSERT_TRUE(answer) << path;
    EXPECT_EQ(answer->status, 404) << path;
    EXPECT_EQ(answer->body.find("secret"), std::string::npos) << path;
  }
}

TEST(DownloadSite, ResolvesOnlyPlainSegments) {
  TempFolder root;
  write_site_file(root.path() / "downloads" / "compat.json", "{}");
  EXPECT_TRUE(resolve_site_path(root.path(), "/downloads/compat.json"));
  for (const char* path : {"", "downloads/compat.json", "/downloads//compat.json", "/downloads/./compat.json",
                           "/downloads/compat.json/", "/downloads"}) {
    EXPECT_FALSE(resolve_site_path(root.path(), path)) << path;
  }
}

TEST(DownloadSite, TheLauncherClientReadsThePublishedSite) {
  RunningSite s;
  TempFolder build;
  write_site_file(build.path() / "pakchunk0-WindowsClient.pak", numbered_bytes(300));
  write_site_file(build.path() / "pakchunk1-WindowsClient.pak", numbered_bytes(20));
  write_site_file(build.path() / "heights-1.8.1.bin", "THM1....");
  const std::string origin = "https://127.0.0.1:" + std::to_string(s.port);
  ASSERT_TRUE(publish_build(s.root.path(), build.path(), "1.8.1"));
  write_site_file(build.path() / "TavorinXbox_1.0.1.0.tar.gz", "launcher package");
  ASSERT_TRUE(write_site_documents(s.root.path(), origin, UpdatePackage{build.path() / "TavorinXbox_1.0.1.0.tar.gz", "1.0.1.0"}));

  testing::UiThread ui;
  services::HttpOptions options;
  options.extra_ca_file = s.ca.ca_file;
  services::HttpClient http(ui.post(), options);
  auto fetch = [&](const std::string& path) {
    std::optional<services::HttpAnswer> answer;
    http.send({"GET", origin + path}, [&](services::HttpAnswer a) { answer = std::move(a); });
    EXPECT_TRUE(ui.pump_until([&] { return answer.has_value(); }));
    return answer.value_or(services::HttpAnswer{});
  };
  auto manifest = fetch("/gamefiles/1.8.1/manifest.json");
  ASSERT_EQ(manifest.status, 200) << manifest.failure.value_or("");
  EXPECT_EQ(nlohmann::json::parse(manifest.body),
            nlohmann::json::parse(R"({"files": [{"name": "heights-1.8.1.bin", "size": 8,
                                                 "sha256": "cce1d7c06e73dae657b183840237b35fa4efb608c0fe0c73f786f4bf9e5d0c62"},
                                                {"name": "pakchunk0-WindowsClient.pak", "size": 300,
                                                 "sha256": "ae1026abde5a8569f2c4aa0cb9fd79d9b4694194db665dd882c909b339f14056"},
                                                {"name": "pakchunk1-WindowsClient.pak", "size": 20,
                                                 "sha256": "dd65eea0329dcb94b17187af9dff28c31a1d78026737a16af75979a1fa4618e5"}]})"));
  auto heights = fetch("/gamefiles/1.8.1/heights-1.8.1.bin");
  EXPECT_EQ(heights.status, 200);
  EXPECT_EQ(heights.body, "THM1....");
  auto compat = fetch("/downloads/compat.json");
  EXPECT_EQ(compat.status, 200);
  EXPECT_TRUE(nlohmann::json::parse(compat.body).at("fortnite").is_array());
  // The update document names a package the site holds, with its size and hash.
  auto latest = nlohmann::json::parse(fetch("/downloads/xbox/latest.json").body);
  EXPECT_EQ(latest.at("url"), origin + "/downloads/xbox/TavorinXbox_1.0.1.0.tar.gz");
  EXPECT_EQ(latest.at("version"), "1.0.1.0");
  EXPECT_EQ(latest.at("size"), 16);
  EXPECT_EQ(latest.at("sha256"), "7f050ecb200e5d12f728235100f5e2295447a5198bc989f80501a0cedbe3e6dd");
  auto package = fetch(latest.at("url").get<std::string>().substr(origin.size()));
  EXPECT_EQ(package.status, 200);
  EXPECT_EQ(package.body, "launcher package");

  // Published again without a package, the site offers no update at all.
  ASSERT_TRUE(write_site_documents(s.root.path(), origin, std::nullopt));
  EXPECT_EQ(fetch("/downloads/xbox/latest.json").status, 404);
}

TEST(DownloadSite, PublishRefusesUnusableUpdateDocuments) {
  TempFolder root, build;
  write_site_file(build.path() / "package.tar.gz", "p");
  write_site_file(build.path() / "bad name.tar.gz", "p");
  const std::string origin = "https://site.test";
  for (const char* version : {"1.0.0", "1.0.0.0.0", "1.0.0.65536", "1.0.0.x", "1..0.0", ""}) {
    EXPECT_FALSE(write_site_documents(root.path(), origin, UpdatePackage{build.path() / "package.tar.gz", version}))
        << version;
  }
  EXPECT_FALSE(write_site_documents(root.path(), origin, UpdatePackage{build.path() / "bad name.tar.gz", "1.0.0.1"}));
  EXPECT_FALSE(write_site_documents(root.path(), origin, UpdatePackage{build.path() / "missing.tar.gz", "1.0.0.1"}));
  EXPECT_FALSE(std::filesystem::exists(root.path() / "downloads" / "xbox" / "latest.json"));
}

TEST(DownloadSite, OriginsPlayersCanReach) {
  struct Case {
    std::string address;
    int port;
    std::string origin;  // empty: refused
  };
  const Case listened[] = {
      {"127.0.0.1", 8444, "https://127.0.0.1:8444"},
      {"::1", 8444, "https://[::1]:8444"},
      {"site.test", 443, "https://site.test:443"},
      {"0.0.0.0", 8444, ""},
      {"::", 8444, ""},
      {"", 8444, ""},
  };
  for (const Case& c : listened) {
    auto origin = listen_origin(c.address, c.port);
    EXPECT_EQ(origin ? *origin : std::string(), c.origin) << c.address;
  }
  const std::pair<std::string, std::string> given[] = {
      {"https://downloads.example.test", "https://downloads.example.test"},
      {"https://[2001:db8::1]:8444/", "https://[2001:db8::1]:8444"},
      {"http://plain.test", ""},
      {"https://site.test/path", ""},
      {"https://", ""},
      {"https://user@site.test", ""},
  };
  for (const auto& [text, origin] : given) {
    auto checked = public_origin(text);
    EXPECT_EQ(checked ? *checked : std::string(), origin) << text;
  }
}

TEST(DownloadSite, PublishRefusesNamesTheLauncherWouldRefuse) {
  TempFolder root, build;
  write_site_file(build.path() / "bad name.pak", "x");
  auto laid_out = publish_build(root.path(), build.path(), "1.8.1");
  ASSERT_FALSE(laid_out);
  EXPECT_EQ(laid_out.error(), "the build holds a file the launcher would refuse: bad name.pak");
  EXPECT_FALSE(publish_build(root.path(), build.path(), "../up"));
}

// Publishing again over a site root where links stand in the place of its files (a
// build's file, its file list, the site's documents) replaces each link with the file,
// never writing through it: what the links lead to stays as it was.
TEST(DownloadSite, PublishingNeverWritesThroughALink) {
  TempFolder root, build, elsewhere;
  write_site_file(build.path() / "a.pak", "archive");
  write_site_file(build.path() / "package.tar.gz", "package");
  const std::vector<std::filesystem::path> places = {
      root.path() / "gamefiles" / "1.8.1" / "a.pak", root.path() / "gamefiles" / "1.8.1" / "manifest.json",
      root.path() / "downloads" / "compat.json", root.path() / "downloads" / "xbox" / "latest.json",
      root.path() / "downloads" / "xbox" / "package.tar.gz"};
  std::vector<std::filesystem::path> outside;
  for (std::size_t i = 0; i < places.size(); ++i) {
    outside.push_back(elsewhere.path() / ("outside" + std::to_string(i)));
    write_site_file(outside.back(), "the operator's own file");
    std::filesystem::create_directories(places[i].parent_path());
    std::filesystem::create_symlink(outside.back(), places[i]);
  }
  ASSERT_TRUE(publish_build(root.path(), build.path(), "1.8.1"));
  ASSERT_TRUE(write_site_documents(root.path(), "https://site.test",
                                   UpdatePackage{build.path() / "package.tar.gz", "1.0.0.1"}));
  for (std::size_t i = 0; i < places.size(); ++i) {
    SCOPED_TRACE(places[i].string());
    std::ifstream kept(outside[i]);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()),
              "the operator's own file");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(places[i])));
  }
  std::ifstream copied(places[0]);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(copied)), std::istreambuf_iterator<char>()), "archive");
}

// Every file below a site folder, by its path there, with its bytes.
std::map<std::string, std::string> site_contents(const std::filesystem::path& root) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_directory()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    contents[std::filesystem::relative(entry.path(), root).string()] =
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return contents;
}

// Which file stands at a name: another inode is another file, even with the same bytes
// (a new copy).
ino_t inode_at(const std::filesystem::path& file) {
  struct stat info {};
  return ::lstat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Publishing again, as the program does it (the build, then the documents), never
// loses a published file. A copy that fails (the package's folder mistyped, a new
// build that fills the disk part-way) leaves every published file and every document
// as they were, so none names a file that is gone or holds other bytes; a source that
// is the published file itself (the site's own copy of the build, the package named by
// its place in the site, spelt through a link) is left as it is, not copied again.
TEST(DownloadSite, PublishingAgainNeverLosesAPublishedFile) {
  struct Folders {
    std::filesystem::path root, build, elsewhere;
  };
  auto publish = [](const std::filesystem::path& root, const std::filesystem::path& build,
                    const std::filesystem::path& package) -> Status {
    TAVORIN_CHECK(publish_build(root, build, "1.8.1"));
    return write_site_documents(root, "https://site.test", UpdatePackage{package, "1.0.1.0"});
  };
  const std::string archive = "gamefiles/1.8.1/a.pak", bulk = "gamefiles/1.8.1/b.pak",
                    package = "downloads/xbox/launcher.appx";
  struct Case {
    const char* name;
    std::function<Status(const Folders&)> publish_again;
    bool succeeds;
    // The published files still the same files afterwards; the others are new copies
    // with the same bytes.
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"the package's folder mistyped",
       [&](const Folders& f) { return publish(f.root, f.build, f.elsewhere / "pkg" / "launcher.appx"); }, false,
       {package}},
      {"a new build that fills the disk part-way",
       [&](const Folders& f) {
         write_site_file(f.elsewhere / "new" / "a.pak", "new archive");
         write_site_file(f.elsewhere / "new" / "b.pak", numbered_bytes(4096));
         testing::FileSizeLimit full_disk(1024);
         return publish(f.root, f.elsewhere / "new", f.elsewhere / "pkgs" / "launcher.appx");
       },
       false,
       {archive, bulk, package}},
      {"the site's own copy of the build",
       [&](const Folders& f) {
         return publish(f.root, f.root / "gamefiles" / "1.8.1", f.elsewhere / "pkgs" / "launcher.appx");
       },
       true,
       {archive, bulk}},
      {"the package named by its place in the site",
       [&](const Folders& f) {
         std::filesystem::create_directory_symlink(f.root, f.elsewhere / "site");
         return publish(f.root, f.build, f.elsewhere / "site" / "downloads" / "xbox" / "launcher.appx");
       },
       true,
       {package}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder root, build, elsewhere;
    const Folders folders{root.path(), build.path(), elsewhere.path()};
    write_site_file(build.path() / "a.pak", "archive");
    write_site_file(build.path() / "b.pak", "bulk");
    write_site_file(elsewhere.path() / "pkgs" / "launcher.appx", "launcher package");
    ASSERT_TRUE(publish(root.path(), build.path(), elsewhere.path() / "pkgs" / "launcher.appx"));
    std::vector<ino_t> inodes;
    for (const auto& file : c.kept) inodes.push_back(inode_at(root.path() / file));
    const auto before = site_contents(root.path());

    const Status again = c.publish_again(folders);
    EXPECT_EQ(static_cast<bool>(again), c.succeeds) << (again ? std::string() : again.error());
    EXPECT_EQ(site_contents(root.path()), before);
    for (std::size_t i = 0; i < c.kept.size(); ++i) {
      EXPECT_EQ(inode_at(root.path() / c.kept[i]), inodes[i]) << c.kept[i];
    }
    // Publishing as it should be goes through afterwards, and leaves the site as the
    // first publishing did: nothing of the failed one stands in its way or stays.
    const Status right = publish(root.path(), build.path(), elsewhere.path() / "pkgs" / "launcher.appx");
    EXPECT_TRUE(right) << (right ? std::string() : right.error());
    EXPECT_EQ(site_contents(root.path()), before);
  }
}

}  // namespace
}  // namespace tavorin::site
