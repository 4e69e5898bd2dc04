#include "servers/https/server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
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

struct Hello {
  TestCa ca;
  https::Server server{[](const https::Request& request) {
                         https::Answer answer;
                         answer.text = "hello " + request.path;
                         return answer;
                       },
                       [](int status) {
                         https::Answer answer;
                         answer.status = status;
                         return answer;
                       }};
  int port = 0;

  explicit Hello(https::Options options) {
    options.certificate_file = ca.certificate_file;
    options.key_file = ca.key_file;
    auto started = server.start(options);
    if (!started) throw std::runtime_error(started.error());
    port = *started;
  }
};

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

}  // namespace
}  // namespace tavorin::testing
