#include "protocol/bridge.hpp"

#include <algorithm>
#include <cmath>

namespace tavorin::protocol {

namespace {

// A kept state's sample moves the estimate a tenth of the way, so one late state barely
// moves it.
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

// Where an offered state stands against the clock.
enum class Standing : std::uint8_t {
  on_clock,   // kept, and its sample smooths the estimate
  late,       // kept, but the clock waits for the states after it
  stale,      // dropped: a repeat or a late arrival
  off_clock,  // held back, or taking the place of a clock no second state confirmed
};

Standing judge(const SnapshotBridge& bridge, double time, double lead) {
  if (!bridge.snapshots.empty() && time <= bridge.snapshots.back().time) {
    return bridge.snapshots.back().time - time < clock_tolerance_seconds ? Standing::stale : Standing::off_clock;
  }
  if (lead > state_lead_seconds) return Standing::off_clock;
  if (lead < -clock_tolerance_seconds) {
    // After kept states, a late one is in order and holds nothing back; before any, or
    // beside a lone state, it would stand alone for a whole clock.
    return bridge.clock_confirmed && !bridge.snapshots.empty() ? Standing::late : Standing::off_clock;
  }
  return Standing::on_clock;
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
  while (bridge.snapshots.size() > 1 &&
         (time - bridge.snapshots.front().time > snapshot_history_seconds || bridge.bytes > snapshot_budget_bytes)) {
    bridge.bytes -= bridge.snapshots.front().bytes;
    bridge.snapshots.pop_front();
  }
}

void clear_history(SnapshotBridge& bridge) {
  bridge.snapshots.clear();
  bridge.bytes = 0;
}

Snapshot make_snapshot(double time, std::vector<Actor> actors) {
  const std::size_t bytes = actor_list_bytes(actors);
  return Snapshot{time, std::move(actors), bytes};
}

// Whether a state goes on from the contender's newest on the same clock.
bool continues(const ClockContender& contender, double time, double sample) {
  return time > contender.newest_time && std::abs(sample - contender.offset) < clock_tolerance_seconds;
}

// The contender's held state, left out for good.
void give_up_held(SnapshotBridge& bridge, SnapshotOffer& offer) {
  if (!bridge.contender || !bridge.contender->held) return;
  offer.left_out = OffClockState{bridge.contender->held->time, bridge.contender->offset > *bridge.clock_offset};
  bridge.contender->held.reset();
}

// Before a state at `time` is kept: a held state between the newest kept one and it was
// only early against an estimate that lagged (a state stamped later still came after
// it), and is kept before it; any other held state was odd.
void settle_held(SnapshotBridge& bridge, double time, SnapshotOffer& offer) {
  if (!bridge.contender || !bridge.contender->held) return;
  Snapshot& held = *bridge.contender->held;
  const bool in_order = held.time < time && (bridge.snapshots.empty() || held.time > bridge.snapshots.back().time);
  if (in_order) {
    append(bridge, std::move(held));
    bridge.contender->held.reset();
    offer.kept += 1;
  } else {
    give_up_held(bridge, offer);
  }
}

// A state on the clock: kept, and the states that disagreed with the clock were odd.
SnapshotOffer keep_on_clock(SnapshotBridge& bridge, double time, double sample, std::vector<Actor> actors) {
  SnapshotOffer offer;
  settle_held(bridge, time, offer);
  bridge.contender.reset();
  bridge.clock_offset = offset_smoothing * sample + (1 - offset_smoothing) * *bridge.clock_offset;
  bridge.clock_confirmed = true;
  append(bridge, make_snapshot(time, std::move(actors)));
  offer.kept += 1;
  return offer;
}

// A state newer than the kept ones but behind the clock: kept, as it holds no later
// state back. Late states that keep coming in a later frame than the first of them say
// the clock went back, and it follows them.
SnapshotOffer keep_late(SnapshotBridge& bridge, double time, double now, double sample, std::vector<Actor> actors) {
  SnapshotOffer offer;
  ClockContender* contender = bridge.contender ? &*bridge.contender : nullptr;
  if (contender && !contender->held && continues(*contender, time, sample)) {
    if (now > contender->since) {
      bridge.clock_offset = sample;
      bridge.contender.reset();
    } else {
      contender->offset = sample;
      contender->newest_time = time;
    }
  } else {
    settle_held(bridge, time, offer);
    bridge.contender = ClockContender{sample, now, time, std::nullopt};
  }
  append(bridge, make_snapshot(time, std::move(actors)));
  offer.kept += 1;
  return offer;
}

// The clock moved to the contender's, which this state confirms: the contender's held
// state and this one are kept. The old clock's states stay where they come before them
// (a clock that went forward); where they do not (it went back), they give way. A clock
// no second state had confirmed was one state's word at most, and that state is the odd
// one.
SnapshotOffer follow_contender(SnapshotBridge& bridge, double time, double sample, std::vector<Actor> actors) {
  SnapshotOffer offer;
  std::optional<Snapshot> held = std::move(bridge.contender->held);
  bridge.contender.reset();
  if (!bridge.clock_confirmed && !bridge.snapshots.empty()) {
    offer.left_out = OffClockState{bridge.snapshots.back().time, *bridge.clock_offset > sample};
    clear_history(bridge);
  }
  const double first_time = held ? held->time : time;
  if (!bridge.snapshots.empty() && bridge.snapshots.back().time >= first_time) clear_history(bridge);
  if (held) {
    append(bridge, std::move(*held));
    offer.kept += 1;
  }
  bridge.clock_offset = sample;
  bridge.clock_confirmed = true;
  append(bridge, make_snapshot(time, std::move(actors)));
  offer.kept += 1;
  return offer;
}

// A state that disagrees with a clock no second state has confirmed: it is as good a
// word as the clock's, and the newer one is shown. The lone state it overrules waits as
// the contender, in case the next state sides with it.
SnapshotOffer overrule_clock(SnapshotBridge& bridge, double time, double now, double sample,
                             std::vector<Actor> actors) {
  SnapshotOffer offer;
  give_up_held(bridge, offer);
  bridge.contender.reset();
  if (!bridge.snapshots.empty()) {
    Snapshot lone = std::move(bridge.snapshots.back());
    bridge.contender = ClockContender{*bridge.clock_offset, now, lone.time, std::move(lone)};
    clear_history(bridge);
  }
  bridge.clock_offset = sample;
  append(bridge, make_snapshot(time, std::move(actors)));
  offer.kept = 1;
  return offer;
}

// A state off a confirmed clock: held back. When it goes on from the contender's clock,
// that clock is followed: at once for a small move, else once its states have kept
// coming for `clock_leap_seconds`. Otherwise it starts a contender of its own, and the
// held state before it is left out.
SnapshotOffer hold_back(SnapshotBridge& bridge, double time, double now, double sample, std::vector<Actor> actors) {
  SnapshotOffer offer{StateFate::held_back, 0, std::nullopt};
  if (bridge.contender && continues(*bridge.contender, time, sample)) {
    const bool small_move = std::abs(sample - *bridge.clock_offset) < clock_leap_seconds;
    if (small_move || now - bridge.contender->since >= clock_leap_seconds) {
      return follow_contender(bridge, time, sample, std::move(actors));
    }
    give_up_held(bridge, offer);
    bridge.contender->offset = sample;
    bridge.contender->newest_time = time;
    bridge.contender->held = make_snapshot(time, std::move(actors));
    return offer;
  }
  give_up_held(bridge, offer);
  bridge.contender = ClockContender{sample, now, time, make_snapshot(time, std::move(actors))};
  return offer;
}

}  // namespace

SnapshotOffer push_snapshot(SnapshotBridge& bridge, double time, double now, std::vector<Actor> actors) {
  // A time that is not a number would stop the ordering and the trimming for good.
  if (!std::isfinite(time) || !std::isfinite(now)) return SnapshotOffer{StateFate::not_a_time, 0, std::nullopt};
  const double sample = time - now;
  if (!bridge.clock_offset) {
    // The first word on the clock: taken, until a second state confirms or overrules it.
    bridge.clock_offset = sample;
    append(bridge, make_snapshot(time, std::move(actors)));
    return SnapshotOffer{StateFate::kept, 1, std::nullopt};
  }
  switch (judge(bridge, time, sample - *bridge.clock_offset)) {
    case Standing::on_clock:
      return keep_on_clock(bridge, time, sample, std::move(actors));
    case Standing::late:
      return keep_late(bridge, time, now, sample, std::move(actors));
    case Standing::stale:
      return SnapshotOffer{StateFate::stale, 0, std::nullopt};
    case Standing::off_clock:
      break;
  }
  if (bridge.clock_confirmed) return hold_back(bridge, time, now, sample, std::move(actors));
  // Two words against one: the state siding with the overruled one confirms its clock.
  if (bridge.contender && continues(*bridge.contender, time, sample)) {
    return follow_contender(bridge, time, sample, std::move(actors));
  }
  return overrule_clock(bridge, time, now, sample, std::move(actors));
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
