// The lobby screen laid over the engine's lobby, and the online join behind its Play
// button: a match on the product's server (or a friend's PC through the relay) when
// signed in, else, and whenever online play fails, a match against bots.

#include <chrono>
#include <coroutine>

#include <nlohmann/json.hpp>

#include "launcher/app.hpp"
#include "launcher/game/game_page.hpp"
#include "launcher/game/hud.hpp"
#include "launcher/sentences.hpp"

namespace tavorin::launcher {

using namespace ui;

namespace {

// The canvas takes ownership, and the raw pointer handed back is for later changes. Left and top
// are in the canvas's own 1600 by 900 units, and are set before the move because element is empty
// after it.
template <class E>
E* place_on_canvas(Canvas& canvas, std::unique_ptr<E> element, double left, double top) {
  element->canvas_left = left;
  element->canvas_top = top;
  return canvas.add(std::move(element));
}

// Works on its own copy of the colour. Alpha runs from 0, fully transparent, to 255, so the 120
// behind the match type lets a little over half of the picture through.
Color with_alpha(Color colour, std::uint8_t alpha) {
  colour.a = alpha;
  return colour;
}

// The arrows take 30 units on each side and the text gets the remaining 107 of 167. They are plain
// labels with no click handler, so the choice shown is fixed.
std::unique_ptr<Grid> lobby_choice(const std::string& text, Color background, Color arrows, Color text_colour) {
  auto grid = grid_with_columns({pixel_length(30), star_length(1), pixel_length(30)});
  grid->width = 167;
  grid->height = 37;
  grid->background = make_brush(background);
  auto cell = [&](std::string label, double size, Color colour, bool bold, int column) {
    auto block = make_label(std::move(label), size, colour, bold);
    block->horizontal_alignment = HorizontalAlignment::center;
    block->vertical_alignment = VerticalAlignment::center;
    block->grid_column = column;
    grid->add(std::move(block));
  };
  cell("\u25C0", 15, arrows, false, 0);
  cell(text, 20, text_colour, true, 1);
  cell("\u25B6", 15, arrows, false, 2);
  return grid;
}

std::unique_ptr<TextBlock> canvas_label(std::string text) {
  return make_label(std::move(text), 18, rgb(0xCDD6E6), true);
}

// Suspends the join while the session refreshes; it resumes on the thread that
// finishes the refresh, the UI thread.
struct SessionRefresh {
  services::AccountSession& session;
  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> join) {
    // The callback drops the refresh's own result; join_online judges success by whether
    // access_token is filled once it runs again.
    session.refresh_session([resume = services::Resumer(join)](bool) { resume(); });
  }
  void await_resume() const noexcept {}
};

}  // namespace

// Builds the tree from the inside out: each element is configured, then moved into its parent, and
// the parts that change later stay reachable through raw pointer fields such as play_label and
// ready_text. Moving a unique_ptr does not move the element, so those pointers hold while the tree
// lives. The screen starts collapsed; drive_frame shows it when loading ends, and start_build when
// the engine cannot start.
Grid* GamePage::build_lobby() {
  auto screen = make<Grid>();
  screen->visibility = Visibility::collapsed;
  auto viewbox = make<Viewbox>();
  // Uniform stretch scales the fixed canvas as one piece, so the positions below never need
  // recomputing. In a 1280 by 720 area the scale is 0.8, and the Play button's left edge at 1245
  // lands at 996.
  viewbox->stretch = Stretch::uniform;
  auto canvas = make<Canvas>();
  canvas->width = 1600;
  canvas->height = 900;
  // The Viewbox centres the scaled canvas itself; the canvas's own alignment must not
  // add a second offset.
  canvas->horizontal_alignment = HorizontalAlignment::left;
  canvas->vertical_alignment = VerticalAlignment::top;

  auto player = make_column(2);
  player->width = 400;
  auto name_row = make_row(5);
  name_row->horizontal_alignment = HorizontalAlignment::center;
  name_row->add(make_label("\u265B", 17, rgb(0xFFCE40), false));
  lobby_player_name = name_row->add(make_label("Player", 19, palette::white, true));
  player->add(std::move(name_row));
  auto dashes = make<Line>();
  dashes->x2 = 124;
  dashes->stroke = make_brush(rgb(0xDCE2F0));
  dashes->stroke_thickness = 1.5;
  dashes->stroke_dash_array = {1.5, 2.5};
  dashes->horizontal_alignment = HorizontalAlignment::center;
  player->add(std::move(dashes));
  auto ready = make_label("Not Ready", 19, rgb(0xF06060), true);
  ready->horizontal_alignment = HorizontalAlignment::center;
  ready_text = player->add(std::move(ready));
  place_on_canvas(*canvas, std::move(player), 612, 186);

  auto matchmaking = make_column(0);
  // Hidden until set_lobby_ready(true) shows it for the length of a join.
  matchmaking->visibility = Visibility::collapsed;
  auto banner = make<Border>();
  banner->width = 346;
  banner->height = 55;
  banner->background = make_brush(rgb(0xFFEC40));
  banner->padding = Thickness(63, 0, 0, 2);
  banner->set_child(center_vertically(make_label("Matchmaking", 22, rgb(0x181E30), true)));
  matchmaking->add(std::move(banner));
  auto waiting = make_label("Waiting for server...", 18, rgb(0xCDD6E6), true);
  waiting->margin = Thickness(8, 10, 0, 0);
  matchmaking_text = matchmaking->add(std::move(waiting));
  matchmaking_panel = place_on_canvas(*canvas, std::move(matchmaking), 1237, 566);

  auto type_box = make<Border>();
  type_box->width = 353;
  type_box->height = 104;
  type_box->background = make_brush(with_alpha(rgb(0x0A1020), 120));
  place_on_canvas(*canvas, std::move(type_box), 1237, 662);
  place_on_canvas(*canvas, canvas_label("Match Type"), 1245, 678);
  place_on_canvas(*canvas, lobby_choice("Solo", rgb(0x487ACE), rgb(0x96C4FF), palette::white), 1408, 670);
  place_on_canvas(*canvas, canvas_label("Squad Fill"), 1245, 726);
  place_on_canvas(*canvas, lobby_choice("No Fill", rgb(0x626A7E), rgb(0x848CA0), rgb(0x2C3446)), 1408, 720);

  auto play = make<Button>();
  play->width = 328;
  play->height = 52;
  play->font_family = label_font;
  play_label = play->set_content(make_label("Play", 28, rgb(0x1A243E), true));
  play->horizontal_content_alignment = HorizontalAlignment::left;
  play->vertical_content_alignment = VerticalAlignment::center;
  play->padding = Thickness(10, 0, 0, 3);
  play->corner_radius = 3;
  play->border_thickness = Thickness(1);
  play->border_brush = make_brush(rgb(0x7696CC));
  // One gradient serves the normal, pointer-over and pressed states, so in those just the border
  // changes, to white. The grey disabled brush matters after a failed start, when start_build
  // switches this button off.
  Brush gradient = Brush::vertical({{rgb(0xF6F9FF), 0}, {rgb(0xACC5EE), 1}});
  play->background = gradient;
  for (const char* key : {"ButtonBackground", "ButtonBackgroundPointerOver", "ButtonBackgroundPressed"}) {
    play->resources.insert(key, gradient);
  }
  play->resources.insert("ButtonBorderBrushPointerOver", make_brush(palette::white));
  play->resources.insert("ButtonBorderBrushPressed", make_brush(palette::white));
  play->resources.insert("ButtonBackgroundDisabled", make_brush(rgb(0x788296)));
  // The same click starts and cancels: a press during a join runs join_online again, which finds
  // online_joining set and calls cancel_join.
  play->click.push_back([this](Button&) { tasks_.start(join_online()); });
  play_button = place_on_canvas(*canvas, std::move(play), 1245, 776);

  auto bar = make<Border>();
  bar->width = 1600;
  bar->height = 52;
  bar->background = make_brush(with_alpha(rgb(0x0E1626), 235));
  place_on_canvas(*canvas, std::move(bar), 0, 848);

  auto back = make<Button>();
  back->set_content(make_label("B  Back to Tavorin", 18, rgb(0xC4CCDC), false));
  back->height = 34;
  back->padding = Thickness(10, 0, 10, 2);
  back->border_thickness = Thickness(1);
  back->corner_radius = 2;
  style_button(*back, with_alpha(palette::black, 0), rgb(0x96A0B6), rgb(0xC4CCDC), palette::white);
  back->click.push_back([this](Button&) { close_game(); });
  place_on_canvas(*canvas, std::move(back), 1404, 857);

  auto friends = make<Button>();
  auto friends_row = make_row(8);
  auto glyph = make_label(people_icon, 20, palette::white, false);
  glyph->font_family = icon_font;
  friends_row->add(center_vertically(std::move(glyph)));
  friends_count_text = friends_row->add(center_vertically(make_label("0", 20, palette::white, true)));
  friends->set_content(std::move(friends_row));
  friends->min_width = 76;
  friends->height = 36;
  friends->padding = Thickness(8, 0, 10, 0);
  friends->border_thickness = Thickness(2);
  friends->corner_radius = 0;
  style_button(*friends, rgb(0x141C30), rgb(0x5A8CDC), palette::white, palette::white);
  friends->click.push_back(
      [this](Button&) { toggle_friends_panel(!friends_panel || !friends_panel->is_visible()); });
  friends_button = place_on_canvas(*canvas, std::move(friends), 1462, 17);

  // Skipped when a panel already exists, so a second one is not laid over it.
  if (!friends_panel) place_on_canvas(*canvas, build_friends_panel(), 1130, 66);

  viewbox->set_child(std::move(canvas));
  screen->add(std::move(viewbox));
  // Without a game page the result is null, which is why set_lobby_ready tests lobby_screen before
  // it touches any other part.
  lobby_screen = game_page ? game_page->add(std::move(screen)) : nullptr;
  return lobby_screen;
}

// Changes the look alone; callers set or clear online_joining themselves. The matchmaking text is
// reset each time so that a new join does not open with the "Joining the match..." that
// poll_online may have left.
void GamePage::set_lobby_ready(bool ready) {
  if (!lobby_screen) return;
  matchmaking_panel->visibility = ready ? Visibility::visible : Visibility::collapsed;
  matchmaking_text->text = "Waiting for server...";
  play_label->text = ready ? "Cancel" : "Play";
  ready_text->text = ready ? "Ready" : "Not Ready";
  ready_text->foreground = make_brush(ready ? rgb(0x6EC83C) : rgb(0xF06060));
  platform_.window.invalidate();
}

// The launcher:: prefix is needed: inside the class the bare name finds this method instead of the
// free function. Callers must look at refusal before they use url.
MatchAddress GamePage::resolve_match_url() const {
  const LauncherConfig& config = app_.config();
  return launcher::resolve_match_url(app_.state.friend_code, platform_.settings.text("match_url"), config.match_host,
                                     config.relay_host);
}

// Runs up to the point where the engine accepts the "online" command, then ends with
// online_joining still set; from there drive_frame calls poll_online until the server welcomes the
// player or the join fails. Each failure after the flag is set clears it and restores the lobby
// before it falls back to bots, so polling stops and the button reads "Play" again.
services::Task<void> GamePage::join_online() {
  if (online_joining) {
    cancel_join();
    co_return;
  }
  // Tested before online_joining is set, so this way out has no lobby state to undo.
  if (app_.state.user_name.empty() || app_.state.refresh_token.empty()) {
    request_solo_match("Playing against bots: sign in on Account to play online with others.");
    co_return;
  }
  // Set before the wait below, so that a second press during the refresh counts as a cancel and
  // not as another join.
  online_joining = true;
  game_notice->text.clear();
  set_lobby_ready(true);
  // A token already at hand is used as it is. With no token and no session the refresh is skipped,
  // and the empty token is caught further down.
  if (app_.state.access_token.empty() && app_.state.session) {
    // A named awaiter: g++ 12 mishandles braced temporaries inside co_await.
    SessionRefresh refresh{*app_.state.session};
    co_await refresh;
  }
  // While the join was suspended, cancel_join, leave_game or close_game may have cleared the flag.
  // They have already reset the lobby, so starting a bot match here would override the player's
  // choice.
  if (!online_joining) co_return;
  if (app_.state.access_token.empty()) {
    online_joining = false;
    set_lobby_ready(false);
    request_solo_match("Playing against bots: Tavorin could not sign you in to the match server.");
    co_return;
  }
  MatchAddress address = resolve_match_url();
  if (!address.refusal.empty()) {
    // The account's token travels only to Tavorin's match server over a secure link.
    online_joining = false;
    set_lobby_ready(false);
    request_solo_match("Playing against bots: online play could not start " + in_brackets(address.refusal) + ".");
    co_return;
  }
  nlohmann::json command = {{"cmd", "online"}, {"url", address.url}, {"token", app_.state.access_token}, {"mode", "solo"}};
  // The replace handler swaps invalid UTF-8 for a replacement character; the default handler would
  // throw out of the coroutine. An empty return means the engine took the command, other text is
  // its refusal.
  std::string refused = send_engine_command(command.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (!refused.empty()) {
    online_joining = false;
    set_lobby_ready(false);
    request_solo_match("Playing against bots: online play could not start " + in_brackets(refused) + ".");
    co_return;
  }
  join_started_s = now_whole_seconds();
  post_presence();
}

// Called by drive_frame on every sixth frame while online_joining is set. A poll ends in one of
// three ways: the match begins, the join is given up for bots, or the waiting text is updated. An
// answer that is not an object changes nothing and the next poll asks again.
void GamePage::poll_online() {
  auto answer = parse_object(query_engine("online"));
  if (!answer) return;
  const nlohmann::json& online = *answer;
  // A missing key or a value of another type counts as no match, so the string "true" does not
  // pass for welcomed.
  auto member_is = [&](const char* key, auto value) {
    auto it = online.find(key);
    return it != online.end() && *it == value;
  };
  if (member_is("welcomed", true)) {
    online_joining = false;
    watching_connection = true;
    in_game = true;
    paused = false;
    send_engine_command(R"({"cmd":"lobby","on":false})");
    set_lobby_ready(false);
    lobby_screen->visibility = Visibility::collapsed;
    end_panel->visibility = Visibility::collapsed;
    hud_grid->visibility = Visibility::visible;
    // Hidden directly, because toggle_friends_panel(false) would also move the focus to a button
    // on the lobby that has just been collapsed.
    if (friends_panel) friends_panel->visibility = Visibility::collapsed;
    post_presence();
    platform_.window.invalidate();
    return;
  }
  // Here error comes before reason, the reverse of closed_connection_notice, which speaks about a
  // match already under way.
  std::string reason = server_text_member(online, "error");
  if (reason.empty()) reason = server_text_member(online, "reason");
  bool closed = member_is("state", "closed");
  // Both times are whole seconds and the test is strict: a difference of 7 still waits, 8 gives
  // up.
  if (closed || now_whole_seconds() - join_started_s > 7) {
    online_joining = false;
    // Ends the online attempt in the engine before request_solo_match asks it for another match.
    send_engine_command(R"({"cmd":"leave"})");
    set_lobby_ready(false);
    std::string why = !reason.empty() ? reason
                      : closed        ? "the match server closed the connection"
                                      : "the match server did not answer";
    request_solo_match("Playing against bots: " + why + ".");
    return;
  }
  matchmaking_text->text = member_is("state", "open") ? "Joining the match..." : "Waiting for server...";
  platform_.window.invalidate();
}

// The one way into a bot match, whether chosen or fallen back to. The page switches to the match
// only after the engine accepts; on a refusal the engine's text replaces the caller's notice, and
// the lobby and the flags stay as they were.
void GamePage::request_solo_match(const std::string& notice) {
  LauncherSettingsValues values = app_.launcher_values();
  double bots = values.bots_on ? values.bots : 0;
  // The seed is the steady clock's milliseconds cut to 0 through 999999, so 12345678 gives 345678.
  // It repeats after 1000 seconds.
  nlohmann::json command = {{"cmd", "solo"},
                            {"bots", bots},
                            {"seed", static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count() % 1000000)}};
  // A plain dump is enough: the command holds numbers and fixed words, so no invalid UTF-8 can
  // make it throw.
  std::string refused = send_engine_command(command.dump());
  if (!refused.empty()) {
    game_notice->text = refused;
    platform_.window.invalidate();
    return;
  }
  in_game = true;
  paused = false;
  watching_connection = false;
  lobby_screen->visibility = Visibility::collapsed;
  end_panel->visibility = Visibility::collapsed;
  hud_grid->visibility = Visibility::visible;
  if (friends_panel) friends_panel->visibility = Visibility::collapsed;
  game_notice->text = notice;
  post_presence();
  platform_.window.invalidate();
}

// Clearing the flag stops the polling and also makes a join that is waiting on the session refresh
// end when it resumes. The leave command goes out even if "online" was not sent yet.
void GamePage::cancel_join() {
  online_joining = false;
  send_engine_command(R"({"cmd":"leave"})");
  set_lobby_ready(false);
  if (play_button) play_button->focus(FocusState::programmatic);
}

// Opening reloads the friends each time and puts the focus in the name box; closing hands the
// focus back to the button, so it is not left inside a hidden panel.
void GamePage::toggle_friends_panel(bool show) {
  if (!friends_panel) return;
  friends_panel->visibility = show ? Visibility::visible : Visibility::collapsed;
  if (show) {
    load_friends();
    if (friend_name_box) friend_name_box->focus(FocusState::programmatic);
  } else if (friends_button) {
    friends_button->focus(FocusState::programmatic);
  }
  platform_.window.invalidate();
}

}  // namespace tavorin::launcher
