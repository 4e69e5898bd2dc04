#pragma once
// Attempts per key (an account name, an address) in a sliding window. Sign-in and
// registration check both before any password work, so guessing is slow for one
// account from many places and for many accounts from one place.

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tavorin::account {

class RateLimit {
 public:
  RateLimit(int attempts, int64_t window_seconds) : attempts_(attempts), window_seconds_(window_seconds) {}

  // True when `key` has room for one more attempt at `now`; the attempt is counted.
  bool take(const std::string& key, int64_t now);
  // True when `key` has room, without counting anything.
  bool has_room(const std::string& key, int64_t now);
  // Counts one attempt against `key`.
  void count(const std::string& key, int64_t now);

 private:
  std::deque<int64_t>& recent(const std::string& key, int64_t now);

  int attempts_;
  int64_t window_seconds_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<int64_t>> seen_;
  int64_t last_sweep_ = 0;
};

}  // namespace tavorin::account
