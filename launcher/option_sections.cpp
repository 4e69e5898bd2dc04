// The option sections of the Fortnite tab: Cosmetics, Founder's Pack and Banners
// before the bots, Item shop, Battle pass, V-Bucks and Winterfest after them, and the
// handlers of the controls that are not choice rows.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "launcher/app.hpp"
#include "launcher/settings_page.hpp"
#include "launcher/style.hpp"

namespace tavorin::launcher {

using namespace ui;

namespace {

// The Winterfest delivery buttons and the gifts a day each stands for (0: all at once).
constexpr std::pair<const char*, int> winterfest_deliveries[] = {
    {"All 14 at once", 0}, {"One a day", 1}, {"2 a day", 2}, {"3 a day", 3}, {"7 a day", 7}};

}  // namespace

// Adds the sections that stand before the bots. It calls ensure_game_settings() before any row is
// made; account_settings() makes no such call, and ends with the refresh_options() that is left
// out here.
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
  // The values here are booleans, while the cosmetics row above uses texts. A choice has to keep
  // its type, since the stored value is what the rows and the shown_when conditions are compared
  // with.
  add_spaced(flow, choice_row("founder_pack", {{"Off (original)", false}, {"On", true}}));

  add_gap(flow, 18);
  add_spaced(flow, make_heading("Banners"));
  add_spaced(flow, make_body_text(
                       "Later seasons added many more banner icons. Standard keeps the original set; All unlocks every "
                       "banner icon Tavorin knows of, so you can pick any in the banner editor."));
  add_gap(flow, 6);
  add_spaced(flow, choice_row("all_banners", {{"Standard", false}, {"All banners", true}}));
}

// Builds the sections that stand after the bots. The flow takes ownership of each element, and the
// plain pointers kept in members or captured below stay usable only as long as the flow keeps
// those elements. Controls that mirror stored values are made blank and register a function in
// option_refreshers, which fills them from the document.
void SettingsPage::account_settings(Flow& flow) {
  add_gap(flow, 18);
  add_spaced(flow, make_heading("Item shop"));
  add_spaced(flow, make_body_text("Whether the shop has a few items that change every day, or already has every item in it."));
  add_gap(flow, 6);
  // This row and the next share the "item_shop" key, so their four buttons form one choice and
  // picking in one row replaces a pick made in the other.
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
  start_group->add(make_muted_text("Raises a pass that is below this level; it never takes progress away.", 12.5));
  auto* start = add_spaced(flow, std::move(start_group));
  // The condition reads the option when it is evaluated, not now, so the start level appears and
  // disappears as the player switches between levelling and fully unlocked. add_spaced hands back
  // the pointer because the group itself has been moved into the flow.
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
  quest_group->add(make_muted_text("The daily quest pays more the harder it is.", 12.5));
  // These buttons write the same "vbucks" key as the row above. "Quests" up there and "Normal
  // (500)" here both store "quests", so choosing quests starts at the 500 reward, and the other
  // three refine it.
  quest_group->add(choice_row("vbucks", {{"Easy (250)", "quests_easy"},
                                         {"Normal (500)", "quests"},
                                         {"Hard (1,000)", "quests_hard"},
                                         {"Brutal (2,500)", "quests_brutal"}}));
  auto* quests = add_spaced(flow, std::move(quest_group));
  // A prefix test, not equality: "quests", "quests_easy", "quests_hard" and "quests_brutal" all
  // keep this group open. With equality the group would vanish as soon as the player picked Easy.
  shown_when(*quests, [this] { return option_string("vbucks").rfind("quests", 0) == 0; });
  auto amount_row = make_row(8);
  amount_row->add(center_vertically(make_body_text("Amount")));
  auto amount = make<TextBox>();
  style_input(*amount);
  amount->width = 140;
  // The amount is taken when the box loses focus, so a half-typed number is not stored on each key
  // press.
  amount->lost_focus.push_back([this](Control&) { set_custom_vbucks(); });
  vbucks_amount_box = amount_row->add(std::move(amount));
  amount_row->add(
      center_vertically(make_muted_text("Set when you pick it or change it; spending lowers it from there.", 12.5)));
  auto* amount_shown = add_spaced(flow, std::move(amount_row));
  shown_when(*amount_shown, [this] { return option_string("vbucks") == "custom"; });
  option_refreshers.push_back([this] {
    // What the document holds replaces anything typed and not committed.
    double stored = std::trunc(option_number("custom_vbucks", 10000));
    char text[48];
    std::snprintf(text, sizeof text, "%.0f", stored);
    vbucks_amount_box->set_text(text);
  });
  auto* shop_note = add_spaced(flow, make_muted_text("Press Purchase on a pack in the game's Store tab. Tavorin shows a "
                                                      "confirmation and adds the V-Bucks to your account.", 12.5));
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
    // A plain copy, because a structured binding cannot be captured by a lambda before C++20. It
    // is captured by value, since the handler runs long after this loop has ended.
    int c = count;
    button->click.push_back([this, c](Button&) { set_winterfest_delivery(c); });
    winterfest_delivery_buttons.push_back(delivery->add(std::move(button)));
  }
  option_refreshers.push_back([this] {
    // 0 stands for "all at once", matching the first entry of the table. Otherwise the stored
    // number is truncated, and clamped before the cast because converting a double outside int's
    // range is undefined. A stored 3.7 marks "3 a day"; 5 matches no entry and marks nothing; a
    // huge number becomes 100 and marks nothing either.
    int wanted = option_string("winterfest_unlock") == "all"
                     ? 0
                     : static_cast<int>(std::clamp(std::trunc(option_number("winterfest_per_day", 1)), -1.0, 100.0));
    // The same index is used for the buttons and for winterfest_deliveries, so the vector must
    // hold exactly one button per table entry, in the table's order.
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
  winterfest_status_text = details->add(make_muted_text("", 12.5));
  auto* details_shown = add_spaced(flow, std::move(details));
  // Delivery, start date and status line sit in one column so that a single condition hides them
  // together while Winterfest is off.
  shown_when(*details_shown, [this] { return option_is(game_settings, "winterfest", true); });
  option_refreshers.push_back([this] { show_winterfest_status(); });

  add_gap(flow, 14);
  add_spaced(flow, make_muted_text("Levelling the pass is by playing matches, which need a game server Tavorin does not "
                                    "have yet, so until then that choice starts at level 1.", 12.5));
  // Comes last, when every control and refresher above exists, so the first display already shows
  // the stored values.
  refresh_options();
}

// Typed values are checked where they are typed: one the page refuses is said, the
// stored value comes back into the box, and nothing is sent.
void SettingsPage::set_custom_vbucks() {
  // Losing focus can reach this when there is no document to write to; then nothing is checked or
  // said.
  if (!vbucks_amount_box || !game_settings) return;
  auto amount = typed_amount(vbucks_amount_box->text());
  if (!amount) {
    status(amount_refused_text);
    refresh_options();
    return;
  }
  set_option("custom_vbucks", *amount);
}

// Writes up to two keys straight into the document, then refreshes and commits once, so both
// changes go out together. A count of 3 stores "daily" and 3.
void SettingsPage::set_winterfest_delivery(int count) {
  if (!game_settings) return;
  (*game_settings)["winterfest_unlock"] = count == 0 ? "all" : "daily";
  // For 0 the earlier number a day stays in the document. It does no harm to the marking, because
  // the refresher ignores it while "winterfest_unlock" is "all".
  if (count > 0) (*game_settings)["winterfest_per_day"] = count;
  refresh_options();
  commit_options();
}

void SettingsPage::commit_winterfest_start() {
  if (!game_settings || !winterfest_start_box) return;
  std::string text = winterfest_start_box->text();
  // Leaving the box untouched ends here, before the date check, so merely passing through it
  // neither commits anything nor reports a refused date.
  if (text == option_string("winterfest_start")) return;
  auto date = typed_date(text);
  if (!date) {
    status(date_refused_text);
    refresh_options();
    return;
  }
  // typed_date() may return a different spelling from the one typed, so the comparison is made
  // again on its result. The refresh puts the stored spelling back into the box, and no commit is
  // made.
  if (*date == option_string("winterfest_start")) {
    refresh_options();  // the same day, typed another way
    return;
  }
  set_option("winterfest_start", *date);
}

// Goes straight to set_option, without the typed_date() check that text from the box passes
// through.
void SettingsPage::start_winterfest_today() { set_option("winterfest_start", today_text()); }

// Runs on each refresh, so the status is worked out again from the current day and the stored
// start date. It also overwrites the date box, which is how refused text is replaced after
// commit_winterfest_start() has reported it.
void SettingsPage::show_winterfest_status() {
  if (winterfest_start_box) winterfest_start_box->set_text(option_string("winterfest_start"));
  if (winterfest_status_text) winterfest_status_text->text = winterfest_status(game_settings, today_text());
}

}  // namespace tavorin::launcher
