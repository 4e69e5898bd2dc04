#pragma once
// The snapshot bridge: remote actors as the server last described them, smoothed for
// drawing. States arrive a few times a second; the bridge keeps the last two seconds of
// them and draws the actors a quarter of a second in the past, between the two states
// either side of that moment, so movement looks continuous whatever the arrival rhythm.
//
// Times: a snapshot carries the server's clock; "now" is the engine's own clock, which
// the caller passes in. The bridge estimates the difference between the two.
//
// The match clock is what the recent states agree on, never what one or two of them
// say. Every state casts a vote, its offset (state time minus local time); so does the
// welcome. The clock is the median of the last `clock_votes` votes once more than half
// of them lie within `clock_tolerance_seconds` of it, cast in two frames or more (the
// welcome's vote counts as a frame of its own); while no clock has such a majority it
// stays where it was. A frame that hands over many states at one local time casts at
// most `frame_votes` of them, its last, so one slow frame cannot outvote the clock.
//
// A state is on the clock when it is at most `state_lead_seconds` ahead of it and at
// most `clock_tolerance_seconds` behind it, or further behind but newer than every kept
// state (late, in order: it holds nothing back). A state on the clock is kept, in time
// order; one older than the newest kept state takes its place among them (kept states
// within the least spacing of it give way to it, the later word), so a state a little
// ahead holds no true state back. Only a repeat of a kept time, or one older than the
// history reaches, is dropped. Any other state is held back while its vote counts: kept
// as soon as the clock moves to it, else left out for good when its vote leaves the
// window (and named). Until a clock is agreed every state is held back, so nothing a
// state says applies before the welcome or another state has confirmed its clock.
//
// The view stands on the state kept last (`newest_actors`); only a state kept on
// arrival as the newest speaks for the match (see `StateFate`).
//
// Whatever the server sends, the bridge holds a bounded amount: kept states are at
// least `snapshot_spacing_seconds` of server time apart, but for the newest, which
// always holds the freshest state (one that came too soon after the state before it
// gives its place to the next); that bounds their number over the two seconds. At most
// `clock_votes` states are held back. The actors of the kept and held states together
// stay within `snapshot_budget_bytes`: past it the held states go first, then the
// oldest kept, down to the newest alone. A stream of up to 100 states a second with a
// few hundred actors comes near neither bound, so its interpolation is exactly that of
// an unbounded history.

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

// One word on the clock: a state's or the welcome's offset.
struct ClockVote {
  double offset = 0;  // server time minus local time
  double now = 0;     // the local time it came at
  bool welcome = false;
  std::uint64_t serial = 0;  // which vote it is, counted from the first
};

// A state off the clock, waiting while its vote counts.
struct HeldState {
  Snapshot snapshot;
  double offset = 0;  // its time minus the local time it came at
  std::uint64_t vote = 0;  // the serial of its vote
};

struct SnapshotBridge {
  // Server time minus local time as drawn: the agreed clock, smoothed; before any is
  // agreed, the welcome's word.
  std::optional<double> clock_offset;
  // What the recent votes agree on (see above); none until they first do.
  std::optional<double> agreed_offset;
  std::deque<ClockVote> votes;  // the last `clock_votes`, oldest first
  std::uint64_t votes_cast = 0;
  std::deque<HeldState> held;  // in arrival order
  // Oldest first; times strictly increase, by at least the least spacing but for the
  // newest; none is more than 2 s older than the newest.
  std::deque<Snapshot> snapshots;
  std::size_t bytes = 0;  // the kept and held snapshots' bytes together
  // The time of the state kept last: the server's latest word, which is the newest
  // but where a state a little ahead of the clock came before it.
  std::optional<double> last_kept;
};

// How far behind the estimated server time the actors are drawn, and how much history
// is kept.
inline constexpr double render_delay_seconds = 0.25;
inline constexpr double snapshot_history_seconds = 2.0;
// Drawing interpolates between states at 60 frames a second a quarter of a second in
// the past: states closer together than 10 ms add nothing it can show, and at this
// spacing the two seconds hold at most 202 states.
inline constexpr double snapshot_spacing_seconds = 0.01;
// What the kept and held states' actors may hold together: 64 MiB is some 270 full
// states of 1,000 actors, far above any real match, and keeps a flood of the largest
// states the connection lets through (16 MiB of text each) to a few of them.
inline constexpr std::size_t snapshot_budget_bytes = std::size_t(64) << 20;

// Network delays and the frame's rhythm move true states by less than a second.
inline constexpr double clock_tolerance_seconds = 1.0;
// A state is never sent before its time: one ahead of the clock is only early against
// an estimate that lags a little, and keeping one a quarter of a second ahead shows it
// no sooner than the drawing lags anyway.
inline constexpr double state_lead_seconds = render_delay_seconds;
// Eight votes: at 20 states a second a clock that really moved is followed at the
// fifth state on it, a quarter of a second; a stream split half and half between two
// clocks gives neither a majority, so the clock stays.
inline constexpr std::size_t clock_votes = 8;
// The votes one frame may cast: fewer than half of the window.
inline constexpr std::size_t frame_votes = 3;

// What became of an offered state.
enum class StateFate : std::uint8_t {
  kept,           // as the newest
  kept_in_place,  // before the newest: it joins the drawn history, older than the view's word
  stale,       // on the clock, but a repeat of a kept time or older than the history reaches
  not_a_time,  // its time or the local clock is not a finite number
  held_back,   // off the clock, or before any clock is agreed: waits while its vote counts
};

// A state that was held back and left out for good: its server time, and whether it
// ran ahead of the clock or behind it.
struct OffClockState {
  double time = 0;
  bool ahead = false;
};

struct SnapshotOffer {
  StateFate fate = StateFate::kept;
  // The times of the states this offer added to the kept ones, in arrival order: held
  // states the clock moved to, then the offered state when it was kept.
  std::vector<double> kept;
  // The held states this offer left out for good, in arrival order.
  std::vector<OffClockState> left_out;
};

// The welcome's word on the clock, taken when no clock is known yet (a later welcome
// changes nothing): the drawn clock until the states agree, and one vote.
void welcome_clock(SnapshotBridge& bridge, double time, double now);

// The bytes a list of actors holds: the records and the texts they keep on the heap.
std::size_t actor_list_bytes(const std::vector<Actor>& actors);

// A clock the caller knows rather than hears (the offline match's own, whose states it
// makes itself): agreed from the start, so its first state is kept at once.
void know_clock(SnapshotBridge& bridge, double offset);

// Offers one received state, judged against the clock as above. A state that is not
// kept now adds nothing to the kept states; only the votes of a majority move the clock.
SnapshotOffer push_snapshot(SnapshotBridge& bridge, double time, double now, std::vector<Actor> actors);

// The kept snapshot with this server time; none when there is none.
const Snapshot* kept_snapshot(const SnapshotBridge& bridge, double time);

// The actors at render time `now`: between the two bracketing snapshots, the newer
// one's actors with position and yaw interpolated against the older one's; the oldest
// or newest snapshot unchanged when render time lies outside the kept span. Empty
// without an offset or a snapshot.
std::vector<Actor> interpolate_actors(const SnapshotBridge& bridge, double now);

// One actor at render time, by id; none when the chosen snapshot lacks it.
std::optional<Actor> interpolated_actor(const SnapshotBridge& bridge, std::uint32_t id, double now);

// The actors of the state kept last (the newest snapshot's where that one is gone);
// empty when there is none.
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
