#include "servers/account/server.hpp"

#include <optional>
#include <string_view>

namespace tavorin::account {
namespace {

using nlohmann::json;

constexpr size_t body_max_bytes = 64 * 1024;
// Sign-in and registration hash a password (64 MiB each, tens of milliseconds): they
// run on a pool of this many threads, so they never hold up the network threads and no
// more of them run at once. The other endpoints read or change one account's rows and
// answer where they arrived (a change waits at most for another of the same account,
// in this service or another sharing its database, to end).
constexpr int handler_threads = 8;
constexpr std::string_view slow_prefix = "/api/v1/auth/";

constexpr std::string_view friends_prefix = "/api/v1/friends/";

https::Answer send(const Reply& reply) {
  https::Answer answer;
  answer.status = reply.status;
  if (reply.status == 401) answer.headers.emplace_back("WWW-Authenticate", "Bearer");
  answer.headers.emplace_back("Cache-Control", "no-store");
  answer.headers.emplace_back("Content-Type", "application/json");
  answer.text = reply.body.dump();
  return answer;
}

// The answer to a request the routes do not take or the server could not read.
https::Answer refusal(int status) {
  if (status == 500) return send(error_reply(500, "The account service is having trouble. Try again later."));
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
  http.handler_threads = handler_threads;
  http.slow = [](const https::Request& request) { return request.path.starts_with(slow_prefix); };
  return http;
}

}  // namespace

Server::Server(Accounts& accounts)
    : accounts_(accounts), http_([this](const https::Request& request) { return answer(request); }, refusal) {}

Server::~Server() { stop(); }

https::Answer Server::answer(const https::Request& request) {
  const std::string& method = request.method;
  const std::string& path = request.path;

  // Runs `work` with the body, after checking it is JSON.
  auto with_body = [&request](auto work) {
    auto body = read_body(request);
    return body ? send(work(*body)) : not_json();
  };
  // Runs `work` with the signed-in account's key, after checking the bearer token.
  auto authed = [this, &request](auto work) {
    auto who = accounts_.authenticate(request.header("Authorization"));
    if (auto* refused = std::get_if<Reply>(&who)) return send(*refused);
    return work(std::get<std::string>(who));
  };

  if (method == "POST" && path == "/api/v1/auth/login") {
    return with_body([&](const json& body) { return accounts_.login(body, request.remote_address); });
  }
  if (method == "POST" && path == "/api/v1/auth/register") {
    return with_body([&](const json& body) { return accounts_.register_account(body, request.remote_address); });
  }
  if (method == "POST" && path == "/api/v1/auth/refresh") {
    return with_body([&](const json& body) { return accounts_.refresh(body, request.remote_address); });
  }
  if (method == "POST" && path == "/api/v1/auth/logout") {
    return with_body([&](const json& body) { return accounts_.logout(body, request.remote_address); });
  }
  if (path == "/api/v1/me/gameplay") {
    if (method == "GET") return authed([&](const std::string& me) { return send(accounts_.get_gameplay(me)); });
    if (method == "PUT") {
      return authed([&](const std::string& me) {
        return with_body([&](const json& body) { return accounts_.put_gameplay(me, body); });
      });
    }
    if (method == "PATCH") {
      return authed([&](const std::string& me) {
        return with_body([&](const json& body) { return accounts_.patch_gameplay(me, body); });
      });
    }
  }
  if (method == "GET" && path == "/api/v1/friends") {
    return authed([&](const std::string& me) { return send(accounts_.friends(me)); });
  }
  // The path is decoded before it is matched, so the name arrives as typed; a name
  // holding "/" is no single segment and no endpoint.
  if (method == "POST" && path.size() > friends_prefix.size() && path.starts_with(friends_prefix) &&
      path.find('/', friends_prefix.size()) == std::string::npos) {
    const std::string name = path.substr(friends_prefix.size());
    return authed([&](const std::string& me) {
      return with_body([&](const json& body) { return accounts_.friend_action(me, name, body); });
    });
  }
  if (method == "POST" && path == "/api/v1/presence") {
    return authed([&](const std::string& me) {
      return with_body([&](const json& body) { return accounts_.presence(me, body); });
    });
  }
  return refusal(404);
}

Result<int> Server::start(const ServerOptions& options) { return http_.start(http_options(options)); }

Status Server::run(const ServerOptions& options) { return http_.run(http_options(options)); }

void Server::stop() { http_.stop(); }

}  // namespace tavorin::account
