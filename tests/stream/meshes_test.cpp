/*
 * Checks how register_streamed_mesh turns imported arrays into three results that must agree: the
 * slot in state.meshes, a job in state.pending_jobs and a shape in state.collision. The
 * registration tests build a fresh StreamState, add a slot with add_mesh, register arrays under
 * its id and then read those three places. Jobs are only queued here, so the tests look at their
 * content and order, not at any buffer. The tests at the end call the cluster table, the vertex
 * clustering and the index reduction directly, on inputs small enough to work out by hand.
 */
#include "stream/meshes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/draw_list.hpp"
#include "streamer_setup.hpp"
#include "world/collide.hpp"
#include "non_finite.hpp"

namespace tavorin::stream {
namespace {

using testing::add_mesh;
using testing::bare_streamer;
using testing::placed_at;

using tavorin::testing::nan;

import::MeshArrays arrays_of(std::vector<float> positions, std::vector<uint32_t> indices,
                             std::vector<import::MeshSection> sections) {
  import::MeshArrays arrays;
  arrays.positions = std::move(positions);
  arrays.indices = std::move(indices);
  arrays.sections = std::move(sections);
  return arrays;
}

// A single section over all the indices.
import::MeshArrays one_section(std::vector<float> positions, std::vector<uint32_t> indices) {
  // Counted before the next statement moves from indices. The division rounds down, so one or two
  // leftover indices stay in the array but outside the section.
  const auto triangles = uint32_t(indices.size() / 3);
  return arrays_of(std::move(positions), std::move(indices), {{0, 0, triangles}});
}

// A box of 8 corners, 12 triangles, `size` units a side from the origin.
import::MeshArrays box(float size) {
  std::vector<float> positions;
  // The bits of i choose the corner: bit 0 is x, bit 1 is y and bit 2 is z. Corner 5 (binary 101)
  // is (size, 0, size).
  for (int i = 0; i < 8; ++i) {
    positions.insert(positions.end(), {i & 1 ? size : 0, i & 2 ? size : 0, i & 4 ? size : 0});
  }
  // Two triangles a face, with the faces in the order z = 0, z = size, y = 0, y = size, x = 0, x =
  // size. The corner numbers rely on the bit order of the loop above.
  return one_section(positions, {0, 1, 3, 0, 3, 2, 4, 7, 5, 4, 6, 7, 0, 5, 1, 0, 4, 5,
                                 2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3});
}

// The count check does not stop the test, but at() throws on an empty queue and std::get throws on
// another kind of job. The reference points into state.pending_jobs, so use it before the queue
// changes or the state goes away.
const UploadMeshJob& only_upload(const StreamState& state) {
  EXPECT_EQ(state.pending_jobs.size(), 1u);
  return std::get<UploadMeshJob>(state.pending_jobs.at(0));
}

TEST(RegisterStreamedMesh, RadiusIsTheFarthestPositionAndAtLeastFifty) {
  const struct {
    std::vector<float> positions;
    float radius;
  } cases[] = {
      {{}, 50},
      {{3, 4, 0}, 50},
      {{nan, 0, 0, 60, 80, 0}, 100},  // a distance that is not a number says nothing
      {{0, 0, 0, -2000, 0, 0, 1, 1, 1}, 2000},
  };
  for (const auto& c : cases) {
    StreamState state = bare_streamer(1 << 30, 10000);
    const uint64_t id = add_mesh(state, "/game/m", {}, asset_requested);
    register_streamed_mesh(state, id, "/game/m", arrays_of(c.positions, {}, {}));
    EXPECT_EQ(state.meshes[id].radius, c.radius) << c.positions.size();
    EXPECT_EQ(state.meshes[id].state, asset_resident);
    // With no indices and no sections, only the packed vertices count, at 24 bytes each. The
    // vertex whose x is not a number still counts: the third case has two vertices and so 48
    // bytes.
    EXPECT_EQ(state.meshes[id].bytes, 24 * (c.positions.size() / 3));
  }
}

// Six triangles far apart and four tiny ones near the origin: the tiny ones collapse
// when the cell is 20 units (a mesh 2000 units across) and stay when it is 4.
TEST(RegisterStreamedMesh, TheCellSizeGrowsWithTheRadius) {
  for (const bool far_vertex : {false, true}) {
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    // Appends one vertex and returns its number: after the first call positions holds 3 floats,
    // and 3 / 3 - 1 = 0. No two triangles share a vertex number, so only clustering can join
    // corners.
    auto add = [&](float x, float y, float z) {
      positions.insert(positions.end(), {x, y, z});
      return uint32_t(positions.size() / 3 - 1);
    };
    // Legs of 40 units span two cells even at a cell size of 20, and the triangles stand 40 units
    // apart in x. Every corner therefore has a cell of its own, and these six survive in both
    // runs.
    for (int t = 0; t < 6; ++t) {
      const float x = 40.0f * float(t + 1);
      indices.insert(indices.end(), {add(x, 0, 0), add(x, 40, 0), add(x, 0, 40)});
    }
    // At a cell size of 20 the corners 1 and 4 and the z values 0 to 12 all floor to cell 0, so
    // each triangle collapses to a point. At 4, coordinate 1 falls in cell 0 and 4 in cell 1, and
    // the z step of 4 gives each triangle its own layer, so none repeats another.
    for (int t = 0; t < 4; ++t) {
      const float z = float(t) * 4;
      indices.insert(indices.end(), {add(1, 1, z), add(4, 1, z), add(1, 4, z)});
    }
    // No triangle uses this vertex. It only stretches the radius to 2000, so both runs have the
    // same 30 indices and differ in the cell size alone.
    if (far_vertex) add(2000, 0, 0);
    const std::vector<uint32_t> original = indices;

    StreamState state = bare_streamer(1 << 30, 10000);
    const uint64_t id = add_mesh(state, "/game/props/sm_leaves", {}, asset_requested);
    register_streamed_mesh(state, id, "/game/props/sm_leaves", one_section(positions, indices));
    const MeshSection& section = state.meshes[id].sections.at(0);
    const UploadMeshJob& job = only_upload(state);
    EXPECT_EQ(section.first_index, 0u);
    EXPECT_EQ(section.index_count, 30u);
    // The reduced triangles go behind the full ones: 10 triangles fill indices 0 to 29, and the 6
    // survivors take 18 more from 30. They keep their vertex numbers, since each corner is the
    // first in its cluster.
    if (far_vertex) {
      EXPECT_EQ(section.reduced_first_index, 30u);
      EXPECT_EQ(section.reduced_index_count, 18u);
      std::vector<uint32_t> want = original;
      want.insert(want.end(), original.begin(), original.begin() + 18);
      EXPECT_EQ(job.indices, want);
    } else {
      // Nothing was dropped, so the reduced range is the full range itself and no second copy is
      // uploaded.
      EXPECT_EQ(section.reduced_first_index, 0u);
      EXPECT_EQ(section.reduced_index_count, 30u);
      EXPECT_EQ(job.indices, original);
    }
  }
}

TEST(RegisterStreamedMesh, KeepsWholeSectionsWithTheirMaterialPaths) {
  StreamState state = bare_streamer(1 << 30, 10000);
  const uint64_t id = add_mesh(state, "/game/props/sm_fern", {}, asset_requested);
  import::MeshArrays arrays = arrays_of({0, 0, 0, 100, 0, 0, 0, 100, 0}, {0, 1, 2, 0, 1, 2, 0, 2, 1},
                                        {
                                            {1, 0, 1},                    // kept
                                            {0, 6, 2},                    // 6 + 6 > 9: left out
                                            {5, 3, 2},                    // slot beyond the names
                                            {0xFFFFFFFFu, 6, 1},          // slot -1 counts as 0
                                            {0, 0xFFFFFFFEu, 0x55555556u}, // wraps to 0 in 32 bits
                                        });
  // The expected paths are these names in lower case, cut at the '.' or the ':'. Slot 5 has no
  // name and falls back to the path of the first one, yet its material_slot stays 5.
  arrays.slot_names = {"/Game/Mats/M_Red.M_Red", "/Game/Mats/M_Blue:Part"};
  register_streamed_mesh(state, id, "/game/props/sm_fern", std::move(arrays));

  const auto& sections = state.meshes[id].sections;
  ASSERT_EQ(sections.size(), 3u);
  const struct {
    std::string path;
    uint32_t first, count, reduced_first, reduced_count;
    uint64_t slot;
  } want[] = {
      {"/game/mats/m_blue", 0, 3, 0, 3, 1},
      // (0, 1, 2) and (0, 2, 1) share their corners: the reduction keeps one.
      {"/game/mats/m_red", 3, 6, 9, 3, 5},
      {"/game/mats/m_red", 6, 3, 6, 3, 0},
  };
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sections[i].material_path, want[i].path) << i;
    EXPECT_EQ(sections[i].first_index, want[i].first) << i;
    EXPECT_EQ(sections[i].index_count, want[i].count) << i;
    EXPECT_EQ(sections[i].reduced_first_index, want[i].reduced_first) << i;
    EXPECT_EQ(sections[i].reduced_index_count, want[i].reduced_count) << i;
    EXPECT_EQ(sections[i].material_slot, want[i].slot) << i;
  }
  // Only the section with the repeated triangle gets a reduced copy, the last three indices. The
  // other two sections point their reduced range at their full one, which makes 12 indices in all.
  EXPECT_EQ(only_upload(state).indices, (std::vector<uint32_t>{0, 1, 2, 0, 1, 2, 0, 2, 1, 0, 1, 2}));
  EXPECT_EQ(state.meshes[id].bytes, 3 * 24 + 4 * 12u);  // foliage has no collider

  // Without slot names a section has no material path.
  const uint64_t bare = add_mesh(state, "/game/props/sm_fern_b", {}, asset_requested);
  register_streamed_mesh(state, bare, "/game/props/sm_fern_b",
                         arrays_of({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, {{1, 0, 1}}));
  EXPECT_EQ(state.meshes[bare].sections.at(0).material_path, std::nullopt);
  EXPECT_EQ(state.meshes[bare].sections.at(0).material_slot, 1u);
}

TEST(RegisterStreamedMesh, SolidWorldMeshesGetAShapeWithTheirPlacements) {
  const struct {
    const char* path;
    bool wanted;
    bool shape;
    std::optional<uint8_t> resource;
  } cases[] = {
      {"/game/props/sm_rock_01", false, true, world::resource_stone},
      {"/game/props/sm_thing", false, true, std::nullopt},
      {"/game/props/sm_bush_01", false, false, std::nullopt},  // foliage
      {"/game/fx/sm_spark", false, false, std::nullopt},       // effects
      {"/game/props/sm_rock_02", true, false, std::nullopt},   // wanted by the lobby
  };
  for (const auto& c : cases) {
    StreamState state = bare_streamer(1 << 30, 10000);
    const uint64_t id = add_mesh(state, c.path, {placed_at(0, 0, 0), placed_at(500, 0, 0)}, asset_requested);
    // Set before registering, because registration reads the flag to decide about the shape.
    state.meshes[id].wanted = c.wanted;
    // Registration has to replace this value, or remove it when the path gives no resource:
    // sm_thing expects no entry at all, not the old metal.
    state.collision.borrow_mut()->mesh_resources[int32_t(id)] = world::resource_metal;  // stale
    register_streamed_mesh(state, id, c.path, box(30));

    const auto world = state.collision.borrow();
    EXPECT_EQ(world::has_mesh_shape(*world, int32_t(id)), c.shape) << c.path;
    // 8 corners at 24 bytes are 192, and 36 indices at 4 bytes are 144, so the buffers alone come
    // to 336.
    const auto vertex_bytes = 8 * 24u, index_bytes = 36 * 4u;
    if (c.shape) {
      EXPECT_EQ(world->mesh_instances.at(int32_t(id)).size(), 2u) << c.path;
      EXPECT_EQ(world->mesh_paths.at(int32_t(id)), c.path);
      auto resource = world->mesh_resources.find(int32_t(id));
      EXPECT_EQ(resource == world->mesh_resources.end() ? std::nullopt : std::optional<uint8_t>(resource->second),
                c.resource)
          << c.path;
      // The collider's vertices, triangles and the boxes and blocks of its hierarchy
      // count with the buffers.
      auto collider = world::build_mesh_collider(box(30).positions, box(30).indices);
      ASSERT_TRUE(collider);
      // With no blocks the last term of the sum would be 0 and a wrong size for a block would go
      // unnoticed.
      ASSERT_FALSE(collider->blocks.empty());
      const uint64_t collision = 12 * (collider->vertices.size() + collider->triangles.size()) +
                                 112 * collider->nodes.size() + 144 * collider->blocks.size();
      EXPECT_EQ(state.meshes[id].bytes, collision + vertex_bytes + index_bytes) << c.path;
    } else {
      EXPECT_FALSE(world->mesh_instances.contains(int32_t(id))) << c.path;
      EXPECT_EQ(state.meshes[id].bytes, vertex_bytes + index_bytes) << c.path;
    }
    // A box's faces do not collapse at a cell of 1 unit, so no mesh gets a reduction.
    EXPECT_EQ(state.meshes[id].sections.at(0).reduced_index_count, 36u) << c.path;
  }
}

TEST(RegisterStreamedMesh, WantedMeshesKeepEveryTriangle) {
  // Two triangles with the same corners: a reduction would keep one.
  for (const bool wanted : {false, true}) {
    StreamState state = bare_streamer(1 << 30, 10000);
    const uint64_t id = add_mesh(state, "/game/ui/sm_pad_leaves", {}, asset_requested);
    state.meshes[id].wanted = wanted;
    register_streamed_mesh(state, id, "/game/ui/sm_pad_leaves",
                           one_section({0, 0, 0, 100, 0, 0, 0, 100, 0}, {0, 1, 2, 1, 2, 0}));
    EXPECT_EQ(state.meshes[id].sections.at(0).reduced_index_count, wanted ? 6u : 3u);
    // When unwanted, the 6 full indices are followed by one reduced triangle, 6 + 3 = 9. When
    // wanted, the reduced range is the full one and nothing is added.
    EXPECT_EQ(only_upload(state).indices.size(), wanted ? 6u : 9u);
  }
}

TEST(RegisterStreamedMesh, QueuesTheUploadOfThePackedVertices) {
  StreamState state = bare_streamer(1 << 30, 10000);
  const uint64_t id = add_mesh(state, "/game/props/sm_leaves", {}, asset_requested);
  import::MeshArrays arrays = one_section({1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1, 2});
  arrays.normals = {0.5f, -2, 0.2f, 0, 0, 1, 0, 0, 1};
  // The attributes are short on purpose: UVs for vertex 0 only and colours for vertices 0 and 1.
  // Packing has to fill in the rest without reading past the arrays.
  arrays.uvs = {0.25f, 0.75f};
  arrays.colours = {0, 0};
  const uint8_t rgba[8] = {9, 8, 7, 6, 200, 1, 2, 3};
  std::memcpy(arrays.colours.data(), rgba, sizeof rgba);
  // Packed before the arrays are moved into the registration. It uses the same packing function,
  // so it only shows that the job carries those bytes; the checks on single fields below pin down
  // the values.
  const std::vector<uint8_t> want =
      pack_mesh_vertices({arrays.positions, arrays.normals, arrays.uvs, std::span<const uint8_t>(rgba, 8)});
  register_streamed_mesh(state, id, "/game/props/sm_leaves", std::move(arrays));

  const UploadMeshJob& job = only_upload(state);
  EXPECT_EQ(job.mesh_id, int32_t(id));
  EXPECT_EQ(job.vertex_bytes, want);
  MeshVertex v[3];
  std::memcpy(v, job.vertex_bytes.data(), sizeof v);
  EXPECT_EQ(v[0].color, 9);  // the first byte of the vertex's colour
  EXPECT_EQ(v[1].color, 200);
  EXPECT_EQ(v[2].color, 255);  // beyond the colours
  // The component -2 is clamped to -1 and scaled by 127. Scaling the whole normal to unit length
  // instead would give about -123.
  EXPECT_EQ(v[0].normal[1], -127);
  EXPECT_EQ(v[1].uv[0], 0.0f);  // beyond the UVs
  EXPECT_EQ(job.indices, (std::vector<uint32_t>{0, 1, 2}));
}

// One bad index in any kept section refuses the whole mesh. Indices are checked only through kept
// sections: with 5 indices, a section from 3 with one triangle would end at 6, so it is left out
// and its 9s do not matter.
TEST(RegisterStreamedMesh, RefusesSectionsThatNameMissingVertices) {
  const struct {
    const char* name;
    std::vector<uint32_t> indices;
    std::vector<import::MeshSection> sections;
    bool refused;
  } cases[] = {
      {"index at the vertex count", {0, 1, 3}, {{0, 0, 1}}, true},
      {"index far beyond", {0, 1, 0xFFFFFFFFu}, {{0, 0, 1}}, true},
      {"in the second section", {0, 1, 2, 2, 7, 0}, {{0, 0, 1}, {0, 3, 1}}, true},
      {"only in a section left out", {0, 1, 2, 9, 9}, {{0, 0, 1}, {0, 3, 1}}, false},
      {"only outside every section", {0, 1, 2, 9, 9, 9}, {{0, 0, 1}}, false},
  };
  for (const auto& c : cases) {
    StreamState state = bare_streamer(1 << 30, 10000);
    const uint64_t id = add_mesh(state, "/game/props/sm_crate", {placed_at(0, 0, 0)}, asset_requested);
    register_streamed_mesh(state, id, "/game/props/sm_crate",
                           arrays_of({0, 0, 0, 100, 0, 0, 0, 100, 0}, c.indices, c.sections));
    const MeshSlot& slot = state.meshes[id];
    EXPECT_EQ(slot.state, c.refused ? asset_failed : asset_resident) << c.name;
    EXPECT_EQ(state.pending_jobs.size(), c.refused ? 0u : 1u) << c.name;
    EXPECT_EQ(world::has_mesh_shape(*state.collision.borrow(), int32_t(id)), !c.refused) << c.name;
    if (c.refused) {
      EXPECT_TRUE(slot.sections.empty()) << c.name;
      EXPECT_EQ(slot.bytes, 0u) << c.name;
    }
  }
}

TEST(RegisterStreamedMesh, RegisteringAgainReplacesTheMesh) {
  StreamState state = bare_streamer(1 << 30, 10000);
  const uint64_t id = add_mesh(state, "/game/props/sm_crate", {placed_at(0, 0, 0)}, asset_requested);
  register_streamed_mesh(state, id, "/game/props/sm_crate", box(30));
  // A copy, because the next registration overwrites the slot's count.
  const uint64_t box_bytes = state.meshes[id].bytes;
  register_streamed_mesh(state, id, "/game/props/sm_crate",
                         one_section({0, 0, 0, 100, 0, 0, 0, 100, 0}, {0, 1, 2}));
  ASSERT_EQ(state.pending_jobs.size(), 2u);
  EXPECT_EQ(std::get<UploadMeshJob>(state.pending_jobs[1]).indices.size(), 3u);
  EXPECT_EQ(state.meshes[id].sections.size(), 1u);
  EXPECT_EQ(state.meshes[id].sections[0].index_count, 3u);
  EXPECT_LT(state.meshes[id].bytes, box_bytes);
  // The shape is replaced, and its one placement stays one instance.
  EXPECT_EQ(state.collision.borrow()->mesh_instances.at(int32_t(id)).size(), 1u);
  EXPECT_EQ(state.collision.borrow()->shapes.at(int32_t(id))->triangles.size(), 1u);

  // Refused arrays for a resident mesh take back what the earlier registration made:
  // the buffers (behind their upload, in queue order) and the shape.
  register_streamed_mesh(state, id, "/game/props/sm_crate", one_section({0, 0, 0}, {0, 0, 1}));
  EXPECT_EQ(state.meshes[id].state, asset_failed);
  EXPECT_TRUE(state.meshes[id].sections.empty());
  EXPECT_EQ(state.meshes[id].bytes, 0u);
  ASSERT_EQ(state.pending_jobs.size(), 3u);
  // The two earlier uploads stay in the queue, and the drop comes after them. Were it ahead of an
  // upload, that upload would bring the buffers back.
  EXPECT_EQ(std::get<DropMeshJob>(state.pending_jobs[2]).mesh_id, int32_t(id));
  EXPECT_FALSE(world::has_mesh_shape(*state.collision.borrow(), int32_t(id)));
}

TEST(RegisterStreamedMesh, AnUnknownSlotChangesNothing) {
  StreamState state = bare_streamer(1 << 30, 10000);
  register_streamed_mesh(state, 3, "/game/m", box(10));
  EXPECT_TRUE(state.meshes.empty());
  EXPECT_TRUE(state.pending_jobs.empty());
}

TEST(ProbeTable, KeepsTheFirstValueOfEachKeyAcrossGrowth) {
  ClusterMap table;
  EXPECT_TRUE(table.empty());
  // Keys that differ in one number only, in every position, well past the first size.
  for (uint32_t round = 0; round < 2; ++round) {
    for (uint32_t i = 0; i < 3000; ++i) {
      ClusterKey key{};
      key[i % 8] = int32_t(i / 8) - 100;
      // i = 800..807 all give the all-zero key, first stored by 800.
      const uint32_t first = i / 8 == 100 ? 800 : i;
      // The second round offers values raised by 10000, so a table that overwrote a stored value
      // would return the wrong number.
      const auto found = table.try_emplace(key, i + 10000 * round);
      EXPECT_EQ(found.value, first) << i;
      EXPECT_EQ(found.inserted, round == 0 && i == first) << i;
    }
  }
  // The eight values of i from 800 to 807 share one key, so seven of the 3000 insertions add
  // nothing.
  EXPECT_EQ(table.size(), 3000u - 7);
}

// Vertices 0..5 in cells of their own at a cell size of 1; vertex 6 shares vertex 0's.
const std::vector<float> seven = {0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0, 10, 10, 10, 0, 10, 0, 10, 0.2f, 0.3f, 0.4f};

TEST(ReduceSectionIndices, DropsCollapsedAndRepeatedTriangles) {
  const struct {
    const char* name;
    std::vector<uint32_t> indices;
    std::vector<uint32_t> reduced;
  } cases[] = {
      {"kept as it is", {0, 1, 2}, {0, 1, 2}},
      {"corner order kept", {2, 1, 0}, {2, 1, 0}},
      {"collapses to a line", {0, 6, 1}, {}},
      {"collapses to a point", {0, 6, 0}, {}},
      {"same corners in another order", {0, 1, 2, 1, 0, 2, 2, 0, 1}, {0, 1, 2}},
      {"same corners after clustering", {0, 1, 2, 6, 2, 1}, {0, 1, 2}},
      {"first vertex seen represents", {6, 1, 2, 0, 3, 4}, {6, 1, 2, 6, 3, 4}},
      {"leftover indices ignored", {0, 1, 2, 3, 4}, {0, 1, 2}},
      {"no triangle", {}, {}},
  };
  for (const auto& c : cases) {
    // Without UVs and normals those parts of the key are 0, so position alone decides the cluster.
    // A repeat is found by its set of corners, whatever their order, so a triangle facing the
    // other way is dropped too.
    EXPECT_EQ(reduce_section_indices(seven, c.indices, 1, {}, {}), c.reduced) << c.name;
  }
}

// The eight numbers are three for position, two for UV and three for the normal. Position over
// cell size and UV times 16 are floored: 0.05 gives 0.8 and stays in 0, 0.07 gives 1.12 and moves
// to 1. A normal times 4 is rounded: 0.1 gives 0.4 and so 0, 0.125 gives 0.5 and so 1.
TEST(ClusterVertex, ClustersByEightRoundedNumbers) {
  // Two vertices; each case says whether the second joins the first's cluster.
  const struct {
    const char* name;
    std::vector<float> positions, uvs, normals;
    float cell;
    bool same;
  } cases[] = {
      {"same cell", {0.1f, 0.2f, 0.3f, 0.9f, 0.8f, 0.7f}, {}, {}, 1, true},
      {"next cell", {0.1f, 0.2f, 0.3f, 1.1f, 0.8f, 0.7f}, {}, {}, 1, false},
      {"wider cell", {0.1f, 0.2f, 0.3f, 19.5f, 0.8f, 0.7f}, {}, {}, 20, true},
      {"negative floors down", {-0.1f, 0, 0, 0.1f, 0, 0}, {}, {}, 1, false},
      {"uv within a sixteenth", {0, 0, 0, 0, 0, 0}, {0.01f, 0, 0.05f, 0}, {}, 1, true},
      {"uv across a sixteenth", {0, 0, 0, 0, 0, 0}, {0.01f, 0, 0.07f, 0}, {}, 1, false},
      {"missing uv counts as 0", {0, 0, 0, 0, 0, 0}, {0.01f, 0.01f}, {}, 1, true},
      {"missing uv against 0.1", {0, 0, 0, 0, 0, 0}, {0.1f, 0}, {}, 1, false},
      {"normal rounds to the same quarter", {0, 0, 0, 0, 0, 0}, {}, {0.1f, 0, 1, -0.1f, 0, 1}, 1, true},
      {"normal across a quarter", {0, 0, 0, 0, 0, 0}, {}, {0.1f, 0, 1, 0.13f, 0, 1}, 1, false},
      {"normal half rounds away from 0", {0, 0, 0, 0, 0, 0}, {}, {0.1f, 0, 1, 0.125f, 0, 1}, 1, false},
      {"negative half rounds away from 0", {0, 0, 0, 0, 0, 0}, {}, {-0.1f, 0, 1, -0.125f, 0, 1}, 1, false},
      {"missing normal counts as 0", {0, 0, 0, 0, 0, 0}, {}, {0, 0, 0}, 1, true},
      {"not a number counts as 0", {0, 0, 0, nan, 0.5f, nan}, {}, {}, 1, true},
      {"beyond range saturates", {3e38f, 0, 0, 2e38f, 0, 0}, {}, {}, 1, true},
  };
  for (const auto& c : cases) {
    ClusterMap clusters;
    // Vertex 0 goes into an empty table and so represents its own cluster. Vertex 1 then returns 0
    // if it joins that cluster, or its own number if it starts another.
    EXPECT_EQ(cluster_vertex(0, c.positions, c.cell, c.uvs, c.normals, clusters), 0u) << c.name;
    EXPECT_EQ(cluster_vertex(1, c.positions, c.cell, c.uvs, c.normals, clusters), c.same ? 0u : 1u) << c.name;
    EXPECT_EQ(clusters.size(), c.same ? 1u : 2u) << c.name;
  }
  // A vertex the positions do not reach stands for itself and joins no cluster.
  ClusterMap clusters;
  // The array holds 7 vertices, 0 to 6, so 7 is the first number out of reach.
  EXPECT_EQ(cluster_vertex(7, seven, 1, {}, {}, clusters), 7u);
  EXPECT_TRUE(clusters.empty());
}

}  // namespace
}  // namespace tavorin::stream
