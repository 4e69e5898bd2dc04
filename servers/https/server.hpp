#pragma once
// The HTTPS server under the account service and the download site: one home for
// listening, the TLS handshake, reading requests, writing answers, and starting and
// stopping.
//
// Connections wait on the network threads without holding a thread each: a client
// that connects and sends nothing, one that never finishes its TLS handshake and one
// that reads a paced download slowly all cost memory only, and every wait has a
// deadline (the handshake, the request's header), or a minimum rate after a short
// grace (a request's body, an answer). The number of connections is capped, so memory
// stays bounded however many arrive; at the cap a new connection takes the place of
// the one that has made no progress the longest: one waiting for its client (its
// handshake or its next request) at once, one sending its body or not reading its
// answer once it has moved nothing for the stall time, never one moving data at a fair
// rate. When none may go yet, the newcomer waits for one, the stall time at most and
// beside the other newcomers, never behind them; one client waits in no more than its
// share of the newcomers' places. One client holds only a small share
// of the cap, and only a few downloads at once, so no client can take the whole
// server however it reads, and many clients that stall together are replaced by
// newcomers. A handler that may block (password hashing, storage) hands its work to
// threads of its own and answers from there later (`Respond`): the connection writes
// the answer on its network thread, so a slow handler never stalls the network.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace tavorin::https {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // "GET", "POST", ...; a HEAD request arrives as "GET"
  std::string path;    // percent-decoded, without the query
  Headers headers;
  std::string body;
  std::string remote_address;  // the client's IP address as text

  // The first value of a header (names compare without case); empty when absent.
  std::string_view header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

// An open file that an answer sends pieces of; closed with the last answer using it.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// One piece of an answer's body after its `text`: some literal text, then `length`
// bytes of the answer's file from `offset`.
struct FilePiece {
  std::string text;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct Answer {
  int status = 200;
  Headers headers;  // Content-Length is the server's
  std::string text;
  std::shared_ptr<const OpenFile> file;
  std::vector<FilePiece> pieces;  // sent after `text`, in order

  std::uint64_t body_bytes() const;
};

struct Options {
  std::string address = "127.0.0.1";
  int port = 0;  // 0 picks a free port
  std::string certificate_file;
  std::string key_file;
  std::string name = "the service";  // for failure texts: "the service could not listen on ..."

  // Longest request body; a longer one is answered 413 unread.
  std::size_t body_max_bytes = 0;
  std::chrono::milliseconds handshake_time{10'000};
  std::chrono::milliseconds header_time{10'000};  // from the first request's connection
  std::chrono::milliseconds body_time{10'000};
  std::chrono::milliseconds write_time{10'000};  // for an interim "100 Continue" line
  // Past the grace from a body's start, its bytes must have arrived at this rate at
  // least; past the grace from an answer's start, the bytes of it its client has taken
  // (acknowledged, not merely queued for it) must have kept up with this rate over the
  // whole answer. A client reading slowly is given smaller writes (down to 1 KiB), so
  // it still shows progress. The server's own pace (`bytes_per_second`) is not counted
  // against the client, whatever it is.
  std::uint64_t min_bytes_per_second = 1024;
  std::chrono::milliseconds rate_grace{5'000};
  // A connection sending its body, or taking its answer, that has moved nothing this
  // long may make room for a newcomer at the server's cap, or at its client's share.
  std::chrono::milliseconds stall_time{2'000};
  // A kept-alive connection waits this long for its next request, and answers this
  // many before it is closed.
  std::chrono::milliseconds keep_alive_time{5'000};
  int keep_alive_requests = 10'000;
  std::size_t max_connections = 1024;
  // What one client may hold at once, so that no client takes more than a small share
  // of the server: its connections, and its answers that send a file (downloads). A
  // client is one IPv4 address, or one IPv6 /64 network (what one IPv6 host is
  // commonly given). A client at its share of connections makes room as a full server
  // does, from its own connections only; a download past its share is answered 429.
  std::size_t max_connections_per_client = 32;
  std::size_t max_downloads_per_client = 8;
  int network_threads = 4;
  // Each answer's body leaves at most this fast (0: as fast as the link allows).
  std::uint64_t bytes_per_second = 0;
};

// The client an address (as text) counts as for the shares: an IPv4 address, also
// written as IPv4-mapped IPv6, stands for itself; an IPv6 address for its /64 network,
// written as that network's address and "/64".
std::string client_of(std::string_view address);

namespace detail {
struct ServerState;

// A connection waiting for the answer to its request.
class Awaiting {
 public:
  virtual ~Awaiting() = default;
  // Writes `answer`, on the connection's own network thread.
  virtual void take(Answer answer) = 0;
  // Closes the connection there: no answer will come.
  virtual void give_up() = 0;
};
}  // namespace detail

// The way back to the connection a request came on, for its answer made on any
// thread: the connection writes it on its own network thread. Called once. Dropped
// without an answer (a server stopping drops the requests it still holds), it closes
// the connection, so none waits for an answer that never comes.
class Respond {
 public:
  explicit Respond(std::shared_ptr<detail::Awaiting> connection) : connection_(std::move(connection)) {}
  Respond(Respond&&) noexcept = default;
  Respond& operator=(Respond&&) = delete;
  Respond(const Respond&) = delete;
  Respond& operator=(const Respond&) = delete;
  ~Respond() {
    if (connection_) connection_->give_up();
  }

  void operator()(Answer answer) { std::exchange(connection_, nullptr)->take(std::move(answer)); }

 private:
  std::shared_ptr<detail::Awaiting> connection_;
};

// A handler that answers on the network thread the request arrived on.
using Handler = std::function<Answer(const Request&)>;
// A handler that answers through `respond`, at once or later from a thread of its own;
// it runs on a network thread, so it never waits itself.
using DeferredHandler = std::function<void(Request request, Respond respond)>;
// The answer for a request the server refuses itself: 400 (unreadable), 413 (too
// large), 429 (a download past its client's share) or 500 (the handler threw).
using ErrorAnswer = std::function<Answer(int status)>;

class Server {
 public:
  Server(Handler handler, ErrorAnswer error_answer);
  Server(DeferredHandler handler, ErrorAnswer error_answer);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and serves on threads of its own; the bound port.
  Result<int> start(const Options& options);
  // Binds and serves until `stop`, which may come from another thread, even before
  // this listens (then it returns at once).
  Status run(const Options& options);
  // Stops listening, closes every connection and waits for the threads. A deferred
  // handler's work must have ended, and its `Respond` gone, before. Safe to call more
  // than once.
  void stop();

  // Connections open now (for tests and figures).
  std::size_t connections() const;

 private:
  DeferredHandler handler_;
  ErrorAnswer error_answer_;
  mutable std::mutex mutex_;
  std::condition_variable stopped_changed_;
  bool stop_asked_ = false;
  bool stopped_ = false;
  std::unique_ptr<detail::ServerState> state_;
};

}  // namespace tavorin::https
