#include "protocol/bridge.hpp"

#include <algorithm>
#include <cmath>

namespace tavorin::protocol {

namespace {

// Small differences are smoothed a tenth at a time so one late state barely moves the
// estimate; a jump of a second or more means the clocks really moved, and is taken whole.
constexpr double offset_jump_seconds = 1.0;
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

}  // namespace

SnapshotOffer push_snapshot(SnapshotBridge& bridge, double time, double now, std::vector<Actor> actors) {
  // A time that is not a number would stop the ordering and the trimming for good.
  if (!std::isfinite(time) || !std::isfinite(now)) return SnapshotOffer::not_a_time;
  if (bridge.clock_offset && time - (now + *bridge.clock_offset) > state_time_leap_seconds) {
    if (!bridge.ahead_since) bridge.ahead_since = now;
    if (now - *bridge.ahead_since < state_time_leap_seconds) return SnapshotOffer::too_far_ahead;
  }
  if (!bridge.snapshots.empty() && bridge.snapshots.back().time >= time) {
    if (bridge.snapshots.back().time - time <= state_time_leap_seconds) return SnapshotOffer::stale;
    bridge.snapshots.clear();
    bridge.bytes = 0;
  }
  bridge.ahead_since.reset();
  const double sample = time - now;
  if (bridge.clock_offset && std::abs(sample - *bridge.clock_offset) < offset_jump_seconds) {
    bridge.clock_offset = offset_smoothing * sample + (1 - offset_smoothing) * *bridge.clock_offset;
  } else {
    bridge.clock_offset = sample;
  }
  const std::size_t bytes = actor_list_bytes(actors);
  const std::size_t kept = bridge.snapshots.size();
  if (kept >= 2 && bridge.snapshots[kept - 1].time - bridge.snapshots[kept - 2].time < snapshot_spacing_seconds) {
    // The newest came too soon after the one before it to earn a place of its own: it
    // was only holding the freshest word, which this state now is.
    bridge.bytes -= bridge.snapshots.back().bytes;
    bridge.snapshots.pop_back();
  }
  bridge.snapshots.push_back(Snapshot{time, std::move(actors), bytes});
  bridge.bytes += bytes;
  while (bridge.snapshots.size() > 1 &&
         (time - bridge.snapshots.front().time > snapshot_history_seconds || bridge.bytes > snapshot_budget_bytes)) {
    bridge.bytes -= bridge.snapshots.front().bytes;
    bridge.snapshots.pop_front();
  }
  return SnapshotOffer::kept;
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
