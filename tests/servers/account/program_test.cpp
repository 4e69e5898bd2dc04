// The service as the program it ships as: started with a certificate and a database
// file, answering over TLS, ending cleanly on SIGTERM, refusing a port another service
// already listens on, and starting beside others on one PostgreSQL database.

#include <gtest/gtest.h>

#include <filesystem>

#include "account_program.hpp"
#include "account_service_fixture.hpp"
#include "older_schema.hpp"

namespace tavorin::testing {
namespace {

TEST(AccountProgram, ServesAndStopsOnSigterm) {
  const auto program = account_program_path();
  if (!std::filesystem::exists(program)) GTEST_SKIP() << program << " is not built";
  TestCa ca;
  TempFolder folder;
  const int port = closed_port(ca);
  const std::string database = folder.file("accounts.db");
  AccountProgram service(account_program_path(), {ca.certificate_file, ca.key_file}, port, database);
  ASSERT_TRUE(service.started());

  UiThread ui;
  services::HttpOptions options;
  options.extra_ca_file = ca.ca_file;
  auto http = std::make_unique<services::HttpClient>(ui.post(), options);
  services::SessionTokens tokens;
  services::ApiClient api(*http, "https://localhost:" + std::to_string(port), tokens, [](auto done) { done(false); });
  // The program needs a moment to listen; ask until it answers.
  services::ApiResponse answer;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::optional<services::ApiResponse> got;
    api.api_request("POST", api.base_address() + "/api/v1/auth/register",
                    services::JsonObject{{"username", "Ada"}, {"password", "correct horse"}}, false,
                    [&got](services::ApiResponse r) { got = std::move(r); });
    ASSERT_TRUE(ui.pump_until([&] { return got.has_value(); }));
    answer = *got;
    if (services::status_of(answer) != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(services::status_of(answer), 200) << answer.dump();
  EXPECT_TRUE(std::filesystem::exists(database));

  http.reset();  // closes the kept-alive connection the service would wait out
  ASSERT_TRUE(service.terminate());
  ASSERT_TRUE(service.ended(std::chrono::seconds(30)));
  EXPECT_EQ(service.exit_code(), 0);
}

TEST(AccountProgram, ASecondServiceOnATakenPortStopsWithAFailure) {
  if (!std::filesystem::exists(account_program_path())) GTEST_SKIP() << account_program_path() << " is not built";
  TestCa ca;
  TempFolder folder;
  const int port = closed_port(ca);
  const AccountProgram::Certificate tls{ca.certificate_file, ca.key_file};
  AccountProgram first(account_program_path(), tls, port, folder.file("first.db"));
  ASSERT_TRUE(first.listening());

  // Sharing the port would hand it part of the first service's connections.
  AccountProgram second(account_program_path(), tls, port, folder.file("second.db"));
  ASSERT_TRUE(second.started());
  ASSERT_TRUE(second.ended(std::chrono::seconds(10))) << "the second service is still running";
  EXPECT_EQ(second.exit_code(), 1);
  EXPECT_TRUE(accepts_connections(port));
}

// Services started at one moment on one PostgreSQL database, new or made before
// session turns, all start and serve: each makes the tables or brings them up to date
// while the others wait for it. The test holds what the schema step needs first (a
// table of that name, not yet committed; the old table, locked) until every service
// waits for it, so they all go on at once.
TEST(AccountProgram, ServicesStartedTogetherOnOneDatabaseAllServe) {
  if (!std::filesystem::exists(account_program_path())) GTEST_SKIP() << account_program_path() << " is not built";
  std::string why_not;
  PostgresCluster* cluster = PostgresCluster::get(why_not);
  if (!cluster) GTEST_SKIP() << "PostgreSQL: " << why_not;
  TestCa ca;
  const AccountProgram::Certificate tls{ca.certificate_file, ca.key_file};
  TempFolder folder;
  constexpr int services = 3;
  struct Case {
    const char* name;
    const char* tables;  // what the database holds before
    const char* hold;    // what the test holds, inside a transaction, while the services start
    const char* release;
  };
  const Case cases[] = {
      {"a new database", "", "CREATE TABLE accounts (held INTEGER)", "ROLLBACK"},
      {"the tables from before session turns", tables_before_turns, "LOCK TABLE accounts IN ACCESS EXCLUSIVE MODE",
       "COMMIT"},
  };
  for (const Case& c : cases) {
    for (int trial = 0; trial < 2; ++trial) {
      SCOPED_TRACE(std::string(c.name) + ", trial " + std::to_string(trial));
      const std::string connection = cluster->new_database();
      auto db = account::open_postgres(connection);
      ASSERT_TRUE(db) << db.error();
      if (*c.tables) {
        ASSERT_TRUE((*db)->run_script(c.tables));
      }
      // A peer that is no service, so its transaction stays however long it idles.
      PeerSession holder(connection);
      ASSERT_EQ(holder.run("BEGIN"), "");
      ASSERT_EQ(holder.run(c.hold), "");
      std::vector<std::unique_ptr<AccountProgram>> started;
      for (int i = 0; i < services; ++i) {
        const int port = closed_port(ca);
        started.push_back(
            std::make_unique<AccountProgram>(account_program_path(), tls, port, folder.file("unused.db"), connection));
      }
      // Waits (bounded) until every service waits on a lock: the one that holds the
      // schema step on the test, the others on it.
      EXPECT_TRUE(holder.await_waiting_on_locks(services));
      EXPECT_EQ(holder.waiting_on_locks(), services);
      ASSERT_EQ(holder.run(c.release), "");
      for (auto& service : started) {
        EXPECT_TRUE(service->listening()) << "a service ended with " << service->exit_code().value_or(0);
      }
      for (const char* column : {"SELECT turns FROM accounts LIMIT 0", "SELECT turn FROM tokens LIMIT 0",
                                 "SELECT accepted FROM friendships LIMIT 0"}) {
        EXPECT_TRUE((*db)->run(column, std::initializer_list<account::SqlValue>{})) << column;
      }
    }
  }
}

}  // namespace
}  // namespace tavorin::testing
