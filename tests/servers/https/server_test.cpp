#include "servers/https/server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <openssl/ssl.h>

#include "held_connections.hpp"
#include "tls_fixture.hpp"

namespace tavorin::testing {
namespace {

using namespace std::chrono_literals;

// Whether the server closed the connection within `limit` (it reads end of file).
bool closed_within(int fd, std::chrono::milliseconds limit) {
  pollfd wait{fd, POLLIN, 0};
  if (::poll(&wait, 1, static_cast<int>(limit.count())) <= 0) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

int connected(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

std::string patterned(std::size_t n) {
  std::string text(n, ' ');
  for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 23);
  return text;
}

constexpr std::size_t download_bytes = 100'000;
// More than a stalled connection's buffers take in, so an unread download of it stops.
constexpr std::size_t big_download_bytes = 4 * 1024 * 1024;

// A server whose "/bytes/N" answers N bytes of text (letters in a running pattern, so a
// piece lost or sent twice shows), whose "/download" sends a file of
// `download_bytes`, whose "/big" sends one of `big_download_bytes`, and whose other
// paths answer "hello " and the path.
struct Hello {
  TestCa ca;
  std::filesystem::path download = ca.folder.path() / "download.bin";
  std::filesystem::path big = ca.folder.path() / "big.bin";
  https::Server server{[this](const https::Request& request) { return answer(request); },
                       [](int status) {
                         https::Answer answer;
                         answer.status = status;
                         return answer;
                       }};
  int port = 0;

  explicit Hello(https::Options options) {
    std::ofstream(download, std::ios::binary) << patterned(download_bytes);
    std::ofstream(big, std::ios::binary) << patterned(big_download_bytes);
    options.certificate_file = ca.certificate_file;
    options.key_file = ca.key_file;
    auto started = server.start(options);
    if (!started) throw std::runtime_error(started.error());
    port = *started;
  }

  https::Answer answer(const https::Request& request) const {
    https::Answer answer;
    if (request.path.starts_with("/bytes/")) {
      answer.text = patterned(std::stoul(request.path.substr(7)));
    } else if (request.path == "/download") {
      answer.file = std::make_shared<const https::OpenFile>(::open(download.c_str(), O_RDONLY | O_CLOEXEC));
      answer.pieces.push_back({"", 0, download_bytes});
    } else if (request.path == "/big") {
      answer.file = std::make_shared<const https::OpenFile>(::open(big.c_str(), O_RDONLY | O_CLOEXEC));
      answer.pieces.push_back({"", 0, big_download_bytes});
    } else {
      answer.text = "hello " + request.path;
    }
    return answer;
  }
};

// A TLS client without certificate checks that writes raw bytes and reads until the
// server closes or five seconds pass.
class RawTls {
 public:
  explicit RawTls(int port) : RawTls(Socket{connected(port)}) {}
  // Over a connection already made (its socket is the client's from now on).
  struct Socket {
    int fd;
  };
  explicit RawTls(Socket socket) : context_(SSL_CTX_new(TLS_client_method())), tls_(SSL_new(context_)), fd_(socket.fd) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    timeval limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL_set_fd(tls_, fd_);
    handshaken_ = SSL_connect(tls_) == 1;
  }
  ~RawTls() {
    SSL_free(tls_);
    SSL_CTX_free(context_);
    ::close(fd_);
  }
  RawTls(const RawTls&) = delete;
  RawTls& operator=(const RawTls&) = delete;

  bool handshaken() const { return handshaken_; }
  bool write(const std::string& bytes) {
    return SSL_write(tls_, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
  }
  std::string read_to_end() {
    std::string got;
    char bytes[16 * 1024];
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      const int n = SSL_read(tls_, bytes, sizeof bytes);
      if (n <= 0) break;
      got.append(bytes, static_cast<std::size_t>(n));
    }
    return got;
  }
  // Whether the server closes the connection before sending anything (a read that
  // waits past the five seconds reads -1, not the 0 of a close).
  bool closes_unanswered() {
    char byte;
    return SSL_read(tls_, &byte, 1) == 0;
  }

 private:
  SSL_CTX* context_;
  SSL* tls_;
  int fd_;
  bool handshaken_ = false;
};

// One answer taken off the front of a raw stream: its status line, and its body as
// long as its Content-Length says; nothing when the stream holds no whole answer.
struct RawAnswer {
  std::string status_line;
  std::string body;
};
std::optional<RawAnswer> take_answer(std::string& stream) {
  const auto head_end = stream.find("\r\n\r\n");
  if (head_end == std::string::npos) return std::nullopt;
  const std::string head = stream.substr(0, head_end + 2);
  const auto length_at = head.find("Content-Length: ");
  if (length_at == std::string::npos) return std::nullopt;
  const std::size_t length = std::stoul(head.substr(length_at + 16));
  if (stream.size() < head_end + 4 + length) return std::nullopt;
  RawAnswer answer{head.substr(0, head.find("\r\n")), stream.substr(head_end + 4, length)};
  stream.erase(0, head_end + 4 + length);
  return answer;
}

// The length of an answer's head at the start of `stream` (its status line and header
// lines with the blank line after them); the whole stream while it holds no whole head.
std::size_t answer_head_bytes(const std::string& stream) {
  const auto end = stream.find("\r\n\r\n");
  return end == std::string::npos ? stream.size() : end + 4;
}

// Answers longer than one TLS record (16 KiB) arrive whole, with exactly as many bytes
// as their length says.
TEST(HttpsServer, LongAnswersArriveWhole) {
  Hello hello(https::Options{});
  httplib::SSLClient client("127.0.0.1", hello.port);
  client.set_ca_cert_path(hello.ca.ca_file.c_str());
  client.enable_server_certificate_verification(true);
  client.set_read_timeout(5, 0);
  for (std::size_t length : {std::size_t{1}, std::size_t{16 * 1024 - 1}, std::size_t{16 * 1024}, std::size_t{16 * 1024 + 1},
                             std::size_t{1024 * 1024}}) {
    auto answer = client.Get(("/bytes/" + std::to_string(length)).c_str());
    ASSERT_TRUE(answer) << length << ": " << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 200) << length;
    EXPECT_EQ(answer->body.size(), length);
    EXPECT_TRUE(answer->body == patterned(length)) << length;
  }
}

// Two requests sent at once: the second answer follows the whole of the long first one,
// so the client never reads one as part of the other.
TEST(HttpsServer, APipelinedRequestAfterALongAnswerIsAnsweredInTurn) {
  Hello hello(https::Options{});
  RawTls raw(hello.port);
  ASSERT_TRUE(raw.handshaken());
  ASSERT_TRUE(raw.write("GET /bytes/40000 HTTP/1.1\r\nHost: x\r\n\r\n"
                        "GET /second HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  std::string stream = raw.read_to_end();
  auto first = take_answer(stream);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status_line, "HTTP/1.1 200 OK");
  EXPECT_TRUE(first->body == patterned(40000));
  auto second = take_answer(stream);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(second->body, "hello /second");
  EXPECT_EQ(stream, "");
}

// A server whose handler answers "/now" at once and hands every other request's way
// back to the test, which answers it later from a thread of its own, or drops it.
struct Deferred {
  TestCa ca;
  https::Server server{[this](https::Request request, https::Respond respond) {
                         if (request.path == "/now") {
                           https::Answer answer;
                           answer.text = "at once";
                           return respond(std::move(answer));
                         }
                         std::lock_guard lock(mutex);
                         held.emplace(request.path, std::make_unique<https::Respond>(std::move(respond)));
                         taken.notify_all();
                       },
                       [](int status) {
                         https::Answer answer;
                         answer.status = status;
                         return answer;
                       }};
  std::mutex mutex;
  std::condition_variable taken;
  std::map<std::string, std::unique_ptr<https::Respond>> held;
  int port = 0;

  Deferred() {
    https::Options options;
    options.certificate_file = ca.certificate_file;
    options.key_file = ca.key_file;
    port = *server.start(options);
  }
  // The ways back go before the server stops.
  ~Deferred() {
    {
      std::lock_guard lock(mutex);
      held.clear();
    }
    server.stop();
  }

  // Waits (bounded) until the handler holds `count` ways back.
  bool await_held(std::size_t count) {
    std::unique_lock lock(mutex);
    return taken.wait_for(lock, 10s, [&] { return held.size() == count; });
  }
};

// A handler may answer later, from a thread of its own: the answer reaches the
// connection its request came on, and the network threads answer other requests
// meanwhile. A way back dropped without an answer closes its connection rather than
// leave the client waiting.
TEST(HttpsServer, AnswersMadeOnAnotherThreadReachTheirConnections) {
  Deferred deferred;
  RawTls later(deferred.port);
  RawTls never(deferred.port);
  ASSERT_TRUE(later.handshaken() && never.handshaken());
  ASSERT_TRUE(later.write("GET /later HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  ASSERT_TRUE(never.write("GET /never HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  ASSERT_TRUE(deferred.await_held(2));
  RawTls now(deferred.port);
  ASSERT_TRUE(now.write("GET /now HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  std::string answered = now.read_to_end();
  auto at_once = take_answer(answered);
  ASSERT_TRUE(at_once);
  EXPECT_EQ(at_once->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(at_once->body, "at once");
  std::thread([&] {
    std::lock_guard lock(deferred.mutex);
    https::Answer answer;
    answer.text = "later";
    (*deferred.held.at("/later"))(std::move(answer));
    deferred.held.erase("/never");
  }).join();
  std::string stream = later.read_to_end();
  auto late = take_answer(stream);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->body, "later");
  EXPECT_TRUE(never.closes_unanswered());
}

TEST(HttpsServer, ClosesAConnectionThatSendsNothingAtTheHandshakeDeadline) {
  https::Options options;
  options.handshake_time = 200ms;
  Hello hello(options);
  const int silent = connected(hello.port);
  EXPECT_TRUE(closed_within(silent, 5s));
  ::close(silent);
  EXPECT_TRUE(answered_within(hello.port, hello.ca.ca_file, "/x", 200, 2s));
}

TEST(HttpsServer, ClosesAHeaderThatNeverEnds) {
  https::Options options;
  options.header_time = 300ms;
  Hello hello(options);
  // A TLS client that sends the first line of a request and then waits.
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL* tls = SSL_new(context);
  const int fd = connected(hello.port);
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  SSL_set_fd(tls, fd);
  ASSERT_EQ(SSL_connect(tls), 1);
  const std::string line = "GET /x HTTP/1.1\r\n";
  ASSERT_EQ(SSL_write(tls, line.data(), static_cast<int>(line.size())), static_cast<int>(line.size()));
  const auto began = std::chrono::steady_clock::now();
  char byte;
  EXPECT_LE(SSL_read(tls, &byte, 1), 0);  // closed, no answer
  EXPECT_LT(std::chrono::steady_clock::now() - began, 4s);
  SSL_free(tls);
  SSL_CTX_free(context);
  ::close(fd);
  EXPECT_TRUE(answered_within(hello.port, hello.ca.ca_file, "/x", 200, 2s));
}

// After refusing a request the server reads and drops what still comes, for a moment:
// a client that keeps trickling bytes must not keep the connection past it.
TEST(HttpsServer, ARefusedClientTricklingBytesIsClosedAfterTheDrain) {
  ::signal(SIGPIPE, SIG_IGN);  // the last bytes may meet a closed socket
  Hello hello(https::Options{});
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL* tls = SSL_new(context);
  const int fd = connected(hello.port);
  SSL_set_fd(tls, fd);
  ASSERT_EQ(SSL_connect(tls), 1);
  const std::string broken = "NOT A REQUEST\r\n\r\n";
  ASSERT_EQ(SSL_write(tls, broken.data(), static_cast<int>(broken.size())), static_cast<int>(broken.size()));
  const auto began = std::chrono::steady_clock::now();
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() - began < 8s) {
    SSL_write(tls, "x", 1);
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, 300) <= 0) continue;
    char bytes[4096];
    while (SSL_pending(tls) > 0 || ::poll(&wait, 1, 0) > 0) {
      if (SSL_read(tls, bytes, sizeof bytes) <= 0) {
        closed = true;
        break;
      }
    }
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 4s);
  SSL_free(tls);
  SSL_CTX_free(context);
  ::close(fd);
}

// At its cap the server keeps the newest connections: each new one closes the one that
// has waited longest, so a new client is answered however many wait.
TEST(HttpsServer, AtItsCapNewConnectionsReplaceTheLongestWaiting) {
  https::Options options;
  options.max_connections = 4;
  Hello hello(options);
  std::vector<int> sockets;
  for (int i = 0; i < 10; ++i) {
    sockets.push_back(connected(hello.port));
    // In order: each is accepted before the next arrives.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (hello.server.connections() < std::min<std::size_t>(i + 1, 4) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
  }
  for (std::size_t i = 0; i < sockets.size(); ++i) EXPECT_EQ(closed_within(sockets[i], 1s), i < 6) << i;
  EXPECT_LE(hello.server.connections(), 4u);
  EXPECT_TRUE(answered_within(hello.port, hello.ca.ca_file, "/x", 200, 2s));
  for (int fd : sockets) ::close(fd);
}

// One client at its share of connections makes room from its own: the ones that have
// waited longest go, newcomers from elsewhere are not touched and are answered.
TEST(HttpsServer, OneClientHoldsNoMoreThanItsShareOfConnections) {
  Hello hello(https::Options{});
  const std::size_t share = https::Options{}.max_connections_per_client;
  HeldConnections other("127.0.0.3");
  other.idle(hello.port, 4);
  const auto settled = [&](std::size_t open) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (hello.server.connections() != open && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    return hello.server.connections() == open;
  };
  ASSERT_TRUE(settled(4));
  std::vector<int> sockets;
  for (std::size_t i = 0; i < share + 8; ++i) {
    sockets.push_back(socket_from("127.0.0.2", hello.port));
    // In order: each is accepted before the next arrives.
    ASSERT_TRUE(settled(4 + std::min(i + 1, share))) << i;
  }
  for (std::size_t i = 0; i < 8; ++i) EXPECT_TRUE(closed_within(sockets[i], 2s)) << i;
  ASSERT_TRUE(settled(4 + share));
  for (std::size_t i = 8; i < sockets.size(); ++i) EXPECT_FALSE(closed_within(sockets[i], 0ms)) << i;
  EXPECT_TRUE(answered_within(hello.port, hello.ca.ca_file, "/x", 200, 2s, "127.0.0.4"));
  for (int fd : sockets) ::close(fd);
}

// Downloads past one client's share are refused at once, while other clients still
// download; the share is free again once its downloads end.
TEST(HttpsServer, DownloadsPastOneClientsShareAreRefused) {
  https::Options options;
  options.bytes_per_second = 1'000;  // each download lasts 100 s
  Hello hello(options);
  const int share = static_cast<int>(options.max_downloads_per_client);
  auto held = std::make_unique<HeldConnections>("127.0.0.2");
  held->downloads(hello.port, hello.ca.ca_file, "/download", share + 4);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (held->answered(200) + held->answered(429) < share + 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(held->answered(200), share);
  EXPECT_EQ(held->answered(429), 4);

  HeldConnections other("127.0.0.3");
  other.downloads(hello.port, hello.ca.ca_file, "/download", 1);
  const auto other_deadline = std::chrono::steady_clock::now() + 5s;
  while (other.answered(200) == 0 && std::chrono::steady_clock::now() < other_deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(other.answered(200), 1);

  held.reset();  // its downloads end, and the server sees them go
  const auto gone_deadline = std::chrono::steady_clock::now() + 5s;
  while (hello.server.connections() != 1 && std::chrono::steady_clock::now() < gone_deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(hello.server.connections(), 1u);
  HeldConnections again("127.0.0.2");
  again.downloads(hello.port, hello.ca.ca_file, "/download", 1);
  const auto again_deadline = std::chrono::steady_clock::now() + 5s;
  while (again.answered(200) + again.answered(429) == 0 && std::chrono::steady_clock::now() < again_deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(again.answered(200), 1);
}

// One client asking for more downloads than the server has connections, and reading
// none of them, leaves room for everyone else: a client from another address is
// answered within a second, every time.
TEST(HttpsServer, OneClientDownloadingWithoutReadingLeavesRoomForOthers) {
  https::Options options;
  options.max_connections = 64;
  options.bytes_per_second = 1'000;
  options.write_time = 60s;
  Hello hello(options);
  HeldConnections held("127.0.0.2");
  held.stalled_requests(hello.port, "GET /download HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 100);
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(answered_within(hello.port, hello.ca.ca_file, "/x", 200, 1s, "127.0.0." + std::to_string(3 + i % 4))) << i;
  }
}

// Many clients together fill the server with downloads they never read, eight each
// (the most one client may hold): a client from another address is still answered,
// in the place of a download that has stopped moving. The stall time is short here, so
// the test is quick; the benchmark measures how soon at the running values.
TEST(HttpsServer, ManyClientsHoldingUnreadDownloadsLeaveRoomForANewcomer) {
  https::Options options;
  options.stall_time = 100ms;
  // The minimum rate does not free the server meanwhile, however long the crowd takes
  // to arrive on a loaded machine: only the cap's own rule makes room.
  options.rate_grace = 60s;
  Hello hello(options);
  const int per_client = static_cast<int>(options.max_downloads_per_client);
  std::vector<std::unique_ptr<HeldConnections>> held;
  for (int i = 0; i < 130; ++i) held.push_back(std::make_unique<HeldConnections>("127.1.0." + std::to_string(i + 1), 4096));
  // The clients arrive together, as a crowd does.
  std::atomic<int> asked = 0;
  std::vector<std::thread> arriving;
  for (int t = 0; t < 10; ++t) {
    arriving.emplace_back([&, t] {
      for (std::size_t i = t; i < held.size(); i += 10) {
        asked += held[i]->stalled_requests(hello.port, "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", per_client,
                                           "HTTP/1.1 200");
      }
    });
  }
  for (auto& thread : arriving) thread.join();
  EXPECT_GE(asked.load(), static_cast<int>(options.max_connections));
  EXPECT_EQ(hello.server.connections(), options.max_connections);
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(answered_within(hello.port, hello.ca.ca_file, "/x", 200, 10s, "127.2.0." + std::to_string(i + 1))) << i;
  }
}

// Many clients together fill the server with request bodies that stop after a byte:
// a client from another address is still answered.
TEST(HttpsServer, ManyClientsSendingSlowBodiesLeaveRoomForANewcomer) {
  https::Options options;
  options.stall_time = 100ms;
  options.body_max_bytes = 64 * 1024;
  // Neither the body's deadline nor the minimum rate frees the server meanwhile, however
  // long the crowd takes to arrive on a loaded machine.
  options.body_time = 60s;
  options.rate_grace = 60s;
  Hello hello(options);
  const std::string upload = "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 60000\r\n\r\nx";
  std::vector<std::unique_ptr<HeldConnections>> held;
  for (int i = 0; i < 40; ++i) {
    held.push_back(std::make_unique<HeldConnections>("127.1.1." + std::to_string(i + 1)));
    held.back()->stalled_requests(hello.port, upload, 26);
  }
  // A newcomer is counted as it is admitted, a moment before the stalled connection
  // that makes room for it has gone: the count is waited for until it stands at the cap.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (hello.server.connections() != options.max_connections && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(hello.server.connections(), options.max_connections);
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(answered_within(hello.port, hello.ca.ca_file, "/x", 200, 10s, "127.2.1." + std::to_string(i + 1))) << i;
  }
}

// At a full server one client's newcomers wait in no more than its share of the
// places for newcomers: a newcomer from another address still finds one, and is
// served once room comes.
TEST(HttpsServer, OneClientWaitsInNoMoreThanItsShareOfTheNewcomersPlaces) {
  https::Options options;
  options.max_connections = 8;
  options.max_connections_per_client = 2;
  options.stall_time = 10s;          // how long a newcomer waits for room
  options.bytes_per_second = 1'000;  // the downloads filling the server always move
  Hello hello(options);
  std::vector<std::unique_ptr<HeldConnections>> holders;
  for (int i = 0; i < 4; ++i) {
    holders.push_back(std::make_unique<HeldConnections>("127.0.4." + std::to_string(i + 1)));
    holders.back()->downloads(hello.port, hello.ca.ca_file, "/download", 2);
  }
  const auto answered = [&] {
    int count = 0;
    for (auto& holder : holders) count += holder->answered(200);
    return count;
  };
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (answered() < 8 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(answered(), 8);
  // More newcomers from one address than may wait at all; the last is closed at once,
  // so the server has taken them all in.
  std::vector<int> crowd;
  for (int i = 0; i < 300; ++i) crowd.push_back(socket_from("127.0.0.2", hello.port));
  ASSERT_TRUE(closed_within(crowd.back(), 5s));
  const int newcomer = socket_from("127.0.0.3", hello.port);
  EXPECT_FALSE(closed_within(newcomer, 1s)) << "no place was left to wait in";
  holders.clear();  // room comes
  RawTls client(RawTls::Socket{newcomer});
  ASSERT_TRUE(client.handshaken());
  ASSERT_TRUE(client.write("GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  std::string stream = client.read_to_end();
  auto answer = take_answer(stream);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "hello /x");
  for (int fd : crowd) ::close(fd);
}

// A full server never takes the place of a download its client reads at a fair rate,
// even with megabytes of it still in the kernel's buffers: newcomers meanwhile wait for
// room and are closed, and one is answered once the download has gone. The times are
// generous, so a slow machine reading slowly still reads at a fair rate.
TEST(HttpsServer, ADownloadMovingAtAFairRateKeepsItsPlaceAtTheCap) {
  https::Options options;
  options.max_connections = 1;
  options.stall_time = 5s;
  Hello hello(options);
  std::atomic<bool> started = false;
  std::atomic<bool> done = false;
  std::size_t received = 0;
  std::thread downloader([&] {
    httplib::SSLClient client("127.0.0.1", hello.port);
    client.set_interface("127.0.0.2");
    client.set_ca_cert_path(hello.ca.ca_file.c_str());
    client.enable_server_certificate_verification(true);
    client.set_read_timeout(60, 0);
    // A couple of megabytes a second: a few seconds for the file, some of it taken
    // every few milliseconds.
    client.Get(
        "/big",
        [&](const httplib::Response&) {
          started = true;
          return true;
        },
        [&](const char*, size_t length) {
          received += length;
          std::this_thread::sleep_for(2ms);
          return true;
        });
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!started && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(started);
  // Newcomers while the download goes on, each until it is closed or the download ends
  // (then it may be served).
  while (!done) {
    const int newcomer = connected(hello.port);
    const auto wait_deadline = std::chrono::steady_clock::now() + 60s;
    while (!done && !closed_within(newcomer, 50ms) && std::chrono::steady_clock::now() < wait_deadline) {
    }
    ::close(newcomer);
  }
  downloader.join();
  EXPECT_EQ(received, big_download_bytes) << "the download was cut to make room";
  EXPECT_TRUE(answered_within(hello.port, hello.ca.ca_file, "/x", 200, 30s, "127.0.0.3"));
}

// A full server where no connection may go yet keeps each newcomer at most the stall
// time, and newcomers wait together, none behind another: all are closed soon, long
// before the handshake time, and the connection holding the server keeps its place.
TEST(HttpsServer, NewcomersToAFullServerWaitTogetherForAtMostTheStallTime) {
  https::Options options;
  options.max_connections = 1;
  options.stall_time = 200ms;
  options.bytes_per_second = 1'000;  // the download lasts 100 s and always moves
  Hello hello(options);
  HeldConnections held("127.0.0.2");
  held.downloads(hello.port, hello.ca.ca_file, "/download", 1);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (held.answered(200) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(held.answered(200), 1);
  std::vector<int> newcomers;
  for (int i = 0; i < 3; ++i) newcomers.push_back(connected(hello.port));
  for (std::size_t i = 0; i < newcomers.size(); ++i) EXPECT_TRUE(closed_within(newcomers[i], 3s)) << i;
  EXPECT_EQ(hello.server.connections(), 1u);
  for (int fd : newcomers) ::close(fd);
}

// A body that stops coming is closed once it falls below the minimum rate after the
// grace, long before the body time.
TEST(HttpsServer, ABodyBelowTheMinimumRateIsClosedAfterTheGrace) {
  https::Options options;
  options.body_max_bytes = 64 * 1024;
  options.body_time = 60s;
  options.rate_grace = 200ms;
  Hello hello(options);
  RawTls client(hello.port);
  ASSERT_TRUE(client.handshaken());
  ASSERT_TRUE(client.write("POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 60000\r\n\r\nx"));
  EXPECT_TRUE(client.closes_unanswered());
}

// The server's own pace is no stall of its client's: a download paced far below the
// minimum rate arrives whole.
TEST(HttpsServer, ADownloadPacedBelowTheMinimumRateArrivesWhole) {
  https::Options options;
  options.bytes_per_second = 50'000;  // the download lasts two seconds
  options.min_bytes_per_second = 1'000'000;
  options.rate_grace = 100ms;
  options.stall_time = 100ms;
  Hello hello(options);
  httplib::SSLClient client("127.0.0.1", hello.port);
  client.set_ca_cert_path(hello.ca.ca_file.c_str());
  client.enable_server_certificate_verification(true);
  client.set_read_timeout(30, 0);
  auto answer = client.Get("/download");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, patterned(download_bytes));
}

// An answer is held to the minimum rate as a whole, from its start. A client reading
// steadily above it keeps its answer however its reads fall on the server's writes
// (over loopback its window opens in steps and a write is woken only once the kernel's
// queue has half drained, so one write may take far longer than its bytes at the
// minimum rate), and gets it whole; one reading below it is closed once it has fallen
// behind, never before the grace and not long after, also one that lets each write
// through within the grace. Each reader has a server of its own, and all read at once.
TEST(HttpsServer, AnAnswerIsHeldToTheMinimumRateAsAWhole) {
  struct Case {
    const char* reader;
    std::uint64_t bytes_per_second;
    std::uint64_t min_bytes_per_second;
    int receive_buffer_bytes;  // 0: the system's own
    bool kept;
  };
  const Case cases[] = {
      {"steadily above the minimum", 1'500, 1'024, 0, true},
      {"steadily below the minimum", 300, 1'024, 4096, false},
      // Every write leaves within the grace, at under a third of the minimum.
      {"each write within the grace", 10'000, 32 * 1024, 4096, false},
  };
  const auto kept_for = 30s;
  const auto closed_within = 25s;
  struct Outcome {
    bool asked = false;
    bool open = false;  // after `kept_for`, or once the server dropped it
    std::chrono::duration<double> closed_after{};
    std::string body;
  };
  std::vector<Outcome> outcomes(std::size(cases));
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    readers.emplace_back([&, i] {
      const Case& c = cases[i];
      Outcome& outcome = outcomes[i];
      https::Options options;
      options.min_bytes_per_second = c.min_bytes_per_second;
      Hello hello(options);
      const auto began = std::chrono::steady_clock::now();
      PacedReader reader(hello.port, "127.0.0.2", c.receive_buffer_bytes, "/big");
      outcome.asked = reader.asked();
      if (!outcome.asked) return;
      const auto dropped = [&] { return hello.server.connections() == 0; };
      if (!c.kept) {
        reader.take(c.bytes_per_second, closed_within, dropped);
        outcome.closed_after = std::chrono::steady_clock::now() - began;
        // The reset may reach the reader a moment before the server has let go.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!dropped() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        outcome.open = !dropped();
        return;
      }
      outcome.open = reader.take(c.bytes_per_second, kept_for, dropped) && !dropped();
      // Then the rest as fast as it comes.
      const auto body_bytes = [&] { return reader.received().size() - answer_head_bytes(reader.received()); };
      reader.take(0, 30s, [&] { return body_bytes() >= big_download_bytes; });
      outcome.body = reader.received().substr(answer_head_bytes(reader.received()));
    });
  }
  for (auto& thread : readers) thread.join();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Outcome& outcome = outcomes[i];
    ASSERT_TRUE(outcome.asked) << c.reader;
    EXPECT_EQ(outcome.open, c.kept) << c.reader;
    if (c.kept) {
      EXPECT_TRUE(outcome.body == patterned(big_download_bytes)) << c.reader << ": " << outcome.body.size() << " bytes";
    } else {
      // Never before the grace; and at the latest once the most it can have taken, what
      // it read at its pace and what its kernel holds for it (less than twice the buffer
      // it asked for, which Linux doubles for its own bookkeeping), falls behind the
      // minimum over the time past the grace. A loaded machine may run the server's
      // check, and the reader's look at the socket, a little late.
      const std::chrono::duration<double> grace = https::Options{}.rate_grace;
      const double minimum = static_cast<double>(c.min_bytes_per_second);
      const double held_bytes = 2.0 * c.receive_buffer_bytes;
      const auto latest = (grace + std::chrono::duration<double>(held_bytes / minimum)) /
                          (1.0 - static_cast<double>(c.bytes_per_second) / minimum);
      const auto late_on_a_loaded_machine = 2s;
      EXPECT_GE(outcome.closed_after, grace) << c.reader;
      EXPECT_LT(outcome.closed_after, latest + late_on_a_loaded_machine)
          << c.reader << ": closed after " << outcome.closed_after.count() << " s";
    }
  }
}

// An IPv6 host is commonly given a whole /64: all of it counts as one client.
TEST(HttpsServer, ClientsAreIPv4AddressesAndIPv6Networks) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.2", "127.0.0.2"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
  };
  for (const auto& [address, client] : cases) EXPECT_EQ(https::client_of(address), client) << address;
}

}  // namespace
}  // namespace tavorin::testing
