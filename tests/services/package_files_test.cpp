/*
 * Checks how PackageFiles turns ms-appx addresses into files below a package folder, and which
 * addresses UriLauncher agrees to open. Reading is tried on a real folder, resolving on a root the
 * test does not create.
 */
#include "services/package_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "services/uri_launcher.hpp"
#include "test_folder.hpp"

namespace tavorin::services {
namespace {

TEST(PackageFilesRead, ReadsByAddressAndDropsTheFontFragment) {
  testing::TestFolder folder;
  std::filesystem::create_directories(folder.path() / "Assets");
  std::ofstream(folder.path() / "Assets" / "Ubuntu-Light.ttf") << "font";
  PackageFiles package(folder.path());
  // The file on disk has no "#Ubuntu Light" in its name, so the read succeeds only if everything
  // from the # on is dropped.
  auto bytes = package.read("ms-appx:///Assets/Ubuntu-Light.ttf#Ubuntu Light");
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "font");
  auto missing = package.read("ms-appx:///Assets/Logo.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "ms-appx:///Assets/Logo.png: No such file or directory");
}

// Addresses are refused by their form, not only by where they end: "Assets/./x" would stay inside
// the package and is refused all the same, as are empty segments, backslashes and an address
// without a path.
TEST(PackageFilesRead, RefusesAddressesThatLeaveThePackage) {
  PackageFiles package("/install");
  for (const char* address : {"ms-appx:///../etc/passwd", "ms-appx:///Assets/../../x", "ms-appx:////etc/passwd",
                              "ms-appx:///Assets//x", "ms-appx:///a\\..\\b", "ms-appx:///", "file:///etc/passwd",
                              "ms-appx:///Assets/./x"}) {
    EXPECT_FALSE(package.resolve(address)) << address;
  }
  EXPECT_EQ(package.resolve("ms-appx:///xbox-builds.json").value(), std::filesystem::path("/install/xbox-builds.json"));
}

TEST(UriLauncherOpen, RecordsWebAddressesAndRefusesOthers) {
  UriLauncher launcher;
  EXPECT_TRUE(launcher.launch("https://chat.example.test/invite/tavorin"));
  for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "https://", "https://a b", "--help"}) {
    EXPECT_FALSE(launcher.launch(address)) << address;
  }
  // The five refused addresses left no record; only the accepted one is listed.
  ASSERT_EQ(launcher.launched().size(), 1u);
  EXPECT_EQ(launcher.launched()[0], "https://chat.example.test/invite/tavorin");
}

TEST(UriLauncherOpen, HandsTheAddressToTheOpenerAsOneArgument) {
  // The command `true` succeeds whatever its arguments are, so shell characters in the address
  // must not keep the launch from succeeding. An opener that does not exist makes launch report
  // failure.
  UriLauncher launcher("true");
  EXPECT_TRUE(launcher.launch("https://chat.example.test/x;id&y=$(id)"));
  UriLauncher missing("tavorin-no-such-opener");
  EXPECT_FALSE(missing.launch("https://chat.example.test/"));
}

}  // namespace
}  // namespace tavorin::services
