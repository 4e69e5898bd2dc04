// The "hud" document of an offline match.

#include <gtest/gtest.h>

#include <string>

#include "fixtures/match_island.hpp"
#include "match/hud.hpp"
#include "world/building.hpp"

using namespace tavorin;
using namespace tavorin::match;
using namespace tavorin::player;

namespace {

// Builds the "hud" JSON of an offline match with hud_state_json and compares single fields as
// text. hud_match gives a new match with a known bus line, each test changes the state it cares
// about, and field picks one key out of the document. Because the text is compared exactly, number
// format and key order count as well as the values.
SoloMatch hud_match() {
  SoloMatch m = new_solo_match(fixtures::flat_ground(), std::nullopt, {6, 2, 1}, "Player");
  m.match_world.bus_from = {0, 0, 9000};
  m.match_world.bus_to = {1000, -500, 9000};
  m.match_world.bus_progress = 0;
  return m;
}

// The value text of a top-level key of the document (up to the next key).
std::string field(const std::string& doc, const std::string& key) {
  // The parsed document is kept in a local because find returns a pointer into it. "<absent>"
  // tells a missing key from one that holds null.
  json::Value v = *json::parse(doc);
  const json::Value* found = v.find(key);
  return found ? json::write(*found) : "<absent>";
}

}  // namespace

TEST(SoloHud, MatchStart) {
  const std::string doc = hud_state_json(hud_match());
  // The count catches a key added or dropped anywhere in the document, also one that the table
  // below does not list.
  EXPECT_EQ(json::parse(doc)->as_object().size(), 45u) << doc;
  const std::pair<const char*, const char*> expected[] = {
      {"warmup", "5.0"},      {"storm", "null"},   {"ended", "null"},     {"spectating", "null"},
      {"using", "null"},      {"loaded", "null"},  {"magazine", "0"},     {"reserve", "null"},
      {"weapon", "\"Pickaxe\""}, {"slot", "0"},    {"building", "null"},  {"phase", "\"warmup\""},
      {"max_health", "100.0"}, {"ammo", "[0,0,0]"}, {"toasts", "[]"},     {"edit_piece", "null"},
      {"bus", R"({"at":[0.0,0.0],"done":false,"from":[0.0,0.0],"to":[1000.0,-500.0]})"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(field(doc, key), value) << key;
  EXPECT_EQ(json::parse(field(doc, "slots"))->as_array().size(), 6u);
}

TEST(SoloHud, ClockHealthAndBus) {
  SoloMatch m = hud_match();
  // 2.5 s past the 5 s warmup: the countdown stops at 0 instead of going negative.
  m.match_world.match_time = 7.5f;
  m.local_player.health = 37.5f;
  m.local_player.shield = 0.4f;
  m.match_world.bus_progress = 1.5f;
  std::string doc = hud_state_json(m);
  EXPECT_EQ(field(doc, "warmup"), "0.0");
  // Health and shield are shown as whole numbers, 37.5 as 38.0 and 0.4 as 0.0.
  EXPECT_EQ(field(doc, "health"), "38.0");
  EXPECT_EQ(field(doc, "shield"), "0.0");
  EXPECT_EQ(field(doc, "bus"), R"({"at":[1000.0,-500.0],"done":true,"from":[0.0,0.0],"to":[1000.0,-500.0]})");
  // Progress outside 0 to 1 is held to the ends of the line, so the bus never shows beyond "from"
  // or "to".
  m.match_world.bus_progress = -0.2f;
  EXPECT_EQ(field(hud_state_json(m), "bus"), R"({"at":[0.0,0.0],"done":false,"from":[0.0,0.0],"to":[1000.0,-500.0]})");
}

TEST(SoloHud, StormHiddenOnTheBus) {
  SoloMatch m = hud_match();
  m.view.storm = protocol::StormView{};
  m.local_player.phase = MovePhase::bus;
  EXPECT_EQ(field(hud_state_json(m), "storm"), "null");
  m.local_player.phase = MovePhase::ground;
  EXPECT_NE(field(hud_state_json(m), "storm"), "null");
}

TEST(SoloHud, EndedForms) {
  SoloMatch m = hud_match();
  // Out of the match while it still runs: there is no "over" key, and the place stays null until
  // it is known.
  m.local_player.alive = 0;
  m.local_player.kills = 2;
  EXPECT_EQ(field(hud_state_json(m), "ended"), R"({"by":null,"kills":2,"place":null,"won":false})");
  m.local_player.alive = 1;
  m.match_world.result = MatchResult{false, local_player_id};
  EXPECT_EQ(field(hud_state_json(m), "ended"), R"({"kills":2,"place":1,"won":true})");
  m.match_world.result = MatchResult{false, 17};
  m.local_player.place = 2;
  EXPECT_EQ(field(hud_state_json(m), "ended"), R"({"by":"#17","kills":2,"over":true,"place":2,"won":false})");
}

TEST(SoloHud, BuildingAndEditPiece) {
  SoloMatch m = hud_match();
  m.build_mode = BuildMode{world::PieceKind::stairs, world::BuildMaterial::stone};
  std::string doc = hud_state_json(m);
  EXPECT_EQ(field(doc, "building"),
            R"({"material":"Stone","piece":"Stairs","pieces":["Wall","Floor","Stairs","Roof"]})");
  EXPECT_EQ(field(doc, "selected_material"), "\"Stone\"");
  m.build_mode.reset();
  // Without a build mode the selected material falls back to the last one used.
  m.last_material = world::BuildMaterial::metal;
  const uint32_t id =
      world::place_piece(m.piece_map, {0, 0, 0, 0, world::PieceKind::roof}, world::BuildMaterial::wood, 0).id;
  m.edit_target = id;
  doc = hud_state_json(m);
  EXPECT_EQ(field(doc, "selected_material"), "\"Metal\"");
  EXPECT_EQ(field(doc, "edit_piece"), "\"Roof\"");
  // Enough damage to destroy the piece. edit_target still names it afterwards, so the lookup has
  // to cope with an id that no longer exists and give null.
  world::damage_piece(m.piece_map, id, 1e9f);
  doc = hud_state_json(m);
  EXPECT_EQ(field(doc, "edit_target"), std::to_string(id));
  EXPECT_EQ(field(doc, "edit_piece"), "null");
}
