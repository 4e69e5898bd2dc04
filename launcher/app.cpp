/*
 * Builds the launcher's window frame, then moves between its four pages and answers
 * shoulder-button and back input. The constructor makes the page objects except the settings page,
 * which appears while build_page runs. OnLaunched then reads the configuration, makes the HTTP
 * client, the session and the element tree in that order, and starts the start-up task once the
 * tree stands. The two input handlers copy the current state into plain structs, let decide_back
 * or shoulder_page choose, and carry out the answer. pages, nav_buttons and nav_markers share one
 * index, the page number, so they must be filled in the same order.
 */
#include "launcher/app.hpp"

#include <exception>

namespace tavorin::launcher {

using namespace ui;

// Works on the copied state alone and changes nothing; on_back_requested carries out the result.
// The order of the tests is the priority: with the friends panel open during a join, the first
// back request closes the panel and the next one cancels the join.
BackAction decide_back(const BackState& s) {
  if (s.engine_running) {
    if (s.friends_panel_visible) return BackAction::close_friends_panel;
    if (s.online_joining) return BackAction::cancel_join;
    // Past this line a match is being played, so the end screen and the pause are considered only
    // in game.
    if (!s.in_game) return BackAction::close_game;
    if (s.match_end_visible) return BackAction::leave_game;
    return BackAction::toggle_pause;
  }
  // A visible guide settles the answer here, and the page beneath is not looked at: step 2 goes
  // back one step, while step 0 or the initial -1 does nothing, even with page_index at 2.
  if (s.setup_visible) return s.setup_step > 0 ? BackAction::setup_step_back : BackAction::nothing;
  if (s.shell_visible && s.page_index != 0) return BackAction::show_first_page;
  return BackAction::nothing;
}

// Returns -1 for other keys too, so the caller can leave those events unhandled.
int shoulder_page(const ShoulderState& s, Key key) {
  if (s.engine_running || !s.shell_visible || s.remove_dialog_open) return -1;
  // Adding 3 is one step back modulo 4 without a negative operand: page 0 gives 3 and page 2 gives
  // 5 % 4 = 1. The right shoulder wraps the other way, from page 3 to 0.
  if (key == Key::gamepad_left_shoulder) return (s.page_index + 3) % 4;
  if (key == Key::gamepad_right_shoulder) return (s.page_index + 1) % 4;
  return -1;
}

// The configuration file is not read yet, so the build list starts with the default download site
// and OnLaunched corrects it. tasks_ uses the loop of platform_, which works because platform_ is
// declared, and so initialised, before it.
App::App(Platform platform)
    : state(built_in_builds(LauncherConfig().download_site)), platform_(std::move(platform)), tasks_(platform_.loop) {
  // The pages are handed the platform_ member, since the parameter has been moved from.
  // settings_page stays null until build_settings runs, so code that can run earlier has to test
  // it, as launcher_values does.
  library_page = std::make_unique<LibraryPage>(*this, platform_);
  browse_page = std::make_unique<BrowsePage>(*this, platform_);
  account_page = std::make_unique<AccountPage>(*this, platform_);
  setup_guide = std::make_unique<SetupGuide>(*this, platform_);
  game = std::make_unique<GamePage>(*this, platform_);
  download_job = std::make_unique<DownloadJob>(*this, platform_);
}

// Members are destroyed in reverse order of declaration and platform_ is declared after game, so
// without this reset the platform would go first.
App::~App() {
  // The engine stops while the platform and the window it presents through are there.
  game.reset();
}

void App::OnLaunched(const std::string&) {
  Window& window = platform_.window;
  if (window.content()) return;  // an earlier launch: the window is only activated
  try {
    auto config = read_launcher_config(platform_.config_file);
    // Turned into an exception so that an unreadable configuration ends in the same message on
    // screen as the other start-up failures.
    if (!config) throw std::runtime_error(config.error());
    config_ = *config;
    // The built-in build downloads from the configured site.
    for (Build& b : state.builds) {
      // A build whose download_base is empty keeps it empty; the configured site replaces a base
      // but does not add one.
      if (b.built_in && !b.download_base.empty()) b.download_base = built_in_builds(config_.download_site)[0].download_base;
    }
    // The launcher font becomes every control's default.
    window.resources().insert("ContentControlThemeFontFamily", std::string(launcher_font));
    window.back_requested.push_back([this](BackRequest& request) { on_back_requested(request); });
    // The dispatcher is captured by reference, so the event loop must outlive each copy of this
    // function, including the one given to the HTTP client.
    services::PostToUi post = [&ui = platform_.loop.dispatcher()](std::function<void()> work) {
      ui.post(std::move(work));
    };
    if (platform_.make_http_client) http_client = platform_.make_http_client(post);
    // Covers both an absent factory and one that returns null. A factory that throws does not get
    // here; it ends in the catch below.
    if (!http_client) http_client = std::make_shared<services::HttpClient>(post);
    // Comes after the client, which make_session dereferences, and before build_page, so that
    // requests made while the pages are built find a session.
    make_session();
    build_page();
  } catch (const std::exception& failure) {
    // build_page may have set both pointers before it threw, and its grids are then already
    // destroyed. Null makes launched() return false and keeps the start-up task below from
    // running.
    root_grid = nullptr;
    shell_grid = nullptr;
    auto text = make_text(std::string("Tavorin could not start: ") + failure.what(), 24, palette::white);
    window.set_content(std::move(text));
  }
  if (root_grid) tasks_.start(restore_sign_in());
}

Element* App::build_page() {
  auto root = make<Grid>();
  root->background = make_brush(palette::background);
  root->key_down.push_back([this](Element& sender, KeyEvent& event) { on_key_down(sender, event); });
  // The raw pointer stays good when root is moved into the window later, because moving a
  // unique_ptr does not move the grid it owns.
  root_grid = root.get();

  auto shell = grid_with_rows({auto_length(), star_length(1), auto_length()});
  shell_grid = shell.get();
  shell->add(build_brand());

  auto body = grid_with_columns({pixel_length(196), star_length(1)});
  body->grid_row = 1;
  body->add(build_sidebar());
  auto host = make<Grid>();
  host->grid_column = 1;
  host->background = make_brush(palette::background);
  host->padding = Thickness(18);
  auto pages_grid = make<Grid>();
  pages_grid->max_width = 940;
  // The order here must match page_labels in build_sidebar, because entry i of the sidebar calls
  // show_page(i).
  for (int i = 0; i < 4; ++i) {
    auto page = i == 0   ? library_page->build_library()
                : i == 1 ? browse_page->build_browse()
                : i == 2 ? account_page->build_account()
                : i == 3 ? build_settings()
                         : build_empty_page();
    // No page is visible after building; the first one appears when restore_sign_in's callback
    // calls show_page(0).
    page->visibility = Visibility::collapsed;
    pages.push_back(pages_grid->add(std::move(page)));
  }
  check_for_update();
  load_compat();
  host->add(std::move(pages_grid));
  body->add(std::move(host));
  shell->add(std::move(body));
  auto status = build_status_line();
  status->grid_row = 2;
  shell->add(std::move(status));

  root->add(std::move(shell));
  // Added to the same grid after the shell, so the guide forms a layer over it and not a part of
  // its rows.
  root->add(setup_guide->build_setup());
  // root is empty after this move, so the pointer returned by set_content is what the function
  // hands back.
  Element* content = platform_.window.set_content(std::move(root));
  game->build_game();
  return content;
}

std::unique_ptr<Element> App::build_settings() {
  settings_page = std::make_unique<SettingsPage>(*this, platform_.loop, platform_.settings, authed_request());
  return settings_page->build_settings();
}

// A function supplied by the platform wins. Otherwise the returned one looks up the session on
// each call, so it may be made before the session exists. A request made without a session is
// dropped and its done callback never runs.
AuthedRequest App::authed_request() {
  if (platform_.authed_request) return platform_.authed_request;
  return [this](std::string_view method, std::string path, std::optional<Json> body, std::function<void(Json)> done) {
    // The session is made at launch; before it nothing can be asked.
    if (state.session) state.session->api().authed_request(method, std::move(path), std::move(body), std::move(done));
  };
}

void App::invalidate() { platform_.window.invalidate(); }

LauncherSettingsValues App::launcher_values() const {
  return settings_page ? settings_page->launcher_values() : read_launcher_settings(platform_.settings.values());
}

std::unique_ptr<Element> App::build_empty_page() {
  // My builds, Browse, Account and Settings fill these hosts when they are built.
  return make<Grid>();
}

std::unique_ptr<Element> App::build_brand() {
  auto brand = make<Border>();
  brand->background = make_brush(palette::card);
  brand->border_brush = make_brush(palette::line);
  brand->border_thickness = Thickness(0, 0, 0, 1);
  brand->padding = Thickness(12, 6, 12, 6);
  brand->height = 69;
  // The middle column holds nothing and takes the spare width, which keeps the header slot at the
  // right edge.
  auto grid = grid_with_columns({auto_length(), star_length(1), auto_length()});
  auto row = make_row(13);
  auto logo = make<Image>();
  logo->source = "ms-appx:///Assets/Logo.png";
  logo->width = 30;
  logo->height = 30;
  logo->vertical_alignment = VerticalAlignment::center;
  row->add(std::move(logo));
  auto names = make_column(0);
  names->vertical_alignment = VerticalAlignment::center;
  names->add(make_text("TAVORIN", 23, palette::highlight));
  names->add(make_text("BY DUSMERE", 11, palette::dim));
  row->add(std::move(names));
  grid->add(std::move(row));
  auto slot = make_row(8);
  slot->grid_column = 2;
  slot->vertical_alignment = VerticalAlignment::top;
  header_slot = grid->add(std::move(slot));
  brand->set_child(std::move(grid));
  return brand;
}

App::NavEntry App::make_nav_button(std::string label, std::unique_ptr<Border> marker) {
  NavEntry made;
  // The marker is 3 wide and left-aligned in a column of 11, which leaves 8 between it and the
  // button.
  made.entry = grid_with_columns({pixel_length(11), star_length(1)});
  marker->width = 3;
  marker->height = 20;
  marker->corner_radius = 2;
  marker->horizontal_alignment = HorizontalAlignment::left;
  marker->vertical_alignment = VerticalAlignment::center;
  // The marker has to be the entry's first child: build_sidebar takes children().front() and casts
  // it to Border.
  Border* marker_ptr = made.entry->add(std::move(marker));
  auto button = make<Button>(std::move(label));
  button->grid_column = 1;
  button->font_family = launcher_font;
  button->font_size = 12.5;
  button->horizontal_alignment = HorizontalAlignment::stretch;
  button->horizontal_content_alignment = HorizontalAlignment::center;
  button->min_height = 30;
  button->padding = Thickness(8, 4, 8, 5);
  button->corner_radius = 6;
  button->border_thickness = Thickness(0);
  button->margin.right = 3;
  made.button = made.entry->add(std::move(button));
  style_nav_button(*made.button, *marker_ptr, false);
  return made;
}

void App::style_nav_button(Button& button, Border& marker, bool selected) {
  if (selected) {
    style_button(button, palette::accent, palette::clear, palette::white, palette::clear);
    marker.background = make_brush(palette::highlight);
  } else {
    style_button(button, palette::clear, palette::clear, palette::muted, palette::clear);
    marker.background = make_brush(palette::clear);
  }
}

std::unique_ptr<Element> App::build_sidebar() {
  auto sidebar = make<Border>();
  sidebar->background = make_brush(palette::card);
  sidebar->border_brush = make_brush(palette::line);
  sidebar->border_thickness = Thickness(1, 0, 1, 1);
  // The padding lies inside the scroll viewer instead, so that it reaches the edges and
  // does not cut a focused entry's frame.
  sidebar->padding = Thickness(0);
  // The entries come first and the footer (community link, update, version) after
  // them: in a window too short for both the whole column scrolls, and the entries keep
  // their space instead of shrinking to a strip above the footer. Where there is room
  // the footer stays at the bottom, the space between taking the rest.
  auto grid = grid_with_rows({auto_length(), star_length(1), auto_length()});
  grid->margin = Thickness(14, 14, 0, 14);

  auto top = make_column(0);
  top->margin.right = 14;
  add_spaced(*top, make_caption("LIBRARY"));
  add_gap(*top, 4);
  const char* page_labels[] = {"My builds", "Browse", "Account", "Settings"};
  for (int i = 0; i < 4; ++i) {
    auto made = make_nav_button(page_labels[i], make<Border>());
    nav_buttons.push_back(made.button);
    // This static_cast is unchecked and relies on make_nav_button adding the marker first.
    nav_markers.push_back(static_cast<Border*>(made.entry->children().front().get()));
    made.button->click.push_back([this, i](Button&) { show_page(i); });
    // Stays last in the loop body, since it moves the entry away and the marker lookup above still
    // reads it.
    add_spaced(*top, std::move(made.entry));
  }
  add_gap(*top, 18);
  add_spaced(*top, make_caption("GAME"));
  add_gap(*top, 4);
  const char* game_labels[] = {"Fortnite", "Roblox"};
  // k becomes state.game_kind through select_game, so the label order fixes the meaning of that
  // number: 0 for Fortnite, 1 for Roblox.
  for (int k = 0; k < 2; ++k) {
    auto made = make_nav_button(game_labels[k], make<Border>());
    game_buttons.push_back(made.button);
    game_markers.push_back(static_cast<Border*>(made.entry->children().front().get()));
    made.button->click.push_back([this, k](Button&) { select_game(k); });
    add_spaced(*top, std::move(made.entry));
  }
  grid->add(std::move(top));

  auto bottom = make_column(0);
  bottom->grid_row = 2;
  bottom->margin.right = 14;
  auto discord = make_button("Join the Discord", palette::raised, palette::line, palette::text, 96, 28);
  discord->horizontal_alignment = HorizontalAlignment::stretch;
  discord->click.push_back([this](Button&) { open_community_link(); });
  add_spaced(*bottom, std::move(discord));
  auto update = make_button("Update Tavorin", palette::accent, palette::line, palette::white, 96, 28);
  update->horizontal_alignment = HorizontalAlignment::stretch;
  update->visibility = Visibility::collapsed;
  update->click.push_back([this](Button&) { install_update(); });
  update_button = add_spaced(*bottom, std::move(update));
  add_divider(*bottom);
  version_text = add_spaced(*bottom, make_text("TAVORIN " + std::to_string(platform_.version_major) + "." +
                                                   std::to_string(platform_.version_minor) + "." +
                                                   std::to_string(platform_.version_build),
                                               11, palette::dim));
  installed_summary = bottom->add(make_text("", 12.5, palette::muted));
  grid->add(std::move(bottom));
  auto column = make<ScrollViewer>();
  column->vertical_scroll_bar_visibility = ScrollBarVisibility::automatic;
  column->set_content(std::move(grid));
  sidebar->set_child(std::move(column));
  return sidebar;
}

std::unique_ptr<Element> App::build_status_line() {
  auto line = make<Border>();
  line->background = make_brush(palette::card);
  line->border_brush = make_brush(palette::line);
  line->border_thickness = Thickness(0, 1, 0, 0);
  line->padding = Thickness(10);
  auto grid = grid_with_columns({star_length(1), auto_length()});
  auto status = make_text("", 12.5, palette::muted);
  // Without wrapping, a long message ends in an ellipsis in its star column and the line does not
  // grow taller.
  status->text_wrapping = TextWrapping::no_wrap;
  status->text_trimming = TextTrimming::character_ellipsis;
  status_text = grid->add(std::move(status));
  auto side = make_text("", 12.5, palette::highlight);
  side->grid_column = 1;
  status_side_text = grid->add(std::move(side));
  line->set_child(std::move(grid));
  return line;
}

void App::show_page(std::int32_t n) {
  // Besides a bad number this turns away calls made before build_page has filled pages. The
  // sidebar is built earlier in that method, so four pages also mean that the four buttons and
  // markers indexed below exist.
  if (n < 0 || n > 3 || pages.size() != 4) return;
  page_index = n;
  for (int i = 0; i < 4; ++i) {
    pages[static_cast<std::size_t>(i)]->visibility = i == n ? Visibility::visible : Visibility::collapsed;
    style_nav_button(*nav_buttons[static_cast<std::size_t>(i)], *nav_markers[static_cast<std::size_t>(i)], i == n);
  }
  if (n == 0) library_page->render_library();
  if (n == 1) browse_page->render_browse();
  if (n == 2) account_page->show_user();
  // Moves focus to the sidebar entry, so that it does not stay on a control of the page that was
  // just collapsed.
  nav_buttons[static_cast<std::size_t>(n)]->focus(FocusState::programmatic);
  platform_.window.invalidate();
}

void App::select_game(std::int32_t kind) {
  state.game_kind = kind;
  // The index was chosen among the previous game's seasons, so it returns to 0 before
  // render_browse draws the new game.
  browse_page->season_index = 0;
  for (std::size_t k = 0; k < game_buttons.size(); ++k) {
    style_nav_button(*game_buttons[k], *game_markers[k], static_cast<std::int32_t>(k) == kind);
  }
  library_page->render_library();
  browse_page->render_browse();
  platform_.window.invalidate();
}

void App::set_status(const std::string& text) {
  if (status_text) status_text->text = text;
  platform_.window.invalidate();
}

void App::on_key_down(Element&, KeyEvent& event) {
  // This local state hides the member of the same name. shell_grid is tested first because it is
  // null until the frame is built.
  ShoulderState state{game->engine_running, shell_grid && shell_grid->is_visible(), library_page->remove_dialog_open, page_index};
  int next = shoulder_page(state, event.key);
  // Leaves event.handled untouched, so keys that are not used here go on to other handlers.
  if (next < 0) return;
  show_page(next);
  event.handled = true;
}

void App::on_back_requested(BackRequest& request) {
  // Set before the decision, so the request counts as handled even when the answer is nothing.
  request.handled = true;
  BackState state;
  state.engine_running = game->engine_running;
  state.friends_panel_visible = game->friends_panel && game->friends_panel->is_visible();
  state.online_joining = game->online_joining;
  state.in_game = game->in_game;
  state.match_end_visible = game->end_panel && game->end_panel->is_visible();
  state.setup_visible = setup_guide->setup_root && setup_guide->setup_root->is_visible();
  state.setup_step = setup_guide->setup_step;
  state.shell_visible = shell_grid && shell_grid->is_visible();
  state.page_index = page_index;
  switch (decide_back(state)) {
    case BackAction::close_friends_panel: game->toggle_friends_panel(false); break;
    case BackAction::cancel_join: game->cancel_join(); break;
    case BackAction::close_game: game->close_game(); break;
    case BackAction::leave_game: game->leave_game(); break;
    case BackAction::toggle_pause: game->set_paused(!game->paused); break;
    // decide_back picks this only for a step above 0, so the target is never below 0: step 1 goes
    // to 0.
    case BackAction::setup_step_back: setup_guide->setup_go(setup_guide->setup_step - 1); break;
    case BackAction::show_first_page: show_page(0); break;
    case BackAction::nothing: break;
  }
  platform_.window.invalidate();
}

void App::open_community_link() {
  // The result is neither awaited nor checked, as the platform's launcher is used.
  (void)platform_.uri_launcher.launch(config_.community_link);
}

void App::make_session() {
  // The service's origin: its paths are appended as they are, each with its own "/".
  std::string base = config_.account_service;
  while (!base.empty() && base.back() == '/') base.pop_back();
  services::SessionEvents events;
  events.show_user = [this] { account_page->show_user(); };
  events.set_status = [this](const std::string& text) { set_status(text); };
  state.session = std::make_unique<services::AccountSession>(state.session_values, *http_client, std::move(base),
                                                platform_.open_vault, std::move(events));
}

void App::restyle_game_buttons() {
  // As choosing a game draws the sidebar, without choosing or redrawing anything.
  for (std::size_t k = 0; k < game_buttons.size(); ++k) {
    style_nav_button(*game_buttons[k], *game_markers[k], static_cast<std::int32_t>(k) == state.game_kind);
  }
  platform_.window.invalidate();
}

// Relies on the session and the built pages, which is why OnLaunched starts it only when root_grid
// is set.
services::Task<void> App::restore_sign_in() {
  // Forgets the builds whose folders have gone before anything counts them; draws the
  // account, marks the game and starts the other start-up work; then the session reads
  // the stored credential, My builds is shown, and a stored sign-in is brought back.
  // That runs on by itself; its refresh answers on the UI thread later.
  forget_gone_builds();
  account_page->show_user();
  restyle_game_buttons();
  // Started as a task of its own and not awaited, so restoring the sign-in does not wait for the
  // catalogue.
  tasks_.start(load_catalogue());
  game->start_heartbeat();
  state.session->restore_sign_in([this] { show_page(0); });
  // Nothing above is awaited; this statement is what makes the function a coroutine that can
  // return a Task.
  co_return;
}

}  // namespace tavorin::launcher
