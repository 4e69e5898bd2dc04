// The demo host: writes a synthetic build folder, loads the engine library by file
// name, starts it on that build and drives frames at 60 Hz in real time with a scripted
// gamepad: the lobby until its streaming settles (through the engine's four archive
// readers), a flight of the free camera, then the lobby again. Once a second it prints
// what the launcher would read (the frame result and the streaming figures of "stats"),
// and the text of each file that could not be read once, when the engine first reports
// it; it fails when the lobby has not settled in time. With a back end that draws, it writes
// what the engine presented in the settled lobby and just after the lobby was switched
// off, once the golden level's meshes in front of the free camera are resident, as
// frames/lobby.png and frames/island.png beside the program, and the lobby once more
// two seconds after the first, as frames/lobby-later.png, where its figures moved on. Then it plays a solo match
// against 49 bots (seed 7): from the bus to the ground, a wall and a few swings, "win"
// after a minute of the match, and "leave" back to the lobby, printing a summary of
// "hud" once a second and writing frames/bus.png, skydive.png, ground.png and storm.png,
// the last with the player set down in the storm facing its wall (it fails when the
// player is not in the storm then, or, drawn, when the picture does not differ from
// ground.png where the storm's tint lies).
// Then it stops the engine. On a back end that draws, only the frames kept as pictures
// are drawn at the window's size; the others are drawn small, through the same resize a
// host makes. With --unpaced (as its test runs it) the frames follow each other at once
// instead of at a display's pace; the engine still steps 1/60 s a frame.
// Like the launcher, it reaches the engine only through the six exported functions.

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <cmath>
#include <optional>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/build_writer.hpp"
#include "fixtures/gamepad_script.hpp"
#include "fixtures/golden_build.hpp"
#include "fixtures/height_map.hpp"
#include "fixtures/lobby_writer.hpp"
#include "frame-png/frame_png.hpp"
#include "gpu/panel.h"

namespace {

struct Engine {
  uint32_t (*start)(void*, uint32_t, uint32_t, const char*, const char*, char*, uint32_t);
  int32_t (*frame)(double, const float*, const float*);
  void (*resize)(uint32_t, uint32_t);
  uint32_t (*query)(const char*, char*, uint32_t);
  uint32_t (*command)(const char*, char*, uint32_t);
  void (*stop)();
};

template <class F>
bool bind(void* library, F& fn, const char* name) {
  fn = reinterpret_cast<F>(dlsym(library, name));
  return fn != nullptr;
}

std::string ask(const Engine& engine, const char* key) {
  std::vector<char> buffer(256);
  uint32_t length = engine.query(key, buffer.data(), uint32_t(buffer.size()));
  if (length >= buffer.size()) {
    buffer.resize(length + 1);
    engine.query(key, buffer.data(), uint32_t(buffer.size()));
  }
  return buffer.data();
}

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The island's height grid, which the online match's script also stands its actors on.
tavorin::fixtures::HeightMapSpec demo_island() { return tavorin::fixtures::island_height_map(257, 500); }

// The synthetic build: the island's height map and its archives. Returns what the
// archives hold.
tavorin::fixtures::IslandManifest write_build(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  write_file(folder / "heights-1.8.1.bin", tavorin::fixtures::height_map_file(demo_island()));
  return tavorin::fixtures::write_sample_build_archives(folder);
}

// The value at `path` (object keys, outermost first) of a JSON object text, written back
// as compact JSON ("null", "0", "\"headless\"", "[...]"); "?" when the text is no object
// or lacks it.
std::string json_at(const std::string& json, std::initializer_list<const char*> path) {
  const nlohmann::json document = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  const nlohmann::json* at = &document;
  for (const char* key : path) {
    if (!at->is_object()) return "?";
    auto found = at->find(key);
    if (found == at->end()) return "?";
    at = &*found;
  }
  return at->dump();
}

// A top-level `key`, or else one of the "world" object (where "stats" keeps the
// streaming figures).
std::string json_field(const std::string& json, const char* key) {
  std::string value = json_at(json, {key});
  return value != "?" ? value : json_at(json, {"world", key});
}

// Writes what the panel holds as a PNG file and says where; false on a failure to write.
bool write_screenshot(const tavorin_gpu_panel& panel, const std::vector<uint8_t>& image,
                      const std::filesystem::path& png) {
  if (panel.presented_frames == 0 || panel.pixel_bytes == 0) {
    std::printf("demo: the engine presented nothing, so there is no picture for %s\n", png.c_str());
    return true;
  }
  if (auto written = tavorin::tools::write_png(png.string(), panel.width, panel.height,
                                               std::span(image.data(), panel.pixel_bytes));
      !written) {
    std::fprintf(stderr, "demo: %s\n", written.error().c_str());
    return false;
  }
  std::printf("demo: wrote %s (%u x %u, %llu frames presented)\n", png.c_str(), panel.width, panel.height,
              (unsigned long long)panel.presented_frames);
  return true;
}

// A drawable size in pixels.
struct Window {
  uint32_t width = 0, height = 0;
};

// What the frames between pictures are drawn at on a back end that draws.
constexpr Window between_pictures{16, 9};

using tavorin::fixtures::GamepadScript;
using tavorin::fixtures::Pad;
using tavorin::fixtures::Stick;

// One part of the demo: an optional command sent first, then scripted frames, then
// optionally a screenshot of the panel under that file name.
struct Scene {
  const char* name;
  const char* command;  // null: none
  GamepadScript pad;
  const char* screenshot = nullptr;
  // Before its frames, the player is set down in sight of the nearest bot.
  bool near_bot = false;
  // Before its frames, the player is set down in the storm, facing its wall.
  bool into_storm = false;
};

// Whether the golden level's meshes are resident, as far as the streaming figures of
// "stats" tell: its level streams with the lobby, within reach of the lobby camera, so
// once streaming has settled and nothing is in flight or waiting for the GPU every mesh
// it places is resident and drawn; at least as many meshes as it holds must be ready.
bool golden_row_resident(const std::string& stats) {
  auto figure = [&stats](const char* key) { return std::atoll(json_field(stats, key).c_str()); };
  return json_field(stats, "settled_ms") != "null" && json_field(stats, "in_flight") == "0" &&
         json_field(stats, "queued_jobs") == "0" &&
         figure("meshes_ready") >= (long long)tavorin::fixtures::golden_content().expected.size();
}

// The island from the start camera a few frames after the lobby is switched off, a
// flight of the free camera (turn, look up and climb, fly on with a sprint click, which
// the free camera does not heed), then the lobby until `seconds` of frames in all,
// counting the `lobby_seconds` spent in the lobby before it.
std::vector<Scene> demo_scenes(double seconds, double lobby_seconds) {
  std::vector<Scene> scenes;
  scenes.push_back({"island", R"({"cmd":"lobby","on":false})", GamepadScript(), "island.png"});
  scenes.back().pad.run(0.25);
  scenes.push_back({"turn", nullptr, GamepadScript()});
  scenes.back().pad.stick(Stick::right, 1, 0).run(0.5).stick(Stick::right, 0, 0).run(0.5);
  scenes.push_back({"climb", nullptr, GamepadScript()});
  scenes.back().pad.stick(Stick::right, 0, 1).run(0.15).stick(Stick::right, 0, 0).stick(Stick::left, 0, 1).run(2.85);
  scenes.push_back({"forward", nullptr, GamepadScript()});
  scenes.back().pad.stick(Stick::right, 0, -1).run(0.15).stick(Stick::right, 0, 0).stick(Stick::left, 0, 1).run(1.5);
  scenes.back().pad.click(Pad::left_stick).run(1.5).stick(Stick::left, 0, 0);
  double used = lobby_seconds;
  for (const auto& scene : scenes) used += double(scene.pad.frames().size()) / 60.0;
  scenes.push_back({"lobby", R"({"cmd":"lobby"})", GamepadScript()});
  scenes.back().pad.run(std::max(seconds - used, 0.0));
  return scenes;
}

// Runs the frames at the pace of a 60 Hz display: a frame that comes early waits for
// its time, one that comes late is sent at once. Unpaced, every frame is sent at once;
// the engine's clock still advances by each frame's step.
class Pacer {
 public:
  explicit Pacer(bool paced) : paced_(paced) {}

  void wait(double dt) {
    if (!paced_) return;
    next_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(dt));
    const auto now = std::chrono::steady_clock::now();
    if (next_ > now) {
      std::this_thread::sleep_until(next_);
    } else {
      next_ = now;  // behind: no catching up in a burst
    }
  }

 private:
  bool paced_;
  std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now();
};

// A wait for the engine, which gives up once `seconds` have passed both in frames (at
// 60 a second) and on the wall clock: streaming runs on threads of its own, so unpaced
// frames that come faster than a display's must not shorten the wait.
class Wait {
 public:
  Wait(double seconds, int frames) : seconds_(seconds), from_frame_(frames) {}

  bool over(int frames) const {
    return frames - from_frame_ >= int(seconds_ * 60) &&
           std::chrono::steady_clock::now() - from_ >= std::chrono::duration<double>(seconds_);
  }

 private:
  double seconds_;
  int from_frame_;
  std::chrono::steady_clock::time_point from_ = std::chrono::steady_clock::now();
};

// The load failures of "stats" that have been told so far: each is printed once, when
// it first appears, and the once-a-second lines only count them.
class ToldErrors {
 public:
  // Prints the errors of `stats` not told yet; how many there are in all.
  size_t tell_new(const std::string& stats) {
    const nlohmann::json document = nlohmann::json::parse(stats, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object() || !document.contains("world") || !document["world"].is_object()) return told_.size();
    const nlohmann::json& errors = document["world"]["errors"];
    if (!errors.is_array()) return told_.size();
    for (const nlohmann::json& error : errors) {
      if (!error.is_string()) continue;
      const std::string text = error.get<std::string>();
      if (std::find(told_.begin(), told_.end(), text) != told_.end()) continue;
      told_.push_back(text);
      const bool expected = text.find(damaged_texture_name()) != std::string::npos;
      std::printf("demo: a file could not be read%s: %s\n", expected ? " (the damaged sample texture, as expected)" : "",
                  text.c_str());
    }
    return told_.size();
  }

  // The name of the sample build's lobby texture whose archive entry is damaged on
  // purpose, as failure texts name its file.
  static std::string damaged_texture_name() {
    const std::string_view path = tavorin::fixtures::lobby_broken_texture;
    return std::string(path.substr(path.rfind('/') + 1));
  }

 private:
  std::vector<std::string> told_;
};

// The once-a-second line: the frame result and streaming's figures as "stats" gives
// them; the text of a load failure (which the loading line would show) is told once,
// when it first appears, and then only counted.
void print_second(const Engine& engine, ToldErrors& told, int frames, const char* scene, int32_t result) {
  std::string stats = ask(engine, "stats");
  auto f = [&stats](const char* key) { return json_field(stats, key); };
  const size_t errors = told.tell_new(stats);
  std::printf(
      "demo: %3d s %-7s frame result %d, camera %s, fps %s, presented_frames %s, submit_cpu_ms %s, "
      "draws %s, triangles %s\n"
      "      meshes %s/%s, textures %s/%s, used_bytes %s, gpu_bytes %s, terrain_bytes %s, in_flight %s, "
      "queued_jobs %s, requests %s, first_mesh_ms %s, settled_ms %s, files unread %zu\n",
      frames / 60, scene, result, f("camera").c_str(), f("fps").c_str(),
      f("presented_frames").c_str(), f("submit_cpu_ms").c_str(), f("draws").c_str(), f("triangles").c_str(), f("meshes_ready").c_str(), f("meshes_known").c_str(),
      f("textures_ready").c_str(), f("textures_known").c_str(), f("used_bytes").c_str(), f("gpu_bytes").c_str(),
      f("terrain_bytes").c_str(), f("in_flight").c_str(), f("queued_jobs").c_str(), f("requests").c_str(),
      f("first_mesh_ms").c_str(), f("settled_ms").c_str(), errors);
  std::fflush(stdout);
}

// The once-a-second line of the solo match: phase, health, players left and the storm's
// phase, as "hud" gives them.
std::string hud_line(const std::string& hud) {
  if (hud.empty() || hud == "null") return "no match";
  std::string storm_phase = json_at(hud, {"storm", "phase"});
  if (storm_phase == "?") storm_phase = "-";
  return "phase " + json_field(hud, "phase") + ", health " + json_field(hud, "health") + ", players left " +
         json_field(hud, "players_left") + ", storm phase " + storm_phase;
}

// The admin command that sets the player down so that the nearest bot of the "nearest"
// answer stands `ahead` units in front (behind when negative) and `right` units to the
// right of where the player faces ("yaw" of the "hud" answer, degrees); none without a
// bot.
std::optional<std::string> teleport_near_bot(const std::string& nearest, const std::string& hud, float ahead,
                                             float right) {
  const nlohmann::json document = nlohmann::json::parse(nearest, nullptr, /*allow_exceptions=*/false);
  const nlohmann::json state = nlohmann::json::parse(hud, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object() || !document.contains("bot") || !document["bot"].is_object()) return std::nullopt;
  const nlohmann::json& pos = document["bot"]["pos"];
  if (!pos.is_array() || pos.size() < 2 || !pos[0].is_number() || !pos[1].is_number()) return std::nullopt;
  const double yaw = state.is_object() && state.contains("yaw") && state["yaw"].is_number()
                         ? state["yaw"].get<double>() * 3.14159265358979 / 180
                         : 0.0;
  // Facing (cos, sin); the right hand side is (-sin, cos), as the player moves.
  const double fx = std::cos(yaw), fy = std::sin(yaw);
  const long x = std::lround(pos[0].get<double>() - ahead * fx + right * fy);
  const long y = std::lround(pos[1].get<double>() - ahead * fy - right * fx);
  return nlohmann::json{{"cmd", "admin"}, {"command", "tp:" + std::to_string(x) + "," + std::to_string(y)}}.dump();
}

// How far outside the storm's eye the player is set down for the storm picture.
constexpr double storm_picture_depth = 700;

// The admin command that sets the player down `storm_picture_depth` units outside the
// storm's eye of the "hud" answer, on the far side of the eye's centre from where the
// player faces, so that the player faces the centre and the storm's wall; none when the
// answer has no storm.
std::optional<std::string> teleport_into_storm(const std::string& hud) {
  const nlohmann::json state = nlohmann::json::parse(hud, nullptr, /*allow_exceptions=*/false);
  if (!state.is_object() || !state.contains("storm") || !state["storm"].is_object()) return std::nullopt;
  const nlohmann::json& storm = state["storm"];
  const nlohmann::json& center = storm.contains("center") ? storm["center"] : nlohmann::json();
  if (!center.is_array() || center.size() < 2 || !center[0].is_number() || !center[1].is_number() ||
      !storm.contains("radius") || !storm["radius"].is_number()) {
    return std::nullopt;
  }
  const double yaw = state.contains("yaw") && state["yaw"].is_number()
                         ? state["yaw"].get<double>() * 3.14159265358979 / 180
                         : 0.0;
  const double out = storm["radius"].get<double>() + storm_picture_depth;
  const long x = std::lround(center[0].get<double>() - out * std::cos(yaw));
  const long y = std::lround(center[1].get<double>() - out * std::sin(yaw));
  return nlohmann::json{{"cmd", "admin"}, {"command", "tp:" + std::to_string(x) + "," + std::to_string(y)}}.dump();
}

// How far the player of the "hud" answer stands outside the storm's eye (negative
// inside), and the storm's line as the player reads it; none without a storm.
std::optional<std::pair<double, std::string>> storm_standing(const std::string& hud) {
  const nlohmann::json state = nlohmann::json::parse(hud, nullptr, /*allow_exceptions=*/false);
  if (!state.is_object() || !state.contains("storm") || !state["storm"].is_object() || !state.contains("pos")) {
    return std::nullopt;
  }
  const nlohmann::json& storm = state["storm"];
  const nlohmann::json& pos = state["pos"];
  const nlohmann::json& center = storm.contains("center") ? storm["center"] : nlohmann::json();
  if (!pos.is_array() || pos.size() < 2 || !center.is_array() || center.size() < 2 || !storm.contains("radius")) {
    return std::nullopt;
  }
  const double outside = std::hypot(pos[0].get<double>() - center[0].get<double>(),
                                    pos[1].get<double>() - center[1].get<double>()) -
                         storm["radius"].get<double>();
  return std::pair{outside, "storm phase " + storm["phase"].dump() + ", " +
                                (storm["shrinking"] == true ? "shrinking, " : "eye shrinks in ") +
                                std::to_string(std::lround(storm["ends_in"].get<double>())) + " s, damage " +
                                storm["damage"].dump() + " a second, health " + json_field(hud, "health")};
}

// An image the panel presented, kept to be compared with a later one.
struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// The mean difference per colour channel (0..255) of two pictures of one size over
// their lowest third, where the ground around the player is drawn; none when the
// sizes differ.
std::optional<double> lower_third_difference(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size() || a.height < 3) return std::nullopt;
  const size_t row = size_t(a.width) * 4;
  const size_t from = size_t(a.height - a.height / 3) * row;
  double sum = 0;
  size_t count = 0;
  for (size_t i = from; i + 3 < a.rgba.size(); i += 4) {
    for (size_t c = 0; c < 3; ++c) sum += std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c]));
    count += 3;
  }
  return count ? sum / double(count) : 0.0;
}

// The solo match after the lobby: jump from the bus, glide down, walk, meet a bot,
// build a wall, swing; "win" once a minute of the match has been shown, then back to
// the lobby.
std::vector<Scene> solo_scenes() {
  std::vector<Scene> scenes;
  scenes.push_back({"bus", R"({"cmd":"solo","bots":49,"seed":7})", GamepadScript(), "bus.png"});
  scenes.back().pad.run(7);
  scenes.push_back({"jump", nullptr, GamepadScript(), "skydive.png"});
  scenes.back().pad.click(Pad::a).stick(Stick::left, 0, 1).run(3);
  scenes.push_back({"glide", nullptr, GamepadScript()});
  scenes.back().pad.stick(Stick::left, 0, 1).run(25).stick(Stick::left, 0, 0);
  scenes.push_back({"mats", R"({"cmd":"admin","command":"mats"})", GamepadScript()});
  scenes.back().pad.stick(Stick::left, 0, 1).run(2).stick(Stick::left, 0, 0).run(0.5);
  // The ground picture shows a bot beside the wall: the player is set down behind and to
  // the left of the nearest bot, which runs on into view while the wall goes up.
  scenes.push_back({"meet", nullptr, GamepadScript()});
  scenes.back().near_bot = true;
  scenes.back().pad.run(0.5);
  // A short B press enters build mode with a wall (a long one would start an edit), the
  // trigger places it, another short press leaves build mode.
  scenes.push_back({"build", nullptr, GamepadScript(), "ground.png"});
  scenes.back().pad.hold(Pad::b, 0.1).run(0.2).hold(Pad::right_trigger, 0.3).run(0.5).hold(Pad::b, 0.1).run(0.3);
  scenes.push_back({"fire", nullptr, GamepadScript()});
  scenes.back().pad.stick(Stick::right, 1, 0).run(0.5).stick(Stick::right, 0, 0).hold(Pad::right_trigger, 2).run(1);
  scenes.push_back({"walk", nullptr, GamepadScript()});
  scenes.back().pad.stick(Stick::left, 0.5, 1).run(16).stick(Stick::left, 0, 0).run(0.5);
  // The storm covers only the sea around the island until its eye first shrinks, which is
  // later than the demo's minute: the player is set down in it, a little outside the eye
  // and facing its centre, so the picture shows the storm's wall ahead and its tint on
  // everything on the player's side of the wall.
  scenes.push_back({"storm", nullptr, GamepadScript(), "storm.png"});
  scenes.back().into_storm = true;
  scenes.back().pad.run(2.5);
  scenes.push_back({"win", R"({"cmd":"admin","command":"win"})", GamepadScript()});
  scenes.back().pad.run(3);
  scenes.push_back({"leave", R"({"cmd":"leave"})", GamepadScript()});
  scenes.back().pad.run(1);
  return scenes;
}

// ---------------------------------------------------------------------------------
// The online match: a short match against the loopback match server, which plays a
// script written for this island (`write_online_script`): the welcome with the bus,
// loot, the inventory, a few building pieces, bots walking on the island ten states a
// second, an elimination and the end. The host joins, rides the bus, jumps, glides down,
// walks, builds, shoots, then leaves after 20 seconds.

// Height of the island at (x, y), between the grid's points as a plain blend; exact on
// the grid's rows, where the script's actors walk.
float island_ground(const tavorin::fixtures::HeightMapSpec& island, float x, float y) {
  const float c = std::clamp((x - island.origin_x) / island.step, 0.0f, float(island.columns - 2));
  const float r = std::clamp((y - island.origin_y) / island.step, 0.0f, float(island.rows - 2));
  const auto c0 = uint32_t(c), r0 = uint32_t(r);
  auto h = [&island](uint32_t col, uint32_t row) { return float(island.height(col, row).value_or(0)); };
  const float fc = c - float(c0), fr = r - float(r0);
  const float low = h(c0, r0) + fc * (h(c0 + 1, r0) - h(c0, r0));
  const float high = h(c0, r0 + 1) + fc * (h(c0 + 1, r0 + 1) - h(c0, r0 + 1));
  return low + fr * (high - low);
}

// One bot of the script: it walks to and fro along a row of the grid.
struct ScriptedBot {
  uint32_t id;
  const char* name;
  bool player;  // a player of another team rather than a bot
  float y, x_from, x_to, seconds_per_leg;
};

constexpr double online_start = 1000.0;  // the server's clock at the welcome
constexpr double online_seconds = 24.0;  // of states
constexpr double online_build_at = 11.0;  // about when the player builds
constexpr double online_eliminated_at = 12.0;
constexpr double online_fire_at = 13.0;  // and when the player shoots
constexpr double online_end_at = 19.0;

nlohmann::json scripted_actor(const tavorin::fixtures::HeightMapSpec& island, const ScriptedBot& bot, double t) {
  const double legs = t / bot.seconds_per_leg;
  const bool back = int(legs) % 2 == 1;
  const double f = legs - std::floor(legs);
  const float x = float(back ? bot.x_to + (bot.x_from - bot.x_to) * f : bot.x_from + (bot.x_to - bot.x_from) * f);
  const bool moving = bot.x_from != bot.x_to;
  const bool alive = !(bot.id == 3 && t >= online_eliminated_at);
  return {{"id", bot.id},
          {"team", bot.player ? 2 : 0},
          {"kind", bot.player ? "player" : "bot"},
          {"name", bot.name},
          {"pos", {x, bot.y, island_ground(island, x, bot.y) + 90}},
          {"yaw", moving ? (back == (bot.x_to > bot.x_from) ? 180.0 : 0.0) : 180.0},
          {"health", alive ? 100.0 - 4 * std::floor(t) : 0.0},
          {"shield", alive ? 50.0 : 0.0},
          {"alive", alive},
          {"pose", alive && moving ? 1 : 0}};
}

// The match server's script for the demo's online match, one step a line.
std::string online_script() {
  using nlohmann::json;
  const tavorin::fixtures::HeightMapSpec island = demo_island();
  auto ground = [&island](float x, float y) { return island_ground(island, x, y); };
  std::string out = "# The demo's online match on its island, written by tavorin-demo.\nwait 1\n";
  auto text = [&out](const json& message) { out += "text " + message.dump() + "\n"; };
  const double t0 = online_start;
  text({{"t", "welcome"}, {"protocol", 2}, {"you", 1}, {"match_id", "demo-online"}, {"tick_ms", 100},
        {"spawn", {-5200.0, 0.0, 4090.0}}, {"time", t0},
        {"bus", {{"from", {-5200.0, 0.0, 4000.0}}, {"to", {-4800.0, 0.0, 4000.0}}, {"depart_at", t0 + 2},
                 {"duration", 8.0}, {"drop_from", t0 + 2.5}, {"drop_until", t0 + 9}}},
        {"admin", false}, {"team", 1}, {"mode", "solo"}});
  text({{"t", "items"},
        {"items",
         {{{"id", 1}, {"kind", "chest"}, {"pos", {-5000.0, 500.0, ground(-5000, 500)}}},
          {{"id", 2}, {"kind", "ammo_box"}, {"pos", {-4500.0, -500.0, ground(-4500, -500)}}},
          {{"id", 3}, {"kind", "pickup"}, {"pos", {-4000.0, 100.0, ground(-4000, 100)}},
           {"asset", "WID_Shotgun_Standard_Athena_UC_Ore_T03"}, {"count", 1}}}}});
  text({{"t", "inventory"},
        {"inventory",
         {{"slots",
           {{{"weapon", "WID_Assault_Auto_Athena_R_Ore_T03"}, {"loaded", 30}},
            {{"weapon", "WID_Shotgun_Standard_Athena_UC_Ore_T03"}, {"loaded", 5}},
            {{"weapon", "Athena_Bandage"}, {"loaded", 15}}, nullptr, nullptr}},
          {"ammo", {120, 40, 20}},
          {"selected", 0}}},
        {"got", {"Assault Rifle", "Pump Shotgun", "Bandage"}}});
  // A small shelter of wood where the player lands: levels of 384 units up to the ground.
  json pieces = json::array();
  const int32_t cell_x = -10, cell_y = -2;
  const float piece_ground = ground(cell_x * 512 + 256, cell_y * 512 + 256);
  const int32_t level = int32_t(std::floor(piece_ground / 384));
  const float elevation = piece_ground - float(level) * 384;
  const int pieces_kind_edge[][2] = {{0, 0}, {0, 1}, {1, 0}};
  uint32_t id = 100;
  for (const auto& [kind, edge] : pieces_kind_edge) {
    pieces.push_back({{"id", id++}, {"owner", 2}, {"cell", {cell_x, cell_y, level}}, {"piece", kind}, {"edge", edge},
                      {"material", 0}, {"turn", 0}, {"health", 150.0}, {"elevation", elevation}, {"edit_mask", 0}});
  }
  text({{"t", "builds"}, {"pieces", pieces}, {"materials_for", 1}, {"materials", {120, 60, 30}}});

  const ScriptedBot bots[] = {
      {2, "Bot Two", false, -1000, -6500, -3500, 6},   {3, "Bot Three", false, 1000, -3500, -6500, 5},
      {4, "Bot Four", false, 500, -6000, -4000, 4},    {5, "Bot Five", false, -500, -4000, -4000, 1},
      {6, "Rival", true, 1500, -7000, -4500, 7},
  };
  // States ten times a second; the eliminated bot's state changes with the feed line.
  int tick = 0;
  auto states_until = [&](double until) {
    for (; tick / 10.0 < until; ++tick) {
      const double t = tick / 10.0;
      if (tick == int(online_eliminated_at * 10)) {
        text({{"t", "eliminated"}, {"victim", 3}, {"by", 4}, {"cause", "bot"}});
      }
      json actors = json::array();
      actors.push_back({{"id", 1}, {"team", 1}, {"kind", "player"}, {"name", "Demo"},
                        {"pos", {-5200.0, 0.0, 4090.0}}, {"yaw", 0.0}, {"health", 100.0}, {"shield", 50.0},
                        {"alive", true}});
      for (const ScriptedBot& bot : bots) actors.push_back(scripted_actor(island, bot, t));
      text({{"t", "state"}, {"tick", tick}, {"time", t0 + t}, {"actors", actors},
            {"storm", {{"center", {0.0, 0.0}}, {"radius", 60000 - 500 * t}, {"next_center", {-2000.0, 0.0}},
                       {"next_radius", 30000.0}, {"phase", 1}, {"shrinking", true}, {"ends_in", 60.0 - t},
                       {"damage", 1.0}}},
            {"players_left", t >= online_eliminated_at ? 5 : 6}});
      out += "pause 100\n";
    }
  };
  // The script keeps step with the player where a slow frame rate (frames drawn on the
  // CPU take seconds) could leave it behind: the rest of the match waits for the
  // player's wall, which comes after the landing, and the end for the player's shots.
  // The bus's short route keeps the drop over the bots wherever the clocks stand.
  states_until(online_build_at);
  out += "await \"t\":\"build_place\"\n";
  states_until(online_fire_at);
  out += "await \"t\":\"fire\"\n";
  states_until(online_end_at);
  text({{"t", "end"}, {"winner", 1}});
  states_until(online_seconds);
  out += "await \"t\":\"leave\"\nclose 1000\n";
  return out;
}

// The online match's scenes: join, the bus, the jump, the glide, a walk, a wall, a few
// shots, a look around for the picture, and leave, 20 seconds in all.
std::vector<Scene> online_scenes(const std::string& url) {
  std::vector<Scene> scenes;
  static std::string join;
  join = R"({"cmd":"online","url":")" + url + R"(","token":"demo","mode":"solo"})";
  scenes.push_back({"join", join.c_str(), GamepadScript()});
  scenes.back().pad.run(0.1);
  scenes.push_back({"bus", R"({"cmd":"lobby","on":false})", GamepadScript()});
  scenes.back().pad.run(2.9);
  scenes.push_back({"jump", nullptr, GamepadScript()});
  scenes.back().pad.click(Pad::a).run(0.5);
  scenes.push_back({"glide", nullptr, GamepadScript()});
  scenes.back().pad.run(3);
  scenes.push_back({"walk", nullptr, GamepadScript()});
  scenes.back().pad.stick(Stick::left, 0, 1).run(2.5).stick(Stick::left, 0, 0).run(0.5);
  scenes.push_back({"build", nullptr, GamepadScript()});
  scenes.back().pad.click(Pad::b).run(0.2).hold(Pad::right_trigger, 0.3).run(0.3).click(Pad::b).run(0.2);
  scenes.push_back({"fire", nullptr, GamepadScript()});
  scenes.back().pad.click(Pad::right_shoulder).run(0.3).hold(Pad::right_trigger, 1.2).run(0.3);
  scenes.push_back({"look", nullptr, GamepadScript(), "online.png"});
  scenes.back().pad.stick(Stick::right, 0.6, 0).run(1.5).stick(Stick::right, 0, 0).run(2);
  scenes.push_back({"end", nullptr, GamepadScript()});
  scenes.back().pad.run(3.4);
  scenes.push_back({"leave", R"({"cmd":"leave"})", GamepadScript()});
  scenes.back().pad.run(0.5);
  return scenes;
}

// Sends the scene's command, if it has one, and says so; false when it failed.
bool send_scene_command(const Engine& engine, const Scene& scene) {
  if (scene.command == nullptr) return true;
  char error[1024];
  if (engine.command(scene.command, error, sizeof error) != 0) {
    std::fprintf(stderr, "demo: %s failed: %s\n", scene.command, error);
    return false;
  }
  std::printf("demo: sent %s\n", scene.command);
  return true;
}

// The once-a-second line of the online match, from "online" and "hud".
std::string online_line(const std::string& online, const std::string& hud) {
  if (online == "null" || hud == "null") return "no online match";
  std::string ended = json_at(hud, {"ended", "won"});
  if (ended == "?") ended = "-";
  return "connection " + json_field(online, "state") + ", welcomed " + json_field(online, "welcomed") + ", waiting " +
         json_field(online, "waiting") + "; phase " + json_field(hud, "phase") + ", pos " + json_field(hud, "pos") +
         ", health " + json_field(hud, "health") + ", weapon " + json_field(hud, "weapon") + ", players left " +
         json_field(hud, "players_left") + ", prompt " + json_field(hud, "prompt") + ", won " + ended;
}

}  // namespace

int main(int argc, char** argv) {
  // The match server's script for the online match is written before the server starts.
  if (argc == 3 && std::strcmp(argv[1], "--write-online-script") == 0) {
    std::ofstream(argv[2]) << online_script();
    std::printf("demo: wrote the online match's script to %s\n", argv[2]);
    return 0;
  }
  std::filesystem::path build = argc > 1 ? argv[1] : "demo-build";
  double seconds = 30;
  double settle_seconds = 20;  // the lobby's streaming must settle within this
  double golden_seconds = 20;  // and the golden row be resident this long after the lobby
  std::string online_url;      // the match server of the online match; none: no online match
  bool paced = true;           // frames at a display's pace; a test sends them at once
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--unpaced") == 0) paced = false;
    if (i + 1 == argc) break;
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--settle-seconds") == 0) settle_seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--golden-seconds") == 0) golden_seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--online") == 0) online_url = argv[i + 1];
  }
  auto island = write_build(build);
  std::printf("demo: synthetic build in %s with %zu packages, %zu placements over %zu levels\n", build.c_str(),
              island.assets.size(), island.placements.size(), island.map_levels.size());
  std::printf(
      "demo: one file of it is damaged on purpose: the lobby texture %s, whose archive entry holds a zlib block\n"
      "      that no inflater takes. The engine reports it (\"stats\" errors, the loading line) and shows the\n"
      "      lobby without it; the demo tells it once below, which is expected and no fault.\n",
      ToldErrors::damaged_texture_name().c_str());

  auto exe_folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  auto library_path = exe_folder / "libtavorin_engine.so";
  void* library = dlopen(library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "demo: cannot load the engine: %s\n", dlerror());
    return 1;
  }
  Engine engine{};
  if (!bind(library, engine.start, "tavorin_engine_start") ||
      !bind(library, engine.frame, "tavorin_engine_frame") ||
      !bind(library, engine.resize, "tavorin_engine_resize") ||
      !bind(library, engine.query, "tavorin_engine_query") ||
      !bind(library, engine.command, "tavorin_engine_command") ||
      !bind(library, engine.stop, "tavorin_engine_stop")) {
    std::fprintf(stderr, "demo: the engine library lacks one of its six functions\n");
    return 1;
  }

  std::vector<uint8_t> image(size_t(1280) * 720 * 4);
  tavorin_gpu_panel panel = {TAVORIN_GPU_PANEL_MAGIC, TAVORIN_GPU_PANEL_VERSION};
  panel.pixels = image.data();
  panel.pixels_capacity = image.size();
  char error[1024];
  const char* settings = R"({"name":"Demo","sensitivity":1.5,"invert_y":false,"view_distance":60000})";
  Window window{1280, 720};
  if (engine.start(&panel, window.width, window.height, build.c_str(), settings, error, sizeof error) != 0) {
    std::fprintf(stderr, "demo: the engine did not start: %s\n", error);
    return 1;
  }
  std::printf("demo: engine started\n");
  // Screenshots are the drawn pixels, which only the native graphics back end makes.
  const bool drawn = json_field(ask(engine, "stats"), "backend") != "\"headless\"";
  auto frames_folder = exe_folder / "frames";
  std::filesystem::create_directories(frames_folder);
  if (!drawn) std::printf("demo: screenshots need the native graphics back end; this run draws headless\n");
  // A software rasteriser takes seconds over a window-sized frame, so the frames between
  // pictures are drawn small; the engine steps every frame all the same.
  if (drawn) engine.resize(between_pictures.width, between_pictures.height);

  int32_t result = 0;
  int frames = 0;
  ToldErrors told_errors;
  Pacer pacer(paced);
  auto frame = [&](const tavorin::fixtures::PadFrame& pad, const char* scene) {
    pacer.wait(pad.dt);
    result = engine.frame(pad.dt, pad.axes.data(), pad.buttons.data());
    if (result < 0) {
      std::fprintf(stderr, "demo: the engine failed: %s\n", ask(engine, "error").c_str());
      return false;
    }
    if (++frames % 60 == 0) print_second(engine, told_errors, frames, scene, result);
    return true;
  };
  // One frame drawn at the window's size and kept as frames/`file`.
  auto picture = [&](const tavorin::fixtures::PadFrame& pad, const char* scene, const char* file) {
    if (!drawn) return frame(pad, scene);
    engine.resize(window.width, window.height);
    const bool ok = frame(pad, scene) && write_screenshot(panel, image, frames_folder / file);
    engine.resize(between_pictures.width, between_pictures.height);
    return ok;
  };
  // A scene's frames, the last one kept as its picture when it names one.
  auto play = [&](const Scene& scene, const std::function<void()>& each_frame) {
    const auto& pads = scene.pad.frames();
    for (size_t i = 0; i < pads.size(); ++i) {
      const bool last = i + 1 == pads.size();
      if (!(last && scene.screenshot != nullptr ? picture(pads[i], scene.name, scene.screenshot)
                                                : frame(pads[i], scene.name))) {
        return false;
      }
      if (each_frame) each_frame();
    }
    return true;
  };
  auto send = [&](const Scene& scene) { return send_scene_command(engine, scene); };

  // The lobby, at least five seconds and until its streaming settles.
  GamepadScript idle;
  idle.run(1.0 / 60);
  const tavorin::fixtures::PadFrame still = idle.frames().front();
  std::string settled = "null";
  const Wait settling(settle_seconds, frames);
  while (frames < 5 * 60 || settled == "null") {
    if (!frame(still, "lobby")) return 1;
    settled = json_field(ask(engine, "stats"), "settled_ms");
    if (settled == "null" && settling.over(frames)) {
      std::fprintf(stderr, "demo: the lobby's streaming did not settle within %g s\n", settle_seconds);
      std::printf("demo: stats %s\n", ask(engine, "stats").c_str());
      engine.stop();
      return 1;
    }
  }
  std::printf("demo: the lobby settled at %s ms of the engine clock\n", settled.c_str());
  if (!picture(still, "lobby", "lobby.png")) return 1;
  // Two seconds on, the figures of the lobby's sequence have moved on.
  for (int i = 0; i < 2 * 60 - 1; ++i) {
    if (!frame(still, "lobby")) return 1;
  }
  if (!picture(still, "lobby", "lobby-later.png")) return 1;

  for (Scene scene : demo_scenes(seconds, frames / 60.0)) {
    if (!send(scene)) return 1;
    // Once out of the lobby, the window changes size once.
    if (std::strcmp(scene.name, "climb") == 0) {
      window = {1024, 576};
      if (!drawn) engine.resize(window.width, window.height);
      std::printf("demo: resized to 1024 x 576\n");
    }
    // The island shot shows the golden row, so it is taken once the row's meshes are
    // resident.
    const bool island = std::strcmp(scene.name, "island") == 0;
    const char* screenshot = std::exchange(scene.screenshot, island ? nullptr : scene.screenshot);
    if (!play(scene, nullptr)) return 1;
    if (island) {
      const Wait resident(golden_seconds, frames);
      while (!golden_row_resident(ask(engine, "stats"))) {
        if (resident.over(frames)) {
          std::fprintf(stderr, "demo: the golden level's meshes were not resident within %g s of the lobby going off\n",
                       golden_seconds);
          std::printf("demo: stats %s\n", ask(engine, "stats").c_str());
          engine.stop();
          return 1;
        }
        if (!frame(still, scene.name)) return 1;
      }
      const std::string stats = ask(engine, "stats");
      std::printf("demo: the golden level's meshes are resident (%s of %s meshes ready)\n",
                  json_field(stats, "meshes_ready").c_str(), json_field(stats, "meshes_known").c_str());
      if (!picture(still, scene.name, screenshot)) return 1;
    }
  }

  // The solo match, its hud summarised once a second.
  int match_frames = 0;
  Picture ground_picture;
  // Sends a teleport the demo worked out; `none` says why there is none.
  auto teleport = [&](const std::optional<std::string>& command, const char* none) {
    if (!command) {
      std::fprintf(stderr, "demo: %s\n", none);
      return false;
    }
    if (engine.command(command->c_str(), error, sizeof error) != 0) {
      std::fprintf(stderr, "demo: %s failed: %s\n", command->c_str(), error);
      return false;
    }
    std::printf("demo: sent %s\n", command->c_str());
    return true;
  };
  for (const Scene& scene : solo_scenes()) {
    if (!send(scene)) return 1;
    if (scene.near_bot &&
        !teleport(teleport_near_bot(ask(engine, "nearest"), ask(engine, "hud"), -350, 950), "no bot is left to meet")) {
      return 1;
    }
    if (scene.into_storm && !teleport(teleport_into_storm(ask(engine, "hud")), "the match has no storm to stand in")) {
      return 1;
    }
    const bool played = play(scene, [&] {
      if (++match_frames % 60 == 0) {
        std::printf("demo: hud %3d s %-6s %s\n", match_frames / 60, scene.name, hud_line(ask(engine, "hud")).c_str());
      }
    });
    if (!played) return 1;
    if (drawn && scene.screenshot != nullptr && std::strcmp(scene.screenshot, "ground.png") == 0) {
      ground_picture = {panel.width, panel.height, std::vector<uint8_t>(image.begin(), image.begin() + panel.pixel_bytes)};
    }
    if (scene.into_storm) {
      // The picture shows the storm only when the player stands in it; drawn, it differs
      // from the ground picture where the storm's tint lies.
      const auto standing = storm_standing(ask(engine, "hud"));
      if (!standing || !(standing->first > 0)) {
        std::fprintf(stderr, "demo: the storm picture was taken outside the storm (%s)\n",
                     standing ? (std::to_string(std::lround(standing->first)) + " units from its wall").c_str()
                              : "no storm");
        return 1;
      }
      std::printf("demo: storm.png: the player stands %ld units into the storm; %s\n", std::lround(standing->first),
                  standing->second.c_str());
      if (drawn) {
        const Picture storm{panel.width, panel.height, std::vector<uint8_t>(image.begin(), image.begin() + panel.pixel_bytes)};
        const std::optional<double> difference = lower_third_difference(ground_picture, storm);
        if (!difference || *difference < 8) {
          std::fprintf(stderr, "demo: the storm picture does not differ from the ground picture where the storm is drawn\n");
          return 1;
        }
        std::printf("demo: storm.png differs from ground.png by %.1f of 255 a channel over its lowest third\n",
                    *difference);
      }
    }
    if (scene.screenshot != nullptr) {
      const std::string nearest = ask(engine, "nearest");
      std::printf("demo: %s: nearest bot %s away at %s, player at %s facing %s\n", scene.screenshot,
                  json_at(nearest, {"bot", "distance"}).c_str(), json_at(nearest, {"bot", "pos"}).c_str(),
                  json_at(ask(engine, "hud"), {"pos"}).c_str(), json_at(ask(engine, "hud"), {"yaw"}).c_str());
    }
    if (std::strcmp(scene.name, "win") == 0) {
      const std::string ended = json_at(ask(engine, "hud"), {"ended", "won"});
      if (ended != "true") {
        std::fprintf(stderr, "demo: \"win\" did not end the match (won %s)\n", ended.c_str());
        return 1;
      }
      std::printf("demo: the match ended, won %s\n", ended.c_str());
    }
  }
  if (ask(engine, "hud") != "null") {
    std::fprintf(stderr, "demo: leaving the match did not return to the lobby\n");
    return 1;
  }
  std::printf("demo: back in the lobby\n");

  // The online match, its "online" and "hud" answers summarised once a second.
  if (!online_url.empty()) {
    int online_frames = 0;
    for (const Scene& scene : online_scenes(online_url)) {
      if (!send(scene)) return 1;
      const bool played = play(scene, [&] {
        if (++online_frames % 60 == 0) {
          std::printf("demo: online %3d s %-6s %s\n", online_frames / 60, scene.name,
                      online_line(ask(engine, "online"), ask(engine, "hud")).c_str());
        }
      });
      if (!played) return 1;
      if (std::strcmp(scene.name, "end") == 0) {
        std::printf("demo: online %s\ndemo: hud %s\n", ask(engine, "online").c_str(), ask(engine, "hud").c_str());
      }
    }
    if (ask(engine, "online") != "null" || ask(engine, "hud") != "null") {
      std::fprintf(stderr, "demo: leaving the online match did not return to the lobby\n");
      return 1;
    }
    std::printf("demo: left the online match\n");
  }

  std::printf("demo: stats %s\n", ask(engine, "stats").c_str());
  engine.stop();
  std::printf("demo: engine stopped after %d frames (last result %d)\n", frames, result);
  return 0;
}
