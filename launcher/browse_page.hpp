#pragma once
// The Browse page (page 1): the builds of the chosen game as cards, narrowed by a
// search text and a season, each with the action its download state allows; the
// downloading build's card carries the job's progress.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "launcher/builds.hpp"
#include "ui/controls.hpp"
#include "ui/panels.hpp"
#include "ui/visuals.hpp"

namespace tavorin::launcher {

class App;
struct Platform;

class BrowsePage {
 public:
  BrowsePage(App& app, Platform& platform);
  BrowsePage(const BrowsePage&) = delete;
  BrowsePage& operator=(const BrowsePage&) = delete;

  // The page root, built once.
  std::unique_ptr<ui::Element> build_browse();
  // Redraws the tabs, the season box and the cards, then the job's progress.
  void render_browse();
  std::unique_ptr<ui::Border> browse_card(const Build& build);
  static std::unique_ptr<ui::Grid> make_progress_bar();

  std::vector<ui::Button*> browse_game_tabs;
  ui::TextBox* browse_search_box = nullptr;
  ui::Button* browse_clear_button = nullptr;
  ui::TextBlock* browse_filter_label = nullptr;
  ui::Border* browse_filter_frame = nullptr;
  ui::ComboBox* browse_season_box = nullptr;
  ui::StackPanel* browse_list = nullptr;
  // The downloading build's progress controls on its card (null while none is shown).
  ui::Grid* download_bar = nullptr;
  ui::TextBlock* download_label = nullptr;
  ui::TextBlock* download_speed_label = nullptr;
  // Season labels parallel to the season box's entries after "All".
  std::vector<std::string> browse_seasons;
  // The chosen season entry, 0 = all.
  std::int32_t season_index = 0;
  // The season box is being refilled (its selection events are ours, not the player's).
  bool season_box_updating = false;

 private:
  App& app_;
  Platform& platform_;
};

}  // namespace tavorin::launcher
