#pragma once
// Attempts per key (an address) in a sliding window, counted by one service in its
// own memory. Sign-in and registration check it before any password work, so guessing
// is slow for many accounts from one place; the failures per account name, which keep
// guessing slow for one account from many places, use the same window but are kept in
// the database that every service shares (`take_attempt` is the window's one rule).
//
// The table holds at most `most_keys` keys, each of at most `attempts` times, so the
// limiter's memory has a bound in bytes whatever callers send (keys are short: callers
// check a key's length before it gets here). A full table never refuses a key for
// being new: it forgets the key tried least recently, so a newcomer is limited only by
// its own attempts. A key that keeps trying stays at the recent end and keeps its
// count; pushing one out takes `most_keys` attempts under other keys after its last.
// Keys are chosen by callers, so they are hashed with a key of the table's own that no
// caller knows: names made to share one bucket would slow every look-up in it.

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sodium.h>

namespace tavorin::account {

// One key's attempts at `now`, oldest first: those that have left the window are
// dropped, and `now` is added when fewer than `attempts` remain. True when it was.
bool take_attempt(std::vector<int64_t>& times, int attempts, int64_t window_seconds, int64_t now);

class RateLimit {
 public:
  RateLimit(int attempts, int64_t window_seconds, std::size_t most_keys)
      : attempts_(attempts), window_seconds_(window_seconds), most_keys_(most_keys < 1 ? 1 : most_keys) {}

  // True when `key` has room for one more attempt at `now`; the attempt is counted.
  // False when it has none.
  bool take(const std::string& key, int64_t now);
  // Takes back the latest attempt counted against `key` (one that turned out not to
  // count, such as a right password).
  void give_back(const std::string& key);
  std::size_t keys() const;

 private:
  struct Entry {
    std::string key;
    std::vector<int64_t> times;  // oldest first, all inside the window when last tried
  };
  using Order = std::list<Entry>;
  struct KeyedHash {
    unsigned char secret[crypto_shorthash_KEYBYTES];
    KeyedHash();
    std::size_t operator()(std::string_view text) const noexcept;
  };

  // Drops keys whose last attempt has left the window, least recently tried first.
  void drop_quiet(int64_t now);
  void forget(Order::iterator entry);

  int attempts_;
  int64_t window_seconds_;
  std::size_t most_keys_;
  mutable std::mutex mutex_;
  Order order_;  // least recently tried first
  std::unordered_map<std::string_view, Order::iterator, KeyedHash> index_;  // views into `order_`
};

}  // namespace tavorin::account
