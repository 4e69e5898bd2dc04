/*
 * Feeds Range header text and a file size to plan_ranges and checks which of three outcomes comes
 * back: partial with its spans, unsatisfiable, or whole. One table covers a 1000-byte file, with
 * listed_ranges building its longest headers. A second test repeats the decision for size 0.
 */
#include "servers/site/byte_ranges.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavorin::site {
namespace {

// Gives two-byte ranges ten apart, such as "bytes=0-1,10-11" for 2, so none touch and merging
// can't lower the count. Even 33 of them end at byte 321, inside the file, so only their number
// can change the outcome.
std::string listed_ranges(int count) {
  std::string header = "bytes=";
  for (int i = 0; i < count; ++i) header += (i ? "," : "") + std::to_string(i * 10) + "-" + std::to_string(i * 10 + 1);
  return header;
}

TEST(ByteRanges, HeadersOfAThousandByteFile) {
  using Kind = RangePlan::Kind;
  struct Case {
    std::string header;
    Kind kind;
    // Each span is an offset and a length, not first and last byte: 990-5000 is cut to {990, 10}.
    std::vector<ByteSpan> spans;
  };
  const Case cases[] = {
      {"bytes=0-0", Kind::partial, {{0, 1}}},
      {"bytes=990-5000", Kind::partial, {{990, 10}}},
      {"bytes=-5000", Kind::partial, {{0, 1000}}},
      {"BYTES = 0-1 ,\t3-4", Kind::partial, {{0, 2}, {3, 2}}},
      {"bytes=0-1,,2-3,", Kind::partial, {{0, 4}}},
      {"bytes=0-1,5000-6000", Kind::partial, {{0, 2}}},
      {"bytes=500-,0-1", Kind::partial, {{0, 2}, {500, 500}}},
      {"bytes=0-999,0-999,10-20", Kind::partial, {{0, 1000}}},
      {"bytes=0-99999999999999999999999", Kind::partial, {{0, 1000}}},
      {listed_ranges(32), Kind::partial, {}},  // spans checked below
      {"bytes=5000-6000", Kind::unsatisfiable, {}},
      {"bytes=1000-", Kind::unsatisfiable, {}},
      {"bytes=-0", Kind::unsatisfiable, {}},
      {"bytes=99999999999999999999999-", Kind::unsatisfiable, {}},
      {listed_ranges(33), Kind::whole, {}},
      {"bytes=5-1", Kind::whole, {}},
      {"bytes=0-1,5-1", Kind::whole, {}},
      {"bytes=", Kind::whole, {}},
      {"bytes=,", Kind::whole, {}},
      {"bytes=-", Kind::whole, {}},
      {"bytes=1", Kind::whole, {}},
      {"bytes=0x1-2", Kind::whole, {}},
      {"bytes=+1-2", Kind::whole, {}},
      {"items=0-1", Kind::whole, {}},
      {"bytes 0-1", Kind::whole, {}},
      {"", Kind::whole, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const RangePlan plan = plan_ranges(c.header, 1000);
    EXPECT_EQ(plan.kind, c.kind);
    // A partial case with no spans listed skips this comparison.
    if (c.kind == Kind::partial && !c.spans.empty()) { EXPECT_EQ(plan.spans, c.spans); }
    if (c.kind != Kind::partial) { EXPECT_TRUE(plan.spans.empty()); }
  }
  EXPECT_EQ(plan_ranges(listed_ranges(32), 1000).spans.size(), 32u);
}

TEST(ByteRanges, AnEmptyFileHasNoRangeToGive) {
  EXPECT_EQ(plan_ranges("bytes=0-", 0).kind, RangePlan::unsatisfiable);
  EXPECT_EQ(plan_ranges("bytes=-5", 0).kind, RangePlan::unsatisfiable);
  // A malformed range gives whole even here, so bad syntax outranks the empty size.
  EXPECT_EQ(plan_ranges("bytes=5-1", 0).kind, RangePlan::whole);
}

}  // namespace
}  // namespace tavorin::site
