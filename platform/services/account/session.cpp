/*
 * Holds one sign-in in step across memory, the credential vault and the requests in flight. At
 * start-up restore_sign_in loads the stored pair and runs refresh_session, whose good answer goes
 * through set_session back into the vault; a 401 seen by api_ leads into the same refresh_session.
 * sign_out and accept_sign_in raise generation_, and callbacks compare it with the value they
 * captured before they touch the session.
 */
#include "services/account/session.hpp"

#include <utility>

namespace tavorin::services {

// Only a reference to own_tokens_ is passed on here, since the member itself is not constructed
// yet and must not be read.
AccountSession::AccountSession(HttpClient& http, std::string base_address, OpenVault open_vault, SessionEvents events)
    : AccountSession(own_tokens_, http, std::move(base_address), std::move(open_vault), std::move(events)) {}

// api_ takes a reference to tokens_ and a callback into this object, so tokens_ has to stay
// declared before api_.
AccountSession::AccountSession(SessionTokens& values, HttpClient& http, std::string base_address, OpenVault open_vault,
                 SessionEvents events)
    : tokens_(values),
      open_vault_(std::move(open_vault)),
      events_(std::move(events)),
      api_(http, std::move(base_address), tokens_,
           [this](std::function<void(bool)> done) { refresh_session(std::move(done)); }) {}

void AccountSession::set_session(const std::string& access, const std::string& refresh, const std::string& user) {
  tokens_.access_token = access;
  // An answer may leave out the refresh token or the name; the held ones then stay valid.
  if (!refresh.empty()) tokens_.refresh_token = refresh;
  if (!user.empty()) tokens_.user_name = user;
  // Written before the redraw, so that unremembered_ already tells how the store went.
  write_credential();
  call(events_.show_user);
}

void AccountSession::refresh_session(std::function<void(bool)> done) {
  if (tokens_.refresh_token.empty()) {
    done(false);
    return;
  }
  // Queued before the test, so a caller that joins a running refresh is answered by the same
  // finish_refresh.
  refresh_waiters_.push_back(std::move(done));
  if (refreshing_) return;
  refreshing_ = true;

  const std::string sent_refresh = tokens_.refresh_token;
  const uint64_t asked_in = generation_;
  JsonObject body = {{"refresh", sent_refresh}};
  // Sent with api_request, not authed_request: a 401 there would ask for a refresh and wait for
  // the very one it belongs to.
  api_.api_request("POST", api_.base_address() + "/api/v1/auth/refresh", std::move(body), false,
                   [this, sent_refresh, asked_in](ApiResponse answer) {
    if (generation_ != asked_in) {
      // Signed out or signed in as someone else meanwhile: this answer is for a
      // session that no longer exists.
      finish_refresh(tokens_.signed_in() && !tokens_.access_token.empty());
      return;
    }
    const long long code = status_of(answer);
    const std::string access = json_string(answer, "access");
    if (code == 200 && !access.empty()) {
      set_session(access, json_string(answer, "refresh"), json_string(answer, "username"));
      finish_refresh(true);
      return;
    }
    // set_session can replace the refresh token without a new generation. The refusal then
    // concerns the old token, and the session stands.
    if (tokens_.refresh_token != sent_refresh) {
      finish_refresh(true);
      return;
    }
    // Only a refusal ends the session. With status 0 or 500 the tokens stay, so a later refresh
    // can still succeed.
    if (code == 401 || code == 403) {
      // A stored token that stays behind is refused again at the next start.
      (void)sign_out();
      call(events_.show_user);
      status("Your sign-in ended (" + failure_text(answer) + "). Sign in again on Account.");
    }
    finish_refresh(false);
  });
}

// The flag is cleared and the list emptied before the waiters run, because a waiter may call
// refresh_session again and would otherwise change the list during the loop.
void AccountSession::finish_refresh(bool usable) {
  refreshing_ = false;
  std::vector<std::function<void(bool)>> waiters;
  waiters.swap(refresh_waiters_);
  for (auto& waiter : waiters) waiter(usable);
}

Status AccountSession::sign_out() {
  ++generation_;
  // Emptied before the vault is opened, so the session is over in memory even when the stored
  // entry cannot be removed.
  tokens_ = {};
  if (!open_vault_) return {};
  auto vault = open_vault_();
  if (!vault) return fail(vault.error());
  return clear_vault(**vault);
}

Status AccountSession::sign_out_on_service(std::function<void(const std::string& why)> untold) {
  // Copied first, because sign_out empties it.
  const std::string refresh = tokens_.refresh_token;
  Status forgotten = sign_out();
  if (refresh.empty()) return forgotten;
  // Taken after sign_out has raised it: from 4 it becomes 5, and a new sign-in makes it 6, which
  // keeps untold quiet.
  const uint64_t asked_in = generation_;
  JsonObject body = {{"refresh", refresh}};
  api_.api_request("POST", api_.base_address() + "/api/v1/auth/logout", std::move(body), false,
                   [this, asked_in, untold = std::move(untold)](ApiResponse answer) {
    // The service answers alike whether or not it knew the token: any other answer,
    // or none, leaves the session alive there until it runs out.
    if (status_of(answer) == 200 || generation_ != asked_in || !untold) return;
    untold(failure_text(answer));
  });
  return forgotten;
}

bool AccountSession::read_credential() {
  if (!open_vault_) return false;
  auto vault = open_vault_();
  if (!vault) return false;
  auto found = (*vault)->find_all_by_resource(credential_resource);
  // Read after the search, since it is the search that loads the file and may set it aside.
  read_recovered_ = (*vault)->recovered();
  if (!found || found->empty()) return false;
  const PasswordCredential& first = found->front();
  tokens_.user_name = first.user_name;
  tokens_.refresh_token = first.password;
  return !tokens_.refresh_token.empty();
}

Status AccountSession::write_credential() {
  // Without a vault nothing is ever stored, and no sign-in is meant to outlast the run.
  if (!open_vault_) return {};
  Status written = [this]() -> Status {
    auto vault = open_vault_();
    if (!vault) return fail(vault.error());
    // The vault's add replaces only an entry with the same user name, so another account's entry
    // has to be cleared first.
    if (Status cleared = clear_vault(**vault); !cleared) return cleared;
    if (tokens_.refresh_token.empty() || tokens_.user_name.empty()) return {};
    return (*vault)->add({credential_resource, tokens_.user_name, tokens_.refresh_token});
  }();
  if (written) {
    unremembered_.reset();
  } else {
    unremembered_ = written.error();
  }
  return written;
}

std::string AccountSession::unremembered_note() const {
  if (!unremembered_) return "";
  // Starts with a full stop because it follows a text without one, as in "Signed in as player1" in
  // restore_sign_in.
  return ". This sign-in will not be remembered (" + *unremembered_ + ").";
}

Status AccountSession::clear_vault(Vault& vault) {
  auto found = vault.find_all_by_resource(credential_resource);
  if (!found) return {};  // an empty vault reports itself as a failure
  for (const auto& credential : *found) {
    if (Status removed = vault.remove(credential); !removed) return removed;
  }
  return {};
}

void AccountSession::restore_sign_in(const std::function<void()>& shown) {
  const bool stored = read_credential();
  call(shown);
  if (!stored) {
    // Told once: the damaged file is out of the way, and the next sign-in is stored anew.
    if (read_recovered_) {
      status("Your stored sign-in could not be read (" + *read_recovered_ + "). Sign in again on Account.");
    }
    return;
  }
  call(events_.show_user);
  status("Signing in as " + tokens_.user_name + "...");
  // After a refusal refresh_session has already signed out and told the user, so neither branch
  // applies.
  refresh_session([this](bool usable) {
    if (usable) {
      status("Signed in as " + tokens_.user_name + unremembered_note());
    } else if (tokens_.signed_in()) {
      status("Could not reach Tavorin. Builds you downloaded still play.");
    }
  });
}

SignInOutcome AccountSession::accept_sign_in(const ApiResponse& answer, const std::string& sent_name,
                                      uint64_t generation_at_send) {
  // Both checks come before the first write, so a dropped or refused answer leaves the current
  // session untouched.
  if (generation_at_send != generation_) return SignInOutcome::dropped;
  const std::string access = json_string(answer, "access");
  const std::string refresh = json_string(answer, "refresh");
  // Without its own refresh token an answer would pair its account with whatever
  // token the session held before, so it is no sign-in.
  if (status_of(answer) != 200 || access.empty() || refresh.empty()) return SignInOutcome::refused;
  const std::string answered_name = json_string(answer, "username");
  // Makes a refresh still running for the previous account count as outdated when its answer
  // arrives.
  ++generation_;
  tokens_.access_token = access;
  tokens_.refresh_token = refresh;
  tokens_.user_name = answered_name.empty() ? sent_name : answered_name;
  write_credential();
  call(events_.show_user);
  return SignInOutcome::accepted;
}

}  // namespace tavorin::services
