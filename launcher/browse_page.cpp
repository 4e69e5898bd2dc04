/*
 * Builds the page that lists downloadable builds and redraws it from the App's state. build_browse
 * must come first: it moves the controls into the page tree and keeps raw pointers to those needed
 * later. render_browse then empties the list and fills it again with one browse_card per build
 * that passes the game, season and search filters. The search and season handlers lead back to
 * render_browse, while the card buttons call the download job. The progress controls belong to the
 * downloading build's card, so each redraw replaces them.
 */
#include <algorithm>

#include "launcher/browse_page.hpp"

#include "launcher/app.hpp"

namespace tavorin::launcher {

using namespace ui;

namespace {

// The middle dot is written as its UTF-8 bytes, so the text does not depend on the source file's
// encoding. The space that follows ends the second escape.
const std::string dot_separator = "  \xC2\xB7  ";

// Lower-cases the ASCII letters; other characters are compared as they stand.
std::string lower(std::string text) {
  for (char& c : text) {
    // Bytes of a multi-byte UTF-8 character lie outside A to Z, so this byte-wise change cannot
    // damage one.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

BrowsePage::BrowsePage(App& app, Platform& platform) : app_(app), platform_(platform) {}

// Ownership of each control moves into the tree, so the stored pointers hold only while the
// returned root lives. The handlers capture this, so the page object must outlive the controls
// too.
std::unique_ptr<Element> BrowsePage::build_browse() {
  PageParts page = make_page("Browse", "Archived client builds, ready to download and install.");
  StackPanel& header = *page.header;

  auto tabs = make_row(8);
  const char* names[] = {"Fortnite", "Roblox"};
  // Drops pointers from an earlier build, which would otherwise stay in front of the new tabs.
  browse_game_tabs.clear();
  for (int k = 0; k < 2; ++k) {
    auto tab = make_button(names[k], palette::raised, palette::line, palette::muted, 84, 28);
    // The tab's position doubles as the game_kind of its builds: 0 for Fortnite, 1 for Roblox. The
    // names array must keep that order.
    mark_selected(*tab, app_.state.game_kind == k);
    // k is captured by value because the loop variable is gone by the time of a click.
    tab->click.push_back([this, k](Button&) { app_.select_game(k); });
    browse_game_tabs.push_back(tabs->add(std::move(tab)));
  }
  auto reload = make_button("Reload", palette::raised, palette::line, palette::text, 96, 28);
  reload->margin.left = 10;
  reload->click.push_back([this](Button&) {
    // The list is drawn again; the catalogue file is read once per launch.
    render_browse();
    // Counts the builds of both games, so the number can be higher than the one above the cards.
    app_.set_status("Catalogue loaded: " + count_text(static_cast<std::int64_t>(app_.state.builds.size()), "build"));
  });
  tabs->add(std::move(reload));
  add_spaced(header, std::move(tabs));
  add_gap(header, 6);

  // The search and the season filter each keep their label beside them when a narrow
  // window puts the season on a line of its own.
  auto filters = make_row(8);
  auto search_filter = make_row(8);
  search_filter->add(center_vertically(make_text("SEARCH", 11, palette::dim)));
  auto search = make<TextBox>();
  style_input(*search);
  search->width = 260;
  search->min_height = 20;
  search->padding = Thickness(4, 1, 4, 1);
  search->placeholder_text = "Search builds";
  search->vertical_alignment = VerticalAlignment::center;
  // The box sits in the header, outside browse_list, so redrawing on an edit does not remove the
  // control being typed in.
  search->text_changed.push_back([this](TextBox&) { render_browse(); });
  browse_search_box = search_filter->add(std::move(search));
  auto clear = make_button("Clear", palette::card, palette::line, palette::text, 0, 18);
  clear->padding = Thickness(4, 0, 4, 1);
  clear->visibility = Visibility::collapsed;
  clear->click.push_back([this](Button&) { browse_search_box->set_text(""); });
  browse_clear_button = search_filter->add(std::move(clear));
  filters->add(std::move(search_filter));
  auto season_filter = make_row(8);
  auto label = center_vertically(make_text("SEASON", 11, palette::dim));
  label->margin.left = 14;
  browse_filter_label = season_filter->add(std::move(label));
  auto frame = make<Border>();
  frame->background = make_brush(palette::raised);
  frame->border_brush = make_brush(palette::line);
  frame->border_thickness = Thickness(1);
  frame->corner_radius = 6;
  frame->padding = Thickness(6, 1, 6, 1);
  auto seasons = make<ComboBox>();
  style_input(*seasons);
  seasons->border_thickness = Thickness(0);
  seasons->width = 250;
  seasons->min_height = 26;
  seasons->selection_changed.push_back([this](ComboBox& box) {
    // render_browse refills this box itself. Without this check, an event raised by the refill
    // would overwrite season_index and start a redraw inside the running one.
    if (season_box_updating) return;
    // A negative index, meaning no selection, is treated as the "All" entry at 0.
    season_index = std::max(box.selected_index(), 0);
    render_browse();
  });
  browse_season_box = frame->set_child(std::move(seasons));
  browse_filter_frame = season_filter->add(std::move(frame));
  filters->add(std::move(season_filter));
  add_spaced(header, std::move(filters));
  add_gap(header, 6);

  // From here on render_browse has a list to fill; before this it returns at once.
  browse_list = page.body;
  while (app_.page_focus.size() < 2) app_.page_focus.push_back(nullptr);
  // Slot 1 belongs to this page. The padding above creates it even when no other page has added
  // its own slot yet.
  app_.page_focus[1] = browse_game_tabs[0];
  // root is a member of a local, not a local itself, so it is not moved implicitly and the
  // unique_ptr needs std::move.
  return std::move(page.root);
}

// Goes over the builds twice: first to count the chosen game's seasons for the season box, then to
// collect the builds to show. The season counts ignore the search text, so they stay the same
// while the player types.
void BrowsePage::render_browse() {
  if (!browse_list) return;
  browse_list->clear_children();
  // These pointed into the cards just removed. browse_card sets them again only if the downloading
  // build passes the filters; otherwise they stay null.
  download_bar = nullptr;
  download_label = nullptr;
  download_speed_label = nullptr;
  for (std::size_t k = 0; k < browse_game_tabs.size(); ++k) {
    mark_selected(*browse_game_tabs[k], static_cast<std::int32_t>(k) == app_.state.game_kind);
  }
  browse_clear_button->visibility = browse_search_box->text().empty() ? Visibility::collapsed : Visibility::visible;

  std::vector<std::pair<std::string, int>> seasons;
  int total = 0;
  for (const Build& b : app_.state.builds) {
    if (b.game_kind != app_.state.game_kind) continue;
    ++total;
    // A linear search keeps the seasons in order of first appearance: labels B, A, B give B with
    // 2, then A with 1.
    auto found = std::find_if(seasons.begin(), seasons.end(), [&](const auto& s) { return s.first == b.season_label; });
    if (found == seasons.end()) {
      seasons.emplace_back(b.season_label, 1);
    } else {
      ++found->second;
    }
  }
  // Another game may have fewer seasons. Valid values run from 0 to the number of seasons, so with
  // 3 seasons an index of 3 is kept and 5 falls back to "All".
  if (season_index > static_cast<std::int32_t>(seasons.size())) season_index = 0;
  browse_filter_label->text = app_.state.game_kind == 0 ? "SEASON" : "ERA";
  browse_filter_label->visibility = Visibility::visible;
  browse_filter_frame->visibility = Visibility::visible;

  season_box_updating = true;
  std::vector<std::string> entries{"All" + dot_separator + std::to_string(total)};
  // "All" takes box entry 0, so box entry n belongs to browse_seasons[n - 1].
  browse_seasons.clear();
  for (const auto& [season, count] : seasons) {
    browse_seasons.push_back(season);
    entries.push_back(season + dot_separator + std::to_string(count));
  }
  browse_season_box->set_items(std::move(entries));
  browse_season_box->set_selected_index(season_index);
  season_box_updating = false;

  const std::string search = lower(browse_search_box->text());
  // Null means every season. The pointer stays good because browse_seasons is not changed again in
  // this call.
  const std::string* season = season_index >= 1 ? &browse_seasons[static_cast<std::size_t>(season_index - 1)] : nullptr;
  // Pointers into state.builds must not be kept beyond this call: adding records, as
  // load_catalogue does, can move them.
  std::vector<const Build*> shown;
  for (const Build& b : app_.state.builds) {
    if (b.game_kind != app_.state.game_kind) continue;
    if (season && b.season_label != *season) continue;
    // Only the version name is searched, with both sides lower-cased: "CL-37" finds
    // "1.8.1-CL-3729133", but a season label typed here is not looked up.
    if (!search.empty() && lower(b.version_name).find(search) == std::string::npos) continue;
    shown.push_back(&b);
  }
  const auto count = static_cast<std::int64_t>(shown.size());
  add_spaced(*browse_list, make_text(count_text(count, "build") + (count == 1 ? " matches" : " match"), 12.5, palette::muted));
  // read_catalogue leaves built_in false, so one catalogue build among those shown brings up the
  // notice.
  if (std::any_of(shown.begin(), shown.end(), [](const Build* b) { return !b->built_in; })) {
    add_spaced(*browse_list, make_text("Xbox One and Xbox Series packages download to this Xbox, but a console in "
                                       "Developer Mode cannot run them yet.",
                                       11, palette::dim));
  }
  add_gap(*browse_list, 4);
  for (const Build* b : shown) {
    auto card = browse_card(*b);
    card->margin.bottom = 8;
    browse_list->add(std::move(card));
    add_gap(*browse_list, 6);
  }
  // Has to follow the loop, since the new card's progress labels start out empty and their
  // pointers are set by browse_card.
  app_.download_job->show_progress();
  platform_.window.invalidate();
}

// The order of the tests decides the action: a running or paused download comes before the
// installed state, and a download button is the last resort. For the downloading build it also
// sets the page's progress pointers, so making a card is not free of side effects.
std::unique_ptr<Border> BrowsePage::browse_card(const Build& b) {
  auto content = make_column(0);
  auto grid = grid_with_columns({star_length(1), auto_length()});
  grid->min_height = 58;

  auto info = make_column(4);
  info->vertical_alignment = VerticalAlignment::center;
  auto headline = make_row(8);
  headline->add(make_text(b.season_label, 15, palette::accent_purple));
  headline->add(center_vertically(make_muted_text(b.version_name, 9)));
  // The badge only informs; it does not affect whether the download button is enabled.
  headline->add(center_vertically(app_.is_compatible(b) ? make_badge("Compatible", palette::success)
                                                   : make_badge("Not compatible", palette::dim)));
  info->add(std::move(headline));
  std::string meta;
  for (const std::string* part : {&b.release_date, &b.platform_label}) {
    if (part->empty()) continue;
    // The separator goes in only before a second part, so an empty date or platform leaves no
    // stray dot.
    meta += (meta.empty() ? "" : dot_separator) + *part;
  }
  if (!meta.empty()) info->add(make_text(meta, 9, palette::muted));
  grid->add(std::move(info));

  auto actions = make_row(8);
  actions->grid_column = 1;
  actions->vertical_alignment = VerticalAlignment::center;
  const DownloadJob& job = *app_.download_job;
  const bool downloading = job.build_id == b.id;
  if (downloading && job.paused) {
    actions->add(center_vertically(make_text("Paused", 9, palette::muted)));
    auto resume = make_primary_button("Resume");
    resume->click.push_back([this](Button&) { app_.download_job->resume(); });
    actions->add(std::move(resume));
    auto cancel = make_secondary_button("Cancel");
    cancel->click.push_back([this](Button&) { app_.download_job->cancel(); });
    actions->add(std::move(cancel));
  } else if (downloading) {
    auto pause = make_button("Pause", palette::card, palette::line, palette::text, 40, 26);
    pause->click.push_back([this](Button&) { app_.download_job->pause(); });
    actions->add(std::move(pause));
    auto cancel = make_button("Cancel", palette::card, palette::line, palette::text, 40, 26);
    cancel->click.push_back([this](Button&) { app_.download_job->cancel(); });
    actions->add(std::move(cancel));
  } else if (app_.is_installed(b.id)) {
    actions->add(center_vertically(make_muted_text(b.built_in ? "Installed" : "Downloaded", 12.5)));
  } else {
    auto start = make_primary_button(job.failed_id == b.id ? "Retry" : "Download");
    // One job serves all builds, and an empty build_id means it is free. A paused job keeps its
    // build_id, so it too blocks the other cards.
    start->is_enabled = job.build_id.empty();
    // The id is copied because b refers to a record that may have moved by the time of the click.
    start->click.push_back([this, id = b.id](Button&) { app_.download_job->download(id); });
    actions->add(std::move(start));
  }
  grid->add(std::move(actions));
  add_spaced(*content, std::move(grid));

  if (downloading) {
    add_gap(*content, 6);
    download_bar = add_spaced(*content, make_progress_bar());
    auto texts = make_row(8);
    download_label = texts->add(make_text("", 9, palette::muted));
    download_speed_label = texts->add(make_text("", 9, palette::muted));
    add_spaced(*content, std::move(texts));
  } else if (job.failed_id == b.id) {
    add_gap(*content, 6);
    // The storage hint depends on the word "free" in the job's failure text, so rewording that
    // message changes what is shown here. This test comes before the site copy flag and wins when
    // both apply.
    add_spaced(*content, make_text(job.failure.find("free") != std::string::npos
                                       ? "Not enough storage. Free space on the console, then retry."
                                   : job.failure_is_site_copy
                                       ? "The download site's copy does not match its file list."
                                       : "Download failed. Retry to resume where it stopped.",
                                   9, palette::danger));
    add_spaced(*content, make_muted_text(job.failure, 9));
  }
  return make_card(std::move(content), Thickness(14));
}

std::unique_ptr<Grid> BrowsePage::make_progress_bar() {
  // The two star widths share the bar in proportion, so 0.0001 to 1 starts it at about 0.01
  // percent filled.
  auto bar = grid_with_columns({star_length(0.0001), star_length(1)});
  bar->height = 14;
  auto track = make<Border>();
  track->background = make_brush(palette::background);
  track->corner_radius = 7;
  track->grid_column_span = 2;
  // Added before the fill so that the fill is drawn over it; the track spans both columns, the
  // fill only the first.
  bar->add(std::move(track));
  auto fill = make<Border>();
  fill->background = make_brush(palette::accent);
  fill->corner_radius = 7;
  bar->add(std::move(fill));
  return bar;
}

}  // namespace tavorin::launcher
