#pragma once
// The first-run guide: three steps over the shell (welcome, the community chat, a
// summary). The launcher opens it only when started with --setup; finishing or
// skipping records "setup-done" in the local settings. While it shows, the shell is
// collapsed and the back request steps back through it.

#include <cstdint>
#include <memory>

#include "ui/controls.hpp"
#include "ui/panels.hpp"
#include "ui/visuals.hpp"

namespace tavorin::launcher {

class App;
struct Platform;

class SetupGuide {
 public:
  SetupGuide(App& app, Platform& platform);
  SetupGuide(const SetupGuide&) = delete;
  SetupGuide& operator=(const SetupGuide&) = delete;

  // The layer, built once and collapsed.
  std::unique_ptr<ui::Element> build_setup();
  // Shows the guide at a step (0..2); any other step changes nothing.
  void setup_go(std::int32_t step);
  void render_setup(bool focus);
  // Records the guide as done, closes it and shows My builds.
  void finish_setup();

  ui::Grid* setup_root = nullptr;
  ui::StackPanel* setup_step_row = nullptr;
  ui::TextBlock* setup_title = nullptr;
  ui::StackPanel* setup_body = nullptr;
  ui::Button* setup_back_button = nullptr;
  ui::Button* setup_next_button = nullptr;
  ui::Button* setup_skip_button = nullptr;
  ui::TextBlock* setup_hint = nullptr;
  // The step shown; -1 while the guide is not in use.
  std::int32_t setup_step = -1;

 private:
  App& app_;
  Platform& platform_;
};

}  // namespace tavorin::launcher
