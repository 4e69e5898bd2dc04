#pragma once
// The snapshot bridge: remote actors as the server last described them, smoothed for
// drawing. States arrive a few times a second; the bridge keeps the last two seconds of
// them and draws the actors a quarter of a second in the past, between the two states
// either side of that moment, so movement looks continuous whatever the arrival rhythm.
//
// Times: a snapshot carries the server's clock; "now" is the engine's own clock, which
// the caller passes in. The bridge estimates the difference between the two.
//
// Whatever the server sends, the bridge holds a bounded amount: kept states are at
// least `snapshot_spacing_seconds` of server time apart, but for the newest, which
// always holds the freshest state (one that came too soon after the state before it
// gives its place to the next); that bounds their number over the two seconds. Their
// actors together stay within `snapshot_budget_bytes` (past it the oldest go, down to
// the newest alone). A stream of up to 100 states a second with a few hundred actors
// comes near neither, so its interpolation is exactly that of an unbounded history.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "protocol/protocol.hpp"

namespace tavorin::protocol {

struct Snapshot {
  double time = 0;  // server seconds
  std::vector<Actor> actors;
  std::size_t bytes = 0;  // what the actors hold, as `actor_list_bytes` counts it
};

struct SnapshotBridge {
  // Server time minus local time, once a welcome or a state has told it.
  std::optional<double> clock_offset;
  // The local time since which every offered state has run too far ahead of the
  // server's clock; none while states keep to it.
  std::optional<double> ahead_since;
  // Oldest first; times strictly increase, by at least the least spacing but for the
  // newest; none is more than 2 s older than the newest; their bytes together stay
  // within the budget unless the newest alone is larger.
  std::deque<Snapshot> snapshots;
  std::size_t bytes = 0;  // the kept snapshots' bytes together
};

// How far behind the estimated server time the actors are drawn, and how much history
// is kept.
inline constexpr double render_delay_seconds = 0.25;
inline constexpr double snapshot_history_seconds = 2.0;
// Drawing interpolates between states at 60 frames a second a quarter of a second in
// the past: states closer together than 10 ms add nothing it can show, and at this
// spacing the two seconds hold at most 202 states.
inline constexpr double snapshot_spacing_seconds = 0.01;
// What the kept states' actors may hold together: 64 MiB is some 270 full states of
// 1,000 actors, far above any real match, and keeps a flood of the largest states the
// connection lets through (16 MiB of text each) to a few of them.
inline constexpr std::size_t snapshot_budget_bytes = std::size_t(64) << 20;

// How far a state's time may run ahead of the server time the bridge expects (local time
// plus the clock offset), and how far behind the newest kept state it may fall before
// the server's clock is taken to have started again. The server stamps its states in
// seconds and sends one every tick (50 ms in the usual match): 10 s is 200 ticks, far
// beyond what a delayed welcome or state can have put into the offset, and a view held
// this long would already show a frozen match.
inline constexpr double state_time_leap_seconds = 10.0;

// What became of an offered state.
enum class SnapshotOffer : std::uint8_t {
  kept,
  stale,          // not newer than the newest kept state: a repeat or a late arrival
  not_a_time,     // its time or the local clock is not a finite number
  too_far_ahead,  // its time leaps ahead of the server's clock
};

// The bytes a list of actors holds: the records and the texts they keep on the heap.
std::size_t actor_list_bytes(const std::vector<Actor>& actors);

// Offers one received state. A state not newer than the newest kept one (or with a time
// that is not a finite number) is dropped and changes nothing, not even the offset.
// When the newest kept state is less than the least spacing newer than the one before
// it, the offered state replaces it.
//
// One state can never stop every later one: a time more than `state_time_leap_seconds`
// ahead of the server time expected now is dropped (had it been kept, every true state
// after it would be stale), unless states have done nothing else for that long, when
// the server's clock really moved; and a time that far behind the newest kept state
// starts the history again with it (the newest was such a leap, taken before any clock
// was known, or the server's clock started again).
SnapshotOffer push_snapshot(SnapshotBridge& bridge, double time, double now, std::vector<Actor> actors);

// The actors at render time `now`: between the two bracketing snapshots, the newer
// one's actors with position and yaw interpolated against the older one's; the oldest
// or newest snapshot unchanged when render time lies outside the kept span. Empty
// without an offset or a snapshot.
std::vector<Actor> interpolate_actors(const SnapshotBridge& bridge, double now);

// One actor at render time, by id; none when the chosen snapshot lacks it.
std::optional<Actor> interpolated_actor(const SnapshotBridge& bridge, std::uint32_t id, double now);

// The newest snapshot's actors; empty when there is none.
std::span<const Actor> newest_actors(const SnapshotBridge& bridge);

// The older snapshot's actors by id, for interpolating against it. When an id occurs
// twice the later actor wins.
class ActorIndex {
 public:
  explicit ActorIndex(std::span<const Actor> actors);
  const Actor* find(std::uint32_t id) const;

 private:
  std::vector<std::pair<std::uint32_t, const Actor*>> by_id_;  // sorted by id
};

// One actor of the newer snapshot against its older self (none: unchanged) at factor
// `f` (0..1): position along the straight line, yaw turning the shorter way (the result
// is not wrapped into 0..360); every other field is the newer one's.
Actor interpolate_actor(const Actor& newer, const Actor* older, float f);

// One interpolated actor per actor of `newer`, in its order.
std::vector<Actor> collect_interpolated_actors(std::span<const Actor> newer, const ActorIndex& older,
                                               float f);

}  // namespace tavorin::protocol
