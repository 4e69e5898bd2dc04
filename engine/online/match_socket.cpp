#include "online/match_socket.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <string_view>
#include <utility>

#include <boost/asio/compose.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "online/link_native.hpp"

namespace tavorin::online {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// How long one pass of the loop waits for the server before it looks at the queue again.
constexpr auto read_wait = std::chrono::milliseconds(10);
// A received message may be this large; a larger one breaks the connection.
constexpr std::size_t message_cap_bytes = std::size_t(16) << 20;

std::string reached_text(const std::string& why) { return "the match server could not be reached (" + why + ")"; }
std::string refused_text(const std::string& why) { return "the match server refused the connection (" + why + ")"; }
std::string broke_text(const std::string& why) { return "the match connection broke (" + why + ")"; }
std::string stalled_text() { return broke_text(beast::error_code(asio::error::timed_out).message()); }

// What the state keeps is shown to the player as it stands, and reading failures quote
// what the server sent: every text goes in cleaned and cut.
void replace_error(ConnectionState& state, std::string_view text) {
  std::string kept = protocol::clean_server_text(text);
  std::lock_guard lock(state.mutex);
  state.error = std::move(kept);
  state.error_from_server = false;
}

// The reason of an error the server sent, as the message kept it (already cleaned).
void set_server_error(ConnectionState& state, std::string reason) {
  std::lock_guard lock(state.mutex);
  state.error = std::move(reason);
  state.error_from_server = true;
}

// Runs handlers until `done`: every operation run this way is bounded by a time-out of
// its own, so this never waits for ever.
void run_until(asio::io_context& io, const bool& done) {
  io.restart();
  while (!done && io.run_one() != 0) {
  }
}

bool visible_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return !text.empty();
}

// The upgrade request's Host header and target, from the address text. User
// information is never sent, and neither is the fragment.
struct UpgradeRequest {
  std::string host;
  std::string target;
};

Result<UpgradeRequest> upgrade_request(std::string_view address, const MatchAddress& match) {
  std::string_view rest = address.substr(match.secure ? 6 : 5);
  const std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view target = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  target = target.substr(0, target.find('#'));
  UpgradeRequest request;
  request.target = target.starts_with('/') ? std::string(target) : "/" + std::string(target);
  const bool bracket = match.host.find(':') != std::string::npos;
  request.host = bracket ? "[" + match.host + "]" : match.host;
  if (match.port != (match.secure ? 443 : 80)) request.host += ":" + std::to_string(match.port);
  // Bytes that could end a header line or the request line never reach the server.
  if (!visible_ascii(request.target) || !visible_ascii(request.host)) {
    return fail(refused_text("the address cannot be sent as a request"));
  }
  return request;
}

bool is_ip_address(const std::string& host) {
  if (host.find('%') != std::string::npos) return false;  // a zone is not part of a certificate
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// A DNS name a certificate can be checked against: labels of letters, digits, '-' and
// '_', 1 to 63 bytes, not starting or ending with '-', at most 253 bytes in all
// (a final '.' aside), and a last label that is not all digits, so that nothing that
// reads like a number is taken for a name.
bool is_dns_name(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty() || host.size() > 253) return false;
  std::string_view last;
  while (!host.empty()) {
    const std::size_t dot = host.find('.');
    const std::string_view label = host.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!ok) return false;
    }
    last = label;
    host = dot == std::string_view::npos ? std::string_view{} : host.substr(dot + 1);
  }
  return last.find_first_not_of("0123456789") != std::string_view::npos;
}

// Names the server the TLS connection must prove to be: the SNI name and the checked
// host name, or the checked IP address.
Result<bool> name_tls_server(SSL* ssl, const std::string& host) {
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (is_ip_address(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) return fail(tls_error_text("the address was refused"));
    return true;
  }
  if (!is_dns_name(host)) return false;
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1) {
    return fail(tls_error_text("the host name was refused"));
  }
  return true;
}

// A refused TLS handshake names the certificate check that failed, when one did.
std::string handshake_error_text(SSL* ssl, const beast::error_code& ec) {
  const long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) return ec.message() + ": " + X509_verify_cert_error_string(verify);
  return ec.message();
}

// What a `TimedWrites` is made from.
struct TimedSocket {
  beast::tcp_stream stream;
  std::chrono::milliseconds timeout;
};

// The socket under the TLS and WebSocket layers, giving each of their writes a time-out:
// the game's texts and the join, and what those layers write by themselves (answers to
// pings, the close, TLS records). A write that moves nothing for that long closes the
// socket, so that everything waiting on it ends; reads wait as long as the server stays
// silent.
class TimedWrites {
 public:
  using executor_type = beast::tcp_stream::executor_type;
  using next_layer_type = beast::tcp_stream;
  using lowest_layer_type = beast::tcp_stream::socket_type;

  // One argument, as the layers above pass it on.
  explicit TimedWrites(TimedSocket&& socket)
      : next_(std::move(socket.stream)), timer_(next_.get_executor()), timeout_(socket.timeout) {}
  // Its timer's waits point back at it.
  TimedWrites(TimedWrites&&) = delete;

  // Runs when a write times out, before anything waiting on the socket hears of it.
  void on_stall(std::function<void()> stalled) { stalled_ = std::move(stalled); }

  executor_type get_executor() { return next_.get_executor(); }
  next_layer_type& next_layer() { return next_; }
  lowest_layer_type& lowest_layer() { return next_.socket(); }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return next_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_compose<Token, void(beast::error_code, std::size_t)>(TimedWrite<Buffers>{*this, buffers},
                                                                           token, next_);
  }

 private:
  template <class Buffers>
  struct TimedWrite {
    TimedWrites& stream;
    Buffers buffers;
    bool started = false;

    template <class Self>
    void operator()(Self& self, beast::error_code ec = {}, std::size_t written = 0) {
      if (!started) {
        started = true;
        stream.begin_write();
        stream.next_.async_write_some(buffers, std::move(self));
        return;
      }
      stream.end_write();
      if (stream.expired_) ec = asio::error::timed_out;
      self.complete(ec, written);
    }
  };

  // The timer is not set anew for every write (a flood of pings would make a wait and a
  // cancel for every answer): it waits for the time-out of the write it saw last, and
  // when it goes off, looks again at the write pending then.
  void begin_write() {
    ++pending_;
    started_ = std::chrono::steady_clock::now();
    if (!watching_) watch(started_ + timeout_);
  }

  void end_write() { --pending_; }

  void watch(std::chrono::steady_clock::time_point due) {
    watching_ = true;
    timer_.expires_at(due);
    timer_.async_wait([this](beast::error_code ec) {
      watching_ = false;
      if (ec || pending_ == 0 || expired_) return;
      const auto due = started_ + timeout_;
      if (std::chrono::steady_clock::now() < due) return watch(due);
      expired_ = true;
      if (stalled_) stalled_();
      beast::error_code ignored;
      next_.socket().close(ignored);
    });
  }

  beast::tcp_stream next_;
  asio::steady_timer timer_;
  std::chrono::milliseconds timeout_;
  std::function<void()> stalled_;
  std::chrono::steady_clock::time_point started_;  // of the newest write
  std::size_t pending_ = 0;
  bool watching_ = false;
  bool expired_ = false;  // a write stalled: the socket is closed and every later write fails
};

// The WebSocket layer's teardown of a closed connection, through to the socket.
template <class Handler>
void async_teardown(beast::role_type role, TimedWrites& stream, Handler&& handler) {
  using beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

TimedWrites& timed_layer(websocket::stream<TimedWrites>& ws) { return ws.next_layer(); }
TimedWrites& timed_layer(websocket::stream<beast::ssl_stream<TimedWrites>>& ws) { return ws.next_layer().next_layer(); }

// Resolves and connects, trying each address with its own time-out.
Result<beast::tcp_stream> connect_socket(asio::io_context& io, const MatchAddress& match,
                                         std::chrono::milliseconds timeout) {
  tcp::resolver resolver(io);
  beast::error_code ec;
  const auto addresses = resolver.resolve(match.host, std::to_string(match.port), ec);
  if (ec) return fail(reached_text(ec.message()));
  beast::tcp_stream stream(io);
  beast::error_code last = asio::error::host_not_found;
  for (const auto& entry : addresses) {
    bool done = false;
    stream.expires_after(timeout);
    stream.async_connect(entry.endpoint(), [&](beast::error_code result) {
      last = result;
      done = true;
    });
    run_until(io, done);
    if (!done) last = asio::error::operation_aborted;
    if (!last) {
      beast::error_code ignored;
      stream.socket().set_option(tcp::no_delay(true), ignored);  // a failure only costs latency
      return stream;
    }
    stream.close();
  }
  return fail(reached_text(last.message()));
}

// The connection once the join is out: each pass sends what the game queued, hands a
// message kept back to the inbox when it has room, then waits for the server at most
// `read_wait`. Returns the thread's ending text, none for an end without one (the close
// request).
//
// While the inbox is full the loop keeps the message it could not hand over and reads
// nothing more: the server's next messages stay in the socket until the game has taken
// the inbox, and TCP holds the server back meanwhile. Nothing is dropped.
template <class Next>
class MessageLoop {
 public:
  MessageLoop(asio::io_context& io, websocket::stream<Next>& ws, LinkStart& start)
      : io_(io), ws_(ws), start_(start) {
    timed_layer(ws_).on_stall([this] { end(stalled_text()); });
  }
  ~MessageLoop() { timed_layer(ws_).on_stall(nullptr); }
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  std::optional<std::string> run() {
    // A posted no-op ends the current wait, so the queue is looked at again at once.
    // The game can wake the loop only while the loop (and its io_context) exists.
    struct Awake {
      LinkWake& wake;
      Awake(LinkWake& w, asio::io_context& io) : wake(w) {
        std::lock_guard lock(wake.mutex);
        wake.wake = [&io] { asio::post(io, [] {}); };
      }
      ~Awake() {
        std::lock_guard lock(wake.mutex);
        wake.wake = nullptr;
      }
    } awake(*start_.wake, io_);
    return loop();
  }

 private:
  std::optional<std::string> loop() {
    // While a message is held back no read is pending, and once the write watch has
    // fired nothing else may be: without this guard the wait below would return at once
    // and the loop would spin on the inbox lock until the game takes the inbox.
    auto keep_waiting = asio::make_work_guard(io_);
    start_read();
    for (;;) {
      if (take_outgoing()) {
        keep_waiting.reset();
        return close();
      }
      if (held_ && hand_over()) start_read();
      if (io_.stopped()) io_.restart();
      io_.run_one_for(read_wait);
      if (ending_) return ending_;
      bound_closing();
    }
  }

  // Once the server's close has been read, the WebSocket layer answers it and then waits
  // for the server to end the connection, with the read still pending: a server that
  // never does (whatever it left unfinished before its close) would keep the connection
  // open for ever. That wait gets one socket time-out; the server did close, so its
  // close is the text.
  void bound_closing() {
    if (ws_.is_open()) return;
    const auto now = std::chrono::steady_clock::now();
    if (!closing_until_) {
      closing_until_ = now + start_.limits.socket_timeout;
    } else if (now >= *closing_until_) {
      end(received_close_text());
    }
  }

  std::string received_close_text() {
    const websocket::close_reason& reason = ws_.reason();
    std::optional<CloseFrame> frame;
    if (reason.code != websocket::close_code::none) {
      frame = CloseFrame{static_cast<std::uint16_t>(reason.code), std::string(reason.reason.data(), reason.reason.size())};
    }
    return close_reason_text(frame);
  }

  // Moves what the game queued to the writes; true for the close request, or when the
  // game's side of the queue is gone.
  bool take_outgoing() {
    // Asked before the queue is drained: once the game's side is gone nothing more can
    // come, so what it queued last is still taken and written.
    const bool gone = start_.outgoing.senders_gone();
    for (Outgoing& item : start_.outgoing.try_recv_all()) {
      if (!item) return true;
      writes_.push_back(std::move(*item));
    }
    if (gone) return true;
    write_next();
    return false;
  }

  void write_next() {
    if (writing_ || writes_.empty() || ending_) return;
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(writes_.front()), [this](beast::error_code ec, std::size_t) {
      writing_ = false;
      writes_.pop_front();
      if (ec) {
        end(broke_text(ec.message()));
        return;
      }
      write_next();
    });
  }

  void start_read() {
    ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) { on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec == websocket::error::closed) {
      // The server closed; Beast has answered its close frame already.
      end(received_close_text());
      return;
    }
    if (ec) {
      end(broke_text(ec.message()));
      return;
    }
    // Binary messages carry nothing for this client; pings were answered by the read.
    if (ws_.got_text()) {
      const auto data = buffer_.cdata();
      deliver(std::string_view(static_cast<const char*>(data.data()), data.size()));
    }
    buffer_.consume(buffer_.size());
    if (!held_) start_read();
  }

  void deliver(std::string_view text) {
    Result<protocol::ServerMessage> message = protocol::parse_server_message(text);
    if (!message) {
      replace_error(*start_.state, message.error());
      return;
    }
    // The error text first, then the message, so the game never finds an Error in the
    // inbox before its text.
    if (const auto* error = std::get_if<protocol::ServerMessage::Error>(&message->body)) {
      set_server_error(*start_.state, error->reason);
    }
    held_bytes_ = message_bytes(*message);
    held_ = std::move(*message);
    hand_over();
  }

  // Gives the kept message to the inbox; false while the inbox has no room for it.
  bool hand_over() {
    if (!offer_inbox(*start_.inbox, *held_, held_bytes_)) return false;
    held_.reset();
    return true;
  }

  void end(std::string text) {
    if (!ending_) ending_ = std::move(text);
  }

  // The close request: a close message without a status code; what comes of it does not
  // matter any more. Texts queued before the request still go out first. All of it,
  // the server's answer included, gets one socket time-out.
  std::optional<std::string> close() {
    const auto deadline = std::chrono::steady_clock::now() + start_.limits.socket_timeout;
    write_next();
    run_while(deadline, [this] { return (writing_ || !writes_.empty()) && !ending_; });
    bool done = false;
    ws_.async_close(websocket::close_reason{}, [&done](beast::error_code) { done = true; });
    run_while(deadline, [&done] { return !done; });
    return std::nullopt;
  }

  // Runs handlers while `busy` holds, until `deadline` at the latest.
  template <class Busy>
  void run_while(std::chrono::steady_clock::time_point deadline, const Busy& busy) {
    while (busy() && std::chrono::steady_clock::now() < deadline) {
      if (io_.stopped()) io_.restart();
      io_.run_one_until(deadline);
    }
  }

  asio::io_context& io_;
  websocket::stream<Next>& ws_;
  LinkStart& start_;
  beast::flat_buffer buffer_;
  std::deque<std::string> writes_;
  bool writing_ = false;
  std::optional<std::string> ending_;
  std::optional<protocol::ServerMessage> held_;  // read, waiting for room in the inbox
  std::size_t held_bytes_ = 0;
  // When the wait for the server to end a closed connection is over.
  std::optional<std::chrono::steady_clock::time_point> closing_until_;
};

// The WebSocket handshake, the open state, the join and the loop.
template <class Next>
std::optional<std::string> talk(asio::io_context& io, websocket::stream<Next>& ws, LinkStart& start,
                                const UpgradeRequest& request) {
  ws.read_message_max(message_cap_bytes);
  bool done = false;
  beast::error_code result;
  beast::get_lowest_layer(ws).expires_after(start.limits.socket_timeout);
  ws.async_handshake(request.host, request.target, [&](beast::error_code ec) {
    result = ec;
    done = true;
  });
  run_until(io, done);
  if (!done) result = asio::error::operation_aborted;
  if (result) return refused_text(result.message());

  {
    std::lock_guard lock(start.state->mutex);
    start.state->state = ConnectionState::open;
  }

  done = false;
  ws.text(true);
  ws.async_write(asio::buffer(start.join), [&](beast::error_code ec, std::size_t) {
    result = ec;
    done = true;
  });
  run_until(io, done);
  if (!done) result = asio::error::operation_aborted;
  if (result) return "the join could not be sent (" + result.message() + ")";
  // From here the server may stay silent as long as it likes; the loop's own wait
  // bounds every read, and the socket's time-out every write.
  beast::get_lowest_layer(ws).expires_never();
  return MessageLoop<Next>(io, ws, start).run();
}

std::optional<std::string> connect_and_talk(LinkStart& start) {
  asio::io_context io(1);
  const std::chrono::milliseconds timeout = start.limits.socket_timeout;
  auto connected = connect_socket(io, start.target, timeout);
  if (!connected) return connected.error();
  beast::tcp_stream stream = std::move(*connected);
  if (!start.target.secure) {
    auto request = upgrade_request(start.address, start.target);
    if (!request) return request.error();
    websocket::stream<TimedWrites> ws(TimedSocket{std::move(stream), timeout});
    return talk(io, ws, start, *request);
  }

  auto config = shared_link_tls_config();
  if (!config) return "TLS could not start: " + config.error();
  std::optional<websocket::stream<beast::ssl_stream<TimedWrites>>> ws;
  try {
    ws.emplace(TimedSocket{std::move(stream), timeout}, (*config)->context);
  } catch (const boost::system::system_error& error) {
    return "TLS could not start: " + error.code().message();
  }
  SSL* ssl = ws->next_layer().native_handle();
  auto named = name_tls_server(ssl, start.target.host);
  if (!named) return "TLS could not start: " + named.error();
  if (!*named) return start.target.host + " is not a host name TLS can check";
  auto request = upgrade_request(start.address, start.target);
  if (!request) return request.error();

  bool done = false;
  beast::error_code result;
  beast::get_lowest_layer(*ws).expires_after(timeout);
  ws->next_layer().async_handshake(asio::ssl::stream_base::client, [&](beast::error_code ec) {
    result = ec;
    done = true;
  });
  run_until(io, done);
  if (!done) result = asio::error::operation_aborted;
  if (result) return refused_text(handshake_error_text(ssl, result));
  return talk(io, *ws, start, *request);
}

}  // namespace

std::string close_reason_text(const std::optional<CloseFrame>& frame) {
  if (!frame) return "closed";
  const std::string reason = protocol::clean_server_text(frame->reason);
  if (frame->code == 1000 && reason.empty()) return "closed";
  std::string text = "closed with code " + std::to_string(frame->code);
  if (!reason.empty()) text += ": " + reason;
  return text;
}

void run_match_socket(LinkStart start) {
  std::optional<std::string> ending;
  try {
    ending = connect_and_talk(start);
  } catch (const std::exception& fault) {
    ending = broke_text(fault.what());
  }
  // The socket is closed by now; the queue goes next, so the game's sends fail from
  // here on.
  start.outgoing = {};
  {
    std::lock_guard lock(start.state->mutex);
    start.state->state = ConnectionState::closed;
    if (!start.state->error) start.state->error = ending ? protocol::clean_server_text(*ending) : std::string("closed");
  }
}

}  // namespace tavorin::online
