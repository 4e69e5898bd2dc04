// The lobby's characters and pads: who stands on which pad, which pads glow and carry a
// ring, when a character counts as ready to be drawn, and the animation frame a pose
// shows.

#include "lobby/lobby.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "characters/character_assembly.hpp"
#include "characters/character_assets.hpp"
#include "characters/characters.hpp"
#include "characters/pose_table.hpp"
#include "non_finite.hpp"

namespace tavorin::lobby {
namespace {

using tavorin::testing::inf;
using tavorin::testing::nan;

// The three mesh ids differ so that instances_of can separate pads, rings and characters in one
// draw list.
constexpr uint8_t idle_pose = 5;
constexpr int32_t pad_mesh_id = 100;
constexpr int32_t ring_mesh_id = 101;
constexpr int32_t character_mesh_id = 102;

// Mesh lookups that know a set of keys: the pad meshes and whatever a test adds.
struct KnownMeshes {
  std::set<std::string> keys = {std::string(pad_mesh), std::string(pad_ring_mesh)};

  // The returned function points at this object, so the object must outlive it. In return, keys
  // baked later are seen by a function made earlier. A key outside the set gives nullopt, which
  // stands for a mesh not loaded yet, and a known key that is neither pad nor ring gets the
  // character id.
  MeshDrawsFn draws() const {
    return [this](std::string_view key, uint32_t first, uint32_t count) -> std::optional<std::vector<DrawBatch>> {
      if (!keys.contains(std::string(key))) return std::nullopt;
      const int32_t id = key == pad_mesh ? pad_mesh_id : key == pad_ring_mesh ? ring_mesh_id : character_mesh_id;
      return std::vector<DrawBatch>{{.mesh_id = id, .index_count = 6, .first_instance = first, .instance_count = count}};
    };
  }
  // The baked body and head of a pose and frame.
  void bake(uint8_t pose, uint32_t frame) {
    // Both keys are needed: a pose with only its body counts as not ready, as the readiness cases
    // below show.
    keys.insert(characters::pose_mesh_key(pose, frame, "body"));
    keys.insert(characters::pose_mesh_key(pose, frame, "head"));
  }
};

// A stand-in for the renderer's actor drawing: one white instance per actor, at its
// place, and the actors it was asked for.
struct DrawnActors {
  std::vector<protocol::Actor> actors;
  // The drawing keeps a pointer to this object, and actors grows with every call to draw, so a
  // test that draws twice sees the actors of both calls.
  CharacterDrawing drawing() {
    CharacterDrawing d;
    d.draw = [this](std::span<const protocol::Actor> given, float) {
      DrawList out;
      for (const protocol::Actor& actor : given) {
        actors.push_back(actor);
        append_instance(out.instances, MeshInstance{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, actor.pos, {1, 1, 1, 1}, 0});
        // The instance has just been appended, so its index is the count less one. Taking the
        // index before the append would be off by one.
        out.batches.push_back({.mesh_id = character_mesh_id, .first_instance = out.instance_count() - 1,
                               .instance_count = 1});
      }
      return out;
    };
    // Every outfit gets the idle pose, so baking idle_pose at frame 0 is enough to make the player
    // ready when no emote plays.
    d.lobby_pose = [](const std::optional<std::string>&) { return idle_pose; };
    return d;
  }
};

const MeshInstance& instance_of(const DrawList& list, uint32_t i) {
  // The instances are one flat run of floats, mesh_instance_floats for each instance. The index
  // must be below the instance count, and the reference holds only while the list is alive and
  // unchanged.
  return *reinterpret_cast<const MeshInstance*>(list.instances.data() + size_t(i) * mesh_instance_floats);
}

// The instances drawing a mesh id, in order.
std::vector<MeshInstance> instances_of(const DrawList& list, int32_t mesh_id) {
  std::vector<MeshInstance> out;
  for (const DrawBatch& batch : list.batches) {
    // A batch covers a run of instances, so its whole range is copied, and the result keeps the
    // order of the batches.
    if (batch.mesh_id != mesh_id) continue;
    for (uint32_t i = 0; i < batch.instance_count; ++i) out.push_back(instance_of(list, batch.first_instance + i));
  }
  return out;
}

// The place, yaw, team and health differ from the values the player's actor has, so a test can
// tell which fields the lobby replaces and which it passes on. Different ids give different names
// and outfits. The outfit is one that body and head meshes can serve, which is why bake is enough
// for these friends.
protocol::Actor friend_actor(uint32_t id) {
  protocol::Actor actor;
  actor.id = id;
  actor.team = 7;
  actor.name = "Friend " + std::to_string(id);
  actor.pos = {1, 2, 3};
  actor.yaw = 33;
  actor.health = 50;
  actor.alive = true;
  actor.pose = idle_pose;
  actor.outfit = "AthenaCharacter:Unknown_" + std::to_string(id);
  return actor;
}

// The lookups refer to the given meshes, so these must live as long as the lookups are used.
InstanceLookups lookups_of(const KnownMeshes& meshes) {
  InstanceLookups lookups;
  lookups.mesh_draws = meshes.draws();
  return lookups;
}

// Which of the five pads are lit (tint 2.0) and which carry a ring.
struct PadLook {
  std::vector<bool> lit;
  std::vector<bool> ringed;
};

PadLook pad_look(const DrawList& list) {
  PadLook look;
  for (const MeshInstance& pad : instances_of(list, pad_mesh_id)) {
    // A pad has one of two looks, tint 2 when lit and 1 when not. A tint in between would
    // otherwise be counted as unlit without notice.
    EXPECT_TRUE(pad.tint == (std::array<float, 4>{2, 2, 2, 1}) || pad.tint == (std::array<float, 4>{1, 1, 1, 1}));
    look.lit.push_back(pad.tint[0] == 2);
  }
  look.ringed.assign(lobby_pads.size(), false);
  for (const MeshInstance& ring : instances_of(list, ring_mesh_id)) {
    for (size_t m = 0; m < lobby_pads.size(); ++m) {
      // A ring is matched to its pad by x alone, which relies on the five pads having different x
      // values. Repeated rings on one pad would not show here.
      if (ring.at[0] == lobby_pads[m].x) look.ringed[m] = true;
    }
  }
  return look;
}

TEST(LobbyPads, LightAndRingThePadsOfTheCharactersGivenAndTheHighlightedOne) {
  struct Case {
    const char* what;
    size_t others;
    std::optional<int32_t> highlighted;
    std::vector<bool> lit, ringed;
  };
  // The player always takes pad 0, and friends fill pads 1 to 3, so five friends light no more
  // pads than three. A highlight adds a ring without light: pad 4 gives the rings {1, 0, 0, 0, 1}
  // but leaves only pad 0 lit. The index -1 means no highlight, the same as nullopt.
  const std::vector<Case> cases = {
      {"alone", 0, std::nullopt, {1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}},
      {"two friends", 2, std::nullopt, {1, 1, 1, 0, 0}, {1, 1, 1, 0, 0}},
      {"five friends: three shown", 5, std::nullopt, {1, 1, 1, 1, 0}, {1, 1, 1, 1, 0}},
      {"pad 4 highlighted: ringed, not lit", 0, 4, {1, 0, 0, 0, 0}, {1, 0, 0, 0, 1}},
      {"a highlighted pad already ringed", 1, 1, {1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}},
      {"no highlight: -1", 0, -1, {1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KnownMeshes meshes;
    meshes.bake(idle_pose, 0);
    DrawnActors drawn;
    std::vector<protocol::Actor> others;
    for (size_t i = 0; i < c.others; ++i) others.push_back(friend_actor(uint32_t(10 + i)));
    const DrawList list =
        build_lobby_instances(lookups_of(meshes), drawn.drawing(), 0, std::nullopt, std::nullopt, std::nullopt, {},
                              others, c.highlighted);
    const PadLook look = pad_look(list);
    EXPECT_EQ(look.lit, c.lit);
    EXPECT_EQ(look.ringed, c.ringed);
  }
}

TEST(LobbyPads, PadsAndRingsStandOnTheirPlacesTurnedByTheirYaw) {
  // No pose is baked here, so no character is drawn, yet the pads and rings below still appear:
  // they do not wait for the characters.
  KnownMeshes meshes;
  DrawnActors drawn;
  const std::vector<protocol::Actor> others = {friend_actor(2)};
  const DrawList list =
      build_lobby_instances(lookups_of(meshes), drawn.drawing(), 0, std::nullopt, std::nullopt, std::nullopt, {}, others, {});
  const std::vector<MeshInstance> pads = instances_of(list, pad_mesh_id);
  ASSERT_EQ(pads.size(), 5u);
  for (size_t j = 0; j < 5; ++j) {
    SCOPED_TRACE(j);
    const LobbyPad& pad = lobby_pads[j];
    // The pad is turned by its yaw less 90 degrees, converted to radians. A yaw of 100 would give
    // 10 degrees.
    const float a = (pad.yaw - 90) * 0.017453292f;
    // The pad table holds y without the 300,000 at which the lobby stands, and the mesh sits 3
    // below the listed height.
    EXPECT_EQ(pads[j].at, (std::array<float, 3>{pad.x, pad.y + 300000, pad.z - 3}));
    EXPECT_NEAR(pads[j].ax[0], std::cos(a), 1e-6f);
    EXPECT_NEAR(pads[j].ax[1], std::sin(a), 1e-6f);
    EXPECT_NEAR(pads[j].ay[0], -std::sin(a), 1e-6f);
    EXPECT_EQ(pads[j].az, (std::array<float, 3>{0, 0, 1}));
  }
  const std::vector<MeshInstance> rings = instances_of(list, ring_mesh_id);
  ASSERT_EQ(rings.size(), 2u);
  // The first ring belongs to the player and the second to the one friend. Its place and its 10
  // degree turn are written out as numbers, so an unintended change to the pad table is noticed
  // too.
  EXPECT_EQ(rings[1].at, (std::array<float, 3>{126.5f, 425311, 2}));
  EXPECT_NEAR(rings[1].ax[1], std::sin(10 * 0.017453292f), 1e-6f);
  // Nothing is drawn of a pad mesh not loaded yet.
  KnownMeshes none;
  none.keys.clear();
  EXPECT_TRUE(build_lobby_instances(lookups_of(none), drawn.drawing(), 0, std::nullopt, std::nullopt, std::nullopt, {},
                                    others, 4)
                  .batches.empty());
}

TEST(LobbyCharacters, ThePlayerStandsOnTheFirstPadAndFriendsOnTheNextThree) {
  KnownMeshes meshes;
  meshes.bake(idle_pose, 0);
  DrawnActors drawn;
  std::vector<protocol::Actor> others;
  for (uint32_t i = 0; i < 5; ++i) others.push_back(friend_actor(10 + i));
  const DrawList list = build_lobby_instances(lookups_of(meshes), drawn.drawing(), 0, "AthenaCharacter:Unknown_1",
                                              "AthenaPickaxe:Axe", "AthenaGlider:Wing", {}, others, std::nullopt);
  ASSERT_EQ(drawn.actors.size(), 4u);
  // The player comes first and is made up from the arguments: a blank name, id and team 1, full
  // health, no shield and nothing in hand. The position is given as plain numbers and not worked
  // out from the pad table.
  const protocol::Actor& player = drawn.actors[0];
  EXPECT_EQ(player.name, "");
  EXPECT_EQ(player.id, 1u);
  EXPECT_EQ(player.team, 1u);
  EXPECT_EQ(player.pos, (protocol::Vec3{-6, 425413, 93}));
  EXPECT_EQ(player.yaw, 90);
  EXPECT_EQ(player.health, 100);
  EXPECT_EQ(player.shield, 0);
  EXPECT_TRUE(player.alive);
  EXPECT_EQ(player.kind, protocol::ActorKind::player);
  EXPECT_EQ(player.pose, idle_pose);
  EXPECT_FALSE(player.emote_started_at);
  EXPECT_EQ(player.outfit, "AthenaCharacter:Unknown_1");
  EXPECT_EQ(player.pickaxe, "AthenaPickaxe:Axe");
  EXPECT_EQ(player.glider, "AthenaGlider:Wing");
  EXPECT_FALSE(player.held);
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const LobbyPad& pad = lobby_pads[k + 1];
    // A friend keeps everything it came with apart from place and yaw. The actor stands 90 above
    // the pad's listed height, and its yaw is the pad's plus 90, half a turn from the pad mesh,
    // which uses yaw less 90. Ids 13 and 14 find no pad and are not drawn.
    protocol::Actor expected = friend_actor(uint32_t(10 + k));
    expected.pos = {pad.x, pad.y + 300000, pad.z + 90};
    expected.yaw = pad.yaw + 90;
    EXPECT_EQ(drawn.actors[k + 1], expected);
  }
  // Lobby characters glow: their colour times 1.7, alpha kept.
  const std::vector<MeshInstance> characters = instances_of(list, character_mesh_id);
  ASSERT_EQ(characters.size(), 4u);
  for (const MeshInstance& character : characters) {
    EXPECT_EQ(character.tint, (std::array<float, 4>{1.7f, 1.7f, 1.7f, 1}));
  }
}

TEST(LobbyCharacters, ACharacterNotBakedYetIsLeftOutButItsPadStaysLit) {
  KnownMeshes meshes;
  meshes.bake(idle_pose, 0);
  DrawnActors drawn;
  std::vector<protocol::Actor> others = {friend_actor(3), friend_actor(4)};
  others[0].pose = 1;  // jogging: its frame is not baked
  const DrawList list =
      build_lobby_instances(lookups_of(meshes), drawn.drawing(), 0, std::nullopt, std::nullopt, std::nullopt, {}, others, {});
  ASSERT_EQ(drawn.actors.size(), 2u);
  EXPECT_EQ(drawn.actors[1].id, 4u);
  // Friend 3 is missing but its pad, index 1, is lit all the same: light follows who is present,
  // not who is ready. Friend 4 keeps pad 2 and does not move up.
  EXPECT_EQ(pad_look(list).lit, (std::vector<bool>{1, 1, 1, 0, 0}));
  // With nobody ready the drawing is not asked at all.
  KnownMeshes pads_only;
  DrawnActors nobody;
  build_lobby_instances(lookups_of(pads_only), nobody.drawing(), 0, std::nullopt, std::nullopt, std::nullopt, {}, others,
                        {});
  EXPECT_TRUE(nobody.actors.empty());
}

TEST(LobbyCharacters, APlayingEmoteSetsThePlayersPoseAndStart) {
  KnownMeshes meshes;
  // Only pose 12 at frame 0 is baked. The clock and the emote's start are both 3, so no time has
  // passed and frame 0 is the one needed; the player would not be drawn if another pose or frame
  // were looked up.
  meshes.bake(12, 0);
  DrawnActors drawn;
  build_lobby_instances(lookups_of(meshes), drawn.drawing(), 3, std::nullopt, std::nullopt, std::nullopt,
                        {.playing = true, .start = 3, .pose = 12}, {}, {});
  ASSERT_EQ(drawn.actors.size(), 1u);
  EXPECT_EQ(drawn.actors[0].pose, 12);
  EXPECT_EQ(drawn.actors[0].emote_started_at, 3.0f);
}

TEST(LobbyCharacters, ThePreviewStandsAloneWithoutGlowOnceReady) {
  KnownMeshes meshes;
  DrawnActors drawn;
  // Before the pose is baked the list is empty and the drawing is not called, so nothing needs to
  // be cleared from actors before the second call.
  EXPECT_TRUE(character_preview_instances(lookups_of(meshes), drawn.drawing(), 0, "AthenaCharacter:Unknown_1")
                  .instances.empty());
  EXPECT_TRUE(drawn.actors.empty());
  meshes.bake(idle_pose, 0);
  const DrawList list = character_preview_instances(lookups_of(meshes), drawn.drawing(), 0, "AthenaCharacter:Unknown_1");
  ASSERT_EQ(drawn.actors.size(), 1u);
  EXPECT_EQ(drawn.actors[0].pos, (protocol::Vec3{-6, 425413, 93}));
  EXPECT_EQ(drawn.actors[0].outfit, "AthenaCharacter:Unknown_1");
  EXPECT_EQ(drawn.actors[0].pose, idle_pose);
  EXPECT_FALSE(drawn.actors[0].pickaxe);
  ASSERT_EQ(list.instance_count(), 1u);
  EXPECT_EQ(instance_of(list, 0).tint, (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_TRUE(instances_of(list, pad_mesh_id).empty());
}

TEST(LobbyCharacterReady, BakedKeysOfThePoseAndFrameOrTheDefaultMeshes) {
  const std::string outfit = "AthenaCharacter:CID_001_Athena_Commando_F_Default";
  const std::optional<std::vector<std::string_view>> parts = characters::outfit_meshes(outfit);
  // An outfit without parts would make the sets of skin keys empty, and the skin cases would then
  // prove nothing.
  ASSERT_TRUE(parts && !parts->empty());
  auto skins = [&](uint8_t pose, uint32_t frame) {
    std::set<std::string> keys;
    // There is one key for each part, its name being "skin" followed directly by the part's path.
    for (std::string_view part : *parts) keys.insert(characters::pose_mesh_key(pose, frame, "skin" + std::string(part)));
    return keys;
  };
  auto body = [](uint8_t pose, uint32_t frame) {
    return std::set<std::string>{characters::pose_mesh_key(pose, frame, "body"), characters::pose_mesh_key(pose, frame, "head")};
  };
  const std::set<std::string> defaults{std::string(characters::default_body_mesh_path),
                                       std::string(characters::default_head_mesh_path)};
  struct Case {
    const char* what;
    std::optional<std::string> outfit;
    uint8_t pose;
    std::optional<float> emote_start;
    std::set<std::string> keys;
    bool ready;
  };
  // Each case lists the only keys that exist, and the frames are those of actor id 3 at clock 0.
  // An emote that started at -10 has run for 10 seconds, longer than its default length, so it
  // needs frame 63, the last of 64. An outfit with parts falls back to the skins of pose 0 at
  // frame 0, while one without falls back to the default body and head.
  const std::vector<Case> cases = {
      {"body and head of the pose", std::nullopt, idle_pose, {}, body(idle_pose, 0), true},
      {"only the body", std::nullopt, idle_pose, {}, {characters::pose_mesh_key(idle_pose, 0, "body")}, false},
      {"the default meshes stand in", std::nullopt, idle_pose, {}, defaults, true},
      {"nothing", std::nullopt, idle_pose, {}, {}, false},
      {"pose 20 carries frame 4", std::nullopt, 20, {}, body(20, 4), true},
      {"pose 20 not at frame 0", std::nullopt, 20, {}, body(20, 0), false},
      {"pose 45 carries frame 5", std::nullopt, 45, {}, body(45, 5), true},
      {"emote 12 without a start: frame 0", std::nullopt, 12, {}, body(12, 0), true},
      {"emote 12 started 10 s ago: its last frame", std::nullopt, 12, -10.0f, body(12, 63), true},
      {"skins of the pose", outfit, idle_pose, {}, skins(idle_pose, 0), true},
      {"skins of pose 0 frame 0 serve any pose", outfit, 20, {}, skins(0, 0), true},
      {"body and head do not serve an outfit with parts", outfit, idle_pose, {}, body(idle_pose, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KnownMeshes meshes;
    meshes.keys = c.keys;
    protocol::Actor actor = friend_actor(3);
    actor.outfit = c.outfit;
    actor.pose = c.pose;
    actor.emote_started_at = c.emote_start;
    EXPECT_EQ(character_pose_meshes_ready(actor, meshes.draws(), 0, {}, {}), c.ready);
  }
}

// A jogging figure with a rifle in hand shows the rifle jog's frame (its own measured
// length), under the jog's own code.
TEST(LobbyCharacterReady, AHeldItemsKindPicksThePoseTheFrameComesFrom) {
  // Kind 1 stands for the rifle, and 255 is the answer for an item without a known kind, which
  // leaves the pose as it is.
  const WeaponKindFn weapon_kind = [](std::string_view id) -> uint8_t { return id == "Rifle" ? 1 : 255; };
  const uint8_t rifle_jog = characters::resolve_actor_pose(1, std::nullopt, std::nullopt, "Rifle", 1);
  // If the rifle did not change the pose, the table of lengths would hold the same code twice and
  // both frames would come out equal. This check and the one below stop the test before it could
  // pass for no reason.
  ASSERT_NE(rifle_jog, 1);
  const PoseDurations lengths{{1, 1.0f}, {rifle_jog, 2.0f}};
  const float clock = 0.25f;
  const uint32_t jog_frame = pose_frame_index(1, clock, 3, lengths);
  const uint32_t rifle_frame = pose_frame_index(rifle_jog, clock, 3, lengths);
  ASSERT_NE(jog_frame, rifle_frame);
  struct Case {
    const char* what;
    std::optional<std::string> held;
    uint32_t frame;
  };
  const Case cases[] = {
      {"a rifle", "Rifle", rifle_frame},
      {"an item of no known kind", "Stick", jog_frame},
      {"empty hands", std::nullopt, jog_frame},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    protocol::Actor actor = friend_actor(3);
    actor.outfit.reset();
    actor.pose = 1;
    actor.held = c.held;
    KnownMeshes meshes;
    // The keys are baked under pose 1 even when the frame comes from the rifle jog. A key made
    // with the rifle jog's own code would not be found.
    meshes.keys = {characters::pose_mesh_key(1, c.frame, "body"), characters::pose_mesh_key(1, c.frame, "head")};
    EXPECT_TRUE(character_pose_meshes_ready(actor, meshes.draws(), clock, lengths, weapon_kind));
  }
}

TEST(LobbyCharacterReady, SkinKeysMustAllResolve) {
  KnownMeshes meshes;
  meshes.keys = {characters::pose_mesh_key(3, 2, "skin/game/a")};
  const std::vector<std::string_view> one{"/game/a"}, two{"/game/a", "/game/b"};
  // With no parts there is nothing to look up and the answer is yes. One missing part out of two
  // is enough for a no, and so is a frame that is not baked, even though the part exists at
  // another one.
  EXPECT_TRUE(skin_pose_keys({}, meshes.draws(), 3, 2));
  EXPECT_TRUE(skin_pose_keys(one, meshes.draws(), 3, 2));
  EXPECT_FALSE(skin_pose_keys(two, meshes.draws(), 3, 2));
  EXPECT_FALSE(skin_pose_keys(one, meshes.draws(), 3, 1));
}

TEST(LobbyPoseFrames, EmotesPlayOnceAndOtherPosesLoopOutOfStep) {
  // The expected frames below are worked out from these counts, so a change to the animation table
  // stops the test here with a plain cause.
  ASSERT_EQ(characters::pose_animation(1).frames, 12u);
  ASSERT_EQ(characters::pose_animation(12).frames, 64u);
  ASSERT_EQ(characters::pose_animation(13).frames, 8u);
  struct Case {
    const char* what;
    uint8_t pose;
    float time;
    uint32_t id;
    PoseDurations lengths;
    uint32_t frame;
  };
  // A looping pose shows the part of the loop that has passed, times its frames: at 1 s of a 2 s
  // length that is 0.5 x 12 = 6, and -0.25 s wraps to 0.75 x 12 = 9. Only loops are shifted by id;
  // id 10 acts like id 3, as 10 - 7 = 3. Emotes ignore the id and stop at the last frame: at 1 s
  // of a 1 s length 64 is held to 63. Bad lengths fall back to the default.
  const std::vector<Case> cases = {
      {"a looping pose, id 3, time 0: floor(12 x 0.411)", 1, 0, 3, {}, 4},
      {"ids repeat every 7", 1, 0, 10, {}, 4},
      {"a quarter loop on", 1, 0.25f, 0, {}, 3},
      {"a measured length", 1, 1, 0, {{1, 2.0f}}, 6},
      {"a length that is not positive is not used", 1, 0.25f, 0, {{1, 0.0f}}, 3},
      {"a length that is not finite is not used", 1, 0.25f, 0, {{1, nan}}, 3},
      {"half rate", 13, 0.5f, 0, {}, 2},
      {"before the start: wrapped into the loop", 1, -0.25f, 0, {}, 9},
      {"a time that is not finite: frame 0", 1, nan, 0, {}, 0},
      {"a single-frame pose", idle_pose, 0.7f, 3, {}, 0},
      {"emote at its start", 12, 0, 3, {}, 0},
      {"emote halfway through its default length", 12, 6.8333335f / 2, 3, {}, 32},
      {"emote long over: its last frame", 12, 10, 3, {}, 63},
      {"emote with a negative time: frame 0", 12, -2, 3, {}, 0},
      {"emote with a time that is not finite: frame 0", 12, inf, 3, {}, 0},
      {"the short emote's default length", 38, 2.5666666f, 3, {}, 77},
      {"an emote's measured length", 12, 1, 3, {{12, 1.0f}}, 63},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pose_frame_index(c.pose, c.time, c.id, c.lengths), c.frame);
  }
}

}  // namespace
}  // namespace tavorin::lobby
