#include "servers/https/tcp_sent.hpp"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

namespace tavorin::https {

std::optional<TcpSent> tcp_sent(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) {
    return std::nullopt;
  }
  // Read after the acknowledged count, so an acknowledgement arriving in between
  // makes the written count smaller, never larger, than it was.
  int held = 0;  // written and not yet acknowledged
  if (::ioctl(fd, SIOCOUTQ, &held) != 0 || held < 0) return std::nullopt;
  return TcpSent{info.tcpi_bytes_acked + static_cast<std::uint64_t>(held), info.tcpi_bytes_acked};
}

}  // namespace tavorin::https
