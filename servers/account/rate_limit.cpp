#include "servers/account/rate_limit.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "servers/account/secrets.hpp"

namespace tavorin::account {

bool take_attempt(std::vector<int64_t>& times, int attempts, int64_t window_seconds, int64_t now) {
  std::erase_if(times, [&](int64_t t) { return now - t >= window_seconds; });
  if (static_cast<int>(times.size()) >= attempts) return false;
  times.push_back(now);
  return true;
}

RateLimit::KeyedHash::KeyedHash() {
  // The library may not have started yet when a table is made; starting it again is
  // harmless. Without it there is no key to hash with, and no service can start.
  if (auto ready = init_secrets(); !ready) throw std::runtime_error(ready.error());
  crypto_shorthash_keygen(secret);
}

std::size_t RateLimit::KeyedHash::operator()(std::string_view text) const noexcept {
  unsigned char out[crypto_shorthash_BYTES];
  crypto_shorthash(out, reinterpret_cast<const unsigned char*>(text.data()), text.size(), secret);
  std::size_t hash = 0;
  std::memcpy(&hash, out, std::min(sizeof hash, sizeof out));
  return hash;
}

void RateLimit::forget(Order::iterator entry) {
  index_.erase(entry->key);
  order_.erase(entry);
}

void RateLimit::drop_quiet(int64_t now) {
  while (!order_.empty()) {
    const Entry& oldest = order_.front();
    if (!oldest.times.empty() && now - oldest.times.back() < window_seconds_) break;
    forget(order_.begin());
  }
}

bool RateLimit::take(const std::string& key, int64_t now) {
  std::lock_guard lock(mutex_);
  // Keys are kept in the order they were last tried, so those that went quiet are at
  // the front and go first; the table stays as small as the set of recent callers.
  drop_quiet(now);
  auto found = index_.find(key);
  Order::iterator entry;
  if (found != index_.end()) {
    entry = found->second;
    // Tried again, refused or not: it moves to the recent end, so a caller that keeps
    // trying keeps its count.
    order_.splice(order_.end(), order_, entry);
  } else {
    // A full table makes room by forgetting the key tried least recently; a new key is
    // never refused for want of room.
    if (order_.size() >= most_keys_) forget(order_.begin());
    entry = order_.insert(order_.end(), Entry{key, {}});
    index_.emplace(entry->key, entry);
  }
  return take_attempt(entry->times, attempts_, window_seconds_, now);
}

void RateLimit::give_back(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto found = index_.find(key);
  if (found != index_.end() && !found->second->times.empty()) found->second->times.pop_back();
}

std::size_t RateLimit::keys() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

}  // namespace tavorin::account
