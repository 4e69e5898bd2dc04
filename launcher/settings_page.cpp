#include "launcher/settings_page.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "launcher/app.hpp"
#include "launcher/style.hpp"
#include "services/account/api.hpp"

namespace tavorin::launcher {

using namespace ui;

namespace {

struct AfterPlayChoice {
  const char* value;
  const char* label;
  const char* description;
};
constexpr AfterPlayChoice after_play_choices[] = {
    {"tray", "Hide in the tray", "Tavorin steps aside while you play; it comes back when you leave the game."},
    {"minimize", "Minimize", "Tavorin goes to the background while you play."},
    {"close", "Close", "Tavorin gives the screen to the game and comes back only when you open it again."},
    {"stay", "Stay open", "Tavorin stays where it is; the game opens over it, and B brings Tavorin back."},
};

std::unique_ptr<TextBlock> make_small_muted(std::string text) { return make_muted_text(std::move(text), 12.5); }

// The local settings entry that keeps options changed while signed out until a sign-in
// sends them: {"account": the account the options came from ("" for none), "options":
// the whole document}. Its presence is the pending mark. A document larger than any
// the account keeps is held for this run only, so the settings file stays readable.
constexpr const char* pending_options_key = "pending_game_options";
constexpr std::size_t pending_options_max_bytes = 64u << 10;

// What the page says of a gameplay request the service did not take. A request it
// refused as such (a value of the wrong shape) is said in the page's own words: the
// service's text there names its fields and limits, which mean nothing to the player.
std::string gameplay_failure_text(const Json& answer) {
  const long long code = services::status_of(answer);
  if (code >= 400 && code < 500 && code != 401 && code != 403 && code != 429) {
    return "The account service did not take these settings.";
  }
  return services::failure_text(answer);
}

}  // namespace

SettingsPage::SettingsPage(App& app, services::EventLoop& loop, services::LocalSettings& store, AuthedRequest request)
    : bot_sync_timer(loop), app_(app), store_(store), request_(std::move(request)), tasks_(loop) {}

bool SettingsPage::signed_in() const { return !app_.state.user_name.empty() && !app_.state.refresh_token.empty(); }
const std::string& SettingsPage::user_name() const { return app_.state.user_name; }
void SettingsPage::status(const std::string& text) { app_.set_status(text); }

// ---- The launcher settings store ----

LauncherSettingsValues SettingsPage::launcher_values() const {
  LauncherSettingsValues v;
  v.after_play = app_.state.after_play;
  v.bots_on = app_.state.bots_on;
  v.invert_y = app_.state.invert_y;
  if (bot_count_slider) v.bots = bot_count_slider->value();
  if (bot_difficulty_slider) v.bot_difficulty = bot_difficulty_slider->value();
  if (sensitivity_slider) v.sensitivity = sensitivity_slider->value();
  if (view_distance_slider) v.view_distance = view_distance_slider->value();
  return v;
}

void SettingsPage::load_launcher_settings() {
  LauncherSettingsValues v = read_launcher_settings(store_.values());
  app_.state.after_play = v.after_play;
  app_.state.bots_on = v.bots_on;
  app_.state.invert_y = v.invert_y;
  if (bot_count_slider) bot_count_slider->set_value(v.bots);
  if (bot_difficulty_slider) bot_difficulty_slider->set_value(v.bot_difficulty);
  if (sensitivity_slider) sensitivity_slider->set_value(v.sensitivity);
  if (view_distance_slider) view_distance_slider->set_value(v.view_distance);
}

Status SettingsPage::save_launcher_settings() {
  if (!bot_count_slider || !bot_difficulty_slider || !sensitivity_slider || !view_distance_slider) return {};
  // One write for the seven keys; a store that cannot be written keeps them all in
  // memory for this run.
  Status saved = store_.set_all(launcher_settings_entries(launcher_values()));
  if (saved) {
    local_save_failure.reset();
  } else {
    local_save_failure = saved.error();
  }
  return saved;
}

// A change that did not reach the settings file says so once; one that did adds
// nothing to the status line.
void SettingsPage::report_local_save(const Status& saved) {
  if (!saved) status(local_save_failure_text(saved.error()));
}

// ---- The page ----

std::unique_ptr<Slider> SettingsPage::make_holder(const HolderRange& range) {
  auto slider = make<Slider>();
  style_slider(*slider);
  slider->minimum = range.minimum;
  slider->maximum = range.maximum;
  slider->step_frequency = range.step;
  slider->set_value(range.fallback);
  return slider;
}

std::unique_ptr<StackPanel> SettingsPage::slider_row(std::string label, std::unique_ptr<Slider> slider,
                                                    TextBlock*& value_text) {
  auto row = make_row(8);
  row->add(center_vertically(make_body_text(std::move(label))));
  row->add(std::move(slider));
  auto box = make<Border>();
  box->background = make_brush(palette::raised);
  box->border_brush = make_brush(palette::line);
  box->border_thickness = Thickness(1);
  box->corner_radius = 2;
  box->padding = Thickness(6, 1, 6, 2);
  box->vertical_alignment = VerticalAlignment::center;
  value_text = box->set_child(make_body_text(""));
  row->add(std::move(box));
  return row;
}

std::unique_ptr<Button> SettingsPage::make_choice_button(std::string label, bool selected) {
  auto button = make_button(std::move(label), palette::raised, palette::line, palette::muted, 84, 28);
  mark_selected(*button, selected);
  return button;
}

std::unique_ptr<Element> SettingsPage::build_settings() {
  PageParts page = make_page("Settings", "Launcher behaviour, and how each game's shop, cosmetics and currency work on Tavorin.");
  auto tabs = make_row(8);
  const char* tab_labels[] = {"Launcher", "Fortnite", "Roblox"};
  for (int i = 0; i < 3; ++i) {
    auto button = make_choice_button(tab_labels[i], i == settings_tab);
    button->click.push_back([this, i](Button&) { show_settings_tab(i); });
    settings_tab_buttons.push_back(tabs->add(std::move(button)));
  }
  page.header->add(std::move(tabs));
  add_gap(*page.header, 6);

  // The four holders first, read from the store before anything shows them.
  auto sensitivity = make_holder(sensitivity_range);
  auto view_distance = make_holder(view_distance_range);
  auto bot_count = make_holder(bot_count_range);
  auto bot_difficulty = make_holder(bot_difficulty_range);
  sensitivity_slider = sensitivity.get();
  view_distance_slider = view_distance.get();
  bot_count_slider = bot_count.get();
  bot_difficulty_slider = bot_difficulty.get();
  load_launcher_settings();
  restore_pending_options();

  auto launcher_tab = build_launcher_tab();
  auto fortnite_tab = build_fortnite_tab(std::move(bot_count), std::move(bot_difficulty));
  auto roblox_tab = build_roblox_tab();

  // The look rows and the inverted-look pair exist but are not placed on the page.
  unplaced_rows_ = make_column(0);
  unplaced_rows_->add(slider_row("Look sensitivity", std::move(sensitivity), sensitivity_value_text));
  unplaced_rows_->add(slider_row("View distance", std::move(view_distance), view_distance_value_text));
  auto invert_row = make_row(8);
  invert_off_button = invert_row->add(make_choice_button("Off", !app_.state.invert_y));
  invert_on_button = invert_row->add(make_choice_button("On", app_.state.invert_y));
  unplaced_rows_->add(std::move(invert_row));

  bot_sync_timer.set_interval(bot_sync_delay);
  bot_sync_timer.on_tick([this] {
    bot_sync_timer.stop();
    sync_bot_settings(true);
  });
  for (Slider* slider : {sensitivity_slider, view_distance_slider, bot_count_slider, bot_difficulty_slider}) {
    slider->value_changed.push_back([this](Slider& s, double, double) { on_slider_changed(s); });
  }
  refresh_slider_texts();
  refresh_launcher_settings();

  auto tab_host = make<Grid>();
  for (auto* tab : {&launcher_tab, &fortnite_tab, &roblox_tab}) {
    settings_tab_panels.push_back(tab_host->add(std::move(*tab)));
  }
  page.body->add(std::move(tab_host));
  show_settings_tab(settings_tab);
  return std::move(page.root);
}

std::unique_ptr<Element> SettingsPage::build_launcher_tab() {
  auto tab = make_column(0);
  add_gap(*tab, 4);
  add_spaced(*tab, make_heading("After you press Play"));
  after_play_text = add_spaced(*tab, make_body_text(""));
  add_gap(*tab, 6);
  auto row = make_row(8);
  for (const AfterPlayChoice& choice : after_play_choices) {
    auto button = make_choice_button(choice.label, app_.state.after_play == choice.value);
    std::string value = choice.value;
    button->click.push_back([this, value](Button&) { set_after_play(value); });
    after_play_buttons.push_back(row->add(std::move(button)));
  }
  add_spaced(*tab, std::move(row));
  add_gap(*tab, 18);
  add_spaced(*tab, make_heading("Play with friends"));
  add_spaced(*tab, make_small_muted("Your local server, played by friends anywhere through Tavorin's relay, like Radmin "
                                    "VPN: no ports to open and nothing else to install. Bots follow the host's settings."));
  friends_play_panel = add_spaced(*tab, make_column(6));
  return tab;
}

std::unique_ptr<Element> SettingsPage::build_fortnite_tab(std::unique_ptr<Slider> bot_count,
                                                         std::unique_ptr<Slider> bot_difficulty) {
  auto tab = make_column(0);
  Flow& flow = *tab;
  cosmetics_settings(flow);
  add_gap(flow, 18);
  add_spaced(flow, make_heading("Bots in matches"));
  add_spaced(flow, make_body_text("Fill Battle Royale matches with bots that drop from the bus, roam the island and "
                                  "fight. Takes effect at the next match."));
  add_spaced(flow, make_body_text("These apply to your local server only. Online servers always fill every match to "
                                  "100 with bots of mixed difficulty."));
  auto sync_row = make_row(8);
  auto load = make_secondary_button("Load website settings");
  load->click.push_back([this](Button&) { sync_bot_settings(false); });
  bot_sync_buttons.push_back(sync_row->add(std::move(load)));
  auto push = make_secondary_button("Sync local settings to website");
  push->click.push_back([this](Button&) { sync_bot_settings(true); });
  bot_sync_buttons.push_back(sync_row->add(std::move(push)));
  add_spaced(flow, std::move(sync_row));
  add_gap(flow, 6);
  auto switch_row = make_row(8);
  const char* switch_labels[] = {"Off", "On"};
  for (int on = 0; on < 2; ++on) {
    auto button = make_choice_button(switch_labels[on], app_.state.bots_on == (on == 1));
    button->click.push_back([this, on](Button&) { set_bots_on(on == 1); });
    bots_switch_buttons.push_back(switch_row->add(std::move(button)));
  }
  add_spaced(flow, std::move(switch_row));
  add_gap(flow, 6);
  bot_count_row = add_spaced(flow, slider_row("How many", std::move(bot_count), bot_count_value_text));
  add_gap(flow, 6);
  add_spaced(flow, slider_row("Difficulty", std::move(bot_difficulty), bot_difficulty_value_text));
  account_settings(flow);
  return tab;
}

std::unique_ptr<Element> SettingsPage::build_roblox_tab() {
  auto tab = make_column(0);
  add_spaced(*tab, make_heading("Roblox"));
  add_spaced(*tab, make_body_text("Roblox clients start with the old Visual C++ runtime they need (Tavorin fetches it "
                                  "once if your PC lacks it) and talk to Tavorin's own services. None of Fortnite's "
                                  "settings apply to Roblox."));
  add_gap(*tab, 8);
  add_spaced(*tab, make_small_muted("Roblox has no settings of its own yet. Install a Roblox client from Browse and "
                                    "press Play."));
  return tab;
}

void SettingsPage::refresh_launcher_settings() {
  std::string description;
  for (std::size_t i = 0; i < after_play_buttons.size(); ++i) {
    bool selected = app_.state.after_play == after_play_choices[i].value;
    mark_selected(*after_play_buttons[i], selected);
    if (selected) description = after_play_choices[i].description;
  }
  // A stored value the launcher does not know selects nothing and describes nothing.
  if (after_play_text) after_play_text->text = description.empty() ? "" : "When you press Play: " + description;
  if (friends_play_panel) {
    friends_play_panel->clear_children();
    friends_play_panel->add(make_body_text(
        "Hosting a server and joining one by code are in Tavorin for Windows. On Xbox, Play puts you in the same "
        "online match as Windows, web and iPhone players, so friends meet there."));
  }
  for (std::size_t on = 0; on < bots_switch_buttons.size(); ++on) {
    mark_selected(*bots_switch_buttons[on], app_.state.bots_on == (on == 1));
  }
  if (invert_off_button) mark_selected(*invert_off_button, !app_.state.invert_y);
  if (invert_on_button) mark_selected(*invert_on_button, app_.state.invert_y);
  if (bot_count_row) bot_count_row->visibility = app_.state.bots_on ? Visibility::visible : Visibility::collapsed;
  app_.invalidate();
}

void SettingsPage::refresh_slider_texts() {
  char text[64];
  if (sensitivity_value_text && sensitivity_slider) {
    std::snprintf(text, sizeof text, "%.1f", sensitivity_slider->value());
    sensitivity_value_text->text = text;
  }
  if (view_distance_value_text && view_distance_slider) {
    std::snprintf(text, sizeof text, "%.0f m", view_distance_slider->value());
    view_distance_value_text->text = text;
  }
  if (bot_count_value_text && bot_count_slider) {
    bot_count_value_text->text = std::to_string(static_cast<int>(std::trunc(bot_count_slider->value())));
  }
  if (bot_difficulty_value_text && bot_difficulty_slider) {
    bot_difficulty_value_text->text = bot_difficulty_levels[static_cast<std::size_t>(
        bot_difficulty_level(bot_difficulty_slider->value()))].label;
  }
  app_.invalidate();
}

void SettingsPage::show_settings_tab(int index) {
  if (index < 0 || index >= static_cast<int>(settings_tab_panels.size())) return;
  settings_tab = index;
  for (std::size_t i = 0; i < settings_tab_panels.size(); ++i) {
    bool selected = static_cast<int>(i) == index;
    if (i < settings_tab_buttons.size()) mark_selected(*settings_tab_buttons[i], selected);
    settings_tab_panels[i]->visibility = selected ? Visibility::visible : Visibility::collapsed;
  }
  if (index == 1) {
    if (signed_in() && bot_sync_user != user_name()) sync_bot_settings(false);
    if (signed_in()) load_game_options();
  }
  app_.invalidate();
}

void SettingsPage::set_after_play(const std::string& value) {
  app_.state.after_play = value;
  Status saved = save_launcher_settings();
  refresh_launcher_settings();
  report_local_save(saved);
}

void SettingsPage::set_bots_on(bool on) {
  if (on == app_.state.bots_on) return;
  app_.state.bots_on = on;
  ++bot_change_serial;
  Status saved = save_launcher_settings();
  refresh_launcher_settings();
  report_local_save(saved);
  if (signed_in()) bot_sync_timer.start();
}

void SettingsPage::on_slider_changed(Slider& slider) {
  refresh_slider_texts();
  // The account's values written into the sliders are saved once, after both.
  if (applying_remote_bots) return;
  report_local_save(save_launcher_settings());
  if (&slider != bot_count_slider && &slider != bot_difficulty_slider) return;
  ++bot_change_serial;
  if (signed_in()) bot_sync_timer.start();
}

void SettingsPage::sync_bot_settings(bool push) {
  if (bot_sync_busy) {
    // A change made while a synchronisation runs goes to the account after it; a load
    // that meets one has nothing to add.
    if (push && signed_in()) queue_gameplay_request(GameplayRequest::bot_push);
    return;
  }
  if (!signed_in()) {
    if (local_save_failure) {
      status(local_save_failure_text(*local_save_failure) + " Sign in to sync with website settings.");
    } else {
      status("Saved on this Xbox. Sign in to sync with website settings.");
    }
    return;
  }
  bot_sync_busy = true;
  bot_sync_user = user_name();
  for (Button* button : bot_sync_buttons) button->is_enabled = false;
  status("Syncing bot settings...");
  queue_gameplay_request(push ? GameplayRequest::bot_push : GameplayRequest::bot_load);
}

// ---- The requests on the account's gameplay document ----

// Two requests on the one document in flight at once could land in either order, and
// an options save carries the bot values it holds: one sent beside a bot push could
// put older values back over it. So they go one at a time, and each takes the page's
// values when it leaves; a request already waiting takes in a later change of its kind.
void SettingsPage::queue_gameplay_request(GameplayRequest request) {
  if (gameplay_queue.empty() || gameplay_queue.back() != request) gameplay_queue.push_back(request);
  send_next_gameplay_request();
}

void SettingsPage::send_next_gameplay_request() {
  if (gameplay_running || gameplay_queue.empty()) return;
  GameplayRequest next = gameplay_queue.front();
  gameplay_queue.pop_front();
  gameplay_running = next;
  gameplay_running_session = gameplay_session;
  switch (next) {
    case GameplayRequest::bot_load: send_bot_request(false); break;
    case GameplayRequest::bot_push: send_bot_request(true); break;
    case GameplayRequest::options_save: send_options_save(); break;
  }
}

bool SettingsPage::gameplay_request_pending(GameplayRequest request) const {
  // A request sent before a sign-out is still on its way, but nothing waits for its answer.
  bool running = gameplay_running == request && gameplay_running_session == gameplay_session;
  return running || std::find(gameplay_queue.begin(), gameplay_queue.end(), request) != gameplay_queue.end();
}

void SettingsPage::send_bot_request(bool push) {
  std::optional<Json> body;
  if (push) {
    body = Json{{"bots", app_.state.bots_on},
                {"bot_count", static_cast<int>(std::trunc(bot_count_slider->value()))},
                {"bot_difficulty", bot_difficulty_levels[static_cast<std::size_t>(
                                       bot_difficulty_level(bot_difficulty_slider->value()))].service_key}};
  }
  std::string asked_for = user_name();
  std::uint64_t session = gameplay_session;
  std::uint64_t change = bot_change_serial;
  request_(push ? "PATCH" : "GET", "/api/v1/me/gameplay", std::move(body),
           tasks_.guard([this, asked_for, session, change](Json answer) {
             gameplay_running.reset();
             apply_bot_answer(answer, asked_for, session, change);
             send_next_gameplay_request();
           }));
}

void SettingsPage::apply_bot_answer(const Json& answer, const std::string& asked_for, std::uint64_t session,
                                    std::uint64_t change_when_sent) {
  // A push still waiting keeps the synchronisation running and the buttons disabled.
  bot_sync_busy = gameplay_request_pending(GameplayRequest::bot_push) ||
                  gameplay_request_pending(GameplayRequest::bot_load);
  for (Button* button : bot_sync_buttons) button->is_enabled = !bot_sync_busy;
  // The session ended while the request ran: its values may not be this account's.
  if (session != gameplay_session || !signed_in() || user_name() != asked_for) {
    app_.invalidate();
    return;
  }
  if (services::status_of(answer) != 200) {
    status("Local settings kept. Account sync failed: " + gameplay_failure_text(answer));
    return;
  }
  keep_account_bot_values(answer);
  // The player changed the bots after this request left: the page holds newer values
  // than the answer, and they reach the account by a push of their own.
  if (change_when_sent != bot_change_serial) {
    app_.invalidate();
    return;
  }
  double count = 0;
  if (auto found = answer.find("bot_count"); found != answer.end() && found->is_number()) {
    count = found->get<double>();
    if (!std::isfinite(count)) count = 0;
  }
  count = std::trunc(count);
  std::optional<int> level;
  if (auto found = answer.find("bot_difficulty"); found != answer.end() && found->is_string()) {
    level = bot_difficulty_from_key(found->get<std::string>());
  }
  if (count < 1 || count > 99 || !level) {
    status("Local settings kept. The account server returned settings this version cannot use.");
    return;
  }
  applying_remote_bots = true;
  bot_count_slider->set_value(count);
  bot_difficulty_slider->set_value(*level);
  applying_remote_bots = false;
  Status saved = save_launcher_settings();
  if (saved) {
    status("Bot settings synced with your account and saved on this Xbox.");
  } else {
    status("Bot settings synced with your account. " + local_save_failure_text(saved.error()));
  }
}

// The account's bot values travel in the same document as the game options, and a
// save of the options replaces the whole document: the held copy takes the values the
// account answered with, so the next save carries them instead of older ones.
void SettingsPage::keep_account_bot_values(const Json& answer) {
  ensure_game_settings();
  for (const char* key : {"bots", "bot_count", "bot_difficulty"}) {
    if (auto found = answer.find(key); found != answer.end()) (*game_settings)[key] = *found;
  }
  ++bot_values_serial;
}

// An options answer becomes the held document; when bot answers came in after its
// request left, their values stay.
void SettingsPage::adopt_options_answer(Json answer, std::uint64_t bot_serial_when_sent) {
  if (bot_serial_when_sent != bot_values_serial && game_settings) {
    for (const char* key : {"bots", "bot_count", "bot_difficulty"}) {
      if (auto found = game_settings->find(key); found != game_settings->end()) answer[key] = *found;
    }
  }
  game_settings = std::move(answer);
}

// ---- The gameplay options ----

void SettingsPage::ensure_game_settings() {
  if (!game_settings) game_settings = default_game_settings();
}

void SettingsPage::refresh_options() {
  for (const auto& refresher : option_refreshers) refresher();
  app_.invalidate();
}

void SettingsPage::set_option(const std::string& key, Json value) {
  ensure_game_settings();
  (*game_settings)[key] = std::move(value);
  if (key == "winterfest" && option_is(game_settings, "winterfest", true) && option_string("winterfest_start").empty()) {
    (*game_settings)["winterfest_start"] = today_text();
  }
  refresh_options();
  commit_options();
}

void SettingsPage::commit_options() {
  if (signed_in()) {
    // The document now carries this account's change, whether or not the save lands.
    game_settings_owner = user_name();
    save_game_options();
  } else {
    // Kept on this Xbox with its pending mark until a sign-in sends it.
    settings_pending_sync = true;
    Status kept = keep_pending_options();
    status(kept ? "Settings saved." : local_save_failure_text(kept.error()));
  }
}

Status SettingsPage::keep_pending_options() {
  ensure_game_settings();
  const std::string text =
      Json{{"account", game_settings_owner}, {"options", *game_settings}}.dump(-1, ' ', false,
                                                                              Json::error_handler_t::replace);
  if (text.size() > pending_options_max_bytes) return fail("the options are too large to keep");
  return store_.set(pending_options_key, text);
}

void SettingsPage::end_pending_options() {
  settings_pending_sync = false;
  // A mark that cannot be taken away sends the same options once more at the next start.
  (void)store_.remove(pending_options_key);
}

void SettingsPage::restore_pending_options() {
  auto text = store_.text(pending_options_key);
  if (!text) return;
  // Read back under the bound it was written with: a larger entry was never ours.
  if (text->size() > pending_options_max_bytes) {
    (void)store_.remove(pending_options_key);
    return;
  }
  Json kept = Json::parse(*text, nullptr, false);
  const bool usable = kept.is_object() && kept.contains("options") && kept["options"].is_object() &&
                      kept.contains("account") && kept["account"].is_string();
  if (!usable) {
    (void)store_.remove(pending_options_key);
    return;
  }
  game_settings = std::move(kept["options"]);
  game_settings_owner = kept["account"].get<std::string>();
  settings_pending_sync = true;
}

void SettingsPage::save_game_options() {
  ensure_game_settings();
  // A bot change still waiting out its pause was made before this one: it goes first,
  // so the account takes the two in the player's order and this save carries its answer.
  if (bot_sync_timer.is_enabled()) {
    bot_sync_timer.stop();
    sync_bot_settings(true);
  }
  // A load or an earlier save on its way answers with the document before this change.
  ++options_request_serial;
  queue_gameplay_request(GameplayRequest::options_save);
}

void SettingsPage::send_options_save() {
  ensure_game_settings();
  // A copy of the document as it is now, with the bot values of the newest bot answer;
  // later changes go in a later request.
  Json body = Json::parse(game_settings->dump());
  std::uint64_t serial = options_request_serial;
  std::string asked_for = user_name();
  std::uint64_t bot_serial = bot_values_serial;
  request_("PUT", "/api/v1/me/gameplay", std::move(body), tasks_.guard([this, serial, asked_for, bot_serial](Json answer) {
    gameplay_running.reset();
    finish_options_save(std::move(answer), serial, asked_for, bot_serial);
    send_next_gameplay_request();
  }));
}

void SettingsPage::finish_options_save(Json answer, std::uint64_t serial, const std::string& asked_for,
                                       std::uint64_t bot_serial) {
  // An answer for an account no longer signed in is not the document this account
  // holds now; nor is one to a save that a later change follows: the held document is
  // newer than the answer, and the save waiting behind this one carries it.
  if (serial != options_request_serial || !signed_in() || user_name() != asked_for) return;
  if (services::status_of(answer) == 200 && answer.is_object()) {
    answer.erase("_status");
    adopt_options_answer(std::move(answer), bot_serial);
    game_settings_owner = asked_for;
    end_pending_options();
    refresh_options();
    status("Settings saved.");
    return;
  }
  status(gameplay_failure_text(answer));
  load_game_options();
}

void SettingsPage::load_game_options() {
  // While a save is waiting or on its way, its answer is the account's document; a load
  // answered before it would take back the change it carries.
  if (gameplay_request_pending(GameplayRequest::options_save)) return;
  std::uint64_t serial = ++options_request_serial;
  std::string asked_for = user_name();
  std::uint64_t bot_serial = bot_values_serial;
  request_("GET", "/api/v1/me/gameplay", std::nullopt, tasks_.guard([this, serial, asked_for, bot_serial](Json answer) {
    if (serial != options_request_serial || !signed_in() || user_name() != asked_for) return;
    if (services::status_of(answer) != 200 || !answer.is_object()) return;
    answer.erase("_status");
    adopt_options_answer(std::move(answer), bot_serial);
    game_settings_owner = asked_for;
    refresh_options();
  }));
}

void SettingsPage::on_signed_in() {
  if (!signed_in()) return;
  // Options changed while signed out are pushed only to the account they were made
  // for (or when they came from no account at all); another account starts from its own.
  bool ours = game_settings_owner.empty() || game_settings_owner == user_name();
  if (settings_pending_sync && ours) {
    save_game_options();
    return;
  }
  end_pending_options();
  if (!ours) {
    game_settings = default_game_settings();
    game_settings_owner.clear();
    refresh_options();
  }
  load_game_options();
}

void SettingsPage::on_signed_out() {
  end_pending_options();
  bot_sync_user.clear();
  // Answers still on the way, and the requests still waiting, belong to the ended session.
  ++options_request_serial;
  ++gameplay_session;
  gameplay_queue.clear();
  bot_sync_busy = false;
  for (Button* button : bot_sync_buttons) button->is_enabled = true;
}

std::unique_ptr<StackPanel> SettingsPage::choice_row(const std::string& key, std::vector<Choice> choices) {
  auto row = make_row(8);
  std::vector<Button*> buttons;
  for (const Choice& choice : choices) {
    auto button = make_button(choice.label, palette::raised, palette::line, palette::muted, 84, 28);
    Json value = choice.value;
    button->click.push_back([this, key, value](Button&) { set_option(key, value); });
    buttons.push_back(row->add(std::move(button)));
  }
  option_refreshers.push_back([this, key, buttons, values = std::move(choices)] {
    for (std::size_t i = 0; i < buttons.size(); ++i) mark_selected(*buttons[i], option_is(game_settings, key, values[i].value));
  });
  return row;
}

void SettingsPage::shown_when(Element& element, std::function<bool()> predicate) {
  option_refreshers.push_back([&element, predicate = std::move(predicate)] {
    element.visibility = predicate() ? Visibility::visible : Visibility::collapsed;
  });
}

}  // namespace tavorin::launcher
