#pragma once
// The account service running in the test program, on loopback TLS with a test
// authority, over SQLite or a test PostgreSQL database, with a clock the test moves.
// Requests go through the launcher's own request layer.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "servers/account/accounts.hpp"
#include "servers/account/server.hpp"
#include "postgres_cluster.hpp"
#include "services/account/api.hpp"
#include "tls_fixture.hpp"

namespace tavorin::testing {

enum class Backend { sqlite, postgres };

inline const char* backend_name(Backend b) { return b == Backend::sqlite ? "sqlite" : "postgres"; }

// Rules for tests: the cheapest password hash and limits no test reaches by accident.
inline account::AccountRules test_rules() {
  account::AccountRules rules;
  rules.cost = account::minimum_cost();
  rules.login_attempts_per_address = 1000;
  rules.login_failures_per_name = 1000;
  rules.registrations_per_address = 1000;
  rules.refreshes_per_address = 1000;
  return rules;
}

class AccountService {
 public:
  // Skips the running test (GTEST_SKIP in the caller when `skipped()`) when the back
  // end cannot run here.
  AccountService(Backend backend, account::AccountRules rules = test_rules(),
                 account::ServerOptions options = account::ServerOptions()) {
    EXPECT_TRUE(account::init_secrets());
    if (backend == Backend::sqlite) {
      store_ = folder_.file("accounts.db");
      auto db = account::open_sqlite(store_);
      EXPECT_TRUE(db) << db.error();
      if (db) db_ = std::move(*db);
    } else {
      PostgresCluster* cluster = PostgresCluster::get(skip_reason_);
      if (!cluster) return;
      store_ = cluster->new_database();
      auto db = account::open_postgres(store_);
      EXPECT_TRUE(db) << (db ? "" : db.error());
      if (db) db_ = std::move(*db);
    }
    if (!db_) return;
    EXPECT_TRUE(account::create_schema(*db_));
    accounts_ = std::make_unique<account::Accounts>(*db_, rules, [this] { return now_.load(); });
    server_ = std::make_unique<account::Server>(*accounts_);
    options.certificate_file = ca_.certificate_file;
    options.key_file = ca_.key_file;
    auto port = server_->start(options);
    EXPECT_TRUE(port) << (port ? "" : port.error());
    if (port) {
      port_ = *port;
      origin_ = "https://localhost:" + std::to_string(*port);
    }
  }

  ~AccountService() {
    if (server_) server_->stop();
  }

  bool skipped() const { return !skip_reason_.empty(); }
  const std::string& skip_reason() const { return skip_reason_; }
  const std::string& origin() const { return origin_; }
  int port() const { return port_; }
  // Where the service keeps its data: the SQLite file, or the PostgreSQL connection
  // string, for a session of the test's own beside the service's.
  const std::string& store() const { return store_; }
  const TestCa& ca() const { return ca_; }
  account::Database& database() { return *db_; }
  // The rules themselves, for callers the test plays without a connection (another
  // address than loopback's).
  account::Accounts& accounts() { return *accounts_; }
  void advance(int64_t seconds) { now_ += seconds; }

  services::HttpOptions http_options() const {
    services::HttpOptions options;
    options.extra_ca_file = ca_.ca_file;
    return options;
  }

 private:
  TestCa ca_;
  TempFolder folder_;
  std::string skip_reason_;
  std::unique_ptr<account::Database> db_;
  std::unique_ptr<account::Accounts> accounts_;
  std::unique_ptr<account::Server> server_;
  std::atomic<int64_t> now_ = static_cast<int64_t>(std::time(nullptr));
  std::string store_;
  int port_ = 0;
  std::string origin_;
};

// The launcher's request layer pointed at a service, one request at a time.
class Caller {
 public:
  explicit Caller(const AccountService& service)
      : http_(ui_.post(), service.http_options()),
        api_(http_, service.origin(), tokens_, [](std::function<void(bool)> done) { done(false); }) {}

  // One request with `token` as the bearer (none when empty).
  services::ApiResponse call(const std::string& method, const std::string& path,
                             std::optional<services::JsonObject> body = std::nullopt,
                             const std::string& token = {}) {
    tokens_.access_token = token;
    std::optional<services::ApiResponse> answer;
    api_.api_request(method, api_.base_address() + path, std::move(body), true,
                     [&answer](services::ApiResponse r) { answer = std::move(r); });
    EXPECT_TRUE(ui_.pump_until([&] { return answer.has_value(); }));
    return answer.value_or(services::ApiResponse::object());
  }

  // The same request with each body, all in flight at once; answers in body order.
  std::vector<services::ApiResponse> call_together(const std::string& method, const std::string& path,
                                                   const std::vector<services::JsonObject>& bodies) {
    tokens_.access_token.clear();
    std::vector<std::optional<services::ApiResponse>> answers(bodies.size());
    for (size_t i = 0; i < bodies.size(); ++i) {
      api_.api_request(method, api_.base_address() + path, bodies[i], false,
                       [&answers, i](services::ApiResponse r) { answers[i] = std::move(r); });
    }
    EXPECT_TRUE(ui_.pump_until([&] {
      return std::all_of(answers.begin(), answers.end(), [](const auto& a) { return a.has_value(); });
    }));
    std::vector<services::ApiResponse> out;
    for (auto& a : answers) out.push_back(a.value_or(services::ApiResponse::object()));
    return out;
  }

  UiThread& ui() { return ui_; }

 private:
  UiThread ui_;
  services::HttpClient http_;
  services::SessionTokens tokens_;
  services::ApiClient api_;
};

}  // namespace tavorin::testing
