#include "account/rate_limit.hpp"

namespace tavorin::account {

std::deque<int64_t>& RateLimit::recent(const std::string& key, int64_t now) {
  // Keys that have gone quiet are dropped once a window, so the table stays as small
  // as the set of recent callers.
  if (now - last_sweep_ >= window_seconds_) {
    std::erase_if(seen_, [&](const auto& entry) { return entry.second.empty() || now - entry.second.back() >= window_seconds_; });
    last_sweep_ = now;
  }
  auto& times = seen_[key];
  while (!times.empty() && now - times.front() >= window_seconds_) times.pop_front();
  return times;
}

bool RateLimit::take(const std::string& key, int64_t now) {
  std::lock_guard lock(mutex_);
  auto& times = recent(key, now);
  if (static_cast<int>(times.size()) >= attempts_) return false;
  times.push_back(now);
  return true;
}

bool RateLimit::has_room(const std::string& key, int64_t now) {
  std::lock_guard lock(mutex_);
  return static_cast<int>(recent(key, now).size()) < attempts_;
}

void RateLimit::count(const std::string& key, int64_t now) {
  std::lock_guard lock(mutex_);
  recent(key, now).push_back(now);
}

}  // namespace tavorin::account
