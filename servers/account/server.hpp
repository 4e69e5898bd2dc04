#pragma once
// The account service over HTTPS: the launcher's nine endpoints on the services'
// HTTPS server, each a thin shell that reads the JSON body and the bearer token and
// hands them to `Accounts`.

#include <cstdint>
#include <memory>
#include <string>

#include "servers/account/accounts.hpp"
#include "base/result.hpp"
#include "servers/https/server.hpp"

namespace tavorin::account {

struct ServerOptions {
  std::string address = "127.0.0.1";
  int port = 0;  // 0 picks a free port
  std::string certificate_file;
  std::string key_file;
  // A connection answers this many requests before it is closed and reopened, and is
  // closed after this long idle.
  int keep_alive_requests = 10'000;
  int64_t keep_alive_seconds = 5;
};

class Server {
 public:
  explicit Server(Accounts& accounts);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts answering on threads of its own; the bound port.
  Result<int> start(const ServerOptions& options);
  // Blocks until `stop`.
  Status run(const ServerOptions& options);
  void stop();

 private:
  https::Answer answer(const https::Request& request);

  Accounts& accounts_;
  https::Server http_;
};

}  // namespace tavorin::account
