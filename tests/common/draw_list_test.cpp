/*
 * Checks the data handed to the renderer: mesh lists packed into vertex bytes, placed meshes
 * turned into instance records and draw batches, the storm wall, and the joining of draw lists. An
 * instance is a run of 17 floats in one flat list, and a batch refers to its instances by first
 * index and count. These indices hold only for the list they were made for, so much of the file is
 * about keeping them right when lists grow or are joined.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "common/draw_list.hpp"

using namespace tavorin;

namespace {

// Copies the vertex out because a byte buffer promises no alignment for MeshVertex. The index
// counts vertices, not bytes, and must lie inside the buffer.
MeshVertex vertex_at(const std::vector<uint8_t>& bytes, size_t index) {
  MeshVertex v;
  std::memcpy(&v, bytes.data() + index * sizeof v, sizeof v);
  return v;
}

// The positions decide how many vertices there are, and the tenth float is dropped as an
// incomplete one. The other lists may be shorter, and vertices past their end get a zero normal,
// zero texture coordinates and colour 255. A vertex takes 24 bytes: 12 of position, 3 of normal, 1
// of colour and 8 of texture coordinates.
TEST(PackMeshVertices, PacksNormalsColoursAndUvsWhereTheListsReach) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> positions = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};  // three whole vertices
  const std::vector<float> normals = {0.5f, -2, 0.2f, nan, 1, -0.004f};  // two vertices' worth
  const std::vector<float> uvs = {0.25f, 0.75f};                         // one
  const std::vector<uint8_t> colors = {9, 8, 7, 6, 200, 1, 2, 3};        // two
  auto bytes = pack_mesh_vertices({positions, normals, uvs, colors});
  ASSERT_EQ(bytes.size(), 3 * 24u);

  const struct {
    float position[3];
    int8_t normal[3];
    uint8_t color;
    float uv[2];
  } want[] = {
      {{1, 2, 3}, {64, -127, 25}, 9, {0.25f, 0.75f}},
      {{4, 5, 6}, {0, 127, -1}, 200, {0, 0}},  // NaN packs as 0; -0.508 rounds away from zero
      {{7, 8, 9}, {0, 0, 0}, 255, {0, 0}},
  };
  for (size_t i = 0; i < 3; ++i) {
    MeshVertex v = vertex_at(bytes, i);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(v.position[k], want[i].position[k]) << i;
      EXPECT_EQ(v.normal[k], want[i].normal[k]) << i << " component " << k;
    }
    EXPECT_EQ(v.color, want[i].color) << i;
    EXPECT_EQ(v.uv[0], want[i].uv[0]) << i;
    EXPECT_EQ(v.uv[1], want[i].uv[1]) << i;
  }
  EXPECT_TRUE(pack_mesh_vertices({}).empty());
}

// A lookup that knows two meshes: "tree" with two sections, "empty" with none.
std::optional<std::vector<DrawBatch>> two_meshes(std::string_view key, uint32_t first, uint32_t count) {
  // The instance run passed in is copied into every batch, so all sections of a mesh draw the same
  // instances.
  if (key == "tree") {
    return std::vector<DrawBatch>{{1, 7, 3, 0, 30, first, count}, {0, 0, 3, 30, 6, first, count}};
  }
  if (key == "empty") return std::vector<DrawBatch>{};
  // No value means an unknown mesh, which is different from the empty list of a known mesh with
  // nothing to draw.
  return std::nullopt;
}

// The list already holds two records, so the new one has index 2 and both batches draw one
// instance from there. Counting the floats instead of the records would give 34.
TEST(PushMeshInstance, AppendsAWhiteInstanceAndTheBatchesForItsRun) {
  const std::array<float, 12> transform = {2, 0, 0, 0, 2, 0, 0, 0, 2, 10, 20, 30};
  std::vector<float> instances(17 * 2, 5.0f);  // two records of an earlier producer
  std::vector<DrawBatch> batches = {{0, 0, -2, 0, 36, 0, 2}};
  push_mesh_instance(instances, batches, two_meshes, "tree", transform);
  ASSERT_EQ(instances.size(), 17u * 3);
  const std::vector<float> record(instances.begin() + 34, instances.end());
  // The transform's twelve floats come first, then four ones for white, then a closing 0.
  EXPECT_EQ(record, (std::vector<float>{2, 0, 0, 0, 2, 0, 0, 0, 2, 10, 20, 30, 1, 1, 1, 1, 0}));
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[1], (DrawBatch{1, 7, 3, 0, 30, 2, 1}));
  EXPECT_EQ(batches[2], (DrawBatch{0, 0, 3, 30, 6, 2, 1}));
}

TEST(PushMeshInstance, NothingAddsNothingAndAnEmptyAnswerAddsOnlyTheInstance) {
  const std::array<float, 12> transform{};
  std::vector<float> instances;
  std::vector<DrawBatch> batches;
  push_mesh_instance(instances, batches, two_meshes, "unknown", transform);
  // A lookup without a target must be checked before it is called, since calling an empty
  // std::function throws.
  push_mesh_instance(instances, batches, MeshDrawsFn{}, "tree", transform);
  EXPECT_TRUE(instances.empty());
  EXPECT_TRUE(batches.empty());
  // A known mesh without sections still leaves its record behind, so later instances have to count
  // it.
  push_mesh_instance(instances, batches, two_meshes, "empty", transform);
  EXPECT_EQ(instances.size(), 17u);
  EXPECT_TRUE(batches.empty());
}

// The radius must be above 0. NaN is refused along with 0 and negative values, as is a missing
// circle, and neither list then gets an entry.
TEST(StormWallInstance, IsOneRingInstanceForAPositiveRadius) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(storm_wall_instance(std::nullopt, 0).instances.empty());
  for (float radius : {0.0f, -5.0f, nan}) {
    DrawList wall = storm_wall_instance(StormCircle{1, 2, radius}, -5000);
    EXPECT_TRUE(wall.instances.empty()) << radius;
    EXPECT_TRUE(wall.batches.empty()) << radius;
  }
  DrawList wall = storm_wall_instance(StormCircle{100, -200, 1}, -5250);
  // The radius scales the ring in x and y, while the height of 80000 is fixed. The circle's centre
  // and the given base height of -5250 make up the translation.
  EXPECT_EQ(wall.instances, (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 80000, 100, -200, -5250, 0.6f, 0.3f, 1.0f,
                                                0.38f, 0}));
  ASSERT_EQ(wall.batches.size(), 1u);
  EXPECT_EQ(wall.batches[0], (DrawBatch{0, 0, storm_ring_mesh_id, 0, 768, 0, 1}));
  EXPECT_EQ(wall.instance_count(), 1u);
}

// The tail's batch counts from the tail's own start. Behind two head instances its first instance
// 0 becomes 2, while the head's batch stays at 0.
TEST(DrawListAppend, CountsTheTailsInstancesFromTheEnd) {
  DrawList head;
  head.instances.assign(2 * mesh_instance_floats, 1.0f);
  head.batches.push_back({0, 0, 5, 0, 6, 0, 2});
  DrawList tail;
  tail.instances.assign(mesh_instance_floats, 2.0f);
  tail.batches.push_back({1, 9, 6, 0, 6, 0, 1});
  head.append(tail);
  EXPECT_EQ(head.batches.back().first_instance, 2u);
  EXPECT_EQ(head.batches.front().first_instance, 0u);
  EXPECT_EQ(head.instances.size(), 3 * mesh_instance_floats);
  EXPECT_EQ(head.instances.back(), 2.0f);
}

// Only the first instance moves: with a base of 7, b goes from 1 to 8 and keeps its count of 4.
// The base comes from the caller and is not worked out from the batches already there.
TEST(DrawListAppend, ShiftedBatchesMoveByTheBase) {
  const std::vector<DrawBatch> before = {{0, 0, 5, 0, 6, 0, 2}};
  const DrawBatch a{1, 9, 6, 0, 6, 0, 1};
  const DrawBatch b{1, 9, 7, 6, 3, 1, 4};
  struct Case {
    std::vector<DrawBatch> added;
    uint32_t base;
    std::vector<DrawBatch> expected;
  };
  for (const Case& c : std::vector<Case>{
           {{a, b}, 0, {before[0], a, b}},
           {{}, 7, before},
           {{a, b}, 7, {before[0], {1, 9, 6, 0, 6, 7, 1}, {1, 9, 7, 6, 3, 8, 4}}},
       }) {
    std::vector<DrawBatch> batches = before;
    // A copy, because the call takes the list over and leaves it empty, whatever the base, while
    // the case itself is const.
    std::vector<DrawBatch> added = c.added;
    append_shifted_batches(batches, std::move(added), c.base);
    EXPECT_EQ(batches, c.expected) << c.base;
    EXPECT_TRUE(added.empty());
  }
}

}  // namespace
