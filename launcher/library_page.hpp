#pragma once
// The My builds page (page 0): the installed builds of the chosen game with Play and
// More (check again, remove), the page's four figures, and the friend's-code box that
// sends the next match to a friend's PC.

#include <cstdint>
#include <memory>
#include <string>

#include "services/task.hpp"
#include "ui/controls.hpp"
#include "ui/panels.hpp"
#include "ui/visuals.hpp"

namespace tavorin::launcher {

class App;
struct Platform;

class LibraryPage {
 public:
  LibraryPage(App& app, Platform& platform);
  LibraryPage(const LibraryPage&) = delete;
  LibraryPage& operator=(const LibraryPage&) = delete;

  // The page root, built once.
  std::unique_ptr<ui::Element> build_library();
  // Redraws the list of the chosen game's installed builds, then the figures.
  void render_library();
  // The page's figures, the sidebar's installed count and the status line's job count.
  void update_library_summary();
  // Takes a friend's code (or none: the product's own match servers) from the box.
  void set_friend_code(const std::string& text);
  // Asks, then forgets the build and deletes its folder (when the player agrees).
  void remove_build(std::string build_id);

  ui::StackPanel* library_list = nullptr;
  ui::TextBlock* library_builds_value = nullptr;
  ui::TextBlock* library_downloading_value = nullptr;
  ui::TextBlock* library_running_value = nullptr;
  ui::TextBlock* library_game_value = nullptr;
  ui::TextBox* friend_code_box = nullptr;
  ui::TextBlock* friend_code_note = nullptr;
  // The remove dialog is shown (the shoulder buttons wait for it).
  bool remove_dialog_open = false;

 private:
  services::Task<void> confirm_removal(std::string build_id);

  App& app_;
  Platform& platform_;
  // The removal waiting on its dialog.
  services::TaskOwner tasks_;
};

}  // namespace tavorin::launcher
