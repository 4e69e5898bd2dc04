#pragma once
// Clients that hold a loopback server's connections without being served: TCP
// connections that never send a byte, TLS handshakes that stop after their first
// bytes, downloads of a paced answer, and requests that are sent and then left (a
// download never read, an upload that never comes); a client that takes its answer at
// a steady pace of its own; and an ordinary client that must still be answered in
// time. Each comes from a loopback address of the test's choosing (any 127.x.y.z), so
// a test can play several clients at once.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <openssl/ssl.h>

namespace tavorin::testing {

// A TCP socket from `source` (a loopback address) to the server's `port` on 127.0.0.1,
// connecting without blocking; -1 when no socket could be made. With
// `receive_buffer_bytes`, the socket takes in no more than about that much unread: a
// download it never reads then stalls the server's writes after a few kilobytes,
// rather than after the megabytes loopback takes in by default.
inline int socket_from(const std::string& source, int port, int receive_buffer_bytes = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receive_buffer_bytes > 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer_bytes, sizeof receive_buffer_bytes);
  }
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    ::close(fd);
    return -1;
  }
  (void)::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
  return fd;
}

// A server may close a client's connection under its write (one past the client's
// share, a deadline): the write then fails, as it should, instead of a broken-pipe
// signal ending the test. TLS writes go through plain socket writes, which raise it.
inline void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

class HeldConnections {
 public:
  explicit HeldConnections(std::string source = "127.0.0.1", int receive_buffer_bytes = 0)
      : source_(std::move(source)), receive_buffer_bytes_(receive_buffer_bytes) {
    ignore_broken_pipes();
  }
  ~HeldConnections() {
    stop_ = true;
    for (auto& thread : downloads_) thread.join();
    for (int fd : sockets_) ::close(fd);
    if (tls_) SSL_CTX_free(tls_);
  }
  HeldConnections(const HeldConnections&) = delete;
  HeldConnections& operator=(const HeldConnections&) = delete;

  // Connections that send nothing.
  void idle(int port, int count) {
    for (int i = 0; i < count; ++i) connect_to(port);
  }

  // Connections that send the first bytes of a TLS record and then nothing.
  void slow_handshakes(int port, int count) {
    static constexpr unsigned char record_start[] = {0x16, 0x03, 0x01, 0x02};
    for (int i = 0; i < count; ++i) {
      const int fd = connect_to(port);
      if (fd >= 0) (void)!::send(fd, record_start, sizeof record_start, MSG_NOSIGNAL);
    }
  }

  // Downloads of `path` that read whatever the server sends, until the holder goes.
  // The status each was answered is kept (`answered`).
  void downloads(int port, const std::string& ca_file, const std::string& path, int count) {
    for (int i = 0; i < count; ++i) {
      downloads_.emplace_back([this, port, ca_file, path] {
        httplib::SSLClient client("127.0.0.1", port);
        client.set_interface(source_);
        client.set_ca_cert_path(ca_file.c_str());
        client.enable_server_certificate_verification(true);
        client.set_read_timeout(30, 0);
        client.Get(
            path.c_str(),
            [this](const httplib::Response& answer) {
              std::lock_guard lock(statuses_mutex_);
              ++statuses_[answer.status];
              return true;
            },
            [this](const char*, size_t) { return !stop_.load(); });
      });
    }
  }

  // How many of the downloads have been answered `status` so far.
  int answered(int status) {
    std::lock_guard lock(statuses_mutex_);
    return statuses_[status];
  }

  // Requests sent whole (`request`, header and what body there is) after a whole TLS
  // handshake, and then left: a download that is never read, an upload whose promised
  // body never comes. A connection the server closes during its handshake sends
  // nothing. With `awaited`, each first reads (two seconds at most) the start of the
  // server's answer and counts only when it is that text, so the next comes after the
  // server has taken the request in. The number of requests sent (and answered so).
  int stalled_requests(int port, const std::string& request, int count, const std::string& awaited = {}) {
    if (!tls_) tls_ = SSL_CTX_new(TLS_client_method());
    int asked = 0;
    for (int i = 0; i < count; ++i) {
      const int fd = connect_to(port);
      if (fd < 0) continue;
      // Blocking from here, with a deadline on each wait.
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      timeval limit{2, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      SSL* tls = SSL_new(tls_);
      SSL_set_fd(tls, fd);
      if (SSL_connect(tls) == 1 &&
          SSL_write(tls, request.data(), static_cast<int>(request.size())) == static_cast<int>(request.size())) {
        std::string answer;
        char bytes[256];
        while (answer.size() < awaited.size()) {
          const int got = SSL_read(tls, bytes, static_cast<int>(std::min(sizeof bytes, awaited.size() - answer.size())));
          if (got <= 0) break;
          answer.append(bytes, static_cast<std::size_t>(got));
        }
        if (answer == awaited) ++asked;
      }
      // The socket stays open (the TLS object never closes it); its state goes.
      SSL_free(tls);
    }
    return asked;
  }

 private:
  // A connection made without waiting past a second: a server whose queue is full
  // leaves it pending, which holds nothing here.
  int connect_to(int port) {
    const int fd = socket_from(source_, port, receive_buffer_bytes_);
    if (fd < 0) return -1;
    pollfd wait{fd, POLLOUT, 0};
    (void)::poll(&wait, 1, 1000);
    sockets_.push_back(fd);
    return fd;
  }

  const std::string source_;
  const int receive_buffer_bytes_;
  std::vector<int> sockets_;
  std::vector<std::thread> downloads_;
  std::atomic<bool> stop_{false};
  std::mutex statuses_mutex_;
  std::map<int, int> statuses_;
  SSL_CTX* tls_ = nullptr;
};

// A client from `source` that asks for `path` and then takes the answer off its socket
// at a steady pace: raw bytes, in small reads many times a second, so the server sees
// exactly that pace whatever the sizes of its TLS records. The pace is kept on
// average: a read that comes late (a loaded machine) takes what its time allows. What
// it takes is decrypted as it comes. Its socket takes in about `receive_buffer_bytes`
// unread at most (0: the system's own).
class PacedReader {
 public:
  PacedReader(int port, const std::string& source, int receive_buffer_bytes, const std::string& path)
      : context_(SSL_CTX_new(TLS_client_method())),
        tls_(SSL_new(context_)),
        fd_(socket_from(source, port, receive_buffer_bytes)) {
    ignore_broken_pipes();
    pollfd connecting{fd_, POLLOUT, 0};
    (void)::poll(&connecting, 1, 5000);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    timeval limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    SSL_set_fd(tls_, fd_);
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    asked_ = SSL_connect(tls_) == 1 &&
             SSL_write(tls_, request.data(), static_cast<int>(request.size())) == static_cast<int>(request.size());
    // From here the socket's bytes reach the TLS state only as the pace takes them.
    SSL_set0_rbio(tls_, BIO_new(BIO_s_mem()));
  }
  ~PacedReader() {
    SSL_free(tls_);
    SSL_CTX_free(context_);
    ::close(fd_);
  }
  PacedReader(const PacedReader&) = delete;
  PacedReader& operator=(const PacedReader&) = delete;

  bool asked() const { return asked_; }

  // Takes the answer at `bytes_per_second` (0: as fast as it comes) for `limit`, or
  // until `done` says so; false once the server has closed the connection. A reset is
  // seen at once, before what the socket still holds is read.
  bool take(std::uint64_t bytes_per_second, std::chrono::milliseconds limit, const std::function<bool()>& done = {}) {
    using namespace std::chrono_literals;
    const auto began = std::chrono::steady_clock::now();
    std::uint64_t taken = 0;
    std::vector<char> bytes(64 * 1024);
    while (open_ && std::chrono::steady_clock::now() - began < limit && !(done && done())) {
      if (reset()) {
        open_ = false;
        break;
      }
      std::size_t want = bytes.size();
      if (bytes_per_second > 0) {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - began;
        const auto allowed = static_cast<std::uint64_t>(elapsed.count() * static_cast<double>(bytes_per_second));
        if (allowed <= taken) {
          std::this_thread::sleep_for(10ms);
          continue;
        }
        want = static_cast<std::size_t>(std::min<std::uint64_t>(want, allowed - taken));
      }
      pollfd wait{fd_, POLLIN, 0};
      if (::poll(&wait, 1, 10) <= 0) continue;
      const ssize_t got = ::recv(fd_, bytes.data(), want, MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) {
        open_ = false;
        break;
      }
      taken += static_cast<std::uint64_t>(got);
      BIO_write(SSL_get_rbio(tls_), bytes.data(), static_cast<int>(got));
      for (int n; (n = SSL_read(tls_, bytes.data(), static_cast<int>(bytes.size()))) > 0;) {
        received_.append(bytes.data(), static_cast<std::size_t>(n));
      }
    }
    return open_;
  }

  // The answer as far as it has been decrypted, its head included.
  const std::string& received() const { return received_; }

 private:
  // Whether the server has reset the connection.
  bool reset() const {
    tcp_info info{};
    socklen_t length = sizeof info;
    return ::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_CLOSE;
  }

  SSL_CTX* context_;
  SSL* tls_;
  int fd_;
  bool asked_ = false;
  bool open_ = true;
  std::string received_;
};

// Whether a new client from `source` is answered `status` on `path` within `limit`,
// connection and handshake included.
inline bool answered_within(int port, const std::string& ca_file, const std::string& path, int status,
                            std::chrono::milliseconds limit, const std::string& source = "127.0.0.1") {
  ignore_broken_pipes();
  httplib::SSLClient client("127.0.0.1", port);
  client.set_interface(source);
  client.set_ca_cert_path(ca_file.c_str());
  client.enable_server_certificate_verification(true);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(limit - seconds);
  client.set_connection_timeout(seconds.count(), micros.count());
  client.set_read_timeout(seconds.count(), micros.count());
  client.set_write_timeout(seconds.count(), micros.count());
  const auto began = std::chrono::steady_clock::now();
  auto answer = client.Get(path.c_str());
  return answer && answer->status == status && std::chrono::steady_clock::now() - began <= limit;
}

}  // namespace tavorin::testing
