#pragma once
// The Account page (page 2): sign-in and registration, the signed-in state with its
// Sign out button, and the three places that show the account: the page's state
// row, the badge in the brand header and the lobby's player name.

#include <memory>
#include <string>

#include "services/task.hpp"
#include "ui/controls.hpp"
#include "ui/panels.hpp"
#include "ui/visuals.hpp"

namespace tavorin::launcher {

class App;
struct Platform;

class AccountPage {
 public:
  AccountPage(App& app, Platform& platform);
  AccountPage(const AccountPage&) = delete;
  AccountPage& operator=(const AccountPage&) = delete;

  // The page root, built once.
  std::unique_ptr<ui::Element> build_account();
  // Draws the account wherever it shows (the session calls this on every change).
  void show_user();
  void update_account_buttons();
  void authenticate(std::string user_text, std::string password, bool create_account);
  void sign_out_pressed();

  ui::TextBox* account_user_box = nullptr;
  ui::PasswordBox* account_password_box = nullptr;
  ui::Button* sign_in_button = nullptr;
  ui::Button* create_account_button = nullptr;
  ui::StackPanel* account_status_row = nullptr;
  // A sign-in or registration request is in flight.
  bool auth_busy = false;

 private:
  // The Settings page follows the session: its game options load (or push) on
  // every drawing of the signed-in state, and its bot options are fetched again after
  // a sign-out.
  void game_options_follow_sign_in();
  void bot_options_follow_sign_out();

  App& app_;
  Platform& platform_;
  // The sign-in or registration answer still to come.
  services::TaskOwner tasks_;
};

}  // namespace tavorin::launcher
