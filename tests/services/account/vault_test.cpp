#include "services/account/vault.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "tls_fixture.hpp"

namespace tavorin::services {
namespace {

using testing::TempFolder;

mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(FileVault, KeepsEntriesPrivateAndReplacesThemWhole) {
  TempFolder folder;
  const std::string path = folder.file("tavorin/credentials.json");
  OpenVault open = file_vault_at(path);
  auto vault = open();
  ASSERT_TRUE(vault);
  // Nothing stored reads as a failure, as the console's vault reports it.
  EXPECT_FALSE((*vault)->find_all_by_resource("Tavorin"));

  ASSERT_TRUE((*vault)->add({"Tavorin", "Ada", "refresh-1"}));
  ASSERT_TRUE((*vault)->add({"Other", "Ada", "x"}));
  ASSERT_TRUE((*vault)->add({"Tavorin", "Ada", "refresh-2"}));  // same name: replaced
  auto found = (*open())->find_all_by_resource("Tavorin");
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].password, "refresh-2");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(folder.file("tavorin")), 0700u);
  EXPECT_FALSE(std::filesystem::exists(path + ".new"));

  ASSERT_TRUE((*vault)->remove((*found)[0]));
  EXPECT_FALSE((*vault)->find_all_by_resource("Tavorin"));
  EXPECT_TRUE((*vault)->find_all_by_resource("Other"));
}

// Whatever stands at the vault's path that is not a private regular file of this
// user goes aside like a damaged file, unread and unfollowed, and the next sign-in is
// stored in a fresh private file.
TEST(FileVault, AnythingButAPrivateFileOfThisUserIsSetAside) {
  const std::string planted = R"({"credentials":[{"resource":"Tavorin","user_name":"Eve","password":"planted"}]})";
  struct Case {
    const char* name;
    std::function<void(const std::string& path, const std::string& elsewhere)> place;
    const char* why;
  };
  const Case cases[] = {
      {"a folder", [](const std::string& path, const std::string&) { std::filesystem::create_directories(path + "/x"); },
       "a folder stood where the credential file goes"},
      {"a link to a sound vault",
       [&](const std::string& path, const std::string& elsewhere) {
         std::ofstream(elsewhere) << planted;
         ::chmod(elsewhere.c_str(), 0600);
         std::filesystem::create_symlink(elsewhere, path);
       },
       "the credential file was a link"},
      {"a dangling link",
       [](const std::string& path, const std::string& elsewhere) { std::filesystem::create_symlink(elsewhere, path); },
       "the credential file was a link"},
      {"a pipe", [](const std::string& path, const std::string&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       "the credential file was not a regular file"},
      {"a file others can read",
       [&](const std::string& path, const std::string&) {
         std::ofstream(path) << planted;
         ::chmod(path.c_str(), 0644);
       },
       "other users could open the credential file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = folder.file("credentials.json");
    const std::string elsewhere = folder.file("elsewhere.json");
    c.place(path, elsewhere);
    FileVault vault(path);
    EXPECT_FALSE(vault.find_all_by_resource("Tavorin"));
    EXPECT_EQ(vault.recovered(), std::string(c.why) + "; it was moved to credentials.json.bad");
    struct stat aside {};
    ASSERT_EQ(::lstat((path + ".bad").c_str(), &aside), 0);
    if (S_ISREG(aside.st_mode)) {
      EXPECT_EQ(aside.st_mode & 0777, 0600u);  // its secret kept from others
    }
    // The next sign-in is stored in a private file of its own; a link's target is
    // never written through.
    ASSERT_TRUE(vault.add({"Tavorin", "Ada", "mine"}));
    EXPECT_EQ(mode_of(path), 0600u);
    auto found = FileVault(path).find_all_by_resource("Tavorin");
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].user_name, "Ada");
    if (std::filesystem::exists(elsewhere)) {
      std::ifstream kept(elsewhere);
      EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), planted);
    }
  }
}

TEST(FileVault, ADamagedFileIsSetAsideAndTheVaultStartsEmpty) {
  TempFolder folder;
  const std::string path = folder.file("credentials.json");
  const std::string damaged[] = {R"({"credentials":[{"resource":"Tavorin","user_na)", "{not json", "[]"};
  const char* moved_to[] = {"credentials.json.bad", "credentials.json.bad.2", "credentials.json.bad.3"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(damaged[i]);
    {
      std::ofstream out(path);
      out << damaged[i];
    }
    ::chmod(path.c_str(), 0600);
    FileVault vault(path);
    EXPECT_FALSE(vault.find_all_by_resource("Tavorin"));
    EXPECT_EQ(vault.recovered(), "the credential file is damaged; it was moved to " + std::string(moved_to[i]));
    EXPECT_FALSE(std::filesystem::exists(path));
    // The next sign-in is stored in a fresh file.
    ASSERT_TRUE(vault.add({"Tavorin", "Ada", "refresh"}));
    auto found = FileVault(path).find_all_by_resource("Tavorin");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 1u);
  }
  // Every damaged file is kept as it was; none overwrote another.
  for (int i = 0; i < 3; ++i) {
    std::ifstream kept(folder.file(moved_to[i]));
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), damaged[i]);
    EXPECT_EQ(mode_of(folder.file(moved_to[i])), 0600u);
  }
  // A sound file is found damaged by no one.
  FileVault sound(path);
  EXPECT_TRUE(sound.find_all_by_resource("Tavorin"));
  EXPECT_EQ(sound.recovered(), std::nullopt);
}

TEST(FileVault, AStoreThatCannotBeWrittenSaysWhy) {
  TempFolder folder;
  const std::string path = folder.file("credentials.json");
  // A folder where the new file is written beside the vault.
  std::filesystem::create_directories(path + ".new/kept");
  FileVault vault(path);
  auto added = vault.add({"Tavorin", "Ada", "refresh"});
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "the credential file could not be written: File exists");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::exists(path + ".new/kept"));
}

}  // namespace
}  // namespace tavorin::services
