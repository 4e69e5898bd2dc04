// Any Range header against files of several sizes: the plan lies inside the file, in
// order, with no two spans overlapping or touching, no more of them than are taken,
// and it does not depend on the order the ranges were listed in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "servers/site/byte_ranges.hpp"

namespace {

using tavorin::site::plan_ranges;
using tavorin::site::RangePlan;

void check(const RangePlan& plan, std::uint64_t size) {
  if (plan.kind != RangePlan::partial) {
    if (!plan.spans.empty()) std::abort();
    return;
  }
  if (plan.spans.empty() || plan.spans.size() > tavorin::site::max_listed_ranges) std::abort();
  std::uint64_t end = 0;
  for (std::size_t i = 0; i < plan.spans.size(); ++i) {
    const auto& span = plan.spans[i];
    if (span.length == 0 || span.first >= size || span.length > size - span.first) std::abort();
    if (i > 0 && span.first <= end) std::abort();
    end = span.first + span.length;
  }
}

// The header's ranges listed the other way round.
std::string reversed_ranges(std::string_view header) {
  const std::size_t equals = header.find('=');
  if (equals == std::string_view::npos) return std::string(header);
  std::string out(header.substr(0, equals + 1));
  std::string_view rest = header.substr(equals + 1);
  while (true) {
    const std::size_t comma = rest.rfind(',');
    out += comma == std::string_view::npos ? rest : rest.substr(comma + 1);
    if (comma == std::string_view::npos) break;
    out += ',';
    rest = rest.substr(0, comma);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  constexpr std::uint64_t sizes[] = {0, 1, 1000, 65535, std::numeric_limits<std::uint64_t>::max() / 2,
                                     std::numeric_limits<std::uint64_t>::max()};
  const std::uint64_t file_size = sizes[data[0] % std::size(sizes)];
  const std::string_view header(reinterpret_cast<const char*>(data + 1), size - 1);
  const RangePlan plan = plan_ranges(header, file_size);
  check(plan, file_size);
  const RangePlan again = plan_ranges(reversed_ranges(header), file_size);
  if (again.kind != plan.kind || again.spans != plan.spans) std::abort();
  return 0;
}
