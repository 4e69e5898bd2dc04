// The account service against clients that try to break it or take it over: answers
// longer than one TLS record (16 KiB) arrive whole, read byte for byte by a raw client
// and end to end through the launcher's request layer for the friends list a crowd of
// requests makes long; and one client holds only its share of the connections.

#include <gtest/gtest.h>

#include <httplib.h>

#include "account_service_fixture.hpp"
#include "held_connections.hpp"
#include "servers/https/server.hpp"

namespace tavorin::testing {
namespace {

using services::ApiResponse;
using services::json_array;
using services::json_string;
using services::JsonObject;
using services::path_segment;
using services::status_of;

constexpr std::size_t tls_record_bytes = 16 * 1024;

class LongAccountAnswers : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    service_ = std::make_unique<AccountService>(GetParam());
    if (service_->skipped()) GTEST_SKIP() << "PostgreSQL: " << service_->skip_reason();
    caller_ = std::make_unique<Caller>(*service_);
  }

  std::string signed_up(const std::string& name) {
    ApiResponse made = caller_->call("POST", "/api/v1/auth/register", JsonObject{{"username", name}, {"password", "correct horse"}});
    EXPECT_EQ(status_of(made), 200) << made.dump();
    return json_string(made, "access");
  }

  std::unique_ptr<httplib::SSLClient> raw_client() const {
    const std::string& origin = service_->origin();
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", std::stoi(origin.substr(origin.rfind(':') + 1)));
    client->set_ca_cert_path(service_->ca().ca_file.c_str());
    client->enable_server_certificate_verification(true);
    client->set_read_timeout(5, 0);
    return client;
  }

  std::unique_ptr<AccountService> service_;
  std::unique_ptr<Caller> caller_;
};

// A gameplay document with one unknown key is refused with a text that names the key,
// so the key's length sets the answer's: one byte short of a record, and one past it.
TEST_P(LongAccountAnswers, RefusalsEitherSideOfOneRecordArriveWhole) {
  const std::string token = signed_up("Lengthy");
  auto client = raw_client();
  const httplib::Headers bearer{{"Authorization", "Bearer " + token}};
  auto refusal_for = [&](std::size_t key_length) {
    const std::string body = "{\"" + std::string(key_length, 'k') + "\": 1}";
    return client->Put("/api/v1/me/gameplay", bearer, body, "application/json");
  };
  auto short_key = refusal_for(10);
  ASSERT_TRUE(short_key) << httplib::to_string(short_key.error());
  ASSERT_EQ(short_key->status, 400);
  const std::size_t answer_without_key = short_key->body.size() - 10;
  for (const std::size_t length : {tls_record_bytes - 1, tls_record_bytes + 1}) {
    auto refused = refusal_for(length - answer_without_key);
    ASSERT_TRUE(refused) << length << ": " << httplib::to_string(refused.error());
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->body.size(), length);
    EXPECT_EQ(refused->get_header_value("Content-Length"), std::to_string(length));
    EXPECT_NE(refused->body.find(std::string(length - answer_without_key, 'k') + " is not a setting."), std::string::npos);
  }
}

// Anyone can make a player's friends list long by sending that many requests; the list
// and every friend action, which answers the list, still arrive whole.
TEST_P(LongAccountAnswers, AFriendsListOfTwoHundredRequestsArrivesWhole) {
  const std::string popular = signed_up("Popular");
  constexpr int askers = 200;
  for (int i = 0; i < askers; ++i) {
    const std::string name = "Asker" + std::to_string(1000 + i);
    ApiResponse asked = caller_->call("POST", "/api/v1/friends/Popular", JsonObject{{"action", "request"}}, signed_up(name));
    ASSERT_EQ(status_of(asked), 200) << name << ": " << asked.dump();
  }
  ApiResponse listed = caller_->call("GET", "/api/v1/friends", {}, popular);
  ASSERT_EQ(status_of(listed), 200) << listed.dump();
  ASSERT_EQ(json_array(listed, "friends").size(), static_cast<std::size_t>(askers));
  EXPECT_GT(listed.dump().size(), tls_record_bytes);
  for (const auto& entry : json_array(listed, "friends")) EXPECT_EQ(json_string(entry, "status"), "incoming");

  ApiResponse accepted = caller_->call("POST", "/api/v1/friends/" + path_segment("Asker1100"), JsonObject{{"action", "accept"}}, popular);
  ASSERT_EQ(status_of(accepted), 200) << accepted.dump();
  const auto& after = json_array(accepted, "friends");
  ASSERT_EQ(after.size(), static_cast<std::size_t>(askers));
  int accepted_entries = 0;
  for (const auto& entry : after) {
    if (json_string(entry, "status") == "accepted") {
      ++accepted_entries;
      EXPECT_EQ(json_string(entry, "username"), "Asker1100");
    }
  }
  EXPECT_EQ(accepted_entries, 1);

  // The same list read raw: exactly as long as it says, and whole JSON.
  auto raw = raw_client()->Get("/api/v1/friends", httplib::Headers{{"Authorization", "Bearer " + popular}});
  ASSERT_TRUE(raw) << httplib::to_string(raw.error());
  EXPECT_EQ(raw->status, 200);
  EXPECT_GT(raw->body.size(), tls_record_bytes);
  EXPECT_EQ(raw->get_header_value("Content-Length"), std::to_string(raw->body.size()));
  const auto document = nlohmann::json::parse(raw->body, nullptr, false);
  ASSERT_TRUE(document.is_object());
  EXPECT_EQ(document["friends"].size(), static_cast<std::size_t>(askers));
}

// Uploads whose bodies never come each hold a connection until the body deadline: one
// client holds only its share of them, its new connections past it are closed at once,
// and clients from other addresses are answered.
TEST(AccountServiceShares, OneClientsUploadsThatNeverComeHoldOnlyItsShare) {
  AccountService service(Backend::sqlite);
  const int port = service.port();
  const int share = static_cast<int>(https::Options{}.max_connections_per_client);
  HeldConnections held("127.0.0.2");
  const std::string upload =
      "POST /api/v1/presence HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\nExpect: 100-continue\r\n\r\n";
  EXPECT_EQ(held.stalled_requests(port, upload, share + 8, "HTTP/1.1 100 Continue\r\n\r\n"), share);
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(answered_within(port, service.ca().ca_file, "/api/v1/friends", 401, std::chrono::seconds(1),
                                "127.0.0." + std::to_string(3 + i)))
        << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, LongAccountAnswers, ::testing::Values(Backend::sqlite, Backend::postgres),
                         [](const auto& info) { return std::string(backend_name(info.param)); });

}  // namespace
}  // namespace tavorin::testing
