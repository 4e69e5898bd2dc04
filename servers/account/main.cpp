// tavorin-account: the account service the launcher signs in to.
//
//   tavorin-account --cert server.pem --key server.key [--listen 127.0.0.1] [--port 8443]
//                   [--database accounts.db]
//
// Storage is one SQLite file unless TAVORIN_ACCOUNT_POSTGRES holds a PostgreSQL
// connection string (kept in the environment so a password never shows in the
// process list). The service stops on SIGINT or SIGTERM.

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "servers/account/accounts.hpp"
#include "base/stop_signals.hpp"
#include "servers/account/server.hpp"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: tavorin-account --cert FILE --key FILE [--listen ADDRESS] [--port N] "
               "[--database FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tavorin::account;
  ServerOptions options;
  options.port = 8443;
  std::string database_file = "accounts.db";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (arg == "--cert") {
      options.certificate_file = value;
    } else if (arg == "--key") {
      options.key_file = value;
    } else if (arg == "--listen") {
      options.address = value;
    } else if (arg == "--port") {
      options.port = std::atoi(value.c_str());
      if (options.port <= 0 || options.port > 65535) return usage();
    } else if (arg == "--database") {
      database_file = value;
    } else {
      return usage();
    }
  }
  if (options.certificate_file.empty() || options.key_file.empty()) return usage();
  if (auto ready = init_secrets(); !ready) {
    std::fprintf(stderr, "tavorin account: %s\n", ready.error().c_str());
    return 1;
  }

  const char* postgres = std::getenv("TAVORIN_ACCOUNT_POSTGRES");
  auto db = postgres && *postgres ? open_postgres(postgres) : open_sqlite(database_file);
  if (!db) {
    std::fprintf(stderr, "tavorin account: %s\n", db.error().c_str());
    return 1;
  }
  if (auto schema = create_schema(**db); !schema) {
    std::fprintf(stderr, "tavorin account: %s\n", schema.error().c_str());
    return 1;
  }

  // Signals are taken by one thread that stops the server; every other thread,
  // started below, inherits the blocked mask.
  tavorin::StopSignals stop_signals;
  Accounts accounts(**db, AccountRules{}, [] { return static_cast<int64_t>(std::time(nullptr)); });
  Server server(accounts);
  std::fprintf(stderr, "tavorin account: listening on https://%s:%d\n", options.address.c_str(), options.port);
  auto ran = stop_signals.serve([&] { return server.run(options); }, [&] { server.stop(); });
  if (!ran) std::fprintf(stderr, "tavorin account: %s\n", ran.error().c_str());
  return ran ? 0 : 1;
}
