#include "services/folder_lock.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "player_process.hpp"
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

// What a take gives, as a line of text a child process can hand back.
std::string taken_text(const Result<FolderLock>& taken) {
  if (!taken) return taken.error();
  return taken->held() ? "held" : "holds nothing";
}

// Makes this process's access checks for its effective user fail with EPERM, as some
// container filters answer the system call they go through. The filter reads the call's
// number only: this process makes its own machine's calls.
bool refuse_access_checks() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_faccessat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Whether the folder takes writes is the folder's own answer, not the lock file's: a
// lock file this user cannot open in a folder it may write in is refused (a second
// launcher would run unlocked beside the first), while a folder that takes no writes
// lets a launcher run without a lock, since no other can write there either. Only the
// system's saying so (a read-only file system, no permission) counts as no writes: an
// access check the system refuses to make says nothing of the folder. Each case is two
// launchers starting on the folder, as a player without an administrator's rights (who
// would pass every permission check).
TEST(FolderLock, AFolderThatTakesWritesNeverRunsUnlocked) {
  struct Case {
    const char* name;
    bool folder_takes_writes;
    // The lock file's permissions (none: no lock file), and whether an administrator
    // owns it instead of the player.
    std::optional<mode_t> lock_file_mode;
    bool administrators_lock_file = false;
    // The two starts' outcomes; "refused" stands for the lock file's refusal text.
    const char* first;
    const char* second;
    // The access check fails with EPERM instead of answering.
    bool access_check_refused = false;
  };
  const Case cases[] = {
      {"a lock file without permissions", true, 0000, false, "refused", "refused"},
      {"an administrator's private lock file", true, 0600, true, "refused", "refused"},
      {"a lock file the player may only read", true, 0400, false, "held", "in use"},
      {"a lock file of the player's", true, 0600, false, "held", "in use"},
      {"no lock file yet", true, std::nullopt, false, "held", "in use"},
      {"a folder without writes, no lock file", false, std::nullopt, false, "holds nothing", "holds nothing"},
      {"a folder without writes, a lock file without permissions", false, 0000, false, "holds nothing",
       "holds nothing"},
      {"a folder without writes, a readable lock file", false, 0644, false, "held", "in use"},
      {"a lock file without permissions, the access check refused", true, 0000, false, "refused", "refused", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only an administrator can leave a file of its own in the player's folder.
    if (c.administrators_lock_file && !tavorin::testing::running_as_administrator()) continue;
    tavorin::testing::TestFolder folder;
    const auto local = folder.path() / "local";
    const auto lock_file = local / folder_lock_file_name;
    std::filesystem::create_directories(local);
    ASSERT_TRUE(tavorin::testing::give_to_player(local));
    if (c.lock_file_mode) {
      std::ofstream(lock_file).put('\n');
      if (!c.administrators_lock_file) {
        ASSERT_TRUE(tavorin::testing::give_to_player(lock_file));
      }
      ASSERT_EQ(::chmod(lock_file.c_str(), *c.lock_file_mode), 0);
    }
    if (!c.folder_takes_writes) {
      ASSERT_EQ(::chmod(local.c_str(), 0555), 0);
    }
    const std::string found = tavorin::testing::run_as_player([&]() -> std::string {
      if (c.access_check_refused &&
          (!refuse_access_checks() || ::faccessat(AT_FDCWD, local.c_str(), W_OK, AT_EACCESS) == 0 || errno != EPERM)) {
        return "the access check could not be made to fail with EPERM";
      }
      auto first = FolderLock::take(local);
      auto second = FolderLock::take(local);
      return taken_text(first) + " / " + taken_text(second);
    });
    ::chmod(local.c_str(), 0755);  // the test folder goes afterwards
    auto expected = [&](std::string outcome) {
      if (outcome == "refused") {
        return "the lock file " + lock_file.string() + " cannot be used (Permission denied); move it away and start again";
      }
      if (outcome == "in use") return folder_in_use_text(local);
      return outcome;
    };
    EXPECT_EQ(found, expected(c.first) + " / " + expected(c.second));
  }
}

// A folder that cannot be made (its parent takes no writes) is no folder any launcher
// can write in, whatever the access check answers: each start runs without a lock.
TEST(FolderLock, AFolderThatCannotBeMadeHoldsNothing) {
  for (const bool access_check_refused : {false, true}) {
    SCOPED_TRACE(access_check_refused ? "the access check refused" : "the access check answers");
    tavorin::testing::TestFolder folder;
    const auto parent = folder.path() / "parent";
    std::filesystem::create_directories(parent);
    ASSERT_TRUE(tavorin::testing::give_to_player(parent));
    ASSERT_EQ(::chmod(parent.c_str(), 0555), 0);
    const auto local = parent / "local";
    const std::string found = tavorin::testing::run_as_player([&]() -> std::string {
      if (access_check_refused && !refuse_access_checks()) return "the access check could not be refused";
      return taken_text(FolderLock::take(local)) + " / " + taken_text(FolderLock::take(local));
    });
    ::chmod(parent.c_str(), 0755);  // the test folder goes afterwards
    EXPECT_EQ(found, "holds nothing / holds nothing");
    EXPECT_FALSE(std::filesystem::exists(local));
  }
}

// A file where the local folder goes is named as the folder, not as its lock file.
TEST(FolderLock, AFileWhereTheFolderGoesIsNamed) {
  tavorin::testing::TestFolder folder;
  std::ofstream(folder.path() / "file") << "not a folder";
  for (const auto& local : {folder.path() / "file", folder.path() / "file" / "inside"}) {
    auto taken = FolderLock::take(local);
    ASSERT_FALSE(taken) << local;
    EXPECT_EQ(taken.error(), "the local folder " + local.string() +
                                 " cannot be used (Not a directory); move it away and start again");
  }
}

}  // namespace
}  // namespace tavorin::services
