#pragma once
// The client's view of a match, which both kinds of match fill by applying server
// messages.
//
// Applying messages and smoothing remote actors arrive with the online client; until
// then the view holds the fields the frame step reads and nothing fills them.

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "protocol/protocol.hpp"

namespace tavorin::protocol {

struct Snapshot {
  double time = 0;
  std::vector<Actor> actors;
};

struct MatchView {
  std::deque<Snapshot> snapshots;  // the newest pushed last
  std::optional<BusView> bus;
  std::vector<Item> items;
  std::optional<std::uint32_t> you;  // the local actor id, once the welcome was applied
  std::optional<StormView> storm;
};

// The actors of the newest snapshot; null while there is none.
const std::vector<Actor>* newest_actors(const MatchView& view);

// Applies one received message at local time `now` (seconds).
void apply_server_message(MatchView& view, ServerMessage message, double now);

// The remote actors at render time `now`.
std::vector<Actor> interpolate_actors(const MatchView& view, double now);

}  // namespace tavorin::protocol
