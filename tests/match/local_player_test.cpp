// The local player's tick: look, key actions, building, editing, the trigger, toasts,
// and the collision instances of the match's pieces.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/match_island.hpp"
#include "match/local_player.hpp"
#include "player/weapons.hpp"
#include "world/building_geometry.hpp"
#include "world/collide.hpp"

using namespace tavorin;
using namespace tavorin::player;
using world::BuildMaterial;
using world::PieceKind;

namespace {

// Drives tick_local_player with made-up input and checks what it does to the match: look angles,
// key actions, building, editing, firing, toasts and emotes, plus the collision slots of placed
// pieces and the choice of bot to spectate. ground_match puts the player on flat ground, press
// builds an input from key names, and step runs one tick. State carries over between steps, so a
// button held over several steps counts as one press, and timers advance by the step length of
// 0.05 s unless a test passes another.
SoloMatch ground_match() {
  SoloMatch m = new_solo_match(fixtures::flat_ground(), std::nullopt, {5, 2, 1}, "Player");
  PlayerState& p = m.local_player;
  p.pos = {0, 0, 0};
  p.phase = MovePhase::ground;
  p.grounded = 1;
  return m;
}

MatchInput press(std::vector<std::string> names) {
  MatchInput input;
  input.events = std::move(names);
  return input;
}

void step(SoloMatch& m, const MatchInput& input, float dt = 0.05f) { tick_local_player(m, input, dt, 70); }

// A piece placed straight into the map with its unedited collision instance.
uint32_t place_with_collision(SoloMatch& m, const world::PieceKey& key) {
  const uint32_t id = world::place_piece(m.piece_map, key, BuildMaterial::wood, 0).id;
  auto& shared = m.match_world.terrain.collision;
  // The collision world is made on first use; a second piece joins the same one.
  if (!shared) shared = Shared<world::CollisionWorld>::make(world::new_collision_world());
  auto collision = shared.borrow_mut();
  // The shapes must be registered before an instance can refer to one by id.
  world::register_piece_shapes(*collision);
  const world::PlacedPiece* piece = world::find_piece(m.piece_map, key);
  m.piece_instances[id] = *world::insert_instance(*collision, world::unedited_piece_shape_id(key.kind),
                                                  world::piece_transform(*piece), id);
  return id;
}

size_t live_instances(const world::CollisionWorld& w) {
  size_t n = 0;
  // Freed slots stay in the list marked as empty, so its size alone would count them too.
  for (const world::ColliderInstance& i : w.instances) n += i.state != world::instance_empty;
  return n;
}

}  // namespace

TEST(LocalPlayerLook, YawWrapsAndPitchClamps) {
  SoloMatch m = ground_match();
  m.local_player.yaw = 359;
  m.local_player.pitch = 79;
  MatchInput input;
  input.look = {20, -20};
  step(m, input);
  // 20 x 0.12 = 2.4 degrees, and 359 + 2.4 wraps to 1.4. The pitch goes from 79 to 81.4 and is
  // held at 80.
  EXPECT_NEAR(m.local_player.yaw, 1.4f, 1e-3f);
  EXPECT_EQ(m.local_player.pitch, 80.0f);

  m.invert_look = 1;
  input.look = {0, 100};
  step(m, input);
  EXPECT_EQ(m.local_player.pitch, 80.0f);  // inverted: looking up, still clamped
}

TEST(LocalPlayerLook, LookTimesSensitivityThenDegrees) {
  SoloMatch m = ground_match();
  m.look_sensitivity = 0.7f;
  m.local_player.yaw = 0;
  m.local_player.pitch = 0;
  MatchInput input;
  input.look = {3, -3};
  step(m, input);
  // (3 x 0.7) x 0.12 is 0.251999974; 3 x (0.7 x 0.12) would be 0.252000004.
  EXPECT_EQ(m.local_player.yaw, 0.251999974f);
  EXPECT_EQ(m.local_player.pitch, 0.251999974f);
}

TEST(LocalPlayerKeys, EditModeAndFirstTileInOneFrame) {
  SoloMatch m = ground_match();
  m.build_mode = BuildMode{PieceKind::wall, BuildMaterial::wood};
  // The names are handled in order: KeyG switches from building to editing, so Digit1 in the same
  // frame already means the first tile, bit 0 of the mask, and not a weapon slot.
  step(m, press({"KeyG", "Digit1"}));
  EXPECT_TRUE(m.editing);
  EXPECT_FALSE(m.build_mode);
  EXPECT_EQ(m.edit_mask, 1);
}

TEST(LocalPlayerKeys, StairsThenTurnAndReloadOutsideBuildMode) {
  SoloMatch m = ground_match();
  // F3 has opened build mode by the time KeyR is read, so KeyR turns the piece. In the second
  // match there is no build mode, and the same key reloads.
  step(m, press({"F3", "KeyR"}));
  ASSERT_TRUE(m.build_mode);
  EXPECT_EQ(m.build_mode->piece, PieceKind::stairs);
  EXPECT_EQ(m.build_turn, 1);
  EXPECT_EQ(m.last_piece, PieceKind::stairs);

  SoloMatch r = ground_match();
  InventoryState& inv = r.local_player.inventory;
  add_item(inv, kind_assault_rifle, 30, 0);
  inv.slots[0].loaded = 3;
  inv.ammo[ammo_medium] = 100;
  step(r, press({"Digit1"}));
  // selected counts from 1 for the items, with 0 for the pickaxe, so slots[0] is in hand when
  // selected is 1.
  EXPECT_EQ(inv.selected, 1u);
  step(r, press({"KeyR"}));
  EXPECT_GT(inv.reload_timer, 0);
}

TEST(LocalPlayerKeys, DigitForEmptyOrSelectedSlot) {
  SoloMatch m = ground_match();
  step(m, press({"F1", "Digit3"}));
  EXPECT_TRUE(m.build_mode);  // slot 3 is empty
  add_item(m.local_player.inventory, kind_pistol, 10, 0);
  step(m, press({"Digit1"}));
  EXPECT_FALSE(m.build_mode);
  EXPECT_EQ(m.local_player.inventory.selected, 1u);
  // Digit1 names the slot already selected, which changes no weapon but must still leave build
  // mode.
  step(m, press({"F1", "Digit1"}));
  EXPECT_FALSE(m.build_mode);
  EXPECT_EQ(m.local_player.inventory.selected, 1u);
}

TEST(LocalPlayerKeys, SlotStepsTurnThePieceInBuildMode) {
  SoloMatch m = ground_match();
  step(m, press({"F4"}));
  MatchInput input;
  // Only the sign counts. F4 gives the roof, and one step back is the stairs; two steps would land
  // on the floor.
  input.count = -2;
  step(m, input);
  EXPECT_EQ(m.build_mode->piece, PieceKind::stairs);
  EXPECT_EQ(m.last_piece, PieceKind::stairs);
}

TEST(LocalPlayerKeys, AimPressesCycleTheMaterial) {
  SoloMatch m = ground_match();
  step(m, press({"F1"}));
  MatchInput aim;
  aim.aim = true;
  const std::vector<BuildMaterial> expected{BuildMaterial::stone, BuildMaterial::metal, BuildMaterial::wood};
  for (BuildMaterial want : expected) {
    step(m, aim);
    step(m, aim);  // still held: no second press
    step(m, MatchInput{});
    EXPECT_EQ(m.build_mode->material, want);
    EXPECT_EQ(m.last_material, want);
  }
}

TEST(LocalPlayerBuild, HoldingFirePlacesWhilePaidThenToasts) {
  SoloMatch m = ground_match();
  m.local_player.materials = {25, 0, 0};
  step(m, press({"F1"}));
  MatchInput fire;
  fire.fire = true;
  MatchInput turn = fire;
  // The first wall already fills the side ahead, so the player has to face another one for the
  // next piece to have room.
  turn.look = {90 / 0.12f, 0};  // a quarter turn: the wall goes on the next side

  step(m, fire);
  EXPECT_EQ(m.piece_map.pieces.size(), 1u);
  EXPECT_EQ(m.local_player.materials[0], 15u);
  ASSERT_EQ(m.piece_instances.size(), 1u);
  ASSERT_TRUE(m.match_world.terrain.collision);  // made for the first piece

  step(m, turn);  // within 0.15 s: nothing
  EXPECT_EQ(m.piece_map.pieces.size(), 1u);
  // Each wall costs 10 wood. The turn and these three steps add up to 0.2 s since the first wall,
  // enough for one more after the 0.15 s pause, which leaves 5.
  for (int i = 0; i < 3; ++i) step(m, fire);
  EXPECT_EQ(m.piece_map.pieces.size(), 2u);
  EXPECT_EQ(m.local_player.materials[0], 5u);

  // The third side is free, but 5 wood does not pay for a wall, so holding fire now brings toasts
  // instead of pieces.
  step(m, turn);
  for (int i = 0; i < 4; ++i) step(m, fire);
  EXPECT_EQ(m.piece_map.pieces.size(), 2u);
  ASSERT_FALSE(m.toasts.empty());
  EXPECT_EQ(m.toasts.back().text, "Not enough wood");
  EXPECT_LE(m.toasts.size(), 2u);  // 0.2 s of holding: at most one per 0.15 s
}

TEST(LocalPlayerToasts, KeepsFourAndAgesThem) {
  SoloMatch m = ground_match();
  for (int i = 0; i < 6; ++i) push_toast(m, m.match_world.match_time, "t" + std::to_string(i));
  ASSERT_EQ(m.toasts.size(), 4u);
  // Six were pushed and four are kept, so t0 and t1, the oldest, are gone.
  EXPECT_EQ(m.toasts.front().text, "t2");
  const float start = m.match_world.match_time;
  // The toasts are still there at exactly 3.0 s and gone after the step to 3.25 s. The loop ends
  // because the steps move match_time on.
  while (m.match_world.match_time - start <= 3.0f) {
    EXPECT_EQ(m.toasts.size(), 4u);
    step(m, MatchInput{}, 0.25f);
  }
  EXPECT_TRUE(m.toasts.empty());
}

TEST(LocalPlayerTrigger, SemiAutomaticFiresOncePerPress) {
  SoloMatch m = ground_match();
  InventoryState& inv = m.local_player.inventory;
  add_item(inv, kind_pistol, 100, 0);
  step(m, press({"Digit1"}));
  for (int i = 0; i < 20; ++i) step(m, MatchInput{});  // let the switch delay pass
  const int32_t loaded = inv.slots[0].loaded;
  MatchInput fire;
  fire.fire = true;
  // One second of holding fires a single shot. After a step with the trigger up, the next hold
  // fires one more.
  for (int i = 0; i < 20; ++i) step(m, fire);
  EXPECT_EQ(inv.slots[0].loaded, loaded - 1);
  step(m, MatchInput{});
  for (int i = 0; i < 5; ++i) step(m, fire);
  EXPECT_EQ(inv.slots[0].loaded, loaded - 2);
}

TEST(LocalPlayerEdit, FloorMaskWithForbiddenTileIsNotCommitted) {
  SoloMatch m = ground_match();
  const uint32_t id = world::place_piece(m.piece_map, {0, 0, 0, 0, PieceKind::floor}, BuildMaterial::wood, 0).id;
  m.editing = 1;
  m.edit_target = id;
  // Bit 5 is a tile a floor does not allow. Enter then changes nothing: editing goes on, no edit
  // is counted and the piece keeps mask 0.
  m.edit_mask = 1u << 5;
  step(m, press({"Enter"}));
  EXPECT_TRUE(m.editing);
  EXPECT_EQ(m.edit_count, 0u);
  EXPECT_EQ(m.piece_map.pieces.begin()->second.edit_mask, 0);
}

TEST(LocalPlayerEdit, CommittedWallEditGetsItsOwnShape) {
  SoloMatch m = ground_match();
  const uint32_t id = place_with_collision(m, {0, 0, 0, 0, PieceKind::wall});
  // Noted before the edit, because the commit replaces the piece's instance and may put the new
  // one in another slot.
  const uint64_t old_slot = m.piece_instances.at(id);
  m.editing = 1;
  m.edit_target = id;
  m.edit_mask = 16;
  step(m, press({"Enter"}));
  EXPECT_FALSE(m.editing);
  EXPECT_EQ(m.edit_count, 1u);
  auto collision = m.match_world.terrain.collision.borrow();
  const uint64_t slot = m.piece_instances.at(id);
  EXPECT_EQ(collision->instances[slot].mesh_id, -49);
  EXPECT_EQ(collision->instances[slot].owner, id);
  // One live instance means that the unedited shape is gone; if it were left behind, the wall
  // would still block where the edit opened it.
  EXPECT_EQ(live_instances(*collision), 1u);
  // The new instance may reuse the freed slot. If it did not, the old one must be empty.
  if (slot != old_slot) {
    EXPECT_EQ(collision->instances[old_slot].state, world::instance_empty);
  }
}

TEST(LocalPlayerCollision, ReleasingTheMatchDropsEveryPieceInstance) {
  SoloMatch m = ground_match();
  place_with_collision(m, {0, 0, 0, 0, PieceKind::wall});
  place_with_collision(m, {1, 0, 0, 0, PieceKind::floor});
  // A second handle to the collision world, so that it can still be read after the match has
  // released its pieces.
  auto shared = m.match_world.terrain.collision;
  EXPECT_EQ(live_instances(*shared.borrow()), 2u);
  release_match_collision(m);
  EXPECT_TRUE(m.piece_instances.empty());
  EXPECT_EQ(live_instances(*shared.borrow()), 0u);
}

TEST(LocalPlayerTick, DecidedMatchStandsStill) {
  SoloMatch m = ground_match();
  // Dated 10 s back, this toast would be dropped by a normal tick. That it survives, and that the
  // yaw does not move, shows the tick stops early once there is a result.
  push_toast(m, -10, "old");
  m.match_world.result = MatchResult{false, 1};
  MatchInput input;
  input.look = {100, 0};
  const float yaw = m.local_player.yaw;
  step(m, input);
  EXPECT_EQ(m.local_player.yaw, yaw);
  EXPECT_EQ(m.toasts.size(), 1u);
}

TEST(LocalPlayerTick, EmoteEndsByLengthOrInput) {
  SoloMatch m = ground_match();
  m.local_player.emote_started_at = m.match_world.match_time;
  m.local_player.emote_pose = 12;
  step(m, MatchInput{});
  EXPECT_TRUE(m.local_player.emote_started_at);
  step(m, press({"KeyX"}));
  EXPECT_FALSE(m.local_player.emote_started_at);

  m.local_player.emote_started_at = m.match_world.match_time;
  m.local_player.emote_pose = 3;
  step(m, MatchInput{});
  // Ended after one step without input, where the pose above went on, so the length depends on the
  // pose.
  EXPECT_FALSE(m.local_player.emote_started_at);
}

TEST(LocalPlayerSpectate, FollowsTheEliminatorElseTheLowestId) {
  SoloMatch m = new_solo_match(fixtures::flat_ground(), std::nullopt, {5, 3, 1}, "Player");
  auto& bots = m.match_world.bot_states;
  // Nobody is followed while the player is alive.
  EXPECT_FALSE(spectated_bot(m));
  m.local_player.alive = 0;
  // The eliminator is known by name and not by id, so two bots with the same name are told apart
  // by the lower id, and a dead one is passed over.
  m.local_player.eliminated_by = bots[2].player.name;
  bots[1].player.name = bots[2].player.name;
  EXPECT_EQ(spectated_bot(m), bots[1].player.id);  // two share the name: the lower id
  bots[1].player.alive = 0;
  EXPECT_EQ(spectated_bot(m), bots[2].player.id);
  // No bot has this name, so the choice falls back to the living bot with the lowest id.
  m.local_player.eliminated_by = "the storm";
  EXPECT_EQ(spectated_bot(m), bots[0].player.id);
  m.match_world.result = MatchResult{false, 3};
  EXPECT_FALSE(spectated_bot(m));
}
