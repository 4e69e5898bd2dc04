/*
 * Holds the game thread's half of an online match connection. start_match_connection parses the
 * address, writes the join text and packs both with the shared inbox, state and wake into one
 * LinkStart, which a detached thread takes over; the returned session keeps pointers to the same
 * shared objects. From then on texts go out through post, which queues first and wakes second, and
 * received messages come back through take_inbox. The byte counters feed message_bytes, the cost
 * that offer_inbox weighs against the inbox budget. A state or inbox lock is released before the
 * wake mutex is taken.
 */
#include "online/connection.hpp"

#include <pthread.h>

#include <iterator>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/text.hpp"
#include "online/match_socket.hpp"

namespace tavorin::online {

namespace {

constexpr std::string_view build_version = "1.8.1";

// Accepts one leading '+', so "+443" gives 443, while "" and "+" fail. Zero passes as a port.
Result<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fail("the match address has a broken port");
  std::uint32_t port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fail("the match address has a broken port");
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so the value stays at or below 65535 before the next
    // multiplication and a long run of digits cannot overflow: "65536" fails at its last digit, as
    // 6553 * 10 + 6.
    if (port > 65535) return fail("the match address has a broken port");
  }
  return static_cast<std::uint16_t>(port);
}

}  // namespace

Result<MatchAddress> parse_match_address(std::string_view address) {
  MatchAddress out;
  std::string_view rest;
  if (address.starts_with("wss://")) {
    out.secure = true;
    rest = address.substr(6);
  } else if (address.starts_with("ws://")) {
    rest = address.substr(5);
  } else {
    return fail("the match address must start with ws:// or wss://");
  }
  const std::uint16_t default_port = out.secure ? 443 : 80;

  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // The last '@' ends the user information, so an '@' inside that part does not cut the host
  // short.
  const std::size_t at = authority.rfind('@');
  const std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);

  // Brackets are handled before the search for a port colon, because an IPv6 host contains colons
  // itself.
  if (host_port.starts_with('[')) {
    const std::size_t close = host_port.find(']');
    if (close == std::string_view::npos) return fail("the match address has a broken IPv6 host");
    out.host = std::string(host_port.substr(1, close - 1));
    if (out.host.empty()) return fail("the match address has no host");
    const std::string_view after = host_port.substr(close + 1);
    if (after.starts_with(':')) {
      TAVORIN_TRY(out.port, parse_port(after.substr(1)));
    } else {
      // Nothing, or something that is not a port: the default either way.
      out.port = default_port;
    }
    return out;
  }

  const std::size_t colon = host_port.rfind(':');
  if (colon == std::string_view::npos) {
    if (host_port.empty()) return fail("the match address has no host");
    out.host = std::string(host_port);
    out.port = default_port;
    return out;
  }
  // The host is checked before the port, so ":abc" reports the missing host and not the broken
  // port.
  if (colon == 0) return fail("the match address has no host");
  out.host = std::string(host_port.substr(0, colon));
  // A colon with nothing after it fails here; the default port is for an address without a colon.
  TAVORIN_TRY(out.port, parse_port(host_port.substr(colon + 1)));
  return out;
}

namespace {

// What the allocator keeps beside each block it hands out (its header, and the rounding
// of the block's size).
constexpr std::size_t block_overhead = 16;

std::size_t block_bytes(std::size_t size) { return size + block_overhead; }

// Declared first: the records and the containers call each other.
template <class T>
std::size_t heap_bytes(const std::optional<T>& value);
template <class T>
std::size_t heap_bytes(const std::vector<T>& list);

// Counts the capacity, not the length, since that is what was allocated, plus one byte for the
// terminator.
std::size_t heap_bytes(const std::string& text) {
  // Short texts live inside the string itself.
  return text.capacity() > std::string().capacity() ? block_bytes(text.capacity() + 1) : 0;
}

std::size_t heap_bytes(const ShortText& text) {
  return text.view().size() > ShortText::inline_capacity ? block_bytes(text.view().size() + 1) : 0;
}

// Adds just what the fields own elsewhere; the record's own bytes are already in the block of the
// list that holds it.
std::size_t heap_bytes(const protocol::Actor& actor) {
  return heap_bytes(actor.name) + heap_bytes(actor.outfit) + heap_bytes(actor.pickaxe) + heap_bytes(actor.glider) +
         heap_bytes(actor.held);
}
std::size_t heap_bytes(const protocol::Item& item) { return heap_bytes(item.asset); }
std::size_t heap_bytes(const protocol::PropState& prop) { return heap_bytes(prop.mesh); }
std::size_t heap_bytes(const protocol::SlotView& slot) { return heap_bytes(slot.weapon); }
// Owns no further blocks, but the list template needs an overload to call for its entries.
std::size_t heap_bytes(const protocol::BuildView&) { return 0; }

template <class T>
std::size_t heap_bytes(const std::optional<T>& value) {
  // The value sits inside the optional, so only the blocks it owns are added.
  return value ? heap_bytes(*value) : 0;
}

template <class T>
std::size_t heap_bytes(const std::vector<T>& list) {
  if (list.capacity() == 0) return 0;
  // Unused slots take memory too: a capacity of 10 entries of 40 bytes counts as 416, before what
  // the entries own.
  std::size_t bytes = block_bytes(list.capacity() * sizeof(T));
  for (const T& entry : list) bytes += heap_bytes(entry);
  return bytes;
}

// Picks the counter by the body's type at compile time. A body type that gains heap data needs a
// branch here, or its blocks count as nothing.
std::size_t body_heap_bytes(const protocol::ServerMessage::Body& body) {
  using M = protocol::ServerMessage;
  return std::visit(
      [](const auto& b) -> std::size_t {
        using B = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<B, M::Props>) return heap_bytes(b.props);
        if constexpr (std::is_same_v<B, M::Welcome>) return heap_bytes(b.match_id);
        if constexpr (std::is_same_v<B, M::State>) return heap_bytes(b.actors);
        if constexpr (std::is_same_v<B, M::Items> || std::is_same_v<B, M::ItemsChanged>) return heap_bytes(b.items);
        if constexpr (std::is_same_v<B, M::Builds>) return heap_bytes(b.pieces);
        if constexpr (std::is_same_v<B, M::Error>) return heap_bytes(b.reason);
        if constexpr (std::is_same_v<B, M::Inventory>) return heap_bytes(b.inventory.slots) + heap_bytes(b.got);
        if constexpr (std::is_same_v<B, M::Cheats>) return heap_bytes(b.said);
        return 0;  // the rest hold nothing beyond themselves
      },
      body);
}

void wake_thread(const OnlineSession& session) {
  if (!session.wake) return;
  // Held during the call as well: the network loop clears the function under this mutex before its
  // io_context goes away, so the call cannot reach a dead one.
  std::lock_guard lock(session.wake->mutex);
  if (session.wake->wake) session.wake->wake();
}

// Posts an item and wakes the thread for it. False when the thread has ended.
bool post(OnlineSession& session, Outgoing item) {
  if (!session.sender.send(std::move(item))) return false;
  wake_thread(session);
  return true;
}

}  // namespace

std::size_t message_bytes(const protocol::ServerMessage& message) {
  return sizeof(protocol::ServerMessage) + body_heap_bytes(message.body);
}

bool offer_inbox(Inbox& inbox, protocol::ServerMessage& message, std::size_t bytes) {
  std::lock_guard lock(inbox.mutex);
  // With a budget of 100 and 80 in use, a message of 20 fits and one of 21 is refused.
  if (!inbox.messages.empty() && inbox.bytes + bytes > inbox.budget_bytes) {
    inbox.full = true;
    return false;
  }
  // The message is moved from only on this path, so after a refusal the caller can offer the same
  // one again.
  inbox.messages.push_back(std::move(message));
  inbox.bytes += bytes;
  return true;
}

// Creates the shared objects even without a thread, so the functions below can lock them without a
// null check.
OnlineSession::OnlineSession()
    : inbox(std::make_shared<Inbox>()), state(std::make_shared<ConnectionState>()), wake(std::make_shared<LinkWake>()) {}

OnlineSession::OnlineSession(Sender<Outgoing> sender, std::string address, std::shared_ptr<Inbox> inbox,
                             std::shared_ptr<ConnectionState> state, std::shared_ptr<LinkWake> wake)
    : sender(std::move(sender)),
      address(std::move(address)),
      inbox(std::move(inbox)),
      state(std::move(state)),
      wake(std::move(wake)) {}

OnlineSession::~OnlineSession() {
  // Fails only when the thread is already gone, which is what the request asks for.
  post(*this, Outgoing{});
}

Result<OnlineSession> start_match_connection(std::string_view address, std::string_view token,
                                             std::string_view name, protocol::TeamMode mode, bool fill,
                                             const LinkLimits& limits) {
  LinkStart start;
  start.limits = limits;
  // Comes before the shared objects and the thread, so a bad address returns with nothing to undo.
  TAVORIN_TRY(start.target, parse_match_address(address));
  protocol::ClientMessage::Join join;
  join.token = std::string(token);
  join.name = std::string(name);
  join.build = std::string(build_version);
  join.mode = mode;
  join.fill = fill;
  join.animation_frames = true;
  join.world_props = true;
  // Serialized on the calling thread, so the network thread just sends finished text.
  start.join = protocol::serialize_client_message(protocol::ClientMessage{std::move(join)});
  start.address = std::string(address);
  start.inbox = std::make_shared<Inbox>();
  start.inbox->budget_bytes = limits.inbox_bytes;
  start.state = std::make_shared<ConnectionState>();
  start.wake = std::make_shared<LinkWake>();
  auto [sender, receiver] = make_channel<Outgoing>();
  start.outgoing = std::move(receiver);

  // Must be built before the thread, because the lambda moves `start` away together with its
  // pointers.
  OnlineSession session(std::move(sender), std::string(address), start.inbox, start.state, start.wake);
  try {
    std::thread thread([start = std::move(start)]() mutable {
      // Linux takes thread names of at most 15 characters; this one has 13.
      pthread_setname_np(pthread_self(), "tavorin-match");
      run_match_socket(std::move(start));
    });
    thread.detach();
  } catch (const std::system_error& error) {
    // The thread's copy of everything went with the failed start; the session's
    // close request finds no receiver and is dropped.
    return fail("the match socket could not start: " + error.code().message());
  }
  return session;
}

// The state lock ends before post takes the wake mutex. The connection may close in between, and
// the text is then lost as it would be in the closed state.
void send_client_message(OnlineSession& session, const protocol::ClientMessage& message) {
  {
    std::lock_guard lock(session.state->mutex);
    if (session.state->state != ConnectionState::open) return;
  }
  post(session, protocol::serialize_client_message(message));
}

std::pair<std::string_view, std::optional<std::string>> connection_state_name(const OnlineSession& session) {
  std::lock_guard lock(session.state->mutex);
  static constexpr std::string_view names[] = {"connecting", "open", "closed"};
  const std::uint8_t state = session.state->state;
  // A value beyond the table reads as "closed". The names are static, so the view outlives the
  // lock, while the error text is copied under it.
  return {state < std::size(names) ? names[state] : names[2], session.state->error};
}

void report_connection_problem(OnlineSession& session, std::string text) {
  // Done before locking, so the network thread does not wait for the cleaning.
  clean_outside_text_in_place(text, protocol::server_text_max_bytes);
  std::lock_guard lock(session.state->mutex);
  if (session.state->state != ConnectionState::closed && !session.state->error_from_server) {
    session.state->error = std::move(text);
  }
}

std::vector<protocol::ServerMessage> take_inbox(OnlineSession& session) {
  std::deque<protocol::ServerMessage> taken;
  bool was_full = false;
  {
    std::lock_guard lock(session.inbox->mutex);
    // Swapping takes constant time however many messages wait. The byte count and the full mark
    // describe that queue, so they are reset under the same lock.
    taken.swap(session.inbox->messages);
    session.inbox->bytes = 0;
    was_full = std::exchange(session.inbox->full, false);
  }
  // The thread would find the room at its next look anyway; waking it saves that wait.
  if (was_full) wake_thread(session);
  // Moves the messages into the vector after the lock is gone, so the network thread can already
  // add new ones.
  return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

}  // namespace tavorin::online
