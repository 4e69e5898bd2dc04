// The Account page against the account service on loopback TLS: the form's rules,
// sign-in, registration, sign-out and the stored sign-in at start-up.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <fstream>
#include <optional>

#include "account_service_fixture.hpp"
#include "launcher_harness.hpp"
#include "settings_fixture.hpp"

namespace tavorin::launcher {
namespace {

using testing::LaunchedApp;

// A launched launcher whose account service is `origin`, trusting the test
// authority, with its credential vault in a file of its own.
struct SignInRig {
  // Members are built in this order: vault_file is a path inside vault_folder, so the folder has
  // to be declared first.
  tavorin::testing::TempFolder vault_folder;
  std::string vault_file = vault_folder.file("credentials.json");
  tavorin::testing::TempFolder config_folder;
  std::string ca_file;
  // Declared last, so it is destroyed first: the launcher has gone before the folders holding its
  // vault and configuration are taken down.
  std::unique_ptr<LaunchedApp> t;

  // `stored`: the vault entry an earlier run left (none: a first start); `arrange`
  // readies the vault's file before the launch.
  SignInRig(const std::string& origin, std::string ca, std::optional<services::PasswordCredential> stored = std::nullopt,
            const std::function<void(const std::string& vault_file)>& arrange = nullptr)
      : ca_file(std::move(ca)) {
    // The entry is written through FileVault itself, so the launcher finds it in the format that
    // class reads. This has to come before launch(), because the launcher reads the vault while it
    // starts.
    if (stored) {
      EXPECT_TRUE(services::FileVault(vault_file).add(*stored));
    }
    if (arrange) arrange(vault_file);
    // The temporary stream is closed at the end of the statement, so the whole configuration is on
    // disk before launch() opens it.
    std::ofstream(config_folder.file("launcher-config.json")) << nlohmann::json{{"account_service", origin + "/"}}.dump();
    launch();
  }

  // Starts the launcher (again: the next start, with what the vault holds now).
  void launch() {
    // The old launcher is destroyed before the new one is built. Without this, make_unique would
    // construct the second while the first still lived on the same vault file.
    t.reset();
    auto make_client = [ca = ca_file](services::PostToUi post) {
      services::HttpOptions options;
      options.extra_ca_file = ca;
      return std::make_shared<services::HttpClient>(std::move(post), std::move(options));
    };
    t = std::make_unique<LaunchedApp>(config_folder.file("launcher-config.json"), make_client,
                                      [vault = services::file_vault_at(vault_file)](Platform& p) { p.open_vault = vault; });
  }

  // The reference points into the current launcher, so it dangles after launch(). A test that
  // starts again has to call app() afresh.
  App& app() { return *t->app; }
  std::string status() const { return t->app->status_text->text; }

  // Types into the form and presses one of its buttons; waits for the answer.
  void press(const std::string& name, const std::string& password, bool create) {
    // Filling both boxes comes first because the two buttons are enabled from what the boxes hold.
    app().account_page->account_user_box->set_text(name);
    app().account_page->account_password_box->set_password(password);
    (create ? app().account_page->create_account_button : app().account_page->sign_in_button)->invoke();
    // A press that sends a request sets auth_busy before invoke() returns, so the wait cannot end
    // ahead of the answer. A press the form refuses leaves the flag down, and there is nothing to
    // wait for.
    EXPECT_TRUE(t->pump_until([this] { return !app().account_page->auth_busy; }));
  }

  // The entries the vault holds for the launcher.
  std::vector<services::PasswordCredential> stored() {
    // Opens the file anew instead of asking the launcher, so a test sees what the next start would
    // see. A failed read and a vault without entries both come back as an empty list.
    services::FileVault vault(vault_file);
    auto found = vault.find_all_by_resource(services::credential_resource);
    return found ? *found : std::vector<services::PasswordCredential>{};
  }

  // The header is expected to hold exactly one badge whose first child is its text. Any other
  // number of badges gives a text such as "(2 badges)", which equals no expected badge and so puts
  // the count in the failure message.
  std::string badge_text() {
    auto& slot = *app().header_slot;
    if (slot.children().size() != 1) return "(" + std::to_string(slot.children().size()) + " badges)";
    auto& badge = slot.children().front();
    auto* text = dynamic_cast<ui::TextBlock*>(badge->children().front().get());
    return text ? text->text : "";
  }
};

// Both boxes stop taking characters at their bound, however much is typed or pasted:
// the name at the service's 64, the password where any of its characters still fits
// the service's 1024 bytes.
TEST(AccountPageForm, TheBoxesStopAtTheirBounds) {
  // `most` counts repeats of `character`, not bytes.
  struct Case {
    const char* box;
    const char* character;
    std::size_t most;
  };
  // The last row is the tightest one: its character takes four bytes, and 256 of them make 256 * 4
  // = 1024 bytes, exactly the service's bound. The plain "a" stops at 256 as well, so the password
  // box counts characters and not bytes.
  const Case cases[] = {{"user", "a", 64}, {"password", "a", 256}, {"password", "\xF0\x9F\x94\x91", 256}};
  for (const Case& c : cases) {
    // A launcher for each case, so no text is left over from the case before.
    LaunchedApp t;
    App& app = *t.app;
    app.show_page(2);
    const bool user = std::string(c.box) == "user";
    ui::Control* box = user ? static_cast<ui::Control*>(app.account_page->account_user_box)
                            : static_cast<ui::Control*>(app.account_page->account_password_box);
    // The window's text input goes to the focused control, so without this focus the typing below
    // would not reach the box under test.
    ASSERT_TRUE(box->focus(ui::FocusState::keyboard));
    for (int i = 0; i < 10'000; ++i) t.window.text_input(c.character);
    // Pasted into a box that is already full, and with another letter, so even one character let
    // in would make the comparison below fail.
    t.window.text_input(std::string(5'000, 'b'));  // a paste
    std::string expected;
    for (std::size_t i = 0; i < c.most; ++i) expected += c.character;
    const std::string& held = user ? app.account_page->account_user_box->text()
                                   : app.account_page->account_password_box->password();
    // Compared as a whole but reported by size: the texts run to thousands of bytes.
    EXPECT_TRUE(held == expected) << c.box << " " << c.character << ": holds " << held.size() << " bytes, not "
                                  << expected.size();
    EXPECT_LE(held.size(), 1024u);
  }
}

// Two sets of rules are told apart here. The buttons are enabled as soon as the password and the
// trimmed name are not empty, while the minimum lengths are checked at the press and reported in
// the status line.
TEST(AccountPageForm, ButtonsFollowTheFieldsAndNothingIsSentUntilTheRulesHold) {
  tavorin::testing::AccountService service(tavorin::testing::Backend::sqlite);
  SignInRig rig(service.origin(), service.ca().ca_file);
  App& app = rig.app();
  app.show_page(2);
  EXPECT_EQ(app.page_focus.at(2), app.account_page->account_user_box);
  EXPECT_FALSE(app.account_page->sign_in_button->is_enabled);
  EXPECT_FALSE(app.account_page->create_account_button->is_enabled);
  // The password is filled in first, so the blank name is the only thing left that can keep the
  // buttons disabled.
  app.account_page->account_password_box->set_password("secret-words");
  app.account_page->account_user_box->set_text("   ");
  EXPECT_FALSE(app.account_page->sign_in_button->is_enabled) << "a name of spaces only";
  app.account_page->account_user_box->set_text("ada");
  EXPECT_TRUE(app.account_page->sign_in_button->is_enabled);
  EXPECT_TRUE(app.account_page->create_account_button->is_enabled);
  EXPECT_EQ(tavorin::launcher::testing::texts_of(*app.account_page->account_status_row),
            std::vector<std::string>{"Not signed in. Builds launch as \u201CPlayer\u201D until you do."});
  EXPECT_EQ(rig.badge_text(), "not signed in");

  struct Case {
    const char* name;
    const char* user;
    const char* password;
    const char* status;  // nullptr: sent, and the account is made
  };
  // The name " ab " is four characters as typed but two once trimmed, so it falls short of three.
  // The row that is sent stands last because the account it makes, "eve", is used after the loop.
  const Case cases[] = {
      {"a short name between spaces", " ab ", "long-enough", "Username needs at least 3 characters."},
      {"a seven-character password", "bob", "1234567", "Password needs at least 8 characters."},
      // Two characters, one beyond the basic plane: three UTF-16 units, so the name passes.
      {"a name of three UTF-16 units", "a\U0001F600", "1234567", "Password needs at least 8 characters."},
      {"a password of eight spaces", "  eve  ", "        ", nullptr},
  };
  for (const Case& c : cases) {
    app.account_page->account_user_box->set_text(c.user);
    app.account_page->account_password_box->set_password(c.password);
    app.account_page->create_account_button->invoke();
    if (c.status) {
      // Checked straight after the press, with no turn of the UI loop between: a request would
      // already have raised the flag.
      EXPECT_FALSE(app.account_page->auth_busy) << c.name << ": nothing may be sent";
      EXPECT_EQ(rig.status(), c.status) << c.name;
      continue;
    }
    EXPECT_TRUE(app.account_page->auth_busy) << c.name;
    EXPECT_TRUE(rig.t->pump_until([&] { return !app.account_page->auth_busy; }));
    // The name goes trimmed, the password as typed: signing in again with it works.
    EXPECT_EQ(rig.status(), "Account created and signed in as eve") << c.name;
  }
  rig.app().account_page->sign_out_pressed();
  rig.press("eve", "        ", false);
  EXPECT_EQ(rig.status(), "Signed in as eve");
  // Nine spaces instead of eight. If passwords were trimmed, both would come out the same and this
  // sign-in would succeed.
  rig.press("eve", "         ", false);
  // The session is the one from the sign-in just before, since a refused attempt does not replace
  // it.
  EXPECT_EQ(app.state.user_name, "eve") << "a failed sign-in keeps the session";
  EXPECT_EQ(rig.status(), "Wrong username or password.");
}

// Follows one launcher through registration, a refused second registration, sign-out and a refused
// sign-in. Each part relies on the state the part before it left.
TEST(AccountPageForm, RegistrationSignsInEverywhereAndSignOutForgetsTheStoredSignIn) {
  tavorin::testing::AccountService service(tavorin::testing::Backend::sqlite);
  SignInRig rig(service.origin(), service.ca().ca_file);
  App& app = rig.app();
  app.show_page(2);
  rig.press("ada", "correct horse", true);
  EXPECT_EQ(rig.status(), "Account created and signed in as ada");
  // Success empties the password box and leaves the name in place; a failed attempt leaves both as
  // typed.
  EXPECT_TRUE(app.account_page->account_password_box->password().empty());
  EXPECT_EQ(app.account_page->account_user_box->text(), "ada");
  EXPECT_EQ(rig.badge_text(), "signed in as ada");
  // texts_of gives two texts although the row has three children: the third is the button, whose
  // label is not listed.
  EXPECT_EQ(tavorin::launcher::testing::texts_of(*app.account_page->account_status_row),
            (std::vector<std::string>{"Signed in", "ada"}));
  ASSERT_EQ(app.account_page->account_status_row->children().size(), 3u);
  // This pointer is used again for the pad press further down, so nothing in between may redraw
  // the row. The sign-out destroys the button, and the pointer must not be used after it.
  auto* sign_out = dynamic_cast<ui::Button*>(app.account_page->account_status_row->children().back().get());
  ASSERT_NE(sign_out, nullptr);
  EXPECT_EQ(sign_out->content_text(), "Sign out");
  auto stored = rig.stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].user_name, "ada");
  // The vault entry's password field carries the refresh token, not the password the user typed.
  EXPECT_EQ(stored[0].password, app.state.refresh_token);
  EXPECT_FALSE(app.state.access_token.empty());
  EXPECT_TRUE(rig.t->pump_until([&] { return app.settings_page->game_settings_owner == "ada"; }))
      << "the account's game options load after the sign-in";

  // A taken name is the service's own text.
  rig.press("ada", "another password", true);
  EXPECT_EQ(app.state.user_name, "ada");
  EXPECT_EQ(rig.status(), "That username is taken.");

  // Pressed from the pad: the button removes itself as the row is redrawn.
  ASSERT_TRUE(sign_out->focus(ui::FocusState::keyboard));
  rig.t->press(ui::Key::gamepad_a);
  EXPECT_EQ(rig.status(), "Signed out. Downloaded builds stay on this Xbox.");
  EXPECT_EQ(rig.badge_text(), "not signed in");
  EXPECT_TRUE(app.state.user_name.empty());
  EXPECT_TRUE(rig.stored().empty());
  EXPECT_EQ(tavorin::launcher::testing::texts_of(*app.account_page->account_status_row),
            std::vector<std::string>{"Not signed in. Builds launch as \u201CPlayer\u201D until you do."});

  // The same wrong-password text as for a signed-in user, but here there is no session to keep, so
  // the launcher stays signed out.
  rig.press("ada", "wrong password", false);
  EXPECT_FALSE(app.state.session_values.signed_in());
  EXPECT_EQ(rig.status(), "Wrong username or password.");
}

// Covers the start-up path: the vault entry is read, the name is shown at once, the stored token
// is exchanged, and the new token is written back.
TEST(AccountPageStartUp, AStoredSignInComesBack) {
  tavorin::testing::AccountService service(tavorin::testing::Backend::sqlite);
  // Registers straight at the service, without a launcher. The launcher under test therefore knows
  // the account only through the vault entry it is given.
  tavorin::testing::Caller earlier_run(service);
  services::ApiResponse made = earlier_run.call("POST", "/api/v1/auth/register",
                                                services::JsonObject{{"username", "ada"}, {"password", "correct horse"}});
  // Fatal, because without a registered account there is no refresh token to store and the rest
  // would fail for another reason.
  ASSERT_EQ(services::status_of(made), 200) << made.dump();
  const std::string stored_refresh = services::json_string(made, "refresh");
  SignInRig rig(service.origin(), service.ca().ca_file,
                services::PasswordCredential{services::credential_resource, "ada", stored_refresh});
  App& app = rig.app();
  EXPECT_EQ(app.page_index, 0);
  // Read before the loop has been pumped, so the badge cannot come from an answer.
  EXPECT_EQ(rig.badge_text(), "signed in as ada") << "shown from the vault before the service answers";
  EXPECT_EQ(rig.status(), "Signing in as ada...");
  // The session counts as refreshing from the launch until the service's answer has been handled
  // on the UI thread.
  EXPECT_TRUE(rig.t->pump_until([&] { return !app.state.session->refreshing(); }));
  EXPECT_EQ(rig.status(), "Signed in as ada");
  EXPECT_FALSE(app.state.access_token.empty());
  // The refresh rotated the token, and the vault holds the new one.
  auto stored = rig.stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].password, app.state.refresh_token);
  // Together with the check above, this shows that the entry was overwritten: leaving the old
  // token in the vault would give the next start one that has been exchanged already.
  EXPECT_NE(app.state.refresh_token, stored_refresh);
  // The game options asked for before any access token was held come back through
  // the one refresh, with the account's document.
  EXPECT_TRUE(rig.t->pump_until([&] { return app.settings_page->game_settings_owner == "ada"; }));
}

// Separates a refusal from silence. When the service rejects the token, the session and the vault
// entry are both dropped; when nothing answers, both are kept, so being offline does not sign the
// user out.
TEST(AccountPageStartUp, AStoredSignInThatCannotComeBack) {
  tavorin::testing::AccountService service(tavorin::testing::Backend::sqlite);
  const int closed = tavorin::testing::closed_port(service.ca());
  struct Case {
    const char* name;
    std::string origin;
    const char* status;
    bool still_signed_in;
  };
  // Both rows use the same unknown token and differ only in the origin. In the first, the
  // service's own message is quoted inside the parentheses.
  const Case cases[] = {
      {"a token the service does not know", service.origin(),
       "Your sign-in ended (Your session is no longer valid. Sign in again.). Sign in again on Account.", false},
      {"no service to ask", "https://localhost:" + std::to_string(closed),
       "Could not reach Tavorin. Builds you downloaded still play.", true},
  };
  for (const Case& c : cases) {
    SignInRig rig(c.origin, service.ca().ca_file,
                  services::PasswordCredential{services::credential_resource, "ada", "not-a-token"});
    App& app = rig.app();
    EXPECT_TRUE(rig.t->pump_until([&] { return !app.state.session->refreshing(); })) << c.name;
    EXPECT_EQ(rig.status(), c.status) << c.name;
    EXPECT_EQ(app.state.session_values.signed_in(), c.still_signed_in) << c.name;
    EXPECT_EQ(rig.badge_text(), c.still_signed_in ? "signed in as ada" : "not signed in") << c.name;
    EXPECT_EQ(rig.stored().size(), c.still_signed_in ? 1u : 0u) << c.name;
    app.show_page(2);
    // Only the first text is compared, because the signed-in row also lists the user name after
    // it.
    EXPECT_EQ(tavorin::launcher::testing::texts_of(*app.account_page->account_status_row).front(),
              c.still_signed_in ? "Signed in" : "Not signed in. Builds launch as \u201CPlayer\u201D until you do.")
        << c.name;
  }
}

// A vault that cannot be parsed is moved aside rather than overwritten, which leaves its place
// free for the next sign-in to be stored.
TEST(AccountPageStartUp, ADamagedStoredSignInIsSetAsideToldOnceAndReplacedAtTheNextSignIn) {
  tavorin::testing::AccountService service(tavorin::testing::Backend::sqlite);
  // JSON cut off in the middle of a key, as a write that stopped halfway would leave it.
  const std::string damaged = R"({"credentials":[{"resource":"Tavorin","user_name":"ada","passw)";
  SignInRig rig(service.origin(), service.ca().ca_file, std::nullopt, [&](const std::string& file) {
    std::ofstream(file) << damaged;
    ::chmod(file.c_str(), 0600);
  });
  // Already there when the launch returns: the vault is read during the start, with no wait for
  // the service.
  EXPECT_EQ(rig.status(),
            "Your stored sign-in could not be read (the credential file is damaged; it was moved to "
            "credentials.json.bad). Sign in again on Account.");
  EXPECT_FALSE(rig.app().state.session_values.signed_in());
  // The moved file is compared byte for byte, so setting it aside must not rewrite or shorten it.
  std::ifstream kept(rig.vault_file + ".bad");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), damaged);

  rig.press("ada", "correct horse", true);
  EXPECT_EQ(rig.status(), "Account created and signed in as ada");
  ASSERT_EQ(rig.stored().size(), 1u);

  // The next start signs back in, and says nothing more of the damaged file.
  rig.launch();
  // A new reference, because launch() destroyed the launcher that earlier calls to app() referred
  // to.
  App& again = rig.app();
  EXPECT_EQ(rig.status(), "Signing in as ada...");
  EXPECT_TRUE(rig.t->pump_until([&] { return !again.state.session->refreshing(); }));
  EXPECT_EQ(rig.status(), "Signed in as ada");
  EXPECT_TRUE(again.state.session_values.signed_in());
  // The name ending in .bad is taken by the first damaged file, so a second one set aside would
  // need another name. None at .bad.2 means the rewritten vault was accepted.
  EXPECT_FALSE(std::filesystem::exists(rig.vault_file + ".bad.2"));
}

// A folder or a link at the stored sign-in's place is no stored sign-in: the start
// says so once, and the next sign-in is kept for the start after.
TEST(AccountPageStartUp, AnUnusableStoredSignInIsSetAsideToldOnceAndTheNextSignInIsKept) {
  tavorin::testing::AccountService service(tavorin::testing::Backend::sqlite);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> place;
    const char* why;
  };
  // The link's target is never created. A check that follows links would therefore report no file
  // at all, so the launcher has to look at the link itself to notice it.
  const Case cases[] = {
      {"a folder", [](const std::string& file) { std::filesystem::create_directories(file); },
       "a folder stood where the credential file goes"},
      {"a dangling link", [](const std::string& file) { std::filesystem::create_symlink(file + ".gone", file); },
       "the credential file was a link"},
  };
  // Both cases register at the one service, where a name can be taken once only, so the counter
  // makes them "ada0" and "ada1".
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignInRig rig(service.origin(), service.ca().ca_file, std::nullopt, c.place);
    EXPECT_EQ(rig.status(), "Your stored sign-in could not be read (" + std::string(c.why) +
                                "; it was moved to credentials.json.bad). Sign in again on Account.");
    const std::string name = "ada" + std::to_string(made++);
    rig.press(name, "correct horse", true);
    EXPECT_EQ(rig.status(), "Account created and signed in as " + name);
    ASSERT_EQ(rig.stored().size(), 1u);
    // The second start shows that the entry was written as an ordinary file at the vault's own
    // path, and not into the folder or through the link that stood there.
    rig.launch();
    // The condition calls rig.app() each time, so it looks at the launcher that is running now.
    EXPECT_TRUE(rig.t->pump_until([&] { return !rig.app().state.session->refreshing(); }));
    EXPECT_EQ(rig.status(), "Signed in as " + name);
    EXPECT_FALSE(std::filesystem::exists(rig.vault_file + ".bad.2"));
  }
}

// A failure to store does not fail the sign-in. The session is held for this run, and the success
// text gains a sentence with the reason, after a registration and after a plain sign-in alike.
TEST(AccountPageForm, ASignInThatCannotBeStoredSaysItWillNotBeRemembered) {
  tavorin::testing::AccountService service(tavorin::testing::Backend::sqlite);
  struct Case {
    const char* name;
    // Appended to the vault file's path: ".new/kept" makes credentials.json.new a folder with
    // another folder inside, so it is not empty and a plain remove cannot clear it away.
    const char* in_the_way;  // a folder where the vault writes
    const char* reason;
  };
  const Case cases[] = {
      {"its new file's place is taken", ".new/kept", "the credential file could not be written: File exists"},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignInRig rig(service.origin(), service.ca().ca_file, std::nullopt, [&](const std::string& file) {
      std::filesystem::create_directories(file + c.in_the_way);
    });
    const std::string name = "ada" + std::to_string(made++);
    rig.press(name, "correct horse", true);
    EXPECT_EQ(rig.status(), "Account created and signed in as " + name +
                                ". This sign-in will not be remembered (" + c.reason + ").");
    rig.app().account_page->sign_out_pressed();
    // The obstacle is still there, so the second attempt to store meets the same reason.
    rig.press(name, "correct horse", false);
    EXPECT_EQ(rig.status(), "Signed in as " + name + ". This sign-in will not be remembered (" + c.reason + ").");
    EXPECT_TRUE(rig.app().state.session_values.signed_in());
    EXPECT_TRUE(rig.stored().empty());
  }
}

// Counts sign-in requests at a scripted service and holds each until let go; answers
// with the reply the test set.
struct HeldLogin {
  // The certificate authority comes before the server, which is constructed from it.
  tavorin::testing::TestCa ca;
  tavorin::testing::ScriptedServer server{ca};
  std::atomic<int> requests = 0;
  // Guards status, body, content_type and logged_out, which the server's threads and the test both
  // use. The two counters are atomic and need no lock.
  std::mutex mutex;
  int status = 200;
  std::string body = R"({"access":"a1","refresh":"r1","username":"ada"})";
  std::string content_type = "application/json";
  tavorin::testing::Gate gate;
  // Sign-outs are answered as by a service down for upkeep.
  std::atomic<int> logouts = 0;
  std::string logged_out;

  HeldLogin() {
    server.http().Post("/api/v1/auth/logout", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex);
        // With exceptions turned off, a malformed body gives a discarded value instead of throwing
        // inside the handler. That value is not an object, so the placeholder text is recorded.
        const auto sent = nlohmann::json::parse(req.body, nullptr, false);
        logged_out = sent.is_object() ? sent.value("refresh", "") : "(not a JSON object)";
      }
      // Counted after the token is recorded, so a test that sees the count rise can read
      // logout_token() and get this request's token.
      ++logouts;
      res.status = 503;
      res.set_content(R"({"message":"Down for upkeep."})", "application/json");
    });
    server.http().Post("/api/v1/auth/login", [this](const httplib::Request&, httplib::Response& res) {
      // Counted before the wait, so requests that are still held are included.
      ++requests;
      // The wait comes before the lock. Holding the mutex here would block reply() and the
      // sign-out handler until the gate opened; this way a test can still change the reply for a
      // request already held.
      gate.wait();
      std::lock_guard lock(mutex);
      res.status = status;
      res.set_content(body, content_type);
    });
    // Started only when both routes are registered, so no request can arrive ahead of its handler.
    server.start();
  }
  std::string logout_token() {
    std::lock_guard lock(mutex);
    return logged_out;
  }
  void reply(int with_status, std::string with_body, std::string type = "application/json") {
    std::lock_guard lock(mutex);
    status = with_status;
    body = std::move(with_body);
    content_type = std::move(type);
  }
};

// A status of 200 alone is not a sign-in: both tokens have to be in the body. Otherwise the user
// sees the service's message where the body has one, or else a sentence with the status number.
TEST(AccountPageForm, EveryOtherAnswerIsOneStatusText) {
  HeldLogin service;
  service.gate.open();
  SignInRig rig(service.server.origin(), service.ca.ca_file);
  App& app = rig.app();
  struct Case {
    const char* name;
    int status;
    const char* body;
    const char* type;
    const char* shown;
  };
  // In the last row the message nested in "error" wins over the outer one.
  const Case cases[] = {
      {"no access token", 200, R"({"refresh":"r1","username":"ada"})", "application/json",
       "The Tavorin service answered 200."},
      {"no refresh token of its own", 200, R"({"access":"a1","username":"ada"})", "application/json",
       "The Tavorin service answered 200."},
      {"an error page", 502, "<html>bad gateway</html>", "text/html", "The Tavorin service answered 502."},
      {"an error object", 429, R"({"error":{"message":"Too many attempts."},"message":"outer"})",
       "application/json", "Too many attempts."},
  };
  // None of these answers signs in, so a single launcher can serve all the rows and each starts
  // from a signed-out form.
  for (const Case& c : cases) {
    service.reply(c.status, c.body, c.type);
    rig.press("ada", "correct horse", false);
    EXPECT_EQ(rig.status(), c.shown) << c.name;
    EXPECT_FALSE(app.state.session_values.signed_in()) << c.name;
    EXPECT_EQ(app.account_page->account_password_box->password(), "correct horse") << c.name << ": the form keeps what was typed";
    // The button is usable again because the request is over and the password is still in its box,
    // so the user can retry at once.
    EXPECT_TRUE(app.account_page->sign_in_button->is_enabled) << c.name;
  }
  // Without "username" the name shown is the one sent, without its spaces.
  service.reply(200, R"({"access":"a1","refresh":"r1"})");
  // The name goes in with spaces around it. Since the reply names nobody, "ada" in the status and
  // the state must come from the trimmed input.
  rig.press("  ada  ", "correct horse", false);
  EXPECT_EQ(rig.status(), "Signed in as ada");
  EXPECT_EQ(app.state.user_name, "ada");
}

TEST(AccountPageForm, NoServiceToAsk) {
  tavorin::testing::TestCa ca;
  const int closed = tavorin::testing::closed_port(ca);
  SignInRig rig("https://localhost:" + std::to_string(closed), ca.ca_file);
  rig.press("ada", "correct horse", true);
  // An attempt made by hand points to the console's connection, whereas a failed refresh at
  // start-up says that downloaded builds still play.
  EXPECT_EQ(rig.status(), "Could not reach Tavorin. Check the console's internet connection.");
  EXPECT_FALSE(rig.app().state.session_values.signed_in());
}

// The gate stays closed until every further attempt has been made, so all of them fall within the
// first request's flight.
TEST(AccountPageForm, ADoublePressSendsOneRequest) {
  HeldLogin service;
  SignInRig rig(service.server.origin(), service.ca.ca_file);
  App& app = rig.app();
  app.account_page->account_user_box->set_text("ada");
  app.account_page->account_password_box->set_password("correct horse");
  app.account_page->sign_in_button->invoke();
  EXPECT_FALSE(app.account_page->sign_in_button->is_enabled);
  EXPECT_EQ(rig.status(), "Signing in...");
  app.account_page->sign_in_button->invoke();
  // Called directly, past the disabled button, to show that authenticate itself refuses while a
  // request is out, for a sign-in as well as for a registration.
  app.account_page->authenticate("ada", "correct horse", false);
  app.account_page->authenticate("ada", "correct horse", true);
  service.gate.open();
  EXPECT_TRUE(rig.t->pump_until([&] { return !app.account_page->auth_busy; }));
  // Runs whatever is still queued for the UI thread before the result is judged, so late work can
  // still show itself.
  rig.t->loop.dispatcher().run_pending();
  EXPECT_EQ(service.requests.load(), 1);
  EXPECT_EQ(rig.status(), "Signed in as ada");
  EXPECT_TRUE(app.account_page->sign_in_button->is_enabled == false) << "the password box was emptied";
}

// The sign-out happens while the request is held. The answer is a complete, successful one, so
// only the sign-out in between can be the reason for dropping it.
TEST(AccountPageForm, ASignInAnsweredAfterASignOutIsDropped) {
  HeldLogin service;
  SignInRig rig(service.server.origin(), service.ca.ca_file);
  App& app = rig.app();
  app.account_page->authenticate("ada", "correct horse", false);
  ASSERT_TRUE(app.account_page->auth_busy);
  app.account_page->sign_out_pressed();
  service.gate.open();
  EXPECT_TRUE(rig.t->pump_until([&] { return !app.account_page->auth_busy; }));
  EXPECT_FALSE(app.state.session_values.signed_in());
  // The late answer carried a refresh token. Had it been stored, the next start would sign the
  // user back in.
  EXPECT_TRUE(rig.stored().empty());
  EXPECT_EQ(rig.status(), "Signed out. Downloaded builds stay on this Xbox.");
  // The password was passed to authenticate directly and the box was never filled, so the button
  // stays disabled although nothing is pending.
  EXPECT_TRUE(app.account_page->sign_in_button->is_enabled == false);
}

TEST(AccountPageForm, SignOutEndsTheSessionOnTheService) {
  tavorin::testing::AccountService service(tavorin::testing::Backend::sqlite);
  SignInRig rig(service.origin(), service.ca().ca_file);
  App& app = rig.app();
  rig.press("ada", "correct horse", true);
  // Copied by value because sign-out clears the session, and the token is needed afterwards to try
  // it at the service.
  const std::string copied = app.state.refresh_token;
  ASSERT_FALSE(copied.empty());
  app.account_page->sign_out_pressed();
  EXPECT_EQ(rig.status(), "Signed out. Downloaded builds stay on this Xbox.");
  EXPECT_FALSE(app.state.session_values.signed_in()) << "signed out here before any answer";
  // Gives -1 when the query fails, so the wait for 0 below cannot be satisfied by a failed query.
  auto tokens_left = [&] {
    auto rows = service.database().run("SELECT COUNT(*) FROM tokens WHERE name_key = 'ada'",
                                       std::initializer_list<account::SqlValue>{});
    return rows ? std::stoi(*(*rows)[0][0]) : -1;
  };
  // The sign-out request runs behind the finished local sign-out, so the database is polled until
  // the account's tokens have gone.
  EXPECT_TRUE(rig.t->pump_until([&] { return tokens_left() == 0; })) << "the service ends the session";
  tavorin::testing::Caller copy(service);
  EXPECT_EQ(services::status_of(copy.call("POST", "/api/v1/auth/refresh", services::JsonObject{{"refresh", copied}})), 401);
  // A sign-out the service accepts leaves the status as it was; only a failure replaces it.
  EXPECT_EQ(rig.status(), "Signed out. Downloaded builds stay on this Xbox.");
}

// A stored sign-in that cannot be removed is said: the next start would sign in with it.
TEST(AccountPageForm, SignOutSaysWhenTheStoredSignInCouldNotBeRemoved) {
  tavorin::testing::AccountService service(tavorin::testing::Backend::sqlite);
  SignInRig rig(service.origin(), service.ca().ca_file);
  App& app = rig.app();
  rig.press("ada", "correct horse", true);
  ASSERT_EQ(rig.stored().size(), 1u);
  // The vault's new copy cannot be written where a folder stands.
  ASSERT_TRUE(std::filesystem::create_directory(rig.vault_file + ".new"));
  // Removing an entry means writing a new copy of the vault beside the old one. When that fails
  // the old file stays as it is, with the entry in it, which the last check confirms.
  app.account_page->sign_out_pressed();
  EXPECT_FALSE(app.state.session_values.signed_in());
  // The reason in the middle is left out of the comparison; only the fixed text before and after
  // it is checked.
  const std::string shown = rig.status();
  EXPECT_TRUE(shown.starts_with("Signed out for this run, but the stored sign-in could not be removed (")) << shown;
  EXPECT_TRUE(shown.ends_with("); the next start signs in again.")) << shown;
  EXPECT_EQ(rig.stored().size(), 1u);
}

TEST(AccountPageForm, SignOutSaysWhenTheServiceCouldNotBeTold) {
  HeldLogin service;
  service.gate.open();
  SignInRig rig(service.server.origin(), service.ca.ca_file);
  App& app = rig.app();
  rig.press("ada", "correct horse", false);
  ASSERT_TRUE(app.state.session_values.signed_in());
  app.account_page->sign_out_pressed();
  EXPECT_FALSE(app.state.session_values.signed_in());
  EXPECT_TRUE(rig.stored().empty());
  // The local sign-out sets its text at once, and the service's 503 replaces it later. The wait
  // therefore looks for the change and not for a busy flag.
  EXPECT_TRUE(rig.t->pump_until([&] { return rig.status() != "Signed out. Downloaded builds stay on this Xbox."; }));
  EXPECT_EQ(service.logouts.load(), 1);
  // "r1" is the refresh token from the scripted sign-in reply, so the request names the session it
  // wants ended.
  EXPECT_EQ(service.logout_token(), "r1");
  // The service's "Down for upkeep." loses its full stop inside the parentheses.
  EXPECT_EQ(rig.status(),
            "Signed out on this Xbox, but Tavorin was not told (Down for upkeep). The sign-in still works elsewhere "
            "until it runs out.");
  EXPECT_EQ(rig.badge_text(), "not signed in");
}

// The account's game options follow every drawing of the signed-in state.
TEST(AccountPageOptions, EachSignedInDrawingAsksForTheGameOptions) {
  // This service only records requests and replies when the test calls answer(), so the counts
  // below are exact and need no waiting.
  tavorin::launcher::testing::SettingsApp t;
  App& app = t.app();
  app.show_page(2);
  app.show_page(0);
  app.show_page(2);
  EXPECT_TRUE(t.service.requests.empty()) << "signed out: nothing is asked";

  // Options changed while signed out are pushed at the sign-in instead of loaded.
  t.page().set_option("vbucks", "quests_hard");
  // Puts a session in place directly, without a sign-in request. The one request recorded next is
  // therefore caused by drawing the signed-in state.
  app.state.session->set_session("access-ada", "refresh-ada", "ada");
  ASSERT_EQ(t.service.requests.size(), 1u);
  EXPECT_EQ(t.service.requests[0].method, "PUT");
  EXPECT_EQ(t.service.requests[0].path, "/api/v1/me/gameplay");
  t.service.answer(tavorin::launcher::testing::ok_answer(Json::object()));

  app.show_page(0);
  app.show_page(2);
  app.show_page(2);
  // Showing the Account page twice gives two loads, even when it is already the current page;
  // showing page 0 adds none.
  EXPECT_EQ(t.service.count("GET"), 2u) << "one load per showing of the page";

  // Set by hand to stand for bot options already fetched for this user, so that the sign-out has
  // something to clear.
  t.page().bot_sync_user = "ada";
  app.account_page->sign_out_pressed();
  EXPECT_TRUE(t.page().bot_sync_user.empty()) << "the bot options are fetched again at the next sign-in";
  app.show_page(2);
  // One PUT from the sign-in and two GETs from the showings make three, so the signed-out showing
  // just before added nothing.
  EXPECT_EQ(t.service.requests.size(), 3u);
}

}  // namespace
}  // namespace tavorin::launcher
