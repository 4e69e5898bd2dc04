#pragma once
// The account service over HTTPS: the launcher's nine endpoints on the services'
// HTTPS server, each a thin shell that reads the JSON body and the bearer token and
// hands them to `Accounts`. Every endpoint's work goes through the request queue, on
// threads apart from the network's, each change holding its account's turn; a
// request for no endpoint is answered at once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "servers/account/accounts.hpp"
#include "base/result.hpp"
#include "servers/account/request_queue.hpp"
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
  // A request waits this long at most, from its arrival, for its account's turn, a
  // session of the store and rows another service holds, all together; past it, it is
  // answered 503 with Retry-After.
  std::chrono::milliseconds store_wait = default_wait;
  // Requests waiting for their turn at most, and those of one account among them;
  // past either, a request is answered 503 at once.
  std::size_t waiting_most = 256;
  std::size_t waiting_per_account_most = 16;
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
  using Work = RequestQueue::Work;

  void handle(https::Request request, https::Respond respond);
  // The work of the endpoint a request is for; none for a request of no endpoint.
  Work route(const https::Request& request);
  // The shapes of the endpoints' work: a sign-in or registration, holding the account
  // it names; a refresh or sign-out, holding the account its token's session is of; a
  // read of the signed-in account; a change of it, holding it; a friend action,
  // holding both accounts.
  Work by_name(Reply (Accounts::*operation)(const nlohmann::json&, const std::string&));
  Work by_token(Reply (Accounts::*operation)(const nlohmann::json&, const std::string&));
  Work read(Reply (Accounts::*operation)(const std::string&));
  Work change(Reply (Accounts::*operation)(const std::string&, const nlohmann::json&));
  Work befriend(std::string name);

  Accounts& accounts_;
  RequestQueue queue_;
  https::Server http_;
};

}  // namespace tavorin::account
