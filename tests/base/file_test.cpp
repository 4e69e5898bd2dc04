#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/file.hpp"
#include "test_folder.hpp"

namespace {

TEST(ReadWholeFile, ReadsUpToTheLimitAndRefusesTheRest) {
  tavorin::testing::TestFolder folder;
  std::filesystem::path file = folder.write_text("ten", "0123456789");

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
  ASSERT_EQ(::mkfifo((folder.path() / "fifo").c_str(), 0600), 0);
  for (const auto& row : table) {
    auto bytes = tavorin::read_whole_file(row.path.string(), row.limit);
    ASSERT_FALSE(bytes) << row.path;
    EXPECT_EQ(bytes.error(), row.error) << row.path;
  }
}

}  // namespace
