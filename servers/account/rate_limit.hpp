#pragma once
// Attempts per key (an account name, an address) in a sliding window. Sign-in and
// registration check both before any password work, so guessing is slow for one
// account from many places and for many accounts from one place.
//
// The table holds at most `most_keys` keys, each of at most `attempts` times: a flood of
// new keys is refused once it is full (keys gone quiet are swept out first), so the
// limiter's memory has a bound whatever callers send. Keys are short: callers check a
// key's length before it gets here.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavorin::account {

class RateLimit {
 public:
  RateLimit(int attempts, int64_t window_seconds, std::size_t most_keys)
      : attempts_(attempts), window_seconds_(window_seconds), most_keys_(most_keys) {}

  // True when `key` has room for one more attempt at `now`; the attempt is counted.
  // False when it has none, or when it is new and the table is full.
  bool take(const std::string& key, int64_t now);
  // Takes back the latest attempt counted against `key` (one that turned out not to
  // count, such as a right password).
  void give_back(const std::string& key);
  std::size_t keys() const;

 private:
  void sweep(int64_t now);

  int attempts_;
  int64_t window_seconds_;
  std::size_t most_keys_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::vector<int64_t>> seen_;
  int64_t last_sweep_ = 0;
};

}  // namespace tavorin::account
