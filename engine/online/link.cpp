#include "online/link.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <deque>
#include <exception>
#include <string_view>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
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

// Connecting to each address, the TLS and WebSocket handshakes, the join and the
// closing message each get this long.
constexpr auto socket_timeout = std::chrono::seconds(8);
// How long one pass of the loop waits for the server before it looks at the queue again.
constexpr auto read_wait = std::chrono::milliseconds(10);
// A received message may be this large; a larger one breaks the connection.
constexpr std::size_t message_cap_bytes = std::size_t(16) << 20;

std::string reached_text(const std::string& why) { return "the match server could not be reached (" + why + ")"; }
std::string refused_text(const std::string& why) { return "the match server refused the connection (" + why + ")"; }
std::string broke_text(const std::string& why) { return "the match connection broke (" + why + ")"; }

void replace_error(ConnectionState& state, std::string text) {
  std::lock_guard lock(state.mutex);
  state.error = std::move(text);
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

// Resolves and connects, trying each address with its own time-out.
Result<beast::tcp_stream> connect_socket(asio::io_context& io, const MatchAddress& match) {
  tcp::resolver resolver(io);
  beast::error_code ec;
  const auto addresses = resolver.resolve(match.host, std::to_string(match.port), ec);
  if (ec) return fail(reached_text(ec.message()));
  beast::tcp_stream stream(io);
  beast::error_code last = asio::error::host_not_found;
  for (const auto& entry : addresses) {
    bool done = false;
    stream.expires_after(socket_timeout);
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

// The connection once the join is out: each pass sends what the game queued, then
// waits for the server at most `read_wait`. Returns the thread's ending text, none
// for an end without one (the close request).
template <class Next>
class MessageLoop {
 public:
  MessageLoop(asio::io_context& io, websocket::stream<Next>& ws, LinkStart& start)
      : io_(io), ws_(ws), start_(start) {}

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
    start_read();
    for (;;) {
      if (take_outgoing()) return close();
      if (io_.stopped()) io_.restart();
      io_.run_one_for(read_wait);
      if (ending_) return ending_;
    }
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
      if (ec && ec != asio::error::would_block && ec != asio::error::timed_out) {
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
      const websocket::close_reason& reason = ws_.reason();
      std::optional<CloseFrame> frame;
      if (reason.code != websocket::close_code::none) {
        frame = CloseFrame{static_cast<std::uint16_t>(reason.code), std::string(reason.reason.data(), reason.reason.size())};
      }
      end(close_reason_text(frame));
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
    start_read();
  }

  void deliver(std::string_view text) {
    Result<protocol::ServerMessage> message = protocol::parse_server_message(text);
    if (!message) {
      replace_error(*start_.state, std::move(message.error()));
      return;
    }
    // The error text first, then the message, so the game never finds an Error in the
    // inbox before its text.
    if (const auto* error = std::get_if<protocol::ServerMessage::Error>(&message->body)) {
      replace_error(*start_.state, error->reason);
    }
    bool dropped = false;
    {
      std::lock_guard lock(start_.inbox->mutex);
      if (start_.inbox->messages.size() >= inbox_cap_messages) {
        start_.inbox->messages.pop_front();
        dropped = true;
      }
      start_.inbox->messages.push_back(std::move(*message));
    }
    if (dropped) {
      ++dropped_;
      replace_error(*start_.state, std::to_string(dropped_) + " match messages were dropped: the game did not take them");
    }
  }

  void end(std::string text) {
    if (!ending_) ending_ = std::move(text);
  }

  // The close request: a close message without a status code, bounded in time; what
  // comes of it does not matter any more.
  // Texts queued before the request still go out first.
  std::optional<std::string> close() {
    write_next();
    run_while([this] { return (writing_ || !writes_.empty()) && !ending_; });
    bool done = false;
    ws_.async_close(websocket::close_reason{}, [&done](beast::error_code) { done = true; });
    run_while([&done] { return !done; });
    return std::nullopt;
  }

  // Runs handlers while `busy` holds, for at most one socket time-out.
  template <class Busy>
  void run_while(const Busy& busy) {
    const auto deadline = std::chrono::steady_clock::now() + socket_timeout;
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
  std::uint64_t dropped_ = 0;
};

// The WebSocket handshake, the open state, the join and the loop.
template <class Next>
std::optional<std::string> talk(asio::io_context& io, websocket::stream<Next>& ws, LinkStart& start,
                                const UpgradeRequest& request) {
  ws.read_message_max(message_cap_bytes);
  bool done = false;
  beast::error_code result;
  beast::get_lowest_layer(ws).expires_after(socket_timeout);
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
  // bounds every read.
  beast::get_lowest_layer(ws).expires_never();
  return MessageLoop<Next>(io, ws, start).run();
}

std::optional<std::string> connect_and_talk(LinkStart& start) {
  asio::io_context io(1);
  auto connected = connect_socket(io, start.target);
  if (!connected) return connected.error();
  beast::tcp_stream stream = std::move(*connected);
  if (!start.target.secure) {
    auto request = upgrade_request(start.address, start.target);
    if (!request) return request.error();
    websocket::stream<beast::tcp_stream> ws(std::move(stream));
    return talk(io, ws, start, *request);
  }

  auto config = shared_link_tls_config();
  if (!config) return "TLS could not start: " + config.error();
  std::optional<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> ws;
  try {
    ws.emplace(std::move(stream), (*config)->context);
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
  beast::get_lowest_layer(*ws).expires_after(socket_timeout);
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
  if (!frame || (frame->code == 1000 && frame->reason.empty())) return "closed";
  std::string text = "closed with code " + std::to_string(frame->code);
  if (!frame->reason.empty()) text += ": " + frame->reason;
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
    if (!start.state->error) start.state->error = ending ? std::move(*ending) : std::string("closed");
  }
}

}  // namespace tavorin::online
