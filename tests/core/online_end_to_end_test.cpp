// An online match played through the six exports against the loopback match server:
// the "online" command, the welcome, the bus, walking, an admin teleport, the inventory
// and materials, a build the server confirms, an edit, a shot, an elimination and the
// end, then "leave" with its close frame and a second join. Along the way the "online",
// "hud" and "nearest" answers are read as the launcher reads them, and at the end the
// texts the server recorded tell what the client sent. Frames run at 60 a second in real
// time, since the engine's clock is the real one; the server stops by itself.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine_api.hpp"
#include "fixtures/gamepad_script.hpp"
#include "fixtures/height_map.hpp"
#include "match-server/match_server.hpp"

namespace {

using nlohmann::json;
using tavorin::fixtures::GamepadScript;
using tavorin::fixtures::Pad;
using tavorin::fixtures::Stick;
using tavorin::match_server::MatchServer;
using tavorin::match_server::Record;
using tavorin::match_server::ServerOptions;
using tavorin::match_server::Step;
using tavorin::testing::BuildFolder;
using tavorin::testing::EngineApi;
using tavorin::testing::test_panel;
using namespace std::chrono_literals;

// The server's clock at the welcome; the bus leaves a second later, 400 units over the
// flat ground; the player may jump a tenth of a second after that, and is dropped two
// seconds after the departure at the latest.
constexpr double welcome_time = 100.0;

std::string number(double v) {
  std::string text = json(v).dump();
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string e2e_state(double time, bool third_alive) {
  const int tick = int(std::lround((time - welcome_time) * 10));
  const double bot_x = 2000 + 30 * tick;
  return R"({"t":"state","tick":)" + std::to_string(tick) + R"(,"time":)" + number(time) + R"(,"actors":[)"
         R"({"id":1,"team":1,"kind":"player","name":"Ana","pos":[0.0,0.0,90.0],"yaw":0.0,"health":100.0,"shield":0.0,"alive":true},)"
         R"({"id":2,"team":0,"kind":"bot","name":"Bot Two","pos":[)" + number(bot_x) + R"(,500.0,90.0],"yaw":0.0,"health":100.0,"shield":0.0,"alive":true},)"
         R"({"id":3,"team":2,"kind":"player","name":"Cy","pos":[-500.0,2000.0,90.0],"yaw":90.0,"health":)" +
         std::string(third_alive ? "100.0" : "0.0") + R"(,"shield":0.0,"alive":)" + (third_alive ? "true" : "false") +
         R"(},{"id":4,"team":1,"kind":"player","name":"Dee","pos":[-800.0,0.0,90.0],"yaw":0.0,"health":80.0,"shield":20.0,"alive":true}],)"
         R"("storm":{"center":[0.0,0.0],"radius":50000.0,"next_center":[0.0,0.0],"next_radius":20000.0,"phase":1,)"
         R"("shrinking":false,"ends_in":60.0,"damage":1.0},"players_left":)" + (third_alive ? "4" : "3") + "}";
}

// States ten times a second from `from` for `seconds` of the server's clock.
void add_states(std::vector<Step>& script, double& time, double seconds, bool third_alive) {
  for (int i = 0; i < int(std::lround(seconds * 10)); ++i) {
    script.push_back(Step::text(e2e_state(time, third_alive)));
    script.push_back(Step::pause(100ms));
    time += 0.1;
  }
}

// The server confirms a placement at the cell the client asked for.
std::string confirm_build(std::string_view place_text) {
  const json place = json::parse(place_text);
  json piece = {{"id", 11},         {"owner", 1},     {"cell", place["cell"]},      {"piece", place["piece"]},
                {"edge", place["edge"]}, {"material", place["material"]}, {"turn", place["turn"]},
                {"health", 150.0},  {"elevation", 0.0}, {"edit_mask", 0}};
  return json{{"t", "builds"}, {"pieces", json::array({piece})}, {"materials_for", 1}, {"materials", {40, 0, 0}}}
      .dump();
}

// About ten seconds of a match, the same for every connection.
std::vector<Step> e2e_script() {
  std::vector<Step> script{Step::wait_for_client(1)};
  script.push_back(Step::text(
      R"({"t":"welcome","protocol":2,"you":1,"match_id":"e2e","tick_ms":100,"spawn":[-3000.0,0.0,90.0],"time":100.0,)"
      R"("bus":{"from":[-3000.0,0.0,400.0],"to":[3000.0,0.0,400.0],"depart_at":101.0,"duration":4.0,)"
      R"("drop_from":101.1,"drop_until":103.0},"admin":true,"team":1,"mode":"duo"})"));
  script.push_back(Step::text(
      R"({"t":"items","items":[{"id":1,"kind":"chest","pos":[1150.0,800.0,0.0]},)"
      R"({"id":2,"kind":"pickup","pos":[-5000.0,-5000.0,0.0],"asset":"WID_Shotgun_Standard_Athena_C_Ore_T03","count":1}]})"));
  double time = welcome_time;
  add_states(script, time, 3.0, true);
  // The admin's teleport, then what the match gives.
  script.push_back(Step::await_text(R"("t":"admin")", [](std::string_view) {
    return std::string(R"({"t":"teleport","pos":[1000.0,800.0,90.0]})");
  }));
  script.push_back(Step::text(
      R"({"t":"cheats","cheats":{"fly":false,"noclip":false,"god":false,"ammo":true,"aimbot":true},"said":"ammo and aim on"})"));
  script.push_back(Step::text(
      R"({"t":"inventory","inventory":{"slots":[{"weapon":"WID_Assault_Auto_Athena_R_Ore_T03","loaded":30},null,null,null,null],)"
      R"("ammo":[120,0,0],"selected":1},"got":["Assault Rifle"]})"));
  script.push_back(Step::text(R"({"t":"builds","pieces":[],"materials_for":1,"materials":[50,0,0]})"));
  add_states(script, time, 2.0, true);
  script.push_back(Step::await_text(R"("t":"build_place")", confirm_build));
  add_states(script, time, 2.0, true);
  // The local player's shot eliminates Cy.
  script.push_back(Step::await_text(R"("t":"fire")"));
  script.push_back(Step::text(R"({"t":"hit","target":3,"damage":100.0,"eliminated":true})"));
  script.push_back(Step::text(R"({"t":"eliminated","victim":3,"by":1,"cause":"player"})"));
  add_states(script, time, 1.0, false);
  script.push_back(Step::text(R"({"t":"end","winner":1,"winner_team":1})"));
  add_states(script, time, 1.0, false);
  return script;
}

class OnlineEndToEnd : public ::testing::Test {
 protected:
  EngineApi& api = EngineApi::get();
  BuildFolder build;
  MatchServer server{[] {
    ServerOptions options;
    options.script = e2e_script();
    options.lifetime = 60s;
    return options;
  }()};
  std::chrono::steady_clock::time_point next_frame = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_frame = next_frame;

  void SetUp() override {
    // Flat ground at height 0 around the whole match.
    tavorin::fixtures::HeightMapSpec flat;
    flat.columns = 41;
    flat.rows = 41;
    flat.step = 500;
    flat.origin_x = -10000;
    flat.origin_y = -10000;
    flat.height = [](uint32_t, uint32_t) -> std::optional<int16_t> { return 0; };
    build.write("heights-1.8.1.bin", tavorin::fixtures::height_map_file(flat));
    build.write_archives();
    char error[512] = "";
    ASSERT_EQ(api.start(test_panel(), 640, 360, build.path.c_str(), R"({"name":"Ana"})", error, sizeof error), 0u)
        << error;
  }
  void TearDown() override { api.stop(); }

  std::string command(const std::string& text) {
    char buffer[512] = "";
    return api.command(text.c_str(), buffer, sizeof buffer) == 0 ? "ok" : buffer;
  }

  json answer(const char* key) {
    const std::string text = api.ask(key);
    return json::parse(text, nullptr, /*allow_exceptions=*/false);
  }

  // One frame, at the pace of a 60 Hz display; like the launcher it passes the time
  // that really went by, so the player moves as far as the server's clock says.
  void frame(const tavorin::fixtures::PadFrame& pad) {
    next_frame += std::chrono::microseconds(16667);
    std::this_thread::sleep_until(next_frame);
    const auto now = std::chrono::steady_clock::now();
    if (now > next_frame + 100ms) next_frame = now;
    const double dt = std::chrono::duration<double>(now - last_frame).count();
    last_frame = now;
    ASSERT_GE(api.frame(dt, pad.axes.data(), pad.buttons.data()), 0) << api.ask("error");
  }

  void play(const GamepadScript& pad) {
    for (const auto& f : pad.frames()) frame(f);
  }

  // Idle frames until the hud (or another answer) satisfies `ready`; whether it did
  // within `limit` seconds.
  bool until(const char* key, const std::function<bool(const json&)>& ready, double limit = 5) {
    GamepadScript idle;
    idle.run(1.0 / 60);
    for (int i = 0; i < int(limit * 60); ++i) {
      if (ready(answer(key))) return true;
      frame(idle.frames().front());
    }
    return ready(answer(key));
  }
};

std::vector<json> sent(const Record& record, const std::string& tag) {
  std::vector<json> out;
  for (const std::string& text : record.texts) {
    json message = json::parse(text, nullptr, false);
    if (message.is_object() && message.value("t", "") == tag) out.push_back(message);
  }
  return out;
}

TEST_F(OnlineEndToEnd, AMatchFromTheJoinToTheEndThenLeaveAndJoinAgain) {
  const auto started = std::chrono::steady_clock::now();
  const std::string url = server.url();
  ASSERT_EQ(command(R"({"cmd":"online","url":")" + url + R"(","token":"tok-1","mode":"duo","fill":true})"), "ok");
  // Before the welcome: the join is under way and the hud is the online one.
  json online = answer("online");
  EXPECT_EQ(online["welcomed"], false);
  EXPECT_TRUE(online["you"].is_null());
  EXPECT_EQ(online["match"], "");
  EXPECT_TRUE(online["waiting"].is_null());
  EXPECT_EQ(online["url"], url);
  EXPECT_TRUE(online["state"] == "connecting" || online["state"] == "open") << online;
  json hud = answer("hud");
  EXPECT_EQ(hud["online"], true);
  EXPECT_EQ(hud["phase"], "bus");
  EXPECT_EQ(hud["team"], 0);
  EXPECT_EQ(answer("nearest"), json::parse(R"({"bot":null,"bots_alive":0,"item":null,"items":0,"pos":[0.0,0.0,0.0]})"));
  // The launcher hides the lobby once the match shows.
  ASSERT_EQ(command(R"({"cmd":"lobby","on":false})"), "ok");

  ASSERT_TRUE(until("online", [](const json& o) { return o["welcomed"] == true; })) << api.ask("online");
  online = answer("online");
  EXPECT_EQ(online["state"], "open");
  EXPECT_EQ(online["match"], "e2e");
  EXPECT_EQ(online["mode"], "duo");
  EXPECT_EQ(online["team"], 1);
  EXPECT_EQ(online["you"], 1);
  EXPECT_TRUE(online["reason"].is_null());
  EXPECT_TRUE(online["error"].is_null());
  ASSERT_TRUE(online["waiting"].is_number()) << online;
  EXPECT_GT(online["waiting"].get<double>(), 0);
  EXPECT_LE(online["waiting"].get<double>(), 1.0);
  hud = answer("hud");
  EXPECT_EQ(hud["admin"], true);
  EXPECT_EQ(hud["phase"], "warmup");
  EXPECT_TRUE(hud["storm"].is_null());

  // The bus leaves; the player jumps once the server allows it and glides down.
  ASSERT_TRUE(until("hud", [](const json& h) { return h["phase"] == "bus"; })) << api.ask("hud");
  EXPECT_EQ(answer("hud")["bus"]["done"], false);
  ASSERT_TRUE(until("hud", [](const json& h) { return h["time"].get<double>() >= 101.15; }));
  EXPECT_TRUE(answer("online")["waiting"].is_null()) << "never 0 or below once the bus left";
  GamepadScript jump;
  jump.click(Pad::a);
  play(jump);
  hud = answer("hud");
  EXPECT_NE(hud["phase"], "bus");
  EXPECT_LT(hud["time"].get<double>(), 103.0) << "the jump, not the last call, dropped the player";
  ASSERT_TRUE(until("hud", [](const json& h) { return h["phase"] == "ground"; })) << api.ask("hud");
  hud = answer("hud");
  EXPECT_NEAR(hud["pos"][2].get<double>(), 0, 1);
  EXPECT_FALSE(hud["storm"].is_null());
  EXPECT_EQ(hud["team_members"].size(), 2u) << hud["team_members"];
  const double landed_x = hud["pos"][0].get<double>();

  // Walking forward along +x for a second.
  GamepadScript walk;
  walk.stick(Stick::left, 0, 1).run(1.0).stick(Stick::left, 0, 0).run(0.2);
  play(walk);
  hud = answer("hud");
  EXPECT_GT(hud["pos"][0].get<double>(), landed_x + 300) << hud["pos"];
  const json nearest = answer("nearest");
  EXPECT_EQ(nearest["bots_alive"], 4);
  EXPECT_EQ(nearest["items"], 2);
  ASSERT_TRUE(nearest["bot"].is_object()) << nearest;
  EXPECT_EQ(nearest["bot"]["name"], "Dee") << "the nearest living actor, a teammate too";

  // The admin teleport, then the cheats, the inventory and the materials of the match.
  ASSERT_EQ(command(R"({"cmd":"admin","command":"surface"})"), "ok");
  ASSERT_TRUE(until("hud", [](const json& h) {
    return h["pos"] == json::array({1000.0, 800.0, 0.0}) && h["materials"] == json::array({50, 0, 0}) &&
           h["weapon"] == "Assault Rifle";
  })) << api.ask("hud");
  hud = answer("hud");
  EXPECT_EQ(hud["cheats"]["ammo"], true);
  EXPECT_EQ(hud["cheats"]["aimbot"], true);
  EXPECT_EQ(hud["slot"], 1);
  EXPECT_EQ(hud["loaded"], 30);
  EXPECT_EQ(hud["prompt"], "Open chest");
  EXPECT_NE(std::find(hud["toasts"].begin(), hud["toasts"].end(), "ammo and aim on"), hud["toasts"].end())
      << hud["toasts"];

  // Build mode (a short B), one wall placed with the trigger; the server confirms it.
  GamepadScript place;
  place.click(Pad::b).run(0.1).hold(Pad::right_trigger, 0.1).run(0.1);
  play(place);
  EXPECT_EQ(answer("hud")["building"]["piece"], "Wall");
  ASSERT_TRUE(until("hud", [](const json& h) { return h["materials"] == json::array({40, 0, 0}); })) << api.ask("hud");
  // Edit mode (a long B) finds the confirmed wall in front; a second long B sends the edit.
  GamepadScript edit;
  edit.hold(Pad::b, 0.5).run(0.2);
  play(edit);
  hud = answer("hud");
  EXPECT_EQ(hud["editing"], true);
  EXPECT_EQ(hud["edit_piece"], "Wall") << hud;
  EXPECT_EQ(hud["edit_target"], 11);
  play(edit);
  hud = answer("hud");
  EXPECT_EQ(hud["editing"], false);
  EXPECT_EQ(hud["edit_events"], 1);

  // A shot with the rifle; the server answers with the elimination, then the end.
  GamepadScript shoot;
  shoot.hold(Pad::right_trigger, 0.1).run(0.1);
  play(shoot);
  ASSERT_TRUE(until("hud", [](const json& h) { return h["kills"] == 1; })) << api.ask("hud");
  hud = answer("hud");
  EXPECT_EQ(hud["feed"], json::array({"Ana eliminated Cy"})) << hud["feed"];
  EXPECT_NE(std::find(hud["toasts"].begin(), hud["toasts"].end(), "Eliminated"), hud["toasts"].end());
  ASSERT_TRUE(until("hud", [](const json& h) { return !h["ended"].is_null(); })) << api.ask("hud");
  EXPECT_EQ(answer("hud")["ended"], json::parse(R"({"kills":1,"place":1,"won":true})"));
  EXPECT_EQ(answer("online")["state"], "open");

  // Leaving tells the server, closes the connection and frees the match.
  const std::size_t before_leave = server.record().texts.size();
  ASSERT_EQ(command(R"({"cmd":"leave"})"), "ok");
  EXPECT_EQ(api.ask("hud"), "null");
  EXPECT_EQ(api.ask("nearest"), "null");
  EXPECT_EQ(api.ask("online"), "null");
  ASSERT_TRUE(server.wait_for([](const Record& r) { return r.close.has_value(); }, 5s));
  Record record = server.record();
  EXPECT_FALSE(record.close->code) << "a close without a status code";
  ASSERT_GT(record.texts.size(), before_leave);
  EXPECT_EQ(record.texts.back(), R"({"t":"leave"})");

  // What the client sent in the first match.
  EXPECT_EQ(record.texts.front(),
            R"({"t":"join","protocol":2,"token":"tok-1","name":"Ana","build":"1.8.1","mode":"duo","fill":true,)"
            R"("animation_frames":true,"world_props":true})");
  const std::vector<json> admins = sent(record, "admin");
  ASSERT_EQ(admins.size(), 1u);
  EXPECT_EQ(admins[0]["command"], "surface");
  const std::vector<json> places = sent(record, "build_place");
  ASSERT_EQ(places.size(), 1u) << "one placement while the trigger was held";
  EXPECT_EQ(places[0]["piece"], 0);
  EXPECT_EQ(places[0]["material"], 0);
  const std::vector<json> edits = sent(record, "build_edit");
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0]["id"], 11);
  const std::vector<json> fires = sent(record, "fire");
  ASSERT_EQ(fires.size(), 1u);
  EXPECT_EQ(fires[0]["slot"], 1);
  EXPECT_TRUE(std::ranges::any_of(sent(record, "select"), [](const json& s) { return s["slot"] == 1; }));
  // "move" and "fire" count on one sequence, without gaps; the walk is in the moves, at
  // the body centre 90 units over the ground.
  std::vector<json> moves = sent(record, "move");
  ASSERT_GT(moves.size(), 30u);
  std::vector<uint32_t> seqs;
  for (const json& m : moves) seqs.push_back(m["seq"]);
  seqs.push_back(fires[0]["seq"]);
  std::ranges::sort(seqs);
  for (size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], i + 1);
  bool walked = false;
  for (size_t i = 1; i < moves.size(); ++i) {
    const bool on_ground = std::abs(moves[i]["pos"][2].get<double>() - 90) < 1;
    if (on_ground && moves[i]["pos"][0].get<double>() > landed_x + 300 &&
        moves[i]["pos"][0].get<double>() < 0) {
      walked = true;
    }
  }
  EXPECT_TRUE(walked) << "a move recorded during the walk";
  EXPECT_EQ(moves.back()["pos"], json::array({1000.0, 800.0, 90.0}));

  // A second join: an admin command before its welcome is never sent, even though the
  // welcome then grants admin.
  ASSERT_EQ(command(R"({"cmd":"online","url":")" + url + R"(","token":"tok-2"})"), "ok");
  ASSERT_EQ(command(R"({"cmd":"admin","command":"early"})"), "ok");
  ASSERT_TRUE(until("online", [](const json& o) { return o["welcomed"] == true; })) << api.ask("online");
  EXPECT_EQ(answer("hud")["admin"], true);
  EXPECT_EQ(answer("online")["mode"], "duo") << "the server's mode, whatever was asked";
  GamepadScript idle;
  idle.run(0.3);
  play(idle);
  record = server.record();
  EXPECT_EQ(record.upgrades, 2u);
  EXPECT_EQ(sent(record, "admin").size(), 1u) << "only the first match's";
  EXPECT_EQ(std::ranges::count_if(record.texts, [](const std::string& t) { return t.find("tok-2") != std::string::npos; }),
            1);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("online end to end: %.1f s\n", seconds);
}

TEST_F(OnlineEndToEnd, ANumberThatIsNotFiniteCostsOnlyItsActorAndIsReported) {
  // A server whose states carry one actor with a yaw beyond the float range: the
  // player's own health and the other actors still arrive, and the connection's text
  // says what was left out.
  ServerOptions options;
  options.script = {Step::wait_for_client(1),
                    Step::text(R"({"t":"welcome","protocol":2,"you":1,"match_id":"nf","tick_ms":100,)"
                               R"("spawn":[0.0,0.0,90.0],"time":100.0,"team":1,"mode":"solo"})")};
  for (int i = 0; i < 30; ++i) {
    options.script.push_back(Step::text(
        R"({"t":"state","tick":)" + std::to_string(i) + R"(,"time":)" + number(100.1 + 0.1 * i) + R"(,"actors":[)"
        R"({"id":1,"team":1,"kind":"player","name":"Ana","pos":[0.0,0.0,90.0],"yaw":0.0,"health":55.0,"shield":0.0,"alive":true},)"
        R"({"id":2,"team":2,"kind":"bot","name":"Broken","pos":[300.0,0.0,90.0],"yaw":1e39,"health":100.0,"shield":0.0,"alive":true},)"
        R"({"id":3,"team":3,"kind":"bot","name":"Whole","pos":[900.0,0.0,90.0],"yaw":0.0,"health":100.0,"shield":0.0,"alive":true}],)"
        R"("players_left":3})"));
    options.script.push_back(Step::pause(100ms));
  }
  options.lifetime = 30s;
  MatchServer hostile(options);
  ASSERT_EQ(command(R"({"cmd":"online","url":")" + hostile.url() + R"("})"), "ok");
  ASSERT_TRUE(until("hud", [](const json& h) { return h["health"] == 55.0; })) << api.ask("hud");
  const json online = answer("online");
  EXPECT_EQ(online["state"], "open");
  EXPECT_EQ(online["welcomed"], true);
  EXPECT_EQ(online["reason"],
            R"(the match server sent numbers that are not finite; left out of its "state" message: actor 2)")
      << online;
  const json nearest = answer("nearest");
  EXPECT_EQ(nearest["bots_alive"], 3);
  ASSERT_TRUE(nearest["bot"].is_object()) << nearest;
  EXPECT_EQ(nearest["bot"]["name"], "Whole") << "the nearer actor was left out";
}

TEST_F(OnlineEndToEnd, MatchesReplaceEachOtherAsTheFacadeSays) {
  // A bad address fails before anything changes: the offline match stays.
  ASSERT_EQ(command(R"({"cmd":"solo","bots":2,"seed":3})"), "ok");
  EXPECT_EQ(command(R"({"cmd":"online","url":"http://127.0.0.1/match/"})"),
            "the match address must start with ws:// or wss://");
  EXPECT_EQ(api.ask("online"), "null");
  EXPECT_FALSE(answer("hud").contains("online")) << "still the offline match's hud";

  // Joining frees the offline match; an offline match started during the online one
  // leaves the online one as the match that answers.
  const std::string url = server.url();
  ASSERT_EQ(command(R"({"cmd":"online","url":")" + url + R"(","mode":"trio"})"), "ok");
  EXPECT_EQ(answer("hud")["online"], true);
  ASSERT_TRUE(until("online", [](const json& o) { return o["welcomed"] == true; })) << api.ask("online");
  // The welcome and the first state are two messages: on a loaded machine a frame can
  // take the one without the other.
  ASSERT_TRUE(until("nearest", [](const json& n) { return n["bots_alive"] == 4; })) << api.ask("nearest");
  ASSERT_EQ(command(R"({"cmd":"solo","bots":2,"seed":3})"), "ok");
  EXPECT_EQ(answer("hud")["online"], true);
  EXPECT_EQ(answer("nearest")["bots_alive"], 4) << "the online match's count";
  EXPECT_EQ(answer("online")["welcomed"], true);

  // A second join tells the first server connection that the player left and closes it.
  ASSERT_EQ(command(R"({"cmd":"online","url":")" + url + R"("})"), "ok");
  EXPECT_EQ(answer("online")["welcomed"], false);
  ASSERT_TRUE(server.wait_for([](const Record& r) { return r.close.has_value() && r.upgrades == 2; }, 5s));
  Record record = server.record();
  EXPECT_EQ(sent(record, "leave").size(), 1u);
  EXPECT_EQ(sent(record, "join")[0]["mode"], "solo") << "an unknown mode joins as solo";

  // Leaving ends every match.
  ASSERT_EQ(command(R"({"cmd":"leave"})"), "ok");
  EXPECT_EQ(api.ask("hud"), "null");
  EXPECT_EQ(api.ask("online"), "null");
  EXPECT_EQ(command(R"({"cmd":"admin","command":"surface"})"), "not in a match");
}

}  // namespace
