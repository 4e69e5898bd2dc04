// Which characters, poses and equipment meshes a frame asks world streaming for.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "characters/custom_cosmetics.hpp"
#include "core/frame_assets.hpp"
#include "fixtures/match_state.hpp"
#include "stream_records.hpp"

using namespace tavorin;
using namespace tavorin::core;
using fixtures::custom_outfit_id;
using tavorin::testing::codes;
using tavorin::testing::paths;
using tavorin::testing::texts;

namespace {

// The wants read only the local players, weapon kinds and the solo match's view.
class Services : public FrameServices {
 public:
  LocalPlayer solo_player;
  LocalPlayer online_player;
  protocol::MatchView view;

  uint8_t weapon_kind(std::string_view id) override {
    if (id == "pump") return 2;
    if (id == "pistol") return 3;
    if (id == "pickaxe") return 0;
    return 255;
  }
  LocalPlayer solo_local_player(const match::SoloMatch&) override { return solo_player; }
  const protocol::MatchView& solo_view(const match::SoloMatch&) override { return view; }
  LocalPlayer online_local_player(const online::OnlineMatch&) override { return online_player; }

  void tick_local_player(match::SoloMatch&, const player::MatchInput&, float, float) override {}
  std::optional<uint32_t> spectated_bot(const match::SoloMatch&) override { return {}; }
  ViewCamera follow_camera(const match::SoloMatch&, std::optional<uint32_t>, float) override { return {}; }
  MatchDrawLists solo_world_instances(const match::SoloMatch&, const InstanceLookups&) override { return {}; }
  std::optional<std::array<protocol::Vec3, 2>> solo_bus_route(const match::SoloMatch&) override { return {}; }
  void online_frame_input(online::OnlineMatch&, const player::MatchInput&, float, float, double) override {}
  ViewCamera online_camera(const online::OnlineMatch&, float) override { return {}; }
  MatchDrawLists online_world_instances(const online::OnlineMatch&, const InstanceLookups&) override { return {}; }
  void apply_online_message(online::OnlineMatch&, protocol::ServerMessage, double) override {}
  void send_client_message(online::OnlineSession&, const protocol::ClientMessage&) override {}
  void apply_server_message(protocol::MatchView&, protocol::ServerMessage, double) override {}
  std::vector<protocol::Actor> interpolate_actors(const protocol::MatchView&, double) override { return {}; }
  DrawList build_lobby_instances(const InstanceLookups&, const LobbyScene&) override { return {}; }
};

class Wants : public ::testing::Test {
 protected:
  render::Renderer r;
  Services services;

  void SetUp() override { characters::install_custom_cosmetics(fixtures::custom_outfit_catalog(4)); }
  void TearDown() override { characters::clear_custom_cosmetics(); }

  CharacterWants wants() { return character_wants(r, services); }
  void snapshot(std::vector<protocol::Actor> actors) { services.view.bridge.snapshots.push_back({0, std::move(actors)}); }
};

TEST_F(Wants, TheLobbyWithAnEmptyLoadout) {
  r.lobby_shown = true;
  CharacterWants w = wants();
  EXPECT_EQ(w.pose_codes, (std::vector<uint8_t>{0, 5}));
  ASSERT_EQ(w.outfits.size(), 1u);
  EXPECT_FALSE(w.outfits[0].outfit);
  EXPECT_TRUE(w.equipment.empty());
  EXPECT_TRUE(w.equipment_meshes.empty());

  stream::StreamState state;
  hand_over_character_wants(state, w);
  EXPECT_EQ(state.character_assets.lobby_pose_codes, (std::set<uint8_t>{0, 5}));
  EXPECT_TRUE(state.wanted_character_meshes.empty());
  EXPECT_TRUE(state.character_parts.empty());
  EXPECT_TRUE(state.character_skins.empty());

  r.lobby_emote = {true, 0, 38};
  EXPECT_EQ(wants().pose_codes, (std::vector<uint8_t>{0, 38})) << "a playing emote's pose";
}

TEST_F(Wants, TheLocalPlayersPosesFollowItsPhaseAndWhatItHolds) {
  r.solo = Owned<match::SoloMatch>::make();
  const struct {
    uint8_t phase;
    std::optional<std::string> held;
    std::vector<uint8_t> poses;
  } table[] = {
      {1, std::nullopt, {0, 7, 2, 3}},                           // on the bus: skydive and glide next
      {0, std::nullopt, {0, 7, 40, 48, 56, 76, 84, 2, 3}},      // warm-up on foot
      {4, std::string("Pump"), {0, 7, 41, 49, 57, 57, 85}},     // a long gun (57 twice, no 77)
      {4, std::string("pistol"), {0, 7, 40, 48, 56, 76, 84}},
      {4, std::string("pickaxe"), {0, 7, 40, 48, 56, 76, 84}},  // kind 0 is no weapon here
      {3, std::string("pump"), {0, 7}},                          // gliding
  };
  for (const auto& row : table) {
    services.solo_player.phase = row.phase;
    services.solo_player.actor = fixtures::actor({.pose = 7, .held = row.held});
    EXPECT_EQ(wants().pose_codes, row.poses) << int(row.phase) << " " << row.held.value_or("-");
  }
  // The online match's local player follows the solo one's.
  r.online = Owned<online::OnlineMatch>::make();
  services.solo_player.phase = 3;
  services.online_player.phase = 2;
  services.online_player.actor = fixtures::actor({.pose = 9});
  EXPECT_EQ(wants().pose_codes, (std::vector<uint8_t>{0, 7, 9}));
}

TEST_F(Wants, ActorsWithinReachOfTheCamera) {
  r.solo = Owned<match::SoloMatch>::make();
  services.solo_player.phase = 4;
  r.camera = {100, 200, 300, 0, 0, 70, 10};
  const float reach = actor_reach(0);
  EXPECT_EQ(reach, 30000);
  EXPECT_FLOAT_EQ(actor_reach(50000), 60000);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  snapshot({
      fixtures::actor({.id = 1, .pos = {100 + reach, 200, 300}, .outfit = custom_outfit_id(0), .pose = 1}),
      fixtures::actor({.id = 2, .pos = {100 + reach + 1, 200, 300}, .outfit = custom_outfit_id(1)}),
      fixtures::actor({.id = 3, .pos = {nan, 200, 300}, .outfit = custom_outfit_id(2)}),
      fixtures::actor({.id = 4, .pos = {100, 200, 300}, .outfit = custom_outfit_id(3), .alive = false}),
      fixtures::actor({.id = 5, .pos = {100, 200, 300 - reach}, .outfit = custom_outfit_id(0), .pose = 4,
                       .pickaxe = "AthenaPickaxe:DefaultPickaxe"}),
  });
  // An older snapshot does not count.
  services.view.bridge.snapshots.push_front({-1, {fixtures::actor({.id = 9, .outfit = custom_outfit_id(3)})}});
  CharacterWants w = wants();
  ASSERT_EQ(w.outfits.size(), 3u) << "the loadout, then actors 1 and 5";
  EXPECT_EQ(w.outfits[1].outfit, custom_outfit_id(0));
  EXPECT_EQ(codes(w.outfits[1].poses), std::set<uint8_t>{1});
  EXPECT_EQ(codes(w.outfits[2].poses), std::set<uint8_t>{4});
  ASSERT_EQ(w.equipment.size(), 3u) << "the loadout's (in a match), then each near actor's";
  EXPECT_EQ(w.equipment[2].pickaxe, "AthenaPickaxe:DefaultPickaxe");
  EXPECT_EQ(texts(w.equipment_meshes),
            (std::vector<std::string>{"/game/weapons/fort_melee/meshes/sk_pick", glider_chute_mesh_path}))
      << "the glider chute is always wanted in a match";

  // Two actors of one outfit in different poses: one entry per part with both poses.
  stream::StreamState state;
  hand_over_character_wants(state, w);
  EXPECT_EQ(codes(state.character_skins.at("/game/fake/outfit_0/hat").poses), (std::set<uint8_t>{1, 4}));
  EXPECT_EQ(state.character_skins.size(), 3u);
  EXPECT_EQ(paths(state.wanted_character_meshes),
            (std::set<std::string>{"/game/fake/outfit_0/body_mesh", "/game/weapons/fort_melee/meshes/sk_pick",
                                   glider_chute_mesh_path}))
      << "the outfit's body, which poses its owned parts; its head comes with the head part";
  EXPECT_EQ(state.character_assets.lobby_pose_codes, (std::set<uint8_t>{0, 1, 4, 40, 48, 56, 76, 84}))
      << "the local player's and the actors'";
}

TEST_F(Wants, TheRenderersOwnViewCountsOnceItKnowsThePlayer) {
  r.loadout.pickaxe = "AthenaPickaxe:DefaultPickaxe";
  r.loadout.glider = "AthenaGlider:DefaultGlider";
  r.match_view.bridge.snapshots.push_back({0, {fixtures::actor({.outfit = custom_outfit_id(1)})}});
  CharacterWants w = wants();
  EXPECT_EQ(w.outfits.size(), 2u);
  EXPECT_EQ(w.equipment.size(), 1u) << "no match: only the actor's (empty) equipment";
  EXPECT_TRUE(w.equipment_meshes.empty());
  r.match_view.you = 7;
  w = wants();
  ASSERT_EQ(w.equipment.size(), 2u);
  EXPECT_EQ(texts(w.equipment_meshes),
            (std::vector<std::string>{"/game/weapons/fort_melee/meshes/sk_pick", glider_chute_mesh_path}))
      << "the loadout's pickaxe and its default glider; no chute added without a match";
}

TEST_F(Wants, ACustomPickaxeHeldInBothHandsWantsBothMeshes) {
  characters::Catalog catalog = fixtures::custom_outfit_catalog(1);
  characters::Equipment pickaxe;
  pickaxe.template_id = "AthenaPickaxe:Twin";
  pickaxe.mesh = "/game/fake/twin_right";
  pickaxe.offhand = "/game/fake/twin_left";
  catalog.pickaxes.push_back(pickaxe);
  characters::install_custom_cosmetics(catalog);
  r.online = Owned<online::OnlineMatch>::make();
  r.loadout.pickaxe = "athenapickaxe:twin";
  CharacterWants w = wants();
  EXPECT_EQ(texts(w.equipment_meshes),
            (std::vector<std::string>{"/game/fake/twin_right", "/game/fake/twin_left", glider_chute_mesh_path}));
}

TEST_F(Wants, TheLobbysOtherCharactersAreBaked) {
  r.lobby_shown = true;
  r.lobby_others = {fixtures::actor({.outfit = custom_outfit_id(2), .pose = 11})};
  CharacterWants w = wants();
  ASSERT_EQ(w.outfits.size(), 2u);
  EXPECT_EQ(w.outfits[1].outfit, custom_outfit_id(2));
  EXPECT_EQ(codes(w.outfits[1].poses), std::set<uint8_t>{11});
  r.lobby_shown = false;
  EXPECT_EQ(wants().outfits.size(), 1u);
}

}  // namespace
