#include "launcher/library.hpp"

#include <gtest/gtest.h>

#include "launcher/app.hpp"
#include "launcher_harness.hpp"
#include "test_folder.hpp"

namespace tavorin::launcher {
namespace {

using testing::LaunchedApp;

// Every element of type E below `root`, in tree order.
template <class E>
void collect_library_elements(const ui::Element& root, std::vector<E*>& found) {
  for (const auto& child : root.children()) {
    if (auto* e = dynamic_cast<E*>(child.get())) found.push_back(e);
    collect_library_elements(*child, found);
  }
}

std::vector<std::string> library_texts(const ui::Element& root) {
  std::vector<ui::TextBlock*> blocks;
  collect_library_elements(root, blocks);
  std::vector<std::string> texts;
  for (auto* b : blocks) texts.push_back(b->text);
  return texts;
}

std::vector<ui::Button*> library_buttons(const ui::Element& root) {
  std::vector<ui::Button*> buttons;
  collect_library_elements(root, buttons);
  return buttons;
}

// The card Borders of My builds (the notice card included).
std::vector<ui::Element*> library_cards(const App& app) {
  std::vector<ui::Element*> cards;
  for (const auto& child : app.library_page->library_list->children()) {
    if (!child->children().empty()) cards.push_back(child.get());
  }
  return cards;
}

// A file with its folders made first.
void write_library_file(const tavorin::testing::TestFolder& folder, const std::string& name, const std::string& text) {
  std::filesystem::create_directories((folder.path() / name).parent_path());
  folder.write_text(name, text);
}

bool has_text(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST(LibraryFriendCode, OnlyAsciiLettersAndDigits) {
  struct Case {
    const char* typed;
    const char* code_after;  // starting from "PREV01"
    const char* note;
  };
  const char* rule = "A friend's code is 6 letters and numbers, from their Play with friends page.";
  const Case cases[] = {
      {"ab3-d 5f", "AB3D5F", "Your next match is on your friend's PC (code AB3D5F). Press Play."},
      {"ZZ9ZZ9", "ZZ9ZZ9", "Your next match is on your friend's PC (code ZZ9ZZ9). Press Play."},
      {"abc12", "PREV01", rule},
      {"abc1234", "PREV01", rule},
      {"", "", "Matches are on Tavorin's servers."},
      {" - ", "", "Matches are on Tavorin's servers."},
      // Letters of other alphabets would reach the relay address: they are dropped.
      {"\xC3\x84" "bc123", "PREV01", rule},
      {"abc\xC3\xA9" "12x", "ABC12X", "Your next match is on your friend's PC (code ABC12X). Press Play."},
      {"ab/..?", "PREV01", rule},
  };
  for (const Case& c : cases) {
    LaunchedApp t;
    App& app = *t.app;
    app.library_page->set_friend_code("prev01");
    ASSERT_EQ(app.state.friend_code, "PREV01");
    app.library_page->set_friend_code(c.typed);
    EXPECT_EQ(app.state.friend_code, c.code_after) << c.typed;
    EXPECT_EQ(app.library_page->friend_code_note->text, c.note) << c.typed;
  }
}

// What the box keeps is the code: the dashes and spaces a player types between its
// letters and digits never use up its six characters.
TEST(LibraryFriendCode, TheBoxCountsTheCodeNotTheDashes) {
  struct Case {
    const char* typed;  // one character at a time, then Join
    const char* kept;
  };
  const Case cases[] = {
      {"abc-123", "ABC123"},
      {"k2m 9q4", "K2M9Q4"},
      {"ab-cd-ef-12", "ABCDEF"},
      {"--a-b--", "AB"},
  };
  for (const Case& c : cases) {
    LaunchedApp t;
    App& app = *t.app;
    app.show_page(0);
    ASSERT_TRUE(app.library_page->friend_code_box->focus(ui::FocusState::keyboard));
    for (const char* p = c.typed; *p; ++p) t.window.text_input(std::string(1, *p));
    EXPECT_EQ(app.library_page->friend_code_box->text(), c.kept) << c.typed;
    library_buttons(*app.library_page->friend_code_box->parent())[0]->invoke();  // Join
    const std::string code = std::string(c.kept).size() == 6 ? c.kept : "";
    EXPECT_EQ(app.state.friend_code, code) << c.typed;
  }
  // A paste is cleaned whole before it is measured.
  LaunchedApp t;
  App& app = *t.app;
  app.show_page(0);
  ASSERT_TRUE(app.library_page->friend_code_box->focus(ui::FocusState::keyboard));
  t.window.text_input("zx-81 q7");
  EXPECT_EQ(app.library_page->friend_code_box->text(), "ZX81Q7");
}

TEST(LibraryFriendCode, JoinAndServersButtons) {
  LaunchedApp t;
  App& app = *t.app;
  EXPECT_EQ(app.library_page->friend_code_box->max_length, 6u);
  EXPECT_EQ(app.library_page->friend_code_box->placeholder_text, "Friend's code");
  app.library_page->friend_code_box->set_text("k2m9q4");
  auto buttons = library_buttons(*app.library_page->friend_code_box->parent());
  ASSERT_EQ(buttons.size(), 2u);
  buttons[0]->invoke();
  EXPECT_EQ(app.state.friend_code, "K2M9Q4");
  buttons[1]->invoke();
  EXPECT_EQ(app.state.friend_code, "");
  EXPECT_EQ(app.library_page->friend_code_note->text, "Matches are on Tavorin's servers.");
}

TEST(LibraryPage, BuiltInConsoleClientsAreAlwaysInstalled) {
  LaunchedApp t;
  App& app = *t.app;
  EXPECT_EQ(app.count_installed(), 2);
  EXPECT_EQ(app.installed_summary->text, "2 builds installed");
  EXPECT_EQ(app.library_page->library_builds_value->text, "2");
  EXPECT_EQ(app.library_page->library_game_value->text, "Fortnite");

  // Fortnite with nothing downloaded: the notice only, and no default focus.
  auto texts = library_texts(*app.library_page->library_list);
  EXPECT_TRUE(has_text(texts, "No Fortnite builds yet"));
  EXPECT_TRUE(has_text(texts, "Download one from Browse."));
  EXPECT_EQ(app.page_focus[0], nullptr);

  app.select_game(1);
  auto cards = library_cards(app);
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(library_texts(*cards[0])[1], "Version roblox-xbox-2016  \xC2\xB7  Xbox One \xC2\xB7 Tavorin 3D Engine");
  for (auto* card : cards) {
    EXPECT_FALSE(has_text(library_texts(*card), "A console in Developer Mode cannot run an Xbox package yet."));
    auto buttons = library_buttons(*card);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0]->content_text(), "Play");
    EXPECT_TRUE(buttons[0]->is_enabled);
  }
  EXPECT_EQ(app.page_focus[0], library_buttons(*cards[0])[0]);
  EXPECT_EQ(app.library_page->library_game_value->text, "Roblox");
  EXPECT_EQ(app.library_page->library_builds_value->text, "2");  // both games
}

TEST(LibraryPage, InstalledRecordsShowTheirCards) {
  std::vector<std::string> played;
  LaunchedApp t({}, nullptr, [&](Platform& p) { p.play_build = [&](const std::string& id) { played.push_back(id); }; });
  App& app = *t.app;
  const Build* catalogue = nullptr;
  for (const Build& b : app.state.builds) {
    if (!b.built_in && b.game_kind == 0 && !catalogue) catalogue = &b;
  }
  ASSERT_NE(catalogue, nullptr);
  app.set_installed("1.8.1", true);
  app.set_installed(catalogue->id, true);
  t.settings.set("installed:" + app.state.builds[2].id, std::string("yes"));  // not a flag: not installed
  EXPECT_TRUE(app.is_installed("1.8.1"));
  EXPECT_FALSE(app.is_installed("no-such-build"));
  app.library_page->render_library();
  auto cards = library_cards(app);
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(library_texts(*cards[0])[1], "Version 1.8.1  \xC2\xB7  UE4.16-3729133");
  auto second = library_texts(*cards[1]);
  EXPECT_EQ(second[1], "Version " + catalogue->version_name + "  \xC2\xB7  " + catalogue->platform_label);
  EXPECT_TRUE(has_text(second, "A console in Developer Mode cannot run an Xbox package yet."));
  auto buttons = library_buttons(*cards[1]);
  EXPECT_FALSE(buttons[0]->is_enabled);
  library_buttons(*cards[0])[0]->invoke();
  EXPECT_EQ(played, std::vector<std::string>{"1.8.1"});
  EXPECT_EQ(app.count_installed(), 4);
  EXPECT_EQ(app.installed_summary->text, "4 builds installed");
  app.set_installed(catalogue->id, false);
  EXPECT_FALSE(t.settings.contains("installed:" + catalogue->id));
}

// The Fortnite build's card on Browse offers Download when it is not installed.
bool browse_offers_download(App& app) {
  app.show_page(1);
  for (ui::Button* button : library_buttons(*app.browse_page->browse_list)) {
    if (button->content_text() == "Download" && button->is_visible()) return true;
  }
  return false;
}

// A record whose build folder has gone, or holds a file instead, is forgotten before
// the library is first counted, and the settings file keeps that; a record whose
// folder is there stays.
TEST(LibraryPage, ABuildWhoseFolderHasGoneIsForgottenAtStart) {
  tavorin::testing::TestFolder local;
  const auto file = local.path() / "settings.json";
  {
    auto before = services::LocalSettings::open(file);
    ASSERT_TRUE(before) << before.error();
    ASSERT_TRUE(before->set_all({{"installed:1.8.1", true}, {"installed:kept", true}, {"installed:filed", true}}));
  }
  write_library_file(local, "builds/kept/pakchunk0-WindowsClient.pak", "pak");
  write_library_file(local, "builds/filed", "a file where the build's folder was");
  LaunchedApp t({}, nullptr, [&](Platform& p) { p.local_folder = local.path(); },
                [&](services::LocalSettings& s) { s = services::LocalSettings::open_or_keep_in_memory(file); });
  App& app = *t.app;
  EXPECT_FALSE(app.is_installed("1.8.1"));
  EXPECT_FALSE(app.is_installed("filed"));
  EXPECT_TRUE(app.is_installed("kept"));
  EXPECT_EQ(app.installed_summary->text, "2 builds installed");  // the two console clients
  EXPECT_TRUE(has_text(library_texts(*app.library_page->library_list), "No Fortnite builds yet"));
  EXPECT_TRUE(browse_offers_download(app));
  auto next_start = services::LocalSettings::open(file);
  ASSERT_TRUE(next_start) << next_start.error();
  EXPECT_FALSE(next_start->contains("installed:1.8.1"));
  EXPECT_FALSE(next_start->contains("installed:filed"));
  EXPECT_EQ(next_start->boolean("installed:kept"), true);
}

struct RemoveCase {
  const char* name;
  bool answer_remove;
};

TEST(LibraryRemove, TheDialogDecides) {
  for (const RemoveCase& c : {RemoveCase{"remove", true}, RemoveCase{"cancel", false}}) {
    tavorin::testing::TestFolder local;
    LaunchedApp t({}, nullptr, [&](Platform& p) { p.local_folder = local.path(); });
    App& app = *t.app;
    app.set_installed("1.8.1", true);
    write_library_file(local, "builds/1.8.1/pakchunk0-WindowsClient.pak", "pak");
    write_library_file(local, "builds/1.8.10/kept.pak", "another build");
    app.library_page->render_library();
    ASSERT_EQ(library_cards(app).size(), 1u);

    // Through the card's More menu.
    library_buttons(*library_cards(app)[0])[1]->invoke();
    ASSERT_NE(t.window.flyout(), nullptr);
    auto items = library_buttons(*t.window.flyout());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->content_text(), "Check this build");
    EXPECT_EQ(items[1]->content_text(), "Remove from library");
    EXPECT_EQ(items[1]->foreground, make_brush(palette::danger));
    items[1]->invoke();
    ui::ContentDialog* dialog = t.window.dialog();
    ASSERT_NE(dialog, nullptr) << c.name;
    EXPECT_TRUE(app.library_page->remove_dialog_open);
    EXPECT_EQ(t.window.focused(), dialog->close_button());
    EXPECT_EQ(dialog->primary_button()->content_text(), "Remove");
    EXPECT_EQ(dialog->close_button()->content_text(), "Cancel");
    EXPECT_TRUE(has_text(library_texts(*dialog), "Remove 1.8.1?"));
    // A second removal while the dialog is open does nothing.
    app.library_page->remove_build("1.8.1");
    EXPECT_EQ(t.window.dialog(), dialog);

    (c.answer_remove ? dialog->primary_button() : dialog->close_button())->invoke();
    EXPECT_FALSE(app.library_page->remove_dialog_open);
    EXPECT_EQ(t.window.dialog(), nullptr);
    EXPECT_EQ(app.is_installed("1.8.1"), !c.answer_remove) << c.name;
    EXPECT_EQ(std::filesystem::exists(local.path() / "builds" / "1.8.1"), !c.answer_remove) << c.name;
    EXPECT_TRUE(std::filesystem::exists(local.path() / "builds" / "1.8.10" / "kept.pak"));
    if (c.answer_remove) {
      EXPECT_EQ(app.status_text->text, "Removed 1.8.1 from the library.");
      EXPECT_TRUE(has_text(library_texts(*app.library_page->library_list), "No Fortnite builds yet"));
    }
  }
}

TEST(LibraryRemove, AFolderAlreadyGoneStillReportsTheRemoval) {
  tavorin::testing::TestFolder local;
  LaunchedApp t({}, nullptr, [&](Platform& p) { p.local_folder = local.path(); });
  t.app->set_installed("1.8.1", true);
  t.app->library_page->remove_build("1.8.1");
  ASSERT_NE(t.window.dialog(), nullptr);
  t.window.dialog()->primary_button()->invoke();
  EXPECT_EQ(t.app->status_text->text, "Removed 1.8.1 from the library.");
  EXPECT_FALSE(t.app->is_installed("1.8.1"));
}

// The record goes first; when the settings file takes no write (a full disk; here a
// folder where its new copy goes), the build is out of the library for this run only,
// and the status line says so.
TEST(LibraryRemove, ARecordThatCannotBeRemovedSaysSo) {
  tavorin::testing::TestFolder local;
  const auto file = local.path() / "settings.json";
  LaunchedApp t({}, nullptr, [&](Platform& p) { p.local_folder = local.path(); },
                [&](services::LocalSettings& s) { s = services::LocalSettings::open_or_keep_in_memory(file); });
  t.app->set_installed("1.8.1", true);
  write_library_file(local, "builds/1.8.1/pakchunk0-WindowsClient.pak", "pak");
  std::filesystem::create_directories(local.path() / "settings.json.tmp");
  t.app->library_page->remove_build("1.8.1");
  ASSERT_NE(t.window.dialog(), nullptr);
  t.window.dialog()->primary_button()->invoke();
  EXPECT_EQ(t.app->status_text->text,
            "Removed 1.8.1 from the library for this run. "
            "Kept until Tavorin closes: the settings could not be saved: File exists.");
  EXPECT_FALSE(t.app->is_installed("1.8.1"));
  EXPECT_FALSE(std::filesystem::exists(local.path() / "builds" / "1.8.1"));
  auto next_start = services::LocalSettings::open(file);
  ASSERT_TRUE(next_start) << next_start.error();
  EXPECT_EQ(next_start->boolean("installed:1.8.1"), true);
}

TEST(LibraryRemove, TheBuildBeingDownloadedIsNotRemoved) {
  LaunchedApp t;
  t.app->download_job->build_id = "1.8.1";
  t.app->library_page->remove_build("1.8.1");
  EXPECT_EQ(t.window.dialog(), nullptr);
  EXPECT_FALSE(t.app->library_page->remove_dialog_open);
}

TEST(LibraryRemove, OnlyOneFolderNameUnderBuilds) {
  tavorin::testing::TestFolder local;
  const auto builds = local.path() / "builds";
  write_library_file(local, "outside/keep.txt", "x");
  write_library_file(local, "builds/keep/keep.txt", "x");
  for (const char* id : {"", ".", "..", "../outside", "keep/..", "a\\b", "/tmp"}) {
    EXPECT_FALSE(delete_build_folder(builds, id)) << id;
  }
  EXPECT_TRUE(std::filesystem::exists(local.path() / "outside" / "keep.txt"));
  EXPECT_TRUE(std::filesystem::exists(builds / "keep" / "keep.txt"));
  EXPECT_FALSE(delete_build_folder(builds, "missing"));
  EXPECT_TRUE(delete_build_folder(builds, "keep"));
  EXPECT_FALSE(std::filesystem::exists(builds / "keep"));
  EXPECT_TRUE(std::filesystem::exists(builds));
}

}  // namespace
}  // namespace tavorin::launcher
