// The lobby sequence reader on an untrusted map package (see ../import/package_input.hpp),
// then the sequence played back at a few points of its loop. A sequence that comes back
// keeps within its bounds: 1 to 32 figures over 0 < length <= 3600 s, each with a path
// of at most 1024 points and at least one animation key, every key sorted and finite,
// every figure under a key of its own.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "../import/package_input.hpp"
#include "characters/lobby_sequence.hpp"
#include "characters/sequence_playback.hpp"
#include "common/float_order.hpp"

using namespace tavorin;
using namespace tavorin::characters;

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

template <class List, class Time>
void require_sorted(const List& list, Time time) {
  for (size_t i = 1; i < list.size(); ++i) require(!float_order_less(time(list[i]), time(list[i - 1])));
}

void check_curve(const std::vector<CurvePoint>& curve) {
  require(curve.size() <= sequence_key_limit);
  for (const CurvePoint& point : curve) {
    require(std::isfinite(point.in_val) && tavorin::finite(point.out_val) && tavorin::finite(point.arrive_tangent) &&
            tavorin::finite(point.leave_tangent));
  }
  require_sorted(curve, [](const CurvePoint& p) { return p.in_val; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto package = import::fuzzing::package_from_input(data, size);
  if (!package) return 0;
  std::optional<LobbySequence> sequence = read_lobby_sequence(*package);
  if (!sequence) return 0;
  require(sequence->length > 0 && sequence->length <= max_sequence_seconds);
  require(!sequence->actors.empty() && sequence->actors.size() <= sequence_group_limit);
  std::set<std::string> keys;
  for (const LobbySequenceActor& actor : sequence->actors) {
    require(keys.insert(actor.key).second && actor.key.starts_with(sequence_key_prefix));
    require(!actor.mesh.empty() && !actor.material.empty() && tavorin::finite(actor.scale));
    require(!actor.position.empty());
    check_curve(actor.position);
    check_curve(actor.rotation);
    require(!actor.animation.empty() && actor.animation.size() <= sequence_track_limit * sequence_key_limit);
    for (const AnimControlKey& key : actor.animation) {
      require(sequence->asset_paths.contains(key.animation));
      require(std::isfinite(key.start_time) && key.play_rate >= 0 && key.start_offset >= 0 && key.end_offset >= 0);
    }
    require_sorted(actor.animation, [](const AnimControlKey& k) { return k.start_time; });
    for (const VisibilityKey& key : actor.visibility) require(std::isfinite(key.time));
    require_sorted(actor.visibility, [](const VisibilityKey& k) { return k.time; });
  }
  // Playing it back needs no asset: states come out for every figure that has begun.
  // Each animation is given a length so that the keys' loops, rates and offsets all
  // take part, and every state played, at the loop's ends and at each key and point,
  // is finite: it goes to the GPU as it is.
  for (const std::string& path : sequence->asset_paths) {
    import::AnimSequenceData animation;
    animation.sequence_length = 2.5f;
    sequence->animations[path] = {std::move(animation), "/game/skeleton"};
  }
  std::vector<float> clocks = {0.0f, sequence->length * 0.5f, sequence->length * 1.5f, -1.0f,
                               std::nextafter(sequence->length, 0.0f)};
  for (const LobbySequenceActor& actor : sequence->actors) {
    for (const AnimControlKey& key : actor.animation) clocks.push_back(key.start_time + 0.25f);
    for (const CurvePoint& point : actor.position) clocks.push_back(point.in_val + 0.25f);
    for (const CurvePoint& point : actor.rotation) clocks.push_back(point.in_val + 0.25f);
  }
  for (float clock : clocks) {
    const std::optional<float> t = sequence_time(*sequence, clock);
    if (!t) continue;
    const auto states = sequence_animations_at({*sequence}, *t);
    require(states.size() <= sequence->actors.size());
    for (const SequenceActorState& state : states) {
      require(std::isfinite(state.animation_time) && tavorin::finite(state.position));
      for (const SequenceVector& row : state.basis) require(tavorin::finite(row));
    }
    require(bake_lobby_sequence_poses(*sequence, clock).empty());
  }
  return 0;
}
