#pragma once
// The byte ranges a request's Range header asks of a file, as the site answers them:
// cut back to the file, in file order, overlapping and touching ranges merged.
//
// A header the site does not take (another unit, broken syntax, a first byte after the
// last, or more ranges than `max_listed_ranges`) is ignored, as if absent: the whole
// file answers. A header whose every range lies past the end is unsatisfiable (416).

#include <cstdint>
#include <string_view>
#include <vector>

namespace tavorin::site {

// More ranges than this in one header are not worth a multipart answer: the whole
// file is cheaper for both sides.
inline constexpr std::size_t max_listed_ranges = 32;

struct ByteSpan {
  std::uint64_t first = 0;
  std::uint64_t length = 0;  // never 0

  bool operator==(const ByteSpan&) const = default;
};

struct RangePlan {
  enum Kind { whole, partial, unsatisfiable };
  Kind kind = whole;
  std::vector<ByteSpan> spans;  // for `partial`: ascending, apart, inside the file
};

RangePlan plan_ranges(std::string_view range_header, std::uint64_t file_size);

}  // namespace tavorin::site
