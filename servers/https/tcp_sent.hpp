#pragma once
// The kernel's own count of what a TCP connection has sent: every byte the server
// wrote to it, and those of them the peer has acknowledged. An answer's rate is judged
// by the second count: bytes the kernel still holds for the client, queued or in
// flight, have not reached it, so they never count as its progress.
//
// Its own unit, outside the unity build: the kernel's header for these counts cannot
// be included beside the C library's, which the networking library includes.

#include <cstdint>
#include <optional>

namespace tavorin::https {

struct TcpSent {
  std::uint64_t written = 0;       // taken from the server by the kernel
  std::uint64_t acknowledged = 0;  // of those, acknowledged by the peer
};

// Nothing when the kernel cannot tell (no TCP socket, or a kernel without the count).
std::optional<TcpSent> tcp_sent(int fd);

}  // namespace tavorin::https
