// Any received text either reads as one message or fails with a UTF-8 text; a message
// that reads carries the flag for non-finite floats exactly when it has one, and it is
// the one the value reader makes of the text (or both fail alike). Any message that
// reads applies to a match view, twice, without a fault, and leaves no number that is
// not finite, no place beyond the island's reach and no name over the cap in it.
//
// Whatever the text, once it has reached an online match that met a welcome and a state
// (and the eliminations of the actors it names), no text of any answer the launcher
// reads ("hud", "nearest", "online", keys included) holds a control, format or
// separator character. This checks what leaves the engine, not which fields the reader
// cleans, so a text that reaches an answer some other way is caught too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "common/json.hpp"
#include "fixtures/match_island.hpp"
#include "online/online_hud.hpp"
#include "online/online_match.hpp"
#include "protocol/match_view.hpp"
#include "protocol/protocol.hpp"

namespace {

using namespace tavorin;
using namespace tavorin::protocol;

// The match as the message finds it: the local player 7 with a teammate and a bot, all
// named, so that what the message says meets names in the feed, the team list and the
// spectated player.
const char* const opening[] = {
    R"({"t":"welcome","protocol":2,"you":7,"match_id":"m","tick_ms":50,"spawn":[0,0,90],"time":100,)"
    R"("team":2,"mode":"duo"})",
    R"({"t":"state","tick":1,"time":100.5,"players_left":3,"actors":[)"
    R"({"id":7,"team":2,"kind":"player","name":"Ana","pos":[0,0,90],"yaw":0,"health":100,"shield":0,"alive":true},)"
    R"({"id":8,"team":2,"kind":"player","name":"Bo","pos":[100,0,90],"yaw":0,"health":90,"shield":0,"alive":true},)"
    R"({"id":9,"team":0,"kind":"bot","name":"Cy","pos":[300,0,90],"yaw":0,"health":80,"shield":0,"alive":true}]})",
};

// Every text of an answer, keys included, must show as it stands: UTF-8 without a
// character that acts on the screen instead.
void expect_shown_texts(const std::string& answer) {
  auto parsed = json::parse(answer);
  if (!parsed) std::abort();
  const auto shown = [](const std::string& text) {
    if (decode_utf8_lossy(text) != text) std::abort();
    for (std::size_t pos = 0; pos < text.size();) {
      if (is_control_or_format(next_code_point(text, pos))) std::abort();
    }
  };
  std::vector<const json::Value*> pending{&*parsed};
  while (!pending.empty()) {
    const json::Value* value = pending.back();
    pending.pop_back();
    if (value->is_string()) {
      shown(value->as_string());
    } else if (value->is_array()) {
      for (const json::Value& element : value->as_array()) pending.push_back(&element);
    } else if (value->is_object()) {
      for (const json::Member& member : value->as_object()) {
        shown(member.key);
        pending.push_back(&member.value);
      }
    }
  }
}

// Applies a message as the frame step does, passing on what the view left out.
void apply_as_a_frame(online::OnlineSession& session, online::OnlineMatch& match, ServerMessage message, double now) {
  online::apply_online_message(match, std::move(message), now);
  if (auto dropped = std::exchange(match.view.dropped_numbers, std::nullopt)) {
    online::report_connection_problem(session, std::move(*dropped));
  }
}

// The text through an online match, then every answer about it.
void check_answers(const Result<ServerMessage>& received) {
  online::OnlineSession session;
  online::OnlineMatch match = online::new_online_match(fixtures::flat_ground(3), "Ana");
  double now = 1;
  for (const char* text : opening) {
    auto message = parse_server_message(text);
    if (!message) std::abort();
    apply_as_a_frame(session, match, std::move(*message), now);
  }
  if (!received) {
    // What the socket thread keeps of a text that does not read.
    online::report_connection_problem(session, received.error());
  } else {
    apply_as_a_frame(session, match, *received, now += 0.1);
    // Each actor the match now knows is eliminated by the next, so their names reach
    // the feed.
    std::vector<std::uint32_t> ids;
    for (const Actor& actor : newest_actors(match.view.bridge)) {
      if (ids.size() < 8) ids.push_back(actor.id);
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
      ServerMessage::Eliminated eliminated{ids[i], ids[(i + 1) % ids.size()], EliminationCause::player};
      apply_as_a_frame(session, match, ServerMessage{eliminated}, now += 0.1);
    }
  }
  expect_shown_texts(online::match_hud_json(match));
  expect_shown_texts(online::nearest_query_json(match));
  expect_shown_texts(online::online_join_json(session, match));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = deserialize_server_message(text);
  auto received = parse_server_message(text);
  // Either way of reading (straight from the text, or through a JSON value) gives the
  // same message or the same failure.
  auto through_value = protocol::detail::read_server_message_value(text);
  if (message.has_value() != through_value.has_value()) std::abort();
  if (message ? !(*message == *through_value) : message.error() != through_value.error()) std::abort();
  if (received && !message) std::abort();
  if (message) {
    if (message->non_finite != has_non_finite(*message)) std::abort();
    if (server_message_tag(*message).empty()) std::abort();
  } else if (received || message.error().empty() || decode_utf8_lossy(message.error()) != message.error()) {
    std::abort();
  }
  if (!received && decode_utf8_lossy(received.error()) != received.error()) std::abort();
  check_answers(received);
  if (received) {
    MatchView view;
    apply_server_message(view, *received, 0);
    apply_server_message(view, std::move(*received), 1);
    const auto drawn = interpolate_actors(view.bridge, 2);
    if (view.applied != 2 || drawn.size() > newest_actors(view.bridge).size()) std::abort();
    if (view.feed_lines.size() != view.feed_events.size()) std::abort();
    // Whatever a message held that is not finite or lies beyond the island's reach
    // stayed out of the view.
    for (const Snapshot& snapshot : view.bridge.snapshots) {
      for (const Actor& actor : snapshot.actors) {
        if (!all_finite(actor) || !within_reach(actor) || actor.name.size() > actor_name_max_bytes) std::abort();
      }
    }
    for (const Item& item : view.items) {
      if (!all_finite(item) || !within_reach(item)) std::abort();
    }
    if ((view.storm && !(all_finite(*view.storm) && within_reach(*view.storm))) ||
        (view.bus && !(all_finite(*view.bus) && within_reach(*view.bus))) || (view.spawn && !within_reach(*view.spawn))) {
      std::abort();
    }
  }
  return 0;
}
