// The request layer against a scripted HTTPS server: what every kind of answer and
// failure becomes, the bearer rule, and the one refresh of an authed request.

#include "services/account/api.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "services/account/session.hpp"
#include "tls_fixture.hpp"

namespace tavorin::services {
namespace {

using testing::ScriptedServer;
using testing::TestCa;
using testing::UiThread;

HttpOptions trusting(const TestCa& ca) {
  HttpOptions options;
  options.extra_ca_file = ca.ca_file;
  options.total_timeout_ms = 5000;
  return options;
}

// A session on a scripted server, with no vault.
struct Rig {
  // Members are destroyed from the last to the first. The session uses the client and the client
  // posts to the UI thread, so each must outlive what is declared after it.
  TestCa ca;
  ScriptedServer server{ca};
  UiThread ui;
  std::unique_ptr<HttpClient> http;
  std::unique_ptr<AccountSession> session;

  // Handlers go on the server before this call. Options without a CA file are replaced as a whole
  // by trusting(), so a caller who wants another timeout must start from trusting(), or the
  // timeout is lost.
  void start(HttpOptions options = {}) {
    server.start();
    if (options.extra_ca_file.empty()) options = trusting(ca);
    http = std::make_unique<HttpClient>(ui.post(), options);
    session = std::make_unique<AccountSession>(*http, server.origin(), OpenVault{});
  }

  // Turns the asynchronous call into a blocking one by pumping the UI thread until the callback
  // has filled the local answer. If none comes, the test is marked as failed and an empty object
  // is returned, so the caller's later checks still run.
  ApiResponse request(std::string_view method, const std::string& path, std::optional<JsonObject> body, bool auth) {
    std::optional<ApiResponse> answer;
    session->api().api_request(method, server.origin() + path, std::move(body), auth,
                               [&](ApiResponse r) { answer = std::move(r); });
    EXPECT_TRUE(ui.pump_until([&] { return answer.has_value(); }));
    return answer.value_or(ApiResponse::object());
  }

  ApiResponse authed(std::string_view method, const std::string& path) {
    std::optional<ApiResponse> answer;
    session->api().authed_request(method, path, std::nullopt, [&](ApiResponse r) { answer = std::move(r); });
    EXPECT_TRUE(ui.pump_until([&] { return answer.has_value(); }));
    return answer.value_or(ApiResponse::object());
  }
};

TEST(ApiRequest, EachKindOfAnswerBecomesItsResponse) {
  Rig rig;
  auto reply = [&rig](const char* path, int status, const char* body, const char* type) {
    // The handler outlives this call, so it copies the pointers. They stay valid because the
    // arguments are string literals.
    rig.server.http().Get(path, [=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      if (*body) res.set_content(body, type);
    });
  };
  reply("/array", 200, "[1,2]", "application/json");
  reply("/empty", 204, "", "");
  reply("/html", 502, "<html><body>Bad gateway</body></html>", "text/html");
  reply("/object", 200, R"({"_status":"fine","name":"x"})", "application/json");
  reply("/text", 200, "just words", "text/plain");
  rig.start();
  struct Case {
    const char* path;
    const char* expected;
  };
  // An array is wrapped under "_items" to make room for the status. The HTTP status overwrites a
  // "_status" in the body: "fine" becomes 200. A body that is not JSON is dropped, so the HTML
  // page leaves only 502.
  const Case cases[] = {
      {"/array", R"({"_items":[1,2],"_status":200})"},
      {"/empty", R"({"_status":204})"},
      {"/html", R"({"_status":502})"},
      {"/object", R"({"_status":200,"name":"x"})"},
      {"/text", R"({"_status":200})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(rig.request("GET", c.path, std::nullopt, false), Json::parse(c.expected));
  }
}

TEST(ApiRequest, TransportFailuresCarryTheirTextAndStatusZero) {
  Rig rig;
  const int closed_port = testing::closed_port(rig.ca);
  testing::Gate gate;
  rig.server.http().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    // The test body never opens the gate, so this request ends by the 300 ms limit set below and
    // not by an answer.
    gate.wait();
    res.set_content("{}", "application/json");
  });
  HttpOptions options = trusting(rig.ca);
  options.total_timeout_ms = 300;
  rig.start(options);
  const std::string urls[] = {"https://localhost:" + std::to_string(closed_port) + "/", rig.server.origin() + "/stall"};
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    std::optional<ApiResponse> answer;
    // request() would put the server's own origin in front, and the first URL has another port, so
    // the call is made directly.
    rig.session->api().api_request("GET", url, std::nullopt, false, [&](ApiResponse r) { answer = std::move(r); });
    ASSERT_TRUE(rig.ui.pump_until([&] { return answer.has_value(); }));
    // "_network" keeps the transport's own words, while failure_text gives both failures the same
    // sentence.
    EXPECT_FALSE(json_string(*answer, "_network").empty());
    EXPECT_EQ(status_of(*answer), 0);
    EXPECT_EQ(failure_text(*answer), "Could not reach Tavorin. Check the console's internet connection.");
  }
}

TEST(ApiRequest, BearerOnlyWhenAskedAndHeld) {
  Rig rig;
  std::vector<std::string> seen;
  std::string body_type, body;
  rig.server.http().Post("/who", [&](const httplib::Request& req, httplib::Response& res) {
    seen.push_back(req.get_header_value("Authorization"));
    body_type = req.get_header_value("Content-Type");
    body = req.body;
    res.set_content("{}", "application/json");
  });
  rig.start();
  rig.request("POST", "/who", std::nullopt, true);  // signed out: no token to send
  rig.session->set_session("tok-1", "", "");
  rig.request("POST", "/who", JsonObject{{"b", 2}, {"a", "x"}}, true);
  rig.request("POST", "/who", std::nullopt, false);
  EXPECT_EQ(seen, (std::vector<std::string>{"", "Bearer tok-1", ""}));
  // Sent after the list was compared, because the handler would add a fourth entry. The keys go in
  // as b, a and arrive as a, b, so the body text does not depend on the order of the caller's
  // list.
  rig.request("POST", "/who", JsonObject{{"b", 2}, {"a", "x"}}, false);
  EXPECT_EQ(body, R"({"a":"x","b":2})");
  EXPECT_EQ(body_type, "application/json");
}

TEST(ApiRequest, AnAnswerAfterTheSessionHasGoneIsDropped) {
  // The launcher closed while a refresh was on its way: the HTTP client, which the
  // program owns, still delivers the answer, and nothing of the session may run.
  Rig rig;
  testing::Gate gate;
  std::atomic<bool> answered = false;
  rig.server.http().Post("/api/v1/auth/refresh", [&](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content(R"({"access":"a2","refresh":"r2","username":"ada"})", "application/json");
    answered = true;
  });
  rig.start();
  rig.session->set_session("a1", "r1", "ada");
  bool done_ran = false;
  rig.session->refresh_session([&](bool) { done_ran = true; });
  // The gate is still shut here, so the session is destroyed before the server can answer. The
  // client lives on in the rig.
  rig.session.reset();
  gate.open();
  // Waits, without running it, until the answer has been posted to the UI thread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (rig.ui.dispatcher().pending() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(answered.load());
  ASSERT_EQ(rig.ui.dispatcher().pending(), 1u);
  // Runs the late delivery with the session gone. The callback given to refresh_session must stay
  // uncalled, even with a failure.
  rig.ui.dispatcher().run_pending();
  EXPECT_FALSE(done_ran);
}

TEST(FailureText, FirstMatchWins) {
  struct Case {
    const char* response;
    const char* text;
  };
  // The order of choice is a non-empty "_network", then the message inside "error", then the outer
  // "message", then the status. An empty string counts as absent, so the second case falls through
  // to the status 0. Fractions are cut toward zero: 502.9 gives 502, and -3.5 gives -3, not -4.
  const Case cases[] = {
      {R"({"_network":"connection refused","_status":0,"message":"m"})",
       "Could not reach Tavorin. Check the console's internet connection."},
      {R"({"_network":"","_status":0})", "The Tavorin service answered 0."},
      {R"({"error":{"message":"inner"},"message":"outer","_status":409})", "inner"},
      {R"({"error":"a string","message":"outer","_status":400})", "outer"},
      {R"({"error":{"message":""},"_status":500})", "The Tavorin service answered 500."},
      {R"({"_status":502.9})", "The Tavorin service answered 502."},
      {R"({"_status":-3.5})", "The Tavorin service answered -3."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_text(Json::parse(c.response)), c.text) << c.response;
  }
}

TEST(JsonReaders, MissingOrWrongTypesReadAsEmpty) {
  const Json doc = Json::parse(R"({"digits":"12","one":1,"yes":true,"list":[1],"obj":{"k":"v"},"text":"t"})");
  // These readers do not convert between types: the string "12" is not taken as a number, nor the
  // number 1 as true.
  EXPECT_EQ(json_number(doc, "digits"), 0);
  EXPECT_EQ(json_number(doc, "one"), 1);
  EXPECT_FALSE(json_bool(doc, "one"));
  EXPECT_TRUE(json_bool(doc, "yes"));
  EXPECT_EQ(json_array(doc, "missing"), Json::array());
  EXPECT_EQ(json_array(doc, "obj"), Json::array());
  EXPECT_EQ(json_array(doc, "list"), Json::parse("[1]"));
  EXPECT_EQ(json_string(doc, "one"), "");
  EXPECT_EQ(json_string(doc, "text"), "t");
  EXPECT_EQ(as_object(json_value(doc, "list")), Json::object());
  EXPECT_EQ(json_string(as_object(json_value(doc, "obj")), "k"), "v");
  EXPECT_TRUE(json_value(doc, "missing").is_null());
  EXPECT_EQ(json_string(Json::parse("[1,2]"), "x"), "");  // a reader of a non-object
}

TEST(Trim, RemovesWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim(" \t Ada\r\n "), "Ada");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim("a b"), "a b");
  // The encoding works on UTF-8 bytes, so é becomes the two escapes %C3%A9. The slash is escaped
  // too, otherwise one name would become two path segments.
  EXPECT_EQ(path_segment("Ann Lee/é?"), "Ann%20Lee%2F%C3%A9%3F");
}

// A service whose gameplay endpoint takes only the current access token.
struct TokenService {
  std::mutex mutex;
  // The first refresh issues this same value, because it builds the name from a count of 1. A
  // session set up with another token is refused until it has refreshed.
  std::string current_access = "fresh-1";
  int refreshes = 0;
  int gameplay_calls = 0;
  bool always_401 = false;

  void install(httplib::SSLServer& http) {
    http.Post("/api/v1/auth/refresh", [this](const httplib::Request&, httplib::Response& res) {
      // Held through the sleep as well, so a gameplay call that arrives during a refresh is judged
      // only after it, against the new token.
      std::lock_guard lock(mutex);
      ++refreshes;
      current_access = "fresh-" + std::to_string(refreshes);
      // Slow enough that concurrent 401s meet a refresh still in flight.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      res.set_content(Json{{"access", current_access}, {"refresh", "r-" + std::to_string(refreshes)}}.dump(),
                      "application/json");
    });
    http.Get("/api/v1/me/gameplay", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      ++gameplay_calls;
      if (always_401 || req.get_header_value("Authorization") != "Bearer " + current_access) {
        res.status = 401;
        res.set_content(R"({"message":"expired"})", "application/json");
        return;
      }
      res.set_content(R"({"bot_count":7})", "application/json");
    });
  }
};

// A 401 buys one refresh and one resend; a second 401 is returned as it is; signed
// out, a 401 is returned without any refresh.
TEST(AuthedRequest, OneRefreshAtMost) {
  struct Case {
    const char* what;
    bool signed_in;
    bool always_401;
    long long status;
    int refreshes;
    int gameplay_calls;
  };
  // An expired token costs two gameplay calls, the refused one and the resend with "fresh-1",
  // around one refresh. With always_401 the resend is refused as well, and the counts stay at 1
  // and 2 instead of growing in a loop.
  const Case cases[] = {
      {"expired token", true, false, 200, 1, 2},
      {"refused twice", true, true, 401, 1, 2},
      {"signed out", false, false, 401, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    TokenService service;
    service.always_401 = c.always_401;
    service.install(rig.server.http());
    rig.start();
    if (c.signed_in) rig.session->set_session("stale", "r-0", "Ada");
    ApiResponse r = rig.authed("GET", "/api/v1/me/gameplay");
    EXPECT_EQ(status_of(r), c.status);
    EXPECT_EQ(service.refreshes, c.refreshes);
    EXPECT_EQ(service.gameplay_calls, c.gameplay_calls);
    if (c.status == 200) {
      EXPECT_EQ(json_number(r, "bot_count"), 7);
      EXPECT_EQ(rig.session->tokens().access_token, "fresh-1");
      EXPECT_EQ(rig.session->tokens().refresh_token, "r-1");
    } else {
      EXPECT_EQ(failure_text(r), "expired");
    }
  }
}

TEST(AuthedRequest, Concurrent401sWaitForOneRefresh) {
  Rig rig;
  TokenService service;
  service.install(rig.server.http());
  rig.start();
  rig.session->set_session("", "r-0", "Ada");  // as after start-up: no access token yet
  constexpr int count = 5;
  int done = 0;
  std::vector<long long> statuses;
  // The callbacks run only while the UI thread is pumped, so all five requests are started before
  // the first answer is handled, and the vector needs no lock.
  for (int i = 0; i < count; ++i) {
    rig.session->api().authed_request("GET", "/api/v1/me/gameplay", std::nullopt, [&](ApiResponse r) {
      statuses.push_back(status_of(r));
      ++done;
    });
  }
  ASSERT_TRUE(rig.ui.pump_until([&] { return done == count; }));
  // The service accepts nothing but the current token, so five times 200 means that each request
  // was finally sent with the refreshed one.
  EXPECT_EQ(statuses, std::vector<long long>(count, 200));
  EXPECT_EQ(service.refreshes, 1);
}

}  // namespace
}  // namespace tavorin::services
