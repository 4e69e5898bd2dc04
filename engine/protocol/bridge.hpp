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
// the newest alone); one more state may wait beside them (see `ClockContender`). A
// stream of up to 100 states a second with a few hundred actors comes near neither, so
// its interpolation is exactly that of an unbounded history.
//
// No single state steers the clock: a state far off it is held back until the states
// after it say whether it or the clock is right, so one odd time costs the view that
// state and nothing more.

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

// A clock that states lately disagreed with the kept one on, as they told it.
struct ClockContender {
  double offset = 0;       // server time minus local time, as its newest state told it
  double since = 0;        // the local time its first state arrived
  double newest_time = 0;  // the server time of its newest state
  // That newest state, while it is held back rather than kept (a state behind the
  // newest kept one or ahead of the clock); none when it was kept.
  std::optional<Snapshot> held;
};

struct SnapshotBridge {
  // Server time minus local time, once a welcome or a state has told it.
  std::optional<double> clock_offset;
  // Whether a second state has agreed with the clock; until then it is one message's
  // word, and the next state that disagrees with it overrules it.
  bool clock_confirmed = false;
  // States that disagree with the clock, until the clock follows them or a state on the
  // kept clock shows them to be odd.
  std::optional<ClockContender> contender;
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

// How an offered state's time is judged against the clock (the server time expected
// now: local time plus the offset):
// - newer than the newest kept state, at most `state_lead_seconds` ahead of the clock and
//   at most `clock_tolerance_seconds` behind it: kept, and the offset smoothed by it;
// - not newer, but within the tolerance of the newest: stale, dropped quietly (a repeat);
// - newer, but further behind the clock: kept, as it holds no later state back; the
//   clock follows only when late states keep coming in a later frame than the first of
//   them (a frame that took long brings many late states at once, with fresh ones on
//   the old clock after them);
// - otherwise (ahead of the clock, or further behind the newest): held back, as a state
//   kept there would hold back every true state up to its time. The states after it
//   decide: it is kept before the next kept state stamped later still; the clock
//   follows it when the next state agrees with it (at once for a move smaller than
//   `clock_leap_seconds`, else once states on the new clock have kept coming that long
//   with none on the kept clock in between); else it is left out for good, and named.
// Until a second state confirms it, the clock (a welcome's or a first state's) is one
// message's word: a state that disagrees takes its place, and the one it overruled waits
// in case the next state sides with it.
//
// Network delays and the frame's rhythm move true states by less than a second.
inline constexpr double clock_tolerance_seconds = 1.0;
// Keeping a state a quarter of a second ahead holds true states back no longer than the
// drawing lags anyway.
inline constexpr double state_lead_seconds = render_delay_seconds;
// The server stamps its states in seconds and sends one every tick (50 ms in the usual
// match): 10 s is 200 ticks, and a view held this long would already show a frozen
// match.
inline constexpr double clock_leap_seconds = 10.0;

// What became of an offered state.
enum class StateFate : std::uint8_t {
  kept,
  stale,       // not newer than the newest kept state but within the tolerance: a repeat or a late arrival
  not_a_time,  // its time or the local clock is not a finite number
  held_back,   // off the clock: waits for the states after it (see above)
};

// A state that disagreed with the clock and was left out for good: its server time, and
// whether it ran ahead of the clock or behind it.
struct OffClockState {
  double time = 0;
  bool ahead = false;
};

struct SnapshotOffer {
  StateFate fate = StateFate::kept;
  // The states this offer added to the kept ones, the offered state last: 0, 1 or 2 (a
  // held state kept with it).
  std::size_t kept = 0;
  // A state this offer showed to be off the clock: one held back, or the lone state of a
  // clock that a newcomer overruled.
  std::optional<OffClockState> left_out;
};

// The bytes a list of actors holds: the records and the texts they keep on the heap.
std::size_t actor_list_bytes(const std::vector<Actor>& actors);

// Offers one received state, judged against the clock as above. A state that is not
// kept changes nothing the view shows: neither the kept states nor the offset. No single
// state, whatever its time, holds back the states after it or moves a confirmed clock.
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
