/*
 * Sends requests through HttpClient to a scripted TLS server run by the test and checks the
 * HttpAnswer that comes back: a failure text, a status and a body. Each test registers its
 * handlers before it starts the server, then gives the client the UI thread's post function and
 * pumps that thread until the callback has run. Handlers note what arrived in the test's own
 * variables, which the test reads once the answer is in. The refusal tests share one rule: a
 * request that never got an answer has a failure text and status 0.
 */
#include "services/http/http.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "tls_fixture.hpp"

namespace tavorin::services {
namespace {

using testing::ScriptedServer;
using testing::TestCa;
using testing::UiThread;

// Holds one request's answer together with the UI thread it is delivered on. The callback keeps a
// pointer to this object, so the tests declare it before the client: the client is then destroyed
// first.
struct Exchange {
  UiThread ui;
  std::optional<HttpAnswer> answer;
  bool on_ui_thread = false;

  // Sends, then pumps the UI thread until the callback has stored the answer. If none comes, the
  // expectation fails but the test goes on with an empty HttpAnswer. Use an Exchange for one run
  // only: the answer is not cleared, so a second run would find the first one and stop waiting for
  // its own.
  HttpAnswer run(HttpClient& client, HttpRequest request) {
    client.send(std::move(request), [this](HttpAnswer a) {
      // Asked inside the callback, because only there does it tell which thread the client
      // delivered on.
      on_ui_thread = ui.dispatcher().has_thread_access();
      answer = std::move(a);
    });
    EXPECT_TRUE(ui.pump_until([this] { return answer.has_value(); }));
    return answer.value_or(HttpAnswer{});
  }
};

// Default options plus the test authority, so that a server's certificate issued by it is
// accepted. Tests that need a limit change it on the returned copy.
HttpOptions trusting(const TestCa& ca) {
  HttpOptions options;
  options.extra_ca_file = ca.ca_file;
  return options;
}

TEST(HttpClient, SendsTheRequestAndDeliversTheAnswerOnTheUiThread) {
  TestCa ca;
  ScriptedServer server(ca);
  std::string seen_method, seen_body, seen_type, seen_auth;
  server.http().Put("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    seen_method = req.method;
    seen_body = req.body;
    seen_type = req.get_header_value("Content-Type");
    seen_auth = req.get_header_value("Authorization");
    // Not the usual 200, so the check below shows that the status came from this handler.
    res.status = 201;
    res.set_content("{\"ok\":true}", "application/json");
  });
  server.start();
  Exchange x;
  HttpClient client(x.ui.post(), trusting(ca));
  HttpAnswer a = x.run(client, {"PUT", server.origin() + "/echo", {{"Authorization", "Bearer abc"}},
                                std::string("{\"a\":1}"), "application/json"});
  EXPECT_FALSE(a.failure.has_value()) << a.failure.value_or("");
  EXPECT_EQ(a.status, 201);
  EXPECT_EQ(a.body, "{\"ok\":true}");
  EXPECT_TRUE(x.on_ui_thread);
  EXPECT_EQ(seen_method, "PUT");
  EXPECT_EQ(seen_body, "{\"a\":1}");
  EXPECT_EQ(seen_type, "application/json");
  EXPECT_EQ(seen_auth, "Bearer abc");
}

TEST(HttpClient, APostWithoutContentSaysSo) {
  TestCa ca;
  ScriptedServer server(ca);
  // Three outcomes stay apart: "unset" means the handler never ran, an empty string means the
  // header was missing, and "0" is what a bodiless POST has to send.
  std::string length = "unset";
  server.http().Post("/bare", [&](const httplib::Request& req, httplib::Response& res) {
    length = req.get_header_value("Content-Length");
    res.set_content("{}", "application/json");
  });
  server.start();
  Exchange x;
  HttpOptions options = trusting(ca);
  options.total_timeout_ms = 2000;  // a server left waiting for a body would run past this
  HttpClient client(x.ui.post(), options);
  HttpAnswer a = x.run(client, {"POST", server.origin() + "/bare"});
  EXPECT_FALSE(a.failure.has_value()) << a.failure.value_or("");
  EXPECT_EQ(length, "0");
}

// A failure means that the exchange itself broke down. A 502 is a complete answer, so its status
// and its body, even one that is not JSON, reach the caller untouched.
TEST(HttpClient, AnErrorStatusIsAnAnswerNotAFailure) {
  TestCa ca;
  ScriptedServer server(ca);
  server.http().Get("/gone", [](const httplib::Request&, httplib::Response& res) {
    res.status = 502;
    res.set_content("<html>bad gateway</html>", "text/html");
  });
  server.start();
  Exchange x;
  HttpClient client(x.ui.post(), trusting(ca));
  HttpAnswer a = x.run(client, {"GET", server.origin() + "/gone"});
  EXPECT_FALSE(a.failure.has_value());
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(a.body, "<html>bad gateway</html>");
}

// Every way the transport can refuse or fail ends in a failure text and status 0.
TEST(HttpClient, RefusesWhatItCannotTrust) {
  TestCa ca;
  // This authority is trusted in its own case below, so the host name is the only thing left to
  // refuse.
  TestCa other_names("DNS:elsewhere.test");
  ScriptedServer server(ca);
  ScriptedServer misnamed(other_names);
  // Both servers would answer this path, so a request wrongly let through shows up as status 200
  // without a failure.
  for (ScriptedServer* s : {&server, &misnamed}) {
    s->http().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
    s->start();
  }
  struct Case {
    const char* what;
    std::string url;
    HttpOptions options;
  };
  const Case cases[] = {
      {"an authority the client does not know", server.origin() + "/", HttpOptions{}},
      {"a certificate for another host", misnamed.origin() + "/", trusting(other_names)},
      {"plain http", "http://localhost:" + std::to_string(server.port()) + "/", trusting(ca)},
      {"an unusable url", "not a url", trusting(ca)},
  };
  // Options are given when a client is made and an Exchange serves one answer, so each case gets
  // new ones.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Exchange x;
    HttpClient client(x.ui.post(), c.options);
    HttpAnswer a = x.run(client, {"GET", c.url});
    ASSERT_TRUE(a.failure.has_value());
    EXPECT_FALSE(a.failure->empty());
    EXPECT_EQ(a.status, 0);
  }
}

TEST(HttpClient, AClosedPortFailsAtOnce) {
  TestCa ca;
  const int port = testing::closed_port(ca);
  Exchange x;
  HttpClient client(x.ui.post(), trusting(ca));
  // Nothing listens on this port, so the failure comes from connecting, before there is any status
  // to report.
  HttpAnswer a = x.run(client, {"GET", "https://localhost:" + std::to_string(port) + "/"});
  ASSERT_TRUE(a.failure.has_value());
  EXPECT_EQ(a.status, 0);
}

TEST(HttpClient, AStalledServerRunsIntoTheTimeOut) {
  TestCa ca;
  ScriptedServer server(ca);
  // The test body never opens the gate, so the handler holds its answer back and the 300 ms limit
  // is what ends the request.
  testing::Gate gate;
  server.http().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("late", "text/plain");
  });
  server.start();
  Exchange x;
  HttpOptions options = trusting(ca);
  options.total_timeout_ms = 300;
  HttpClient client(x.ui.post(), options);
  HttpAnswer a = x.run(client, {"GET", server.origin() + "/stall"});
  ASSERT_TRUE(a.failure.has_value());
  EXPECT_NE(a.failure->find("timed out"), std::string::npos) << *a.failure;
}

TEST(HttpClient, AnAnswerPastTheLimitFails) {
  TestCa ca;
  ScriptedServer server(ca);
  server.http().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(100'000, 'x'), "text/plain");
  });
  server.start();
  Exchange x;
  HttpOptions options = trusting(ca);
  // The handler sends 100,000 bytes against this limit of 1,000. The failure text names the limit,
  // not the size of the answer.
  options.max_body_bytes = 1000;
  HttpClient client(x.ui.post(), options);
  HttpAnswer a = x.run(client, {"GET", server.origin() + "/big"});
  ASSERT_TRUE(a.failure.has_value());
  EXPECT_EQ(*a.failure, "the answer is larger than 1000 bytes");
  EXPECT_EQ(a.status, 200);  // the failure came after the answer began
}

// Uses UiThread directly, since an Exchange holds a single answer. The server echoes the number in
// the path, so an answer given to the wrong request shows: bodies[7] must be "7", in whatever
// order the 40 finish.
TEST(HttpClient, ManyRequestsInFlightEachAnswerOnce) {
  TestCa ca;
  ScriptedServer server(ca);
  server.http().Get(R"(/n/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.matches[1].str(), "text/plain");
  });
  server.start();
  UiThread ui;
  HttpClient client(ui.post(), trusting(ca));
  constexpr int count = 40;
  std::vector<std::string> bodies(count);
  int answered = 0;
  for (int i = 0; i < count; ++i) {
    // The index is captured by value because the loop has moved on by the time the callback runs.
    // The counter needs no lock as long as the callbacks run on the pumped thread.
    client.send({"GET", server.origin() + "/n/" + std::to_string(i)}, [&, i](HttpAnswer a) {
      bodies[i] = a.failure ? "failed: " + *a.failure : a.body;
      ++answered;
    });
  }
  ASSERT_TRUE(ui.pump_until([&] { return answered == count; }));
  // The wait above ends as soon as the count reaches 40. Pumping a little longer gives a second
  // callback for the same request time to arrive and push the count past it.
  ui.pump_for(std::chrono::milliseconds(50));
  EXPECT_EQ(answered, count);
  for (int i = 0; i < count; ++i) EXPECT_EQ(bodies[i], std::to_string(i));
}

}  // namespace
}  // namespace tavorin::services
