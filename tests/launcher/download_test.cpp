/*
 * Tests the launcher's downloads, from small text helpers up to whole jobs. The first tests feed
 * tables of input to functions that need no network. The job tests build a DownloadSite, which
 * joins a TLS site on loopback to a launched App whose requests go there. A job begins with
 * download(id), advances while the test turns the UI loop, and is over once build_id is empty; the
 * test then looks at the status line, the job's counters, the installed record and the files on
 * disk. Transfers run on their own threads, and some tests use the gap before the UI loop hears of
 * their end.
 */
#include "launcher/download.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "launcher/app.hpp"
#include "launcher_harness.hpp"
#include "services/http/http.hpp"
#include "servers/site/site.hpp"
#include "tls_fixture.hpp"

namespace tavorin::launcher {
namespace {

TEST(DownloadTexts, FormatBytes) {
  // Below 1024 the count is shown whole; from there on it is divided by 1024 per unit and gets one
  // decimal, so 1536 gives 1.5 KB. TB is the last unit: 2048 TB keeps that unit instead of moving
  // to a larger one.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"}, {512, "512 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1536, "1.5 KB"},
      {2ull << 30, "2.0 GB"}, {1ull << 40, "1.0 TB"}, {2048ull << 40, "2048.0 TB"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(format_bytes(n), text) << n;
}

TEST(DownloadTexts, MirrorFileName) {
  // The name is the part after the last slash, without query or fragment. A character that is not
  // allowed becomes an underscore, and a name that is empty or made of dots falls back to
  // package.xvc.
  const std::pair<const char*, const char*> cases[] = {
      {"https://m.test/builds/", "package.xvc"},
      {"https://m.test/builds/...", "package.xvc"},
      {"https://m.test/builds/x y.zip?sig=1", "x_y.zip"},
      {"https://m.test/a/b.xvc#part", "b.xvc"},
      {"no-slash.xvc", "no-slash.xvc"},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(mirror_file_name(url), name) << url;
}

TEST(DownloadTexts, AllowedFileNames) {
  // The rows fix the limits: 128 characters pass and 129 do not, a dot may end a name but not
  // begin it, and both kinds of slash, a space and the empty name are refused.
  const std::pair<std::string, bool> cases[] = {
      {std::string(128, 'a'), true}, {std::string(129, 'a'), false}, {".hidden", false}, {"a/b", false},
      {"a\\b", false}, {"", false}, {"pakchunk0-WindowsClient.pak", true}, {"a b", false}, {"x.", true},
  };
  for (const auto& [name, allowed] : cases) EXPECT_EQ(is_allowed_file_name(name), allowed) << name;
}

TEST(DownloadTexts, ProgressFraction) {
  ui::Grid grid;
  // The fraction is held between 0 and 1, and neither column goes below 0.0001. So 2 counts as 1
  // and gives 1 and 0.0001, while -1 gives 0.0001 and 1. NaN is treated like 0, which needs care
  // because comparisons with NaN are false.
  const std::tuple<double, double, double> cases[] = {
      {0.25, 0.25, 0.75}, {-1, 0.0001, 1}, {2, 1, 0.0001}, {std::nan(""), 0.0001, 1},
  };
  for (const auto& [f, left, right] : cases) {
    set_progress_fraction(grid, f);
    // The same grid serves each row, so a count of two also shows that a later call replaces the
    // columns instead of adding more.
    ASSERT_EQ(grid.columns.size(), 2u);
    EXPECT_DOUBLE_EQ(grid.columns[0].value, left) << f;
    EXPECT_DOUBLE_EQ(grid.columns[1].value, right) << f;
  }
}

TEST(DownloadManifest, ReadsOrRefuses) {
  Build b;
  // The address carries a port, but the failure texts below name the host alone, files.test.
  b.download_base = "https://files.test:8443/gamefiles/9.9/";
  const std::string unreadable = "Could not read the build's file list from files.test.";
  const std::string refused = "The build's file list names a file that is not allowed.";
  const std::string no_archives = "The build's file list from files.test names none of the game's .pak archives.";
  struct Case {
    int status;
    std::string body;
    std::string failure;  // empty: read
  };
  // A name that is missing or not allowed gives the refused text, while a wrong shape, a negative
  // or oversized size or a malformed hash makes the whole list unreadable. The 404 row has a
  // well-formed body, so there the status alone decides.
  const Case cases[] = {
      {404, R"({"files":[{"name":"a","size":1}]})", unreadable},
      {200, "not json", unreadable},
      {200, R"({"files":[]})", unreadable},
      {200, R"({"files":{"name":"a"}})", unreadable},
      {200, R"([1,2])", unreadable},
      {200, R"({"files":[{"name":"a/b","size":1}]})", refused},
      {200, R"({"files":[{"name":".git","size":1}]})", refused},
      {200, R"({"files":[{"name":")" + std::string(129, 'x') + R"(","size":1}]})", refused},
      {200, R"({"files":[{"size":1}]})", refused},
      {200, R"({"files":[{"name":"a","size":-1}]})", unreadable},
      {200, R"({"files":[{"name":"a","size":1,"sha256":"abc"}]})", unreadable},
      {200, R"({"files":[{"name":"a","size":1,"sha256":7}]})", unreadable},
      {200, R"({"files":[{"name":"a","size":1e300}]})", unreadable},
      // The game plays a build from its archives: a list without one is refused.
      {200, R"({"files":[{"name":"heights-1.8.1.bin","size":9}]})", no_archives},
      {200, R"({"files":[{"name":"pak","size":9},{"name":"a.pak.part","size":9}]})", no_archives},
      {200, R"({"files":[{"name":"a.pak","size":10.7},{"name":"b","size":"9"},{"name":"c"}]})", ""},
      {200, R"({"files":[{"name":"A.PAK","size":10.7},{"name":"b","size":"9"},{"name":"c"}]})", ""},
  };
  for (const Case& c : cases) {
    auto read = read_manifest(c.status, c.body, b);
    // Both accepted rows have the same three entries, so one set of checks fits them. 10.7 is cut
    // to 10, the text "9" counts as no size and becomes 0, and A.PAK passes as an archive like
    // a.pak.
    if (c.failure.empty()) {
      ASSERT_TRUE(read) << read.error();
      ASSERT_EQ(read->size(), 3u);
      EXPECT_EQ((*read)[0].size, 10u);
      EXPECT_EQ((*read)[1].size, 0u);
      // The address is plain joining of base and name, so download_base has to end with a slash.
      EXPECT_EQ((*read)[0].urls, std::vector<std::string>{b.download_base + (*read)[0].name});
      EXPECT_TRUE((*read)[2].trust_existing);
    } else {
      ASSERT_FALSE(read) << c.body;
      EXPECT_EQ(read.error(), c.failure) << c.body;
    }
  }
  // This manifest names no .pak archive either, yet the expected text is the one about names:
  // extra file names are checked before the search for an archive.
  b.extra_files = {"../escape"};
  auto escaped = read_manifest(200, R"({"files":[{"name":"a","size":1}]})", b);
  ASSERT_FALSE(escaped);
  EXPECT_EQ(escaped.error(), refused);
}

TEST(DownloadManifest, AnExtraFileTheManifestListsIsTakenByItsEntry) {
  Build b;
  b.download_base = "https://files.test/gamefiles/1.8.1/";
  b.extra_files = {"heights-1.8.1.bin", "extra.bin"};
  const std::string hash(64, 'c');
  auto read = read_manifest(
      200, R"({"files":[{"name":"a.pak","size":3},{"name":"heights-1.8.1.bin","size":9,"sha256":")" + hash + R"("}]})", b);
  ASSERT_TRUE(read) << read.error();
  // Two manifest entries and two extras make three files, not four, because heights-1.8.1.bin
  // stands in both. Manifest entries come first and the remaining extras follow.
  ASSERT_EQ(read->size(), 3u);
  EXPECT_EQ((*read)[1].name, "heights-1.8.1.bin");
  EXPECT_EQ((*read)[1].size, 9u);
  EXPECT_EQ((*read)[1].sha256, hash);
  // Only the file the manifest leaves out comes as an extra: any non-empty copy.
  EXPECT_EQ((*read)[2].name, "extra.bin");
  EXPECT_EQ((*read)[2].size, 0u);
  EXPECT_TRUE((*read)[2].sha256.empty());
  EXPECT_TRUE((*read)[2].trust_existing);
}

TEST(DownloadManifest, MirrorsMustBeHttps) {
  Build b;
  // A plain http mirror is dropped without a word as long as an https one remains. The list fails
  // with the missing address text when none is left.
  b.mirrors = {"http://plain.test/p.xvc", "https://safe.test/p.xvc?sig=1"};
  auto list = mirror_file_list(b);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].urls, std::vector<std::string>{"https://safe.test/p.xvc?sig=1"});
  EXPECT_EQ((*list)[0].name, "p.xvc");
  EXPECT_FALSE((*list)[0].trust_existing);
  b.mirrors = {"http://plain.test/p.xvc"};
  EXPECT_EQ(mirror_file_list(b).error(), "This build has no download address.");
  b.mirrors.clear();
  EXPECT_EQ(mirror_file_list(b).error(), "This build has no download address.");
  // A built-in build without mirrors gives an empty list instead of an error. That lets a job for
  // it end as installed with nothing to fetch.
  b.built_in = true;
  EXPECT_TRUE(mirror_file_list(b)->empty());
}

// Makes repeatable test content: each byte is the seed plus a value from 0 to 18. With seed 'a'
// the text begins 'a', 'n', 'h', from 0, 13 and 26 % 19 = 7. The i / 977 term shifts the pattern
// every 977 bytes, so pieces joined at a wrong offset are likely to show up in a comparison.
std::string job_bytes(std::size_t n, char seed) {
  std::string text(n, '\0');
  for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>(seed + (i * 13 + i / 977) % 19);
  return text;
}

// A file that cannot be opened reads as an empty string, so a missing download shows up as a
// failed comparison and not as an exception.
std::string job_read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates the parent folders first and replaces what the file held. The temporary stream is closed
// when the statement ends, so the site or the launcher can read the new content at once.
void job_write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A launched launcher whose downloads go to the download site on loopback.
struct DownloadSite {
  // Members are destroyed in reverse order of declaration, so the site goes before the folder it
  // serves and before the certificate files.
  tavorin::testing::TestCa ca;
  tavorin::testing::TempFolder site_root;
  tavorin::testing::TempFolder local;
  site::Site site;
  int port = 0;
  std::uint64_t free_bytes = 0;  // 0: the volume does not say
  std::unique_ptr<services::HttpClient> http;
  std::unique_ptr<testing::LaunchedApp> launched;
  // A plain pointer into launched, which owns the app; it must not be used after launched is
  // reset.
  App* app = nullptr;

  // A paced site (bytes a second; 0: unpaced) lets a transfer be stopped part-way.
  explicit DownloadSite(std::uint64_t bytes_per_second = 0) {
    site::SiteOptions options;
    options.certificate_file = ca.certificate_file;
    options.key_file = ca.key_file;
    options.root = site_root.path();
    options.bytes_per_second = bytes_per_second;
    auto started = site.start(options);
    // A constructor cannot use the fatal ASSERT macros, so a site that does not start is reported
    // by an exception, which ends the test.
    if (!started) throw std::runtime_error(started.error());
    port = *started;
    launched = std::make_unique<testing::LaunchedApp>(std::filesystem::path(), nullptr, [this](Platform& p) {
      p.local_folder = local.path();
      p.downloader_options.extra_ca_file = ca.ca_file;
      // The lambda reads free_bytes when it is called, so a test can set the free space after the
      // app is up.
      p.free_space = [this](const std::filesystem::path&) -> Result<std::uint64_t> { return free_bytes; };
      services::HttpOptions http_options;
      http_options.extra_ca_file = ca.ca_file;
      // Answers are posted to the loop's dispatcher, so the handlers that change the job run on
      // the UI thread, within a turn of the loop.
      http = std::make_unique<services::HttpClient>(
          [&loop = p.loop](std::function<void()> work) { loop.dispatcher().post(std::move(work)); }, http_options);
      p.get_url = [this](std::string url, std::function<void(int, std::string)> done) {
        http->send({"GET", std::move(url)}, [done = std::move(done)](services::HttpAnswer a) {
          // A request that failed in transport has no HTTP status; it is passed on as 0, a value
          // no server answer carries.
          done(a.failure ? 0 : a.status, std::move(a.body));
        });
      };
    });
    app = launched->app.get();
  }
  ~DownloadSite() {
    // The client's posting function holds a reference to the Platform's loop, so the client has to
    // go before the launched app. Plain member order would destroy launched first, since it is
    // declared after http.
    http.reset();
    launched.reset();
  }
  // The final slash is needed because file names are appended as they are. The host written here
  // is also the one the failure texts name.
  std::string base(const std::string& version) const {
    return "https://127.0.0.1:" + std::to_string(port) + "/gamefiles/" + version + "/";
  }
  // The manifest is passed separately from the files, so a test can list a size, a hash or a file
  // that the site does not serve. Publishing a version again overwrites the files of the same
  // names.
  void publish(const std::string& version, const std::string& manifest, const std::vector<std::pair<std::string, std::string>>& files) {
    job_write(site_root.path() / "gamefiles" / version / "manifest.json", manifest);
    for (const auto& [name, bytes] : files) job_write(site_root.path() / "gamefiles" / version / name, bytes);
  }
  // The returned reference points into the app's own list, and callers use it to set further
  // fields. Finish with it before adding another build, since growth of the list may move the
  // elements.
  Build& add_build(const std::string& id, const std::string& base_url) {
    Build b;
    b.id = id;
    b.version_name = id;
    b.title = id;
    b.download_base = base_url;
    app->state.builds.push_back(b);
    return app->state.builds.back();
  }
  // The condition is tested before the first turn, so one that already holds runs nothing. It is
  // evaluated on the test's thread between turns of the loop, where it can read the job's state
  // while no UI work is running. After 60 seconds it gives up and returns false.
  bool pump_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      launched->loop.run_once(services::Clock::now());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Runs a whole job; the status line it ended with.
  std::string run(const std::string& id) {
    app->download_job->download(id);
    // EXPECT and not ASSERT, because a function that returns a value cannot use the fatal form.
    // After a timeout the caller still gets the status line as it stands then.
    EXPECT_TRUE(pump_until([&] { return app->download_job->build_id.empty(); }));
    return app->status_text->text;
  }
  std::filesystem::path folder(const std::string& id) const { return local.path() / "builds" / id; }
  // Waits, without running the UI thread, until the transfer of `file` has ended on its
  // own thread: the file whole on disk and its record gone. Its last progress event and
  // its outcome then wait side by side in the UI thread's queue.
  bool wait_unseen_until_finished(const std::filesystem::path& file, std::uint64_t size) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Looks for the record of any transfer, not just the one of the given file, so the wait suits
    // a moment with a single transfer under way. If the transfers folder cannot be opened, the
    // loop has no entries and no record counts as left.
    auto records_left = [&] {
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator(local.path() / "transfers", error)) {
        if (entry.path().extension() == ".json") return true;
      }
      return false;
    };
    std::error_code error;
    // For a missing file file_size returns the largest value and sets error, so the wait goes on.
    // The records are looked at once the size is right, because a whole file may still have its
    // record for a moment.
    while (std::filesystem::file_size(file, error) != size || error || records_left()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the outcome is posted after the record goes
    return true;
  }
};

// Builds a manifest whose sizes come from the contents themselves, without hashes: a file of three
// bytes gives {"name":"a.pak","size":3}. Names are inserted without JSON escaping, so they must
// hold no quote or backslash.
std::string manifest_of(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string text = R"({"files":[)";
  for (std::size_t i = 0; i < files.size(); ++i) {
    text += (i ? "," : "") + std::string(R"({"name":")") + files[i].first + R"(","size":)" +
            std::to_string(files[i].second.size()) + "}";
  }
  return text + "]}";
}

TEST(DownloadJob, DownloadsAManifestAndSkipsFinishedFilesNextTime) {
  DownloadSite s;
  const std::vector<std::pair<std::string, std::string>> files = {{"a.pak", job_bytes(300000, 'a')},
                                                                  {"b.pak", job_bytes(5000, 'b')}};
  s.publish("9.9", manifest_of(files), files);
  s.add_build("b99", s.base("9.9"));
  EXPECT_EQ(s.run("b99"), "Downloaded b99.");
  for (const auto& [name, bytes] : files) EXPECT_EQ(job_read(s.folder("b99") / name), bytes) << name;
  EXPECT_TRUE(s.app->is_installed("b99"));
  EXPECT_EQ(s.app->download_job->done_bytes, 305000u);

  // Checking the build again fetches nothing: a file changed on disk with the
  // listed size stays as it is.
  std::string marked = files[0].second;
  // The generated bytes for seed 'a' start at the code of 'a', so '#' cannot occur in them and the
  // file surely differs. Without a hash in the manifest, the matching size is enough for the job
  // to keep it.
  marked[0] = '#';
  job_write(s.folder("b99") / "a.pak", marked);
  EXPECT_EQ(s.run("b99"), "Downloaded b99.");
  EXPECT_EQ(job_read(s.folder("b99") / "a.pak"), marked);
  // Files that are skipped still count as done, so a check that fetches nothing ends at 300000 +
  // 5000 = 305000 bytes of the same total.
  EXPECT_EQ(s.app->download_job->done_bytes, 305000u);
  EXPECT_EQ(s.app->download_job->total_bytes, 305000u);
}

// The library record goes to the settings file; a file that takes no write (a full
// disk; here a folder where its new copy goes) leaves the build installed for this run
// only, and the status line says so.
TEST(DownloadJob, ARecordThatCannotBeSavedIsInstalledForThisRunOnly) {
  const std::vector<std::pair<std::string, std::string>> files = {{"a.pak", job_bytes(4000, 'r')}};
  // The last words are the system's message for a name already taken: the save meets the folder
  // standing at settings.json.tmp.
  const std::string kept = "Kept until Tavorin closes: the settings could not be saved: File exists.";
  struct Case {
    const char* id;
    bool built_in;
    std::string status;
  };
  const Case cases[] = {
      {"built", true, "Installed built for this run. " + kept},
      {"listed", false, "Downloaded listed, in My builds for this run. " + kept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    DownloadSite s;
    const auto file = s.local.path() / "settings.json";
    // Puts settings backed by a real file into the launched app before the job runs. The file can
    // then be opened a second time below, as the next start would do.
    s.launched->settings = services::LocalSettings::open_or_keep_in_memory(file);
    std::filesystem::create_directories(s.local.path() / "settings.json.tmp");
    s.publish("9.1", manifest_of(files), files);
    s.add_build(c.id, s.base("9.1")).built_in = c.built_in;
    EXPECT_EQ(s.run(c.id), c.status);
    EXPECT_TRUE(s.app->is_installed(c.id));
    // The files did arrive, so a record that cannot be saved changes the status text but does not
    // mark the build as failed.
    EXPECT_TRUE(s.app->download_job->failed_id.empty());
    auto next_start = services::LocalSettings::open(file);
    ASSERT_TRUE(next_start) << next_start.error();
    EXPECT_FALSE(next_start->contains(std::string("installed:") + c.id));
  }
}

// Checking an installed build whose files are all there, where the settings file takes
// no writes: both writes of its record fail, but the file already holds it installed and
// the next start finds it so. The text says what is true: installed, nothing "for this run".
TEST(DownloadJob, CheckingAnInstalledBuildWhereNothingCanBeWrittenSaysItIsInstalled) {
  const std::vector<std::pair<std::string, std::string>> files = {{"a.pak", job_bytes(4000, 'c')}};
  struct Case {
    const char* id;
    bool built_in;
    const char* status;
  };
  const Case cases[] = {
      {"checked-built", true, "Installed checked-built. Press Play in My builds."},
      {"checked-listed", false, "Downloaded checked-listed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    DownloadSite s;
    const auto file = s.local.path() / "settings.json";
    s.launched->settings = services::LocalSettings::open_or_keep_in_memory(file);
    s.publish("9.3", manifest_of(files), files);
    s.add_build(c.id, s.base("9.3")).built_in = c.built_in;
    // This first run saves the installed record while the settings file still takes writes. The
    // folder is put in the way afterwards, so the failing saves belong to the second run.
    ASSERT_EQ(s.run(c.id), c.status);
    // A folder where the new settings file is written fails every save.
    std::filesystem::create_directories(s.local.path() / "settings.json.tmp");
    EXPECT_EQ(s.run(c.id), c.status);
    // Without this probe the test could pass while saving still worked, and would then show
    // nothing about failed writes.
    EXPECT_FALSE(s.launched->settings.set("probe", true));  // the folder took no write
    EXPECT_TRUE(s.app->is_installed(c.id));
    auto next_start = services::LocalSettings::open(file);
    ASSERT_TRUE(next_start) << next_start.error();
    EXPECT_EQ(next_start->boolean(std::string("installed:") + c.id), true);
  }
}

// Checking an installed build takes its record away while the files are replaced; when
// that write fails and the job does not finish, the next start still finds the record,
// and the status line says that the build is out of My builds for this run only.
TEST(DownloadJob, ARecordThatCannotBeTakenAwaySaysSoWhenTheJobEndsEarly) {
  DownloadSite s;
  const auto file = s.local.path() / "settings.json";
  s.launched->settings = services::LocalSettings::open_or_keep_in_memory(file);
  const std::vector<std::pair<std::string, std::string>> files = {{"a.pak", job_bytes(4000, 'q')}};
  s.publish("9.2", manifest_of(files), files);
  s.add_build("rechecked", s.base("9.2"));
  ASSERT_EQ(s.run("rechecked"), "Downloaded rechecked.");
  // Removing the local copy forces a fetch, and removing the site's copy makes that fetch end in a
  // 404. The manifest stays, so the job gets past the file list and fails at the file itself.
  std::filesystem::remove(s.folder("rechecked") / "a.pak");
  std::filesystem::remove(s.site_root.path() / "gamefiles" / "9.2" / "a.pak");
  std::filesystem::create_directories(s.local.path() / "settings.json.tmp");
  EXPECT_EQ(s.run("rechecked"),
            "Download failed: the server answered 404. Out of My builds for this run. "
            "Kept until Tavorin closes: the settings could not be saved: File exists.");
  // The failure field holds the cause alone; the notes about My builds and the settings belong to
  // the status line.
  EXPECT_EQ(s.app->download_job->failure, "the server answered 404");
  // The two views differ on purpose: the running app no longer counts the build as installed,
  // while the file, reopened as at the next start, still holds the record as true.
  EXPECT_FALSE(s.app->is_installed("rechecked"));
  auto next_start = services::LocalSettings::open(file);
  ASSERT_TRUE(next_start) << next_start.error();
  EXPECT_EQ(next_start->boolean("installed:rechecked"), true);
}

TEST(DownloadJob, TheBuiltInConsoleClientInstallsAtOnce) {
  DownloadSite s;
  // With no address, no mirrors and no extra files the list is empty, so the job has nothing to
  // transfer, yet it still creates the build's folder. The status line shows the version name,
  // 2.0, not the id.
  Build& b = s.add_build("console-client", "");
  b.built_in = true;
  b.version_name = "2.0";
  EXPECT_EQ(s.run("console-client"), "Installed 2.0. Press Play in My builds.");
  EXPECT_TRUE(std::filesystem::is_directory(s.folder("console-client")));
}

TEST(DownloadJob, FailureTexts) {
  DownloadSite s;
  s.publish("1.0", R"({"files":[{"name":"../x","size":1}]})", {});
  s.publish("2.0", R"({"files":[{"name":"big.pak","size":2048}]})", {{"big.pak", std::string(2048, 'x')}});
  // The site holds another size than its list gives, and serves it whole: a retry
  // would fetch the same bytes again.
  s.publish("3.0", R"({"files":[{"name":"short.pak","size":10}]})", {{"short.pak", "12345"}});
  s.publish("3.1", R"({"files":[{"name":"long.pak","size":3}]})", {{"long.pak", "123456"}});
  s.publish("4.0", R"({"files":[{"name":"empty.pak"}]})", {{"empty.pak", ""}});
  s.publish("5.0", R"({"files":[{"name":"gone.pak","size":3}]})", {});
  s.publish("6.0", R"({"files":[{"name":"taken.pak","size":3}]})", {{"taken.pak", "abc"}});
  s.publish("0.9", R"({"files":[{"name":"heights-1.8.1.bin","size":3}]})", {{"heights-1.8.1.bin", "abc"}});
  // A folder with the name of the listed file already stands in the build's folder, so that job
  // cannot put the file there.
  std::filesystem::create_directories(s.folder("folder-in-the-way") / "taken.pak");
  // The list does hold the build's extra file, but a .bin is no archive, so the build is still
  // refused.
  s.add_build("no-archives", s.base("0.9")).extra_files = {"heights-1.8.1.bin"};
  s.add_build("no-address", "");
  s.add_build("no-manifest", s.base("0.0"));
  s.add_build("bad-name", s.base("1.0"));
  s.add_build("too-big", s.base("2.0"));
  s.add_build("short", s.base("3.0"));
  s.add_build("long", s.base("3.1"));
  s.add_build("empty", s.base("4.0"));
  s.add_build("gone", s.base("5.0"));
  s.add_build("folder-in-the-way", s.base("6.0"));
  // The path leads to a version that is published, so the refusal comes from the plain scheme and
  // not from a missing manifest.
  s.add_build("plain-http", "http://127.0.0.1:" + std::to_string(s.port) + "/gamefiles/2.0/");
  const std::pair<const char*, std::string> cases[] = {
      {"no-address", "This build has no download address."},
      {"no-manifest", "Could not read the build's file list from 127.0.0.1."},
      {"bad-name", "The build's file list names a file that is not allowed."},
      {"no-archives", "The build's file list from 127.0.0.1 names none of the game's .pak archives."},
      {"too-big", "This build needs 2.0 KB and this Xbox has 1.0 KB free."},
      {"short", "The copy of short.pak on 127.0.0.1 is incomplete (5 B of 10 B)."},
      {"long", "The copy of long.pak on 127.0.0.1 is larger than the build's file list says (6 B, not 3 B)."},
      {"empty", "empty.pak arrived empty."},
      {"gone", "the server answered 404"},
      {"folder-in-the-way", "a folder stands where taken.pak goes"},
      {"plain-http", "This build has no download address."},
  };
  // Every text drawn under an element.
  std::function<void(const ui::Element&, std::vector<std::string>&)> drawn = [&](const ui::Element& e,
                                                                              std::vector<std::string>& texts) {
    if (auto* block = dynamic_cast<const ui::TextBlock*>(&e)) texts.push_back(block->text);
    for (const auto& child : e.children()) drawn(*child, texts);
  };
  // With 1024 bytes free, just the 2048-byte build is too big; the other sizes listed here are 10
  // bytes or fewer, so those jobs get past the space check.
  s.free_bytes = 1024;
  for (const auto& [id, text] : cases) {
    EXPECT_EQ(s.run(id), "Download failed: " + text) << id;
    EXPECT_EQ(s.app->download_job->failed_id, id);
    EXPECT_EQ(s.app->download_job->failure, text);
    EXPECT_FALSE(s.app->is_installed(id));
    // The build's card offers to resume only where a retry can bring more.
    s.app->browse_page->render_browse();
    std::vector<std::string> shown;
    drawn(*s.app->pages[1], shown);
    const bool site_copy = std::string(id) == "short" || std::string(id) == "long";
    const auto has = [&](const std::string& line) { return std::find(shown.begin(), shown.end(), line) != shown.end(); };
    EXPECT_TRUE(has(text)) << id;
    EXPECT_EQ(has("The download site's copy does not match its file list."), site_copy) << id;
    if (site_copy) {
      EXPECT_FALSE(has("Download failed. Retry to resume where it stopped.")) << id;
    }
  }
  // Nothing was created for a refused file list.
  EXPECT_FALSE(std::filesystem::exists(s.folder("bad-name")));
  EXPECT_FALSE(std::filesystem::exists(s.folder("no-archives")));
  // A running job ignores a second Download; an unknown id does nothing.
  s.app->download_job->download("nobody");
  EXPECT_TRUE(s.app->download_job->build_id.empty());
}

TEST(DownloadJob, TheSecondMirrorServesWhenTheFirstFails) {
  DownloadSite s;
  const std::string package = job_bytes(70000, 'p');
  job_write(s.site_root.path() / "mirror" / "pkg.xvc", package);
  Build& b = s.add_build("mirrored", "");
  // The first address leads to nothing on the site, so the job has to move on to the second. Both
  // end in pkg.xvc, and the file is stored under that name.
  b.mirrors = {"https://127.0.0.1:" + std::to_string(s.port) + "/missing/pkg.xvc",
               "https://127.0.0.1:" + std::to_string(s.port) + "/mirror/pkg.xvc"};
  EXPECT_EQ(s.run("mirrored"), "Downloaded mirrored.");
  EXPECT_EQ(job_read(s.folder("mirrored") / "pkg.xvc"), package);
  // The first mirror's error must not stay behind once the second has delivered the file.
  EXPECT_TRUE(s.app->download_job->failure.empty());
  EXPECT_TRUE(s.app->is_installed("mirrored"));
}

TEST(DownloadJob, PausedBeforeTheNextFileThenResumed) {
  DownloadSite s;
  const std::vector<std::pair<std::string, std::string>> files = {{"one.pak", job_bytes(300000, 'o')},
                                                                  {"two.pak", job_bytes(200000, 't')}};
  s.publish("6.0", manifest_of(files), files);
  s.add_build("paused", s.base("6.0"));
  s.app->show_page(1);
  s.app->download_job->download("paused");
  ASSERT_TRUE(s.pump_until([&] { return s.app->download_job->transfer != nullptr; }));
  // Pause pressed while the first file has just ended and the second not yet begun.
  ASSERT_TRUE(s.wait_unseen_until_finished(s.folder("paused") / "one.pak", 300000));
  s.app->download_job->pause();
  // These turns of the loop deliver the first file's outcome. Its 300000 bytes move into
  // done_bytes and the job creates the second transfer, which has to take over the pause.
  ASSERT_TRUE(s.pump_until([&] { return s.app->download_job->done_bytes == 300000 && s.app->download_job->transfer != nullptr; }));
  s.app->browse_page->render_browse();
  ASSERT_NE(s.app->browse_page->download_label, nullptr);
  // 300000 / 1024 is 292.97 and 500000 / 1024 is 488.28, shown with one decimal. The speed label
  // is empty during a pause.
  EXPECT_EQ(s.app->browse_page->download_label->text, "Paused  293.0 KB / 488.3 KB");
  EXPECT_EQ(s.app->browse_page->download_speed_label->text, "");
  // The second file's new transfer waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  s.launched->loop.run_once(services::Clock::now());
  EXPECT_FALSE(s.app->download_job->build_id.empty());
  std::error_code absent;
  EXPECT_EQ(std::filesystem::file_size(s.folder("paused") / "two.pak", absent) * !absent, 0u);
  s.app->download_job->resume();
  ASSERT_TRUE(s.pump_until([&] { return s.app->download_job->build_id.empty(); }));
  EXPECT_EQ(s.app->status_text->text, "Downloaded paused.");
  for (const auto& [name, bytes] : files) EXPECT_EQ(job_read(s.folder("paused") / name), bytes) << name;
}

TEST(DownloadJob, ALateProgressEventNeverCountsAFinishedFileAgain) {
  DownloadSite s;
  // The first file larger than the second: its bytes counted twice would pass the total.
  const std::vector<std::pair<std::string, std::string>> files = {{"first.pak", job_bytes(3 << 20, 'f')},
                                                                  {"second.pak", job_bytes(1 << 20, 's')}};
  // Counted twice, the first file would give 3 + 3 = 6 MiB and pass this total of 4 MiB. With the
  // smaller file first, the sum would be just 2 MiB and the mistake would stay hidden.
  const std::uint64_t total = 4u << 20;
  s.publish("10.0", manifest_of(files), files);
  s.add_build("late", s.base("10.0"));
  s.app->show_page(1);
  s.app->download_job->download("late");
  ASSERT_TRUE(s.pump_until([&] { return s.app->download_job->transfer != nullptr; }));
  ASSERT_TRUE(s.wait_unseen_until_finished(s.folder("late") / "first.pak", 3u << 20));
  // The outcome runs first (input and outcomes go before progress); the first file's
  // last progress event comes after it, when its bytes are already done.
  std::uint64_t most = 0;
  std::string most_label;
  ASSERT_TRUE(s.pump_until([&] {
    // Adds finished files and the current one. When the late event arrives, the first file is
    // already in done_bytes, so its bytes must not come back through file_bytes.
    const std::uint64_t shown = s.app->download_job->done_bytes + s.app->download_job->file_bytes;
    if (shown > most && s.app->browse_page->download_label) most_label = s.app->browse_page->download_label->text;
    most = std::max(most, shown);
    return s.app->download_job->build_id.empty();
  }));
  EXPECT_LE(most, total) << most_label;
  EXPECT_EQ(s.app->status_text->text, "Downloaded late.");
  EXPECT_EQ(s.app->download_job->done_bytes, total);
}

TEST(DownloadJob, MyBuildsHidesPlayWhileTheFilesAreReplaced) {
  DownloadSite s;
  Build& b = s.add_build("console-client", "");
  b.built_in = true;  // installed without a download
  // Setting the field by hand makes the job look busy with this build without starting any
  // transfer, so the page is drawn in that state for as long as the test needs.
  s.app->download_job->build_id = "console-client";
  s.app->library_page->render_library();
  std::vector<ui::Button*> buttons;
  std::function<void(const ui::Element&)> collect = [&](const ui::Element& e) {
    for (const auto& child : e.children()) {
      if (auto* button = dynamic_cast<ui::Button*>(child.get())) buttons.push_back(button);
      collect(*child);
    }
  };
  s.app->select_game(0);
  collect(*s.app->library_page->library_list);
  ASSERT_FALSE(buttons.empty());
  // The button is still in the page and is only hidden. Checking its text first makes sure that
  // the visibility test looks at Play and not at another button.
  EXPECT_EQ(buttons[0]->content_text(), "Play");
  EXPECT_FALSE(buttons[0]->is_visible());
  s.app->download_job->build_id.clear();
}

TEST(DownloadJob, CancelLeavesTheBuildNotInstalled) {
  DownloadSite s;
  const std::vector<std::pair<std::string, std::string>> files = {{"one.pak", job_bytes(200000, 'o')}};
  s.publish("7.0", manifest_of(files), files);
  s.add_build("cancelled", s.base("7.0"));
  s.app->download_job->download("cancelled");
  // The loop has not turned since download(), so no transfer exists yet and the first one starts
  // out paused. Otherwise 200000 bytes over loopback could be complete before the cancel.
  s.app->download_job->paused = true;
  ASSERT_TRUE(s.pump_until([&] { return s.app->download_job->transfer != nullptr; }));
  s.app->download_job->cancel();
  ASSERT_TRUE(s.pump_until([&] { return s.app->download_job->build_id.empty(); }));
  EXPECT_EQ(s.app->status_text->text, "Download cancelled. Download again to continue where it stopped.");
  EXPECT_FALSE(s.app->is_installed("cancelled"));
  // A cancel is not a failure, so no build is marked as failed.
  EXPECT_TRUE(s.app->download_job->failed_id.empty());
}

TEST(DownloadJob, AnInterruptedTransferIsContinuedNotTrusted) {
  // 4 MiB at 4 MiB a second: stopping after the first quarter mebibyte surely ends
  // mid-file.
  DownloadSite s(4u << 20);
  const std::string big = job_bytes(4 << 20, 'k');
  // Unknown size: only a finished transfer makes the file complete.
  s.publish("8.0", R"({"files":[{"name":"big.pak"}]})", {{"big.pak", big}});
  s.add_build("resumed", s.base("8.0"));
  {
    // This second downloader plays an earlier run of the launcher. It keeps its records in the
    // same transfers folder, so what it leaves unfinished is there for the app's own job to find.
    services::BackgroundDownloader earlier(
        s.local.path() / "transfers",
        [&](std::function<void()> work) { s.launched->loop.dispatcher().post(std::move(work)); },
        s.launched->app ? services::DownloaderOptions{s.ca.ca_file} : services::DownloaderOptions{});
    std::filesystem::create_directories(s.folder("resumed"));
    auto op = earlier.create_download(s.base("8.0") + "big.pak", s.folder("resumed") / "big.pak");
    std::atomic<bool> enough{false};
    // The flag stays set once 256 KiB, a sixteenth of the file, have arrived. At the site's pace
    // that leaves most of the file still to come when the block ends.
    op->start([&](services::DownloadProgress p) { enough = enough || p.bytes_received >= (256u << 10); },
              [](services::DownloadOutcome) {});
    ASSERT_TRUE(s.pump_until([&] { return enough.load(); }));
  }  // the run ends mid-file
  // Measured after the earlier downloader is gone. The two checks that follow make sure the file
  // really is partial; an empty or whole one would prove nothing about continuing.
  const auto kept = std::filesystem::file_size(s.folder("resumed") / "big.pak");
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, big.size());
  // The next job attaches to the transfer and fetches only the bytes still missing.
  std::vector<std::shared_ptr<services::DownloadOperation>> transfers;
  s.app->download_job->download("resumed");
  ASSERT_TRUE(s.pump_until([&] {
    auto current = s.app->download_job->transfer;
    // Keeps each distinct transfer the job uses. Holding the shared pointer also lets
    // bytes_fetched be read after the job has let go of it.
    if (current && std::find(transfers.begin(), transfers.end(), current) == transfers.end()) transfers.push_back(current);
    return s.app->download_job->build_id.empty();
  }));
  EXPECT_EQ(s.app->status_text->text, "Downloaded resumed.");
  // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of text.
  EXPECT_TRUE(job_read(s.folder("resumed") / "big.pak") == big);
  EXPECT_EQ(s.app->download_job->done_bytes, big.size());
  ASSERT_EQ(transfers.size(), 1u);
  // The bytes fetched now and the bytes kept add up to the file exactly, so the transfer went on
  // from the kept length and took nothing twice.
  EXPECT_EQ(transfers[0]->bytes_fetched(), big.size() - kept);
}

// A transfer record damaged on disk (a full disk in an older run) says nothing about
// its file, so the file is fetched again rather than trusted.
TEST(DownloadJob, AFileWithADamagedRecordIsFetchedAgain) {
  DownloadSite s(4u << 20);
  const std::string big = job_bytes(4 << 20, 'd');
  // Unknown size, as for a build's extra files: only the record tells a partial file.
  s.publish("8.1", R"({"files":[{"name":"heights.pak"}]})", {{"heights.pak", big}});
  s.add_build("damaged", s.base("8.1"));
  {
    services::BackgroundDownloader earlier(
        s.local.path() / "transfers",
        [&](std::function<void()> work) { s.launched->loop.dispatcher().post(std::move(work)); },
        services::DownloaderOptions{s.ca.ca_file});
    std::filesystem::create_directories(s.folder("damaged"));
    auto op = earlier.create_download(s.base("8.1") + "heights.pak", s.folder("damaged") / "heights.pak");
    std::atomic<bool> enough{false};
    op->start([&](services::DownloadProgress p) { enough = enough || p.bytes_received >= (256u << 10); },
              [](services::DownloadOutcome) {});
    ASSERT_TRUE(s.pump_until([&] { return enough.load(); }));
  }
  ASSERT_LT(std::filesystem::file_size(s.folder("damaged") / "heights.pak"), big.size());
  for (const auto& entry : std::filesystem::directory_iterator(s.local.path() / "transfers")) {
    // Leaves each record in place under its name but with no content, so the file's partial state
    // can no longer be read from it.
    job_write(entry.path(), "");
  }
  EXPECT_EQ(s.run("damaged"), "Downloaded damaged.");
  EXPECT_TRUE(job_read(s.folder("damaged") / "heights.pak") == big);
  EXPECT_TRUE(s.app->is_installed("damaged"));
}

TEST(DownloadJob, FilesAreInstalledOnlyWithTheBytesTheManifestHashes) {
  DownloadSite s;
  const std::string good = job_bytes(50000, 'g');
  // Same length as the good bytes but one higher at each position, so the size check passes and
  // the hash alone can tell the two apart.
  const std::string bad = job_bytes(50000, 'h');
  // The SHA-256 of the good bytes, as the site publishes it.
  tavorin::testing::TempFolder scratch;
  job_write(scratch.path() / "good", good);
  auto hash = services::file_sha256(scratch.path() / "good");
  ASSERT_TRUE(hash) << hash.error();
  ASSERT_EQ(hash->size(), 64u);
  const std::string manifest = R"({"files":[{"name":"h.pak","size":50000,"sha256":")" + *hash + R"("}]})";
  s.publish("7.0", manifest, {{"h.pak", bad}});
  s.add_build("hashed", s.base("7.0"));
  EXPECT_EQ(s.run("hashed"), "Download failed: h.pak arrived damaged. Download the build again.");
  EXPECT_FALSE(s.app->is_installed("hashed"));
  // The damaged copy has the listed size, so it must not stay in the build's folder where the
  // game's files belong.
  EXPECT_FALSE(std::filesystem::exists(s.folder("hashed") / "h.pak"));

  // The manifest is unchanged and just the served bytes are replaced, so the same address now
  // delivers what the hash describes.
  s.publish("7.0", manifest, {{"h.pak", good}});
  EXPECT_EQ(s.run("hashed"), "Downloaded hashed.");
  EXPECT_TRUE(s.app->is_installed("hashed"));
  // A file of the listed size with other bytes is fetched again when the build is checked.
  job_write(s.folder("hashed") / "h.pak", bad);
  EXPECT_EQ(s.run("hashed"), "Downloaded hashed.");
  EXPECT_TRUE(job_read(s.folder("hashed") / "h.pak") == good);
}

// The built-in build's extra file (its height map), which the site also lists in its
// manifest with size and SHA-256: a copy on the site with other bytes, or cut short,
// is never installed. Without the manifest's entry, any non-empty copy is taken.
TEST(DownloadJob, AnExtraFileTheManifestListsIsInstalledOnlyWithItsListedBytes) {
  const std::string heights = job_bytes(40000, 'm');
  tavorin::testing::TempFolder scratch;
  job_write(scratch.path() / "heights", heights);
  auto hash = services::file_sha256(scratch.path() / "heights");
  ASSERT_TRUE(hash) << hash.error();
  const std::vector<std::pair<std::string, std::string>> paks = {{"a.pak", job_bytes(3000, 'a')}};
  const std::string listed = R"({"files":[{"name":"a.pak","size":3000},{"name":"heights-1.8.1.bin","size":40000,"sha256":")" +
                             *hash + R"("}]})";
  std::string changed = heights;
  // XOR with a nonzero value is sure to change each of these eight bytes, and the length stays
  // 40000, so the size gives no hint.
  for (std::size_t i = 20000; i < 20008; ++i) changed[i] = static_cast<char>(changed[i] ^ 0x5A);
  struct Case {
    const char* name;
    std::string manifest;
    std::string served;
    std::string status;
  };
  // The copy cut to one byte is caught by its size, hence the text about an incomplete copy, with
  // 40000 / 1024 shown as 39.1 KB. The changed copy has the right size and fails on its hash. The
  // last row serves the same changed bytes, but its manifest has no entry to hold them against.
  const Case cases[] = {
      {"8 bytes changed", listed, changed, "Download failed: heights-1.8.1.bin arrived damaged. Download the build again."},
      {"cut to 1 byte", listed, heights.substr(0, 1),
       "Download failed: The copy of heights-1.8.1.bin on 127.0.0.1 is incomplete (1 B of 39.1 KB)."},
      {"as listed", listed, heights, "Installed 1.8.1-test. Press Play in My builds."},
      {"not listed: any copy", manifest_of(paks), changed, "Installed 1.8.1-test. Press Play in My builds."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new site and app for each case, so a file installed by one row cannot satisfy the next.
    DownloadSite s;
    s.publish("1.8.1", c.manifest, {paks[0], {"heights-1.8.1.bin", c.served}});
    Build& b = s.add_build("1.8.1-test", s.base("1.8.1"));
    // A built-in build that has a download address goes through the manifest like the others; the
    // flag changes the closing text to "Installed".
    b.built_in = true;
    b.extra_files = {"heights-1.8.1.bin"};
    EXPECT_EQ(s.run("1.8.1-test"), c.status);
    // rfind with position 0 can match at the very start only, so this asks whether the expected
    // status begins with "Installed".
    const bool installed = c.status.rfind("Installed", 0) == 0;
    EXPECT_EQ(s.app->is_installed("1.8.1-test"), installed);
    if (installed) {
      EXPECT_TRUE(job_read(s.folder("1.8.1-test") / "heights-1.8.1.bin") == c.served);
    }
  }
}

}  // namespace
}  // namespace tavorin::launcher
