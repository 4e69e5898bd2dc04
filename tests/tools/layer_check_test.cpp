/*
 * Tests a checker that holds a repository's #include lines and CMake links against a table of
 * which folder may use which. The tests of check() lay out a small repository in a fresh folder,
 * add or replace files, and compare the complete list of findings, so an extra finding fails as
 * surely as a lacking one. The files on disk must be in place before check() runs, and the table
 * is passed in separately, so a test can alter its own copy. The last test needs no folder: it
 * feeds document text to read_table() and compares errors or parsed rows.
 */
#include "layer-check/layer_check.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_folder.hpp"

namespace tavorin::layers {
namespace {

// A small repository: top stands on mid and side, mid on low; top/inner is a folder of
// its own inside top, and side may take one single header of low.
constexpr const char* small_table = R"(Some text before.

```layers
# comment
top: mid side
top/inner: low
mid: low
side: low/one.hpp
low:
```
Text after.
)";

// top/inner needs no entry of its own: with only top listed, the tests below still expect findings
// for files inside it.
const Layout small_layout{{"top", "mid", "side", "low"}, {"."}};

// Makes the parent folders first, so nested names such as top/inner/i.hpp work. Writing a name a
// second time replaces its text, which the link and exception tests count on.
void put(const testing::TestFolder& folder, const std::string& name, const std::string& text) {
  std::filesystem::create_directories((folder.path() / name).parent_path());
  folder.write_text(name, text);
}

// No file here includes anything, so with the unchanged table a finding can come only from what a
// test adds. low has one.hpp and two.hpp so that side's single permitted header can be told from
// its neighbour, and m_own.hpp is there to be included by its bare name.
void put_small_repository(const testing::TestFolder& folder) {
  for (const char* name : {"top/t.hpp", "top/inner/i.hpp", "mid/m.hpp", "mid/m_own.hpp", "side/s.hpp",
                           "low/l.hpp", "low/one.hpp", "low/two.hpp"})
    put(folder, name, "#pragma once\n");
}

// Throws on a bad table because gtest's ASSERT macros cannot be used in a function that returns a
// value. Each call parses afresh, so a test may change the result freely.
Table small() {
  auto table = read_table(small_table);
  if (!table) throw std::runtime_error(table.error());
  return *table;
}

// None when `finding` is empty, else exactly that one.
void expect_finding(const std::vector<std::string>& findings, const char* finding) {
  if (*finding == 0) {
    // The streamed front() is evaluated only if the expectation fails, which means findings has an
    // element to show.
    EXPECT_TRUE(findings.empty()) << findings.front();
  } else {
    EXPECT_EQ(findings, std::vector<std::string>{finding});
  }
}

struct IncludeCase {
  const char* file;
  const char* line;
  const char* finding;  // empty when the include is allowed
};

TEST(LayerCheck, AllowsIncludesDownwardAndReportsEveryOther) {
  // Permission passes along the rows: top lists mid and mid lists low, so top may include
  // low/l.hpp. It does not pass between a folder and one nested in it: top/inner may not use top's
  // mid, nor may top include top/inner. Angle brackets and odd spacing do not hide a repository
  // file, while <vector>, which names none, is ignored; a quoted name that matches no file is
  // reported.
  const IncludeCase cases[] = {
      {"top/a.cpp", "#include \"mid/m.hpp\"", ""},
      {"top/a.cpp", "#include \"low/l.hpp\"", ""},  // through mid
      {"mid/a.cpp", "#include \"m_own.hpp\"", ""},  // its own folder, by a name beside it
      {"low/a.cpp", "#include <vector>", ""},
      {"side/a.cpp", "#include \"low/one.hpp\"", ""},
      {"low/a.cpp", "#include \"top/t.hpp\"", "low/a.cpp:2: includes top/t.hpp, which low may not include"},
      {"low/a.cpp", "  #  include <top/t.hpp>", "low/a.cpp:2: includes top/t.hpp, which low may not include"},
      {"mid/a.cpp", "#include \"side/s.hpp\"", "mid/a.cpp:2: includes side/s.hpp, which mid may not include"},
      {"side/a.cpp", "#include \"low/two.hpp\"", "side/a.cpp:2: includes low/two.hpp, which side may not include"},
      {"top/inner/a.cpp", "#include \"mid/m.hpp\"",
       "top/inner/a.cpp:2: includes mid/m.hpp, which top/inner may not include"},
      {"top/a.cpp", "#include \"top/inner/i.hpp\"",
       "top/a.cpp:2: includes top/inner/i.hpp, which top may not include"},
      {"low/a.cpp", "#include \"nowhere/x.hpp\"",
       "low/a.cpp:2: includes \"nowhere/x.hpp\", which names no file of the repository"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.line);
    testing::TestFolder folder;
    put_small_repository(folder);
    put(folder, c.file, std::string("// first line\n") + c.line + "\n");
    expect_finding(check(folder.path(), small(), small_layout), c.finding);
  }
}

TEST(LayerCheck, LinksFollowTheSameRows) {
  struct LinkCase {
    const char* file;
    const char* text;
    const char* finding;  // empty when every link is allowed
  };
  // Names such as Boost::headers and CMake comments give no finding, while quotes and
  // $<LINK_ONLY:...> do not hide a library. The reported line is that of the linked name, not of
  // the call: mid_lib on the second line of low's call gives low/CMakeLists.txt:2.
  const LinkCase cases[] = {
      {"top/CMakeLists.txt", "tavorin_library(top_lib DEPS mid_lib low_lib side_lib)", ""},
      {"top/CMakeLists.txt", "tavorin_library(top_lib\n  DEPS mid_lib Boost::headers)\nadd_library(top_shared SHARED x.cpp)\n"
                             "target_link_libraries(top_shared PRIVATE top_lib)",
       ""},
      {"low/CMakeLists.txt", "# low_lib never needs mid_lib\ntavorin_library(low_lib DEPS Threads::Threads)", ""},
      {"low/CMakeLists.txt", "tavorin_library(low_lib\n  DEPS mid_lib)",
       "low/CMakeLists.txt:2: links mid_lib of mid, which low may not include"},
      {"mid/CMakeLists.txt", "tavorin_library(mid_lib DEPS \"side_lib\")",
       "mid/CMakeLists.txt:1: links side_lib of side, which mid may not include"},
      {"top/inner/CMakeLists.txt", "tavorin_library(inner_lib DEPS $<LINK_ONLY:mid_lib> low_lib)",
       "top/inner/CMakeLists.txt:1: links mid_lib of mid, which top/inner may not include"},
      // side stands on one header of low, not on low's library.
      {"side/CMakeLists.txt", "tavorin_library(side_lib DEPS low_lib)",
       "side/CMakeLists.txt:1: links low_lib of low, which side may not include"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.text);
    testing::TestFolder folder;
    put_small_repository(folder);
    // Each row's folder builds a library of its own name.
    for (const std::string row : {"top", "mid", "side", "low"}) {
      put(folder, row + "/CMakeLists.txt", "tavorin_library(" + row + "_lib)\n");
    }
    // Must follow the loop, which would otherwise overwrite the case's text for top, mid, side or
    // low with a library that links nothing.
    put(folder, c.file, std::string(c.text) + "\n");
    expect_finding(check(folder.path(), small(), small_layout), c.finding);
  }
}

TEST(LayerCheck, KnownExceptionHoldsOnlyWhileItOccurs) {
  auto table = small();
  table.exceptions.push_back({"mid", {"side/s.hpp", "top/t.hpp"}, "why mid still reaches them"});
  testing::TestFolder folder;
  put_small_repository(folder);
  // Nothing includes either header yet, so both parts of the one exception are reported, each by
  // itself.
  EXPECT_EQ(check(folder.path(), table, small_layout),
            (std::vector<std::string>{"layer table: the known exception mid -> side/s.hpp no longer occurs; take it out",
                                      "layer table: the known exception mid -> top/t.hpp no longer occurs; take it out"}));
  put(folder, "mid/a.cpp", "#include \"side/s.hpp\"\n");
  EXPECT_EQ(check(folder.path(), table, small_layout),
            std::vector<std::string>{"layer table: the known exception mid -> top/t.hpp no longer occurs; take it out"});
  put(folder, "mid/b.cpp", "#include \"top/t.hpp\"\n#include \"top/inner/i.hpp\"\n");
  EXPECT_EQ(check(folder.path(), table, small_layout),
            std::vector<std::string>{"mid/b.cpp:2: includes top/inner/i.hpp, which mid may not include"});
  // Drops the forbidden second include but keeps top/t.hpp in use; without that include the stale
  // exception would be reported again.
  put(folder, "mid/b.cpp", "#include \"top/t.hpp\"\n");
  // The exception is for mid alone: top/inner still may not reach side.
  put(folder, "top/inner/a.cpp", "#include \"side/s.hpp\"\n");
  EXPECT_EQ(check(folder.path(), table, small_layout),
            std::vector<std::string>{"top/inner/a.cpp:1: includes side/s.hpp, which top/inner may not include"});
}

TEST(LayerCheck, ReportsFilesOutsideTheTableAndNamesOutsideTheRepository) {
  testing::TestFolder folder;
  put_small_repository(folder);
  put(folder, "mid/stray/x.cpp", "");  // inside mid: mid's row covers it
  put(folder, "loose/x.cpp", "");
  auto table = small();
  table.rows["gone"] = {};
  // Replaces low's empty row with a header that put_small_repository() never writes, so a missing
  // entry within a row is tested beside the missing folder gone.
  table.rows["low"] = {"low/three.hpp"};
  const Layout layout{{"top", "mid", "side", "low", "loose"}, {"."}};
  EXPECT_EQ(check(folder.path(), table, layout),
            (std::vector<std::string>{"layer table: gone is not in the repository",
                                      "layer table: low/three.hpp (below low) is not in the repository",
                                      "loose/x.cpp: lies in no folder of the layer table"}));
}

TEST(LayerCheck, RefusesTablesItCannotTrust) {
  const std::pair<const char*, const char*> cases[] = {
      {"no block here", "the document has no ```layers block"},
      {"```layers\na: b\n", "the ```layers block is not closed"},
      {"```layers\n```\n", "the layer table has no rows"},
      {"```layers\na b\n```\n", "layer table line 1: no colon in \"a b\""},
      {"```layers\na: b\n\na: c\n```\n", "layer table line 3: a has a second row"},
      {"```layers\na b: c\n```\n", "layer table line 1: a row names one folder before its colon"},
      {"```layers\na: b\na -> b:\n```\n", "layer table line 2: the exception a -> b gives no reason"},
      {"```layers\na: b\na ->: why\n```\n",
       "layer table line 2: an exception names one folder before -> and what it may include after"},
      {"```layers\na: b\nb: c\nc: a\n```\n", "the layer table goes round in a circle through c and a"},
  };
  for (const auto& [document, error] : cases) {
    SCOPED_TRACE(document);
    const auto table = read_table(document);
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error(), error);
  }
  // A table that must be accepted: b, c, d and e have no rows of their own, and that alone is no
  // error. Names keep their written order in the row and in the exception.
  const auto table = read_table("```layers\na: b c\nb -> d e: the reason\n```\n");
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->rows.at("a"), (std::vector<std::string>{"b", "c"}));
  // Stops the test unless there is exactly one exception, since the next lines index the first.
  ASSERT_EQ(table->exceptions.size(), 1u);
  EXPECT_EQ(table->exceptions[0].to, (std::vector<std::string>{"d", "e"}));
  EXPECT_EQ(table->exceptions[0].reason, "the reason");
}

}  // namespace
}  // namespace tavorin::layers
