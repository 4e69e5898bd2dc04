/*
 * Checks that read_whole_file returns a file's exact bytes up to a size limit and otherwise gives
 * an error text, using a temporary folder that is deleted afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/file.hpp"

namespace {

struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavorin-file-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside the string itself, so it needs the writable buffer that
    // data() gives.
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
};

TEST(ReadWholeFile, ReadsUpToTheLimitAndRefusesTheRest) {
  TempFolder folder;
  auto file = folder.path / "ten";
  // The unnamed stream closes at the end of this statement, so the ten bytes are on disk before
  // the first read.
  std::ofstream(file, std::ios::binary) << "0123456789";

  auto exact = tavorin::read_whole_file(file.string(), 10);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(std::string(exact->begin(), exact->end()), "0123456789");

  const struct {
    std::filesystem::path path;
    uint64_t limit;
    const char* error;
  } table[] = {
      {file, 9, "the file is larger than 9 bytes"},
      {folder.path / "missing", 100, "No such file or directory"},
      {folder.path, 100, "Is a directory"},
      {"/dev/null", 100, "not a regular file"},
  };
  for (const auto& row : table) {
    auto bytes = tavorin::read_whole_file(row.path.string(), row.limit);
    ASSERT_FALSE(bytes) << row.path;
    EXPECT_EQ(bytes.error(), row.error) << row.path;
  }
}

}  // namespace
