#include "servers/account/server.hpp"

#include <optional>
#include <string_view>

namespace tavorin::account {
namespace {

using nlohmann::json;
using Outcome = RequestQueue::Outcome;
using Hold = RequestQueue::Hold;

constexpr size_t body_max_bytes = 64 * 1024;
// The threads that run the endpoints' work: sign-in and registration hash a password
// (64 MiB each, tens of milliseconds), the rest wait for the store, so no more than
// these run at once, and the network threads run none of it.
constexpr int work_threads = 8;
// A busy service's answer asks the client to come back after this long.
constexpr int retry_after_seconds = 2;

constexpr std::string_view friends_prefix = "/api/v1/friends/";

https::Answer send(const Reply& reply) {
  https::Answer answer;
  answer.status = reply.status;
  if (reply.status == 401) answer.headers.emplace_back("WWW-Authenticate", "Bearer");
  if (reply.status == 503) answer.headers.emplace_back("Retry-After", std::to_string(retry_after_seconds));
  answer.headers.emplace_back("Cache-Control", "no-store");
  answer.headers.emplace_back("Content-Type", "application/json");
  answer.text = reply.body.dump();
  return answer;
}

// The answer to a request the routes do not take, the server could not read, or the
// service could not serve in time.
https::Answer refusal(int status) {
  if (status == 500) return send(error_reply(500, "The account service is having trouble. Try again later."));
  if (status == 503) return send(busy_reply());
  const char* text = status == 404   ? "There is no such endpoint."
                     : status == 413 ? "The request is too large."
                                     : "The request could not be read.";
  return send(error_reply(status, text));
}

// The body as JSON, or nothing when it is not JSON (answered 400).
std::optional<json> read_body(const https::Request& request) {
  json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded()) return std::nullopt;
  return body;
}

https::Answer not_json() { return send(error_reply(400, "The request body is not JSON.")); }

// The rest of the work, run once it holds `accounts` (at once when it holds none).
Outcome holding(std::vector<std::string> accounts, std::function<https::Answer()> then) {
  if (accounts.empty()) return then();
  return Hold{std::move(accounts), std::move(then)};
}

std::vector<std::string> accounts_of(const std::optional<std::string>& account) {
  return account ? std::vector<std::string>{*account} : std::vector<std::string>{};
}

// Runs `work` with the signed-in account's key, after checking the bearer token.
template <class Work>
Outcome authed(Accounts& accounts, const https::Request& request, Work work) {
  auto who = accounts.authenticate(request.header("Authorization"));
  if (auto* refused = std::get_if<Reply>(&who)) return send(*refused);
  return work(std::get<std::string>(who));
}

https::Options http_options(const ServerOptions& options) {
  https::Options http;
  http.address = options.address;
  http.port = options.port;
  http.certificate_file = options.certificate_file;
  http.key_file = options.key_file;
  http.name = "the service";
  http.body_max_bytes = body_max_bytes;
  http.keep_alive_requests = options.keep_alive_requests;
  http.keep_alive_time = std::chrono::seconds(options.keep_alive_seconds);
  return http;
}

QueueOptions queue_options(const ServerOptions& options) {
  QueueOptions queue;
  queue.threads = work_threads;
  queue.bound = options.store_wait;
  queue.most_waiting = options.waiting_most;
  queue.most_waiting_per_account = options.waiting_per_account_most;
  return queue;
}

}  // namespace

Server::Server(Accounts& accounts)
    : accounts_(accounts),
      queue_(refusal),
      http_([this](https::Request request, https::Respond respond) { handle(std::move(request), std::move(respond)); },
            refusal) {}

Server::~Server() { stop(); }

void Server::handle(https::Request request, https::Respond respond) {
  Work work = route(request);
  if (!work) return respond(refusal(404));
  auto answer_to = std::make_shared<https::Respond>(std::move(respond));
  queue_.submit(std::move(request), std::move(work),
                [answer_to](https::Answer answer) { (*answer_to)(std::move(answer)); });
}

RequestQueue::Work Server::route(const https::Request& request) {
  const std::string& method = request.method;
  const std::string& path = request.path;
  if (method == "POST" && path == "/api/v1/auth/login") return by_name(&Accounts::login);
  if (method == "POST" && path == "/api/v1/auth/register") return by_name(&Accounts::register_account);
  if (method == "POST" && path == "/api/v1/auth/refresh") return by_token(&Accounts::refresh);
  if (method == "POST" && path == "/api/v1/auth/logout") return by_token(&Accounts::logout);
  if (path == "/api/v1/me/gameplay") {
    if (method == "GET") return read(&Accounts::get_gameplay);
    if (method == "PUT") return change(&Accounts::put_gameplay);
    if (method == "PATCH") return change(&Accounts::patch_gameplay);
  }
  if (method == "GET" && path == "/api/v1/friends") return read(&Accounts::friends);
  // The path is decoded before it is matched, so the name arrives as typed; a name
  // holding "/" is no single segment and no endpoint.
  if (method == "POST" && path.size() > friends_prefix.size() && path.starts_with(friends_prefix) &&
      path.find('/', friends_prefix.size()) == std::string::npos) {
    return befriend(path.substr(friends_prefix.size()));
  }
  if (method == "POST" && path == "/api/v1/presence") return change(&Accounts::presence);
  return nullptr;
}

RequestQueue::Work Server::by_name(Reply (Accounts::*operation)(const json&, const std::string&)) {
  return [this, operation](const https::Request& request) -> Outcome {
    auto body = read_body(request);
    if (!body) return not_json();
    return holding(accounts_of(Accounts::account_signing_in(*body)), [this, operation, &request, body = *body] {
      return send((accounts_.*operation)(body, request.remote_address));
    });
  };
}

RequestQueue::Work Server::by_token(Reply (Accounts::*operation)(const json&, const std::string&)) {
  return [this, operation](const https::Request& request) -> Outcome {
    auto body = read_body(request);
    if (!body) return not_json();
    auto owner = accounts_.account_of_token(*body);
    if (auto* refused = std::get_if<Reply>(&owner)) return send(*refused);
    return holding(accounts_of(std::get<std::optional<std::string>>(owner)), [this, operation, &request, body = *body] {
      return send((accounts_.*operation)(body, request.remote_address));
    });
  };
}

RequestQueue::Work Server::read(Reply (Accounts::*operation)(const std::string&)) {
  return [this, operation](const https::Request& request) -> Outcome {
    return authed(accounts_, request, [&](const std::string& me) -> Outcome { return send((accounts_.*operation)(me)); });
  };
}

RequestQueue::Work Server::change(Reply (Accounts::*operation)(const std::string&, const json&)) {
  return [this, operation](const https::Request& request) -> Outcome {
    return authed(accounts_, request, [&](const std::string& me) -> Outcome {
      auto body = read_body(request);
      if (!body) return not_json();
      return holding({me}, [this, operation, me, body = *body] { return send((accounts_.*operation)(me, body)); });
    });
  };
}

RequestQueue::Work Server::befriend(std::string name) {
  return [this, name = std::move(name)](const https::Request& request) -> Outcome {
    return authed(accounts_, request, [&](const std::string& me) -> Outcome {
      auto body = read_body(request);
      if (!body) return not_json();
      std::vector<std::string> both = accounts_of(Accounts::account_named(name));
      both.push_back(me);
      return holding(std::move(both), [this, me, name, body = *body] {
        return send(accounts_.friend_action(me, name, body));
      });
    });
  };
}

Result<int> Server::start(const ServerOptions& options) {
  queue_.start(queue_options(options));
  auto port = http_.start(http_options(options));
  if (!port) queue_.stop();
  return port;
}

Status Server::run(const ServerOptions& options) {
  queue_.start(queue_options(options));
  Status ran = http_.run(http_options(options));
  queue_.stop();
  return ran;
}

// The queue's work ends, and its answers are handed to their connections, while the
// network threads still run to write them; then they stop.
void Server::stop() {
  queue_.stop();
  http_.stop();
}

}  // namespace tavorin::account
