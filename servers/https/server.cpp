#include "servers/https/server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/ssl.h>

#include "servers/https/tcp_sent.hpp"

namespace tavorin::https {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t header_max_bytes = 8 * 1024;
// Bytes read from the network and not yet parsed: enough for a whole header.
constexpr std::size_t read_buffer_bytes = 32 * 1024;
// The largest piece of a file read and sent at once.
constexpr std::size_t file_chunk_bytes = 64 * 1024;
// After a refusal the rest of the request is read and dropped for a moment, so the
// client reads the answer before the connection closes under its upload.
constexpr std::size_t drain_max_bytes = 1024 * 1024;
constexpr std::chrono::milliseconds drain_time{1'000};
constexpr std::chrono::milliseconds close_time{1'000};
// An answer leaves in writes of at most this many bytes (one TLS record), fewer to a
// client that reads slowly, so its progress still shows often at the server's cap.
constexpr std::size_t write_most_bytes = 16 * 1024;
constexpr std::size_t write_least_bytes = 1024;
// Bytes an answer may queue in the kernel beyond what the client's window has taken:
// a write then ends when the client takes more, not when megabytes of send buffer
// drain, so progress shows while a client reads at a fair rate and stops showing when
// it stops reading. What is in flight to the client is not counted, so a fast link
// is not slowed.
constexpr int unsent_most_bytes = 64 * 1024;
// Newcomers that may wait together for room at a full server; past them a newcomer is
// closed at once, so their descriptors stay bounded however many arrive.
constexpr std::size_t newcomers_waiting_most = 256;
constexpr std::chrono::milliseconds newcomers_retry{20};

using Clock = std::chrono::steady_clock;

// How long `bytes` take at `bytes_per_second` (none at a rate of 0).
Clock::duration time_for(std::uint64_t bytes, std::uint64_t bytes_per_second) {
  if (bytes_per_second == 0) return Clock::duration::zero();
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(bytes_per_second)));
}

std::string text_of(beast::string_view text) { return std::string(text.data(), text.size()); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path of a request target, percent-decoded, without its query; nothing for a
// target that is not a path. A "%" not followed by two hex digits stays as it is.
std::optional<std::string> target_path(std::string_view target) {
  if (target.empty() || target.front() != '/') return std::nullopt;
  target = target.substr(0, target.find('?'));
  std::string path;
  path.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == '%' && i + 2 < target.size() && hex_digit(target[i + 1]) >= 0 && hex_digit(target[i + 2]) >= 0) {
      path += static_cast<char>(hex_digit(target[i + 1]) * 16 + hex_digit(target[i + 2]));
      i += 2;
    } else {
      path += target[i];
    }
  }
  return path;
}

// The client an address counts as for the shares: an IPv4 address (also when written
// as IPv4-mapped IPv6), or the /64 network of an IPv6 address.
std::string client_key(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_string();
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
  auto bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace

std::string client_of(std::string_view address) {
  beast::error_code ec;
  const auto parsed = asio::ip::make_address(std::string(address), ec);
  return ec ? std::string(address) : client_key(parsed);
}

std::string_view Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (beast::iequals(key, beast::string_view(name.data(), name.size()))) return value;
  }
  return {};
}

bool Request::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [name](const auto& h) {
    return beast::iequals(h.first, beast::string_view(name.data(), name.size()));
  });
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::uint64_t Answer::body_bytes() const {
  std::uint64_t bytes = text.size();
  for (const auto& piece : pieces) bytes += piece.text.size() + piece.length;
  return bytes;
}

namespace detail {

// A connection as the server's room sees it. While its client holds it up (the server
// waits for a handshake, a request, a body's bytes, or for the client to take an
// answer) it is listed, in the order of its last progress; while the server itself
// holds it (a handler runs, an answer keeps its pace, the connection closes) it is
// not. When the server, or its client's share of it, is full, the listed connection
// that has made no progress the longest makes room for a new one: one that waits for
// its client's next step at once, one that moves a body or an answer only once it has
// moved nothing for the stall time, so a client moving data at a fair rate keeps its
// place.
class Waiting {
 public:
  explicit Waiting(std::string client) : client(std::move(client)) {}
  virtual ~Waiting() = default;
  // Closes the connection (on its own loop). It was taken from the list, and goes even
  // if its client has moved something since: each eviction makes room for exactly one
  // newcomer, so no share and no cap is ever passed.
  virtual void evict() = 0;

  const std::string client;  // whose share it counts in (`client_key`)
  // Under the list's lock: its place in the server's list while it is there, whether
  // it moves data (rather than waits for its client's next step), and when it last
  // made progress.
  std::optional<std::list<std::weak_ptr<Waiting>>::iterator> waiting_at;
  bool moving = false;
  Clock::time_point progress_at;
};

// What one client holds of the server.
struct Share {
  std::size_t connections = 0;
  std::size_t downloads = 0;
};

}  // namespace detail

struct detail::ServerState {
  ServerState(DeferredHandler h, ErrorAnswer e, Options o)
      : handler(std::move(h)), error_answer(std::move(e)), options(std::move(o)) {
    for (int i = 0; i < std::max(1, options.network_threads); ++i) {
      loops.push_back(std::make_unique<asio::io_context>(1));
      work.push_back(asio::make_work_guard(*loops.back()));
    }
    acceptor.emplace(loops.front()->get_executor());
    accept_pause.emplace(loops.front()->get_executor());
    newcomers_pause.emplace(loops.front()->get_executor());
  }

  const DeferredHandler handler;
  const ErrorAnswer error_answer;
  const Options options;
  std::atomic<std::size_t> open{0};
  // Guards the waiting list and the clients' shares; a client's entry goes with its
  // last connection, so there are never more entries than connections.
  std::mutex clients_mutex;
  std::list<std::weak_ptr<Waiting>> waiting;  // least recent progress first
  std::unordered_map<std::string, Share> shares;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  // One event loop for each network thread: a connection stays on the loop it was
  // accepted onto, so its steps run one at a time without a lock, and the loops never
  // wait for each other. Declared after what connections use, so they go first: a
  // loop's destruction destroys the connections its waits still hold.
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::size_t next_loop = 0;  // the accepting loop's
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> accept_pause;
  // Newcomers waiting for room at a full server, oldest first, each until the end of
  // its wait; the accepting loop's.
  struct Newcomer {
    tcp::socket socket;
    std::string client;
    Clock::time_point until;
  };
  std::deque<Newcomer> newcomers;
  std::optional<asio::steady_timer> newcomers_pause;
  bool newcomers_timed = false;
  std::vector<std::thread> threads;
};

namespace {

using State = detail::ServerState;

class Connection : public detail::Waiting, public detail::Awaiting, public std::enable_shared_from_this<Connection> {
 public:
  // Counted in `open` and in its client's share by `admit` before it is made.
  Connection(State& state, tcp::socket socket, std::string client)
      : Waiting(std::move(client)),
        state_(state),
        stream_(std::move(socket), state.tls),
        buffer_(read_buffer_bytes),
        pace_(stream_.get_executor()),
        rate_check_(stream_.get_executor()) {}
  ~Connection() override {
    {
      std::lock_guard lock(state_.clients_mutex);
      if (waiting_at) state_.waiting.erase(*waiting_at);
      auto share = state_.shares.find(client);
      if (holding_download_) --share->second.downloads;
      if (--share->second.connections == 0) state_.shares.erase(share);
    }
    --state_.open;
  }

  void start() {
    beast::error_code ec;
    auto peer = beast::get_lowest_layer(stream_).socket().remote_endpoint(ec);
    if (!ec) remote_ = peer.address().to_string();
    wait_for_client();
    beast::get_lowest_layer(stream_).expires_after(state_.options.handshake_time);
    stream_.async_handshake(asio::ssl::stream_base::server, [self = shared_from_this()](beast::error_code failed) {
      if (!failed) self->read_request(state_first);
    });
  }

  void evict() override {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { beast::get_lowest_layer(self->stream_).close(); });
  }

  void take(Answer answer) override {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this(), answer = std::move(answer)]() mutable {
      self->write_answer(std::move(answer));
    });
  }

  // The connection goes on its own thread, with the last hold on it.
  void give_up() override {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { beast::get_lowest_layer(self->stream_).close(); });
  }

 private:
  enum Stage { state_first, state_next };
  using Stream = beast::ssl_stream<beast::tcp_stream>;

  // Lists the connection as waiting for its client's next step, or as moving data,
  // with its progress now: it goes to the list's recent end.
  void listed(bool moves) {
    std::lock_guard lock(state_.clients_mutex);
    moving = moves;
    progress_at = Clock::now();
    if (waiting_at) {
      state_.waiting.splice(state_.waiting.end(), state_.waiting, *waiting_at);
    } else {
      waiting_at = state_.waiting.insert(state_.waiting.end(), weak_from_this());
    }
  }
  void wait_for_client() { listed(false); }
  void progressed() { listed(true); }

  // The server holds the connection now, not its client.
  void stop_waiting() {
    std::lock_guard lock(state_.clients_mutex);
    if (waiting_at) state_.waiting.erase(*waiting_at);
    waiting_at.reset();
  }

  void read_request(Stage stage) {
    wait_for_client();
    parser_.emplace();
    parser_->header_limit(header_max_bytes);
    parser_->body_limit(state_.options.body_max_bytes);
    beast::get_lowest_layer(stream_).expires_after(stage == state_first ? state_.options.header_time
                                                                        : state_.options.keep_alive_time);
    http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_header(ec);
    });
  }

  // A failure of the request itself (answered) or of the connection (closed).
  void on_read_failure(beast::error_code ec) {
    if (ec == http::error::body_limit) return refuse(413);
    if (&ec.category() == &beast::error_code(http::error::bad_method).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message) {
      return refuse(400);
    }
  }

  void on_header(beast::error_code ec) {
    stop_waiting();
    if (ec) return on_read_failure(ec);
    auto& request = parser_->get();
    if (!parser_->is_done() && beast::iequals(request[http::field::expect], "100-continue")) {
      continue_line_ = "HTTP/1.1 100 Continue\r\n\r\n";
      beast::get_lowest_layer(stream_).expires_after(state_.options.write_time);
      asio::async_write(stream_, asio::buffer(continue_line_), [self = shared_from_this()](beast::error_code failed, std::size_t) {
        if (!failed) self->read_body();
      });
      return;
    }
    read_body();
  }

  void read_body() {
    body_began_ = Clock::now();
    body_read_ = 0;
    read_body_some();
  }

  // Reads the body as it comes. Each read is progress; the body must arrive within
  // the body time, and after the grace at no less than the minimum rate, so a client
  // trickling it is closed long before the body time.
  void read_body_some() {
    if (parser_->is_done()) {
      stop_waiting();
      return on_request();
    }
    const Options& options = state_.options;
    progressed();
    const auto deadline = std::min(body_began_ + options.body_time,
                                   body_began_ + options.rate_grace + time_for(body_read_, options.min_bytes_per_second));
    beast::get_lowest_layer(stream_).expires_at(std::max(deadline, Clock::now()));
    http::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t got) {
      if (ec) {
        self->stop_waiting();
        return self->on_read_failure(ec);
      }
      self->body_read_ += got;
      self->read_body_some();
    });
  }

  void on_request() {
    auto message = parser_->release();
    parser_.reset();
    auto path = target_path(std::string_view(message.target().data(), message.target().size()));
    if (!path) return refuse(400);
    Request request;
    head_only_ = message.method() == http::verb::head;
    request.method = head_only_ ? "GET" : text_of(message.method_string());
    request.path = std::move(*path);
    for (const auto& field : message) request.headers.emplace_back(text_of(field.name_string()), text_of(field.value()));
    request.body = beast::buffers_to_string(message.body().data());
    request.remote_address = remote_;
    ++answered_;
    keep_alive_ = message.keep_alive() && answered_ < state_.options.keep_alive_requests;
    http_10_ = message.version() == 10;
    // A handler that fails drops its `Respond`, which closes the connection.
    try {
      state_.handler(std::move(request), Respond(shared_from_this()));
    } catch (...) {
    }
  }

  Answer error_answer(int status) {
    Answer answer;
    try {
      answer = state_.error_answer(status);
    } catch (...) {
      answer.status = status;
    }
    return answer;
  }

  // Answers a request the server cannot pass on, then closes.
  void refuse(int status) {
    keep_alive_ = false;
    head_only_ = false;
    draining_ = true;
    write_answer(error_answer(status));
  }

  // Counts a download in its client's share; false when the share is full.
  bool start_download() {
    std::lock_guard lock(state_.clients_mutex);
    detail::Share& share = state_.shares.at(client);
    if (share.downloads >= state_.options.max_downloads_per_client) return false;
    ++share.downloads;
    holding_download_ = true;
    return true;
  }

  void end_download() {
    if (!holding_download_) return;
    std::lock_guard lock(state_.clients_mutex);
    --state_.shares.at(client).downloads;
    holding_download_ = false;
  }

  void write_answer(Answer answer) {
    answer_ = std::move(answer);
    // An answer that sends a file may hold the connection as long as its client reads
    // slowly: one client holds only its share of them, and the rest are refused at
    // once rather than queued.
    const bool sends_file = !head_only_ && std::any_of(answer_.pieces.begin(), answer_.pieces.end(),
                                                       [](const FilePiece& piece) { return piece.length > 0; });
    if (sends_file && !start_download()) answer_ = error_answer(429);
    const auto status = static_cast<unsigned>(answer_.status);
    head_ = "HTTP/1.1 " + std::to_string(status) + " " + std::string(http::obsolete_reason(http::int_to_status(status))) + "\r\n";
    for (const auto& [name, value] : answer_.headers) head_ += name + ": " + value + "\r\n";
    head_ += "Content-Length: " + std::to_string(answer_.body_bytes()) + "\r\n";
    if (!keep_alive_) {
      head_ += "Connection: close\r\n";
    } else if (http_10_) {
      head_ += "Connection: keep-alive\r\n";
    }
    head_ += "\r\n";
    if (head_only_) answer_.pieces.clear();
    // The header and the text leave as one buffer: over the TLS stream, a write of
    // the two as separate buffers sent only the header of an answer longer than one
    // TLS record (16 KiB) and still reported the whole written, so the client waited
    // for a body that never came.
    if (!head_only_) head_ += answer_.text;
    std::string().swap(answer_.text);
    piece_ = 0;
    piece_sent_ = 0;
    piece_text_sent_ = false;
    paced_bytes_ = 0;
    // The answer's writes have no deadline of their own: the minimum rate holds the
    // whole answer instead.
    beast::get_lowest_layer(stream_).expires_never();
    begin_rate();
    write_buffer(asio::buffer(head_));
  }

  // Sends the answer's pieces one write at a time: each piece's text, then its file
  // bytes in chunks, each chunk no sooner than the pace allows.
  void write_pieces() {
    while (piece_ < answer_.pieces.size()) {
      const FilePiece& piece = answer_.pieces[piece_];
      if (!piece_text_sent_) {
        piece_text_sent_ = true;
        if (!piece.text.empty()) return write_buffer(asio::buffer(piece.text));
      }
      if (piece_sent_ < piece.length) return send_chunk();
      ++piece_;
      piece_sent_ = 0;
      piece_text_sent_ = false;
    }
    answered();
  }

  // Sends `buffer`, then the rest of the answer.
  void write_buffer(asio::const_buffer buffer) {
    out_ = buffer;
    write_some();
  }

  // One write of what is left of `out_`. A client that reads slowly gets smaller
  // writes, so its progress still shows often while it reads at a fair rate.
  void write_some() {
    if (out_.size() == 0) return write_pieces();
    const std::size_t bytes = std::min(out_.size(), write_bytes_);
    progressed();
    const auto began = Clock::now();
    stream_.async_write_some(asio::buffer(out_.data(), bytes), [self = shared_from_this(), began](beast::error_code ec,
                                                                                                 std::size_t sent) {
      if (ec) return;
      self->answer_taken_ += sent;
      const auto took = Clock::now() - began;
      const auto stall = self->state_.options.stall_time;
      if (took > stall / 4) {
        self->write_bytes_ = std::max(write_least_bytes, self->write_bytes_ / 2);
      } else if (took < stall / 16) {
        self->write_bytes_ = std::min(write_most_bytes, self->write_bytes_ * 2);
      }
      self->out_ += sent;
      self->write_some();
    });
  }

  void send_chunk() {
    const FilePiece& piece = answer_.pieces[piece_];
    const std::uint64_t rate = state_.options.bytes_per_second;
    const std::size_t chunk_limit =
        rate == 0 ? file_chunk_bytes : static_cast<std::size_t>(std::clamp<std::uint64_t>(rate / 20, 1, file_chunk_bytes));
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_limit, piece.length - piece_sent_));
    chunk_.resize(want);
    const ssize_t got = ::pread(answer_.file->fd(), chunk_.data(), want, static_cast<off_t>(piece.offset + piece_sent_));
    // The file shrank under the answer: the promised length cannot be kept, so the
    // connection ends and the client sees a short answer, never a wrong one.
    if (got <= 0) return;
    chunk_.resize(static_cast<std::size_t>(got));
    piece_sent_ += static_cast<std::uint64_t>(got);
    if (rate == 0) return write_buffer(asio::buffer(chunk_));
    const auto now = std::chrono::steady_clock::now();
    if (paced_bytes_ == 0) pace_start_ = now;
    const auto due = pace_start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       std::chrono::duration<double>(static_cast<double>(paced_bytes_) / static_cast<double>(rate)));
    paced_bytes_ += static_cast<std::uint64_t>(got);
    if (due <= now) return write_buffer(asio::buffer(chunk_));
    // The pace is the server's own: the wait for it is no client's stall, nor counted
    // in its rate.
    stop_waiting();
    stop_rate();
    pace_.expires_at(due);
    pace_.async_wait([self = shared_from_this(), now](beast::error_code ec) {
      if (ec) return;
      self->paced_for_ += Clock::now() - now;
      self->check_rate();
      self->write_buffer(asio::buffer(self->chunk_));
    });
  }

  // Holds the answer, from its start, to the minimum rate as a whole: past the grace,
  // the bytes its client has taken must keep up with the minimum rate over the time
  // since the answer began, less the time the server's own pace held it. Only the whole
  // counts, however unevenly the client's bytes go (a slow link opens its window in
  // steps, and a write is woken only once the kernel's queue has half drained), and a
  // client that took much early may take little later, but one that falls behind goes.
  void begin_rate() {
    answer_began_ = Clock::now();
    paced_for_ = Clock::duration::zero();
    answer_taken_ = 0;
    const auto sent = tcp_sent(beast::get_lowest_layer(stream_).socket().native_handle());
    answer_start_ = sent ? std::optional(sent->written) : std::nullopt;
    check_rate_at(answer_began_ + state_.options.rate_grace);
  }

  // Bytes of the answer its client has taken: those its TCP acknowledged where the
  // kernel tells, else those the kernel took from the server.
  std::uint64_t answer_delivered() {
    const auto sent = answer_start_ ? tcp_sent(beast::get_lowest_layer(stream_).socket().native_handle())
                                    : std::nullopt;
    if (!sent) return answer_taken_;
    return sent->acknowledged > *answer_start_ ? sent->acknowledged - *answer_start_ : 0;
  }

  // Closes the connection whose client has fallen behind the minimum rate, or checks
  // again at the moment it would, unless it has taken more by then.
  void check_rate() {
    const Options& options = state_.options;
    const auto behind_at = answer_began_ + paced_for_ + options.rate_grace +
                           time_for(answer_delivered(), options.min_bytes_per_second);
    if (Clock::now() >= behind_at) return reset();
    check_rate_at(behind_at);
  }

  void check_rate_at(Clock::time_point at) {
    rate_check_.expires_at(at);
    // The check alone does not hold the connection: it goes with its last write.
    rate_check_.async_wait([weak = weak_from_this(), round = rate_round_](beast::error_code ec) {
      auto self = weak.lock();
      if (!ec && self && round == self->rate_round_) self->check_rate();
    });
  }

  // The answer's end, or the server's own pace, stops the rate's clock.
  void stop_rate() {
    ++rate_round_;
    rate_check_.cancel();
  }

  // Closes at once, dropping what the kernel still holds for the client, so a client
  // too slow for its answer holds nothing of it afterwards.
  void reset() {
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).socket().set_option(asio::socket_base::linger(true, 0), ignored);
    beast::get_lowest_layer(stream_).close();
  }

  void answered() {
    stop_waiting();
    stop_rate();
    end_download();
    answer_ = Answer{};
    std::string().swap(head_);
    chunk_ = {};
    if (keep_alive_) return read_request(state_next);
    if (draining_) {
      // One deadline for the whole drain: a client trickling a byte now and then must
      // not hold the connection beyond it.
      beast::get_lowest_layer(stream_).expires_after(drain_time);
      return drain();
    }
    close();
  }

  // Reads and drops what the client still sends, for a moment, before closing.
  void drain() {
    drained_ += buffer_.size();
    buffer_.clear();
    if (drained_ > drain_max_bytes) return close();
    stream_.async_read_some(buffer_.prepare(std::min<std::size_t>(buffer_.max_size(), 16 * 1024)),
                            [self = shared_from_this()](beast::error_code ec, std::size_t got) {
                              self->buffer_.commit(got);
                              if (ec) return;
                              self->drain();
                            });
  }

  void close() {
    beast::get_lowest_layer(stream_).expires_after(close_time);
    stream_.async_shutdown([self = shared_from_this()](beast::error_code) {});
  }

  State& state_;
  Stream stream_;
  beast::flat_buffer buffer_;
  // The body grows with the bytes that arrive: a text body would reserve what the
  // header promises at once, so clients that promise much and send a byte would hold
  // the body's most each.
  std::optional<http::request_parser<http::dynamic_body>> parser_;
  std::string remote_;
  std::string continue_line_;
  int answered_ = 0;
  bool keep_alive_ = false;
  bool http_10_ = false;
  bool head_only_ = false;
  bool draining_ = false;
  std::size_t drained_ = 0;
  bool holding_download_ = false;  // counted in its client's share
  Clock::time_point body_began_;
  std::uint64_t body_read_ = 0;
  asio::const_buffer out_;  // what is left of the buffer being written
  std::size_t write_bytes_ = write_most_bytes;  // the next write's most

  Answer answer_;
  std::string head_;
  std::size_t piece_ = 0;
  std::uint64_t piece_sent_ = 0;
  bool piece_text_sent_ = false;
  std::vector<char> chunk_;
  asio::steady_timer pace_;
  std::chrono::steady_clock::time_point pace_start_;
  std::uint64_t paced_bytes_ = 0;
  // The answer's rate: when it began, how long the server's pace has held it, the
  // kernel's count of bytes written when it began (nothing when the kernel cannot
  // tell), and the bytes of it the kernel took.
  Clock::time_point answer_began_;
  Clock::duration paced_for_{};
  std::optional<std::uint64_t> answer_start_;
  std::uint64_t answer_taken_ = 0;
  asio::steady_timer rate_check_;
  unsigned rate_round_ = 0;  // a check of an earlier round is stale
};

// Takes the listed connection that has made no progress the longest out of the list:
// of every client, or of `client` only. A connection waiting for its client's next
// step may go at once; one moving data only once it has moved nothing for the stall
// time. None when none may go. Under the clients' lock.
std::shared_ptr<detail::Waiting> take_stalled(State& state, const std::string* client) {
  const auto now = Clock::now();
  for (auto it = state.waiting.begin(); it != state.waiting.end(); ++it) {
    // A connection that is going already leaves the list itself.
    auto held = it->lock();
    if (!held || (client && held->client != *client)) continue;
    if (held->moving && now - held->progress_at < state.options.stall_time) continue;
    held->waiting_at.reset();
    state.waiting.erase(it);
    return held;
  }
  return nullptr;
}

// Closes the connection that has made no progress the longest; false when none may go.
bool evict_stalled(State& state) {
  std::shared_ptr<detail::Waiting> stalled;
  {
    std::lock_guard lock(state.clients_mutex);
    stalled = take_stalled(state, nullptr);
  }
  if (!stalled) return false;
  stalled->evict();
  return true;
}

enum class Admission {
  admitted,
  refused,  // its client's share is full and none of its own may go
  full,     // the server is full and no connection may go yet
};

// Counts a new connection of `client`, making room first when the client's share or
// the server is full: the client's own connection that has made no progress the
// longest goes, or at the server's cap the one of all clients. Counts nothing unless
// admitted.
Admission admit(State& state, const std::string& client) {
  std::shared_ptr<detail::Waiting> room;
  {
    std::lock_guard lock(state.clients_mutex);
    auto held = state.shares.find(client);
    if (held != state.shares.end() && held->second.connections >= state.options.max_connections_per_client) {
      room = take_stalled(state, &client);
      if (!room) return Admission::refused;
    } else if (state.open.load() >= state.options.max_connections) {
      room = take_stalled(state, nullptr);
      if (!room) return Admission::full;
    }
    ++state.shares[client].connections;
    ++state.open;
  }
  if (room) room->evict();
  return Admission::admitted;
}

void serve(State& state, tcp::socket socket, std::string client) {
  beast::error_code ignored;
  // An answer leaves in several TLS records; without this the second waits for the
  // client's delayed acknowledgement of the first on every kept-alive request.
  socket.set_option(tcp::no_delay(true), ignored);
#ifdef TCP_NOTSENT_LOWAT
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent_most_bytes, sizeof unsent_most_bytes);
#endif
  std::make_shared<Connection>(state, std::move(socket), std::move(client))->start();
}

// Serves the waiting newcomers in the order they came while there is room; closes
// those refused by their client's share and those whose wait is over. A full server
// where no connection may go yet (every one moves data, or the server's own work
// holds it) keeps its newcomers waiting together, each for the stall time at most: a
// connection that stops moving may go by then, and one that has not is not waited
// for longer. The accept loop goes on meanwhile, so no newcomer waits behind another.
void admit_newcomers(State& state) {
  const auto now = Clock::now();
  while (!state.newcomers.empty()) {
    auto& first = state.newcomers.front();
    const Admission admission = admit(state, first.client);
    if (admission == Admission::full && now < first.until) break;
    if (admission == Admission::admitted) {
      serve(state, std::move(first.socket), std::move(first.client));
    } else {
      beast::error_code ignored;
      first.socket.close(ignored);
    }
    state.newcomers.pop_front();
  }
  if (state.newcomers.empty() || state.newcomers_timed) return;
  state.newcomers_timed = true;
  state.newcomers_pause->expires_after(newcomers_retry);
  state.newcomers_pause->async_wait([&state](beast::error_code ec) {
    if (ec == asio::error::operation_aborted) return;
    state.newcomers_timed = false;
    admit_newcomers(state);
  });
}

// The places for newcomers that one client may wait in: the same share of them as it
// may hold of the connections, at least one.
std::size_t newcomers_waiting_per_client(const Options& options) {
  const std::size_t share =
      newcomers_waiting_most * options.max_connections_per_client / std::max<std::size_t>(1, options.max_connections);
  return std::clamp<std::size_t>(share, 1, newcomers_waiting_most);
}

// Serves `socket` when there is room for it, or lets it wait for room with the other
// newcomers; closes it at once when too many wait already, or when its client waits
// in its share of the places already, so no client fills them for everyone else.
void admit_or_wait(State& state, tcp::socket socket, std::string client) {
  state.newcomers.push_back({std::move(socket), std::move(client), Clock::now() + state.options.stall_time});
  admit_newcomers(state);
  // Newcomers are served in the order they came: one still waiting is the newest.
  if (state.newcomers.empty()) return;
  const std::string& newest = state.newcomers.back().client;
  const auto of_client = std::count_if(state.newcomers.begin(), state.newcomers.end(),
                                       [&newest](const State::Newcomer& newcomer) { return newcomer.client == newest; });
  if (state.newcomers.size() > newcomers_waiting_most ||
      static_cast<std::size_t>(of_client) > newcomers_waiting_per_client(state.options)) {
    beast::error_code ignored;
    state.newcomers.back().socket.close(ignored);
    state.newcomers.pop_back();
  }
}

void accept_next(State& state) {
  auto& loop = *state.loops[state.next_loop++ % state.loops.size()];
  state.acceptor->async_accept(loop.get_executor(), [&state](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors or memory: make room as a full server does (the process's
      // descriptor limit may sit below the connection cap), wait a moment rather than
      // spin, and go on.
      if (ec == asio::error::no_descriptors || ec == asio::error::no_memory ||
          ec == asio::error::no_buffer_space) {
        evict_stalled(state);
      }
      state.accept_pause->expires_after(std::chrono::milliseconds(50));
      state.accept_pause->async_wait([&state](beast::error_code) { accept_next(state); });
      return;
    }
    beast::error_code failed;
    const auto peer = socket.remote_endpoint(failed);
    if (failed) {
      socket.close(failed);
      return accept_next(state);
    }
    admit_or_wait(state, std::move(socket), client_key(peer.address()));
    accept_next(state);
  });
}

// Binds the state's listening socket; the bound port.
Result<int> listen(State& state) {
  const Options& options = state.options;
  beast::error_code ec;
  state.tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                        asio::ssl::context::no_sslv3 | asio::ssl::context::single_dh_use);
  SSL_CTX_set_min_proto_version(state.tls.native_handle(), TLS1_2_VERSION);
  // Idle connections give their TLS buffers back.
  SSL_CTX_set_mode(state.tls.native_handle(), SSL_MODE_RELEASE_BUFFERS);
  state.tls.use_certificate_chain_file(options.certificate_file, ec);
  if (!ec) state.tls.use_private_key_file(options.key_file, asio::ssl::context::pem, ec);
  if (ec) {
    return fail("the TLS certificate or key could not be loaded (" + options.certificate_file + ", " +
                options.key_file + ")");
  }
  const auto address = asio::ip::make_address(options.address, ec);
  if (ec || options.port < 0 || options.port > 65535) return fail(options.name + " could not listen on " + options.address);
  const tcp::endpoint endpoint(address, static_cast<std::uint16_t>(options.port));
  tcp::acceptor& acceptor = *state.acceptor;
  acceptor.open(endpoint.protocol(), ec);
  // The address may be bound again at once after a restart, but it is never shared
  // with a server still listening there (no SO_REUSEPORT): a second service on a
  // taken port fails instead of silently taking part of the first one's connections.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(options.name + " could not listen on " + options.address);
  return static_cast<int>(acceptor.local_endpoint().port());
}

}  // namespace

Server::Server(Handler handler, ErrorAnswer error_answer)
    : handler_([handler = std::move(handler), error_answer](Request request, Respond respond) {
        Answer answer;
        try {
          answer = handler(request);
        } catch (...) {
          answer = error_answer(500);
        }
        respond(std::move(answer));
      }),
      error_answer_(std::move(error_answer)) {}

Server::Server(DeferredHandler handler, ErrorAnswer error_answer)
    : handler_(std::move(handler)), error_answer_(std::move(error_answer)) {}

Server::~Server() { stop(); }

// A common default of 1,024 descriptors would run out before the connection cap is
// reached; the hard limit is the process's to take.
static void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

Result<int> Server::start(const Options& options) {
  std::lock_guard lock(mutex_);
  if (state_) return fail(options.name + " is already running");
  raise_descriptor_limit();
  auto state = std::make_unique<detail::ServerState>(handler_, error_answer_, options);
  auto port = listen(*state);
  if (!port) return port;
  accept_next(*state);
  for (auto& loop : state->loops) state->threads.emplace_back([io = loop.get()] { io->run(); });
  state_ = std::move(state);
  stopped_ = false;
  return port;
}

Status Server::run(const Options& options) {
  {
    std::lock_guard lock(mutex_);
    if (stop_asked_) return {};
  }
  TAVORIN_CHECK(start(options));
  std::unique_lock lock(mutex_);
  stopped_changed_.wait(lock, [this] { return stopped_; });
  return {};
}

void Server::stop() {
  std::unique_ptr<detail::ServerState> state;
  {
    std::lock_guard lock(mutex_);
    stop_asked_ = true;
    state = std::move(state_);
  }
  if (state) {
    state->work.clear();
    for (auto& loop : state->loops) loop->stop();
    for (auto& thread : state->threads) thread.join();
    state.reset();
  }
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  stopped_changed_.notify_all();
}

std::size_t Server::connections() const {
  std::lock_guard lock(mutex_);
  return state_ ? state_->open.load() : 0;
}

}  // namespace tavorin::https
