// Runs the `pak` program the way a developer inspecting a build does.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures/pak_writer.hpp"

namespace {

using tavorin::fixtures::PakLayout;
using Bytes = std::vector<uint8_t>;

struct ToolRun {
  // Is -1 when the tool did not exit by itself, for instance when a signal ended it, so a crash
  // cannot pass for one of the exit codes the tests expect.
  int exit_code;
  std::string out;
  std::string err;
};

class PakTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder carries the test's name, so tests of this fixture do not share files. It is
    // emptied first because a run that was cut off before TearDown leaves its files behind.
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("pak_tool_test." + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string write(const std::string& name, const Bytes& bytes) {
    auto path = folder_ / name;
    // The temporary stream closes at the end of this statement, so the bytes are flushed before
    // the path is handed to the tool.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  static std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators copy raw bytes, NULs and whitespace included; formatted reading
    // would skip the whitespace and spoil the comparisons of `cat` output.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Arguments are quoted for the shell; the tests pass no single quotes.
  ToolRun run(const std::vector<std::string>& args) {
    std::string command = std::string("'") + PAK_TOOL + "'";
    for (const auto& a : args) command += " '" + a + "'";
    // Separate files keep the two streams apart. Each run overwrites them, which is why ToolRun
    // holds copies of their contents.
    command += " >'" + (folder_ / "out").string() + "' 2>'" + (folder_ / "err").string() + "'";
    int status = std::system(command.c_str());
    // std::system gives a wait status, not the exit code, and WEXITSTATUS has a meaning only if
    // WIFEXITED holds.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(folder_ / "out"), slurp(folder_ / "err")};
  }

  std::filesystem::path folder_;
};

Bytes binary_bytes(size_t size) {
  Bytes b(size);
  // The values start 0, 6, 12, 18, 24, 31 and, cut to a byte, repeat after 1280 of them, since
  // 1280 * 31 / 5 is 31 * 256.
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 31 / 5);  // NULs included
  return b;
}

TEST_F(PakTool, ListsEntriesAndCatsTheirBytes) {
  Bytes big = binary_bytes(150000);
  auto path = write("a.pak", tavorin::fixtures::pak_file(PakLayout{}, {{"Game/Content/Big.uexp", big, true, false},
                                                                       {"Game/Content/Caf\xC3\xA9.uasset", {0, 1, 2}, false, true}}));
  auto listed = run({"list", path});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  std::string first = listed.out.substr(0, listed.out.find('\n'));
  // The compressed size in the third column depends on zlib, so only the columns on either side of
  // it are pinned.
  EXPECT_TRUE(first.starts_with("Game/Content/Big.uexp\t150000\t") && first.ends_with("\tzlib")) << first;
  EXPECT_NE(listed.out.find("Game/Content/Caf\xC3\xA9.uasset\t3\t3\tstored\n"), std::string::npos) << listed.out;
  EXPECT_TRUE(listed.err.empty());

  auto whole = run({"cat", path, "Game/Content/Big.uexp"});
  EXPECT_EQ(whole.exit_code, 0) << whole.err;
  EXPECT_EQ(whole.out, std::string(big.begin(), big.end()));
}

TEST_F(PakTool, ListsNamesWithControlBytesOnOneLineAndCatsEmptyEntries) {
  // Tabs part the columns and newlines the rows, so both are escaped in a listed name. The
  // backslash is doubled as well, or a name that really contains \x09 would look like one with a
  // tab.
  auto path = write("b.pak", tavorin::fixtures::pak_file(PakLayout{}, {{"Game/Content/Tab\tNew\nline\\.uasset", {}, false, false},
                                                                       {"Game/Content/Empty.uexp", {}, true, false}}));
  auto listed = run({"list", path});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out,
            "Game/Content/Tab\\x09New\\x0aline\\\\.uasset\t0\t0\tstored\n"
            "Game/Content/Empty.uexp\t0\t0\tzlib\n");
  auto empty = run({"cat", path, "Game/Content/Empty.uexp"});
  EXPECT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_TRUE(empty.out.empty());
  EXPECT_TRUE(empty.err.empty()) << empty.err;
}

TEST_F(PakTool, ReportsFailuresOnStandardError) {
  Bytes data = binary_bytes(100000);
  auto sound = write("sound.pak", tavorin::fixtures::pak_file(PakLayout{}, {{"x.uasset", data, true, false}}));
  // Blocks that give less than the size the index claims.
  auto damaged = write("damaged.pak",
                       tavorin::fixtures::pak_file(PakLayout{}, {{"x.uasset", data, true, false, data.size() + 1}}));
  auto not_pak = write("text.pak", Bytes(100, 'a'));
  auto missing = (folder_ / "missing.pak").string();

  // Exit code 1 stands for an archive or entry that could not be read, 2 for a wrong command line,
  // which gets the usage text.
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  std::vector<Case> cases = {
      {{"cat", sound, "y.uasset"}, 1, "pak: " + sound + ": no entry named y.uasset\n"},
      {{"cat", damaged, "x.uasset"}, 1, "pak: could not unpack \"x.uasset\"\n"},
      {{"list", not_pak}, 1, "pak: \"" + not_pak + "\": no pak footer\n"},
      {{"list", missing}, 1, "pak: \"" + missing + "\": No such file or directory\n"},
      {{"list"}, 2, "usage: pak list FILE\n       pak cat FILE NAME\n"},
      {{"show", sound}, 2, "usage: pak list FILE\n       pak cat FILE NAME\n"},
  };
  for (const auto& c : cases) {
    auto result = run(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.args[0];
    EXPECT_EQ(result.err, c.err) << c.args[0];
    // Holds for the damaged entry too: `cat` must not print the part it could unpack before it
    // reports the failure.
    EXPECT_TRUE(result.out.empty()) << c.args[0];
  }
}

}  // namespace
