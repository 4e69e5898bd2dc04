// What the streamer records of the frame step's character hand-over, and what its
// memory figures count.

#include "characters/character_assets.hpp"
#include "stream/budget.hpp"
#include "stream/character_hand_over.hpp"
#include "stream/edge_limit.hpp"
#include "stream/stream.hpp"
#include "world/collide.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace tavorin;
using namespace tavorin::stream;

// Codes that repeat collapse into one, since the set holds a flag per code; an empty list gives an
// empty set.
PoseSet poses(const std::vector<uint8_t>& codes) {
  PoseSet set;
  for (uint8_t code : codes) set.set(code);
  return set;
}

// Returns the paths as the streamer recorded them, in the spelling they were handed over with.
// This is the record of paths, not the wanted flag on the slots, which wanted_slots reads.
std::set<std::string> wanted(const StreamState& state) {
  std::set<std::string> out;
  for (const auto& [path, entry] : state.wanted_character_meshes) out.insert(path);
  return out;
}

// Each call replaces the codes of the call before and adds 0 by itself. After {5} the set is {0,
// 5}; after an empty hand-over it is {0}, so the 5 is gone and the 0 stays. The last step gives 0
// explicitly and adds 255, the largest code a uint8_t can hold.
TEST(CharacterHandOver, PoseCodesAlwaysHoldZero) {
  StreamState state = new_world_streamer(1 << 30, 20000);
  set_pose_codes(state, poses({5}));
  EXPECT_EQ(state.character_assets.lobby_pose_codes, (std::set<uint8_t>{0, 5}));
  set_pose_codes(state, poses({}));
  EXPECT_EQ(state.character_assets.lobby_pose_codes, (std::set<uint8_t>{0}));
  set_pose_codes(state, poses({255, 0, 40}));
  EXPECT_EQ(state.character_assets.lobby_pose_codes, (std::set<uint8_t>{0, 40, 255}));
}

// The meshes whose slots are wanted.
std::set<std::string> wanted_slots(const StreamState& state) {
  // Reads the flag on the slots themselves, so a slot that exists but is no longer wanted is left
  // out.
  std::set<std::string> out;
  for (const MeshSlot& slot : state.meshes) {
    if (slot.wanted) out.insert(slot.path);
  }
  return out;
}

// The rows run in order on one state, so each starts from what the row before it left. That is
// what shows a mesh losing its wanted flag: "/c" alone must clear "/a" and "/b", which earlier
// rows had set. Given paths may repeat and may use capitals; the slots carry the lower-case path,
// so "/B" is expected back as "/b".
TEST(CharacterHandOver, WantedMeshesAreTheLatestSet) {
  StreamState state;
  const std::string body(characters::default_body_mesh_path);
  const struct {
    std::vector<std::string_view> given;
    std::set<std::string> kept;
  } table[] = {
      {{"/a", "/B", "/a"}, {"/a", "/b"}},
      {{"/a", "/B"}, {"/a", "/b"}},
      {{"/a"}, {"/a"}},
      {{"/B", "/a", "/B"}, {"/a", "/b"}},
      {{"/c"}, {"/c"}},
      {{"/a", characters::default_body_mesh_path}, {"/a", body}},
      // The default body stays wanted when no character names it.
      {{}, {body}},
  };
  for (const auto& row : table) {
    set_wanted_character_meshes(state, row.given);
    EXPECT_EQ(wanted_slots(state), row.kept) << row.given.size();
  }
  // Every mesh ever handed over stays listed.
  EXPECT_EQ(wanted(state), (std::set<std::string>{"/a", "/B", "/c", body}));
}

// A part may be given several times in one hand-over, and its poses are then united: "/p" with 1
// and again with 4 ends as {1, 4}. Between hand-overs nothing is united, so a pose or a part
// missing from the next row disappears, and the empty row leaves no skins.
TEST(CharacterHandOver, SkinsMergeTheirPosesPerPart) {
  StreamState state;
  struct Given {
    std::string_view path;
    std::vector<uint8_t> codes;
  };
  const struct {
    std::vector<Given> given;
    std::vector<std::pair<std::string, std::set<uint8_t>>> kept;
  } table[] = {
      {{{"/p", {1}}, {"/q", {2}}, {"/p", {4}}}, {{"/p", {1, 4}}, {"/q", {2}}}},
      {{{"/q", {2}}, {"/p", {4, 1}}}, {{"/p", {1, 4}}, {"/q", {2}}}},  // the same map, given otherwise
      {{{"/p", {1, 4}}, {"/q", {3}}}, {{"/p", {1, 4}}, {"/q", {3}}}},  // one pose changed
      {{{"/p", {1}}}, {{"/p", {1}}}},                                  // a part gone
      {{}, {}},
  };
  // One state serves all rows, so a skin left over from an earlier row would show up as an extra
  // entry in kept.
  for (const auto& row : table) {
    std::vector<PartPoses> parts;
    for (const auto& g : row.given) parts.push_back({g.path, poses(g.codes)});
    update_character_skins(state, parts);
    std::vector<std::pair<std::string, std::set<uint8_t>>> kept;
    for (const auto& [path, skin] : state.character_skins) {
      std::set<uint8_t> codes;
      // Walks over all codes the set can hold and turns the flags back into a list that compares
      // with the table.
      for (size_t c = 0; c < skin.poses.size(); ++c) {
        if (skin.poses.test(c)) codes.insert(uint8_t(c));
      }
      kept.emplace_back(path, codes);
    }
    // The table lists parts by path, and sorting keeps the comparison free of the order in which
    // character_skins is walked.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, row.kept) << row.given.size();
  }
}

// Noting a part is idempotent and ignores case: the second hat and the one in capitals add
// nothing, so four calls leave two entries.
TEST(CharacterHandOver, NotedPartsStay) {
  StreamState state;
  note_character_part(state, "/game/a/hat");
  note_character_part(state, "/game/a/hat");
  note_character_part(state, "/game/b/body");
  note_character_part(state, "/Game/A/Hat");
  EXPECT_EQ(state.character_parts.size(), 2u);
  // The lookup takes a string_view directly, without building a std::string for it.
  EXPECT_TRUE(state.character_parts.contains(std::string_view("/game/b/body")));
}

// A fresh streamer has an empty import cache and reports no extra bytes. After one curve table is
// put in, the extra bytes must equal the figure that the cache reports for itself, and none of the
// other three categories may move.
TEST(StreamMemory, ImportCachesCountAsExtraBytes) {
  auto state = new_world_streamer(1024ull << 20, 20000);
  EXPECT_TRUE(state.asset_cache.curve_tables.empty());
  EXPECT_EQ(stream_memory_use(state).extra_bytes, 0u);

  archive::CurveTableRows rows;
  rows.emplace("row", std::vector<archive::CurveKey>(2));
  // The table goes straight into the cache, past the loading code, so nothing else in the state
  // changes.
  state.asset_cache.curve_tables.emplace("/game/table", std::move(rows));
  auto use = stream_memory_use(state);
  EXPECT_EQ(use.extra_bytes, import::asset_cache_bytes(state.asset_cache));
  EXPECT_GT(use.extra_bytes, 56u);
  // The three counts are unsigned, so a sum of zero means that none of them picked up the table.
  EXPECT_EQ(use.mesh_bytes + use.texture_bytes + use.placement_bytes, 0u);
}

// Placement bytes have two sources, the placements held by the mesh slots and the collision world.
// The test fills one after the other and expects their sum.
TEST(StreamMemory, CollisionWorldCountsAsPlacementBytes) {
  auto state = new_world_streamer(uint64_t(64) << 20, 10000);
  ASSERT_TRUE(state.collision);
  EXPECT_EQ(stream_memory_use(state).placement_bytes, 0u);

  {
    // The inner scope ends the mutable borrow before the world is borrowed again for reading
    // further down.
    auto world = state.collision.borrow_mut();
    // One triangle: nine floats make three corners, and the three indices join them.
    auto collider = world::build_mesh_collider(std::vector<float>{0, 0, 0, 100, 0, 0, 0, 100, 0},
                                               std::vector<uint32_t>{0, 1, 2});
    ASSERT_TRUE(collider);
    world::add_mesh_shape(*world, 0, std::move(*collider),
                          std::vector<Transform>{identity_transform});
  }
  // The slot is pushed without a path or an index entry, so the figure has to come from the slot
  // list itself.
  MeshSlot crate;
  crate.placements.assign(3, identity_transform);
  state.meshes.push_back(crate);
  const uint64_t world_bytes = world::collision_memory_bytes(*state.collision.borrow());
  EXPECT_GT(world_bytes, 0u);
  // Three placements at 68 bytes are 204, added to what the collision world reports. A change in
  // the size of a placement has to be carried over to this number.
  EXPECT_EQ(stream_memory_use(state).placement_bytes, 3 * 68 + world_bytes);
}

constexpr std::string_view body_mesh = "/game/athena/heroes/meshes/bodies/sk_m_med_soldier_04_ath";
constexpr std::string_view pad_mesh = "/game/ui/foundation/lobby/meshes/sm_lobby_character_pad";

// Six calls with two texts leave two entries, in the order they first came.
TEST(WorldStreamer, EachErrorTextIsToldOnceInFirstSeenOrder) {
  WorldStreamer streamer;
  for (int round = 0; round < 3; ++round) {
    note_load_error(streamer, "texture /game/t/broken: no mip levels");
    note_load_error(streamer, "the device refused a material");
  }
  EXPECT_EQ(streamer.errors,
            (std::vector<std::string>{"texture /game/t/broken: no mip levels", "the device refused a material"}));
  // Repeats leave room for different texts, up to twenty of them.
  for (int i = 0; i < 30; ++i) note_load_error(streamer, "read failed " + std::to_string(i));
  ASSERT_EQ(streamer.errors.size(), 20u);
  EXPECT_EQ(streamer.errors.back(), "read failed 17");
}

// Pins what a new streamer holds before any call: 35 levels in a fixed order, none loaded, and
// empty mesh, texture and asset lists. Adding, removing or reordering a level changes the count or
// the paths checked here.
TEST(WorldStreamer, StartsWithTheWorldLevelsAndNothingElse) {
  const StreamState state = new_world_streamer(1ull << 30, 20000);
  ASSERT_EQ(state.map_levels.size(), 35u);
  EXPECT_EQ(state.map_levels.front().path, "/game/athena/maps/athena_terrain");
  EXPECT_EQ(state.map_levels[19].path, "/game/athena/maps/poi/athena_poi_lake_001");
  EXPECT_EQ(state.map_levels.back().path, "/game/athena/maps/poi/athena_poi_warehouses_002");
  for (const MapLevel& level : state.map_levels) EXPECT_EQ(level.state, asset_not_loaded) << level.path;
  ASSERT_EQ(state.override_lists.size(), 1u);
  EXPECT_TRUE(state.override_lists[0].empty());
  // The empty override list is entered from the start as number 0, so looking up an empty list
  // finds an entry instead of adding one.
  EXPECT_EQ(state.override_list_index.at(OverrideList{}), 0u);
  EXPECT_TRUE(state.meshes.empty());
  EXPECT_TRUE(state.textures.empty());
  EXPECT_TRUE(state.wanted_assets.empty());
  EXPECT_EQ(state.max_texture_edge, 4096u);
  EXPECT_EQ(state.camera, (Position{0, 0, 0}));
  EXPECT_FALSE(state.lobby);
  EXPECT_FALSE(state.bc_textures);
  // Absent pose codes are a state of their own, different from a set holding just 0, which is what
  // set_pose_codes leaves after an empty hand-over.
  EXPECT_FALSE(state.character_assets.lobby_pose_codes);
  EXPECT_FALSE(state.character_assets.assembled);
  EXPECT_FALSE(state.lobby_sequence);
  ASSERT_TRUE(state.collision);
}

// The registry operations, one step after another on one streamer; each row says what
// the step leaves.
TEST(WorldStreamer, RegistryOperations) {
  // The state is carried through the whole test, so the counts further down include what earlier
  // steps added; moving a step changes the expected numbers after it.
  StreamState state = new_world_streamer(1ull << 30, 20000);
  const LevelPlacement first = make_transform({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 300000, 0});
  const LevelPlacement second = make_transform({2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {5, 6, 7});
  // Taken from the list itself, so the mesh rows below hold whatever its length is.
  const size_t animations = characters::character_animation_paths().size();

  // Levels: a new one is appended once; a known one, in any case, only moves.
  add_map_level(state, "/Game/Maps/UI/Frontend_Lobby_Halloween", first);
  add_map_level(state, "/game/maps/ui/FRONTEND_lobby_halloween", second);
  add_map_level(state, "/Game/Athena/Maps/Athena_Terrain", first);
  // Three calls add one level to the 35 of a new streamer. The second call repeats the first path
  // in other capitals, and the third names a world level that is already listed, so both change
  // placements alone.
  EXPECT_EQ(state.map_levels.size(), 36u);
  EXPECT_EQ(state.map_levels[35].path, "/game/maps/ui/frontend_lobby_halloween");
  EXPECT_EQ(state.level_placements.at("/game/maps/ui/frontend_lobby_halloween"), second);
  EXPECT_EQ(state.level_placements.at("/game/athena/maps/athena_terrain"), first);

  // Meshes: the lobby pad written in capitals finds the slot of the lower-case path.
  const struct {
    std::string_view mesh;
    size_t slots;
    size_t wanted_assets;
  } wants[] = {
      {pad_mesh, 1, 0},
      {"/GAME/UI/Foundation/Lobby/Meshes/SM_Lobby_Character_Pad", 1, 0},
      {"/Game/Athena/Heroes/Meshes/Bodies/SK_M_MED_Soldier_04_ATH", 2, animations},
      {body_mesh, 2, animations},  // a second want adds no animation again
      {"/game/athena/heroes/meshes/heads/sk_m_med_head_01_ath", 3, animations},
  };
  // Slot and asset counts accumulate from row to row. The pad brings no animations, the body
  // brings the whole list at once, and the head that follows finds them already wanted and adds
  // nothing but its own slot.
  for (const auto& row : wants) {
    want_mesh(state, row.mesh);
    EXPECT_EQ(state.meshes.size(), row.slots) << row.mesh;
    EXPECT_EQ(state.wanted_assets.size(), row.wanted_assets) << row.mesh;
  }
  EXPECT_EQ(state.mesh_index.at(std::string(pad_mesh)), 0u);
  EXPECT_EQ(state.mesh_index.at(std::string(body_mesh)), 1u);
  for (const MeshSlot& slot : state.meshes) {
    EXPECT_TRUE(slot.wanted) << slot.path;
    EXPECT_EQ(slot.state, asset_not_loaded);
    // A mesh wanted by path has no placement to measure from and gets distance 0, unlike the crate
    // below, which starts at infinity.
    EXPECT_EQ(slot.distance, 0);
  }
  // The wanted assets keep the order of the animation list, whose first entry is the skeleton.
  EXPECT_EQ(state.wanted_assets[0].path, characters::player_skeleton_path);
  EXPECT_EQ(state.wanted_assets[1].path,
            "/game/animation/game/mainplayer/parachute/medium/female/skydive_parachute_umbrella");

  // A placed mesh that a character later wants keeps its slot and only becomes wanted.
  MeshSlot placed;
  placed.path = "/game/props/sm_crate";
  placed.distance = std::numeric_limits<float>::infinity();
  // The id is the position the slot is about to take, so it has to be read before the push. Index
  // and list must agree, or want_mesh would flag the wrong slot.
  state.mesh_index.emplace(placed.path, state.meshes.size());
  state.meshes.push_back(placed);
  want_mesh(state, "/Game/Props/SM_Crate");
  // Three wanted meshes and the crate make four; a fifth slot would mean that the path in capitals
  // had missed the existing entry.
  EXPECT_EQ(state.meshes.size(), 4u);
  EXPECT_TRUE(state.meshes[3].wanted);

  // Texture keys are used as written: two keys that differ in case are two slots.
  EXPECT_EQ(intern_asset(state, "/game/a/t_x!2"), 0u);
  EXPECT_EQ(intern_asset(state, "/game/a/t_x!2"), 0u);
  EXPECT_EQ(intern_asset(state, "/game/a/T_X!2"), 1u);
  EXPECT_EQ(state.textures[1].key, "/game/a/T_X!2");
  // A new texture slot starts infinitely far away until something gives it a distance.
  EXPECT_EQ(state.textures[1].distance, std::numeric_limits<float>::infinity());
  EXPECT_EQ(state.textures[1].state, asset_not_loaded);
}

// Ids are positions in the lists, so growth may move the storage but must not renumber anything.
// 3000 more meshes and textures are added, then the first ones are looked up again.
TEST(WorldStreamer, IdsStayAfterTheRegistriesGrow) {
  StreamState state = new_world_streamer(1ull << 30, 20000);
  want_mesh(state, pad_mesh);
  const uint64_t key = intern_asset(state, "/game/a/t_x");
  // A mark on the first slot, to show later that the slot's contents moved along with it and were
  // not created afresh.
  state.meshes[0].radius = 42;
  for (int i = 0; i < 3000; ++i) {
    want_mesh(state, "/game/props/sm_" + std::to_string(i));
    intern_asset(state, "/game/tex/t_" + std::to_string(i));
  }
  EXPECT_EQ(state.mesh_index.at(std::string(pad_mesh)), 0u);
  EXPECT_EQ(state.meshes[0].path, pad_mesh);
  EXPECT_EQ(state.meshes[0].radius, 42);
  EXPECT_EQ(intern_asset(state, "/game/a/t_x"), key);
  // The pad holds id 0, so sm_i has id i + 1 and sm_2999 has 3000. The textures are shifted in the
  // same way by t_x, which puts t_2998 at 2999.
  EXPECT_EQ(state.mesh_index.at("/game/props/sm_2999"), 3000u);
  EXPECT_EQ(state.textures[2999].key, "/game/tex/t_2998");
}

// Switching the lobby on sets the codes 0, 5 and 11; switching it off removes the set altogether
// instead of leaving {0}.
TEST(WorldStreamer, LobbyStreamingSetsThePoseCodes) {
  StreamState state = new_world_streamer(1ull << 30, 20000);
  set_lobby_streaming(state, true);
  EXPECT_TRUE(state.lobby);
  EXPECT_EQ(state.character_assets.lobby_pose_codes, (std::set<uint8_t>{0, 5, 11}));
  set_lobby_streaming(state, false);
  EXPECT_FALSE(state.lobby);
  EXPECT_FALSE(state.character_assets.lobby_pose_codes);
}

// Either condition alone is not enough, so two streamers are used, each starting with a different
// half. Registration suffices for the body: its slot has just been added by want_mesh and nothing
// has loaded it.
TEST(WorldStreamer, LobbyCharactersNeedTheBakeAndTheBody) {
  StreamState state = new_world_streamer(1ull << 30, 20000);
  EXPECT_FALSE(lobby_characters_ready(state));
  want_mesh(state, "pose/0/0/body");
  EXPECT_FALSE(lobby_characters_ready(state)) << "registered but not baked";
  StreamState baked = new_world_streamer(1ull << 30, 20000);
  baked.character_assets.assembled = true;
  EXPECT_FALSE(lobby_characters_ready(baked)) << "baked but not registered";
  want_mesh(baked, "pose/0/0/body");
  EXPECT_TRUE(lobby_characters_ready(baked));
}

TEST(CharacterAssets, AnimationPathsAreDistinctAndInTableOrder) {
  const auto& paths = characters::character_animation_paths();
  // Two fixed paths, then the 36 table rows, three of which repeat an earlier animation.
  ASSERT_EQ(paths.size(), 2u + 36u - 3u);
  EXPECT_EQ(paths[0], characters::player_skeleton_path);
  EXPECT_EQ(paths[2], "/game/animation/game/mainplayer/poses/medium/male/m_nowep_relaxed");
  EXPECT_EQ(paths.back(),
            "/game/animation/game/mainplayer/locomotion/medium/male/jump/assaultrifle/m_jumpapex_ards_loop_additive");
  // A set drops repeats, so equal sizes mean that all paths differ.
  EXPECT_EQ(std::set<std::string_view>(paths.begin(), paths.end()).size(), paths.size());
}

// The stored edge is held between 1 and 4096: 0 becomes 1 and 8192 becomes 4096. The rows share
// one streamer, and 4096 after 2048 shows that a later, larger limit raises the edge again.
TEST(TextureEdge, DeviceLimitIsKeptWithinRange) {
  StreamState state = new_world_streamer(1ull << 30, 20000);
  const struct {
    uint32_t device;
    uint64_t stored;
  } table[] = {{0, 1}, {8192, 4096}, {2048, 2048}, {2048, 2048}, {4096, 4096}, {1, 1}};
  for (const auto& row : table) {
    set_max_texture_size(state, row.device);
    EXPECT_EQ(state.max_texture_edge, row.stored) << row.device;
  }
}

// The budget picks the edges in steps whose upper bounds are inclusive. Up to 768 MiB, world
// textures get 512 and character textures 1024; up to 1536 MiB they get 1024 and 2048; one byte
// more gives 4096 for both. The device limit then caps the result: with 512 MiB and a device limit
// of 700, a world texture stays at 512 and a character texture drops from 1024 to 700.
TEST(TextureEdge, BudgetAndDeviceLimitTheEdge) {
  const uint64_t mib = 1ull << 20;
  const struct {
    uint64_t budget;
    uint32_t device;
    uint32_t world;
    uint32_t character;
  } table[] = {
      {1024 * mib, 16384, 1024, 2048}, {512 * mib, 16384, 512, 1024},   {768 * mib, 16384, 512, 1024},
      {768 * mib + 1, 16384, 1024, 2048}, {1536 * mib, 16384, 1024, 2048}, {1536 * mib + 1, 16384, 4096, 4096},
      {4096 * mib, 256, 256, 256},     {512 * mib, 700, 512, 700},
  };
  for (const auto& row : table) {
    StreamState state = new_world_streamer(row.budget, 20000);
    set_max_texture_size(state, row.device);
    EXPECT_EQ(texture_edge_limit(state, "/game/athena/environments/t_rock_d"), row.world) << row.budget;
    // Three folders count as character textures, and all of them must get the same edge.
    for (std::string_view key : {"/game/characters/t_skin", "/game/athena/heroes/t_face", "/game/tavorin/custom/t_x"}) {
      EXPECT_EQ(texture_edge_limit(state, key), row.character) << row.budget << " " << key;
    }
    // Nineteen bytes in common with the heroes folder, then another byte: a world texture.
    EXPECT_EQ(texture_edge_limit(state, "/game/athena/heroesX/t"), row.world);
    EXPECT_EQ(texture_edge_limit(state, "/Game/Characters/t_skin"), row.world) << "the test is case-sensitive";
  }
}

// When the list is full, new texts are dropped and the old ones stay, so of 25 different errors
// numbers 0 to 19 remain.
TEST(WorldStreamer, KeepsTheFirstTwentyErrors) {
  WorldStreamer streamer;
  for (int i = 0; i < 25; ++i) note_load_error(streamer, "/game/a/" + std::to_string(i) + ": not found");
  ASSERT_EQ(streamer.errors.size(), 20u);
  EXPECT_EQ(streamer.errors.front(), "/game/a/0: not found");
  EXPECT_EQ(streamer.errors.back(), "/game/a/19: not found");
}

}  // namespace
