/*
 * Checks which launcher configuration files read_launcher_config accepts, and the exact wording of
 * each refusal. An absent file yields defaults on loopback; the other tests write one small JSON
 * document after another to the same path and read it back. The table rows tie a secure scheme to
 * a setting, https for account_service and wss for match_host, and let the plain schemes through
 * on loopback. Error strings are compared whole, so a change of wording in the reader has to be
 * repeated here.
 */
#include "launcher/config.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "test_folder.hpp"

namespace tavorin::launcher {
namespace {

TEST(LauncherConfigFile, AnAbsentFileGivesLoopbackDefaults) {
  auto config = read_launcher_config("/nonexistent/launcher-config.json");
  ASSERT_TRUE(config) << config.error();
  // The search text joins the scheme separator, the loopback host and the colon before a port, so
  // a default without an explicit port fails here, and so does one that names localhost.
  for (const std::string* address : {&config->account_service, &config->download_site, &config->match_host,
                                     &config->relay_host, &config->community_link}) {
    EXPECT_NE(address->find("://127.0.0.1:"), std::string::npos) << *address;
  }
}

TEST(LauncherConfigFile, AcceptsSecureAddressesAndPlainOnesOnTheLoopbackOnly) {
  tavorin::testing::TestFolder folder;
  struct Case {
    const char* json;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {R"({"account_service": "https://accounts.example.test/", "match_host": "wss://play.example.test"})", nullptr},
      {R"({"download_site": "http://localhost:8080/", "relay_host": "ws://[::1]:9000"})", nullptr},
      {R"({"account_service": "http://accounts.example.test/"})",
       "the launcher setting \"account_service\" must start with https:// (or http:// on this machine's loopback): "
       "\"http://accounts.example.test/\""},
      {R"({"match_host": "https://play.example.test"})",
       "the launcher setting \"match_host\" must start with wss:// (or ws:// on this machine's loopback): "
       "\"https://play.example.test\""},
      {R"({"download_site": "http://127.0.0.1@evil.example.test/"})",
       "the launcher setting \"download_site\" is not an address: \"http://127.0.0.1@evil.example.test/\""},
      {R"({"community_link": "https://chat.example.test/a b"})",
       "the launcher setting \"community_link\" holds a space or a control character"},
      {R"({"community_link": 7})", "the launcher setting \"community_link\" is not a text"},
      {R"({"accounts": "https://a.example.test/"})", "the launcher configuration has an unknown setting \"accounts\""},
      {R"([1])", "the launcher configuration launcher-config.json is not a JSON object"},
  };
  for (const Case& c : cases) {
    // The cases share one path. Opening the stream truncates the previous document, and the
    // temporary closes at the end of the statement, so the text is on disk before it is read.
    auto file = folder.path() / "launcher-config.json";
    std::ofstream(file) << c.json;
    auto config = read_launcher_config(file);
    if (!c.error) {
      EXPECT_TRUE(config) << c.json << ": " << config.error();
    } else {
      ASSERT_FALSE(config) << c.json;
      EXPECT_EQ(config.error(), c.error);
    }
  }
}

// The file is outside input: what a refusal repeats of it is quoted, with control
// characters written out, and cut to a line however long it is.
TEST(LauncherConfigFile, ARefusalQuotesAndCutsWhatItRepeats) {
  tavorin::testing::TestFolder folder;
  // The prefix has 11 bytes, so the value has 1011, and the 256 bytes repeated in the error are
  // the prefix and 245 letters.
  const std::string long_value = "ftp://host/" + std::string(1000, 'a');
  struct Case {
    std::string json;
    std::string error;
  };
  const Case cases[] = {
      {R"({"account_service": ")" + long_value + R"("})",
       "the launcher setting \"account_service\" must start with https:// (or http:// on this machine's loopback): \"" +
           long_value.substr(0, 256) + "\" (cut after 256 of 1011 bytes)"},
      {"{\"download_site\": \"http://evil.test/\xC2\x85\"}",
       "the launcher setting \"download_site\" must start with https:// (or http:// on this machine's loopback): "
       "\"http://evil.test/\\u{85}\""},
      {"{\"relay_host\": \"no-scheme\xC2\x9B\"}",
       "the launcher setting \"relay_host\" is not an address: \"no-scheme\\u{9b}\""},
      {R"({"\u001b[2J": "https://a.example.test/"})",
       "the launcher configuration has an unknown setting \"\\u{1b}[2J\""},
      {R"({")" + std::string(1000, 'k') + R"(": "https://a.example.test/"})",
       "the launcher configuration has an unknown setting \"" + std::string(256, 'k') + "\" (cut after 256 of 1000 bytes)"},
  };
  for (const Case& c : cases) {
    auto file = folder.path() / "launcher-config.json";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.json;
    auto config = read_launcher_config(file);
    ASSERT_FALSE(config) << c.json;
    EXPECT_EQ(config.error(), c.error);
  }
}

}  // namespace
}  // namespace tavorin::launcher
