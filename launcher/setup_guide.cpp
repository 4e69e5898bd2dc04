/*
 * Builds the first-run guide as one layer and drives it through three steps. build_setup makes the
 * fixed frame once (step row, title, body card, buttons) and keeps raw pointers to the parts that
 * change. setup_go is the gate: it checks the step, swaps the shell for the guide and calls
 * render_setup, which refills the row and body from setup_step. finish_setup, reached by Skip or
 * by Next on the last step, records the result and brings the shell back. build_setup has to run
 * first, since the other methods write through those pointers.
 */
#include "launcher/setup_guide.hpp"

#include <algorithm>

#include "launcher/app.hpp"

namespace tavorin::launcher {

using namespace ui;

namespace {

// The index is the step number, so the order must match the cases in render_setup. The last step
// is also written as a literal 2 in the Next handler and in render_setup's button rules, so adding
// a step means changing those as well as step_count.
constexpr const char* step_titles[] = {"Welcome", "Join the Discord", "Ready to play"};
constexpr int step_count = 3;

}  // namespace

// Both references are kept for later clicks, so the app and the platform must outlive the guide.
SetupGuide::SetupGuide(App& app, Platform& platform) : app_(app), platform_(platform) {}

// Ownership of the whole tree goes to the caller; the guide holds only plain pointers into it. The
// click handlers capture this, so the guide must live as long as the buttons can be pressed.
std::unique_ptr<Element> SetupGuide::build_setup() {
  auto root = make<Grid>();
  root->background = make_brush(palette::background);
  root->padding = Thickness(24);
  root->visibility = Visibility::collapsed;
  setup_root = root.get();

  auto viewer = make<ScrollViewer>();
  auto stack = make_column(0);

  auto header = make_column(0);
  header->horizontal_alignment = HorizontalAlignment::center;
  auto logo = make<Image>();
  logo->source = "ms-appx:///Assets/Logo.png";
  logo->width = 56;
  logo->height = 56;
  logo->horizontal_alignment = HorizontalAlignment::center;
  header->add(std::move(logo));
  auto title = make_text("TAVORIN", 30, palette::highlight);
  title->margin.top = 12;
  title->horizontal_alignment = HorizontalAlignment::center;
  header->add(std::move(title));
  stack->add(std::move(header));
  add_gap(*stack, 10);

  // 640 wide and centred; narrower in a window that has less room.
  auto content = make_column(0);
  content->max_width = 640;
  setup_step_row = add_spaced(*content, make_row(8));
  add_gap(*content, 12);
  setup_title = content->add(make_text("", 24, palette::text));
  add_gap(*content, 6);
  auto body = make_column(0);
  // Taken before the move, because make_card gives back the card and not the column inside it.
  setup_body = body.get();
  content->add(make_card(std::move(body), Thickness(14)));
  add_gap(*content, 12);
  // The star column takes the spare width, which holds Skip and Next at the right edge even on the
  // first step, where Back is collapsed.
  auto buttons = grid_with_columns({auto_length(), star_length(1), auto_length()});
  auto back = make_raised_button("Back");
  back->click.push_back([this](Button&) { setup_go(setup_step - 1); });
  setup_back_button = buttons->add(std::move(back));
  auto right = make_row(8);
  right->grid_column = 2;
  auto skip = make_raised_button("Skip setup");
  skip->click.push_back([this](Button&) { finish_setup(); });
  setup_skip_button = right->add(std::move(skip));
  auto next = make_primary_button("Next");
  next->click.push_back([this](Button&) {
    if (setup_step >= 2) {
      finish_setup();
    } else {
      setup_go(setup_step + 1);
    }
  });
  setup_next_button = right->add(std::move(next));
  buttons->add(std::move(right));
  content->add(std::move(buttons));
  setup_hint = content->add(make_muted_text("", 12.5));
  stack->add(std::move(content));

  viewer->set_content(std::move(stack));
  root->add(std::move(viewer));
  return root;
}

// The range check makes stepping back from 0 harmless: it asks for -1 and returns with nothing
// changed.
void SetupGuide::setup_go(std::int32_t step) {
  if (step < 0 || step >= step_count || !setup_root) return;
  setup_step = step;
  app_.shell_grid->visibility = Visibility::collapsed;
  setup_root->visibility = Visibility::visible;
  setup_hint->text.clear();
  render_setup(true);
}

// Rebuilds the row and the body from nothing on each call, so no pointer to their children may be
// kept between calls. With focus set, Next takes the keyboard or gamepad focus.
void SetupGuide::render_setup(bool focus) {
  setup_step_row->clear_children();
  for (int i = 0; i < step_count; ++i) {
    if (i > 0) setup_step_row->add(make_text("\u2022", 12.5, palette::line));
    std::string title = step_titles[i];
    // At step 1 the row reads: a tick and "Welcome", then "2 Join the Discord" in the highlight
    // for the current step, then "3 Ready to play" dimmed.
    if (i < setup_step) {
      setup_step_row->add(make_text("\u2713 " + title, 12.5, palette::success));
    } else {
      setup_step_row->add(make_text(std::to_string(i + 1) + " " + title, 12.5,
                                    i == setup_step ? palette::hover : palette::dim));
    }
  }
  // The clamp keeps the index inside the array while setup_step is -1.
  setup_title->text = step_titles[std::clamp(setup_step, 0, step_count - 1)];

  setup_body->clear_children();
  // Returns the added block so that a caller can still set its margin.
  auto line = [&](std::string text, Color colour) { return setup_body->add(make_text(std::move(text), 12.5, colour)); };
  switch (setup_step) {
    case 0:
      line("Tavorin runs older Fortnite and Roblox builds against its own servers, on your own Xbox.", palette::text)
          ->margin.bottom = 8;
      add_gap(*setup_body, 8);
      line("This takes about a minute:", palette::muted)->margin.bottom = 8;
      line("   \u2022  Join the Discord for news and help.", palette::text)->margin.bottom = 8;
      add_gap(*setup_body, 8);
      line("Your account, builds and game options are on the Account and Settings pages.", palette::muted)
          ->margin.bottom = 8;
      break;
    case 1: {
      line("Tavorin's Discord has the news first, help when something does not work, and people to play with.",
           palette::text);
      add_gap(*setup_body, 8);
      auto open = make_button("Open the Discord", palette::accent, palette::line, palette::white, 96, 28);
      open->horizontal_alignment = HorizontalAlignment::left;
      open->click.push_back([this](Button&) { app_.open_community_link(); });
      setup_body->add(std::move(open));
      add_gap(*setup_body, 6);
      line(app_.config().community_link, palette::muted);
      break;
    }
    default:
      line("Everything is set. Press Play on a build in My builds.", palette::text);
      add_gap(*setup_body, 8);
      line("Builds: " + std::to_string(app_.count_installed()), palette::muted);
      line("Sign in on the Account page, and download builds from Browse.", palette::muted);
      break;
  }

  setup_back_button->visibility = setup_step == 0 ? Visibility::collapsed : Visibility::visible;
  setup_skip_button->visibility = setup_step == 2 ? Visibility::collapsed : Visibility::visible;
  setup_next_button->set_content(setup_step == 2 ? "Finish" : "Next");
  if (focus) setup_next_button->focus(FocusState::programmatic);
  platform_.window.invalidate();
}

void SetupGuide::finish_setup() {
  // A failed save is reported on the status line; the guide still closes.
  auto saved = platform_.settings.set("setup-done", true);
  // Back to the not-in-use value before the shell is shown again.
  setup_step = -1;
  setup_root->visibility = Visibility::collapsed;
  app_.shell_grid->visibility = Visibility::visible;
  app_.show_page(0);
  // Set after show_page, so the outcome of the save is the last text written here.
  app_.set_status(saved ? "Setup finished." : "Setup finished, but it could not be recorded: " + saved.error());
}

}  // namespace tavorin::launcher
