// The friends panel, friend actions and the presence heartbeat.

#include "launcher/game/friends.hpp"

#include "launcher/app.hpp"
#include "launcher/game/game_page.hpp"
#include "launcher/style.hpp"

namespace tavorin::launcher {
namespace {

using namespace ui;

// Keeps the player's friends and presence in step with the account service. The list request and
// the friend actions get the same kind of answer: on status 200 it passes through parse_friends to
// render_friends, which redraws the whole list instead of editing single rows. The buttons on
// those rows lead back into friend_action, which lets one action run at a time. The heartbeat
// posts presence when it starts and then every 25 seconds, and its answer can trigger a list load.
// Element pointers are null until the panel is built, so each use tests them first.
constexpr auto presence_interval = std::chrono::seconds(25);

std::unique_ptr<Button> make_friend_button(std::string text, Color background) {
  auto button = make<Button>();
  button->set_content(make_label(std::move(text), 16, palette::white, true));
  button->padding = Thickness(12, 4, 12, 5);
  button->min_height = 30;
  button->border_thickness = Thickness(1);
  button->corner_radius = 2;
  button->vertical_alignment = VerticalAlignment::center;
  style_button(*button, background, rgb(0x78A0E1), palette::white, palette::white);
  return button;
}

}  // namespace

// An entry with an empty display name and the username "ann" becomes a row named "ann". The status
// is copied unchecked; render_friends decides which ones are drawn.
std::vector<FriendRow> parse_friends(const services::ApiResponse& answer) {
  std::vector<FriendRow> rows;
  for (const auto& element : services::json_array(answer, "friends")) {
    if (!element.is_object()) continue;
    FriendRow row;
    row.username = services::json_string(element, "username");
    row.name = services::json_string(element, "display_name");
    if (row.name.empty()) row.name = row.username;
    // With neither name there is nothing to show and nothing to address an action to.
    if (row.name.empty()) continue;
    row.status = services::json_string(element, "status");
    row.online = services::json_bool(element, "online");
    rows.push_back(std::move(row));
  }
  return rows;
}

// in_game counts only while the engine runs.
std::string presence_text(bool engine_running, bool in_game) {
  if (!engine_running) return "In Tavorin on Xbox";
  return in_game ? "In a match on Xbox" : "In the lobby on Xbox";
}

// The caller receives ownership and must place the panel in the window's tree; the members filled
// here are plain pointers into it. It starts collapsed.
std::unique_ptr<Border> GamePage::build_friends_panel() {
  auto panel = make<Border>();
  panel->visibility = Visibility::collapsed;
  panel->width = 450;
  panel->height = 776;
  panel->background = Brush::solid(Color{0x0E, 0x16, 0x2A, 245});
  panel->border_brush = make_brush(rgb(0x5A8CDC));
  panel->border_thickness = Thickness(2);
  panel->padding = Thickness(20, 16, 20, 16);
  auto grid = make<Grid>();
  // The star row gives the list whatever the other rows leave of the fixed height, so a long list
  // scrolls while the name box and Close stay in place.
  grid->rows = {GridLength::automatic(), GridLength::automatic(), GridLength::automatic(), GridLength::star(1),
                GridLength::automatic()};
  grid->add(make_label("FRIENDS", 30, palette::white, true));

  auto add_row = grid_with_columns({GridLength::star(1), GridLength::automatic()});
  add_row->grid_row = 1;
  add_row->margin = Thickness(0, 14, 0, 6);
  auto box = make<TextBox>();
  box->placeholder_text = "Player name";
  box->font_size = 17;
  box->max_length = 64;
  box->margin = Thickness(0, 0, 8, 0);
  style_input(*box);
  // The box has been moved into the row, so the pointer to keep is the one add returns.
  friend_name_box = add_row->add(std::move(box));
  auto add = make_friend_button("Add friend", rgb(0x3460BA));
  add->grid_column = 1;
  add->click.push_back([this](Button&) { add_friend(); });
  add_friend_button = add_row->add(std::move(add));
  grid->add(std::move(add_row));

  auto note = make_label("", 15, rgb(0xCDD6E6), false);
  note->text_wrapping = TextWrapping::wrap;
  note->margin = Thickness(0, 0, 0, 8);
  note->grid_row = 2;
  friends_note = grid->add(std::move(note));

  auto scroll = make<ScrollViewer>();
  scroll->grid_row = 3;
  friends_list = scroll->set_content(make_column(6));
  grid->add(std::move(scroll));

  auto close = make_friend_button("B  Close", rgb(0x1E2840));
  close->grid_row = 4;
  close->horizontal_alignment = HorizontalAlignment::right;
  close->margin = Thickness(0, 10, 0, 0);
  close->click.push_back([this](Button&) {
    if (friends_panel) friends_panel->visibility = Visibility::collapsed;
    // Moves focus out of the panel that was just hidden.
    if (friends_button) friends_button->focus(FocusState::programmatic);
    platform_.window.invalidate();
  });
  grid->add(std::move(close));
  panel->set_child(std::move(grid));
  friends_panel = panel.get();
  return panel;
}

// A name of only spaces is dropped without a request; otherwise the trimmed text is sent as typed.
void GamePage::add_friend() {
  if (!friend_name_box) return;
  const std::string name = services::trim(friend_name_box->text());
  if (!name.empty()) friend_action(name, "request");
}

// A call made while another action is unanswered is dropped, not queued. The busy flag is set only
// after the sign-in test, so a signed-out attempt leaves it clear.
void GamePage::friend_action(const std::string& name, const std::string& action) {
  if (friend_action_busy) return;
  if (!app_.signed_in()) {
    if (friends_note) friends_note->text = "Sign in on Account to add friends.";
    platform_.window.invalidate();
    return;
  }
  friend_action_busy = true;
  if (add_friend_button) add_friend_button->is_enabled = false;
  // Name and action are copied because the answer arrives after this call has returned, when the
  // caller's strings may be gone.
  auto answered = [this, name, action](services::Json answer) {
    // Released before the status is looked at, so a failed action can be tried again.
    friend_action_busy = false;
    if (add_friend_button) add_friend_button->is_enabled = true;
    if (services::status_of(answer) == 200) {
      std::string note;
      if (action == "request") {
        if (friend_name_box) friend_name_box->set_text("");
        note = "Friend request sent to " + name + ".";
      } else if (action == "accept") {
        // The name here is the account name; the lookup still sees the rows drawn before this
        // answer, as render_friends replaces them further down.
        note = "You and " + shown_friend_name(name) + " are friends.";
      }
      // Must come before render_friends, which fills only an empty note. Removing the last friend
      // leaves the note empty here, and the hint for an empty list then takes its place.
      if (friends_note) friends_note->text = note;
      render_friends(parse_friends(answer));
    } else if (friends_note) {
      friends_note->text = services::failure_text(answer);
    }
    platform_.window.invalidate();
  };
  app_.authed_request()("POST", "/api/v1/friends/" + services::path_segment(name), services::Json{{"action", action}},
                        tasks_.guard(answered));
}

std::string GamePage::shown_friend_name(const std::string& username) const {
  for (const FriendRow& row : friend_rows) {
    if (row.username == username) return row.name;
  }
  return username;
}

// Signed out, it empties the list, the kept rows and the count without a request, so an earlier
// account's friends do not stay on screen. Signed in, a failed answer changes only the note and
// leaves the rows as they were.
void GamePage::load_friends() {
  if (!app_.signed_in()) {
    if (friends_note) {
      friends_note->text = "Sign in on Account to add friends. Friends are the same on Windows, Xbox and the website.";
    }
    if (friends_list) friends_list->clear_children();
    friend_rows.clear();
    if (friends_count_text) friends_count_text->text = "0";
    platform_.window.invalidate();
    return;
  }
  app_.authed_request()("GET", "/api/v1/friends", std::nullopt, tasks_.guard([this](services::Json answer) {
    if (friends_note) friends_note->text.clear();
    if (services::status_of(answer) == 200) {
      render_friends(parse_friends(answer));
    } else if (friends_note) {
      friends_note->text = services::failure_text(answer);
    }
    platform_.window.invalidate();
  }));
}

void GamePage::render_friends(const std::vector<FriendRow>& rows) {
  friend_rows = rows;
  int online = 0;
  // Each true test adds 1: an accepted friend online, an accepted friend offline and an incoming
  // request give 1.
  for (const FriendRow& row : rows) online += row.status == "accepted" && row.online;
  if (friends_list) {
    friends_list->clear_children();
    struct Section {
      const char* heading;
      std::function<bool(const FriendRow&)> holds;
    };
    // Drawn in this order. The tests exclude one another, so a row appears at most once, and a row
    // with some other status in none.
    const Section sections[] = {
        {"REQUESTS", [](const FriendRow& r) { return r.status == "incoming"; }},
        {"ONLINE", [](const FriendRow& r) { return r.status == "accepted" && r.online; }},
        {"OFFLINE", [](const FriendRow& r) { return r.status == "accepted" && !r.online; }},
        {"SENT", [](const FriendRow& r) { return r.status == "outgoing"; }},
    };
    for (const Section& section : sections) {
      // The heading waits for the first matching row, so an empty section leaves no trace.
      bool headed = false;
      for (const FriendRow& row : rows) {
        if (!section.holds(row)) continue;
        if (!headed) {
          auto heading = make_label(section.heading, 15, rgb(0x96AACD), true);
          heading->margin = Thickness(0, 10, 0, 2);
          friends_list->add(std::move(heading));
          headed = true;
        }
        friends_list->add(friend_line(row));
      }
    }
  }
  // A note already set, such as "Friend request sent", is kept.
  if (rows.empty() && friends_note && friends_note->text.empty()) {
    friends_note->text = "No friends yet. Add a friend by their Tavorin name; they can accept on Windows, Xbox or the website.";
  }
  if (friends_count_text) friends_count_text->text = std::to_string(online);
  platform_.window.invalidate();
}

// Called only for rows that matched a section, so a status that is neither incoming nor outgoing
// means accepted here.
std::unique_ptr<Grid> GamePage::friend_line(const FriendRow& row) {
  auto line = grid_with_columns({GridLength::star(1), GridLength::automatic()});
  line->padding = Thickness(10, 6, 6, 6);
  line->background = make_brush(rgb(0x1A2642));
  auto texts = make_column(1);
  texts->vertical_alignment = VerticalAlignment::center;
  texts->add(make_label(row.name, 18, palette::white, true));
  std::string status = row.status == "incoming"   ? "Wants to be friends"
                       : row.status == "outgoing" ? "Request sent"
                       : row.online               ? "Online"
                                                  : "Offline";
  const bool lit = row.status == "accepted" && row.online;
  texts->add(make_label(status, 14, lit ? rgb(0x64DC78) : rgb(0x96A0B6), false));
  line->add(std::move(texts));
  auto buttons = make_row(6);
  buttons->grid_column = 1;
  // Actions address the unique account name: a display name may be shared.
  const std::string target = row.username.empty() ? row.name : row.username;
  auto add_action = [&](const char* label, Color colour, const char* action) {
    auto button = make_friend_button(label, colour);
    // The target is copied because the button outlives this call; the action can stay a pointer
    // since every caller passes a string literal.
    button->click.push_back([this, target, action](Button&) { friend_action(target, action); });
    buttons->add(std::move(button));
  };
  if (row.status == "incoming") {
    add_action("Accept", rgb(0x288C50), "accept");
    add_action("Decline", rgb(0x782838), "reject");
  } else if (row.status == "outgoing") {
    // Withdrawing a request and ending a friendship send the same action; only the label differs.
    add_action("Cancel", rgb(0x2C3450), "remove");
  } else {
    add_action("Remove", rgb(0x2C3450), "remove");
  }
  line->add(std::move(buttons));
  return line;
}

// Further calls do nothing once the timer exists. The direct post spares the first presence the
// wait for a tick.
void GamePage::start_heartbeat() {
  if (presence_timer) return;
  presence_timer = tasks_.add_timer(presence_interval, [this] { post_presence(); });
  post_presence();
}

void GamePage::post_presence() {
  // The timer keeps running while signed out, so posts resume at the first tick after sign-in.
  if (!app_.signed_in()) return;
  auto answered = [this](services::Json) {
    // Judged when the answer arrives, whatever its status. An open panel is left alone, since a
    // load would clear its note and rebuild the rows under the player.
    const bool panel_hidden = !friends_panel || !friends_panel->is_visible();
    if (engine_running && panel_hidden) load_friends();
  };
  app_.authed_request()("POST", "/api/v1/presence", services::Json{{"status", presence_text(engine_running, in_game)}},
                        tasks_.guard(answered));
}

}  // namespace tavorin::launcher
