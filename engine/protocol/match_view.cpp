#include "protocol/match_view.hpp"

namespace tavorin::protocol {

const std::vector<Actor>* newest_actors(const MatchView& view) {
  return view.snapshots.empty() ? nullptr : &view.snapshots.back().actors;
}

void apply_server_message(MatchView&, ServerMessage, double) {}

std::vector<Actor> interpolate_actors(const MatchView& view, double) {
  const auto* actors = newest_actors(view);
  return actors ? *actors : std::vector<Actor>{};
}

}  // namespace tavorin::protocol
