// The online match fed scripted server messages: the local player's spawn, health,
// death and placement, inventory caps, teleports with and without the admin window,
// building pieces and their colliders, cheats, errors and toasts; and the match clock,
// state time by state time.
#include "online/online_match.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "fixtures/match_island.hpp"
#include "world/building_geometry.hpp"
#include "world/collide.hpp"

namespace {

using namespace tavorin;
using namespace tavorin::online;
using protocol::ServerMessage;
using player::MovePhase;

ServerMessage om_message(ServerMessage::Body body) { return ServerMessage{std::move(body)}; }

ServerMessage::Welcome om_welcome(double time, std::optional<double> depart_at) {
  ServerMessage::Welcome w;
  w.protocol = 2;
  w.you = 7;
  w.match_id = "m1";
  w.spawn = {1000, 2000, 590};
  w.time = time;
  w.team = 3;
  if (depart_at) {
    protocol::BusView bus;
    bus.from = {-10000, 0, 10000};
    bus.to = {10000, 0, 10000};
    bus.depart_at = *depart_at;
    bus.duration = 100;
    bus.drop_from = *depart_at + 5;
    bus.drop_until = *depart_at + 90;
    w.bus = bus;
  }
  return w;
}

protocol::Actor om_actor(uint32_t id, float health, bool alive = true) {
  protocol::Actor a;
  a.id = id;
  a.name = "P" + std::to_string(id);
  a.health = health;
  a.alive = alive;
  return a;
}

ServerMessage om_state(double time, std::vector<protocol::Actor> actors, uint32_t players_left) {
  ServerMessage::State s;
  s.time = time;
  s.actors = std::move(actors);
  s.players_left = players_left;
  return om_message(s);
}

// The server's clock reads 100 at local time 1: a state on it is stamped 99 past the
// local time it arrives at.
OnlineMatch om_welcomed(std::optional<double> depart_at = std::nullopt) {
  OnlineMatch m = new_online_match(fixtures::flat_ground(), "Ana");
  apply_online_message(m, om_message(om_welcome(100, depart_at)), 1);
  return m;
}

protocol::BuildView om_piece(uint32_t id, uint8_t kind, float elevation = 0, uint16_t mask = 0) {
  protocol::BuildView b;
  b.id = id;
  b.cell = {2, 3, 0};
  b.piece = kind;
  b.edge = 0;
  b.material = 0;
  b.health = 150;
  b.elevation = elevation;
  b.edit_mask = mask;
  return b;
}

TEST(OnlineMatchCreate, StartsOnTheBusWithEmptyState) {
  OnlineMatch m = new_online_match(fixtures::flat_ground(), "Ana");
  EXPECT_EQ(m.player.name, "Ana");
  EXPECT_EQ(m.player.health, 100);
  EXPECT_EQ(m.player.phase, MovePhase::bus);
  EXPECT_EQ(m.build_material, 255);
  EXPECT_EQ(m.clock, 0);
  EXPECT_TRUE(std::isinf(m.last_hurt_at) && m.last_hurt_at < 0);
  EXPECT_LE(m.world.terrain_low, 0);
  EXPECT_GE(m.world.terrain_high, m.world.terrain_low);
}

TEST(OnlineMatchCreate, EmptyGridHasZeroHeights) {
  world::HeightMap empty;
  OnlineMatch m = new_online_match(empty, "Ana");
  EXPECT_EQ(m.world.terrain_low, 0);
  EXPECT_EQ(m.world.terrain_high, 0);
}

TEST(OnlineMatchWelcome, BusInTheFutureMeansWarmupAtSpawnFeet) {
  OnlineMatch m = om_welcomed(150.0);
  EXPECT_EQ(m.player.id, 7u);
  EXPECT_EQ(m.team, 3u);
  EXPECT_EQ(m.player.pos, (Vec3{1000, 2000, 500}));
  EXPECT_EQ(m.player.phase, MovePhase::warmup);
  EXPECT_EQ(m.player.grounded, 1);
  EXPECT_EQ(m.view.you, 7u);
}

TEST(OnlineMatchWelcome, BusAlreadyGoneOrAbsentMeansBus) {
  for (std::optional<double> depart : {std::optional<double>(50.0), std::optional<double>()}) {
    OnlineMatch m = om_welcomed(depart);
    EXPECT_EQ(m.player.phase, MovePhase::bus);
    EXPECT_EQ(m.player.grounded, 0);
  }
}

TEST(OnlineMatchState, LostHealthMarksHurtAndStopsEmote) {
  OnlineMatch m = om_welcomed();
  m.player.emote_started_at = 1.0f;
  apply_online_message(m, om_state(104, {om_actor(7, 90)}, 10), 5);
  EXPECT_EQ(m.last_hurt_at, 5);
  EXPECT_FALSE(m.player.emote_started_at);
  EXPECT_EQ(m.player.health, 90);
}

TEST(OnlineMatchState, UnchangedHealthTakesServerEmoteStart) {
  OnlineMatch m = om_welcomed();
  m.player.emote_started_at = 1.0f;
  protocol::Actor a = om_actor(7, 100);
  a.emote_started_at = 42.0f;
  a.pose = 38;
  apply_online_message(m, om_state(104, {a}, 10), 5);
  EXPECT_TRUE(std::isinf(m.last_hurt_at));
  EXPECT_EQ(m.player.emote_started_at, 42.0f);
  EXPECT_EQ(m.player.emote_pose, 38);
}

TEST(OnlineMatchState, StateBeforeWelcomeOrWithoutPlayerChangesNothing) {
  OnlineMatch m = new_online_match(fixtures::flat_ground(), "Ana");
  apply_online_message(m, om_state(104, {om_actor(0, 10, false)}, 10), 5);
  EXPECT_EQ(m.player.health, 100);
  EXPECT_EQ(m.player.alive, 1);
  OnlineMatch w = om_welcomed();
  apply_online_message(w, om_state(104, {om_actor(8, 10, false)}, 10), 5);
  EXPECT_EQ(w.player.health, 100);
}

TEST(OnlineMatchDeath, StatePlaceThenEliminatedNamesKiller) {
  OnlineMatch m = om_welcomed();
  apply_online_message(m, om_state(104, {om_actor(7, 0, false), om_actor(9, 100)}, 4), 5);
  EXPECT_EQ(m.player.alive, 0);
  EXPECT_EQ(m.place, 5u);
  apply_online_message(m, om_message(ServerMessage::Eliminated{7, 9, protocol::EliminationCause::player}), 6);
  EXPECT_EQ(m.place, 5u);
  EXPECT_EQ(m.eliminated_by, "P9");
}

TEST(OnlineMatchDeath, EliminatedCausesTable) {
  using C = protocol::EliminationCause;
  struct Case {
    std::optional<uint32_t> by;
    C cause;
    const char* by_text;
  } cases[] = {
      {9, C::fall, "P9"},   {std::nullopt, C::player, "a fall"}, {9, C::storm, "the storm"},
      {55, C::bot, "#55"},
  };
  for (const Case& c : cases) {
    OnlineMatch m = om_welcomed();
    apply_online_message(m, om_state(104, {om_actor(7, 100), om_actor(9, 100)}, 0), 5);
    m.player.velocity = {1, 2, 3};
    apply_online_message(m, om_message(ServerMessage::Eliminated{7, c.by, c.cause}), 6);
    EXPECT_EQ(m.eliminated_by, c.by_text);
    EXPECT_EQ(m.player.alive, 0);
    EXPECT_EQ(m.player.health, 0);
    EXPECT_EQ(m.player.velocity, (Vec3{0, 0, 0}));
    EXPECT_EQ(m.place, 1u);  // no players left reported: first place
  }
}

TEST(OnlineMatchDeath, KillsCountOnlyOthers) {
  OnlineMatch m = om_welcomed();
  apply_online_message(m, om_message(ServerMessage::Eliminated{9, 7, protocol::EliminationCause::player}), 6);
  apply_online_message(m, om_message(ServerMessage::Eliminated{10, 8, protocol::EliminationCause::player}), 6);
  EXPECT_EQ(m.kills, 1u);
  EXPECT_EQ(m.player.alive, 1);
}

TEST(OnlineMatchInventory, CapsLoadedAndEmptiesUnknownKinds) {
  OnlineMatch m = om_welcomed();
  protocol::InventoryView inv;
  inv.slots = {protocol::SlotView{"WID_Assault_AutoHigh_Athena_SR_Ore_T03", 40}, protocol::SlotView{"rifle", 10},
               std::nullopt, protocol::SlotView{"WID_Shotgun_Standard_Athena_UC_Ore_T03", 3}};
  inv.ammo = {1, 2, 3};
  inv.selected = 2;  // an empty slot: the selection stays
  apply_online_message(m, om_message(ServerMessage::Inventory{inv, {"Got it"}}), 2);
  const auto& slots = m.player.inventory.slots;
  EXPECT_EQ(slots[0].kind, player::kind_assault_rifle);
  EXPECT_EQ(slots[0].loaded, 30);
  EXPECT_EQ(slots[1].kind, player::no_weapon);
  EXPECT_EQ(slots[2].kind, player::no_weapon);
  EXPECT_EQ(slots[3].kind, player::kind_pump_shotgun);
  EXPECT_EQ(slots[3].loaded, 3);
  EXPECT_EQ(slots[4].kind, player::no_weapon);
  EXPECT_EQ(m.player.inventory.ammo, (std::array<uint32_t, 3>{1, 2, 3}));
  EXPECT_EQ(m.player.inventory.selected, 0u);
  ASSERT_EQ(m.toasts.size(), 1u);
  EXPECT_EQ(m.toasts.back().text, "Got it");
}

TEST(OnlineMatchInventory, EveryKindIsCappedAtItsMagazine) {
  const struct {
    const char* weapon;
    player::WeaponKind kind;
    int32_t most;
  } kinds[] = {
      {"WID_Harvest_Pickaxe_Athena_C_T01", player::kind_pickaxe, 0},
      {"WID_Assault_Auto_Athena_R_Ore_T03", player::kind_assault_rifle, 30},
      {"WID_Shotgun_Standard_Athena_UC_Ore_T03", player::kind_pump_shotgun, 5},
      {"WID_Pistol_Standard_Athena_C_Ore_T02", player::kind_pistol, 16},
      {"WID_Pistol_AutoHeavy_Athena_R_Ore_T03", player::kind_submachine_gun, 25},
      {"WID_Pistol_SixShooter_Athena_UC_Ore_T03", player::kind_revolver, 6},
      {"WID_Shotgun_SemiAuto_Athena_R_Ore_T03", player::kind_tactical_shotgun, 8},
      {"Athena_Bandage", player::kind_bandage, 15},
      {"Athena_Medkit", player::kind_med_kit, 3},
      {"Athena_Shields", player::kind_shield_potion, 2},
  };
  for (const auto& k : kinds) {
    OnlineMatch m = om_welcomed();
    protocol::InventoryView inv;
    inv.slots = {protocol::SlotView{k.weapon, 99}};
    apply_online_message(m, om_message(ServerMessage::Inventory{inv, {}}), 2);
    EXPECT_EQ(m.player.inventory.slots[0].kind, k.kind) << k.weapon;
    EXPECT_EQ(m.player.inventory.slots[0].loaded, k.most) << k.weapon;
  }
}

TEST(OnlineMatchInventory, SelectionUseAndEmptiedSelectedSlot) {
  OnlineMatch m = om_welcomed();
  protocol::InventoryView inv;
  inv.slots = {protocol::SlotView{"WID_Athena_Bandage", 5}};
  inv.selected = 1;
  inv.using_remaining = 2;
  inv.using_duration = 4;
  apply_online_message(m, om_message(ServerMessage::Inventory{inv, {}}), 2);
  EXPECT_EQ(m.player.inventory.selected, 1u);
  ASSERT_TRUE(m.player.inventory.using_item);
  EXPECT_EQ(m.player.inventory.using_item->remaining, 2);
  EXPECT_EQ(m.player.inventory.using_item->start_health, 100);
  EXPECT_GE(m.player.inventory.fire_cooldown, 0.2f);
  // The slot empties: the pickaxe is selected and the use is over.
  apply_online_message(m, om_message(ServerMessage::Inventory{protocol::InventoryView{}, {}}), 3);
  EXPECT_EQ(m.player.inventory.selected, 0u);
  EXPECT_FALSE(m.player.inventory.using_item);
}

TEST(OnlineMatchTeleport, BusWithoutAdminStaysOnRoute) {
  OnlineMatch m = om_welcomed(50.0);  // offset 100 - 1 = 99; route known
  apply_online_message(m, om_message(ServerMessage::Teleport{{0, 0, 5000}}), 1);
  EXPECT_EQ(m.player.phase, MovePhase::bus);
  // server time 1 + 99 = 100: half way along the route
  EXPECT_NEAR(m.player.pos[0], 0, 1e-3);
  EXPECT_EQ(m.player.pos[2], 10000);
  const uint64_t applied = m.view.applied;
  EXPECT_EQ(applied, 1u);  // the teleport went no further than the route
}

TEST(OnlineMatchTeleport, AdminWindowDropsIntoSkydiveOnlyWithinTenSeconds) {
  for (double after : {9.5, 10.5}) {
    OnlineMatch m = om_welcomed(50.0);
    m.view.admin = true;
    queue_admin_command(m, "surface");
    ASSERT_EQ(m.outgoing.size(), 1u);
    apply_online_message(m, om_message(ServerMessage::Teleport{{300, 400, 5090}}), 1 + after);
    if (after < 10) {
      EXPECT_EQ(m.player.phase, MovePhase::skydive);
      EXPECT_EQ(m.player.pos, (Vec3{300, 400, 5000}));
    } else {
      EXPECT_EQ(m.player.phase, MovePhase::bus);
    }
    EXPECT_TRUE(std::isinf(m.admin_teleport_until));
  }
}

TEST(OnlineMatchTeleport, OffTheBusLandsOnGround) {
  OnlineMatch m = om_welcomed(50.0);
  m.player.phase = MovePhase::glide;
  const float ground = player::ground_height(m.world, 0, 0);
  apply_online_message(m, om_message(ServerMessage::Teleport{{0, 0, ground + 90.5f}}), 2);
  EXPECT_EQ(m.player.phase, MovePhase::ground);
  EXPECT_EQ(m.player.grounded, 1);
  EXPECT_EQ(m.view.applied, 2u);
}

TEST(OnlineMatchAdmin, IgnoredWithoutAdminAndWindowOnlyForTeleports) {
  OnlineMatch m = om_welcomed();
  queue_admin_command(m, "tp:1,2,3");
  EXPECT_TRUE(m.outgoing.empty());
  m.view.admin = true;
  queue_admin_command(m, "god");
  EXPECT_TRUE(std::isinf(m.admin_teleport_until));
  queue_admin_command(m, "tp:1,2,3");
  EXPECT_EQ(m.admin_teleport_until, m.clock + 10);
  EXPECT_EQ(m.outgoing.size(), 2u);
  // An error closes the window.
  apply_online_message(m, om_message(ServerMessage::Error{"no"}), 2);
  EXPECT_TRUE(std::isinf(m.admin_teleport_until));
}

TEST(OnlineMatchErrors, BuildingErrorForgetsPendingAndToasts) {
  OnlineMatch m = om_welcomed();
  m.pending_builds[world::PieceKey{1, 1, 0, 0, world::PieceKind::wall}] = 1;
  apply_online_message(m, om_message(ServerMessage::Error{"too fast"}), 2);
  EXPECT_EQ(m.pending_builds.size(), 1u);
  apply_online_message(m, om_message(ServerMessage::Error{"building blocked"}), 2);
  EXPECT_TRUE(m.pending_builds.empty());
  EXPECT_EQ(m.toasts.back().text, "building blocked");
  EXPECT_EQ(m.view.error, "building blocked");
}

TEST(OnlineMatchToasts, KeepsLastFourWithClock) {
  OnlineMatch m = om_welcomed();
  for (int i = 0; i < 5; ++i) {
    apply_online_message(m, om_message(ServerMessage::Hit{1, 10, true}), 10 + i);
    add_toast(m, "t" + std::to_string(i));
  }
  ASSERT_EQ(m.toasts.size(), 4u);
  EXPECT_EQ(m.toasts.front().text, "Eliminated");
  EXPECT_EQ(m.toasts.back().text, "t4");
  EXPECT_EQ(m.toasts.back().time, 14);
  EXPECT_EQ(m.last_hit_at, 14);
}

TEST(OnlineMatchClock, NeverGoesBack) {
  OnlineMatch m = om_welcomed();
  apply_online_message(m, om_message(ServerMessage::Hit{}), 20);
  apply_online_message(m, om_message(ServerMessage::Hit{}), 10);
  apply_online_message(m, om_message(ServerMessage::Hit{}), std::nan(""));
  EXPECT_EQ(m.clock, 20);
}

TEST(OnlineMatchCheats, SwitchesReachPlayerButGodStaysInCheats) {
  OnlineMatch m = om_welcomed();
  apply_online_message(m, om_message(ServerMessage::Cheats{{true, true, true, true, true}, "cheats on"}), 2);
  EXPECT_TRUE(m.cheats.god);
  EXPECT_EQ(m.player.cheat_god, 0);
  EXPECT_EQ(m.player.cheat_fly, 1);
  EXPECT_EQ(m.player.cheat_noclip, 1);
  EXPECT_EQ(m.player.cheat_ammo, 1);
  EXPECT_EQ(m.player.cheat_aimbot, 1);
  EXPECT_EQ(m.player.inventory.infinite_ammo, 1);
  EXPECT_EQ(m.toasts.back().text, "cheats on");
}

TEST(OnlineMatchBuilds, MaterialsPiecesFilterAndPending) {
  OnlineMatch m = om_welcomed();
  m.pending_builds[world::PieceKey{2, 3, 0, 0, world::PieceKind::wall}] = 1;
  m.pending_builds[world::PieceKey{5, 5, 0, 0, world::PieceKind::wall}] = 1;
  ServerMessage::Builds b;
  b.materials_for = 7;
  b.materials = {10, 20, 30};
  b.pieces = {om_piece(1, 0), om_piece(2, 1, 384), om_piece(3, 5), om_piece(4, 2, -1)};
  apply_online_message(m, om_message(b), 2);
  EXPECT_EQ(m.player.materials, (std::array<uint32_t, 3>{10, 20, 30}));
  ASSERT_EQ(m.pieces.pieces.size(), 1u);
  EXPECT_EQ(m.pieces.pieces.begin()->second.id, 1u);
  EXPECT_EQ(m.pending_builds.size(), 1u);
  EXPECT_TRUE(m.pending_builds.contains(world::PieceKey{5, 5, 0, 0, world::PieceKind::wall}));
  b.materials_for = 8;
  b.materials = {0, 0, 0};
  apply_online_message(m, om_message(b), 3);
  EXPECT_EQ(m.player.materials[0], 10u);
}

TEST(OnlineMatchBuilds, EdgeAboveOneReadsAsOneAndFarCellsKeepTheirPlace) {
  OnlineMatch m = om_welcomed();
  auto collision = Shared<world::CollisionWorld>::make(world::new_collision_world());
  attach_collision_world(m, collision);
  protocol::BuildView wall = om_piece(1, 0);
  wall.edge = 7;
  wall.cell = {5000000, -5000000, 2};  // x 512 is past the i32 range
  apply_online_message(m, om_message(ServerMessage::Builds{{wall}, 0, {}}), 2);
  ASSERT_EQ(m.pieces.pieces.size(), 1u);
  EXPECT_EQ(m.pieces.pieces.begin()->first.edge, 1);
  ASSERT_EQ(m.build_colliders.size(), 1u);
  const auto& instance = collision.borrow()->instances[*m.build_colliders.begin()];
  // Edge 1 stands at (x 512 + 256, y 512 + 512), computed without wrapping.
  EXPECT_NEAR(instance.centre[0], 5000000.0 * 512 + 256, 1024);
  EXPECT_NEAR(instance.centre[1], -5000000.0 * 512 + 512, 1024);
  EXPECT_GE(instance.centre[2], 768);
  EXPECT_LE(instance.centre[2], 768 + 384);
}

TEST(OnlineMatchBuilds, CollidersFollowTheServersPieces) {
  OnlineMatch m = om_welcomed();
  auto collision = Shared<world::CollisionWorld>::make(world::new_collision_world());
  attach_collision_world(m, collision);
  ServerMessage::Builds b;
  b.pieces = {om_piece(1, 0, 0, 0), om_piece(2, 1, 10, 1), om_piece(3, 1, 10, 1 << 9)};
  b.pieces[1].cell = {0, 0, 0};
  b.pieces[2].cell = {1, 0, 0};
  apply_online_message(m, om_message(b), 2);
  EXPECT_EQ(m.build_colliders.size(), 3u);
  {
    auto w = collision.borrow();
    EXPECT_TRUE(world::has_mesh_shape(*w, -17));
    EXPECT_TRUE(world::has_mesh_shape(*w, -33 - 512 - 1));  // an edited floor
    EXPECT_FALSE(world::has_mesh_shape(*w, -33 - 512 - 512));  // a forbidden mask stays unedited
    // A segment through the wall at the cell's +x side is stopped.
    EXPECT_TRUE(world::segment_hit(*w, {3 * 512 - 50, 3 * 512 + 256, 100}, {3 * 512 + 50, 3 * 512 + 256, 100}));
  }
  apply_online_message(m, om_message(ServerMessage::Builds{}), 3);
  EXPECT_TRUE(m.build_colliders.empty());
  EXPECT_TRUE(m.pieces.pieces.empty());
  auto w = collision.borrow();
  EXPECT_FALSE(world::segment_hit(*w, {3 * 512 - 50, 3 * 512 + 256, 100}, {3 * 512 + 50, 3 * 512 + 256, 100}));
}

TEST(OnlineMatchProps, DamageReachesTheCollisionWorldAndAttachForgetsIt) {
  OnlineMatch m = om_welcomed();
  auto collision = Shared<world::CollisionWorld>::make(world::new_collision_world());
  attach_collision_world(m, collision);
  EXPECT_TRUE(collision.borrow()->match_loot);
  ServerMessage::Props props;
  props.props = {protocol::PropState{"/game/tree", {1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 5, 0}, 30}};
  apply_online_message(m, om_message(props), 2);
  EXPECT_EQ(collision.borrow()->pending_transforms, 1u);
  attach_collision_world(m, collision);
  EXPECT_EQ(collision.borrow()->pending_transforms, 0u);
}

TEST(OnlineMatchEnd, ReleasingTheWorldTakesThePiecesAndTheDamageOut) {
  // The collision world outlives the match: a wall the server placed must not stay in it.
  auto collision = Shared<world::CollisionWorld>::make(world::new_collision_world());
  const Vec3 from{3 * 512 - 50, 3 * 512 + 256, 100}, to{3 * 512 + 50, 3 * 512 + 256, 100};
  {
    OnlineMatch m = om_welcomed();
    attach_collision_world(m, collision);
    apply_online_message(m, om_message(ServerMessage::Builds{{om_piece(1, 0)}, 0, {}}), 2);
    ServerMessage::Props props;
    props.props = {protocol::PropState{"/game/tree", {1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 5, 0}, 30}};
    apply_online_message(m, om_message(props), 3);
    ASSERT_TRUE(world::segment_hit(*collision.borrow(), from, to));
    release_collision_world(m);
    EXPECT_TRUE(m.build_colliders.empty());
    EXPECT_FALSE(m.world.collision);
    release_collision_world(m);  // a second time finds nothing to give back
  }
  EXPECT_FALSE(world::segment_hit(*collision.borrow(), from, to));
  EXPECT_EQ(collision.borrow()->pending_transforms, 0u);
}

TEST(OnlineMatchRefusal, NonFiniteMessageChangesNothingButIsCounted) {
  OnlineMatch m = om_welcomed(50.0);
  ServerMessage t = om_message(ServerMessage::Teleport{{std::nanf(""), 0, 0}});
  apply_online_message(m, std::move(t), 2);
  EXPECT_EQ(m.player.phase, MovePhase::bus);
  EXPECT_TRUE(std::isfinite(m.player.pos[0]));
  EXPECT_EQ(m.view.applied, 2u);
}

TEST(OnlineMatchRefusal, NumbersThatAreNotFiniteLoseOnlyWhatHoldsThem) {
  // One bad number in a state costs that actor alone: the player's health, the other
  // actors and the count still arrive, and the view reports what went.
  const float nan = std::nanf("");
  OnlineMatch m = om_welcomed(50.0);
  protocol::Actor broken = om_actor(9, 100);
  broken.pos = {0, nan, 0};
  apply_online_message(m, om_state(101, {om_actor(7, 60), broken, om_actor(8, 90)}, 12), 2);
  EXPECT_EQ(m.player.health, 60);
  EXPECT_EQ(m.view.players_left, 12u);
  const auto kept = protocol::newest_actors(m.view.bridge);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].id, 7u);
  EXPECT_EQ(kept[1].id, 8u);
  ASSERT_TRUE(m.view.dropped_numbers);
  EXPECT_NE(m.view.dropped_numbers->find("actor 9"), std::string::npos) << *m.view.dropped_numbers;

  // The player's own actor with a bad number leaves the player as it was.
  protocol::Actor own = om_actor(7, 10);
  own.shield = std::numeric_limits<float>::infinity();
  apply_online_message(m, om_state(102, {own}, 11), 3);
  EXPECT_EQ(m.player.health, 60);
  EXPECT_TRUE(std::isfinite(m.player.shield));
  EXPECT_EQ(m.view.players_left, 11u);

  // A welcome with a bad spawn still says who the player is; the player stays put.
  OnlineMatch fresh = new_online_match(fixtures::flat_ground(), "Ana");
  ServerMessage::Welcome welcome = om_welcome(100, 150.0);
  welcome.spawn = {nan, 0, 0};
  apply_online_message(fresh, om_message(welcome), 1);
  EXPECT_EQ(fresh.view.you, 7u);
  EXPECT_EQ(fresh.player.id, 7u);
  EXPECT_EQ(fresh.player.phase, MovePhase::warmup);
  EXPECT_TRUE(std::isfinite(fresh.player.pos[0]));

  // An inventory with a bad use timer still fills the slots; the use is left as it was.
  ServerMessage::Inventory inventory;
  inventory.inventory.slots = {protocol::SlotView{"WID_Assault_Auto_Athena_R_Ore_T03", 20}};
  inventory.inventory.using_remaining = std::numeric_limits<float>::infinity();
  apply_online_message(m, om_message(inventory), 4);
  EXPECT_EQ(m.player.inventory.slots[0].loaded, 20);
  EXPECT_FALSE(m.player.inventory.using_item);

  // A piece with a bad health is not placed; the others are.
  protocol::BuildView bad_piece = om_piece(2, 1);
  bad_piece.cell = {5, 5, 0};
  bad_piece.health = nan;
  apply_online_message(m, om_message(ServerMessage::Builds{{om_piece(1, 0), bad_piece}, 7, {1, 2, 3}}), 5);
  EXPECT_EQ(m.pieces.pieces.size(), 1u);
  EXPECT_EQ(m.player.materials, (std::array<uint32_t, 3>{1, 2, 3}));
  ASSERT_TRUE(m.view.dropped_numbers);
  EXPECT_NE(m.view.dropped_numbers->find("piece 2"), std::string::npos) << *m.view.dropped_numbers;
}


// ---------------------------------------------------------------------------------
// The match clock, state by state. The server's welcome is stamped 1000 at local time 10
// (or carries no time); its true states are stamped 1000 + elapsed and come 50 ms apart.
// Each state holds the player (id 7) and one bot (id 8) named after the state, so the
// bot's name in the state the view stands on (the one "nearest", the aim and the
// spectator read) tells which state that is. After every state a row says which state
// the view stands on, whether the player is out of the match, and what is named.

struct ClockStep {
  double time = 0;
  double now = 0;
  std::string label;
  bool says_out = false;  // the state says the player is eliminated
  std::string shows;      // the label of the state the view stands on after it; "" none
  bool out = false;       // the player is out of the match after it
  std::string named;      // the report after it; "" none
};

std::string time_text(double time) {
  std::string text;
  json::append_f64(text, time);
  return text;
}

std::string off_clock_text(double time, bool ahead) {
  return "the match server sent a state stamped " + time_text(time) + ", " + (ahead ? "ahead of" : "behind") +
         " the match clock; it was left out";
}

// Builds a row: true states on the server's clock, states off it, and what each leaves.
class ClockRun {
 public:
  explicit ClockRun(std::string name, std::optional<double> welcome = 1000.0)
      : name_(std::move(name)), welcome_(welcome) {}

  // `count` true states, 50 ms apart.
  ClockRun& truth(int count) {
    for (int i = 0; i < count; ++i) add_true(local_ += tick, 0);
    return *this;
  }
  // `count` true states that one slow frame hands over together, at the local time of
  // the last.
  ClockRun& frame(int count) {
    local_ += tick * count;
    for (int i = 0; i < count; ++i) add_true(local_, tick * (count - 1 - i));
    return *this;
  }
  // The true states that say from here on that the player is out.
  ClockRun& player_out() {
    true_out_ = true;
    return *this;
  }
  // The next `count` true states are held back before the view stands on them.
  ClockRun& held(int count) {
    held_ += count;
    return *this;
  }
  // The server's clock jumps by `seconds`.
  ClockRun& shift(double seconds) {
    skew_ += seconds;
    return *this;
  }
  // The server stops for `seconds`, its clock with it.
  ClockRun& pause(double seconds) {
    local_ += seconds;
    skew_ -= seconds;
    return *this;
  }
  // A state stamped `time`, a moment after the last: left out, and named when its vote
  // has gone.
  ClockRun& odd(double time, bool says_out = false) {
    const double now = last_now_ + 0.001;
    ClockStep& step = add(time, now, "odd", says_out);
    step.shows = shown_;
    names_[steps_.size() - 1 + protocol::clock_votes].push_back(off_clock_text(time, time > server_time(now)));
    return *this;
  }
  // The same, `seconds` off the true clock.
  ClockRun& off(double seconds) { return odd(server_time(last_now_ + 0.001) + seconds); }
  // A state `seconds` off the true clock, a moment after the last, that the view keeps
  // (near enough to the clock, or on the clock the view still follows): it stands on
  // it for its own turn.
  ClockRun& kept_off(double seconds) {
    const double now = last_now_ + 0.001;
    shown_ = add(server_time(now) + seconds, now, "kept", false).label;
    steps_.back().shows = shown_;
    return *this;
  }

  const std::string& name() const { return name_; }
  std::optional<double> welcome() const { return welcome_; }
  std::vector<ClockStep> steps() const {
    std::vector<ClockStep> out = steps_;
    for (const auto& [index, texts] : names_) {
      if (index >= out.size()) {
        ADD_FAILURE() << name_ << ": the row ends before state " << index << " names its odd state";
        continue;
      }
      out[index].named = texts.front();
      if (texts.size() > 1) out[index].named += " (and " + std::to_string(texts.size() - 1) + " more off the clock)";
    }
    return out;
  }

 private:
  static constexpr double tick = 0.05;

  double server_time(double now) const { return 1000 + (now - 10) + skew_; }

  ClockStep& add(double time, double now, std::string kind, bool says_out) {
    ClockStep step;
    step.time = time;
    step.now = now;
    step.label = kind + std::to_string(steps_.size());
    step.says_out = says_out;
    step.out = out_;
    last_now_ = now;
    steps_.push_back(std::move(step));
    return steps_.back();
  }

  void add_true(double now, double behind) {
    ClockStep& step = add(server_time(now) - behind, now, "T", true_out_);
    if (held_ > 0) {
      --held_;
    } else {
      shown_ = step.label;
      out_ = out_ || true_out_;
      step.out = out_;
    }
    step.shows = shown_;
  }

  std::string name_;
  std::optional<double> welcome_;
  std::vector<ClockStep> steps_;
  std::map<std::size_t, std::vector<std::string>> names_;  // by the index of the state after which they are named
  double local_ = 10;
  double last_now_ = 10;
  double skew_ = 0;
  int held_ = 0;
  bool true_out_ = false;
  bool out_ = false;
  std::string shown_;
};

ServerMessage clock_state(const ClockStep& step) {
  protocol::Actor player = om_actor(7, step.says_out ? 0 : 100, !step.says_out);
  protocol::Actor bot = om_actor(8, 100);
  bot.name = step.label;
  return om_state(step.time, {player, bot}, step.says_out ? 1 : 5);
}

std::string standing_on(const OnlineMatch& m) {
  for (const protocol::Actor& a : protocol::newest_actors(m.view.bridge)) {
    if (a.id == 8) return a.name;
  }
  return "";
}

void play_clock_row(const ClockRun& run) {
  SCOPED_TRACE(run.name());
  OnlineMatch m = new_online_match(fixtures::flat_ground(), "Ana");
  ServerMessage::Welcome welcome = om_welcome(run.welcome().value_or(0), std::nullopt);
  apply_online_message(m, om_message(welcome), 10);
  const std::vector<ClockStep> steps = run.steps();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const ClockStep& step = steps[i];
    apply_online_message(m, clock_state(step), step.now);
    const std::string named = std::exchange(m.view.dropped_numbers, std::nullopt).value_or("");
    const std::string shows = standing_on(m);
    const bool out = !m.player.alive;
    if (shows != step.shows || out != step.out || m.place.has_value() != step.out || named != step.named) {
      ADD_FAILURE() << "after state " << i << " (" << step.label << ", stamped " << step.time << " at " << step.now
                    << "): stands on \"" << shows << "\", expected \"" << step.shows << "\"; out " << out
                    << ", expected " << step.out << "; named \"" << named << "\", expected \"" << step.named << "\"";
      return;
    }
  }
  EXPECT_NEAR(*online_server_time(m), 1000 + (m.clock - 10), 31) << "the drawn clock";
}

TEST(OnlineMatchClock, TheClockIsWhatTheRecentStatesAgreeOn) {
  std::vector<ClockRun> rows;
  // One odd state among true ones: it costs only itself, and is named once its vote
  // has gone.
  for (const double time :
       {0.0, -0.0, 5e-324, -1e308, 1e15, 1.7976931348623157e308, 1030.0, 980.0, 1009.0, 995.0, 1001.5}) {
    rows.push_back(std::move(ClockRun("one state at " + time_text(time)).truth(10).odd(time).truth(10)));
  }
  {
    ClockRun run("one odd state after every true one, each elsewhere");
    run.truth(3);
    for (int k = 0; k < 10; ++k) {
      run.truth(1);
      run.odd(k % 2 ? -5.0 * k : 1e15 + k);
    }
    rows.push_back(std::move(run.truth(8)));
  }
  {
    // Stamped 0 each time: the odd states agree with each other, but never make half.
    ClockRun run("one state at 0 after every true one");
    run.truth(3);
    for (int k = 0; k < 10; ++k) run.truth(1).odd(0);
    rows.push_back(std::move(run.truth(8)));
  }
  {
    // A stream split half and half between two clocks 5 s apart: the one agreed first
    // stays.
    ClockRun run("half the states on a clock 5 s ahead");
    run.truth(3);
    for (int k = 0; k < 10; ++k) run.truth(1).off(5);
    rows.push_back(std::move(run.truth(8)));
  }
  rows.push_back(std::move(ClockRun("two odd states that agree, after the clock is agreed")
                               .truth(10)
                               .odd(1e15)
                               .odd(1e15 + 0.05)
                               .truth(10)));
  // Before the clock is agreed nothing from a state ends the match.
  rows.push_back(std::move(ClockRun("a first state far ahead says the player is out")
                               .odd(1e15, true)
                               .truth(12)));
  rows.push_back(std::move(ClockRun("the same without a welcome time, the odd state second", std::nullopt)
                               .held(1)
                               .truth(1)
                               .odd(1e15, true)
                               .truth(10)));
  rows.push_back(std::move(ClockRun("a first state at 0").odd(0).truth(12)));
  rows.push_back(std::move(ClockRun("the second state far ahead").truth(1).odd(1e15).truth(10)));
  {
    ClockRun run("an odd state first, then one after every true one");
    run.odd(0);
    for (int k = 0; k < 6; ++k) run.truth(1).odd(k % 2 ? 1e15 : -1e308);
    rows.push_back(std::move(run.truth(8)));
  }
  rows.push_back(std::move(ClockRun("a real elimination in the first state").player_out().truth(3)));
  rows.push_back(std::move(
      ClockRun("a real elimination in the first state, without a welcome time", std::nullopt).player_out().held(1).truth(3)));
  // Two early odd states that agree: the welcome and the true states outvote them.
  rows.push_back(std::move(ClockRun("odd, true, odd on its clock, then the true stream")
                               .odd(1e15)
                               .truth(1)
                               .odd(1e15 + 0.05)
                               .truth(10)));
  {
    ClockRun run("one state in five on another clock");
    for (int k = 0; k < 16; ++k) run.truth(4).odd(1e15 + 0.25 * k);
    rows.push_back(std::move(run.truth(8)));
  }
  // A clock that really moved is followed at the fifth state on it.
  rows.push_back(std::move(ClockRun("the server's clock 30 s forward").truth(20).shift(30).held(4).truth(20)));
  // A state on neither clock does not hold the move up, nor does one on the old clock,
  // which the view keeps while it still follows that clock.
  rows.push_back(std::move(ClockRun("30 s forward, with a state far ahead among the first")
                               .truth(20)
                               .shift(30)
                               .held(4)
                               .truth(2)
                               .odd(1e15)
                               .truth(18)));
  rows.push_back(std::move(ClockRun("30 s forward, with a state on the old clock among the first")
                               .truth(20)
                               .shift(30)
                               .held(4)
                               .truth(2)
                               .kept_off(-30)
                               .truth(18)));
  rows.push_back(std::move(ClockRun("the server's clock 3 s forward").truth(20).shift(3).held(4).truth(20)));
  rows.push_back(std::move(ClockRun("the server's clock set back 15 s").truth(20).shift(-15).held(4).truth(20)));
  rows.push_back(std::move(ClockRun("the server's clock set back 5 s").truth(20).shift(-5).held(4).truth(20)));
  rows.push_back(std::move(ClockRun("the server's clock stopped for 5 s").truth(20).pause(5).truth(20)));
  rows.push_back(std::move(ClockRun("a slow frame of 20 true states").truth(10).frame(20).truth(10)));
  // States a little ahead: one that is near enough is kept, and the true states after
  // it go in before it; one further ahead is left out.
  {
    ClockRun run("one state 0.24 s ahead in every four");
    for (int k = 0; k < 15; ++k) run.truth(3).kept_off(0.24);
    rows.push_back(std::move(run.truth(3)));
  }
  {
    ClockRun run("two states 0.9 s ahead after every 17 true ones");
    for (int k = 0; k < 3; ++k) run.truth(17).off(0.9).off(0.9);
    rows.push_back(std::move(run.truth(8)));
  }
  rows.push_back(std::move(ClockRun("a stream 0.9 s late, and one state 0.1 s ahead of the welcome")
                               .shift(-0.9)
                               .truth(5)
                               .off(1.0)
                               .truth(10)));
  // A welcome far from its states gives way to them at the second.
  rows.push_back(std::move(ClockRun("a welcome far behind the states", 1.0).held(1).truth(5)));
  rows.push_back(std::move(ClockRun("a welcome far ahead of the states", 1e15).held(1).truth(5)));
  for (const ClockRun& row : rows) play_clock_row(row);
}

}  // namespace
