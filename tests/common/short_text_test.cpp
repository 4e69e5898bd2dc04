/*
 * Checks a string type that keeps short texts inline and longer ones on the heap. The sample
 * lengths lie on both sides of the inline capacity, so copies, moves and assignments cross between
 * the two forms in both directions.
 */
#include "common/short_text.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

namespace tavorin {
namespace {

// Texts on both sides of the inline capacity.
const std::string inline_full(ShortText::inline_capacity, 'a');
// One byte more than fits inline, the shortest text that needs the heap.
const std::string just_past(ShortText::inline_capacity + 1, 'b');
const std::string long_text(200, 'c');

TEST(ShortText, HoldsAnyLengthExactly) {
  for (const std::string& text : {std::string(), std::string("x"), std::string("wid_assault_rare"), inline_full,
                                  just_past, long_text, std::string("a\0b", 3)}) {
    const ShortText held(text);
    EXPECT_EQ(held.view(), text);
    EXPECT_EQ(held.size(), text.size());
    EXPECT_EQ(held.empty(), text.empty());
    EXPECT_EQ(held.str(), text);
    EXPECT_EQ(held, text);
  }
  EXPECT_TRUE(ShortText().empty());
  EXPECT_TRUE(ShortText(std::string_view()).empty());
  // Starting from a heap text shows that assigning an empty view really clears it.
  ShortText emptied(long_text);
  emptied.assign(std::string_view());
  EXPECT_TRUE(emptied.empty());
}

TEST(ShortText, CopiesMovesAndAssignsBetweenInlineAndHeap) {
  for (const std::string& from : {std::string("s"), inline_full, just_past, long_text}) {
    // The two loops pair each form with each other form, so an assignment may have to keep,
    // replace or drop a heap block.
    for (const std::string& to : {std::string("t"), inline_full, just_past, long_text}) {
      ShortText a(from);
      ShortText b(to);
      b = a;
      EXPECT_EQ(b, from);
      EXPECT_EQ(a, from);
      ShortText c(to);
      c = std::move(a);
      EXPECT_EQ(c, from);
      EXPECT_TRUE(a.empty());  // NOLINT: a moved-from text is left empty
      ShortText d(std::move(c));
      EXPECT_EQ(d, from);
      EXPECT_TRUE(c.empty());  // NOLINT
      d.assign(to);
      EXPECT_EQ(d, to);
      // The reference makes this a self-assignment, which must leave the text intact.
      const ShortText& same = d;
      d = same;
      EXPECT_EQ(d, to);
    }
  }
}

// A part of the text itself, from the inline bytes or from the heap block, whether the
// result goes inline, reuses the block or needs a new one.
TEST(ShortText, AssignsAPartOfItself) {
  struct Row {
    std::string text;
    std::size_t from, length;
  };
  for (const Row& row : {Row{inline_full, 3, 10}, Row{long_text + "xyz", 150, 53}, Row{long_text + "xyz", 1, 40},
                         Row{long_text + "xyz", 190, 13}}) {
    ShortText held(row.text);
    // The view points into held's own storage, so assign must not free or overwrite those bytes
    // before it has copied them.
    held.assign(held.view().substr(row.from, row.length));
    EXPECT_EQ(held.view(), row.text.substr(row.from, row.length));
  }
}

TEST(ShortText, ComparesAndOrdersAsItsText) {
  EXPECT_EQ(ShortText("abc"), "abc");
  EXPECT_EQ("abc", ShortText("abc"));
  EXPECT_EQ(std::string("abc"), ShortText("abc"));
  EXPECT_NE(ShortText("abc"), ShortText("abd"));
  EXPECT_LT(ShortText("abc"), ShortText("abd"));
  EXPECT_LT(ShortText(just_past), ShortText(long_text));
  EXPECT_EQ(std::optional<ShortText>("x"), std::optional<std::string>("x"));
  std::map<ShortText, int> by_text{{ShortText(long_text), 1}, {ShortText("a"), 2}};
  // The entry for "a" was given second but comes first, since keys sort by their text.
  EXPECT_EQ(by_text.begin()->second, 2);
}

}  // namespace
}  // namespace tavorin
