// The game page: the engine's surface with the launcher's overlays above it (loading,
// lobby screen, HUD, pause and end panels, the notice line), and the HUD's refresh
// from the engine's "hud" answer.

#include "launcher/game/game_page.hpp"

#include "launcher/app.hpp"
#include "launcher/game/hud.hpp"

namespace tavorin::launcher {

using namespace ui;

namespace {

inline constexpr Color shield_colour = rgb(0x46A0FF);
inline constexpr Color health_colour = rgb(0x38C88C);
inline constexpr Color result_colour = rgb(0xFFD400);
inline constexpr Color pause_background{0x0E, 0x0E, 0x16, 235};
inline constexpr Color end_background{0x06, 0x06, 0x0A, 230};

}  // namespace

GamePage::GamePage(App& app, Platform& platform) : app_(app), platform_(platform), tasks_(platform.loop) {}

void GamePage::follow_window_on_screen() {
  // A game just started draws at the panel's size.
  if (frame_count == 0) engine_panel_shrunk = false;
  const bool shown = platform_.window.shown_on_screen();
  if (shown != engine_panel_shrunk || !engine_entry_points.resize) return;
  // A minimised launcher draws no match nobody sees: the engine keeps running its
  // frames (the match, its bots, its connection go on), on a panel of one pixel, which
  // costs next to nothing to draw; shown again, it draws at the panel's size.
  engine_panel_shrunk = !shown;
  if (engine_panel_shrunk) {
    engine_entry_points.resize(1, 1);
  } else {
    const Size size = game_panel ? game_panel->render_size() : Size{};
    engine_entry_points.resize(panel_pixels(size.width), panel_pixels(size.height));
  }
}

Grid* GamePage::build_game() {
  auto page = make<Grid>();
  page->visibility = Visibility::collapsed;
  page->background = make_brush(palette::black);

  auto panel = make<SurfacePanel>();
  panel->size_changed.push_back([this](Element&, Size, Size now) { on_game_panel_resized(now); });
  game_panel = page->add(std::move(panel));

  auto draw_notice = make_text("", 18, palette::text);
  draw_notice->visibility = Visibility::collapsed;
  draw_notice->horizontal_alignment = HorizontalAlignment::center;
  draw_notice->vertical_alignment = VerticalAlignment::center;
  draw_notice->max_width = 900;
  draw_notice->margin = Thickness(40, 0, 40, 0);
  game_draw_notice = page->add(std::move(draw_notice));

  auto loading = make_column(14);
  loading->horizontal_alignment = HorizontalAlignment::center;
  loading->vertical_alignment = VerticalAlignment::center;
  auto ring = make<ProgressRing>();
  ring->is_active = true;
  ring->width = 48;
  ring->height = 48;
  loading->add(std::move(ring));
  auto loading_label = make_label("Loading", 20, palette::white, false);
  loading_label->horizontal_alignment = HorizontalAlignment::center;
  loading_text = loading->add(std::move(loading_label));
  loading_panel = page->add(std::move(loading));

  game_page = page.get();
  build_lobby();  // the fourth layer, placed on game_page

  auto hud = make<Grid>();
  hud->visibility = Visibility::collapsed;
  hud->padding = Thickness(64, 36, 64, 40);
  hud->is_hit_test_visible = false;
  auto top_right = make_column(4);
  top_right->horizontal_alignment = HorizontalAlignment::right;
  top_right->vertical_alignment = VerticalAlignment::top;
  hud_players_text = top_right->add(make_label("", 22, palette::white, true));
  hud_storm_text = top_right->add(make_label("", 18, palette::white, false));
  hud->add(std::move(top_right));
  auto bottom_left = make_column(6);
  bottom_left->vertical_alignment = VerticalAlignment::bottom;
  bottom_left->horizontal_alignment = HorizontalAlignment::left;
  hud_shield_text = bottom_left->add(make_label("", 22, shield_colour, true));
  hud_health_text = bottom_left->add(make_label("", 22, health_colour, true));
  hud->add(std::move(bottom_left));
  auto weapon = make_label("", 22, palette::white, true);
  weapon->horizontal_alignment = HorizontalAlignment::right;
  weapon->vertical_alignment = VerticalAlignment::bottom;
  hud_weapon_text = hud->add(std::move(weapon));
  auto center = make_label("", 20, palette::white, false);
  center->horizontal_alignment = HorizontalAlignment::center;
  center->vertical_alignment = VerticalAlignment::center;
  center->margin = Thickness(0, 160, 0, 0);
  hud_center_text = hud->add(std::move(center));
  hud_grid = page->add(std::move(hud));

  auto pause = make_column(8);
  pause->visibility = Visibility::collapsed;
  pause->horizontal_alignment = HorizontalAlignment::center;
  pause->vertical_alignment = VerticalAlignment::center;
  pause->padding = Thickness(28, 22, 28, 22);
  pause->background = make_brush(pause_background);
  pause->corner_radius = 8;
  pause->add(make_text("Paused", 24, palette::text));
  auto resume = make_primary_button("Resume");
  resume->horizontal_alignment = HorizontalAlignment::stretch;
  resume->click.push_back([this](Button&) { set_paused(false); });
  resume_button = pause->add(std::move(resume));
  auto to_lobby = make_raised_button("Return to lobby");
  to_lobby->horizontal_alignment = HorizontalAlignment::stretch;
  to_lobby->click.push_back([this](Button&) { leave_game(); });
  pause->add(std::move(to_lobby));
  auto to_tavorin = make_raised_button("Back to Tavorin");
  to_tavorin->horizontal_alignment = HorizontalAlignment::stretch;
  to_tavorin->click.push_back([this](Button&) { close_game(); });
  pause->add(std::move(to_tavorin));
  pause_panel = page->add(std::move(pause));

  auto end = make_column(14);
  end->visibility = Visibility::collapsed;
  end->horizontal_alignment = HorizontalAlignment::center;
  end->vertical_alignment = VerticalAlignment::center;
  end->padding = Thickness(48, 36, 48, 36);
  end->background = make_brush(end_background);
  end_title = end->add(make_label("", 34, result_colour, true));
  auto end_button = make_button("Return to lobby", palette::accent, palette::line, palette::white, 96, 28);
  end_button->click.push_back([this](Button&) { leave_game(); });
  end_lobby_button = end->add(std::move(end_button));
  end_panel = page->add(std::move(end));

  auto notice = make_text("", 15, palette::danger);
  notice->margin = Thickness(40, 24, 40, 24);
  notice->vertical_alignment = VerticalAlignment::top;
  game_notice = page->add(std::move(notice));

  return app_.root_grid ? app_.root_grid->add(std::move(page)) : nullptr;
}

void GamePage::update_hud() {
  auto texts = hud_texts(query_engine("hud"));
  // The match's end first: a server that ends the match and then closes shows the
  // result, not a lost connection, even when both arrive between two looks.
  if (!texts || !hud_grid) {
    if (watching_connection) watch_online_connection();
    return;
  }
  hud_health_text->text = texts->health;
  hud_shield_text->text = texts->shield;
  hud_weapon_text->text = texts->weapon;
  hud_players_text->text = texts->players;
  hud_storm_text->text = texts->storm;
  hud_center_text->text = texts->center;
  if (texts->end_title && !end_panel->is_visible()) {
    end_title->text = *texts->end_title;
    end_panel->visibility = Visibility::visible;
    end_lobby_button->focus(FocusState::programmatic);
  }
  if (watching_connection) watch_online_connection();
  platform_.window.invalidate();
}

// An online match whose connection closes stops for good: the engine never reconnects.
// The player is told why, and, unless the end of the match already offers it, the end
// panel offers the way back to the lobby.
void GamePage::watch_online_connection() {
  auto notice = closed_connection_notice(query_engine("online"));
  if (!notice) return;
  watching_connection = false;
  if (end_panel->is_visible()) return;
  game_notice->text = *notice;
  end_title->text = "CONNECTION LOST";
  end_panel->visibility = Visibility::visible;
  end_lobby_button->focus(FocusState::programmatic);
  platform_.window.invalidate();
}

}  // namespace tavorin::launcher
