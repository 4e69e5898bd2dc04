// The "hud" and "nearest" answers of an online match, as exact texts: before the
// welcome, in warm-up, eliminated, won and spectating, and the nearest actor's ties.
#include "online/online_hud.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/match_island.hpp"

namespace {

using namespace tavorin;
using namespace tavorin::online;
using protocol::ServerMessage;

// Lets the tests pass a single alternative, such as a Welcome or a Hit, which converts to the body
// on the way in.
ServerMessage hud_message(ServerMessage::Body body) { return ServerMessage{std::move(body)}; }

// Fields not set here, such as pose, yaw and shield, keep their defaults; a test that needs them
// sets them on the returned actor.
protocol::Actor hud_actor(uint32_t id, std::string name, protocol::Vec3 pos, bool alive = true, uint32_t team = 0) {
  protocol::Actor a;
  a.id = id;
  a.name = std::move(name);
  a.pos = pos;
  a.alive = alive;
  a.team = team;
  a.health = 100;
  return a;
}

OnlineMatch hud_match() { return new_online_match(fixtures::flat_ground(), "Ana"); }

// Makes the local player id 7 and ties server time 1000 to local time 10. The departure is given
// in server time: 1005 lies five seconds ahead, while 900 with the duration of 100 puts the end of
// the flight at 1000, the moment of the welcome.
void hud_welcome(OnlineMatch& m, double depart_at, uint32_t team = 0,
                 protocol::TeamMode mode = protocol::TeamMode::solo) {
  ServerMessage::Welcome w;
  w.protocol = 2;
  w.you = 7;
  w.match_id = "m1";
  w.spawn = {100, 200, 90};
  w.time = 1000;
  w.team = team;
  w.mode = mode;
  protocol::BusView bus;
  bus.from = {0, 0, 9000};
  bus.to = {1000, 0, 9000};
  bus.depart_at = depart_at;
  bus.duration = 100;
  w.bus = bus;
  apply_online_message(m, hud_message(w), 10);  // clock offset 990
}

// Here "time" is the server's clock and "now" the local one. Callers pass pairs such as 1001 and
// 11, which keep the offset of 990 set by the welcome.
void hud_state(OnlineMatch& m, double time, std::vector<protocol::Actor> actors, uint32_t left, double now) {
  ServerMessage::State s;
  s.time = time;
  s.actors = std::move(actors);
  s.players_left = left;
  apply_online_message(m, hud_message(s), now);
}

// Compares the whole document, so it also pins the order of the keys, the number of slots and
// whether a number is written as 0 or 0.0. A key that is added, removed or renamed has to be
// changed here too.
TEST(OnlineHudText, BeforeTheWelcome) {
  OnlineMatch m = hud_match();
  EXPECT_EQ(match_hud_json(m),
            R"({"admin":false,"ammo":[0,0,0],"building":null,"bus":{"at":[0,0],"done":true,"from":[0,0],"to":[0,0]},"cheats":{"aimbot":false,"ammo":false,"fly":false,"god":false,"noclip":false},"crouched":false,"edit_events":0,"edit_mask":0,"edit_piece":null,"edit_target":null,"editing":false,"ended":null,"error":null,"feed":[],"feed_events":[],"feed_time":0.0,"grounded":false,"harvest_swings":0,"health":100.0,"hit":false,"hurt":false,"jump_events":0,"kills":0,"land_events":0,"loaded":null,"magazine":0,"materials":[0,0,0],"max_health":100.0,"max_shield":100.0,"mode":"solo","online":true,"phase":"bus","players_left":0,"pos":[0.0,0.0,0.0],"prompt":null,"reloading":false,"reserve":null,"selected_material":"Wood","shield":0.0,"slot":0,"slots":[)" R"({"asset":null,"damage":null,"healing":false,"loaded":null,"name":"Pickaxe","rarity":null,"reload":null},)" R"({"asset":null,"damage":null,"healing":false,"loaded":null,"name":null,"rarity":null,"reload":null},)" R"({"asset":null,"damage":null,"healing":false,"loaded":null,"name":null,"rarity":null,"reload":null},)" R"({"asset":null,"damage":null,"healing":false,"loaded":null,"name":null,"rarity":null,"reload":null},)" R"({"asset":null,"damage":null,"healing":false,"loaded":null,"name":null,"rarity":null,"reload":null},)" R"({"asset":null,"damage":null,"healing":false,"loaded":null,"name":null,"rarity":null,"reload":null}],)" R"("spectating":null,"storm":null,"team":0,"team_members":[],"time":0.0,"toasts":[],"using":null,"waiting":null,"weapon":"Pickaxe","yaw":0.0})");
}

// The exact text of one key of the document.
std::string hud_key(const std::string& document, std::string_view key) {
  // Failures come back as words that are not valid JSON, so they show up in the comparison instead
  // of crashing the test. "missing" also keeps an absent key apart from one whose value is null.
  auto parsed = json::parse(document);
  if (!parsed) return "unreadable";
  const json::Value* value = parsed->find(key);
  return value ? json::write(*value) : "missing";
}

TEST(OnlineHudText, WarmupWaitsForTheBusAndHidesTheStorm) {
  OnlineMatch m = hud_match();
  hud_welcome(m, 1005, 2, protocol::TeamMode::duo);
  ServerMessage::State s;
  s.time = 1001;
  // The storm is really present in the state. The null expected below therefore comes from the
  // warm-up hiding it, not from a lack of data.
  s.storm = protocol::StormView{};
  // Ana and Bo share team 2 and are both listed as members, the player included; Cy is on team 3
  // and must be left out.
  s.actors = {hud_actor(7, "Ana", {100, 200, 90}, true, 2), hud_actor(8, "Bo", {0, 0, 90}, true, 2),
              hud_actor(9, "Cy", {0, 0, 90}, true, 3)};
  s.actors[1].kind = protocol::ActorKind::player;
  apply_online_message(m, hud_message(s), 11);
  const std::string hud = match_hud_json(m);
  EXPECT_EQ(hud_key(hud, "phase"), R"("warmup")");
  // The bus leaves at 1005 and the state arrived at server time 1001, which leaves 4 seconds.
  EXPECT_EQ(hud_key(hud, "waiting"), "4.0");
  EXPECT_EQ(hud_key(hud, "time"), "1001.0");
  EXPECT_EQ(hud_key(hud, "storm"), "null");
  EXPECT_EQ(hud_key(hud, "mode"), R"("duo")");
  // Before the departure the bus stands at its starting point and is not done. The height of 9000
  // is left out, as the points carry two coordinates.
  EXPECT_EQ(hud_key(hud, "bus"), R"({"at":[0.0,0.0],"done":false,"from":[0.0,0.0],"to":[1000.0,0.0]})");
  EXPECT_EQ(hud_key(hud, "team_members"),
            R"([{"alive":true,"health":100.0,"id":7,"name":"Ana","shield":0.0},)"
            R"({"alive":true,"health":100.0,"id":8,"name":"Bo","shield":0.0}])");
  // The height reads 90 lower than the position the server sent: 90 becomes 0.
  EXPECT_EQ(hud_key(hud, "pos"), "[100.0,200.0,0.0]");
  // The same match with the same storm, now with the player on the ground, must show it. This
  // proves that the phase decides.
  m.player.phase = player::MovePhase::ground;
  EXPECT_NE(hud_key(match_hud_json(m), "storm"), "null");
}

TEST(OnlineHudText, EliminatedThenOverAndSpectating) {
  OnlineMatch m = hud_match();
  hud_welcome(m, 900);
  // The height of 390 must read as 300 in "spectating", 90 lower, and the health of 87.4 set below
  // as the whole number 87.0.
  protocol::Actor killer = hud_actor(9, "Cy", {10, 20, 390});
  killer.pose = 15;
  killer.yaw = 12.5f;
  killer.health = 87.4f;
  // The five players left here become the place in "ended" when the elimination follows. The state
  // still has Ana alive, so her death comes from the next message alone.
  hud_state(m, 1001, {hud_actor(7, "Ana", {0, 0, 90}), hud_actor(3, "Al", {0, 0, 90}), killer}, 5, 11);
  apply_online_message(m, hud_message(ServerMessage::Eliminated{7, 9, protocol::EliminationCause::player}), 12);
  std::string hud = match_hud_json(m);
  EXPECT_EQ(hud_key(hud, "ended"), R"({"by":"Cy","kills":0,"place":5,"won":false})");
  EXPECT_EQ(hud_key(hud, "spectating"),
            R"({"health":87.0,"id":9,"name":"Cy","phase":"glide","pos":[10.0,20.0,300.0],"shield":0.0,"yaw":12.5})");
  EXPECT_EQ(hud_key(hud, "feed"), R"(["Cy eliminated Ana"])");
  EXPECT_EQ(hud_key(hud, "health"), "0.0");
  apply_online_message(m, hud_message(ServerMessage::End{9, std::nullopt}), 13);
  hud = match_hud_json(m);
  // The end adds "over" and keeps the killer and the place. "spectating" goes back to null,
  // although Cy is still alive in the last state.
  EXPECT_EQ(hud_key(hud, "ended"), R"({"by":"Cy","kills":0,"over":true,"place":5,"won":false})");
  EXPECT_EQ(hud_key(hud, "spectating"), "null");
}

TEST(OnlineHudText, EliminationWithoutPlaceThenEndReadsTwo) {
  OnlineMatch m = hud_match();
  hud_welcome(m, 900);
  // Marks the player as dead without an elimination message or a state, so neither a killer nor a
  // place is known and both read null. An end without a winner then fills the place with 2, since
  // first place would mean a win.
  m.player.alive = 0;
  EXPECT_EQ(hud_key(match_hud_json(m), "ended"), R"({"by":null,"kills":0,"place":null,"won":false})");
  apply_online_message(m, hud_message(ServerMessage::End{std::nullopt, std::nullopt}), 13);
  EXPECT_EQ(hud_key(match_hud_json(m), "ended"), R"({"by":null,"kills":0,"over":true,"place":2,"won":false})");
}

// The local id is 7 throughout. When the player has a team and the winning team is named, the team
// outweighs the id: winner 7 with team 3 is a loss for a player on team 2. With team 0 the id
// decides, even if the winning team is also given as 0.
TEST(OnlineHudText, WinsByTeamOrByIdButTeamZeroIsNoTeam) {
  struct Case {
    uint32_t team;
    std::optional<uint32_t> winner;
    std::optional<uint32_t> winner_team;
    bool won;
  } cases[] = {
      {2, 8, 2, true},               // a teammate won for the team
      {2, 7, 3, false},              // another team won
      {0, 8, 0, false},              // solo: team 0 names no team, the winner is someone else
      {0, 7, 0, true},               // solo: the player is the winner
      {0, 7, std::nullopt, true},
  };
  for (const Case& c : cases) {
    OnlineMatch m = hud_match();
    hud_welcome(m, 900, c.team);
    // Set directly to a value other than 0, to show that the count is carried into the text of a
    // win.
    m.kills = 3;
    apply_online_message(m, hud_message(ServerMessage::End{c.winner, c.winner_team}), 13);
    const std::string ended = hud_key(match_hud_json(m), "ended");
    if (c.won) {
      // A win is compared whole, so it must have neither "by" nor "over"; a loss is checked for
      // its "won" key alone.
      EXPECT_EQ(ended, R"({"kills":3,"place":1,"won":true})");
    } else {
      EXPECT_NE(ended.find(R"("won":false)"), std::string::npos) << ended;
    }
  }
}

TEST(OnlineHudText, SlotsWeaponAndEmptySelectedSlot) {
  OnlineMatch m = hud_match();
  hud_welcome(m, 900);
  // Slot numbers in the HUD are one ahead of this array, as slot 0 is the pickaxe: slots[0] is
  // what "selected = 1" picks. The 25 is what "loaded" must read.
  m.player.inventory.slots[0] = {25, 1, player::kind_assault_rifle};
  // Three different amounts, so the reserve of 22 shows that the rifle draws on the second one.
  m.player.inventory.ammo = {11, 22, 33};
  m.player.inventory.selected = 1;
  std::string hud = match_hud_json(m);
  EXPECT_EQ(hud_key(hud, "loaded"), "25");
  EXPECT_EQ(hud_key(hud, "magazine"), "30");
  EXPECT_EQ(hud_key(hud, "reserve"), "22");
  EXPECT_EQ(hud_key(hud, "slot"), "1");
  m.player.inventory.selected = 2;  // an empty slot reads as the pickaxe
  hud = match_hud_json(m);
  EXPECT_EQ(hud_key(hud, "loaded"), "null");
  EXPECT_EQ(hud_key(hud, "weapon"), R"("Pickaxe")");
  EXPECT_EQ(hud_key(hud, "magazine"), "0");
  EXPECT_EQ(hud_key(hud, "reserve"), "null");
}

TEST(OnlineHudText, BuildingEditingAndMarkers) {
  OnlineMatch m = hud_match();
  hud_welcome(m, 900);
  // Both are indexes: material 1 reads as "Stone", and piece 2 is "Stairs" in the list that starts
  // with "Wall" at 0.
  m.build_material = 1;
  m.build_piece = 2;
  m.editing = true;
  m.edit_target = 4;
  world::PlacedPiece piece;
  // A roof on purpose, unlike the stairs chosen for building. "edit_piece" must come from the
  // placed piece whose id equals the edit target, not from the build selection.
  piece.key = {0, 0, 0, 0, world::PieceKind::roof};
  piece.id = 4;
  m.pieces.pieces[piece.key] = piece;
  // The HUD text is made without a clock argument, so markers are judged by the local time of the
  // last message, here 20. The hit is fresh and shows, while the hurt at 19.4 is 0.6 seconds old
  // and has already gone out.
  apply_online_message(m, hud_message(ServerMessage::Hit{}), 20);
  m.last_hurt_at = 19.4;
  const std::string hud = match_hud_json(m);
  EXPECT_EQ(hud_key(hud, "building"), R"({"material":"Stone","piece":"Stairs","pieces":["Wall","Floor","Stairs","Roof"]})");
  EXPECT_EQ(hud_key(hud, "selected_material"), R"("Stone")");
  EXPECT_EQ(hud_key(hud, "edit_piece"), R"("Roof")");
  EXPECT_EQ(hud_key(hud, "hit"), "true");
  EXPECT_EQ(hud_key(hud, "hurt"), "false");
  // Looks for a run of neighbouring keys in the raw text, which also checks their order; reading
  // them one by one would not.
  EXPECT_NE(hud.find(R"("edit_events":0,"edit_mask":0,"edit_piece":"Roof","edit_target":4,"editing":true)"),
            std::string::npos);
}

// The cases go from nothing in range to the names of pickups. At 400 a chest is out of reach and
// at 200 it is not. The nearer item wins, and at equal distance (100 and -100) the first in the
// list does. An opened chest is passed over even when it is closest, and a pickup with an unknown
// asset is called just "item".
TEST(OnlineHudPrompt, NearestReachableItemByKind) {
  OnlineMatch m = hud_match();
  hud_welcome(m, 900);
  m.player.phase = player::MovePhase::ground;
  m.player.pos = {0, 0, 0};
  const auto item = [](uint32_t id, protocol::ItemKind kind, float x, std::string asset = "", bool opened = false) {
    return protocol::Item{id, kind, {x, 0, 0}, std::move(asset), 1, opened};
  };
  struct Case {
    std::vector<protocol::Item> items;
    std::optional<std::string> prompt;
  } cases[] = {
      {{}, std::nullopt},
      {{item(1, protocol::ItemKind::chest, 400)}, std::nullopt},
      {{item(1, protocol::ItemKind::chest, 200), item(2, protocol::ItemKind::ammo_box, 100)}, "Open ammo box"},
      {{item(1, protocol::ItemKind::chest, 100), item(2, protocol::ItemKind::ammo_box, -100)}, "Open chest"},
      {{item(1, protocol::ItemKind::chest, 50, "", true), item(2, protocol::ItemKind::pickup, 100, "nothing")},
       "Pick up item"},
      {{item(1, protocol::ItemKind::pickup, 100, "WID_Athena_Bandage")}, "Pick up Bandage"},
  };
  for (const Case& c : cases) {
    // Replaces the list of the previous case directly in the view, with no message in between.
    m.view.items = c.items;
    EXPECT_EQ(online_interaction_prompt(m), c.prompt);
  }
  // The bandage of the last case still lies within reach, so the missing prompt is due to gliding.
  m.player.phase = player::MovePhase::glide;
  EXPECT_EQ(online_interaction_prompt(m), std::nullopt);
}

TEST(OnlineNearestText, BeforeAnyState) {
  OnlineMatch m = hud_match();
  m.player.pos = {1.5f, 2, 3};
  // Unlike the HUD's text, the position is written as the player holds it, with the height of 3
  // unchanged.
  EXPECT_EQ(nearest_query_json(m), R"({"bot":null,"bots_alive":0,"item":null,"items":0,"pos":[1.5,2.0,3.0]})");
}

TEST(OnlineNearestText, TiesKeepTheFirstAndOnlySelfIsNull) {
  OnlineMatch m = hud_match();
  hud_welcome(m, 900);
  m.player.pos = {0, 0, 0};
  // This chest lies at the player's feet but is already opened, so it counts in "items" while
  // "item" stays null.
  m.view.items = {protocol::Item{1, protocol::ItemKind::chest, {}, "", 0, true}};
  hud_state(m, 1001, {hud_actor(7, "Ana", {0, 0, 0})}, 1, 11);
  // The player is counted among "bots_alive" but is not offered as the nearest one.
  EXPECT_EQ(nearest_query_json(m), R"({"bot":null,"bots_alive":1,"item":null,"items":1,"pos":[0.0,0.0,0.0]})");
  hud_state(m, 1002,
            {hud_actor(7, "Ana", {0, 0, 0}), hud_actor(5, "Far", {0, 900, 0}), hud_actor(9, "Dead", {1, 0, 0}, false),
             hud_actor(6, "Mate", {0, 300, 400}), hud_actor(4, "Twin", {300, 0, 400})},
            4, 12);
  // Mate and Twin are both 500 away (the root of 300² + 400²), and Mate comes first in the list.
  // Dead is much closer at 1 but is passed over, and Far is 900 away.
  EXPECT_EQ(nearest_query_json(m), R"({"bot":{"distance":500.0,"name":"Mate"},"bots_alive":4,"item":null,"items":1,"pos":[0.0,0.0,0.0]})");
}

TEST(OnlineJoinText, BeforeTheWelcomeWhileWaitingAndAfterTheDeparture) {
  // The session is put together by hand, without the start that the link tests use, so the test
  // can set the connection state itself and the address serves just as text for "url".
  auto [sender, receiver] = make_channel<Outgoing>();
  OnlineSession session(std::move(sender), "ws://127.0.0.1:9/match/", std::make_shared<Inbox>(),
                        std::make_shared<ConnectionState>(), std::make_shared<LinkWake>());
  OnlineMatch m = hud_match();
  EXPECT_EQ(online_join_json(session, m),
            R"({"error":null,"match":"","mode":"solo","reason":null,"state":"connecting","team":0,)"
            R"("url":"ws://127.0.0.1:9/match/","waiting":null,"welcomed":false,"you":null})");
  session.state->state = ConnectionState::open;
  // The wait is 1005 - 1000 = 5.0 seconds.
  hud_welcome(m, 1005, 2, protocol::TeamMode::squad);  // server time 1000 at the local 10
  EXPECT_EQ(online_join_json(session, m),
            R"({"error":null,"match":"m1","mode":"squad","reason":null,"state":"open","team":2,)"
            R"("url":"ws://127.0.0.1:9/match/","waiting":5.0,"welcomed":true,"you":7})");
  // At the departure "waiting" is null, never 0.
  apply_online_message(m, hud_message(ServerMessage::Error{"no such item"}), 15);
  // "error" and "reason" have separate sources: the first is the text of the server's error
  // message, the second the error of the closed connection. Both must appear side by side, and
  // what the welcome brought stays after the close.
  session.state->state = ConnectionState::closed;
  session.state->error = "closed with code 1011";
  EXPECT_EQ(online_join_json(session, m),
            R"({"error":"no such item","match":"m1","mode":"squad","reason":"closed with code 1011","state":"closed",)"
            R"("team":2,"url":"ws://127.0.0.1:9/match/","waiting":null,"welcomed":true,"you":7})");
}

}  // namespace
