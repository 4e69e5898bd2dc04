#include "protocol/bridge.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavorin::protocol {

namespace {

// The drawn clock moves a tenth of the way to the agreed one at every state, so the
// drawing glides over the small steps the median takes.
constexpr double offset_smoothing = 0.1;

// The two snapshots around render time, with the factor between them; `older` is null
// when one snapshot is answered unchanged (then `newer` is that one).
struct Bracket {
  const Snapshot* older = nullptr;
  const Snapshot* newer = nullptr;
  float f = 0;
};

std::optional<Bracket> bracket(const SnapshotBridge& bridge, double now) {
  if (!bridge.clock_offset || bridge.snapshots.empty()) return std::nullopt;
  const double t = now + *bridge.clock_offset - render_delay_seconds;
  const auto& snapshots = bridge.snapshots;
  const auto later = std::find_if(snapshots.begin(), snapshots.end(),
                                  [t](const Snapshot& s) { return s.time > t; });
  if (later == snapshots.end()) return Bracket{nullptr, &snapshots.back(), 0};
  if (later == snapshots.begin()) return Bracket{nullptr, &snapshots.front(), 0};
  const Snapshot& older = *(later - 1);
  const Snapshot& newer = *later;
  const auto f = static_cast<float>((t - older.time) / (newer.time - older.time));
  return Bracket{&older, &newer, std::clamp(f, 0.0f, 1.0f)};
}

Snapshot make_snapshot(double time, std::vector<Actor> actors) {
  const std::size_t bytes = actor_list_bytes(actors);
  return Snapshot{time, std::move(actors), bytes};
}

// --- The votes ---------------------------------------------------------------------

// Adds a vote; the oldest leaves a full window, and a frame that already cast its share
// gives up its earliest. Returns the new vote's serial.
std::uint64_t cast_vote(SnapshotBridge& bridge, double offset, double now, bool welcome) {
  auto& votes = bridge.votes;
  if (!welcome) {
    const auto same_frame = [now](const ClockVote& v) { return !v.welcome && v.now == now; };
    if (std::size_t(std::count_if(votes.begin(), votes.end(), same_frame)) >= frame_votes) {
      votes.erase(std::find_if(votes.begin(), votes.end(), same_frame));
    }
  }
  votes.push_back(ClockVote{offset, now, welcome, ++bridge.votes_cast});
  while (votes.size() > clock_votes) votes.pop_front();
  return bridge.votes_cast;
}

bool vote_counts(const SnapshotBridge& bridge, std::uint64_t serial) {
  return std::any_of(bridge.votes.begin(), bridge.votes.end(),
                     [serial](const ClockVote& v) { return v.serial == serial; });
}

// The median of the votes; of two middle ones the larger. A state is never sent before
// its time, only late: of two offsets the larger is the one less delayed. And a window
// split half and half names one of its two clocks rather than a time between them.
double median_vote(const std::deque<ClockVote>& votes) {
  std::vector<double> offsets;
  offsets.reserve(votes.size());
  for (const ClockVote& v : votes) offsets.push_back(v.offset);
  const auto middle = offsets.begin() + std::ptrdiff_t(offsets.size() / 2);
  std::nth_element(offsets.begin(), middle, offsets.end());
  return *middle;
}

// The clock the votes agree on: their median, when more than half of them lie within
// the tolerance of it and they came in two frames or more (the welcome's counts as one
// of its own), so that no single frame makes a clock.
std::optional<double> majority_clock(const std::deque<ClockVote>& votes) {
  if (votes.size() < 2) return std::nullopt;
  const double median = median_vote(votes);
  std::size_t near = 0;
  std::optional<double> frame;  // the local time of the first vote near it, while all share one
  bool frames = false;
  for (const ClockVote& v : votes) {
    if (std::abs(v.offset - median) >= clock_tolerance_seconds) continue;
    ++near;
    const double at = v.welcome ? -std::numeric_limits<double>::infinity() : v.now;
    if (!frame) {
      frame = at;
    } else if (*frame != at) {
      frames = true;
    }
  }
  if (!frames || 2 * near <= votes.size()) return std::nullopt;
  return median;
}

// Lets the clock follow the votes. A move of the tolerance or more is taken at once,
// and the kept states that would stand ahead of the new clock go (a clock set back
// leaves the old clock's states in its future); a smaller one is glided over.
void follow_votes(SnapshotBridge& bridge, double now) {
  const std::optional<double> agreed = majority_clock(bridge.votes);
  if (!agreed) return;  // no majority: the clock stays where it was
  bridge.agreed_offset = agreed;
  if (bridge.clock_offset && std::abs(*agreed - *bridge.clock_offset) < clock_tolerance_seconds) {
    *bridge.clock_offset += offset_smoothing * (*agreed - *bridge.clock_offset);
    return;
  }
  bridge.clock_offset = agreed;
  const double ahead_from = now + *agreed + state_lead_seconds;
  while (!bridge.snapshots.empty() && bridge.snapshots.back().time > ahead_from) {
    bridge.bytes -= bridge.snapshots.back().bytes;
    bridge.snapshots.pop_back();
  }
}

// --- The kept states ---------------------------------------------------------------

// Whether a state with this time and offset stands on the agreed clock (see the header).
bool on_clock(const SnapshotBridge& bridge, double time, double offset) {
  if (!bridge.agreed_offset) return false;
  const double lead = offset - *bridge.agreed_offset;
  if (lead > state_lead_seconds) return false;
  if (lead >= -clock_tolerance_seconds) return true;
  return !bridge.snapshots.empty() && time > bridge.snapshots.back().time;
}

void append(SnapshotBridge& bridge, Snapshot snapshot) {
  const std::size_t kept = bridge.snapshots.size();
  if (kept >= 2 && bridge.snapshots[kept - 1].time - bridge.snapshots[kept - 2].time < snapshot_spacing_seconds) {
    // The newest came too soon after the one before it to earn a place of its own: it
    // was only holding the freshest word, which this state now is.
    bridge.bytes -= bridge.snapshots.back().bytes;
    bridge.snapshots.pop_back();
  }
  const double time = snapshot.time;
  bridge.bytes += snapshot.bytes;
  bridge.snapshots.push_back(std::move(snapshot));
  while (bridge.snapshots.size() > 1 && time - bridge.snapshots.front().time > snapshot_history_seconds) {
    bridge.bytes -= bridge.snapshots.front().bytes;
    bridge.snapshots.pop_front();
  }
}

// Puts a state on the clock into the history at its time: as the newest, or in its place
// before the newest, where kept states within the least spacing of it give it their
// place (as the newest does at the back: it is the later word). Stale when it adds
// nothing: a repeat of a kept time, or one older than the history reaches.
StateFate keep(SnapshotBridge& bridge, Snapshot snapshot) {
  auto& snapshots = bridge.snapshots;
  const double time = snapshot.time;
  const auto after = [](const Snapshot& s, double t) { return s.time < t; };
  const auto at = std::lower_bound(snapshots.begin(), snapshots.end(), time, after);
  StateFate fate = StateFate::kept;
  if (at == snapshots.end()) {
    append(bridge, std::move(snapshot));
  } else {
    if (at->time == time || snapshots.back().time - time > snapshot_history_seconds) return StateFate::stale;
    // The neighbours closer than the spacing, judged by their distance as the spacing
    // is everywhere (a time moved by the spacing rounds otherwise).
    auto near = at;
    while (near != snapshots.begin() && time - (near - 1)->time < snapshot_spacing_seconds) --near;
    auto past = at;
    while (past != snapshots.end() && past->time - time < snapshot_spacing_seconds) ++past;
    for (auto it = near; it != past; ++it) bridge.bytes -= it->bytes;
    near = snapshots.erase(near, past);
    bridge.bytes += snapshot.bytes;
    const bool newest = near == snapshots.end();
    snapshots.insert(near, std::move(snapshot));
    if (!newest) fate = StateFate::kept_in_place;
  }
  bridge.last_kept = time;
  return fate;
}

// --- The held states ---------------------------------------------------------------

// The clock a held state is named against: the agreed one, else the best guess there is.
double reference_offset(const SnapshotBridge& bridge, double fallback) {
  if (bridge.agreed_offset) return *bridge.agreed_offset;
  if (bridge.clock_offset) return *bridge.clock_offset;
  return bridge.votes.empty() ? fallback : median_vote(bridge.votes);
}

// Leaves a held state out for good, naming it; gives the held state after it.
std::deque<HeldState>::iterator give_up(SnapshotBridge& bridge, std::deque<HeldState>::iterator held,
                                        SnapshotOffer& offer) {
  offer.left_out.push_back(
      OffClockState{held->snapshot.time, held->offset > reference_offset(bridge, held->offset)});
  bridge.bytes -= held->snapshot.bytes;
  return bridge.held.erase(held);
}

// Each held state the clock has come to is kept; one whose vote no longer counts, and
// that the clock did not come to, is left out for good.
void judge_held(SnapshotBridge& bridge, SnapshotOffer& offer) {
  for (auto it = bridge.held.begin(); it != bridge.held.end();) {
    if (on_clock(bridge, it->snapshot.time, it->offset)) {
      const double time = it->snapshot.time;
      bridge.bytes -= it->snapshot.bytes;
      if (keep(bridge, std::move(it->snapshot)) != StateFate::stale) offer.kept.push_back(time);
      it = bridge.held.erase(it);
    } else if (!vote_counts(bridge, it->vote)) {
      it = give_up(bridge, it, offer);
    } else {
      ++it;
    }
  }
}

// Past the budget the held states go first, the earliest first: they are the least sure
// word; then the oldest kept, down to the newest alone.
void trim_to_budget(SnapshotBridge& bridge, SnapshotOffer& offer) {
  while (bridge.bytes > snapshot_budget_bytes) {
    if (!bridge.held.empty()) {
      give_up(bridge, bridge.held.begin(), offer);
    } else if (bridge.snapshots.size() > 1) {
      bridge.bytes -= bridge.snapshots.front().bytes;
      bridge.snapshots.pop_front();
    } else {
      break;
    }
  }
}

}  // namespace

void welcome_clock(SnapshotBridge& bridge, double time, double now) {
  if (bridge.clock_offset || !(time > 0) || !std::isfinite(time) || !std::isfinite(now)) return;
  const double offset = time - now;
  if (!std::isfinite(offset)) return;
  bridge.clock_offset = offset;
  cast_vote(bridge, offset, now, true);
}

void know_clock(SnapshotBridge& bridge, double offset) {
  bridge.clock_offset = offset;
  bridge.agreed_offset = offset;
}

SnapshotOffer push_snapshot(SnapshotBridge& bridge, double time, double now, std::vector<Actor> actors) {
  // A time that is not a number would stop the ordering and the trimming for good.
  const double offset = time - now;
  if (!std::isfinite(time) || !std::isfinite(now) || !std::isfinite(offset)) {
    return SnapshotOffer{StateFate::not_a_time, {}, {}};
  }
  SnapshotOffer offer;
  const std::uint64_t vote = cast_vote(bridge, offset, now, false);
  follow_votes(bridge, now);
  judge_held(bridge, offer);
  Snapshot snapshot = make_snapshot(time, std::move(actors));
  if (on_clock(bridge, time, offset)) {
    offer.fate = keep(bridge, std::move(snapshot));
    if (offer.fate != StateFate::stale) offer.kept.push_back(time);
  } else {
    bridge.bytes += snapshot.bytes;
    bridge.held.push_back(HeldState{std::move(snapshot), offset, vote});
    offer.fate = StateFate::held_back;
  }
  trim_to_budget(bridge, offer);
  // A state kept at the front of a history past its budget went again at once.
  std::erase_if(offer.kept, [&bridge](double t) { return !kept_snapshot(bridge, t); });
  if (offer.fate != StateFate::held_back && !kept_snapshot(bridge, time)) offer.fate = StateFate::stale;
  return offer;
}

const Snapshot* kept_snapshot(const SnapshotBridge& bridge, double time) {
  const auto& snapshots = bridge.snapshots;
  const auto at = std::lower_bound(snapshots.begin(), snapshots.end(), time,
                                   [](const Snapshot& s, double t) { return s.time < t; });
  return at != snapshots.end() && at->time == time ? &*at : nullptr;
}

std::size_t actor_list_bytes(const std::vector<Actor>& actors) {
  std::size_t bytes = actors.capacity() * sizeof(Actor);
  const auto held = [](const std::optional<ShortText>& text) {
    return text && text->size() > ShortText::inline_capacity ? text->size() : 0;
  };
  for (const Actor& a : actors) {
    // A text beyond the string's own inline room lives in a block of its capacity.
    if (a.name.capacity() > std::string().capacity()) bytes += a.name.capacity() + 1;
    bytes += held(a.outfit) + held(a.pickaxe) + held(a.glider) + held(a.held);
  }
  return bytes;
}

std::vector<Actor> interpolate_actors(const SnapshotBridge& bridge, double now) {
  const auto b = bracket(bridge, now);
  if (!b) return {};
  if (!b->older) return b->newer->actors;
  return collect_interpolated_actors(b->newer->actors, ActorIndex(b->older->actors), b->f);
}

std::optional<Actor> interpolated_actor(const SnapshotBridge& bridge, std::uint32_t id, double now) {
  const auto b = bracket(bridge, now);
  if (!b) return std::nullopt;
  const auto has_id = [id](const Actor& a) { return a.id == id; };
  const auto& newer = b->newer->actors;
  const auto found = std::find_if(newer.begin(), newer.end(), has_id);
  if (found == newer.end()) return std::nullopt;
  if (!b->older) return *found;
  // From the back: of an id listed twice the later actor counts, as in `ActorIndex`.
  const auto& older = b->older->actors;
  const auto before = std::find_if(older.rbegin(), older.rend(), has_id);
  return interpolate_actor(*found, before == older.rend() ? nullptr : &*before, b->f);
}

std::span<const Actor> newest_actors(const SnapshotBridge& bridge) {
  if (bridge.snapshots.empty()) return {};
  if (bridge.last_kept) {
    if (const Snapshot* last = kept_snapshot(bridge, *bridge.last_kept)) return last->actors;
  }
  return bridge.snapshots.back().actors;
}

ActorIndex::ActorIndex(std::span<const Actor> actors) {
  by_id_.reserve(actors.size());
  for (const Actor& actor : actors) by_id_.emplace_back(actor.id, &actor);
  // Stable, so of equal ids the later actor stays last, where `find` looks.
  std::stable_sort(by_id_.begin(), by_id_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

const Actor* ActorIndex::find(std::uint32_t id) const {
  auto past = std::upper_bound(by_id_.begin(), by_id_.end(), id,
                               [](std::uint32_t key, const auto& entry) { return key < entry.first; });
  if (past == by_id_.begin() || (past - 1)->first != id) return nullptr;
  return (past - 1)->second;
}

Actor interpolate_actor(const Actor& newer, const Actor* older, float f) {
  Actor out = newer;
  if (!older) return out;
  for (std::size_t i = 0; i < 3; ++i) out.pos[i] = older->pos[i] + f * (newer.pos[i] - older->pos[i]);
  float d = std::fmod(newer.yaw - older->yaw + 540.0f, 360.0f);
  if (d < 0) d += 360.0f;
  out.yaw = older->yaw + f * (d - 180.0f);
  return out;
}

std::vector<Actor> collect_interpolated_actors(std::span<const Actor> newer, const ActorIndex& older,
                                               float f) {
  std::vector<Actor> out;
  out.reserve(newer.size());
  for (const Actor& actor : newer) out.push_back(interpolate_actor(actor, older.find(actor.id), f));
  return out;
}

}  // namespace tavorin::protocol
