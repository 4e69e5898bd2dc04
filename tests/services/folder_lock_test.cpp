#include "services/folder_lock.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "test_folder.hpp"

namespace tavorin::services {
namespace {

TEST(FolderLock, OneHolderAtATimeUntilItGoes) {
  tavorin::testing::TestFolder folder;
  const auto local = folder.path() / "not" / "made" / "yet";
  std::optional<FolderLock> first;
  {
    auto taken = FolderLock::take(local);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_TRUE(taken->held());
    first.emplace(std::move(*taken));
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(local / folder_lock_file_name));
  // A second holder (as another process would be: its own open of the file) is refused.
  auto second = FolderLock::take(local);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), folder_in_use_text(local));
  EXPECT_EQ(second.error(), "another Tavorin is already using " + local.string() + "; close it first");
  // Moving the lock keeps it held.
  FolderLock moved = std::move(*first);
  first.reset();
  EXPECT_TRUE(moved.held());
  EXPECT_FALSE(FolderLock::take(local));
  { FolderLock gone = std::move(moved); }
  auto after = FolderLock::take(local);
  ASSERT_TRUE(after) << after.error();
  EXPECT_TRUE(after->held());
}

// Something else in the lock file's place never lets a second launcher in unlocked.
TEST(FolderLock, AnythingButAFileInItsPlaceIsRefused) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> place;
  };
  const Case cases[] = {
      {"a folder", [](const std::filesystem::path& at) { std::filesystem::create_directory(at); }},
      {"a link", [](const std::filesystem::path& at) { std::filesystem::create_symlink(at.string() + ".target", at); }},
  };
  for (const Case& c : cases) {
    tavorin::testing::TestFolder folder;
    const auto local = folder.path();
    c.place(local / folder_lock_file_name);
    auto taken = FolderLock::take(local);
    ASSERT_FALSE(taken) << c.name;
    EXPECT_TRUE(taken.error().starts_with("the lock file " + (local / folder_lock_file_name).string() +
                                          " cannot be used ("))
        << taken.error();
    EXPECT_TRUE(taken.error().ends_with("); move it away and start again")) << taken.error();
  }
}

}  // namespace
}  // namespace tavorin::services
