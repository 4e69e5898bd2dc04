/*
 * Runs a scripted WebSocket server on its own thread and records what its clients do. The
 * constructor opens the loopback listeners and starts the thread; the accept loop then gives each
 * socket a Connection, unless the server is silent, which handles TLS and the upgrade and then
 * reads and plays the script side by side. Handlers run one at a time on that thread, so a
 * connection's members need no lock, while the Record is shared with callers and changes under the
 * mutex in `State::update`. Pending handlers keep a connection alive.
 */
#include "match-server/match_server.hpp"

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "match-server/test_certificates.hpp"

namespace tavorin::match_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct MatchServer::State {
  // First, so it goes last: pending handlers hold connections whose streams need it.
  asio::io_context io{1};
  asio::ssl::context tls{asio::ssl::context::tls_server};
  ServerOptions options;
  std::optional<tcp::acceptor> v4;
  std::optional<tcp::acceptor> v6;
  std::vector<tcp::socket> held;  // silent mode: accepted and never answered
  // Deaf mode: connections that no read keeps alive, kept until the server stops.
  std::vector<std::shared_ptr<void>> kept;
  asio::steady_timer lifetime{io};
  std::uint16_t port = 0;

  // Guards `record`. The options, the port and the presence of `v6` are settled before the thread
  // starts, so they are read without it.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  Record record;

  std::thread thread;

  // Changes to the record go through here so that a caller in `wait_for` wakes and checks again.
  // The lock is released first, so the woken thread can take it at once.
  template <class F>
  void update(F&& change) {
    {
      std::lock_guard lock(mutex);
      change(record);
    }
    changed.notify_all();
  }
};

namespace {

using State = MatchServer::State;

// One client, over plain TCP or TLS depending on `Next`. It must be owned by a shared_ptr before
// `start` is called, because the handlers take shared_from_this().
template <class Next>
class Connection : public std::enable_shared_from_this<Connection<Next>> {
 public:
  template <class... A>
  Connection(State& server, A&&... next) : server_(server), ws_(std::forward<A>(next)...), timer_(server.io) {}

  void start() {
    if constexpr (std::is_same_v<Next, beast::tcp_stream>) {
      read_upgrade();
    } else {
      ws_.next_layer().async_handshake(asio::ssl::stream_base::server,
                                       [self = this->shared_from_this()](beast::error_code ec) {
                                         if (ec) return self->finish();
                                         self->read_upgrade();
                                       });
    }
  }

 private:
  void read_upgrade() {
    http::async_read(ws_.next_layer(), buffer_, request_,
                     [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) return self->finish();
                       self->ws_.async_accept(self->request_, [self](beast::error_code accepted) {
                         if (accepted) return self->finish();
                         self->upgraded();
                       });
                     });
  }

  // Records the request before anything is played, so a caller that sees the upgrade counted also
  // finds its target and host.
  void upgraded() {
    server_.update([&](Record& r) {
      ++r.upgrades;
      r.targets.emplace_back(request_.target());
      r.hosts.emplace_back(request_[http::field::host]);
    });
    // `ws_` stores this callback and is itself a member, so a shared pointer here would make the
    // connection own itself and never be freed. Beast calls it from within a read, so a deaf
    // connection counts no pongs.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) server_.update([](Record& r) { ++r.pongs; });
    });
    // Reads append to this buffer, so bytes left over from the request would end up in front of
    // the first message.
    buffer_.consume(buffer_.size());
    if (server_.options.deaf) {
      // With no read pending, nothing would hold the connection once its script had run out, and
      // its destruction would close the socket.
      server_.kept.push_back(this->shared_from_this());
    } else {
      read();
    }
    play();
  }

  void read() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        if (ec == websocket::error::closed) {
          const websocket::close_reason& reason = self->ws_.reason();
          Record::Close close;
          if (reason.code != websocket::close_code::none) close.code = static_cast<std::uint16_t>(reason.code);
          close.reason.assign(reason.reason.data(), reason.reason.size());
          self->server_.update([&](Record& r) { r.close = close; });
        }
        return self->finish();
      }
      const auto data = self->buffer_.cdata();
      std::string text(static_cast<const char*>(data.data()), data.size());
      self->buffer_.consume(self->buffer_.size());
      if (self->ws_.got_text()) {
        ++self->texts_;
        // This must come before the script resumes, since `await_text` searches `received_`. It is
        // a copy because the record takes the original by move.
        self->received_.push_back(text);
        self->server_.update([&](Record& r) { r.texts.push_back(std::move(text)); });
        // Tested before the script resumes, so a text that releases a wait followed by an `answer`
        // step is not itself answered.
        if (self->answer_) {
          ++self->owed_;
          self->pump_answers();
        }
        // A script waiting for this text goes on at once, before the next text is read.
        if (self->waiting_) {
          self->waiting_ = false;
          self->play();
        }
      } else {
        self->server_.update([](Record& r) { ++r.binaries; });
      }
      self->read();
    });
  }

  // Sends one answer at a time, since the stream allows a single message write in progress. The
  // answers are identical, so a count serves as the queue: two texts arriving during a write leave
  // `owed_` at 2, and each completion sends the next.
  void pump_answers() {
    if (answering_ || owed_ == 0 || over_) return;
    answering_ = true;
    --owed_;
    ws_.text(true);
    ws_.async_write(asio::buffer(*answer_), [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      self->answering_ = false;
      if (!ec) self->pump_answers();
    });
  }

  // Plays one step; the completion of its operation calls `play` again, so script writes never
  // overlap. Buffers may point into the script because it does not change after construction. An
  // error or a finished connection stops the chain.
  void play() {
    if (over_ || step_ >= server_.options.script.size()) return;
    const Step& step = server_.options.script[step_++];
    if (step.kind == Step::Kind::text || step.kind == Step::Kind::binary || step.kind == Step::Kind::ping) {
      // A repeated step stays the next one until it has been played `count` times.
      if (++played_ < step.count) {
        --step_;
      } else {
        played_ = 0;
      }
    }
    auto next = [self = this->shared_from_this()](beast::error_code ec, auto&&...) {
      if (!ec) self->play();
    };
    switch (step.kind) {
      case Step::Kind::text:
        ws_.text(true);
        ws_.async_write(asio::buffer(step.data), next);
        return;
      case Step::Kind::binary:
        ws_.binary(true);
        ws_.async_write(asio::buffer(step.data), next);
        return;
      case Step::Kind::ping:
        // A WebSocket control frame carries at most 125 bytes of payload, so longer data is cut.
        ws_.async_ping(websocket::ping_data(step.data.data(), step.data.data() + std::min<std::size_t>(step.data.size(), 125)), next);
        return;
      case Step::Kind::wait_for_client:
        // Texts count from the start of the connection, so if two have already come, a wait for 2
        // passes at once.
        if (texts_ >= step.count) return play();
        --step_;  // the read resumes the script when the next text comes
        waiting_ = true;
        return;
      case Step::Kind::await_text: {
        while (matched_ < received_.size() && received_[matched_].find(step.data) == std::string::npos) ++matched_;
        if (matched_ == received_.size()) {
          --step_;  // the read resumes the script when the next text comes
          waiting_ = true;
          return;
        }
        const std::string& awaited = received_[matched_++];
        if (!step.reply) return play();
        reply_ = step.reply(awaited);
        ws_.text(true);
        ws_.async_write(asio::buffer(reply_), next);
        return;
      }
      case Step::Kind::pause:
        timer_.expires_after(step.duration);
        timer_.async_wait(next);
        return;
      case Step::Kind::close:
        // The handler is empty but holds `self`, so the stream outlives the close operation.
        ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(step.code), step.data), [self = this->shared_from_this()](beast::error_code) {});
        return;
      case Step::Kind::answer:
        // Not calling `play` ends the script here, which leaves `pump_answers` as the only writer
        // of messages.
        answer_ = step.data;
        return;
      case Step::Kind::raw:
        asio::async_write(ws_.next_layer(), asio::buffer(step.data), next);
        return;
      case Step::Kind::reset: {
        beast::error_code ignored;
        auto& socket = beast::get_lowest_layer(ws_).socket();
        // Lingering for zero seconds makes the close send a TCP reset and drop unsent data,
        // instead of shutting down in order.
        socket.set_option(asio::socket_base::linger(true, 0), ignored);
        socket.close(ignored);
        return;
      }
    }
  }

  // Counts a connection as ended once. Cancelling the timer ends a running pause with an error; if
  // it had already fired, `over_` still stops `play`.
  void finish() {
    if (over_) return;
    over_ = true;
    timer_.cancel();
    server_.update([](Record& r) { ++r.ended; });
  }

  State& server_;
  websocket::stream<Next> ws_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  http::request<http::empty_body> request_;
  std::size_t step_ = 0;
  std::size_t played_ = 0;  // times the current repeated step has been played
  std::size_t texts_ = 0;
  std::vector<std::string> received_;  // the texts of this connection, in order
  std::size_t matched_ = 0;            // where the next await starts looking
  std::string reply_;                  // an await's reply, kept while it is written
  bool over_ = false;
  bool waiting_ = false;
  std::optional<std::string> answer_;
  std::size_t owed_ = 0;
  bool answering_ = false;
};

// Takes one connection and then calls itself for the next. The acceptor is captured by reference
// and has to stay where it is in `State`.
void accept(State& server, tcp::acceptor& acceptor) {
  acceptor.async_accept([&server, &acceptor](beast::error_code ec, tcp::socket socket) {
    if (ec) return;  // the acceptor was closed: the server is stopping
    server.update([](Record& r) { ++r.connections; });
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);  // answers go out at once, as a match server's do
    if (server.options.silent) {
      // Without a place in `held`, the socket would be destroyed at the end of this handler and
      // the client would see a close instead of silence.
      server.held.push_back(std::move(socket));
    } else if (server.options.tls) {
      std::make_shared<Connection<beast::ssl_stream<beast::tcp_stream>>>(server, std::move(socket), server.tls)->start();
    } else {
      std::make_shared<Connection<beast::tcp_stream>>(server, std::move(socket))->start();
    }
    accept(server, acceptor);
  });
}

// Each step runs only if the ones before it succeeded, and any failure gives an empty result. The
// caller decides whether that matters: IPv4 is required, IPv6 is not.
std::optional<tcp::acceptor> listen(asio::io_context& io, const asio::ip::address& address, std::uint16_t port,
                                    bool deaf) {
  tcp::acceptor acceptor(io);
  const tcp::endpoint endpoint(address, port);
  beast::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec && address.is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
  // A deaf server's small window makes a client's writes stall soon, as they would
  // against a far server that stopped reading. Accepted sockets inherit it.
  if (!ec && deaf) acceptor.set_option(asio::socket_base::receive_buffer_size(4096), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::nullopt;
  return acceptor;
}

void use_certificate(asio::ssl::context& tls, Certificate certificate) {
  const CertificatePair pair = server_certificate(certificate);
  tls.use_certificate_chain(asio::buffer(pair.certificate.data(), pair.certificate.size()));
  tls.use_private_key(asio::buffer(pair.key.data(), pair.key.size()), asio::ssl::context::pem);
}

}  // namespace

MatchServer::MatchServer(ServerOptions options) : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.options = std::move(options);
  if (s.options.tls) use_certificate(s.tls, s.options.certificate);
  s.v4 = listen(s.io, asio::ip::address_v4::loopback(), s.options.port, s.options.deaf);
  if (!s.v4) throw std::runtime_error("the match server could not listen on 127.0.0.1");
  // Asked for port 0, the system has picked one by now. IPv6 then tries that same number, so both
  // URLs share a port.
  s.port = s.v4->local_endpoint().port();
  s.v6 = listen(s.io, asio::ip::address_v6::loopback(), s.port, s.options.deaf);
  accept(s, *s.v4);
  if (s.v6) accept(s, *s.v6);
  s.lifetime.expires_after(s.options.lifetime);
  // Stopping ends the handlers but closes nothing: open sockets stay open until `State` is
  // destroyed.
  s.lifetime.async_wait([&s](beast::error_code ec) {
    if (!ec) s.io.stop();
  });
  // Started last, so the setup above needs no lock.
  s.thread = std::thread([&s] { s.io.run(); });
}

// The join ensures that no handler is running when `State`, which connections hold by reference,
// goes away.
MatchServer::~MatchServer() {
  state_->io.stop();
  state_->thread.join();
}

std::uint16_t MatchServer::port() const { return state_->port; }

bool MatchServer::listens_on_ipv6() const { return state_->v6.has_value(); }

// The host is inserted as given, so an IPv6 address needs its brackets, as in "[::1]", and the
// path its leading slash.
std::string MatchServer::url(std::string_view host, std::string_view path) const {
  return std::string(state_->options.tls ? "wss://" : "ws://") + std::string(host) + ":" +
         std::to_string(state_->port) + std::string(path);
}

// Returns a copy made under the lock, so later client activity does not alter it.
Record MatchServer::record() const {
  std::lock_guard lock(state_->mutex);
  return state_->record;
}

// `ready` is tested at once and again after updates, with the mutex held, so it must not call
// `record` or `wait_for` on this server: the mutex is not recursive.
bool MatchServer::wait_for(const std::function<bool(const Record&)>& ready, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return ready(state_->record); });
}

}  // namespace tavorin::match_server
