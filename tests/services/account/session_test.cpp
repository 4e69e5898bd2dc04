// The session and its stored credential: start-up, refresh, sign-out, and the
// generation rule that drops answers for a session that has ended.

#include "services/account/session.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "account_service_fixture.hpp"

namespace tavorin::services {
namespace {

using testing::AccountService;
using testing::Backend;
using testing::Caller;
using testing::ScriptedServer;
using testing::TestCa;
using testing::UiThread;

// A vault in memory that behaves as the console's does (an empty list is a failure),
// or cannot be opened at all.
struct FakeVault {
  // The test, the opener and the open handles share this one state, so a test can look at the
  // entries or flip a flag after the session has been built.
  struct State {
    std::vector<PasswordCredential> entries;
    bool unusable = false;
    bool refuses_writes = false;
    int opens = 0;
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  class Handle final : public Vault {
   public:
    explicit Handle(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Result<std::vector<PasswordCredential>> find_all_by_resource(const std::string& resource) override {
      std::vector<PasswordCredential> found;
      for (const auto& e : s_->entries) {
        if (e.resource == resource) found.push_back(e);
      }
      if (found.empty()) return fail("element not found");
      return found;
    }
    Status remove(const PasswordCredential& c) override {
      // Matches on resource and user name, not on the password, so an entry is removed even when
      // its token has been replaced. Finding nothing to remove is still a success.
      std::erase_if(s_->entries, [&](const auto& e) { return e.resource == c.resource && e.user_name == c.user_name; });
      return {};
    }
    Status add(const PasswordCredential& c) override {
      if (s_->refuses_writes) return fail("the vault is full");
      // Appends without looking for an entry of the same name. A session that stored a new token
      // without removing the old one would leave two entries, which the size checks in the tests
      // would show.
      s_->entries.push_back(c);
      return {};
    }

   private:
    std::shared_ptr<State> s_;
  };

  OpenVault opener() {
    return [s = state]() -> Result<std::unique_ptr<Vault>> {
      ++s->opens;
      if (s->unusable) return fail("the vault is not available");
      return std::unique_ptr<Vault>(std::make_unique<Handle>(s));
    };
  }
};

// What the session asked of the pages, in order.
struct PageLog {
  std::vector<std::string> calls;
  std::vector<std::string> statuses;

  // The callbacks keep a pointer to this log, so the log must be declared before the session that
  // uses them and outlive it.
  SessionEvents events() {
    SessionEvents e;
    e.show_user = [this] { calls.push_back("show_user"); };
    e.set_status = [this](const std::string& s) { statuses.push_back(s); };
    return e;
  }
  // The owner's first page, shown once the stored credential is read.
  std::function<void()> shown() {
    return [this] { calls.push_back("page 0"); };
  }
};

// A launcher session against the real service (SQLite).
struct Launcher {
  // The session is built from the members above it and, coming last, is destroyed first, while its
  // client, UI thread and log still exist.
  AccountService service{Backend::sqlite};
  UiThread ui;
  HttpClient http{ui.post(), service.http_options()};
  FakeVault vault;
  PageLog log;
  AccountSession session{http, service.origin(), vault.opener(), log.events()};

  // A registered account's refresh token, stored as an earlier run would have.
  std::string store_account(const std::string& name) {
    // The account is registered through a separate caller, so the launcher's own session stays
    // signed out. The entry then goes straight into the state, past add().
    Caller caller(service);
    ApiResponse r = caller.call("POST", "/api/v1/auth/register",
                                JsonObject{{"username", name}, {"password", "correct horse"}});
    EXPECT_EQ(status_of(r), 200);
    vault.state->entries.push_back({"Tavorin", name, json_string(r, "refresh")});
    return json_string(r, "refresh");
  }

  void restore_and_wait(size_t statuses) {
    session.restore_sign_in(log.shown());
    EXPECT_TRUE(ui.pump_until([&] { return log.statuses.size() >= statuses; }));
    // The wait above ends at the wanted number of messages. The extra 20 ms let a surplus message
    // arrive, which an exact comparison of the whole list would then catch.
    ui.pump_for(std::chrono::milliseconds(20));
  }
};

TEST(SessionRestore, FirstStartShowsSignedOutAndSendsNothing) {
  Launcher l;
  l.session.restore_sign_in(l.log.shown());
  l.ui.pump_for(std::chrono::milliseconds(50));
  EXPECT_EQ(l.log.calls, (std::vector<std::string>{"page 0"}));
  EXPECT_TRUE(l.log.statuses.empty());
  EXPECT_FALSE(l.session.signed_in());
}

TEST(SessionRestore, AStoredSessionSignsBackIn) {
  Launcher l;
  const std::string stored = l.store_account("Ada");
  l.restore_and_wait(2);
  EXPECT_EQ(l.log.statuses, (std::vector<std::string>{"Signing in as Ada...", "Signed in as Ada"}));
  EXPECT_TRUE(l.session.signed_in());
  EXPECT_FALSE(l.session.tokens().access_token.empty());
  // The vault holds the rotated token, once.
  ASSERT_EQ(l.vault.state->entries.size(), 1u);
  EXPECT_NE(l.vault.state->entries[0].password, stored);
  EXPECT_EQ(l.vault.state->entries[0].password, l.session.tokens().refresh_token);
}

TEST(SessionRestore, ATokenThatCannotBeStoredIsSaidToBeForgotten) {
  Launcher l;
  l.store_account("Ada");
  l.vault.state->refuses_writes = true;
  l.restore_and_wait(2);
  // The refresh replaced the stored token, and the new one could not be kept.
  EXPECT_EQ(l.log.statuses, (std::vector<std::string>{
                                "Signing in as Ada...",
                                "Signed in as Ada. This sign-in will not be remembered (the vault is full)."}));
  EXPECT_TRUE(l.session.signed_in());
  EXPECT_EQ(l.session.unremembered(), "the vault is full");
  // A later write that lands takes the word back.
  l.vault.state->refuses_writes = false;
  // Writes the current token from memory once more. Success clears the note, and the single entry
  // shows that no outdated token is left beside it.
  EXPECT_TRUE(l.session.write_credential());
  EXPECT_EQ(l.session.unremembered_note(), "");
  ASSERT_EQ(l.vault.state->entries.size(), 1u);
}

TEST(SessionRestore, NetworkDownKeepsTheStoredSession) {
  TestCa ca;
  const int closed_port = testing::closed_port(ca);
  UiThread ui;
  HttpClient http(ui.post());
  FakeVault vault;
  vault.state->entries.push_back({"Tavorin", "Ada", "stored-refresh"});
  PageLog log;
  AccountSession session(http, "https://localhost:" + std::to_string(closed_port), vault.opener(), log.events());
  session.restore_sign_in(log.shown());
  ASSERT_TRUE(ui.pump_until([&] { return log.statuses.size() == 2; }));
  EXPECT_EQ(log.statuses[1], "Could not reach Tavorin. Builds you downloaded still play.");
  // The service has confirmed nothing, yet the session counts as signed in under the stored name.
  // An unreachable service is no verdict on the token; a refusal, as in the next test, ends the
  // session and empties the vault.
  EXPECT_TRUE(session.signed_in());
  EXPECT_EQ(session.tokens().user_name, "Ada");
  EXPECT_EQ(vault.state->entries.size(), 1u);
}

TEST(SessionRestore, ARevokedSessionEndsWithTheServiceMessage) {
  Launcher l;
  l.vault.state->entries.push_back({"Tavorin", "Ada", "revoked-token"});
  l.restore_and_wait(2);
  EXPECT_EQ(l.log.statuses[1],
            "Your sign-in ended (Your session is no longer valid. Sign in again.). Sign in again on Account.");
  EXPECT_FALSE(l.session.signed_in());
  EXPECT_TRUE(l.vault.state->entries.empty());
  EXPECT_EQ(l.log.calls.back(), "show_user");
}

TEST(SessionRestore, AnUnusableVaultBehavesAsEmpty) {
  Launcher l;
  l.vault.state->unusable = true;
  l.session.restore_sign_in(l.log.shown());
  l.ui.pump_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(l.session.signed_in());
  EXPECT_TRUE(l.log.statuses.empty());
  // Signing in still works for this run.
  const uint64_t generation = l.session.generation();
  EXPECT_EQ(l.session.accept_sign_in(Json{{"access", "a"}, {"refresh", "r"}, {"username", "Ada"}, {"_status", 200}},
                                     "Ada", generation),
            SignInOutcome::accepted);
  EXPECT_TRUE(l.session.signed_in());
}

// A refresh endpoint whose answers a test writes, held until released.
struct ScriptedRefresh {
  TestCa ca;
  ScriptedServer server{ca};
  UiThread ui;
  std::unique_ptr<HttpClient> http;
  FakeVault vault;
  PageLog log;
  std::unique_ptr<AccountSession> session;
  std::mutex mutex;
  std::condition_variable wake;
  bool hold = false;
  int requests = 0;
  std::string answer;

  explicit ScriptedRefresh(std::string body) : answer(std::move(body)) {
    server.http().Post("/api/v1/auth/refresh", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex);
      // Counted before the wait, so a test can see that the request has arrived while its answer
      // is still held. The wait gives up the lock, which release() needs to clear the flag.
      ++requests;
      wake.wait(lock, [this] { return !hold; });
      res.set_content(answer, "application/json");
    });
    server.start();
    HttpOptions options;
    options.extra_ca_file = ca.ca_file;
    http = std::make_unique<HttpClient>(ui.post(), options);
    session = std::make_unique<AccountSession>(*http, server.origin(), vault.opener(), log.events());
  }
  // A failed ASSERT leaves the test early with the answer still held. Without this release the
  // handler would go on waiting while the members are being destroyed.
  ~ScriptedRefresh() { release(); }

  void release() {
    {
      // The flag changes under the lock because a handler that has just found it set, but is not
      // asleep yet, would otherwise miss the notification.
      std::lock_guard lock(mutex);
      hold = false;
    }
    wake.notify_all();
  }

  // The result stays empty if the callback never runs. An empty optional equals neither true nor
  // false, so the caller's comparison fails too.
  std::optional<bool> refresh() {
    std::optional<bool> result;
    session->refresh_session([&](bool usable) { result = usable; });
    EXPECT_TRUE(ui.pump_until([&] { return result.has_value(); }));
    return result;
  }
};

TEST(SessionRefresh, WhatA200CarriesIsWhatChanges) {
  struct Case {
    const char* answer;
    bool usable;
    const char* user;
    const char* refresh;
  };
  // A field the answer lacks keeps its old value, as "Ada" and "r1" do in the first case. Without
  // "access" nothing is taken at all: the last answer names Eve, yet the user stays Ada.
  const Case cases[] = {
      {R"({"access":"a2"})", true, "Ada", "r1"},
      {R"({"access":"a2","username":"Ada Lovelace"})", true, "Ada Lovelace", "r1"},
      {R"({"access":"a2","refresh":"r2"})", true, "Ada", "r2"},
      {R"({"username":"Eve"})", false, "Ada", "r1"},  // no access: a failure, no sign-out
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ScriptedRefresh rig(c.answer);
    rig.session->set_session("", "r1", "Ada");
    EXPECT_EQ(rig.refresh(), c.usable);
    EXPECT_EQ(rig.session->tokens().user_name, c.user);
    EXPECT_EQ(rig.session->tokens().refresh_token, c.refresh);
    EXPECT_TRUE(rig.log.statuses.empty());
    // The second case renames the user. The fake vault removes by name, so the old entry must be
    // removed under the name Ada, or two would remain.
    ASSERT_EQ(rig.vault.state->entries.size(), 1u);
    EXPECT_EQ(rig.vault.state->entries[0].password, c.refresh);
  }
}

TEST(SessionRefresh, EmptyRefreshArgumentKeepsTheOldToken) {
  ScriptedRefresh rig("{}");
  rig.session->set_session("a1", "r1", "Ada");
  // An empty refresh token or name means that the held one is kept, so only the access token
  // changes here.
  rig.session->set_session("a2", "", "");
  EXPECT_EQ(rig.session->tokens().access_token, "a2");
  EXPECT_EQ(rig.session->tokens().refresh_token, "r1");
  ASSERT_EQ(rig.vault.state->entries.size(), 1u);
  EXPECT_EQ(rig.vault.state->entries[0].password, "r1");
  EXPECT_EQ(rig.session->tokens().user_name, "Ada");
}

TEST(SessionRefresh, AnAnswerAfterSignOutIsDropped) {
  ScriptedRefresh rig(R"({"access":"a2","refresh":"r2","username":"Ada"})");
  rig.session->set_session("", "r1", "Ada");
  rig.hold = true;
  std::optional<bool> result;
  rig.session->refresh_session([&](bool usable) { result = usable; });
  // Waits until the server has the request. Signing out earlier could end the session before
  // anything was sent, and the late answer would not be tested.
  ASSERT_TRUE(rig.ui.pump_until([&] { return rig.requests == 1; }));
  rig.session->sign_out();
  rig.release();
  ASSERT_TRUE(rig.ui.pump_until([&] { return result.has_value(); }));
  // The caller is still called back, with false, since no usable session is left after the
  // sign-out. The tokens from the answer reach neither the session nor the vault.
  EXPECT_FALSE(*result);
  EXPECT_FALSE(rig.session->signed_in());
  EXPECT_TRUE(rig.session->tokens().access_token.empty());
  EXPECT_TRUE(rig.vault.state->entries.empty());
}

TEST(SessionRefresh, AnAnswerAfterAnotherSignInIsDropped) {
  ScriptedRefresh rig(R"({"access":"old-account","refresh":"old-refresh","username":"Ada"})");
  rig.session->set_session("", "r1", "Ada");
  rig.hold = true;
  std::optional<bool> result;
  rig.session->refresh_session([&](bool usable) { result = usable; });
  ASSERT_TRUE(rig.ui.pump_until([&] { return rig.requests == 1; }));
  // Bob's sign-in is accepted while Ada's refresh is held at the server, so the answer released
  // below belongs to a session that has ended.
  ASSERT_EQ(rig.session->accept_sign_in(Json{{"_status", 200}, {"access", "b-access"}, {"refresh", "b-refresh"}},
                                        "Bob", rig.session->generation()),
            SignInOutcome::accepted);
  rig.release();
  ASSERT_TRUE(rig.ui.pump_until([&] { return result.has_value(); }));
  EXPECT_TRUE(*result);  // the session is usable: it is Bob's
  EXPECT_EQ(rig.session->tokens().user_name, "Bob");
  EXPECT_EQ(rig.session->tokens().access_token, "b-access");
  // Entries are added at the end, so one left over from Ada would be found here, with "r1" as its
  // password.
  EXPECT_EQ(rig.vault.state->entries.at(0).password, "b-refresh");
}

TEST(SessionRefresh, ConcurrentCallersShareOneRequest) {
  ScriptedRefresh rig(R"({"access":"a2","refresh":"r2"})");
  rig.session->set_session("", "r1", "Ada");
  std::vector<bool> results;
  // The callers all ask before the UI thread is pumped, so the first answer cannot be handled in
  // between; the second and third join the request already out.
  for (int i = 0; i < 3; ++i) rig.session->refresh_session([&](bool usable) { results.push_back(usable); });
  ASSERT_TRUE(rig.ui.pump_until([&] { return results.size() == 3; }));
  EXPECT_EQ(results, std::vector<bool>(3, true));
  EXPECT_EQ(rig.requests, 1);
  // Signed out, nothing is asked.
  rig.session->sign_out();
  std::optional<bool> none;
  rig.session->refresh_session([&](bool usable) { none = usable; });
  // No pump stands between the call and this check: when signed out, the callback runs inside
  // refresh_session itself.
  EXPECT_EQ(none, false);
  EXPECT_EQ(rig.requests, 1);
}

TEST(SessionSignIn, AnswersAreTakenWholeOrNotAtAll) {
  ScriptedRefresh rig("{}");
  rig.session->set_session("a1", "r1", "Ada");
  // Read once and used for three answers. The refused ones must leave the generation as it is, or
  // the third answer, though complete, would be dropped.
  const uint64_t asked = rig.session->generation();
  // No refresh token of its own: taking it would pair Eve's name with Ada's token.
  EXPECT_EQ(rig.session->accept_sign_in(Json{{"_status", 200}, {"access", "e"}, {"username", "Eve"}}, "Eve", asked),
            SignInOutcome::refused);
  EXPECT_EQ(rig.session->accept_sign_in(Json{{"_status", 401}, {"message", "Wrong username or password."}}, "Eve",
                                        asked),
            SignInOutcome::refused);
  EXPECT_EQ(rig.session->tokens().user_name, "Ada");
  EXPECT_EQ(rig.session->tokens().refresh_token, "r1");

  // No "username": the trimmed name that was sent.
  EXPECT_EQ(rig.session->accept_sign_in(Json{{"_status", 200}, {"access", "e"}, {"refresh", "re"}}, "Eve", asked),
            SignInOutcome::accepted);
  EXPECT_EQ(rig.session->tokens().user_name, "Eve");
  EXPECT_EQ(rig.vault.state->entries.at(0).user_name, "Eve");

  // Signed out while the request was out: the answer is dropped.
  const uint64_t before = rig.session->generation();
  rig.session->sign_out();
  EXPECT_EQ(rig.session->accept_sign_in(Json{{"_status", 200}, {"access", "x"}, {"refresh", "y"}}, "Eve", before),
            SignInOutcome::dropped);
  EXPECT_FALSE(rig.session->signed_in());
  EXPECT_TRUE(rig.vault.state->entries.empty());
}

}  // namespace
}  // namespace tavorin::services
