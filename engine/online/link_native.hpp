#pragma once
// The TLS client set-up of the match link (the socket thread's connection to a match
// server, match_socket.hpp): the configuration every "wss://" connection is made from.
// Its only trust anchors are the built-in public root set; it keeps the TLS library's
// default protocol versions and cipher suites, sends no client certificate, and leaves
// the certificate chain and host-name checks to the library. Built once per process and
// shared read-only by every connection.

#include <cstddef>
#include <memory>
#include <string_view>

#include <boost/asio/ssl/context.hpp>

#include "base/result.hpp"

namespace tavorin::online {

struct LinkTlsConfig {
  explicit LinkTlsConfig(boost::asio::ssl::context context) : context(std::move(context)) {}
  // Only connections are made from it once it is built; nothing changes it after.
  boost::asio::ssl::context context;
  std::size_t anchor_count = 0;
};

// A new configuration from the built-in root set (and, in test programs only, their
// own test authority). Fails with the TLS library's text.
Result<std::shared_ptr<LinkTlsConfig>> link_tls_config();

// The process's one configuration, built by the first caller (a second caller at the
// same time waits for it); every later call returns the same one.
Result<std::shared_ptr<LinkTlsConfig>> shared_link_tls_config();

// The newest TLS library error as text, or `fallback` when it has none; clears the
// library's error queue of this thread.
std::string tls_error_text(std::string_view fallback);

// Test programs may trust their own test authority by defining this function (the
// match server's test equipment does). The engine library never defines it, and the
// declaration is hidden, so the library's own link resolves it to nothing and no other
// module of a process can supply it.
[[gnu::weak, gnu::visibility("hidden")]] std::string_view test_trust_anchor_pem();

}  // namespace tavorin::online
