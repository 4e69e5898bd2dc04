/*
 * Serves the account API as JSON over HTTPS, turning each request into one call on the shared
 * Accounts object and its Reply into the response. Binding loads the certificate, sets the limits,
 * registers the routes and takes the port, in that order; listening then runs either on a thread
 * of its own or on the caller's. The login, register and refresh routes need only a JSON body and
 * pass on the caller's address, while the others first turn a bearer token into an account key.
 * Replies, including errors raised by the HTTP library, leave through one function, so they share
 * the same headers and format.
 */
#include "account/server.hpp"

#include <chrono>

#include <httplib.h>
#include <openssl/ssl.h>

#include "listen_socket.hpp"

namespace tavorin::account {
namespace {

using nlohmann::json;

// 65536 bytes; a larger body is answered 413, with its text filled in by the error handler below.
constexpr size_t body_max_bytes = 64 * 1024;

void send(httplib::Response& res, const Reply& reply) {
  res.status = reply.status;
  // HTTP requires a 401 to name the scheme the client should authenticate with.
  if (reply.status == 401) res.set_header("WWW-Authenticate", "Bearer");
  res.set_header("Cache-Control", "no-store");
  res.set_content(reply.body.dump(), "application/json");
}

// The body as JSON, or the 400 to answer when it is not JSON.
std::optional<json> read_body(const httplib::Request& req, httplib::Response& res) {
  // With exceptions off, a parse failure comes back as a discarded value. An empty body fails too,
  // but any valid JSON passes, even a bare number or null, so the type is not checked here.
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded()) {
    send(res, error_reply(400, "The request body is not JSON."));
    return std::nullopt;
  }
  return body;
}

}  // namespace

Server::Server(Accounts& accounts) : accounts_(accounts) {}

Server::~Server() { stop(); }

void Server::routes() {
  httplib::SSLServer& s = *http_;
  // Handlers outlive this call: they hold the accounts by pointer.
  Accounts* accounts = &accounts_;

  // Runs `work` with the body, after checking it is JSON.
  auto with_body = [](auto work) {
    return [work](const httplib::Request& req, httplib::Response& res) {
      if (auto body = read_body(req, res)) send(res, work(req, *body));
    };
  };
  // Runs `work` with the signed-in account's key, after checking the bearer token.
  auto authed = [accounts](auto work) {
    return [work, accounts](const httplib::Request& req, httplib::Response& res) {
      auto who = accounts->authenticate(req.get_header_value("Authorization"));
      // The result holds either a ready refusal or the account key. The refusal is sent before the
      // body is parsed, so a bad token with a broken body gets the refusal and not the 400.
      if (auto* refused = std::get_if<Reply>(&who)) {
        send(res, *refused);
        return;
      }
      work(std::get<std::string>(who), req, res);
    };
  };

  s.Post("/api/v1/auth/login", with_body([accounts](const httplib::Request& req, const json& body) {
    return accounts->login(body, req.remote_addr);
  }));
  s.Post("/api/v1/auth/register", with_body([accounts](const httplib::Request& req, const json& body) {
    return accounts->register_account(body, req.remote_addr);
  }));
  s.Post("/api/v1/auth/refresh", with_body([accounts](const httplib::Request& req, const json& body) {
    return accounts->refresh(body, req.remote_addr);
  }));
  s.Get("/api/v1/me/gameplay", authed([accounts](const std::string& me, const httplib::Request&, httplib::Response& res) {
    send(res, accounts->get_gameplay(me));
  }));
  s.Put("/api/v1/me/gameplay", authed([accounts](const std::string& me, const httplib::Request& req, httplib::Response& res) {
    if (auto body = read_body(req, res)) send(res, accounts->put_gameplay(me, *body));
  }));
  s.Patch("/api/v1/me/gameplay", authed([accounts](const std::string& me, const httplib::Request& req, httplib::Response& res) {
    if (auto body = read_body(req, res)) send(res, accounts->patch_gameplay(me, *body));
  }));
  s.Get("/api/v1/friends", authed([accounts](const std::string& me, const httplib::Request&, httplib::Response& res) {
    send(res, accounts->friends(me));
  }));
  // The path is decoded before it is matched, so the name arrives as typed.
  s.Post(R"(/api/v1/friends/([^/]+))", authed([accounts](const std::string& me, const httplib::Request& req, httplib::Response& res) {
    // The pattern must match the whole path and its group excludes slashes:
    // "/api/v1/friends/a%20b" gives "a b", while a name holding an encoded slash matches no route.
    if (auto body = read_body(req, res)) send(res, accounts->friend_action(me, req.matches[1].str(), *body));
  }));
  s.Post("/api/v1/presence", authed([accounts](const std::string& me, const httplib::Request& req, httplib::Response& res) {
    if (auto body = read_body(req, res)) send(res, accounts->presence(me, *body));
  }));

  s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // The library also calls this for error statuses set by the routes; their replies already have
    // a body, which must not be replaced.
    if (!res.body.empty()) return;
    const char* text = res.status == 404   ? "There is no such endpoint."
                       : res.status == 413 ? "The request is too large."
                                           : "The request could not be read.";
    send(res, error_reply(res.status, text));
  });
  // The exception's details stay out of the answer; the client sees only a general 500.
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    send(res, error_reply(500, "The account service is having trouble. Try again later."));
  });
}

Status Server::bind(const ServerOptions& options) {
  http_ = std::make_unique<httplib::SSLServer>(options.certificate_file.c_str(), options.key_file.c_str());
  if (!http_->is_valid()) {
    return fail("the TLS certificate or key could not be loaded (" + options.certificate_file + ", " +
                options.key_file + ")");
  }
  SSL_CTX_set_min_proto_version(http_->ssl_context(), TLS1_2_VERSION);
  http_->set_socket_options(services::exclusive_listen_socket);
  http_->set_payload_max_length(body_max_bytes);
  // An answer leaves in several TLS records; without this the second waits for the
  // client's delayed acknowledgement of the first on every kept-alive request.
  http_->set_tcp_nodelay(true);
  http_->set_keep_alive_max_count(static_cast<size_t>(options.keep_alive_requests));
  http_->set_keep_alive_timeout(options.keep_alive_seconds);
  http_->set_read_timeout(10, 0);
  http_->set_write_timeout(10, 0);
  routes();
  if (options.port == 0) {
    port_ = http_->bind_to_any_port(options.address);
  } else {
    // A fixed port gives only success or failure, so failure becomes -1 and one check covers both
    // branches.
    port_ = http_->bind_to_port(options.address, options.port) ? options.port : -1;
  }
  if (port_ <= 0) return fail("the service could not listen on " + options.address);
  return {};
}

Result<int> Server::start(const ServerOptions& options) {
  // Binding happens on the caller's thread, so a bad certificate or a taken port is returned as an
  // error before any thread exists.
  TAVORIN_CHECK(bind(options));
  thread_ = std::thread([this] { http_->listen_after_bind(); });
  // Answer only once the listener is running, so a caller's first request is served.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!http_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) return fail("the service did not start listening");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return port_;
}

Status Server::run(const ServerOptions& options) {
  TAVORIN_CHECK(bind(options));
  // Blocks the calling thread until the listener ends.
  if (!http_->listen_after_bind()) return fail("the service stopped listening");
  return {};
}

void Server::stop() {
  // The listener must be told to stop before the join, which would otherwise wait forever. Both
  // checks let this run before any bind, after `run` (which starts no thread), or a second time
  // from the destructor.
  if (http_) http_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace tavorin::account
