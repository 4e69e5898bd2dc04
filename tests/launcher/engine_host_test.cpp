#include "launcher/game/engine_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "engine_rig.hpp"

namespace tavorin::launcher {
namespace {

using testing::EngineRig;
using ui::Visibility;

// Matches whole entries, not prefixes. Some calls are recorded with their argument, so a query is
// counted as "query hud" and a resize as "resize 1x1", while "start", "stop" and "frame" stand
// alone.
std::size_t count_calls(const tavorin::testing::StubEngine& stub, const std::string& call) {
  return static_cast<std::size_t>(std::count(stub.calls.begin(), stub.calls.end(), call));
}

TEST(EngineBinding, AMissingLibraryOrFunctionShowsTheTextOnEveryPlayAndNeverStarts) {
  for (const char* library : {TAVORIN_STUB_ENGINE_NO_STOP, "/nonexistent/libtavorin_engine.so"}) {
    SCOPED_TRACE(library);
    EngineRig rig(library);
    for (int attempt = 0; attempt < 2; ++attempt) {
      // Overwritten before each Play, so text left by the first attempt cannot satisfy the check
      // on the second.
      rig.app->set_status("");
      rig.play();
      EXPECT_EQ(rig.status(), missing_engine_text);
      EXPECT_FALSE(rig.app->game->engine_running);
      EXPECT_TRUE(rig.app->shell_grid->is_visible());
    }
    // The rig leaves stub null when the library cannot be opened, as with the nonexistent path, so
    // there is no call record to look at then.
    if (rig.stub) {
      EXPECT_EQ(count_calls(*rig.stub, "start"), 0u);
    }
  }
}

TEST(EngineBinding, StartGetsThePanelItsSizeTheBuildFolderAndTheSettings) {
  EngineRig rig;
  ASSERT_NE(rig.stub, nullptr);
  rig.play("1.8.1-test");
  ASSERT_TRUE(rig.app->game->engine_running);
  EXPECT_EQ(rig.status(), "Starting 1.8.1-test");
  EXPECT_TRUE(rig.stub->start_had_panel);
  EXPECT_EQ(rig.stub->start_width, 1920u);
  EXPECT_EQ(rig.stub->start_height, 1080u);
  // rig.play made this folder before pressing Play, because its installed argument defaults to
  // true.
  EXPECT_EQ(rig.stub->start_folder, (rig.local.path() / "builds" / "1.8.1-test").string());
  EXPECT_TRUE(std::filesystem::is_directory(rig.stub->start_folder));
  // Compared as parsed JSON, so key order and spacing in the launcher's text do not matter.
  auto settings = nlohmann::json::parse(rig.stub->start_settings);
  EXPECT_EQ(settings, nlohmann::json::parse(R"({"sensitivity":1.0,"invert_y":false,"view_distance":60000.0,"name":"Player"})"));
  EXPECT_FALSE(rig.app->shell_grid->is_visible());
  EXPECT_TRUE(rig.app->game->game_page->is_visible());
  EXPECT_TRUE(rig.app->game->loading_panel->is_visible());
  EXPECT_EQ(rig.app->game->loading_text->text, "Loading Fortnite 1.8.1-test");
  EXPECT_FALSE(rig.app->game->lobby_screen->is_visible());

  // This asks for the rig's default build, "sample", not the one running, so even a different
  // build must not cause a second start.
  rig.play();  // Play while the engine runs does nothing
  EXPECT_EQ(count_calls(*rig.stub, "start"), 1u);
}

TEST(EngineBinding, TheSettingsDocumentNamesTheSignedInPlayerAndReadsTheStoredValues) {
  EngineRig rig;
  rig.app->settings_page->sensitivity_slider->set_value(2.5);
  rig.app->state.invert_y = true;
  // The document does not carry the slider's own number: 9000 is limited to the range, then comes
  // out as 150000.0 below.
  rig.app->settings_page->view_distance_slider->set_value(9000.0);  // kept to its range
  rig.app->state.user_name = "Ada";
  // user_name is already "Ada" here. The refresh token decides which name is sent, so a remembered
  // name alone still gives "Player".
  EXPECT_EQ(nlohmann::json::parse(rig.app->game->start_settings_json())["name"], "Player");  // no refresh token
  rig.app->state.refresh_token = "r";
  EXPECT_EQ(nlohmann::json::parse(rig.app->game->start_settings_json()),
            nlohmann::json::parse(R"({"sensitivity":2.5,"invert_y":true,"view_distance":150000.0,"name":"Ada"})"));
}

TEST(EngineBinding, ABuildIdThatLeavesTheBuildsFolderStartsNothing) {
  EngineRig rig;
  for (const char* id : {"..", "../outside", "a/b", ""}) {
    // Passing false stops the rig from creating the folder itself. With true, "../outside" would
    // resolve from builds to local/outside, and the exists check after the loop would fail because
    // of the test's own work.
    rig.play(id, false);
    EXPECT_FALSE(rig.app->game->engine_running) << id;
  }
  EXPECT_EQ(count_calls(*rig.stub, "start"), 0u);
  EXPECT_FALSE(std::filesystem::exists(rig.local.path() / "outside"));
}

TEST(EngineBinding, PlayOnABuildWhoseFolderHasGoneSaysSoAndMakesNone) {
  EngineRig rig;
  rig.play("1.8.1", false);
  EXPECT_EQ(rig.status(), build_missing_text("1.8.1"));
  EXPECT_FALSE(std::filesystem::exists(rig.local.path() / "builds" / "1.8.1"));
  EXPECT_FALSE(rig.app->game->engine_running);
  EXPECT_TRUE(rig.app->shell_grid->is_visible());
  EXPECT_EQ(count_calls(*rig.stub, "start"), 0u);
}

// Play's text sends the player to Browse for the build: the build is forgotten there and
// then (so its Browse card offers the download) and the next start does not count it.
TEST(EngineBinding, PlayOnABuildWhoseFolderHasGoneForgetsIt) {
  EngineRig rig;
  const auto file = rig.local.path() / "settings.json";
  // Backs the settings with a real file, so what Play forgets can be read back from disk further
  // down.
  rig.launched->settings = services::LocalSettings::open_or_keep_in_memory(file);
  ASSERT_TRUE(rig.app->set_installed("1.8.1", true));
  rig.app->show_page(0);
  // 1.8.1 plus two builds that already counted as installed. Forgetting 1.8.1 must bring this to 2
  // without another show_page, so Play itself has to refresh the summary.
  EXPECT_EQ(rig.app->installed_summary->text, "3 builds installed");
  rig.play("1.8.1", false);
  EXPECT_EQ(rig.status(), build_missing_text("1.8.1"));
  EXPECT_FALSE(rig.app->is_installed("1.8.1"));
  EXPECT_EQ(rig.app->installed_summary->text, "2 builds installed");
  // Opens the file afresh, as the next launch would. Asking the running app would only prove its
  // state in memory.
  auto next_start = services::LocalSettings::open(file);
  ASSERT_TRUE(next_start) << next_start.error();
  EXPECT_FALSE(next_start->contains("installed:1.8.1"));
}

// The console clients built in need no download: Play makes their folder, as there are
// no files of theirs to lose, instead of sending the player to a download Browse does
// not offer.
TEST(EngineBinding, PlayOnABuildThatNeedsNoDownloadMakesItsFolder) {
  EngineRig rig;
  const std::string id = "roblox-xbox-2016";
  // Holds with no set_installed call, unlike the download build in the test above. That is the
  // precondition for Play creating the folder.
  ASSERT_TRUE(rig.app->is_installed(id));
  rig.play(id, false);
  EXPECT_NE(rig.status(), build_missing_text(id));
  EXPECT_TRUE(std::filesystem::is_directory(rig.local.path() / "builds" / id));
  EXPECT_EQ(count_calls(*rig.stub, "start"), 1u);
  EXPECT_TRUE(rig.app->game->roblox_running);
}

TEST(EngineFrames, ANewGameStartsFromABlackPageNotTheLastPictureOfTheOneBefore) {
  EngineRig rig;
  rig.play();
  rig.frames(2);
  // The first game must have left a picture behind, or the checks for an empty surface below would
  // prove nothing.
  ASSERT_TRUE(rig.app->game->game_panel->frame().surface);
  rig.app->game->close_game();
  // The second game's frames now run without presenting, so any surface found later could only be
  // left over from the first game.
  rig.stub->present = false;
  rig.play();
  ASSERT_TRUE(rig.app->game->engine_running);
  EXPECT_FALSE(rig.app->game->game_panel->frame().surface);
  rig.frames(2);  // nothing presented yet: still black
  EXPECT_FALSE(rig.app->game->game_panel->frame().surface);
}

TEST(EngineBinding, ARefusedStartShowsTheReasonAndDisablesPlay) {
  EngineRig rig;
  // A non-zero result from start is a refusal, and start_error supplies the reason placed after
  // the launcher's fixed wording. Both must be set before play.
  rig.stub->start_result = 1;
  rig.stub->start_error = "no display panel";
  rig.play();
  EXPECT_FALSE(rig.app->game->engine_running);
  EXPECT_EQ(rig.app->game->game_notice->text, "The game could not start: no display panel");
  EXPECT_FALSE(rig.app->game->loading_panel->is_visible());
  EXPECT_TRUE(rig.app->game->lobby_screen->is_visible());
  EXPECT_FALSE(rig.app->game->play_button->is_enabled);
  rig.frames(3);  // nothing is hooked
  EXPECT_EQ(count_calls(*rig.stub, "frame"), 0u);
}

TEST(EngineFrames, TheFirstFrameSendsNoTimeAndLaterOnesTheClockDifference) {
  EngineRig rig;
  rig.play();
  // drive_frame is called directly because rig.frames would add its own 1/60 s to the clock. The
  // clock reads 100.0, 100.25 and 100.266, giving 0, 0.25 and 0.016. A first frame that sent the
  // raw reading would tell the engine 100 seconds had passed.
  rig.app->game->drive_frame();
  rig.clock += 0.25;
  rig.app->game->drive_frame();
  rig.clock += 0.016;
  rig.app->game->drive_frame();
  ASSERT_EQ(rig.stub->frame_dts.size(), 3u);
  EXPECT_EQ(rig.stub->frame_dts[0], 0.0);
  EXPECT_NEAR(rig.stub->frame_dts[1], 0.25, 1e-9);
  EXPECT_NEAR(rig.stub->frame_dts[2], 0.016, 1e-9);
  EXPECT_EQ(rig.app->game->frame_count, 3u);
}

TEST(EngineFrames, LoadingTextFollowsTheEngineUntilReadyThenTheLobbyShowsOverTheEnginesPixels) {
  EngineRig rig;
  // One result is used per frame: 0 means still loading and 1 means ready, so the lobby may appear
  // on the third frame and no earlier.
  rig.stub->frame_results = {0, 0, 1};
  rig.stub->answers["loading"] = "Loading the lobby (a file could not be read: a.pak)";
  rig.play();
  rig.frames(2);
  EXPECT_EQ(rig.app->game->loading_text->text, "Loading the lobby (a file could not be read: a.pak)");
  EXPECT_TRUE(rig.app->game->loading_panel->is_visible());
  EXPECT_FALSE(rig.app->game->lobby_screen->is_visible());
  rig.frames(1);
  EXPECT_FALSE(rig.app->game->loading_panel->is_visible());
  EXPECT_TRUE(rig.app->game->lobby_screen->is_visible());
  EXPECT_EQ(rig.launched->window.focused(), rig.app->game->play_button);
  EXPECT_EQ(rig.app->game->game_panel->frame().width, 4);

  // The engine's red and blue halves show through the lobby screen's clear areas.
  auto image = rig.launched->window.render_image();
  // Four bytes per pixel, rows from the top. In an image 1920 wide, pixel (200, 500) begins at
  // byte (500 * 1920 + 200) * 4 = 3840800. Index 0 is red and index 2 is blue.
  auto pixel = [&](int x, int y) { return image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 4; };
  EXPECT_GT(pixel(200, 500)[0], 150);
  EXPECT_LT(pixel(200, 500)[2], 50);
  EXPECT_GT(pixel(1400, 300)[2], 150);
}

TEST(EngineFrames, TheEngineGetsZerosInTheLobbyAndWhilePausedAndTheLiveInputInAMatch) {
  EngineRig rig;
  GamepadReading held;
  held.left_x = 0.5;
  held.left_y = 1.0;
  held.buttons = gamepad_buttons::a;
  // The stick and A stay held for the whole test, so the zeros come from the launcher holding
  // input back, not from an idle pad.
  rig.pad = held;
  rig.play();
  rig.frames(1);
  EXPECT_EQ(rig.stub->frame_inputs.back(), (std::array<float, 21>{}));
  rig.app->game->play_button->invoke();  // signed out: a solo match
  ASSERT_TRUE(rig.app->game->in_game);
  rig.frames(1);
  EXPECT_EQ(rig.stub->frame_inputs.back()[0], 0.5f);
  // The vertical axis changes sign on its way to the engine: a reading of 1.0 is sent as -1.0.
  EXPECT_EQ(rig.stub->frame_inputs.back()[1], -1.0f);
  // The 21 values are 4 axes followed by 17 buttons, so index 4 is the first button, A.
  EXPECT_EQ(rig.stub->frame_inputs.back()[4], 1.0f);
  rig.app->game->set_paused(true);
  rig.frames(1);
  EXPECT_EQ(rig.stub->frame_inputs.back(), (std::array<float, 21>{}));
}

TEST(EngineFrames, MenuTogglesPauseOncePerPressAndOnlyInAMatch) {
  EngineRig rig;
  GamepadReading menu;
  menu.buttons = gamepad_buttons::menu;
  rig.play();
  rig.pad = menu;
  rig.frames(2);  // in the lobby Menu does nothing
  EXPECT_FALSE(rig.app->game->paused);
  // Menu was held in the lobby. One released frame makes the first step below a new press, since
  // only the change from up to down toggles.
  rig.pad.reset();
  rig.frames(1);
  rig.app->game->play_button->invoke();
  ASSERT_TRUE(rig.app->game->in_game);

  // Each row is one frame: the pad state going in, then the pause state and the Menu value the
  // engine should see. The pause state is settled before input is sent, which is why the pausing
  // press sends 0 and the resuming press sends 1.
  struct Step {
    bool menu_down;
    bool paused_after;
    float menu_sent;
  };
  const Step steps[] = {
      {true, true, 0.0f},    // the press that pauses sends zeros
      {true, true, 0.0f},    // held: no second toggle
      {false, true, 0.0f},   // released
      {true, false, 1.0f},   // the press that resumes sends the live input, Menu included
      {true, false, 1.0f},   // held
  };
  for (const Step& step : steps) {
    if (step.menu_down) {
      rig.pad = menu;
    } else {
      rig.pad.reset();
    }
    rig.frames(1);
    EXPECT_EQ(rig.app->game->paused, step.paused_after);
    EXPECT_EQ(rig.app->game->pause_panel->is_visible(), step.paused_after);
    EXPECT_EQ(rig.stub->frame_inputs.back()[4 + button_menu], step.menu_sent);
  }
  // Five frames hold two presses, so exactly one command of each kind is expected. A toggle
  // repeated while Menu is held would raise these counts.
  auto commands = rig.stub->commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), R"({"cmd":"pause","on":true})"), 1);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), R"({"cmd":"pause","on":false})"), 1);
}

TEST(EngineFrames, ANegativeResultDuringAMatchClosesTheGameWithTheEnginesError) {
  EngineRig rig;
  rig.into_match();
  // A negative frame result carries no text. The launcher asks the engine for "error" and puts the
  // answer in the status line.
  rig.stub->answers["error"] = "the match step failed";
  rig.stub->frame_results = {-1};
  rig.frames(1);
  EXPECT_FALSE(rig.app->game->engine_running);
  EXPECT_FALSE(rig.app->game->in_game);
  EXPECT_EQ(rig.status(), "The game stopped: the match step failed");
  EXPECT_EQ(count_calls(*rig.stub, "stop"), 1u);
  EXPECT_FALSE(rig.app->game->game_page->is_visible());
  EXPECT_TRUE(rig.app->shell_grid->is_visible());
  EXPECT_EQ(rig.app->page_index, 0);
  // The rig still calls drive_frame here, so driving a frame after the close must be harmless and
  // must not reach the engine.
  rig.frames(2);  // no frames after the close
  EXPECT_EQ(count_calls(*rig.stub, "frame"), 2u);  // the lobby frame and the failing one
}

TEST(EngineFrames, TheHudAndOnlineStateAreReadOnEverySixthFrameOnly) {
  EngineRig rig;
  rig.into_match();
  // into_match already used frame 1. Eleven more reach frame 12, and the multiples of six up to
  // there are 6 and 12, hence two reads. In this signed-out solo match the online state is not
  // queried at all.
  rig.frames(11);  // frames 2..12 of the run: hud at 6 and 12
  EXPECT_EQ(count_calls(*rig.stub, "query hud"), 2u);
  EXPECT_EQ(count_calls(*rig.stub, "query online"), 0u);
}

TEST(EngineFrames, OnARobloxBuildViewClosesTheGameAndTheInputIsPassedAsRead) {
  EngineRig rig;
  rig.stub->frame_results = {1};
  Build roblox;
  roblox.id = "roblox-2016";
  roblox.game_kind = 1;
  // The build has to be in the list before play, where its game_kind of 1 makes the launcher treat
  // it as Roblox.
  rig.app->state.builds.push_back(roblox);
  rig.play("roblox-2016");
  ASSERT_TRUE(rig.app->game->roblox_running);
  EXPECT_EQ(rig.app->game->loading_text->text, "Loading Roblox roblox-2016");
  GamepadReading stick;
  stick.left_x = 1.0;
  rig.pad = stick;
  // Six frames are enough to reach the point where a match would read its HUD, so the zero query
  // count below means something.
  rig.frames(6);
  EXPECT_EQ(rig.stub->frame_inputs.back()[0], 1.0f);  // not zeroed outside a match
  EXPECT_FALSE(rig.app->game->lobby_screen->is_visible());
  EXPECT_FALSE(rig.app->game->loading_panel->is_visible());
  EXPECT_EQ(count_calls(*rig.stub, "query hud") + count_calls(*rig.stub, "query online"), 0u);
  rig.pad->buttons = gamepad_buttons::view;
  rig.frames(1);
  EXPECT_FALSE(rig.app->game->engine_running);
  EXPECT_EQ(count_calls(*rig.stub, "frame"), 6u);  // the View frame never reached the engine
  EXPECT_EQ(rig.status(), "The game closed.");
}

TEST(EngineFrames, ClosingTheLauncherStopsARunningEngine) {
  EngineRig rig;
  rig.play();
  rig.frames(1);
  // Destroys the App, so rig.app dangles from here on and must not be used. The stub stays
  // readable because the rig's own dlopen handle keeps the library loaded.
  rig.launched->app.reset();
  EXPECT_EQ(rig.stub->calls.back(), "stop");
}

TEST(EngineQueries, AnswersOf4096And10000BytesComeBackWhole) {
  // The lengths sit on either side of the first buffer's limit. An answer needs one byte more than
  // its length: 4095 fits in 4096, while 4096 needs 4097 and so a second query.
  for (std::size_t length : {std::size_t(4095), std::size_t(4096), std::size_t(10000)}) {
    EngineRig rig;
    std::string answer(length, 'x');
    answer.front() = '{';
    // A distinct last character makes an answer cut short by one byte differ from the original in
    // content as well as length.
    answer.back() = '}';
    rig.stub->answers["hud"] = answer;
    rig.play();
    rig.stub->query_capacities.clear();  // the start's own query
    EXPECT_EQ(rig.app->game->query_engine("hud"), answer) << length;
    if (length < 4096) {
      EXPECT_EQ(rig.stub->query_capacities, (std::vector<std::uint32_t>{4096}));
    } else {
      // The retry asks for exactly the length plus one, such as 10001 for 10000 bytes, so two
      // queries are enough for an answer of this size.
      EXPECT_EQ(rig.stub->query_capacities, (std::vector<std::uint32_t>{4096, std::uint32_t(length + 1)}));
    }
  }
}

TEST(EngineQueries, WithoutAnEngineQueriesAreEmptyAndCommandsRefused) {
  // Entry points with nothing bound, as when no engine is loaded. Both free functions must cope
  // without calling through them.
  EngineEntryPoints none;
  EXPECT_EQ(query_engine(none, "error"), "");
  EXPECT_EQ(send_engine_command(none, R"({"cmd":"leave"})"), "the game is not running");
}

TEST(EngineQueries, ARefusalWithoutAReasonGetsTheGenericText) {
  EngineRig rig;
  rig.play();
  // Refusals are keyed by the "cmd" value of the JSON sent. "leave" has no entry, so the stub
  // accepts it.
  rig.stub->refusals["solo"] = "";
  rig.stub->refusals["online"] = "unknown command online";
  EXPECT_EQ(rig.app->game->send_engine_command(R"({"cmd":"solo"})"), "the engine refused the command");
  EXPECT_EQ(rig.app->game->send_engine_command(R"({"cmd":"online"})"), "unknown command online");
  EXPECT_EQ(rig.app->game->send_engine_command(R"({"cmd":"leave"})"), "");
}

TEST(EngineResize, ResizingForwardsDevicePixelsOnlyWhileTheEngineRuns) {
  EngineRig rig;
  rig.launched->window.resize({1280, 720});
  rig.launched->window.update_layout();
  EXPECT_TRUE(rig.stub->calls.empty());
  rig.play();
  rig.launched->window.resize({1600, 900});
  rig.launched->window.update_layout();
  EXPECT_EQ(rig.stub->calls.back(), "resize 1600x900");
  EXPECT_EQ(panel_pixels(0.4, 1.0), 1u);
  // 640.9 * 1.5 is 961.35, which gives 961 whole pixels. The cases around it show the floor of one
  // pixel: 0.4 would otherwise become 0, and NaN has no defined conversion to an integer, so it
  // must be caught before the cast.
  EXPECT_EQ(panel_pixels(640.9, 1.5), 961u);
  EXPECT_EQ(panel_pixels(std::numeric_limits<double>::quiet_NaN(), 1.0), 1u);
}

// A minimised launcher keeps the match running but draws next to nothing of it: the
// engine's frames go on, on a panel of one pixel, and it gets its size back when the
// window shows again.
TEST(EngineResize, AWindowOffTheScreenKeepsTheFramesAndShrinksTheEnginesPanel) {
  EngineRig rig;
  rig.launched->window.resize({1280, 720});
  rig.into_match();
  rig.frames(2);
  // Keeps only the frames and resizes recorded from an index onwards, in order. Queries and
  // commands are dropped so they cannot disturb the exact lists compared below.
  auto resizes_and_frames = [&](std::size_t from) {
    std::vector<std::string> seen;
    for (std::size_t i = from; i < rig.stub->calls.size(); ++i) {
      const std::string& call = rig.stub->calls[i];
      if (call == "frame" || call.rfind("resize ", 0) == 0) seen.push_back(call);
    }
    return seen;
  };
  std::size_t from = rig.stub->calls.size();
  rig.launched->window.set_shown_on_screen(false);
  rig.frames(3);
  // The order matters as much as the count: the resize comes ahead of the first frame, so no
  // hidden frame is drawn at full size, and it is sent once rather than on every frame.
  EXPECT_EQ(resizes_and_frames(from), (std::vector<std::string>{"resize 1x1", "frame", "frame", "frame"}));
  EXPECT_TRUE(rig.app->game->in_game);

  from = rig.stub->calls.size();
  rig.launched->window.set_shown_on_screen(true);
  rig.frames(2);
  EXPECT_EQ(resizes_and_frames(from), (std::vector<std::string>{"resize 1280x720", "frame", "frame"}));

  // A game started while the window is away starts small too, and a later one starts
  // at the panel's size again.
  rig.app->game->close_game();
  rig.launched->window.set_shown_on_screen(false);
  rig.play();
  // Taken after play, so the 1x1 resize seen next was sent while driving the first frame, just
  // before the engine's own frame call.
  from = rig.stub->calls.size();
  rig.frames(1);
  EXPECT_EQ(resizes_and_frames(from), (std::vector<std::string>{"resize 1x1", "frame"}));
  rig.app->game->close_game();
  rig.launched->window.set_shown_on_screen(true);
  rig.play();
  from = rig.stub->calls.size();
  rig.frames(1);
  // No resize is pending by the first frame, so the 1x1 of the previous game has not carried over
  // into this one.
  EXPECT_EQ(resizes_and_frames(from), (std::vector<std::string>{"frame"}));
}

TEST(EngineGamepad, AReadingBecomesTheTwentyOneValuesInTheEnginesOrder) {
  namespace b = gamepad_buttons;
  GamepadReading reading;
  reading.left_x = 0.25;
  reading.left_y = 0.75;
  reading.right_x = -1.0;
  reading.right_y = -0.5;
  reading.left_trigger = 0.5;
  reading.right_trigger = 1.0;
  reading.buttons = b::dpad_down | b::view | b::right_thumbstick | b::y;
  HostFrameInput input = frame_input_from(reading);
  // Only the vertical axes change sign: 0.75 becomes -0.75 and -0.5 becomes 0.5. Exact comparison
  // works because these values are all exact in a float.
  EXPECT_EQ(input.axes, (std::array<float, 4>{0.25f, -0.75f, -1.0f, 0.5f}));
  std::array<float, 17> expected{};
  expected[3] = 1;     // Y
  // Slots 6 and 7 carry how far each trigger is pulled, not just pressed or released, and come
  // from their own fields. That is why the flag table below skips from 5 to 8.
  expected[6] = 0.5f;  // left trigger
  expected[7] = 1;     // right trigger
  expected[8] = 1;     // View
  expected[11] = 1;    // right stick
  expected[13] = 1;    // D-pad down
  EXPECT_EQ(input.buttons, expected);

  const std::pair<std::uint32_t, int> order[] = {
      {b::a, 0}, {b::b, 1}, {b::x, 2}, {b::y, 3}, {b::left_shoulder, 4}, {b::right_shoulder, 5}, {b::view, 8},
      {b::menu, 9}, {b::left_thumbstick, 10}, {b::right_thumbstick, 11}, {b::dpad_up, 12}, {b::dpad_down, 13},
      {b::dpad_left, 14}, {b::dpad_right, 15}};
  for (auto [flag, slot] : order) {
    GamepadReading one;
    one.buttons = flag;
    auto pressed = frame_input_from(one).buttons;
    // The count catches a flag that sets more than one slot, and the next check catches one that
    // sets the wrong slot.
    EXPECT_EQ(std::count(pressed.begin(), pressed.end(), 1.0f), 1) << slot;
    EXPECT_EQ(pressed[static_cast<std::size_t>(slot)], 1.0f) << slot;
  }
  GamepadReading all;
  // Sets every bit, including those that belong to no button. Slot 16 must still be zero, as no
  // flag feeds it.
  all.buttons = ~0u;
  EXPECT_EQ(frame_input_from(all).buttons[16], 0.0f);
}

}  // namespace
}  // namespace tavorin::launcher
