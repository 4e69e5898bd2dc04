#pragma once
// The client's picture of a match as far as the server's messages describe it: the
// smoothed actors, the bus route, the loot spots, the storm, who the local player is,
// the kill feed, the last error and the result. Both kinds of match fill it the same
// way, through `apply_server_message`: the online match with what the server sends,
// the offline match with the messages its own simulation makes. The "hud" and
// "nearest" answers and the render data read it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "protocol/bridge.hpp"
#include "protocol/protocol.hpp"

namespace tavorin::protocol {

// How the launcher colours one piece of a kill-feed line.
enum class FeedRole : std::uint8_t { victim, team_victim, killer, team_killer, local_killer, plain };

// "victim", "team-victim", "killer", "team-killer", "local-killer", "default".
std::string_view feed_role_text(FeedRole role);

struct FeedPart {
  std::string text;  // an actor's name or the words between names
  FeedRole role = FeedRole::plain;
  friend bool operator==(const FeedPart&, const FeedPart&) = default;
};

struct FeedEvent {
  std::vector<FeedPart> parts;  // the line in reading order
  std::uint64_t id = 0;         // the view's count of applied messages when it was made
  double at = 0;                // the local time given with the message
  friend bool operator==(const FeedEvent&, const FeedEvent&) = default;
};

// The names and teams of the actors the states have named. An actor that leaves the
// state keeps its entry so later feed lines can still name it; past `capacity` ids, or
// once the names together hold more than `name_budget_bytes`, the one seen longest ago
// is forgotten, so a server inventing ids or names cannot grow it without end.
class ActorDirectory {
 public:
  static constexpr std::size_t capacity = 4096;
  // Room for 4,096 names of 64 bytes: twice the longest account name in ASCII for every
  // entry. With real names (a few dozen bytes) the count is reached first.
  static constexpr std::size_t name_budget_bytes = std::size_t(256) << 10;

  // Keeps at most `actor_name_max_bytes` of the name.
  void remember(std::uint32_t id, std::string_view name, std::uint32_t team);
  const std::string* name(std::uint32_t id) const;
  std::optional<std::uint32_t> team(std::uint32_t id) const;
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  std::size_t name_bytes() const { return name_bytes_; }  // the names together

 private:
  struct Entry {
    std::string name;
    std::uint32_t team = 0;
    std::list<std::uint32_t>::iterator seen;  // its place in `by_age_`
  };
  void forget_oldest();

  std::unordered_map<std::uint32_t, Entry> entries_;
  std::list<std::uint32_t> by_age_;  // least recently named first
  std::size_t name_bytes_ = 0;
};

// Cuts the name to `actor_name_max_bytes` at a character boundary, giving back the
// memory of what went.
void cap_actor_name(std::string& name);

// Both kill-feed rings keep this many entries, the newest.
inline constexpr std::size_t feed_capacity = 6;

struct MatchView {
  SnapshotBridge bridge;
  std::optional<BusView> bus;
  std::string match_id;
  std::vector<Item> items;  // the loot spots
  std::deque<std::string> feed_lines;  // one plain line per elimination, oldest first
  std::deque<FeedEvent> feed_events;   // oldest first
  std::optional<std::string> error;    // the last one the server reported
  std::optional<std::uint32_t> you;    // the local actor id, once a welcome was applied
  std::optional<Vec3> spawn;
  std::optional<ServerMessage::End> end;
  std::optional<StormView> storm;
  ActorDirectory actors;
  std::uint64_t applied = 0;  // messages applied so far, ignored ones included
  std::uint32_t players_left = 0;
  std::uint32_t team = 0;  // the local player's; 0: none
  bool admin = false;      // the server grants this client admin commands
  TeamMode mode = TeamMode::solo;
  // What the last message with a number that is not finite or out of bounds lost, or
  // the state it showed to be off the match clock, for the connection's error text; the
  // frame step takes it.
  std::optional<std::string> dropped_numbers;
};

// Applies one message at local time `now` (seconds). Nothing is refused for its
// content: a wrong protocol number is reported in `error` and the rest of the welcome
// still applies. Of a message whose reader found a float that is not finite, what holds
// one is left out (an actor, an item, the storm, the spawn, the bus route, the welcome's
// time) and the rest applies; so is a place beyond the island's reach (an actor, an
// item, the storm, the spawn, the bus route). Only a state that the bridge keeps on
// arrival as its newest speaks for the match (storm, count). One it does not keep (a
// repeat, or held back off the match clock: see `push_snapshot`) is left out whole: its
// names, storm and count change nothing. One it keeps before the newest, or a held one
// that the clock later comes to, only joins the drawn history and names its actors: it
// is older than what the view already took. `dropped_numbers` says
// what went, and names a state left out for its time by that time once the bridge gives
// it up. Props, builds, inventory, hits, teleports and cheats are the online match's
// own and change nothing here.
//
// False when the message was a state not kept on arrival as the newest.
bool apply_server_message(MatchView& view, ServerMessage message, double now);

// What of a message holds a float that is not finite, as a text naming the message and
// the first few parts ("actor 7", "the storm", ...); none when everything is finite.
std::optional<std::string> non_finite_report(const ServerMessage& message);

// The actor's name from the states, or "#" and the id for an actor never named.
std::string actor_display_name(const MatchView& view, std::uint32_t id);

}  // namespace tavorin::protocol
