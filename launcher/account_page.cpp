#include <string_view>

#include "launcher/account_page.hpp"

#include "base/text.hpp"
#include "launcher/app.hpp"
#include "launcher/sentences.hpp"

namespace tavorin::launcher {
namespace {

using namespace ui;

// The name and password rules count UTF-16 units, as the console's text boxes do: a
// character beyond the basic plane counts twice.
std::size_t utf16_units(std::string_view text) {
  const std::string valid = decode_utf8_lossy(text);
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < valid.size();) units += next_code_point(valid, pos) > 0xFFFF ? 2 : 1;
  return units;
}

constexpr std::size_t shortest_name_units = 3;
constexpr std::size_t shortest_password_units = 8;
constexpr std::size_t longest_name_characters = 64;
// The service takes a password of at most 1024 bytes: this many characters of at most
// four bytes each always fit, and the box never holds more than it can send.
constexpr std::size_t longest_password_characters = 256;

}  // namespace

AccountPage::AccountPage(App& app, Platform& platform) : app_(app), platform_(platform), tasks_(platform.loop) {}

void AccountPage::game_options_follow_sign_in() {
  if (app_.settings_page) app_.settings_page->on_signed_in();
}

void AccountPage::bot_options_follow_sign_out() {
  if (app_.settings_page) app_.settings_page->on_signed_out();
}

std::unique_ptr<Element> AccountPage::build_account() {
  PageParts page = make_page("Account", "Your sign-in, and where Tavorin looks for its services.");
  StackPanel& body = *page.body;
  add_gap(body, 4);
  add_spaced(body, make_text("Sign in", 19, palette::highlight));
  add_spaced(body, make_text("This is the account the online services check. The name here is also the name "
                             "the game shows over your character in the lobby.",
                             12.5, palette::text));
  add_gap(body, 6);
  add_spaced(body, make_text("USERNAME", 11, palette::dim));

  // Spell checking and word prediction stay off; the element layer offers neither.
  auto user_box = make<TextBox>();
  style_input(*user_box);
  user_box->min_height = 20;
  user_box->padding = Thickness(4, 1, 4, 1);
  user_box->placeholder_text = "Your Tavorin username";
  user_box->max_length = longest_name_characters;
  user_box->text_changed.push_back([this](TextBox&) { update_account_buttons(); });
  account_user_box = add_spaced(body, std::move(user_box));
  add_gap(body, 6);
  add_spaced(body, make_text("PASSWORD", 11, palette::dim));

  // The password box has no reveal button.
  auto password_box = make<PasswordBox>();
  style_input(*password_box);
  password_box->min_height = 20;
  password_box->padding = Thickness(4, 1, 4, 1);
  password_box->placeholder_text = "At least 8 characters";
  password_box->height = 21;
  password_box->max_length = longest_password_characters;
  password_box->password_changed.push_back([this](PasswordBox&) { update_account_buttons(); });
  account_password_box = add_spaced(body, std::move(password_box));
  add_gap(body, 10);

  auto buttons = make_row(8);
  auto sign_in = make_primary_button("Sign in");
  sign_in->click.push_back([this](Button&) {
    authenticate(account_user_box->text(), account_password_box->password(), false);
  });
  sign_in_button = buttons->add(std::move(sign_in));
  auto create = make_raised_button("Create account");
  create->click.push_back([this](Button&) {
    authenticate(account_user_box->text(), account_password_box->password(), true);
  });
  create_account_button = buttons->add(std::move(create));
  add_spaced(body, std::move(buttons));
  add_gap(body, 8);
  account_status_row = add_spaced(body, make_row(8));

  update_account_buttons();
  while (app_.page_focus.size() < 3) app_.page_focus.push_back(nullptr);
  app_.page_focus[2] = account_user_box;
  return std::move(page.root);
}

void AccountPage::update_account_buttons() {
  if (!sign_in_button || !create_account_button) return;
  const bool enabled = !services::trim(account_user_box->text()).empty() &&
                       !account_password_box->password().empty() && !auth_busy;
  sign_in_button->is_enabled = enabled;
  create_account_button->is_enabled = enabled;
  platform_.window.invalidate();
}

void AccountPage::show_user() {
  const bool signed_in = app_.state.session_values.signed_in();
  if (app_.header_slot) {
    app_.header_slot->clear_children();
    app_.header_slot->add(signed_in ? make_badge("signed in as " + app_.state.user_name, palette::hover)
                               : make_badge("not signed in", palette::muted));
  }
  if (app_.game->lobby_player_name) app_.game->lobby_player_name->text = signed_in ? app_.state.user_name : "Player";
  platform_.window.invalidate();
  if (!account_status_row) return;
  account_status_row->clear_children();
  if (!signed_in) {
    account_status_row->add(
        make_text("Not signed in. Builds launch as \u201CPlayer\u201D until you do.", 12.5, palette::muted));
    return;
  }
  game_options_follow_sign_in();
  account_status_row->add(center_vertically(make_text("Signed in", 12.5, palette::success)));
  account_status_row->add(center_vertically(make_text(app_.state.user_name, 12.5, palette::accent)));
  auto sign_out = make_button("Sign out", palette::card, palette::line, palette::text, 0, 18);
  sign_out->padding = Thickness(4, 0, 4, 1);
  sign_out->click.push_back([this](Button&) { sign_out_pressed(); });
  account_status_row->add(center_vertically(std::move(sign_out)));
}

void AccountPage::sign_out_pressed() {
  // Signed out here at once, whatever the service answers; the service is asked to end
  // the session too, so a copy of its token stops working, and the status says so
  // when it could not be told.
  Status forgotten = app_.state.session->sign_out_on_service(tasks_.guard([this](const std::string& why) {
    app_.set_status("Signed out on this Xbox, but Tavorin was not told " + in_brackets(why) +
                    ". The sign-in still works elsewhere until it runs out.");
  }));
  bot_options_follow_sign_out();
  show_user();
  // A stored sign-in that could not be removed would sign the next start in again.
  app_.set_status(forgotten ? "Signed out. Downloaded builds stay on this Xbox."
                            : "Signed out for this run, but the stored sign-in could not be removed " +
                                  in_brackets(forgotten.error()) + "; the next start signs in again.");
}

void AccountPage::authenticate(std::string user_text, std::string password, bool create_account) {
  if (auth_busy) return;
  const std::string name = services::trim(user_text);
  if (utf16_units(name) < shortest_name_units) {
    app_.set_status("Username needs at least 3 characters.");
    return;
  }
  if (utf16_units(password) < shortest_password_units) {
    app_.set_status("Password needs at least 8 characters.");
    return;
  }
  auth_busy = true;
  update_account_buttons();
  app_.set_status(create_account ? "Creating your account..." : "Signing in...");

  services::ApiClient& api = app_.state.session->api();
  const std::string url = api.base_address() + (create_account ? "/api/v1/auth/register" : "/api/v1/auth/login");
  services::JsonObject body = {{"username", name}, {"password", std::move(password)}};
  // The answer is matched to the session it was asked in: a sign-out meanwhile drops it.
  const std::uint64_t asked_in = app_.state.session->generation();
  api.api_request("POST", url, std::move(body), false,
                  tasks_.guard([this, name, create_account, asked_in](services::ApiResponse answer) {
    auth_busy = false;
    switch (app_.state.session->accept_sign_in(answer, name, asked_in)) {
      case services::SignInOutcome::accepted:
        // The session's own redraw has run; the form forgets the password.
        account_password_box->set_password("");
        app_.set_status((create_account ? "Account created and signed in as " : "Signed in as ") + app_.state.user_name +
                        app_.state.session->unremembered_note());
        break;
      case services::SignInOutcome::refused:
        app_.set_status(services::failure_text(answer));
        break;
      case services::SignInOutcome::dropped:
        break;
    }
    update_account_buttons();
  }));
}

}  // namespace tavorin::launcher
