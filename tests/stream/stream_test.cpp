// What the streamer records of the frame step's character hand-over, and what its
// memory figures count.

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

PoseSet poses(const std::vector<uint8_t>& codes) {
  PoseSet set;
  for (uint8_t code : codes) set.set(code);
  return set;
}

std::set<std::string> wanted(const StreamState& state) {
  std::set<std::string> out;
  for (const auto& [path, entry] : state.wanted_character_meshes) out.insert(path);
  return out;
}

TEST(CharacterHandOver, PoseCodesAlwaysHoldZero) {
  StreamState state = new_world_streamer(1 << 30, 20000);
  set_pose_codes(state, poses({5}));
  EXPECT_EQ(state.wanted_pose_codes, (std::set<uint8_t>{0, 5}));
  set_pose_codes(state, poses({}));
  EXPECT_EQ(state.wanted_pose_codes, (std::set<uint8_t>{0}));
  set_pose_codes(state, poses({255, 0, 40}));
  EXPECT_EQ(state.wanted_pose_codes, (std::set<uint8_t>{0, 40, 255}));
}

TEST(CharacterHandOver, WantedMeshesAreTheLatestSet) {
  StreamState state;
  const struct {
    std::vector<std::string_view> given;
    std::set<std::string> kept;
  } table[] = {
      {{"/a", "/b", "/a"}, {"/a", "/b"}},
      {{"/a", "/b"}, {"/a", "/b"}},
      {{"/a"}, {"/a"}},
      {{"/b", "/a", "/b"}, {"/a", "/b"}},
      {{"/c"}, {"/c"}},
      {{}, {}},
  };
  for (const auto& row : table) {
    set_wanted_character_meshes(state, row.given);
    EXPECT_EQ(wanted(state), row.kept) << row.given.size();
  }
}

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
  for (const auto& row : table) {
    std::vector<PartPoses> parts;
    for (const auto& g : row.given) parts.push_back({g.path, poses(g.codes)});
    update_character_skins(state, parts);
    std::vector<std::pair<std::string, std::set<uint8_t>>> kept;
    for (const auto& [path, skin] : state.character_skins) {
      std::set<uint8_t> codes;
      for (size_t c = 0; c < skin.poses.size(); ++c) {
        if (skin.poses.test(c)) codes.insert(uint8_t(c));
      }
      kept.emplace_back(path, codes);
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, row.kept) << row.given.size();
  }
}

TEST(CharacterHandOver, NotedPartsStay) {
  StreamState state;
  note_character_part(state, "/game/a/hat");
  note_character_part(state, "/game/a/hat");
  note_character_part(state, "/game/b/body");
  EXPECT_EQ(state.character_parts.size(), 2u);
  EXPECT_TRUE(state.character_parts.contains(std::string_view("/game/b/body")));
}

TEST(StreamMemory, ImportCachesCountAsExtraBytes) {
  auto state = new_world_streamer(1024ull << 20, 20000);
  EXPECT_TRUE(state.asset_cache.curve_tables.empty());
  EXPECT_EQ(stream_memory_use(state).extra_bytes, 0u);

  archive::CurveTableRows rows;
  rows.emplace("row", std::vector<archive::CurveKey>(2));
  state.asset_cache.curve_tables.emplace("/game/table", std::move(rows));
  auto use = stream_memory_use(state);
  EXPECT_EQ(use.extra_bytes, import::asset_cache_bytes(state.asset_cache));
  EXPECT_GT(use.extra_bytes, 56u);
  EXPECT_EQ(use.mesh_bytes + use.texture_bytes + use.placement_bytes, 0u);
}

TEST(StreamMemory, CollisionWorldCountsAsPlacementBytes) {
  auto state = new_world_streamer(uint64_t(64) << 20, 10000);
  ASSERT_TRUE(state.collision);
  EXPECT_EQ(stream_memory_use(state).placement_bytes, 0u);

  {
    auto world = state.collision.borrow_mut();
    auto collider = world::build_mesh_collider(std::vector<float>{0, 0, 0, 100, 0, 0, 0, 100, 0},
                                               std::vector<uint32_t>{0, 1, 2});
    ASSERT_TRUE(collider);
    world::add_mesh_shape(*world, 0, std::move(*collider),
                          std::vector<world::Transform>{world::identity_transform});
  }
  state.meshes["/game/props/sm_crate"].placement_count = 3;
  const uint64_t world_bytes = world::collision_memory_bytes(*state.collision.borrow());
  EXPECT_GT(world_bytes, 0u);
  EXPECT_EQ(stream_memory_use(state).placement_bytes, 3 * 68 + world_bytes);
}

}  // namespace
