/*
 * Checks what an engine start goes through and what follows it: settings are read from JSON and
 * clamped, the player's name is cleaned, the renderer is made from a height map, the streaming
 * world is set up on it, and a resize reaches the renderer with the next frame. Most tests call
 * one of these steps directly, often over a table of inputs and results. The Start tests run
 * engine_start as a whole on a sample build in a folder of their own. The engine slot and the
 * custom cosmetics outlive a single call, so tests that fill them have to empty them again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include <sys/stat.h>

#include "characters/custom_cosmetics.hpp"
#include "common/input.hpp"
#include "core/facade.hpp"
#include "core/frame.hpp"
#include "core/start.hpp"
#include "fixtures/build_writer.hpp"
#include "fixtures/height_map.hpp"
#include "fixtures/match_state.hpp"
#include "gpu/panel.h"
#include "render/renderer.hpp"
#include "test_folder.hpp"
#include "test_panel.hpp"

using namespace tavorin;
using namespace tavorin::core;

namespace {

using tavorin::testing::test_panel;

// Valid JSON of another type, cut-off JSON and plain text all end in the same defaults;
// read_settings returns settings in each case and has no error to hand back.
TEST(Settings, AnythingButAnObjectGivesTheDefaults) {
  for (const char* text : {"", "{}", "null", "[1,2]", "not json", "{\"name\":", "\"Ann\"", "42"}) {
    EngineSettings s = read_settings(text);
    EXPECT_EQ(s.name, "Player") << text;
    EXPECT_EQ(s.sensitivity, 1.0f) << text;
    EXPECT_FALSE(s.invert_y) << text;
    EXPECT_EQ(s.view_distance, 60000.0f) << text;
  }
}

// A value of the wrong type counts as absent: 1 is not taken for true, nor "2" for a number. A
// whole number such as 2 is fine where a float is kept.
TEST(Settings, ReadsEachKeyOnlyWithItsType) {
  EXPECT_EQ(read_settings(R"({"name":"Ann"})").name, "Ann");
  EXPECT_EQ(read_settings(R"({"name":7})").name, "Player");
  EXPECT_TRUE(read_settings(R"({"invert_y":true})").invert_y);
  EXPECT_FALSE(read_settings(R"({"invert_y":"true"})").invert_y);
  EXPECT_FALSE(read_settings(R"({"invert_y":1})").invert_y);
  EXPECT_EQ(read_settings(R"({"sensitivity":2})").sensitivity, 2.0f);
  EXPECT_EQ(read_settings(R"({"sensitivity":"2"})").sensitivity, 1.0f);
  EXPECT_EQ(read_settings(R"({"view_distance":12345.5})").view_distance, 12345.5f);
  // Above the f32 range the value turns infinite, and the settings rules clamp it.
  EXPECT_TRUE(std::isinf(read_settings(R"({"sensitivity":1e39})").sensitivity));
  // Beyond even the double range only that key falls back; the others are read.
  EngineSettings beyond = read_settings(R"({"name":"Ann","view_distance":1e999,"sensitivity":-1e400,"invert_y":true})");
  // invert_y stands after both numbers that are out of range, so reading it as true shows that
  // they did not end the reading of the document.
  EXPECT_EQ(beyond.name, "Ann");
  EXPECT_TRUE(beyond.invert_y);
  EXPECT_EQ(beyond.view_distance, 60000.0f);
  EXPECT_EQ(beyond.sensitivity, 1.0f);
  // Each number is judged by its value, not its spelling: a long run of digits may be
  // tiny, and a negative exponent may leave it beyond the range.
  const std::string tiny = "0." + std::string(330, '0') + "1";
  // A 1 with 399 zeros times 1e-5 is 1e394, far above the largest double of about 1.8e308. The
  // tiny number is 1e-331, below the smallest double above zero, so it reads as 0 and not as the
  // default 1.
  const std::string huge = "1" + std::string(399, '0') + "e-5";
  // Most rows pair a number beyond the range with one that can be read, so a fallback that spread
  // to the other key would show. -0.0f equals 0.0f in the comparison, so that row holds for a zero
  // of either sign.
  const struct {
    std::string document;
    float sensitivity;
    float view_distance;
  } rows[] = {
      {R"({"name":"Ann","view_distance":1e999,"sensitivity":)" + tiny + "}", 0.0f, 60000.0f},
      {R"({"name":"Ann","view_distance":-1e999,"sensitivity":-)" + tiny + "}", -0.0f, 60000.0f},
      {R"({"name":"Ann","view_distance":)" + huge + R"(,"sensitivity":2})", 2.0f, 60000.0f},
      {R"({"name":"Ann","view_distance":30000,"sensitivity":-)" + huge + "}", 1.0f, 30000.0f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.document);
    const EngineSettings read = read_settings(row.document);
    EXPECT_EQ(read.name, "Ann") << "the document is read";
    EXPECT_EQ(read.sensitivity, row.sensitivity);
    EXPECT_EQ(read.view_distance, row.view_distance);
  }
}

// Reading keeps the number as given, and streaming_radius then brings it into 10000 to 80000. So 5
// becomes 10000 and 1e9 becomes 80000, while 1e39 is infinite as a float and still ends at 80000.
// Without the key the default 60000 passes unchanged.
TEST(Settings, ViewDistanceBecomesAClampedRadius) {
  const struct {
    const char* document;
    float radius;
  } table[] = {
      {R"({"view_distance":5})", 10000},
      {R"({"view_distance":1e9})", 80000},
      {R"({"view_distance":1e39})", 80000},
      {R"({"view_distance":-1e39})", 10000},
      {R"({"view_distance":30000})", 30000},
      {R"({})", 60000},
  };
  for (const auto& row : table) {
    EXPECT_EQ(streaming_radius(read_settings(row.document).view_distance), row.radius)
        << row.document;
  }
}

// Characters that cannot be seen are dropped and the rest is cut to 24 characters. Spaces around a
// visible name stay, but a name with nothing visible left becomes "Player".
TEST(PlayerName, IsCleaned) {
  // One character of four UTF-8 bytes. The limit counts characters, not bytes: 25 of these, 100
  // bytes, are cut to 24, which is 96 bytes, and none is split.
  const std::string emoji = "\xF0\x9F\x98\x80";
  std::string emoji24, emoji25;
  for (int i = 0; i < 24; ++i) emoji24 += emoji;
  emoji25 = emoji24 + emoji;
  // Some literals below are in pieces because a hex escape takes in every hex digit after it:
  // "\x7F" followed directly by c would be read as the single escape \x7Fc.
  const struct {
    std::string in, out;
  } table[] = {
      {"\x07\x07", "Player"},
      {"   ", "Player"},
      {"", "Player"},
      {"\xE3\x80\x80\xC2\xA0", "Player"},  // ideographic and no-break spaces
      {"  abc  ", "  abc  "},
      {std::string(30, 'a'), std::string(24, 'a')},
      {emoji25, emoji24},
      {"a\tb\x7F" "c\xC2\x85" "d", "abcd"},  // tab, DEL and a C1 control dropped
      {"\x01\x02 Zed", " Zed"},
      // A right-to-left override, a byte-order mark and a line separator dropped too.
      {"\xE2\x80\xAE" "Ana\xEF\xBB\xBF" "Bo\xE2\x80\xA8", "AnaBo"},
      {"\xE2\x80\x8B\xE2\x81\xA0", "Player"},  // nothing but zero-width characters
  };
  for (const auto& row : table) EXPECT_EQ(clean_player_name(row.in), row.out) << row.in;
}

// The same sensitivity is clamped twice with different lower bounds: the renderer keeps 0.05 to 5,
// the input 0.1 to 5. So 0.01 becomes 0.05 in one and 0.1 in the other, and 10 becomes 5 in both.
TEST(InputSettings, ClampAndReplaceNonFiniteValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float sensitivity, renderer_expected, input_expected;
  } table[] = {
      {10, 5, 5},
      {0.01f, 0.05f, 0.1f},
      {inf, 1.0f /* unchanged */, 1.0f},
      {2, 2, 2},
  };
  for (const auto& row : table) {
    // Both are new for each row, so the infinite value is seen to leave the default 1 and not a
    // result of the row before.
    render::Renderer renderer;
    InputState input;
    render::set_look_sensitivity(renderer, row.sensitivity);
    apply_input_settings(input, row.sensitivity, true, 0.15f);
    EXPECT_EQ(renderer.look_sensitivity, row.renderer_expected) << row.sensitivity;
    EXPECT_EQ(input.look_sensitivity, row.input_expected) << row.sensitivity;
    EXPECT_TRUE(input.invert_y);
  }
  InputState input;
  // A dead zone that is not a number ends as 0.15, while a finite one that is too large is cut to
  // the upper bound: 2 becomes 0.9.
  apply_input_settings(input, 1, false, std::nanf(""));
  EXPECT_EQ(input.stick_dead_zone, 0.15f);
  apply_input_settings(input, 1, false, 2);
  EXPECT_EQ(input.stick_dead_zone, 0.9f);
}

// Two resets of different reach. clear_input drops keys, key events, pointer look and aim but
// keeps the settings and input_held; leave_reset drops the pending host input too, yet a key that
// is held down stays held.
TEST(InputState, ClearKeepsSettingsAndHold) {
  InputState input;
  apply_input_settings(input, 3, true, 0.2f);
  set_frame_input(input, {1, 2, 3, 4}, std::vector<float>(17, 1));
  input.held_keys.insert("KeyW");
  input.key_events.push_back("Space");
  input.pointer_look = {1, 1};
  input.input_held = true;
  input.aim_held = true;
  clear_input(input);
  EXPECT_FALSE(input.pending_host_input);
  EXPECT_TRUE(input.held_keys.empty());
  EXPECT_TRUE(input.key_events.empty());
  EXPECT_EQ(input.pointer_look[0], 0);
  EXPECT_FALSE(input.aim_held);
  EXPECT_TRUE(input.input_held);
  EXPECT_EQ(input.look_sensitivity, 3);
  EXPECT_TRUE(input.invert_y);

  // The clear above emptied the input, so the host input and the key are put in again for
  // leave_reset.
  set_frame_input(input, {1, 2, 3, 4}, {});
  input.held_keys.insert("KeyW");
  leave_reset(input);
  EXPECT_FALSE(input.pending_host_input);
  EXPECT_EQ(input.held_keys.count("KeyW"), 1u);
}

// Both resets must leave the gamepad equal to a new GamepadState. The comparison takes the state
// as a whole, so a leftover in b_hold or previous fails it as well.
TEST(InputState, ClearAndLeaveZeroTheGamepadState) {
  for (void (*reset)(InputState&) : {&clear_input, &leave_reset}) {
    InputState input;
    input.gamepad.initialised = 1;
    input.gamepad.sprint = 1;
    input.gamepad.b_hold = {1, 0.2f};
    input.gamepad.previous[4] = 1;
    reset(input);
    EXPECT_EQ(input.gamepad, GamepadState{});
  }
}

// The refused calls lie just under the limits, 63.9 of 64 MB and 999 of 1000 units, and share one
// error text. The accepted call comes last, and the checks after it read the streamer which that
// call put on the renderer.
TEST(SetUpWorld, RefusesASmallBudgetOrRadius) {
  auto bytes = fixtures::height_map_file(fixtures::island_height_map(4, 100));
  auto gpu = render::create_gpu(test_panel(), 640, 480, bytes);
  ASSERT_TRUE(gpu) << gpu.error();
  // The loader works on an empty PakSet, so nothing checked below comes out of a package.
  auto loader = archive::start_package_loader(std::make_shared<archive::PakSet>(), "1.8.1", 0).value();
  const char* text = "the budget must be at least 64 MB and the radius at least 1000 units";
  EXPECT_EQ(set_up_world(gpu->first, loader, 63.9, 5000).error(), text);
  EXPECT_EQ(set_up_world(gpu->first, loader, 1024, 999).error(), text);
  // Any ordered comparison with NaN is false, so a check written as "budget < 64" would let this
  // one through.
  EXPECT_EQ(set_up_world(gpu->first, loader, std::nan(""), 5000).error(), text);
  ASSERT_TRUE(set_up_world(gpu->first, loader, 1024, 60000));
  auto renderer = gpu->first.borrow();
  ASSERT_TRUE(renderer->streamer);
  auto streamer = renderer->streamer->borrow();
  // A megabyte is 1048576 bytes here: 1024 of them make 1073741824.
  EXPECT_EQ(streamer->state.budget_bytes, 1073741824u);
  EXPECT_EQ(streamer->state.radius, 60000);
  EXPECT_TRUE(streamer->state.lobby);
  EXPECT_EQ(streamer->state.character_assets.lobby_pose_codes, (std::set<uint8_t>{0, 5, 11}));
  // The 35 world levels, then the lobby map placed where the lobby stands.
  ASSERT_EQ(streamer->state.map_levels.size(), 36u);
  // The world levels take places 0 to 34, so the lobby map at 35 also pins the order of the list.
  EXPECT_EQ(streamer->state.map_levels[35].path, "/game/maps/ui/frontend_lobby_halloween");
  EXPECT_EQ(streamer->state.level_placements.at("/game/maps/ui/frontend_lobby_halloween").translation()[1], 300000);
  ASSERT_EQ(streamer->state.meshes.size(), 4u);
  EXPECT_EQ(streamer->state.meshes[2].path, "/game/ui/foundation/lobby/meshes/sm_lobby_character_pad");
  // These two expectations are worked out from the device in use: block compression only where it
  // has the feature, and a texture edge of at most 4096 or the device's own limit if that is
  // smaller.
  EXPECT_TRUE(streamer->state.bc_textures == renderer->device.features().has(gpu::FeatureName::TextureCompressionBC));
  EXPECT_EQ(streamer->state.max_texture_edge,
            std::min<uint64_t>(renderer->device.limits().max_texture_dimension_2d, 4096));
}

// The map is 700 high but for column 0 at -250 and column 1, which has no height. The sea level
// comes out as the lowest height, -250, and the camera 1500 above the 700. Its y of 2450 is half
// of 49 steps of 100; its x of 450 is 4500 less than half of 99 steps.
TEST(CreateGpu, PlacesTheCameraAboveTheMap) {
  fixtures::HeightMapSpec spec;
  spec.columns = 100;
  spec.rows = 50;
  spec.step = 100;
  spec.height = [](uint32_t c, uint32_t) -> std::optional<int16_t> {
    if (c == 0) return int16_t(-250);
    if (c == 1) return std::nullopt;
    return int16_t(700);
  };
  auto bytes = fixtures::height_map_file(spec);
  // A panel of 0 x 0 is accepted and drawn as 1 x 1, as the width and height below show.
  auto gpu = render::create_gpu(test_panel(), 0, 0, bytes);
  ASSERT_TRUE(gpu) << gpu.error();
  auto r = gpu->first.borrow();
  EXPECT_EQ(r->sea_level, -250);
  EXPECT_FLOAT_EQ(r->camera.x, 450);
  EXPECT_FLOAT_EQ(r->camera.y, 2450);
  EXPECT_FLOAT_EQ(r->camera.z, 700 + 1500);
  EXPECT_EQ(r->camera.pitch, -20);
  EXPECT_EQ(r->width(), 1u);
  EXPECT_EQ(r->height(), 1u);
}

TEST(CreateGpu, UsesTheGraphicsLayerInUse) {
  auto bytes = fixtures::height_map_file(fixtures::island_height_map(4, 100));
  auto gpu = render::create_gpu(test_panel(), 300, 200, bytes);
  ASSERT_TRUE(gpu) << gpu.error();
  auto r = gpu->first.borrow();
  EXPECT_EQ(r->backend_name, "headless");
  EXPECT_EQ(r->adapter_label, "headless adapter (Cpu)");
  EXPECT_EQ(r->device.label(), "tavorin-web");
  EXPECT_EQ(r->surface_config.width, 300u);
  EXPECT_EQ(r->surface_config.height, 200u);

  // Only the first field is wrong and the version is right, so the refusal rests on that field.
  tavorin_gpu_panel not_a_panel = {0x12345678u, TAVORIN_GPU_PANEL_VERSION};
  auto refused = render::create_gpu(&not_a_panel, 300, 200, bytes);
  ASSERT_FALSE(refused);
  // rfind from position 0 asks whether the text starts this way; the reason after the colon is
  // left open.
  EXPECT_EQ(refused.error().rfind("the display surface could not be made: ", 0), 0u) << refused.error();
}

// Three bytes cannot hold even the four letters of THM1. The error has to start with the file's
// name, since the caller passed only bytes.
TEST(CreateGpu, NamesTheHeightMapInItsError) {
  std::vector<uint8_t> bytes = {'T', 'H', 'M'};
  auto gpu = render::create_gpu(test_panel(), 1, 1, bytes);
  ASSERT_FALSE(gpu);
  EXPECT_EQ(gpu.error(), "heights-1.8.1.bin: not a height map (no THM1 header)");
}

// Gives each test a build folder with the sample archives but no height map, so a test puts its
// own in place or leaves it out. start() hands the engine back without storing it in the slot.
class Start : public ::testing::Test {
 protected:
  tavorin::testing::TestFolder build;

  void SetUp() override { fixtures::write_sample_build_archives(build.path()); }
  // Runs after a failed assertion too, so neither an engine nor custom cosmetics reach the next
  // test.
  void TearDown() override {
    take_engine();
    characters::clear_custom_cosmetics();
  }
  Result<Engine> start() { return engine_start(test_panel(), 64, 48, build.path().string(), "{}"); }
};

TEST_F(Start, AHeightMapThatCannotBeReadIsReportedAsSuch) {
  // Something in the height map's place that is no file: its own failure, not the
  // fallback's, and the file is not called missing. A FIFO without a writer would
  // block an ordinary open for ever, and /dev/zero would never end.
  const std::filesystem::path map = build.path() / "heights-1.8.1.bin";
  const std::string folder = "\"" + build.path().string() + "\"";
  // Each row makes its obstacle only when the loop gets to it, since all of them use the same
  // path. The ASSERT_EQ in the FIFO row leaves just its lambda, which must return void for that.
  const struct {
    const char* what;
    std::function<void()> make;
    const char* failure;
  } rows[] = {
      {"a folder", [&] { std::filesystem::create_directory(map); }, "Is a directory"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(map.c_str(), 0600), 0); }, "not a regular file"},
      {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", map); }, "not a regular file"},
      {"a link to itself", [&] { std::filesystem::create_symlink(map, map); }, "Too many levels of symbolic links"},
      {"a link to nothing", [&] { std::filesystem::create_symlink(build.path() / "gone.bin", map); },
       "No such file or directory"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    row.make();
    auto engine = start();
    ASSERT_FALSE(engine);
    // The text names the folder looked in.
    EXPECT_EQ(engine.error(), "heights-1.8.1.bin cannot be read in the build " + folder + " (" + row.failure +
                                  "); download the build again");
    // Frees the path for the next row. For a link this removes the link itself and not what it
    // points to, so /dev/zero is untouched.
    std::filesystem::remove(map);
  }
  // With nothing at the path the text says "is missing", although the system's reason is the same
  // as for the link to nothing.
  auto missing = start();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "heights-1.8.1.bin is missing from the build " + folder +
                                 " (No such file or directory); download the build again");
}

TEST_F(Start, AFailedStartKeepsTheRunningEnginesCustomCosmetics) {
  // The build has no custom-cosmetics.json, so mounting empties the store; the height map
  // then fails to parse, after mounting. The store must be as it was.
  characters::install_custom_cosmetics(fixtures::custom_outfit_catalog(2));
  // The four letters alone, with nothing after them, are also reported as having no header.
  build.write("heights-1.8.1.bin", {'T', 'H', 'M', '1'});
  auto engine = start();
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(), "heights-1.8.1.bin: not a height map (no THM1 header)");
  EXPECT_EQ(characters::custom_cosmetics().outfits.size(), 2u);

  // A good height map replaces the bad one in the same folder, so the second start differs from
  // the first in that file alone.
  build.write("heights-1.8.1.bin", fixtures::height_map_file(fixtures::island_height_map(8, 100)));
  auto started = start();
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(characters::custom_cosmetics().outfits.empty()) << "a start that succeeds installs its own";
}

TEST(Resize, KeepsAtLeastOnePixelAndTheFramePassesItOn) {
  resize_engine(0, 0);  // without an engine: nothing
  // An engine without graphics or archives: resizing and the frame step need neither.
  Engine engine;
  engine.renderer = Shared<render::Renderer>::make();
  engine.input = Shared<InputState>::make();
  // Kept before the engine is moved into the slot, so the loop can read the size that a frame
  // passes to the renderer.
  auto renderer = engine.renderer;
  store_engine(std::move(engine));
  // Past what an 8K display shows (7680 x 4320, either way up) each side is cut to the
  // bound, and the cut is told once for each size it keeps.
  const std::string cut = "tavorin engine: a panel of ";
  const std::string bound = " pixels is larger than a display shows (7680 x 4320 either way up); drawing ";
  // The bound turns with the panel: 4321 x 7681 is taller than wide and becomes 4320 x 7680. A
  // side that fits stays as it is, so 100000 x 7 becomes 7680 x 7. The order of the rows matters,
  // because the second oversized row is silent only while the size kept is that of the row before.
  const struct {
    uint32_t width, height, stored_width, stored_height;
    std::string told;
  } table[] = {
      {0, 0, 1, 1, ""},
      {800, 0, 800, 1, ""},
      {1920, 1080, 1920, 1080, ""},
      {7680, 4320, 7680, 4320, ""},
      {4320, 7680, 4320, 7680, ""},
      {16384, 16384, 7680, 4320, cut + "16384 x 16384" + bound + "7680 x 4320\n"},
      {4294967295, 4294967295, 7680, 4320, ""},  // the same size kept: nothing more is told
      {4321, 7681, 4320, 7680, cut + "4321 x 7681" + bound + "4320 x 7680\n"},
      {100000, 7, 7680, 7, cut + "100000 x 7" + bound + "7680 x 7\n"},
      {1280, 720, 1280, 720, ""},
  };
  for (const auto& row : table) {
    ::testing::internal::CaptureStderr();
    // Only the resize runs while stderr is captured, so the text compared is its own and nothing
    // from the frame step mixes in.
    resize_engine(row.width, row.height);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.told) << row.width << " x " << row.height;
    {
      // The braces end this borrow of the slot before engine_frame works on the same engine.
      auto slot = engine_slot().borrow();
      EXPECT_EQ((*slot)->width, row.stored_width);
      EXPECT_EQ((*slot)->height, row.stored_height);
    }
    // The resize stores the size in the engine only; the renderer gets it in this frame, so its
    // width and height are checked afterwards.
    ASSERT_EQ(engine_frame(0.016, {}, {}), 0);
    EXPECT_EQ(renderer.borrow()->width(), row.stored_width);
    EXPECT_EQ(renderer.borrow()->height(), row.stored_height);
  }
  // No fixture cleans up here, so the test empties the slot itself.
  take_engine();
}

}  // namespace
