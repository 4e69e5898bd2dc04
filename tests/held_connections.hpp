#pragma once
// Clients that hold a loopback server's connections without being served: TCP
// connections that never send a byte, TLS handshakes that stop after their first
// bytes, and downloads of a paced answer; and an ordinary client that must still be
// answered in time.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace tavorin::testing {

class HeldConnections {
 public:
  HeldConnections() = default;
  ~HeldConnections() {
    stop_ = true;
    for (auto& thread : downloads_) thread.join();
    for (int fd : sockets_) ::close(fd);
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
  void downloads(int port, const std::string& ca_file, const std::string& path, int count) {
    for (int i = 0; i < count; ++i) {
      downloads_.emplace_back([this, port, ca_file, path] {
        httplib::SSLClient client("127.0.0.1", port);
        client.set_ca_cert_path(ca_file.c_str());
        client.enable_server_certificate_verification(true);
        client.set_read_timeout(30, 0);
        client.Get(path.c_str(), [this](const char*, size_t) { return !stop_.load(); });
      });
    }
  }

 private:
  // A connection made without waiting past a second: a server whose queue is full
  // leaves it pending, which holds nothing here.
  int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    pollfd wait{fd, POLLOUT, 0};
    (void)::poll(&wait, 1, 1000);
    sockets_.push_back(fd);
    return fd;
  }

  std::vector<int> sockets_;
  std::vector<std::thread> downloads_;
  std::atomic<bool> stop_{false};
};

// Whether a new client is answered `status` on `path` within `limit`, connection and
// handshake included.
inline bool answered_within(int port, const std::string& ca_file, const std::string& path, int status,
                            std::chrono::milliseconds limit) {
  httplib::SSLClient client("127.0.0.1", port);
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
