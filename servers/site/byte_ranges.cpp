/*
 * Turns the text of a range header and a file's size into the byte spans to send. The header is
 * split at commas, each element is parsed into numbers without regard to the size, and the result
 * is then clipped to the file, sorted and merged. One malformed element abandons the whole header,
 * and the plan goes back just as it was constructed.
 */
#include "servers/site/byte_ranges.hpp"

#include <algorithm>
#include <limits>
#include <optional>

namespace tavorin::site {
namespace {

constexpr std::uint64_t no_number = std::numeric_limits<std::uint64_t>::max();

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// A run of decimal digits; a value past 64 bits stands as the largest one, which lies
// past the end of every file. Nothing for an empty run or any other character.
std::optional<std::uint64_t> digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The test is made before multiplying, so nothing wraps. Once the value is the largest one it
    // stays there, yet later characters are still checked to be digits.
    value = value > (no_number - digit) / 10 ? no_number : value * 10 + digit;
  }
  return value;
}

// The first and last byte a range names, `no_number` as the last of an open one
// ("N-"); a suffix range ("-N") holds its length N as the last.
struct Listed {
  bool suffix;
  std::uint64_t first;
  std::uint64_t last;
};

std::optional<Listed> listed_range(std::string_view text) {
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view before = text.substr(0, dash);
  const std::string_view after = text.substr(dash + 1);
  // A lone "-" also lands here and is refused, since `digits` takes no empty run.
  if (before.empty()) {
    auto suffix = digits(after);
    if (!suffix) return std::nullopt;
    return Listed{true, 0, *suffix};
  }
  auto first = digits(before);
  if (!first) return std::nullopt;
  if (after.empty()) return Listed{false, *first, no_number};
  auto last = digits(after);
  if (!last || *last < *first) return std::nullopt;
  return Listed{false, *first, *last};
}

}  // namespace

RangePlan plan_ranges(std::string_view header, std::uint64_t size) {
  RangePlan plan;
  const std::size_t equals = header.find('=');
  if (equals == std::string_view::npos) return plan;
  const std::string_view unit = trim_blanks(header.substr(0, equals));
  // The length is compared first because `std::equal` reads as many characters of the literal as
  // `unit` has.
  if (unit.size() != 5 || !std::equal(unit.begin(), unit.end(), "bytes", [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
      })) {
    return plan;
  }
  std::vector<ByteSpan> spans;
  std::size_t listed = 0;
  std::string_view rest = header.substr(equals + 1);
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view element = trim_blanks(rest.substr(0, comma));
    if (!element.empty()) {
      // Empty elements, as in "0-1,,5-6", are not counted, but ranges past the file's end are.
      if (++listed > max_listed_ranges) return plan;
      auto range = listed_range(element);
      if (!range) return plan;
      if (range->suffix) {  // the last N bytes
        const std::uint64_t length = std::min(range->last, size);
        if (length > 0) spans.push_back({size - length, length});
      } else if (range->first < size) {
        const std::uint64_t last = std::min(range->last, size - 1);
        spans.push_back({range->first, last - range->first + 1});
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (listed == 0) return plan;
  if (spans.empty()) {
    plan.kind = RangePlan::unsatisfiable;
    return plan;
  }
  // Merging looks only at the last span kept, which is enough only when the spans are ordered by
  // start.
  std::sort(spans.begin(), spans.end(), [](const ByteSpan& a, const ByteSpan& b) { return a.first < b.first; });
  plan.kind = RangePlan::partial;
  for (const ByteSpan& span : spans) {
    if (!plan.spans.empty()) {
      ByteSpan& previous = plan.spans.back();
      const std::uint64_t previous_end = previous.first + previous.length;
      if (span.first <= previous_end) {  // overlapping or touching
        // The larger end wins, so a span lying inside the previous one does not shorten it. With
        // 1000 bytes, "0-99,100-199,-50" gives 200 bytes from 0 and 50 from 950.
        previous.length = std::max(previous_end, span.first + span.length) - previous.first;
        continue;
      }
    }
    plan.spans.push_back(span);
  }
  return plan;
}

}  // namespace tavorin::site
