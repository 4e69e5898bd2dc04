#pragma once
// The listening socket of the services' HTTPS servers. The address may be bound again
// at once after a restart (SO_REUSEADDR), but it is never shared with a server still
// listening there: the HTTP library's default (SO_REUSEPORT as well) would let a second
// service on a taken port start silently and take part of the first one's connections.
//
//   http->set_socket_options(tavorin::services::exclusive_listen_socket);

#include <sys/socket.h>

namespace tavorin::services {

inline void exclusive_listen_socket(int sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace tavorin::services
