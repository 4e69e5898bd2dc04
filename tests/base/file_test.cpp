/*
 * Checks reading a whole file under a byte limit and replacing a file's content by way of a
 * temporary name, both against a real file system. Each test sets up its files in a TestFolder,
 * makes the call, and compares the content or the exact error text. The replace tests then look at
 * the disk again, since a good return value alone would not reveal a write through a link or a
 * leftover temporary file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "base/file.hpp"
#include "file_size_limit.hpp"
#include "test_folder.hpp"

namespace {

TEST(ReadWholeFile, ReadsUpToTheLimitAndRefusesTheRest) {
  tavorin::testing::TestFolder folder;
  std::filesystem::path file = folder.write_text("ten", "0123456789");

  // The limit is inclusive: ten bytes pass with a limit of 10, and the first row below refuses the
  // same file with 9.
  auto exact = tavorin::read_whole_file(file.string(), 10);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(std::string(exact->begin(), exact->end()), "0123456789");

  const struct {
    std::filesystem::path path;
    uint64_t limit;
    const char* error;
  } table[] = {
      {file, 9, "the file is larger than 9 bytes"},
      {folder.path() / "missing", 100, "No such file or directory"},
      {folder.path(), 100, "Is a directory"},
      {"/dev/null", 100, "not a regular file"},
      // A FIFO would block an ordinary open until a writer came.
      {folder.path() / "fifo", 100, "not a regular file"},
  };
  // The table holds only the path, so the pipe has to be made before the loop; otherwise its row
  // would report a missing file.
  ASSERT_EQ(::mkfifo((folder.path() / "fifo").c_str(), 0600), 0);
  for (const auto& row : table) {
    auto bytes = tavorin::read_whole_file(row.path.string(), row.limit);
    ASSERT_FALSE(bytes) << row.path;
    EXPECT_EQ(bytes.error(), row.error) << row.path;
  }
}

// A file that cannot be opened reads as an empty string, so comparing with a non-empty text also
// proves the file is there.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whatever stands at the temporary name, or at the file's own name, the new content
// lands in a private regular file of its own and nothing is written through a link.
TEST(ReplaceFile, NeverWritesThroughALink) {
  using Path = std::filesystem::path;
  struct Case {
    const char* name;
    // Given the file and a file outside its folder (holding "outside").
    std::function<void(const Path& file, const Path& outside)> arrange;
  };
  const Case cases[] = {
      {"a link to a file elsewhere at the temporary name",
       [](const Path& file, const Path& outside) { std::filesystem::create_symlink(outside, file.string() + ".tmp"); }},
      {"a dangling link at the temporary name",
       [](const Path& file, const Path& outside) {
         // Creating a file through this link would make "outside.made", which is why its absence
         // is checked after the call.
         std::filesystem::create_symlink(outside.string() + ".made", file.string() + ".tmp");
       }},
      {"a stale temporary file",
       [](const Path& file, const Path&) { std::ofstream(file.string() + ".tmp") << "half a file"; }},
      {"a pipe at the temporary name",
       [](const Path& file, const Path&) { ASSERT_EQ(::mkfifo((file.string() + ".tmp").c_str(), 0600), 0); }},
      {"a link to a file elsewhere at the file's own name",
       [](const Path& file, const Path& outside) { std::filesystem::create_symlink(outside, file); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tavorin::testing::TestFolder folder;
    // The extra "kept" folder puts "outside" in a different folder from the file being replaced.
    const Path file = folder.path() / "kept" / "settings.json";
    const Path outside = folder.path() / "outside";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(outside) << "outside";
    c.arrange(file, outside);
    auto replaced = tavorin::replace_file(file, "{\"after_play\": \"minimize\"}\n", ".tmp");
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(read_text(outside), "outside");
    EXPECT_FALSE(std::filesystem::exists(outside.string() + ".made"));
    // symlink_status looks at the name itself; status would follow a surviving link and report its
    // regular target.
    const auto status = std::filesystem::symlink_status(file);
    EXPECT_EQ(status.type(), std::filesystem::file_type::regular);
    EXPECT_EQ(status.permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(read_text(file), "{\"after_play\": \"minimize\"}\n");
    // Plain exists on the path follows links and would miss a dangling one left behind.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file.string() + ".tmp")));
  }
}

// A write that fails on the way leaves the file as it was and no temporary file of its
// own behind; a folder in the temporary file's place is never removed.
TEST(ReplaceFile, AFailedWriteLeavesTheFileAsItWas) {
  tavorin::testing::TestFolder folder;
  const auto file = folder.path() / "settings.json";
  std::ofstream(file) << "before";
  {
    // The limit lives only inside this block, so it covers the 33-byte write and not the steps
    // after it.
    tavorin::testing::FileSizeLimit full(4);
    auto replaced = tavorin::replace_file(file, "a longer text than the disk takes", ".tmp");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), "File too large");
  }
  EXPECT_EQ(read_text(file), "before");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "settings.json.tmp"));

  // The inner folder makes the blocking one non-empty, so the last check shows that its content
  // survived too.
  std::filesystem::create_directories(folder.path() / "settings.json.tmp" / "kept");
  auto blocked = tavorin::replace_file(file, "after", ".tmp");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "File exists");
  EXPECT_EQ(read_text(file), "before");
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "settings.json.tmp" / "kept"));

  // A missing parent folder is an error and is not created on the way.
  auto nowhere = tavorin::replace_file(folder.path() / "missing" / "settings.json", "after", ".tmp");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), "No such file or directory");
}

}  // namespace
