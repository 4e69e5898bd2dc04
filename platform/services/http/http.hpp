#pragma once
// The launcher's one HTTPS client. Requests go out on the client's own transfer
// thread (one libcurl multi handle, so connections to a host are kept alive and
// reused) and every answer comes back through the `post` function the client was
// made with: the launcher passes its UI dispatcher's post, so completions always run
// on the UI thread, in the order the answers finished.
//
//   HttpClient http([&ui](auto work) { ui.post(std::move(work)); });
//   http.send({"GET", "https://example.test/x"}, [](HttpAnswer a) { ... });  // UI thread
//
// Certificate and host-name checks are always on; only https:// URLs are fetched;
// redirects are not followed. Nothing here logs a body or a header.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavorin::services {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<HttpHeader> headers;
  // The request content; absent means no content at all (not an empty one).
  std::optional<std::string> body;
  std::string content_type;
};

struct HttpAnswer {
  // The status code, 0 when no answer arrived.
  int status = 0;
  std::string body;
  // Set when the request failed on the way (resolving, connecting, TLS, time-out,
  // reading): the failure's text. Empty on an answer, whatever its status.
  std::optional<std::string> failure;
};

struct HttpOptions {
  // A stalled server must not leave a caller waiting for ever.
  long connect_timeout_ms = 10'000;
  long total_timeout_ms = 30'000;
  // Extra trust anchors (PEM file) on top of the system's, for a private deployment
  // of the services; empty means the system's set only.
  std::string extra_ca_file;
  // Answers larger than this fail instead of filling memory.
  std::size_t max_body_bytes = 16u << 20;
};

using PostToUi = std::function<void(std::function<void()>)>;

class HttpClient {
 public:
  HttpClient(PostToUi post, HttpOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Thread-safe. `done` runs through the post function exactly once per request
  // while the client lives; requests still running when the client is destroyed are
  // abandoned and their `done` never runs.
  void send(HttpRequest request, std::function<void(HttpAnswer)> done);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavorin::services
