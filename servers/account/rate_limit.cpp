#include "servers/account/rate_limit.hpp"

#include <algorithm>

namespace tavorin::account {

void RateLimit::sweep(int64_t now) {
  std::erase_if(seen_, [&](const auto& entry) { return entry.second.empty() || now - entry.second.back() >= window_seconds_; });
  last_sweep_ = now;
}

bool RateLimit::take(const std::string& key, int64_t now) {
  std::lock_guard lock(mutex_);
  // Keys that have gone quiet are dropped once a window, and at once when the table is
  // full, so it stays as small as the set of recent callers.
  if (now - last_sweep_ >= window_seconds_) sweep(now);
  auto found = seen_.find(key);
  if (found == seen_.end()) {
    if (seen_.size() >= most_keys_ && now != last_sweep_) sweep(now);
    if (seen_.size() >= most_keys_) return false;
    found = seen_.emplace(key, std::vector<int64_t>()).first;
  }
  auto& times = found->second;
  std::erase_if(times, [&](int64_t t) { return now - t >= window_seconds_; });
  if (static_cast<int>(times.size()) >= attempts_) return false;
  times.push_back(now);
  return true;
}

void RateLimit::give_back(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto found = seen_.find(key);
  if (found != seen_.end() && !found->second.empty()) found->second.pop_back();
}

std::size_t RateLimit::keys() const {
  std::lock_guard lock(mutex_);
  return seen_.size();
}

}  // namespace tavorin::account
