#pragma once
// The launcher's one account session: the access token (memory only), the refresh
// token and the account name (both kept in the credential vault as one entry), and
// everything that changes them apart from the sign-in form itself: storing a new
// session, refreshing it, signing out, the vault entry, and the start-up task that
// brings a stored session back.
//
// Answers are matched to the session they were asked for: signing out or signing in
// moves the session to a new generation, and an answer asked for in an older one is
// dropped, so a late refresh never undoes a sign-out or writes a token back. Refreshes
// are single-flight: every caller that needs one while one is running waits for it.
//
// Everything here runs on the UI thread; the HTTP client posts its answers there.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services/account/api.hpp"
#include "services/account/vault.hpp"

namespace tavorin::services {

// The vault resource the launcher's entry lives under.
inline constexpr const char* credential_resource = "Tavorin";

// What the session tells its owner. A missing event does nothing.
struct SessionEvents {
  // The session's values changed: draw them.
  std::function<void()> show_user;
  // A text for the user about the session.
  std::function<void(const std::string&)> set_status;
};

enum class SignInOutcome {
  accepted,  // the session now holds the answer's account
  refused,   // the answer is a failure: show `failure_text` of it
  dropped,   // the answer belongs to a session that has ended since it was asked
};

class AccountSession {
 public:
  AccountSession(HttpClient& http, std::string base_address, OpenVault open_vault, SessionEvents events = {});
  // The same over session values kept by the caller (the launcher's application
  // object holds them as its own members); they must outlive the session.
  AccountSession(SessionTokens& values, HttpClient& http, std::string base_address, OpenVault open_vault,
          SessionEvents events = {});
  AccountSession(const AccountSession&) = delete;
  AccountSession& operator=(const AccountSession&) = delete;

  const SessionTokens& tokens() const { return tokens_; }
  bool signed_in() const { return tokens_.signed_in(); }
  ApiClient& api() { return api_; }
  SessionEvents& events() { return events_; }

  // The access token always; the refresh token and name only when non-empty. Then
  // rewrites the vault entry and redraws.
  void set_session(const std::string& access, const std::string& refresh, const std::string& user);

  // Completes with true when the session is usable again.
  void refresh_session(std::function<void(bool)> done);
  bool refreshing() const { return refreshing_; }

  // Empties the session and removes the vault entry. Draws nothing. Fails, with why,
  // when the stored entry could not be removed: the next start would find it.
  Status sign_out();
  // Signs out (as `sign_out`, at once) and asks the account service to end the
  // session's chain, so a copy of the refresh token stops working too. `untold` gets
  // why when the service could not be told; it is not called when the launcher has
  // signed in again meanwhile, or when no session was held. Returns what `sign_out`
  // returned.
  Status sign_out_on_service(std::function<void(const std::string& why)> untold);

  bool read_credential();
  // Stores the session's pair. Fails, with why, when a vault is in use and the pair
  // could not be stored: the sign-in then lasts only until the launcher closes.
  Status write_credential();
  Status clear_vault(Vault& vault);

  // Why the session's sign-in will not be remembered after the launcher closes (the
  // last write of the stored pair failed); none when it was stored.
  const std::optional<std::string>& unremembered() const { return unremembered_; }
  // "" when the sign-in is remembered, else a sentence that says why it is not, to
  // follow a text that names the sign-in.
  std::string unremembered_note() const;

  // The start-up: reads the stored credential, runs `shown` (the owner shows its first
  // page, a stored sign-in or not), and brings a stored session back with one refresh.
  // A stored sign-in that did not read was set aside by the vault; the player is told.
  void restore_sign_in(const std::function<void()>& shown = nullptr);

  // The sign-in form's side: take the generation when the request is sent, and hand
  // the answer back with it. A sign-in replaces both tokens and the name together.
  uint64_t generation() const { return generation_; }
  SignInOutcome accept_sign_in(const ApiResponse& answer, const std::string& sent_name,
                               uint64_t generation_at_send);

 private:
  void finish_refresh(bool usable);
  void call(const std::function<void()>& hook) const {
    if (hook) hook();
  }
  void status(const std::string& text) const {
    if (events_.set_status) events_.set_status(text);
  }

  SessionTokens own_tokens_;
  SessionTokens& tokens_;
  OpenVault open_vault_;
  SessionEvents events_;
  ApiClient api_;
  uint64_t generation_ = 0;
  bool refreshing_ = false;
  std::optional<std::string> unremembered_;
  // A damaged stored sign-in that the last read set aside: what was wrong, where it went.
  std::optional<std::string> read_recovered_;
  std::vector<std::function<void(bool)>> refresh_waiters_;
};

}  // namespace tavorin::services
