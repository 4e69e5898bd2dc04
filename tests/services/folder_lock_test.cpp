#include "services/folder_lock.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tavorin::services
