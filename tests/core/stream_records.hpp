#pragma once
// Plain forms of what the streamer records of a frame's character hand-over, for tests
// to compare with.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "stream/stream.hpp"

namespace tavorin::testing {

inline std::set<uint8_t> codes(const stream::PoseSet& poses) {
  std::set<uint8_t> out;
  for (size_t code = 0; code < poses.size(); ++code) {
    if (poses.test(code)) out.insert(static_cast<uint8_t>(code));
  }
  return out;
}

// The keys of a set or map of paths.
template <class Container>
std::set<std::string> paths(const Container& container) {
  std::set<std::string> out;
  for (const auto& entry : container) {
    if constexpr (requires { entry.first; }) {
      out.insert(entry.first);
    } else {
      out.insert(entry);
    }
  }
  return out;
}

inline std::vector<std::string> texts(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

}  // namespace tavorin::testing
