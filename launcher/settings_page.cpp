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

// The Winterfest delivery buttons and the gifts a day each stands for (0: all at once).
constexpr std::pair<const char*, int> winterfest_deliveries[] = {
    {"All 14 at once", 0}, {"One a day", 1}, {"2 a day", 2}, {"3 a day", 3}, {"7 a day", 7}};

std::unique_ptr<TextBlock> make_small_muted(std::string text) { return make_muted_text(std::move(text), 12.5); }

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

void SettingsPage::save_launcher_settings() {
  if (!bot_count_slider || !bot_difficulty_slider || !sensitivity_slider || !view_distance_slider) return;
  for (auto& [key, value] : launcher_settings_entries(launcher_values())) {
    // A store that cannot be written keeps the value in memory; the page goes on.
    (void)store_.set(key, std::move(value));
  }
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
  save_launcher_settings();
  refresh_launcher_settings();
}

void SettingsPage::set_bots_on(bool on) {
  if (on == app_.state.bots_on) return;
  app_.state.bots_on = on;
  save_launcher_settings();
  refresh_launcher_settings();
  if (signed_in()) bot_sync_timer.start();
}

void SettingsPage::on_slider_changed(Slider& slider) {
  save_launcher_settings();
  refresh_slider_texts();
  if (applying_remote_bots) return;
  if ((&slider == bot_count_slider || &slider == bot_difficulty_slider) && signed_in()) bot_sync_timer.start();
}

void SettingsPage::sync_bot_settings(bool push) {
  if (bot_sync_busy) return;
  if (!signed_in()) {
    status("Saved on this Xbox. Sign in to sync with website settings.");
    return;
  }
  bot_sync_busy = true;
  bot_sync_user = user_name();
  for (Button* button : bot_sync_buttons) button->is_enabled = false;
  status("Syncing bot settings...");
  std::optional<Json> body;
  if (push) {
    body = Json{{"bots", app_.state.bots_on},
                {"bot_count", static_cast<int>(std::trunc(bot_count_slider->value()))},
                {"bot_difficulty", bot_difficulty_levels[static_cast<std::size_t>(
                                       bot_difficulty_level(bot_difficulty_slider->value()))].service_key}};
  }
  std::string asked_for = user_name();
  request_(push ? "PATCH" : "GET", "/api/v1/me/gameplay", std::move(body), tasks_.guard([this, asked_for](Json answer) {
    apply_bot_answer(answer, asked_for);
  }));
}

void SettingsPage::apply_bot_answer(const Json& answer, const std::string& asked_for) {
  bot_sync_busy = false;
  for (Button* button : bot_sync_buttons) button->is_enabled = true;
  // The account changed while the request ran: its values are not this account's.
  if (!signed_in() || user_name() != asked_for) {
    app_.invalidate();
    return;
  }
  if (services::status_of(answer) != 200) {
    status("Local settings kept. Account sync failed: " + services::failure_text(answer));
    return;
  }
  keep_account_bot_values(answer);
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
  save_launcher_settings();
  status("Bot settings synced with your account and saved on this Xbox.");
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
    settings_pending_sync = true;
    status("Settings saved.");
  }
}

void SettingsPage::save_game_options() {
  ensure_game_settings();
  // A copy of the document as it is now; later changes go in a later request.
  Json body = Json::parse(game_settings->dump());
  std::uint64_t serial = ++options_request_serial;
  std::string asked_for = user_name();
  std::uint64_t bot_serial = bot_values_serial;
  request_("PUT", "/api/v1/me/gameplay", std::move(body), tasks_.guard([this, serial, asked_for, bot_serial](Json answer) {
    // An older request's answer, or one for an account no longer signed in, is not
    // the document this account holds now.
    if (serial != options_request_serial || !signed_in() || user_name() != asked_for) return;
    if (services::status_of(answer) == 200 && answer.is_object()) {
      answer.erase("_status");
      adopt_options_answer(std::move(answer), bot_serial);
      game_settings_owner = asked_for;
      settings_pending_sync = false;
      refresh_options();
      status("Settings saved.");
      return;
    }
    status(services::failure_text(answer));
    load_game_options();
  }));
}

void SettingsPage::load_game_options() {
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
  settings_pending_sync = false;
  if (!ours) {
    game_settings = default_game_settings();
    game_settings_owner.clear();
    refresh_options();
  }
  load_game_options();
}

void SettingsPage::on_signed_out() {
  settings_pending_sync = false;
  bot_sync_user.clear();
  // Answers still on the way belong to the ended session.
  ++options_request_serial;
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

// ---- The option sections ----

void SettingsPage::cosmetics_settings(Flow& flow) {
  ensure_game_settings();
  add_gap(flow, 4);
  add_spaced(flow, make_heading("Cosmetics"));
  add_spaced(flow, make_body_text(
                       "The original way: only what this season offers (its free items and what the shop sells). Or "
                       "unlock every outfit, glider, harvesting tool and emote Tavorin knows of, from all seasons. "
                       "Switching back takes the extras away again; anything you bought stays. There are no chat "
                       "commands for this: this setting is the only switch."));
  add_gap(flow, 6);
  add_spaced(flow, choice_row("cosmetics", {{"This season's only", "season"}, {"Everything, all seasons", "all"}}));

  add_gap(flow, 18);
  add_spaced(flow, make_heading("Founder's Pack"));
  add_spaced(flow, make_body_text(
                       "The original game gave the Founder's glider, umbrella and banners only to founders. Off is the "
                       "original; On gives them to you, for every season that has them. In a game you can also type "
                       "/founder in chat (/founder off to switch it off)."));
  add_gap(flow, 6);
  add_spaced(flow, choice_row("founder_pack", {{"Off (original)", false}, {"On", true}}));

  add_gap(flow, 18);
  add_spaced(flow, make_heading("Banners"));
  add_spaced(flow, make_body_text(
                       "Later seasons added many more banner icons. Standard keeps the original set; All unlocks every "
                       "banner icon Tavorin knows of, so you can pick any in the banner editor."));
  add_gap(flow, 6);
  add_spaced(flow, choice_row("all_banners", {{"Standard", false}, {"All banners", true}}));
}

void SettingsPage::account_settings(Flow& flow) {
  add_gap(flow, 18);
  add_spaced(flow, make_heading("Item shop"));
  add_spaced(flow, make_body_text("Whether the shop has a few items that change every day, or already has every item in it."));
  add_gap(flow, 6);
  add_spaced(flow, choice_row("item_shop", {{"This season's items, rotating", "rotating"},
                                            {"Every season, rotating", "rotating_all"}}));
  add_spaced(flow, choice_row("item_shop", {{"This season's items, always", "all"},
                                            {"Every season's items, always", "all_seasons"}}));

  add_gap(flow, 18);
  add_spaced(flow, make_heading("Battle pass"));
  add_spaced(flow, make_body_text("Unlock the pass's rewards by levelling up, or have the whole pass open from the start."));
  add_gap(flow, 6);
  add_spaced(flow, choice_row("battle_pass", {{"Unlock level by level", "levels"}, {"Fully unlocked", "unlocked"}}));
  auto start_group = make_column(4);
  auto start_row = make_row(8);
  start_row->add(center_vertically(make_body_text("Start at level")));
  start_row->add(choice_row("pass_start_level",
                            {{"1", 1}, {"10", 10}, {"25", 25}, {"50", 50}, {"75", 75}, {"100", 100}}));
  start_group->add(std::move(start_row));
  start_group->add(make_small_muted("Raises a pass that is below this level; it never takes progress away."));
  auto* start = add_spaced(flow, std::move(start_group));
  shown_when(*start, [this] { return option_string("battle_pass") == "levels"; });

  add_gap(flow, 18);
  add_spaced(flow, make_heading("V-Bucks"));
  add_spaced(flow, make_body_text("Earn them from quests (a daily reward), never run out, or take them from the V-Bucks "
                                  "shop, where every pack is free."));
  add_gap(flow, 6);
  add_spaced(flow, choice_row("vbucks", {{"Quests", "quests"},
                                         {"\u221E Infinite", "infinite"},
                                         {"V-Bucks shop (free)", "shop"},
                                         {"Earned in matches", "matches"},
                                         {"Custom amount", "custom"}}));
  auto quest_group = make_column(4);
  quest_group->add(make_small_muted("The daily quest pays more the harder it is."));
  quest_group->add(choice_row("vbucks", {{"Easy (250)", "quests_easy"},
                                         {"Normal (500)", "quests"},
                                         {"Hard (1,000)", "quests_hard"},
                                         {"Brutal (2,500)", "quests_brutal"}}));
  auto* quests = add_spaced(flow, std::move(quest_group));
  shown_when(*quests, [this] { return option_string("vbucks").rfind("quests", 0) == 0; });
  auto amount_row = make_row(8);
  amount_row->add(center_vertically(make_body_text("Amount")));
  auto amount = make<TextBox>();
  style_input(*amount);
  amount->width = 140;
  amount->lost_focus.push_back([this](Control&) { set_custom_vbucks(); });
  vbucks_amount_box = amount_row->add(std::move(amount));
  amount_row->add(center_vertically(make_small_muted("Set when you pick it or change it; spending lowers it from there.")));
  auto* amount_shown = add_spaced(flow, std::move(amount_row));
  shown_when(*amount_shown, [this] { return option_string("vbucks") == "custom"; });
  option_refreshers.push_back([this] {
    // What the document holds replaces anything typed and not committed.
    double stored = std::trunc(option_number("custom_vbucks", 10000));
    char text[48];
    std::snprintf(text, sizeof text, "%.0f", stored);
    vbucks_amount_box->set_text(text);
  });
  auto* shop_note = add_spaced(flow, make_small_muted("Press Purchase on a pack in the game's Store tab. Tavorin shows a "
                                                      "confirmation and adds the V-Bucks to your account."));
  shown_when(*shop_note, [this] { return option_string("vbucks") == "shop"; });

  add_gap(flow, 18);
  add_spaced(flow, make_heading("Winterfest"));
  add_spaced(flow, make_body_text(
                       "Fourteen winter gifts. Pick how they reach you: everything on the first day, or a set number "
                       "each day from the start date. A gift that is not open yet is not in your Locker; the game shows "
                       "them the next time you sign in."));
  add_gap(flow, 6);
  add_spaced(flow, choice_row("winterfest", {{"Off", false}, {"On", true}}));
  auto details = make_column(6);
  auto delivery = make_row(8);
  for (const auto& [label, count] : winterfest_deliveries) {
    auto button = make_button(label, palette::raised, palette::line, palette::muted, 84, 28);
    int c = count;
    button->click.push_back([this, c](Button&) { set_winterfest_delivery(c); });
    winterfest_delivery_buttons.push_back(delivery->add(std::move(button)));
  }
  option_refreshers.push_back([this] {
    int wanted = option_string("winterfest_unlock") == "all"
                     ? 0
                     : static_cast<int>(std::clamp(std::trunc(option_number("winterfest_per_day", 1)), -1.0, 100.0));
    for (std::size_t i = 0; i < winterfest_delivery_buttons.size(); ++i) {
      mark_selected(*winterfest_delivery_buttons[i], winterfest_deliveries[i].second == wanted);
    }
  });
  details->add(std::move(delivery));
  auto start_date_row = make_row(8);
  start_date_row->add(center_vertically(make_body_text("Starts")));
  auto date = make<TextBox>();
  style_input(*date);
  date->width = 130;
  date->placeholder_text = "YYYY-MM-DD";
  date->lost_focus.push_back([this](Control&) { commit_winterfest_start(); });
  winterfest_start_box = start_date_row->add(std::move(date));
  auto today = make_secondary_button("Start today");
  today->click.push_back([this](Button&) { start_winterfest_today(); });
  start_date_row->add(std::move(today));
  details->add(std::move(start_date_row));
  winterfest_status_text = details->add(make_small_muted(""));
  auto* details_shown = add_spaced(flow, std::move(details));
  shown_when(*details_shown, [this] { return option_is(game_settings, "winterfest", true); });
  option_refreshers.push_back([this] { show_winterfest_status(); });

  add_gap(flow, 14);
  add_spaced(flow, make_small_muted("Levelling the pass is by playing matches, which need a game server Tavorin does not "
                                    "have yet, so until then that choice starts at level 1."));
  refresh_options();
}

void SettingsPage::set_custom_vbucks() {
  if (!vbucks_amount_box || !game_settings) return;
  auto amount = typed_amount(vbucks_amount_box->text());
  if (!amount) return;
  set_option("custom_vbucks", *amount);
}

void SettingsPage::set_winterfest_delivery(int count) {
  if (!game_settings) return;
  (*game_settings)["winterfest_unlock"] = count == 0 ? "all" : "daily";
  if (count > 0) (*game_settings)["winterfest_per_day"] = count;
  refresh_options();
  commit_options();
}

void SettingsPage::commit_winterfest_start() {
  if (!game_settings || !winterfest_start_box) return;
  std::string text = winterfest_start_box->text();
  if (text == option_string("winterfest_start")) return;
  set_option("winterfest_start", text);
}

void SettingsPage::start_winterfest_today() { set_option("winterfest_start", today_text()); }

void SettingsPage::show_winterfest_status() {
  if (winterfest_start_box) winterfest_start_box->set_text(option_string("winterfest_start"));
  if (winterfest_status_text) winterfest_status_text->text = winterfest_status(game_settings, today_text());
}

}  // namespace tavorin::launcher
