// The lobby character's idle pose for an outfit, and the pieces actors are drawn with.

#include "render/actor_instances.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "characters/characters.hpp"
#include "characters/custom_cosmetics.hpp"
#include "fixtures/match_state.hpp"

namespace {

using namespace tavorin;

TEST(LobbyPoseCode, FemaleOutfitsStandTheirOwnWay) {
  // The catalog is installed for the whole process, not passed to lobby_pose_code, so it has to be
  // in place before the table runs. Of the three outfits only Custom_1 carries the flag; Custom_2
  // merely has a mesh name that looks the part.
  characters::Catalog catalog = fixtures::custom_outfit_catalog(3);
  catalog.outfits[1].female = true;
  catalog.outfits[2].body.mesh = "/game/fake/outfit_2/sk_f_body";  // the body's name, not the flag
  characters::install_custom_cosmetics(catalog);
  const struct {
    std::optional<std::string> outfit;
    uint8_t pose;
  } table[] = {
      {std::nullopt, 5},
      {"AthenaCharacter:Custom_0", 5},
      {"AthenaCharacter:Custom_1", 11},
      {"AthenaCharacter:custom_1:", 11},  // a trailing ':' is passed over
      {"Custom_1", 11},
      {"AthenaCharacter:Custom_2", 5},    // a custom outfit answers by its flag
      {"AthenaCharacter:Unknown", 5},
  };
  // The rows show that the "AthenaCharacter:" prefix may be missing and that case does not matter.
  // No outfit, or an unknown one, falls back to 5.
  for (const auto& row : table) EXPECT_EQ(render::lobby_pose_code(row.outfit), row.pose) << row.outfit.value_or("(none)");
  // Takes the installed catalog away again, so that later tests in this process do not see these
  // outfits. The checks above are EXPECT, not ASSERT, so a failing row still reaches this line.
  characters::clear_custom_cosmetics();
}

// A transform is twelve floats: the turned x, y and z axes, three floats each, then the position
// at 9 to 11. The tolerance is there because the sine and cosine of a right angle are not exact in
// float.
void expect_transform_near(const render::InstanceTransform& got, const render::InstanceTransform& want) {
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-4f) << i;
}

TEST(ActorTransforms, ComposedTurnsAddAndCarryTheInnerOffset) {
  const auto outer = render::yaw_transform(90, {1, 2, 3});
  expect_transform_near(outer, {0, 1, 0, -1, 0, 0, 0, 0, 1, 1, 2, 3});
  // The inner offset is turned by the outer yaw before the outer position is added: (10, 0, 5)
  // turned by 90 is (0, 10, 5), and adding (1, 2, 3) gives (1, 12, 8). The yaws add up to 120.
  const auto composed = render::compose_transform(outer, render::yaw_transform(30, {10, 0, 5}));
  const auto want_basis = render::yaw_transform(120, {1, 12, 8});
  expect_transform_near(composed, want_basis);
}

// Answers a batch for the meshes it knows, with the run it was asked for.
MeshDrawsFn draws_knowing(std::set<std::string> known) {
  // The set is moved into the lambda, so the returned function owns what it knows and can outlive
  // this call.
  return [known = std::move(known)](std::string_view key, uint32_t first,
                                    uint32_t count) -> std::optional<std::vector<DrawBatch>> {
    if (!known.contains(std::string(key))) return std::nullopt;
    // The key's length serves as mesh id, which lets a test tell the batches apart: "/m/one" gives
    // 6 and "/m/three" gives 8.
    return std::vector<DrawBatch>{{.mesh_id = int32_t(key.size()), .first_instance = first, .instance_count = count}};
  };
}

TEST(ActorMeshesOrBoxes, MeshesWhenAllDrawBoxesOnlyBeforeTheSceneArrives) {
  const std::string body = "/game/athena/heroes/meshes/bodies/sk_m_med_soldier_04_ath";
  const std::vector<std::string> meshes{"/m/one", "/m/three"};
  // Each entry is a yaw followed by a position, so the second one is turned by 90 and stands at
  // (4, 5, 6).
  const std::vector<render::PlacementEntry> entries{{0, 1, 2, 3}, {90, 4, 5, 6}};
  const render::BoxLook box{{70, 70, 180}, {0.25f, 0.55f, 1, 1}};
  struct Case {
    const char* name;
    std::set<std::string> known;
    std::vector<std::string> meshes;
    size_t instances;
    bool boxes;
  };
  // The second and third cases differ only in whether the default body mesh is known, and that is
  // what tells a loaded scene from one still to come. With the scene there, one missing mesh means
  // nothing is drawn, not even the meshes that are known. An empty mesh list gives boxes either
  // way.
  const Case cases[] = {
      {"every mesh drawn", {"/m/one", "/m/three"}, meshes, 2, false},
      {"a mesh missing once the scene is there", {"/m/one", body}, meshes, 0, false},
      {"a mesh missing before the scene", {"/m/one"}, meshes, 2, true},
      {"no meshes at all", {body}, {}, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DrawList out;
    // With a list that is not empty, the new run has to start at instance 1. A first_instance
    // wrongly fixed at 0 would show up in the checks below.
    append_instance(out.instances, MeshInstance{});  // one instance already in the list
    render::push_meshes_or_boxes(out, draws_knowing(c.known), c.meshes, entries, box, -90);
    ASSERT_EQ(out.instance_count(), 1 + c.instances);
    if (!c.instances) {
      EXPECT_TRUE(out.batches.empty());
      continue;
    }
    if (c.boxes) {
      ASSERT_EQ(out.batches.size(), 1u);
      EXPECT_EQ(out.batches[0], (DrawBatch{.mesh_id = unit_cube_mesh_id, .index_count = 36, .first_instance = 1,
                                           .instance_count = 2}));
      // The second box: turned by its own yaw only, sized and tinted.
      const float* second = out.instances.data() + 2 * mesh_instance_floats;
      // A yaw of 90 takes the box's 70 long x axis to (0, 70, 0). Had the -90 offset been added as
      // it is for meshes, the yaw would be 0 and the 70 would stand in second[0].
      EXPECT_NEAR(second[0], 0, 1e-4f);
      EXPECT_NEAR(second[1], 70, 1e-4f);
      EXPECT_NEAR(second[8], 180, 1e-4f);
      EXPECT_EQ(second[9], 4);
      EXPECT_EQ(second[12], 0.25f);
      EXPECT_EQ(second[13], 0.55f);
    } else {
      ASSERT_EQ(out.batches.size(), 2u);
      EXPECT_EQ(out.batches[0].mesh_id, 6);
      EXPECT_EQ(out.batches[1].mesh_id, 8);
      // Both batches point at the same run of two instances: the placements are stored once and
      // drawn by each mesh, not copied per mesh.
      EXPECT_EQ(out.batches[1].first_instance, 1u);
      EXPECT_EQ(out.batches[1].instance_count, 2u);
      // The first entry turned by the offset: yaw 0 - 90.
      const float* first = out.instances.data() + mesh_instance_floats;
      EXPECT_NEAR(first[0], 0, 1e-4f);
      EXPECT_NEAR(first[1], -1, 1e-4f);
      EXPECT_EQ(first[12], 1);
    }
  }
  DrawList none;
  // Without entries nothing is added, not even a box, although no mesh is known.
  render::push_meshes_or_boxes(none, draws_knowing({}), meshes, {}, box, 0);
  EXPECT_EQ(none.instance_count(), 0u);
}

TEST(ActorWeaponMeshes, KindsPickTheirMeshes) {
  // The kind selects the group and the id matters within it: for kind 1, "AutoHigh" in any case
  // gives the scar, while a plain "Auto" id gives the machine gun. Kinds without a mesh answer
  // nullopt.
  const struct {
    uint8_t kind;
    std::string_view id;
    std::optional<std::string_view> mesh;
  } table[] = {
      {0, "WID_Harvest_Pickaxe", "/game/weapons/fort_melee/meshes/sk_pick"},
      {1, "WID_Assault_AutoHigh_Athena_SR", "/game/weapons/fort_rifles/mesh/sk_scar"},
      {1, "WID_ASSAULT_AUTOHIGH_X", "/game/weapons/fort_rifles/mesh/sk_scar"},
      {1, "WID_Assault_Auto_Athena_C", "/game/weapons/fort_rifles/mesh/sk_machinegun_01"},
      {7, "Athena_Bandage", "/game/items/art_nolod/meshes/medbandage"},
      {9, "Athena_Shields", "/game/items/art_nolod/meshes/items_mineralpowder_06"},
      {10, "Other", std::nullopt},
      {255, "None", std::nullopt},
  };
  for (const auto& row : table) EXPECT_EQ(render::weapon_mesh_path(row.kind, row.id), row.mesh) << row.id;
}

protocol::Actor standing_actor(uint32_t id, uint8_t pose, std::array<float, 3> pos) {
  protocol::Actor actor;
  actor.id = id;
  actor.alive = true;
  actor.pose = pose;
  actor.pos = pos;
  return actor;
}

// Records every key asked for with a run, answering for the known ones.
struct RecordingDraws {
  std::set<std::string> known;
  std::vector<std::string> asked;
  MeshDrawsFn fn() {
    // The function holds a pointer to this struct, so the struct has to stay alive for as long as
    // the function may be called.
    return [this](std::string_view key, uint32_t first, uint32_t count) -> std::optional<std::vector<DrawBatch>> {
      // A question with a count of 0 only asks whether the mesh is there and is not recorded. A
      // key asked for with a run is recorded even when it turns out to be unknown.
      if (count) asked.emplace_back(key);
      if (!known.contains(std::string(key))) return std::nullopt;
      return std::vector<DrawBatch>{{.mesh_id = 1, .first_instance = first, .instance_count = count}};
    };
  }
};

const std::string world_body = "/game/athena/heroes/meshes/bodies/sk_m_med_soldier_04_ath";
const std::string world_head = "/game/athena/heroes/meshes/heads/sk_m_med_head_01_ath";

TEST(WorldInstances, ViewerFilterLeavesOutTheViewerAndTheFallen) {
  std::vector<protocol::Actor> actors{standing_actor(1, 0, {0, 0, 100}), standing_actor(2, 0, {10, 0, 100}),
                                      standing_actor(3, 0, {20, 0, 100})};
  actors[2].alive = false;
  // Posed keys read pose code, frame, part: "pose/0/0/body" is the body in pose 0, frame 0. Body
  // and head share one instance, so the counts below are counts of characters.
  RecordingDraws draws{{"pose/0/0/body", "pose/0/0/head"}};
  render::WorldInstanceInputs in;
  in.actors = actors;
  in.draws = draws.fn();
  // Setting the viewer is not enough to leave it out; viewer_filter has to be on as well. The
  // fallen actor 3 is left out in both builds.
  in.viewer = 1;
  EXPECT_EQ(render::build_world_instances(in).instance_count(), 2u);  // filter off: both alive
  in.viewer_filter = true;
  const DrawList list = render::build_world_instances(in);
  ASSERT_EQ(list.instance_count(), 1u);
  EXPECT_EQ(list.instances[9], 10);
  EXPECT_EQ(list.instances[11], 10);  // the feet, 90 below the body centre
}

TEST(WorldInstances, CharactersFallBackFromPosedPartsToBoxes) {
  std::vector<protocol::Actor> actors{standing_actor(4, 0, {0, 0, 90})};
  render::WorldInstanceInputs in;
  in.actors = actors;
  struct Case {
    const char* name;
    std::set<std::string> known;
    std::vector<std::string> drawn;
    bool box;
  };
  // The choices go from posed parts to default meshes to a box. The first case also knows the
  // default body, to show that posed parts win over it. In the second, the missing posed parts
  // must not be asked for with a run.
  const Case cases[] = {
      {"posed body and head", {"pose/0/0/body", "pose/0/0/head", world_body}, {"pose/0/0/body", "pose/0/0/head"}, false},
      {"default meshes", {world_body, world_head}, {world_body, world_head}, false},
      {"nothing yet: a box", {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingDraws draws{c.known};
    in.draws = draws.fn();
    const DrawList list = render::build_world_instances(in);
    if (c.box) {
      ASSERT_EQ(list.batches.size(), 1u);
      EXPECT_EQ(list.batches[0].mesh_id, unit_cube_mesh_id);
      EXPECT_EQ(list.instances[12], 0.25f);  // the player tint: a player among the actors
      continue;
    }
    EXPECT_EQ(draws.asked, c.drawn);
    EXPECT_EQ(list.batches.size(), c.drawn.size());
  }
}

TEST(WorldInstances, EmotesWithoutAStartShowTheirFirstFrameAndHoldNothing) {
  std::vector<protocol::Actor> actors{standing_actor(5, 38, {0, 0, 90})};
  actors[0].held = "WID_Harvest_Pickaxe_Athena_C_T01";
  RecordingDraws draws{{"pose/38/0/body", "pose/38/0/head"}};
  render::WorldInstanceInputs in;
  in.actors = actors;
  in.draws = draws.fn();
  in.time = 100;
  std::vector<float> elapsed;
  // The fake frame is the elapsed time in whole seconds. If the scene time of 100 were passed on
  // for an emote without a start, the keys would name frame 100 and not the known frame 0.
  in.pose_frame = [&](uint8_t, float seconds, uint32_t) {
    elapsed.push_back(seconds);
    return uint32_t(seconds);
  };
  in.weapon_kind = [](std::string_view) { return uint8_t(0); };
  const DrawList list = render::build_world_instances(in);
  EXPECT_EQ(elapsed, (std::vector<float>{0}));
  // The pickaxe has a weapon kind with a mesh, yet it is not asked for: during the emote the hand
  // stays empty.
  EXPECT_EQ(draws.asked, (std::vector<std::string>{"pose/38/0/body", "pose/38/0/head"}));
  // One instance drawn by both meshes' batches.
  EXPECT_EQ(list.instance_count(), 1u);
  EXPECT_EQ(list.batches.size(), 2u);
}

TEST(WorldInstances, AHeldBandageDrawsNothingButABandagePickUpDoes) {
  std::vector<protocol::Actor> actors{standing_actor(6, 0, {0, 0, 90})};
  actors[0].held = "Athena_Bandage";
  protocol::Item pickup;
  pickup.id = 3;
  pickup.kind = protocol::ItemKind::pickup;
  pickup.asset = "Athena_Bandage";
  pickup.pos = {500, 0, 0};
  std::vector<protocol::Item> items{pickup};
  const std::string bandage = "/game/items/art_nolod/meshes/medbandage";
  RecordingDraws draws{{world_body, world_head, bandage}};
  render::WorldInstanceInputs in;
  in.actors = actors;
  in.items = items;
  in.draws = draws.fn();
  in.weapon_kind = [](std::string_view) { return uint8_t(7); };
  const DrawList list = render::build_world_instances(in);
  // The bandage mesh is known, so it is not left out of the hand for want of a mesh. Its single
  // entry here comes from the pick-up.
  EXPECT_EQ(draws.asked, (std::vector<std::string>{world_body, world_head, bandage}));
  ASSERT_EQ(list.instance_count(), 2u);
  // The pick-up turns by its id: 3 x 137 = 411 -> 51 degrees.
  EXPECT_NEAR(list.instances[mesh_instance_floats], std::cos(51 * 0.017453292f), 1e-5f);
}

TEST(WorldInstances, HeldItemsHangFromTheirSocketOrBesideTheActor) {
  std::vector<protocol::Actor> actors{standing_actor(7, 0, {0, 0, 90})};
  actors[0].held = "WID_Assault_AutoHigh_Athena_SR";
  const std::string scar = "/game/weapons/fort_rifles/mesh/sk_scar";
  render::WorldInstanceInputs in;
  in.actors = actors;
  in.weapon_kind = [](std::string_view) { return uint8_t(1); };
  in.hand_socket = [](const protocol::Actor&, uint8_t, uint32_t, bool offhand) -> std::optional<HandSocket> {
    if (offhand) return std::nullopt;
    return HandSocket{{0, 0, 0, 2}, {10, 0, 0}};  // unnormalised: normalised first
  };
  // What the actor holds can change its pose code, so the key is built from the resolver's answer
  // and not from the actor's raw pose of 0.
  const uint8_t pose = characters::resolve_actor_pose(0, std::nullopt, std::nullopt, actors[0].held, 1);
  const std::string posed = "pose/" + std::to_string(pose) + "/0/held" + scar;
  {
    // With the held mesh baked for this pose, the item is placed by the hand socket. Instance 0 is
    // the character and instance 1 the item.
    RecordingDraws draws{{world_body, world_head, posed}};
    in.draws = draws.fn();
    const DrawList list = render::build_world_instances(in);
    ASSERT_EQ(list.instance_count(), 2u);
    const float* held = list.instances.data() + mesh_instance_floats;
    // Turned -90 with the body: the socket's x offset points along -y, at the feet.
    EXPECT_NEAR(held[9], 0, 1e-4f);
    EXPECT_NEAR(held[10], -10, 1e-4f);
    EXPECT_NEAR(held[11], 0, 1e-4f);
  }
  {
    // Only the plain mesh is known here, so the socket is not used and the item goes to a fixed
    // place beside the actor: 32 and 22 to the sides, and 15 below the body centre at 90.
    RecordingDraws draws{{world_body, world_head, scar}};
    in.draws = draws.fn();
    const DrawList list = render::build_world_instances(in);
    ASSERT_EQ(list.instance_count(), 2u);
    const float* held = list.instances.data() + mesh_instance_floats;
    EXPECT_NEAR(held[9], 32, 1e-4f);
    EXPECT_NEAR(held[10], 22, 1e-4f);
    EXPECT_NEAR(held[11], 75, 1e-4f);
  }
}

TEST(WorldInstances, TheBusDrawsItsThreeMeshesOrOneBox) {
  const std::vector<std::string> bus{"/game/athena/aircraft/meshes/vehicle_athena_bus",
                                     "/game/athena/aircraft/meshes/vehicle_athena_bus_apparatus",
                                     "/game/athena/aircraft/meshes/vehicle_athena_bus_balloon_full"};
  render::WorldInstanceInputs in;
  in.bus = BusPose{{0, 0, 10000}, 45};
  RecordingDraws draws{{bus.begin(), bus.end()}};
  in.draws = draws.fn();
  DrawList list = render::build_world_instances(in);
  // The three meshes are asked for in this order and share one instance, hence one instance but
  // three batches.
  EXPECT_EQ(draws.asked, bus);
  EXPECT_EQ(list.instance_count(), 1u);
  EXPECT_EQ(list.batches.size(), 3u);
  RecordingDraws none;
  in.draws = none.fn();
  list = render::build_world_instances(in);
  ASSERT_EQ(list.batches.size(), 1u);
  EXPECT_EQ(list.batches[0].mesh_id, unit_cube_mesh_id);
  // Index 8 is the z part of the z axis, which is the box's height. The bus's yaw of 45 does not
  // touch it.
  EXPECT_NEAR(list.instances[8], 420, 1e-4f);
}

}  // namespace
