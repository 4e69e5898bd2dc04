/*
 * Draws the page of installed builds and carries out what its buttons ask: play, check, remove, or
 * join a friend's match. build_library makes the fixed parts and keeps pointers to the texts that
 * change; render_library refills the list from the app's state and then refreshes the summary
 * figures. The cards hold no live link to that state, so they show a change only after another
 * render. Removal is a coroutine that waits for the player's answer before it touches anything.
 */
#include "launcher/library_page.hpp"

#include "launcher/app.hpp"
#include "launcher/launcher_settings.hpp"
#include "launcher/library.hpp"

namespace tavorin::launcher {

using namespace ui;

namespace {

std::string library_game_name(std::int32_t kind) { return kind == 1 ? "Roblox" : "Fortnite"; }

const std::string version_separator = "  \xC2\xB7  ";

// Hands the figure's text back through `value`; the box owns it, so the pointer holds only as long
// as the box does.
std::unique_ptr<StackPanel> make_stat(TextBlock*& value, std::string caption) {
  auto box = make_column(6);
  value = box->add(make_text("0", 17, palette::text));
  box->add(make_text(std::move(caption), 11, palette::dim));
  return box;
}

}  // namespace

LibraryPage::LibraryPage(App& app, Platform& platform) : app_(app), platform_(platform), tasks_(platform.loop) {}

std::unique_ptr<Element> LibraryPage::build_library() {
  PageParts page = make_page("My builds", "Everything installed on this Xbox. Play, or remove a build you no longer want.");
  StackPanel& header = *page.header;
  auto stats = make_row(34);
  stats->add(make_stat(library_builds_value, "BUILDS"));
  stats->add(make_stat(library_downloading_value, "DOWNLOADING"));
  stats->add(make_stat(library_running_value, "RUNNING"));
  stats->add(make_stat(library_game_value, "GAME"));
  add_spaced(header, std::move(stats));
  add_gap(header, 8);
  header.add(make_caption("PLAY ON A FRIEND'S PC"));
  auto row = make_row(8);
  auto box = make<TextBox>();
  style_input(*box);
  box->placeholder_text = "Friend's code";
  // The code's letters and digits count toward its length, not the dashes and spaces
  // a player types between them.
  box->clean_typed = [](std::string_view typed) { return normalise_friend_code(typed); };
  box->max_length = friend_code_length;
  box->min_width = 140;
  friend_code_box = row->add(std::move(box));
  auto join = make_raised_button("Join");
  join->click.push_back([this](Button&) { set_friend_code(friend_code_box->text()); });
  row->add(std::move(join));
  auto servers = make_raised_button("Play on Tavorin's servers");
  servers->click.push_back([this](Button&) { set_friend_code(""); });
  row->add(std::move(servers));
  header.add(std::move(row));
  friend_code_note = header.add(make_text("Matches are on Tavorin's servers.", 12.5, palette::muted));
  add_gap(header, 6);
  add_divider(header);
  library_list = page.body;
  // Slot 0 is this page's first focus; render_library writes it only if the slot exists.
  if (app_.page_focus.empty()) app_.page_focus.push_back(nullptr);
  return std::move(page.root);
}

// Rebuilds every card from scratch, and does nothing while the list is unset.
void LibraryPage::render_library() {
  if (!library_list) return;
  library_list->clear_children();
  Control* focus = nullptr;
  bool any = false;
  for (const Build& b : app_.state.builds) {
    if (b.game_kind != app_.state.game_kind || !app_.is_installed(b.id)) continue;
    auto grid = grid_with_columns({star_length(1), auto_length()});
    auto text = make_column(8);
    text->vertical_alignment = VerticalAlignment::center;
    text->add(make_text(b.title, 16, palette::text));
    text->add(make_text("Version " + (b.built_in ? b.id : b.version_name) + version_separator + b.platform_label, 12.5,
                        palette::muted));
    if (!b.built_in) text->add(make_caption("A console in Developer Mode cannot run an Xbox package yet."));
    grid->add(std::move(text));

    auto actions = make_row(8);
    actions->grid_column = 1;
    actions->vertical_alignment = VerticalAlignment::center;
    auto play = make_button("Play", palette::accent, palette::line, palette::white, 96, 28);
    play->min_width = 110;
    play->min_height = 34;
    // Only built-in builds can be started from here; the others still get a card, for checking and
    // removal.
    play->is_enabled = b.built_in;
    // A build whose files the running download is replacing cannot be played.
    if (app_.download_job->build_id == b.id) {
      play->is_enabled = false;
      play->visibility = Visibility::collapsed;
    }
    // The id is copied because the handler runs after the loop's `b` is gone. A platform that
    // supplies its own play_build takes the place of the game's.
    play->click.push_back([this, id = b.id](Button&) {
      if (platform_.play_build) {
        platform_.play_build(id);
      } else {
        app_.game->play_build(id);
      }
    });
    Button* play_button = actions->add(std::move(play));
    auto more = make_button("More", palette::card, palette::line, palette::text, 40, 26);
    more->click.push_back([this, id = b.id](Button& button) {
      auto menu = make<MenuFlyout>();
      menu->add_item("Check this build", [this, id] { app_.download_job->download(id); })->font_family = launcher_font;
      menu->add_separator();
      Button* remove = menu->add_item("Remove from library", [this, id] { remove_build(id); });
      remove->font_family = launcher_font;
      remove->foreground = make_brush(palette::danger);
      platform_.window.show_flyout(std::move(menu), button);
    });
    Button* more_button = actions->add(std::move(more));
    grid->add(std::move(actions));
    // Focus goes to the first card: its Play button, or More when Play is disabled.
    if (!any) focus = play_button->is_enabled ? play_button : more_button;
    any = true;
    add_spaced(*library_list, make_card(std::move(grid), Thickness(14)));
  }
  if (!any) add_notice_card(*library_list, "No " + library_game_name(app_.state.game_kind) + " builds yet", "Download one from Browse.");
  if (!app_.page_focus.empty()) app_.page_focus[0] = focus;
  update_library_summary();
  platform_.window.invalidate();
}

// The count takes in the installed builds of every game, while the list shows the chosen one, so
// the two can differ. An empty build id in the job means no download.
void LibraryPage::update_library_summary() {
  int count = app_.count_installed();
  bool downloading = !app_.download_job->build_id.empty();
  if (library_builds_value) library_builds_value->text = std::to_string(count);
  if (library_downloading_value) library_downloading_value->text = downloading ? "1" : "0";
  if (library_running_value) library_running_value->text = app_.game->engine_running ? "1" : "0";
  if (library_game_value) library_game_value->text = library_game_name(app_.state.game_kind);
  if (app_.installed_summary) app_.installed_summary->text = count == 1 ? "1 build installed" : std::to_string(count) + " builds installed";
  if (app_.status_side_text) app_.status_side_text->text = downloading ? "1 job(s) running" : "";
  platform_.window.invalidate();
}

// The text is normalised before it is measured: "ab-12 c3" becomes AB12C3 and is accepted, while
// "AB12" is refused and the code chosen earlier stays. Text with no letter or digit comes out
// empty, which selects Tavorin's servers; the servers button relies on this by passing "".
void LibraryPage::set_friend_code(const std::string& text) {
  std::string code = normalise_friend_code(text);
  if (!code.empty() && code.size() != friend_code_length) {
    if (friend_code_note) friend_code_note->text = "A friend's code is 6 letters and numbers, from their Play with friends page.";
    platform_.window.invalidate();
    return;
  }
  app_.state.friend_code = code;
  if (friend_code_note) {
    friend_code_note->text = code.empty() ? "Matches are on Tavorin's servers."
                                          : "Your next match is on your friend's PC (code " + code + "). Press Play.";
  }
  platform_.window.invalidate();
}

void LibraryPage::remove_build(std::string build_id) { tasks_.start(confirm_removal(std::move(build_id))); }

// Takes the id by value, because the coroutine outlives the call and needs its own copy after the
// wait. A request made while the dialog is open, or for the build being downloaded, ends with
// nothing changed.
services::Task<void> LibraryPage::confirm_removal(std::string build_id) {
  if (remove_dialog_open || app_.download_job->build_id == build_id) co_return;
  auto dialog = make<ContentDialog>();
  dialog->set_title("Remove " + build_id + "?");
  dialog->set_body(make_text("The build's files are deleted from this Xbox. You can download it again from Browse.", 12.5,
                             palette::text));
  dialog->set_buttons("Remove", "", "Cancel");
  // Cancel is the default, so a hasty press deletes nothing.
  dialog->default_button = dialog->close_button();
  // Set before the wait, during which other clicks can still run, and cleared before the answer is
  // looked at, so that Cancel frees the dialog too.
  remove_dialog_open = true;
  DialogResult answer = co_await show_dialog_async(platform_.window, std::move(dialog));
  remove_dialog_open = false;
  if (answer != DialogResult::primary) co_return;
  // The record goes first, so the build leaves the library even when its files stay.
  Status forgotten = app_.set_installed(build_id, false);
  // With no local folder the path would be just "builds", relative to the working directory, so
  // nothing is deleted then. The status below speaks of the record alone.
  if (!platform_.local_folder.empty()) (void)delete_build_folder(app_.builds_folder(), build_id);
  if (forgotten) {
    app_.set_status("Removed " + build_id + " from the library.");
  } else {
    // Out of the library until the launcher closes; the next start finds the record.
    app_.set_status("Removed " + build_id + " from the library for this run. " +
                    local_save_failure_text(forgotten.error()));
  }
  // The list is redrawn whether or not the save succeeded, since the record is already gone from
  // memory.
  render_library();
}

}  // namespace tavorin::launcher
