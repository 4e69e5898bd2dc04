// The match clock against any stream of state times. The input says, offer by offer,
// whether the server sends a true state (on a clock that reads 1000 at local time 10,
// one each 50 ms) or an odd one (any time at all, or one a few seconds off the true
// clock), each in a frame of its own.
//
// Whatever the stream, the kept states stay in time order within the history and its
// spacing, the held ones and the votes within their bounds, and the bytes counted are
// the bytes held.
//
// When the odd states are a minority of every window of votes (the first input byte
// even), the true states win: each is kept as it comes (in its place when an odd state
// a little ahead came first) and never named as left out, the drawn clock stays on the
// true one, and no odd state further off than the clock lets a state be is ever kept.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <vector>

#include "protocol/bridge.hpp"

namespace {

using namespace tavorin::protocol;

constexpr double true_offset = 990;  // the true clock: server time minus local time

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  double number() {
    std::uint8_t bytes[8] = {};
    for (std::uint8_t& b : bytes) b = byte();
    double value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

std::size_t recount(const SnapshotBridge& bridge) {
  std::size_t bytes = 0;
  for (const Snapshot& s : bridge.snapshots) bytes += actor_list_bytes(s.actors);
  for (const HeldState& h : bridge.held) bytes += actor_list_bytes(h.snapshot.actors);
  return bytes;
}

void check_bounds(const SnapshotBridge& bridge) {
  const auto& kept = bridge.snapshots;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (!std::isfinite(kept[i].time)) std::abort();
    if (i == 0) continue;
    if (!(kept[i].time > kept[i - 1].time)) std::abort();
    if (i + 1 < kept.size() && kept[i].time - kept[i - 1].time < snapshot_spacing_seconds) std::abort();
  }
  if (!kept.empty() && kept.back().time - kept.front().time > snapshot_history_seconds) std::abort();
  if (bridge.held.size() > clock_votes || bridge.votes.size() > clock_votes) std::abort();
  if (recount(bridge) != bridge.bytes) std::abort();
  if (bridge.clock_offset && !std::isfinite(*bridge.clock_offset)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const bool minority = (in.byte() & 1) == 0;
  SnapshotBridge bridge;
  welcome_clock(bridge, 1000, 10);
  double now = 10;
  std::deque<bool> window{false};  // the last votes: odd or not (the welcome's is true)
  std::set<double> odd_times;      // every odd state's time
  std::set<double> far_times;      // those of odd states too far off the clock to keep
  for (int offers = 0; !in.empty() && offers < 4096; ++offers) {
    const std::uint8_t kind = in.byte();
    double time = 0;
    bool odd = kind % 3 != 0;
    if (odd && minority) {
      // Only while the odd states stay fewer than half of the window with this one.
      std::size_t count = 1;
      std::size_t odd_count = 1;
      for (std::size_t i = window.size() >= clock_votes ? window.size() - (clock_votes - 1) : 0; i < window.size(); ++i) {
        ++count;
        odd_count += window[i];
      }
      if (2 * odd_count >= count) odd = false;
    }
    if (odd) {
      now += 0.0005;
      time = kind % 3 == 1 ? in.number() : now + true_offset + static_cast<std::int8_t>(in.byte()) * 0.05;
    } else {
      now += 0.05;
      time = now + true_offset;
    }
    const SnapshotOffer offer = push_snapshot(bridge, time, now, {Actor{.id = 1, .name = odd ? "odd" : "true"}});
    check_bounds(bridge);
    if (!std::isfinite(time) || !std::isfinite(time - now)) continue;  // no vote
    window.push_back(odd);
    while (window.size() > clock_votes) window.pop_front();
    if (odd) {
      odd_times.insert(time);
      const double lead = time - now - true_offset;
      if (lead > state_lead_seconds + 0.01 || lead < -clock_tolerance_seconds - 0.01) far_times.insert(time);
    }
    if (!minority) continue;
    if (!odd && !odd_times.count(time)) {
      if (offer.fate != StateFate::kept && offer.fate != StateFate::kept_in_place) std::abort();
      for (const OffClockState& s : offer.left_out) {
        if (s.time == time) std::abort();
      }
    }
    for (const OffClockState& s : offer.left_out) {
      if (!odd_times.count(s.time)) std::abort();  // a true state named
    }
    for (const Snapshot& s : bridge.snapshots) {
      if (far_times.count(s.time) && s.actors.front().name == "odd") std::abort();
    }
    if (!bridge.agreed_offset || std::abs(*bridge.agreed_offset - true_offset) >= clock_tolerance_seconds) std::abort();
    if (std::abs(*bridge.clock_offset - true_offset) >= clock_tolerance_seconds) std::abort();
  }
  return 0;
}
