// Any request body (and any friend's name in the path) sent to the account service's
// rules: each answers a status the service means to give, never its trouble answer,
// with a body that is valid JSON text. The first byte picks the endpoint; for the
// friend endpoint the name runs to the first line break.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "servers/account/accounts.hpp"

namespace {

using namespace tavorin::account;

struct Service {
  std::unique_ptr<Database> db;
  std::unique_ptr<Accounts> accounts;
  int64_t now = 1'800'000'000;
  std::string me;

  Service() {
    if (!init_secrets()) std::abort();
    auto opened = open_sqlite(":memory:");
    if (!opened || !create_schema(**opened)) std::abort();
    db = std::move(*opened);
    AccountRules rules;
    rules.cost = minimum_cost();
    rules.login_attempts_per_address = 1 << 30;
    rules.login_failures_per_name = 1 << 30;
    rules.registrations_per_address = 1 << 30;
    rules.refreshes_per_address = 1 << 30;
    accounts = std::make_unique<Accounts>(*db, rules, [this] { return now; });
    Reply made = accounts->register_account({{"username", "Fuzzer"}, {"password", "correct horse"}}, "127.0.0.1");
    if (made.status != 200) std::abort();
    me = name_key("Fuzzer");
    accounts->register_account({{"username", "Friend"}, {"password", "correct horse"}}, "127.0.0.1");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Service service;
  if (size == 0) return 0;
  const uint8_t endpoint = data[0] % 8;
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string name;
  if (endpoint == 7) {
    const size_t line = rest.find('\n');
    name = rest.substr(0, line);
    rest = line == std::string::npos ? std::string() : rest.substr(line + 1);
  }
  const nlohmann::json body = nlohmann::json::parse(rest, nullptr, false);
  if (body.is_discarded()) return 0;  // the server answers 400 before the rules see it
  ++service.now;
  Accounts& a = *service.accounts;
  Reply reply;
  switch (endpoint) {
    case 0: reply = a.login(body, "127.0.0.1"); break;
    case 1: reply = a.register_account(body, "127.0.0.1"); break;
    case 2: reply = a.refresh(body, "127.0.0.1"); break;
    case 3: reply = a.put_gameplay(service.me, body); break;
    case 4: reply = a.patch_gameplay(service.me, body); break;
    case 5: reply = a.presence(service.me, body); break;
    case 6: reply = a.friends(service.me); break;
    default: reply = a.friend_action(service.me, name, body); break;
  }
  switch (reply.status) {
    case 200: case 400: case 401: case 404: case 409: case 429: break;
    default: std::abort();
  }
  try {
    (void)reply.body.dump();
  } catch (const nlohmann::json::exception&) {
    std::abort();  // an answer that cannot be sent: the server would answer 500
  }
  return 0;
}
