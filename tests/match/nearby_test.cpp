// The "nearest" document of an offline match.

#include <gtest/gtest.h>

#include <string>

#include "fixtures/match_island.hpp"
#include "match/nearby.hpp"
#include "player/weapons.hpp"
#include "world/collide.hpp"
#include "world/props.hpp"

using namespace tavorin;
using namespace tavorin::match;
using namespace tavorin::player;

namespace {

SoloMatch nearby_match(uint32_t bots) {
  SoloMatch m = new_solo_match(fixtures::flat_ground(), std::nullopt, {8, bots, 1}, "Player");
  m.local_player.pos = {1000, 1000, 0};
  // Parks each bot on foot at the same far spot, so a test has to move only the bots it is about.
  for (BotState& b : m.match_world.bot_states) {
    b.player.phase = MovePhase::ground;
    b.player.pos = {5000, 5000, 0};
  }
  return m;
}

// Parses the document again and writes out one value. "<absent>" keeps a missing key apart from a
// key whose value is null.
std::string key_of(const std::string& doc, const std::string& key) {
  const json::Value v = *json::parse(doc);
  const json::Value* found = v.find(key);
  return found ? json::write(*found) : "<absent>";
}

// A wood prop of the mesh id and path at x, with the damage recorded.
void damaged_prop(world::CollisionWorld& w, int32_t id, const std::string& path, float x, float damage) {
  // One triangle is enough, since these tests only list props and never collide with them.
  const std::vector<float> positions{0, 0, 0, 10, 0, 0, 0, 10, 0};
  const std::vector<uint32_t> indices{0, 1, 2};
  const Transform at = make_transform({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {x, 0, 0});
  world::add_mesh_shape(w, id, *world::build_mesh_collider(positions, indices), std::span(&at, 1));
  world::register_mesh_path(w, id, path);
  world::set_mesh_resource(w, id, world::resource_wood);
  // Damage is stored under the mesh id together with the placement, so the key must be built from
  // the same transform the shape was added with.
  w.prop_damage[world::prop_key(id, at)] = damage;
}

}  // namespace

TEST(SoloNearby, NoBotsNoLootNoCollision) {
  SoloMatch m = nearby_match(1);
  m.match_world.bot_states.clear();
  m.match_world.loot.clear();
  // With nothing around, the counts are 0 and the other keys are present as null; none is left
  // out.
  EXPECT_EQ(nearby_world_json(m),
            R"({"bot":null,"bots_alive":0,"combat_bot":null,"damaged_props":null,"destroyed_props":null,)"
            R"("item":null,"items":0,"pos":[1000.0,1000.0,0.0],"world_collision_version":null})");
}

TEST(SoloNearby, NearestBotTiesAndHeights) {
  SoloMatch m = nearby_match(3);
  auto& bots = m.match_world.bot_states;
  bots[0].player.phase = MovePhase::bus;
  bots[0].player.pos = {1000, 1000, 0};  // on the bus: never the nearest
  // The offsets (300, 400) and (300, -400) from the player both give a distance of 500, so only
  // the list order decides between the two bots.
  bots[1].player.pos = {1300, 1400, 0};
  bots[2].player.pos = {1300, 600, 0};  // the same distance, later in the list
  std::string doc = nearby_world_json(m);
  // The bot on the bus still counts as alive, although it cannot be the nearest.
  EXPECT_EQ(key_of(doc, "bots_alive"), "3");
  EXPECT_NE(key_of(doc, "bot").find("\"name\":" + json::write(json::Value(bots[1].player.name))), std::string::npos);
  EXPECT_NE(key_of(doc, "bot").find("\"distance\":500.0"), std::string::npos);
  bots[2].player.pos = {1000, 1000, 1000};  // straight above
  // Distance ignores height: 1000 straight above counts as 0.0, which makes this bot the nearest.
  EXPECT_NE(key_of(nearby_world_json(m), "bot").find("\"distance\":0.0"), std::string::npos);
}

TEST(SoloNearby, CombatBotNeedsALoadedGun) {
  SoloMatch m = nearby_match(1);
  InventoryState& inv = m.match_world.bot_states[0].player.inventory;
  add_item(inv, kind_med_kit, 1, 0);
  add_item(inv, kind_pump_shotgun, 5, 0);
  // The med kit and an empty gun do not make a combat bot; one gun with rounds in its magazine
  // does.
  inv.slots[1].loaded = 0;
  EXPECT_EQ(key_of(nearby_world_json(m), "combat_bot"), "null");
  inv.slots[1].loaded = 3;
  inv.selected = 3;  // an empty slot
  // The loaded gun need not be in hand to qualify. The weapon named is the one held, and an empty
  // slot counts as the pickaxe.
  EXPECT_NE(key_of(nearby_world_json(m), "combat_bot").find("\"weapon\":\"Pickaxe\""), std::string::npos);
}

TEST(SoloNearby, PropsSortedByPathThenBits) {
  SoloMatch m = nearby_match(1);
  auto& shared = m.match_world.terrain.collision;
  shared = Shared<world::CollisionWorld>::make(world::new_collision_world());
  {
    // The inner block ends this mutable borrow before the document is built from the same world.
    auto w = shared.borrow_mut();
    damaged_prop(*w, 1, "/game/b/x", 0, 1e6f);
    damaged_prop(*w, 2, "/game/a/y", -1, 1e6f);
    // Damage of 5 leaves the prop standing, while 1e6 on the other two destroys them. Destroyed
    // props stay in the damaged list as well.
    damaged_prop(*w, 3, "/game/a/y", 2, 5);
  }
  const std::string doc = nearby_world_json(m);
  const std::string damaged = key_of(doc, "damaged_props");
  // Within one path the order follows the raw bits of the floats. 2.0 is 0x40000000 and -1.0 is
  // 0xBF800000, so the negative x comes last. Mesh id 1 has the later path, so sorting by id would
  // fail too.
  const size_t two = damaged.find("2.0,0.0,0.0],5.0]");
  const size_t minus_one = damaged.find("-1.0,0.0,0.0]");
  const size_t b = damaged.find("/game/b/x");
  ASSERT_NE(two, std::string::npos) << damaged;
  EXPECT_LT(two, minus_one) << damaged;
  EXPECT_LT(minus_one, b) << damaged;
  const std::string destroyed = key_of(doc, "destroyed_props");
  EXPECT_LT(destroyed.find("/game/a/y"), destroyed.find("/game/b/x")) << destroyed;
  EXPECT_NE(key_of(doc, "world_collision_version"), "null");
}
