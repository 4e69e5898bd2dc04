// Any received text either reads as one message or fails with a UTF-8 text; a message
// that reads carries the flag for non-finite floats exactly when it has one, and it is
// the one the value reader makes of the text (or both fail alike). Any
// message that reads applies to a match view, twice, without a fault, and leaves no
// number that is not finite and no name over the cap in it. Every text a received
// message keeps to show is already as cleaning leaves it: no control or format
// character, within its cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/text.hpp"
#include "protocol/match_view.hpp"
#include "protocol/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavorin;
  using namespace tavorin::protocol;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = deserialize_server_message(text);
  auto received = parse_server_message(text);
  // Either way of reading (straight from the text, or through a JSON value) gives the
  // same message or the same failure.
  auto through_value = detail::read_server_message_value(text);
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
  if (received) {
    const auto kept = [](const std::string& text, std::size_t cap) {
      if (clean_outside_text(text, cap) != text) std::abort();
    };
    std::visit(
        [&kept](const auto& body) {
          using V = std::decay_t<decltype(body)>;
          if constexpr (std::is_same_v<V, ServerMessage::Welcome>) {
            kept(body.match_id, server_text_max_bytes);
          } else if constexpr (std::is_same_v<V, ServerMessage::State>) {
            for (const Actor& actor : body.actors) kept(actor.name, actor_name_max_bytes);
          } else if constexpr (std::is_same_v<V, ServerMessage::Error>) {
            kept(body.reason, server_text_max_bytes);
          } else if constexpr (std::is_same_v<V, ServerMessage::Inventory>) {
            for (const std::string& got : body.got) kept(got, server_text_max_bytes);
          } else if constexpr (std::is_same_v<V, ServerMessage::Cheats>) {
            kept(body.said, server_text_max_bytes);
          }
        },
        received->body);
  }
  if (received) {
    MatchView view;
    apply_server_message(view, *received, 0);
    apply_server_message(view, std::move(*received), 1);
    const auto drawn = interpolate_actors(view.bridge, 2);
    if (view.applied != 2 || drawn.size() > newest_actors(view.bridge).size()) std::abort();
    if (view.feed_lines.size() != view.feed_events.size()) std::abort();
    // Whatever a message held that is not finite stayed out of the view.
    for (const Snapshot& snapshot : view.bridge.snapshots) {
      for (const Actor& actor : snapshot.actors) {
        if (!all_finite(actor) || actor.name.size() > actor_name_max_bytes) std::abort();
      }
    }
    for (const Item& item : view.items) {
      if (!all_finite(item)) std::abort();
    }
    if ((view.storm && !all_finite(*view.storm)) || (view.bus && !all_finite(*view.bus)) ||
        (view.spawn && !all_finite(*view.spawn))) {
      std::abort();
    }
  }
  return 0;
}
