/*
 * Checks what is drawn from a streamer state: which placements survive culling, how they are
 * grouped into runs of instances, and which batches and materials those runs produce. Scene fills
 * a bare streamer by hand, meshes and override lists first and then the placements that refer to
 * them. The collectors read that state and return a flat float array of instances plus batches
 * that index into it. Two tests use a larger generated world and check its properties instead of
 * exact lists. The last ones ask for the draws of a single mesh by path, without any culling.
 */
#include "stream/draw_lists.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <set>

#include "fixtures/resident_world.hpp"
#include "stream/texture_keys.hpp"
#include "streamer_setup.hpp"
#include "world/props.hpp"
#include "non_finite.hpp"

namespace tavorin::stream {
namespace {

using testing::add_texture;
using testing::placed_at;

using tavorin::testing::nan;
using tavorin::testing::inf;
// Below the 1.5 GiB limit between small and large budgets, so tests using it get the stricter
// culling.
constexpr uint64_t one_gib = 1ull << 30;

// A section of 300 full and 30 reduced indices at distinct offsets, so a batch shows
// which section and which level it draws.
MeshSection section(uint32_t number, std::optional<std::string> material, uint32_t reduced = 30) {
  MeshSection s;
  s.material_path = std::move(material);
  s.material_slot = number;
  // Section 2, for example, has 2000 to 2299 in full and 2500 to 2529 reduced, so ranges do not
  // overlap.
  s.first_index = 1000 * number;
  s.index_count = 300;
  s.reduced_first_index = 1000 * number + 500;
  s.reduced_index_count = reduced;
  return s;
}

// A small streamer that tests fill by hand.
struct Scene {
  StreamState state;
  explicit Scene(uint64_t budget = one_gib, float radius = 10000) : state(testing::bare_streamer(budget, radius)) {}

  int32_t mesh(const std::string& path, float radius, std::vector<MeshSection> sections,
               uint8_t mesh_state = asset_resident) {
    MeshSlot slot;
    slot.path = path;
    slot.radius = radius;
    slot.sections = std::move(sections);
    slot.state = mesh_state;
    // Taken before the push, so it is the index the new slot will have; batches name meshes by
    // this number.
    const auto id = int32_t(state.meshes.size());
    state.mesh_index.emplace(path, uint64_t(id));
    state.meshes.push_back(std::move(slot));
    return id;
  }
  // A single-section mesh drawn with the default material.
  int32_t plain_mesh(float radius) { return mesh("/game/m" + std::to_string(state.meshes.size()), radius, {section(0, {})}); }

  void place(int32_t id, const LevelPlacement& t, std::optional<std::string> data_path = {}, uint64_t list = 0) {
    // The three vectors run in parallel: index i in each describes the same placement, so they
    // have to grow together.
    MeshSlot& slot = state.meshes[size_t(id)];
    slot.placements.push_back(t);
    slot.placement_material_keys.push_back(std::move(data_path));
    slot.placement_overrides.push_back(list);
  }

  // A resolved textured material whose slot is in the given state; returns its path.
  std::string material(const std::string& name, uint8_t slot_state = asset_resident, uint64_t bytes = 4096) {
    // With only a base texture set, the key of the slot is that texture's path. The defaults make
    // the slot ready; asset_requested with 0 bytes makes one that is still loading.
    ResolvedMaterial m;
    m.base_texture = "/game/t/" + name;
    const std::string path = "/game/materials/" + name;
    state.resolved_materials.emplace(path, m);
    add_texture(state, *material_key(m), bytes, 0, slot_state);
    return path;
  }
  uint32_t slot_of(const std::string& material_path) const {
    // Needs a material whose texture has a slot, as material() makes them; one without textures
    // has no key to look up.
    return uint32_t(state.texture_index.at(*material_key(state.resolved_materials.at(material_path))));
  }

  uint64_t list(const OverrideList& overrides) {
    // The bare streamer already holds list 0, used by placements without a repaint, so the index
    // returned is at least 1. Entry k of a list replaces material slot k.
    state.override_lists.push_back(overrides);
    return state.override_lists.size() - 1;
  }
};

size_t instance_count(const WorldDrawList& list) { return list.instances.size() / mesh_instance_floats; }

WorldDrawList around(const StreamState& state, std::array<float, 3> forward = {1, 0, 0}, float distance = 100000) {
  // The viewer stands at the origin, so a placement on the x axis is as far away as its x.
  return collect_world_instances(state, {0, 0, 0}, forward, distance, std::nullopt);
}

// A placement has to pass three checks, each with its scaled radius: the sphere reaches within the
// distance, it is not wholly behind the viewer, and the radius is at least a set fraction of the
// distance.
TEST(WorldCulling, DistanceSizeAndFacing) {
  struct Case {
    const char* what;
    uint64_t budget;
    std::array<float, 3> forward;
    float distance;
    float mesh_radius;
    LevelPlacement placement;
    size_t listed;
  };
  // At 10150 the near edge is at 10050, beyond 10000; at 10050 it is at 9950. A centre 150 behind
  // with radius 100 is wholly behind, while one 90 behind reaches 10 in front. The size fraction
  // for a small budget is 30 / 10000 = 0.003, so 29.99 fails and 20 passes only when scaled to 40.
  // One byte over 1.5 GiB, a plain 20 is kept.
  const Case cases[] = {
      {"in front", one_gib, {1, 0, 0}, 50000, 100, placed_at(5000, 0, 0), 1},
      {"behind by more than its radius", one_gib, {1, 0, 0}, 50000, 100, placed_at(-150, 0, 0), 0},
      {"behind, but the centre is inside it", one_gib, {1, 0, 0}, 50000, 100, placed_at(-90, 0, 0), 1},
      {"a zero forward faces every way", one_gib, {0, 0, 0}, 50000, 100, placed_at(-5000, 0, 0), 1},
      {"beyond the distance by its radius", one_gib, {1, 0, 0}, 10000, 100, placed_at(10150, 0, 0), 0},
      {"reaching into the distance", one_gib, {1, 0, 0}, 10000, 100, placed_at(10050, 0, 0), 1},
      {"radius exactly size x distance", one_gib, {1, 0, 0}, 50000, 30, placed_at(10000, 0, 0), 1},
      {"radius just below size x distance", one_gib, {1, 0, 0}, 50000, 29.99f, placed_at(10000, 0, 0), 0},
      {"scaled up, no longer too small", one_gib, {1, 0, 0}, 50000, 20, placed_at(10000, 0, 0, 2), 1},
      {"a budget of exactly 1.5 GiB culls as a small one", 1610612736, {1, 0, 0}, 50000, 20,
       placed_at(10000, 0, 0), 0},
      {"a larger budget keeps smaller things", 1610612737, {1, 0, 0}, 50000, 20, placed_at(10000, 0, 0), 1},
      {"a NaN basis length is passed over",
       one_gib, {1, 0, 0}, 50000, 100, make_transform({nan, 0, 0}, {0, 1, 0}, {0, 0, 1}, {5000, 0, 0}), 1},
      {"a translation that is not a number", one_gib, {0, 0, 0}, inf, 100, placed_at(nan, 0, 0), 0},
      {"a translation at infinity", one_gib, {0, 0, 0}, inf, 100, placed_at(inf, 0, 0), 0},
      {"a basis that is all NaN", one_gib, {0, 0, 0}, inf, 100,
       make_transform({nan, 0, 0}, {0, nan, 0}, {0, 0, nan}, {0, 0, 0}), 0},
  };
  for (const auto& c : cases) {
    Scene scene(c.budget);
    // The last three rows use a zero forward and an infinite limit, so the bad value itself must
    // rule the placement out. One NaN basis vector still leaves two lengths to take the scale
    // from; three leave none.
    scene.place(scene.plain_mesh(c.mesh_radius), c.placement);
    const auto list = around(scene.state, c.forward, c.distance);
    EXPECT_EQ(instance_count(list), c.listed) << c.what;
    EXPECT_EQ(list.batches.size(), c.listed) << c.what;
  }
}

TEST(WorldCulling, ReducedDetailForPlacementsSmallOnScreen) {
  // At 10000 units the reduced range starts below a radius of 250 (small budget) or 100
  // (large budget).
  struct Case {
    uint64_t budget;
    float mesh_radius;
    uint32_t first_index;
    uint32_t index_count;
  };
  // As fractions of the distance the limits are 0.025 and 0.01. A radius of 200 gives 0.02, which
  // is reduced for the small budget and full for the large one. Exactly 250 is still full.
  const Case cases[] = {
      {one_gib, 300, 0, 300}, {one_gib, 250, 0, 300}, {one_gib, 200, 500, 30}, {2 * one_gib, 200, 0, 300},
      {2 * one_gib, 90, 500, 30},
  };
  for (const auto& c : cases) {
    Scene scene(c.budget);
    scene.place(scene.plain_mesh(c.mesh_radius), placed_at(10000, 0, 0));
    const auto list = around(scene.state);
    ASSERT_EQ(list.batches.size(), 1u) << c.mesh_radius;
    EXPECT_EQ(list.batches[0].first_index, c.first_index) << c.mesh_radius;
    EXPECT_EQ(list.batches[0].index_count, c.index_count) << c.mesh_radius;
    EXPECT_EQ(list.triangles, c.index_count / 3) << c.mesh_radius;
  }
}

// Points at 5000 units from the camera in the direction that is `right` degrees to the
// side and `up` degrees above the view axis, on a camera looking along yaw and pitch.
std::array<float, 3> off_axis(const ViewCamera& camera, float right, float up) {
  const double d2r = std::numbers::pi / 180;
  const double yaw = camera.yaw * d2r, pitch = camera.pitch * d2r;
  const double f[3] = {std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw), std::sin(pitch)};
  double r[3] = {-std::sin(yaw), std::cos(yaw), 0};  // the side the yaw turns towards
  // In a vertical view the horizontal part of the direction is gone, and x is taken as the side
  // whatever the yaw. The tolerance is needed because the cosine of 90 degrees comes out tiny, not
  // 0. The rows with pitch 90 and -90 rest on this choice.
  if (std::hypot(f[0], f[1]) <= 1e-5) r[0] = 1, r[1] = 0;
  // Forward cross side: for forward +x and side +y this is +z.
  const double u[3] = {f[1] * r[2] - f[2] * r[1], f[2] * r[0] - f[0] * r[2], f[0] * r[1] - f[1] * r[0]};
  // One unit ahead on the axis, an angle becomes an offset of its tangent, so 40 degrees is 0.84.
  // Angles have to stay below 90.
  const double a = std::tan(right * d2r), b = std::tan(up * d2r);
  double p[3];
  for (int k = 0; k < 3; ++k) p[k] = f[k] + a * r[k] + b * u[k];
  // Rescaling moves the point along its ray, so the angles stay as asked.
  const double n = 5000 / std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  return {float(camera.x + p[0] * n), float(camera.y + p[1] * n), float(camera.z + p[2] * n)};
}

TEST(ViewCulling, PlanesOfTheFieldOfView) {
  // Aspect 2 and 60 degrees: the view reaches 30 degrees up and down and about 49
  // degrees to either side; a placement of radius 20 at 5000 units is well inside the
  // margin only a degree or two beyond.
  struct Case {
    const char* what;
    float yaw, pitch, fov, aspect;
    float right, up;
    bool listed;
  };
  // The half height is tan(30) = 0.577 and the half width twice that, 1.155, so 40 degrees (0.839)
  // fits aside but not up, and 55 (1.428) fits neither. At 178 degrees and aspect 0.01 the half
  // width is 57.3 * 0.01 = 0.573, about 30 degrees. A field of view or aspect outside the usable
  // range drops the planes, and 80 degrees off the axis is still in front of the camera.
  const Case cases[] = {
      {"ahead", 30, -10, 60, 2, 0, 0, true},
      {"40 degrees aside: within the width", 30, -10, 60, 2, 40, 0, true},
      {"40 degrees aside the other way", 30, -10, 60, 2, -40, 0, true},
      {"40 degrees up: beyond the height", 30, -10, 60, 2, 0, 40, false},
      {"40 degrees down", 30, -10, 60, 2, 0, -40, false},
      {"55 degrees aside", 30, -10, 60, 2, 55, 0, false},
      {"looking straight up, aside along x", 0, 90, 60, 2, 40, 0, true},
      {"looking straight up, 40 degrees along y", 0, 90, 60, 2, 0, 40, false},
      {"looking straight down, aside along x", 45, -90, 60, 2, 40, 0, true},
      {"looking straight down, 40 degrees along y", 45, -90, 60, 2, 0, 40, false},
      {"a field of view of 0.5 degrees culls by facing only", 30, -10, 0.5f, 2, 80, 0, true},
      {"nor does one of 179 degrees use planes", 30, -10, 179, 2, 0, 80, true},
      {"178 degrees still does", 30, -10, 178, 0.01f, 80, 0, false},
      {"an aspect of 0", 30, -10, 60, 0, 80, 0, true},
      {"an infinite aspect", 30, -10, 60, inf, 0, 80, true},
      {"a NaN aspect", 30, -10, 60, nan, 0, 80, true},
      {"a NaN field of view", 30, -10, nan, 2, 0, 80, true},
  };
  for (const auto& c : cases) {
    Scene scene;
    ViewCamera camera;
    camera.x = 100, camera.y = -200, camera.z = 300;
    camera.yaw = c.yaw, camera.pitch = c.pitch, camera.fov = c.fov;
    const auto at = off_axis(camera, c.right, c.up);
    // 20 / 5000 = 0.004 is above the 0.003 size limit, so the view alone decides.
    scene.place(scene.plain_mesh(20), placed_at(at[0], at[1], at[2]));
    EXPECT_EQ(instance_count(collect_view_instances(scene.state, camera, c.aspect)), c.listed ? 1u : 0u) << c.what;
  }
}

TEST(ViewCulling, ReachIsOneAndAHalfStreamingRadii) {
  Scene scene(one_gib, 10000);
  const int32_t mesh = scene.plain_mesh(100);
  // The reach is 15000. The second placement has its near edge at 15200 - 100 = 15100 and stays
  // out.
  scene.place(mesh, placed_at(14000, 0, 0));
  scene.place(mesh, placed_at(15200, 0, 0));
  scene.place(mesh, placed_at(-3000, 0, 0));  // behind the camera
  ViewCamera camera;
  camera.pitch = 0;
  // The NaN aspect turns the planes off, so distance and facing are what is tested.
  const auto list = collect_view_instances(scene.state, camera, nan);
  ASSERT_EQ(instance_count(list), 1u);
  EXPECT_EQ(list.instances[9], 14000);
}

// Placements are gathered into runs that share a detail level and a material source, and keep
// their order within a run. Full detail comes before reduced; inside a level the override lists
// come in order, then placements with their own texture. Each run gets one batch for each section
// drawn.
TEST(WorldLists, GroupsRunsAndInstanceRecords) {
  Scene scene;
  const std::string stone = scene.material("stone");
  const std::string paint = scene.material("paint");
  const std::string wall_texture = "/game/building/t_wall_d";
  add_texture(scene.state, wall_texture, 4096, 0);
  scene.state.building_textures.emplace("/game/building/data/wall", wall_texture);
  // The list covers material slot 0 alone, so section 1 keeps the default material in repainted
  // placements.
  const uint64_t repaint = scene.list({paint});
  const int32_t mesh = scene.mesh("/game/m", 300, {section(0, stone), section(1, {})});
  // Far (reduced) and near (full) placements, repainted or with their own texture.
  scene.place(mesh, placed_at(20000, 0, 0));                                // reduced, list 0
  scene.place(mesh, placed_at(1000, 0, 0), {}, repaint);                    // full, list 1
  scene.place(mesh, placed_at(1000, 100, 0), "/game/building/data/wall");   // full, own material
  scene.place(mesh, placed_at(1000, 200, 0));                               // full, list 0
  scene.place(mesh, placed_at(1000, 300, 0), {}, repaint);                  // full, list 1
  scene.state.meshes[size_t(mesh)].time_offsets = {1.5f, nan, 2.5f};        // shorter than the placements

  const auto list = around(scene.state);
  ASSERT_EQ(instance_count(list), 5u);
  // Runs: full/list 0 (placement 3), full/list 1 (1, 4), full/own (2), reduced/list 0 (0).
  const float expected_x[] = {1000, 1000, 1000, 1000, 20000};
  const float expected_y[] = {200, 0, 300, 100, 0};
  // Offsets move with their placements, now in the order 3, 1, 4, 2, 0. Placement 1 has a NaN
  // offset and 3 and 4 have none, which gives 0 in each case.
  const float expected_offset[] = {0, 0, 0, 2.5f, 1.5f};
  for (size_t i = 0; i < 5; ++i) {
    const float* record = list.instances.data() + i * mesh_instance_floats;
    // A record begins with the 12 floats of the placement, the translation in 9 to 11; the time
    // offset is float 16.
    EXPECT_EQ(record[9], expected_x[i]) << i;
    EXPECT_EQ(record[10], expected_y[i]) << i;
    EXPECT_EQ(record[0], 1) << i;
    for (int k = 12; k < 16; ++k) EXPECT_EQ(record[k], 1) << i;
    EXPECT_EQ(record[16], expected_offset[i]) << i;
  }
  const uint32_t s = scene.slot_of(stone), p = scene.slot_of(paint);
  const uint32_t w = uint32_t(scene.state.texture_index.at(wall_texture));
  // The fields are material tag, material slot, mesh, first index, index count, first instance and
  // instance count. Both sections of a run share its instances, so the last two repeat in pairs. A
  // placement's own texture also takes over section 1, which has no material.
  const std::vector<DrawBatch> expected = {
      {1, s, mesh, 0, 300, 0, 1},     {0, 0, mesh, 1000, 300, 0, 1},    // full, list 0
      {1, p, mesh, 0, 300, 1, 2},     {0, 0, mesh, 1000, 300, 1, 2},    // full, repainted
      {1, w, mesh, 0, 300, 3, 1},     {1, w, mesh, 1000, 300, 3, 1},    // full, own texture
      {1, s, mesh, 500, 30, 4, 1},    {0, 0, mesh, 1500, 30, 4, 1},     // reduced
  };
  EXPECT_EQ(list.batches, expected);
  EXPECT_EQ(list.triangles, 100u * 4 * 2 + 10u * 2);
}

TEST(WorldLists, SectionMaterials) {
  // One placement in full detail and one reduced, of a mesh whose single section draws
  // with the material under test.
  struct Case {
    const char* what;
    std::optional<std::string> own;         // the section's material
    std::optional<std::string> repainted;   // the placement list's entry for it
    uint32_t reduced;
    int full_tag;     // -1: not drawn
    int reduced_tag;  // -1: not drawn
  };
  // Tag 1 draws with a texture slot and tag 0 with the default material. An unresolved or unready
  // material leaves the section out, whereas a resolved one without textures falls to the default.
  // A repaint replaces the section's material outright: while it loads, the ready original does
  // not stand in.
  const Case cases[] = {
      {"no material", std::nullopt, std::nullopt, 30, 0, 0},
      {"ready", "ready", std::nullopt, 30, 1, 1},
      {"holding bytes while it loads", "holding", std::nullopt, 30, 1, 1},
      {"still loading", "loading", std::nullopt, 30, -1, -1},
      {"failed with nothing held", "failed", std::nullopt, 30, -1, -1},
      {"not resolved yet", "/game/materials/unresolved", std::nullopt, 30, -1, -1},
      {"resolved without textures", "/game/materials/plain", std::nullopt, 30, 0, 0},
      {"invisible, though ready", "/game/materials/m_invisible_ready", std::nullopt, 30, -1, -1},
      {"repainted with a ready one", "loading", "ready", 30, 1, 1},
      {"repainted with a loading one", "ready", "loading", 30, -1, -1},
      {"repainted invisible", "ready", "/game/materials/m_invisible_ready", 30, -1, -1},
      {"no reduced range", "ready", std::nullopt, 0, 1, -1},
  };
  for (const auto& c : cases) {
    Scene scene;
    // Names without a leading slash are shorthands that build a material in that state: holding is
    // requested with bytes present, loading is requested with none. Full paths pass through
    // unchanged.
    auto name = [&](const std::optional<std::string>& n) -> std::optional<std::string> {
      if (!n || n->starts_with("/")) return n;
      const uint8_t slot_state = *n == "ready" ? asset_resident : *n == "failed" ? asset_failed : asset_requested;
      return scene.material(*n, slot_state, *n == "ready" || *n == "holding" ? 4096 : 0);
    };
    scene.state.resolved_materials.emplace("/game/materials/plain", ResolvedMaterial{});
    // Its texture is ready, so only the name in the path can keep it from being drawn.
    scene.material("m_invisible_ready");
    const auto own = name(c.own);
    const auto repainted = name(c.repainted);
    const uint64_t list = repainted ? scene.list({repainted}) : 0;
    const int32_t mesh = scene.mesh("/game/m", 300, {section(0, own, c.reduced)});
    scene.place(mesh, placed_at(1000, 0, 0), {}, list);
    // 300 / 20000 = 0.015 is under the 0.025 limit, so this one is reduced, while the one at 1000
    // is full.
    scene.place(mesh, placed_at(20000, 0, 0), {}, list);
    const auto batches = around(scene.state).batches;
    std::vector<int> tags;  // per level, -1 for none
    // The full run comes first, so instance 0 is the full placement and instance 1 the reduced
    // one.
    for (uint32_t first : {0u, 1u}) {
      auto found = std::find_if(batches.begin(), batches.end(),
                                [&](const DrawBatch& b) { return b.first_instance == first; });
      tags.push_back(found == batches.end() ? -1 : int(found->material_tag));
    }
    EXPECT_EQ(tags, (std::vector<int>{c.full_tag, c.reduced_tag})) << c.what;
  }
}

TEST(WorldLists, PlacementsWithTheirOwnTexture) {
  // A placement whose texture data names a ready texture draws every section with it;
  // one whose data names no texture draws the sections' own (ready) material.
  struct Case {
    const char* what;
    bool data;    // the placement names texture data
    bool in_map;  // the map holds some other entry
    std::optional<BuildingTextureEntry> entry;
    bool listed;
    bool own_texture;
  };
  // A placement whose texture is not ready is missing from the instances altogether, not just from
  // the batches. Only an entry saying that there is no texture lets the section's own material
  // stand in; a missing, requested, loading or unregistered one holds the placement back.
  const Case cases[] = {
      {"no texture data", false, false, std::nullopt, true, false},
      {"an empty map", true, false, std::nullopt, false, false},
      {"data not in the map", true, true, std::nullopt, false, false},
      {"data still requested", true, true, BuildingTextureRequested{}, false, false},
      {"data without a texture", true, true, NoBuildingTexture{}, true, false},
      {"a ready texture", true, true, std::string("/game/t/ready_wall"), true, true},
      {"a loading texture", true, true, std::string("/game/t/loading_wall"), false, false},
      {"an unregistered texture", true, true, std::string("/game/t/unknown_wall"), false, false},
  };
  for (const auto& c : cases) {
    Scene scene;
    add_texture(scene.state, "/game/t/ready_wall", 4096, 0);
    add_texture(scene.state, "/game/t/loading_wall", 0, 0, asset_requested);
    // An unrelated entry makes the map non-empty, so a missing key is tested apart from an empty
    // map.
    if (c.in_map) scene.state.building_textures.emplace("/game/data/other", NoBuildingTexture{});
    if (c.entry) scene.state.building_textures.emplace("/game/data/wall", *c.entry);
    const std::string ready = scene.material("ready");
    const int32_t mesh = scene.mesh("/game/wall", 300, {section(0, ready)});
    scene.place(mesh, placed_at(1000, 0, 0), c.data ? std::optional<std::string>("/game/data/wall") : std::nullopt);
    const auto list = around(scene.state);
    ASSERT_EQ(instance_count(list), c.listed ? 1u : 0u) << c.what;
    if (!c.listed) continue;
    ASSERT_EQ(list.batches.size(), 1u) << c.what;
    const uint32_t expected_slot =
        c.own_texture ? uint32_t(scene.state.texture_index.at("/game/t/ready_wall")) : scene.slot_of(ready);
    EXPECT_EQ(list.batches[0].material_tag, 1u) << c.what;
    EXPECT_EQ(list.batches[0].material_id, expected_slot) << c.what;
  }
}

TEST(WorldLists, LootContainersAndBrokenProps) {
  fixtures::ResidentWorldShape shape;
  shape.meshes = 6;
  shape.placements = 30;
  const fixtures::ResidentWorld world = fixtures::resident_world(shape);
  auto listed = [&](const WorldDrawList& list, int32_t mesh) {
    uint32_t n = 0;
    for (const DrawBatch& b : list.batches) {
      // Counting only batches that start at index 0 keeps an instance from being added once for
      // each section.
      if (b.mesh_id == mesh && b.first_index == 0) n += b.instance_count;
    }
    return n;
  };
  auto drawn = [&] { return collect_world_instances(world.state, {0, 2000, 500}, {0, 0, 0}, 13000, std::nullopt); };
  // Before a match the chests stand in the world; the broken crate is left out always.
  auto before = drawn();
  EXPECT_EQ(listed(before, world.loot_container), 4u);
  EXPECT_EQ(listed(before, world.crate), 3u);
  for (const DrawBatch& b : before.batches) {
    if (b.mesh_id != world.crate) continue;
    // The count alone would not tell which crate is missing, so each record is compared with the
    // broken placement.
    for (uint32_t i = b.first_instance; i < b.first_instance + b.instance_count; ++i) {
      const float* record = before.instances.data() + size_t(i) * mesh_instance_floats;
      EXPECT_FALSE(std::equal(record, record + 12, world.destroyed_placement.begin())) << i;
    }
  }
  // The change goes through a mutable borrow of the collision data, so the same const world gives
  // a different list on the next call.
  world::mark_match_loot(*world.state.collision.borrow_mut());
  auto during = drawn();
  EXPECT_EQ(listed(during, world.loot_container), 0u);
  EXPECT_EQ(listed(during, world.crate), 3u);
  EXPECT_EQ(instance_count(during), instance_count(before) - 4);
}

TEST(WorldLists, WholeResidentWorld) {
  // Every batch draws a run inside the list, with a ready material or the default one;
  // every instance is a placement of the batch's mesh, and the triangle count is the
  // batches' own.
  const fixtures::ResidentWorld world = fixtures::resident_world({});
  const StreamState& state = world.state;
  ViewCamera camera;
  camera.x = 1000, camera.y = -2000, camera.z = 1500;
  camera.yaw = 40, camera.pitch = -15;
  for (const WorldDrawList& list :
       {collect_view_instances(state, camera, 16.0f / 9), collect_world_instances(state, {0, 0, 0}, {0, 0, 0}, 13000, std::nullopt)}) {
    ASSERT_FALSE(list.batches.empty());
    uint64_t triangles = 0;
    std::set<uint32_t> covered;
    for (const DrawBatch& b : list.batches) {
      ASSERT_GE(b.mesh_id, 0);
      const MeshSlot& slot = state.meshes[size_t(b.mesh_id)];
      EXPECT_EQ(slot.state, asset_resident);
      EXPECT_NE(b.index_count, 0u);
      if (b.material_tag) {
        const TextureSlot& texture = state.textures.at(b.material_id);
        EXPECT_TRUE(texture.state == asset_resident || texture.bytes != 0) << texture.key;
      }
      // Widened before adding so the sum cannot wrap at 32 bits. It has to hold before the loop
      // below reads records at these positions.
      ASSERT_LE(uint64_t(b.first_instance) + b.instance_count, instance_count(list));
      for (uint32_t i = b.first_instance; i < b.first_instance + b.instance_count; ++i) {
        // Sections of a mesh draw the same instances, so a set is needed to count each once.
        covered.insert(i);
        const float* record = list.instances.data() + size_t(i) * mesh_instance_floats;
        const bool placed = std::any_of(slot.placements.begin(), slot.placements.end(), [&](const LevelPlacement& t) {
          return std::equal(t.begin(), t.end(), record);
        });
        EXPECT_TRUE(placed) << slot.path << " instance " << i;
      }
      triangles += uint64_t(b.index_count / 3) * b.instance_count;
    }
    EXPECT_EQ(list.triangles, triangles);
    // Sections that are all left out leave runs without batches; most runs are drawn.
    EXPECT_GT(covered.size(), instance_count(list) / 2);
  }
}

TEST(MaterialSlots, ReadyWhenResidentOrHoldingBytes) {
  struct Case {
    const char* what;
    std::optional<std::string> key;
    bool ready;
  };
  // Either condition is enough alone, as the resident slot with 0 bytes and the requested one with
  // 4096 show.
  Scene scene;
  add_texture(scene.state, "/game/t/resident", 4096, 0, asset_resident);
  add_texture(scene.state, "/game/t/resident_empty", 0, 0, asset_resident);
  add_texture(scene.state, "/game/t/holding", 4096, 0, asset_requested);
  add_texture(scene.state, "/game/t/loading", 0, 0, asset_requested);
  add_texture(scene.state, "/game/t/failed", 0, 0, asset_failed);
  const Case cases[] = {
      {"no key", std::nullopt, false},
      {"not registered", "/game/t/unknown", false},
      {"resident", "/game/t/resident", true},
      {"resident, nothing counted yet", "/game/t/resident_empty", true},
      {"holding bytes, not yet resident", "/game/t/holding", true},
      {"loading", "/game/t/loading", false},
      {"failed", "/game/t/failed", false},
  };
  for (const auto& c : cases) {
    const auto got = material_slot_ready(scene.state, c.key);
    EXPECT_EQ(got.ready, c.ready) << c.what;
    if (c.ready) {
      EXPECT_EQ(got.slot, scene.state.texture_index.at(*c.key)) << c.what;
    }
  }
}

TEST(MaterialSlots, SectionMaterialKey) {
  Scene scene;
  const std::string ready = scene.material("ready");
  scene.state.resolved_materials.emplace("/game/materials/plain", ResolvedMaterial{});
  // No material, an unresolved path and a material without textures all give no key, yet the world
  // lists draw the first and last with the default material and leave the unresolved one out. The
  // key alone cannot decide whether a section is drawn.
  EXPECT_EQ(section_material_key(scene.state, std::nullopt), std::nullopt);
  EXPECT_EQ(section_material_key(scene.state, "/game/materials/unknown"), std::nullopt);
  EXPECT_EQ(section_material_key(scene.state, "/game/materials/plain"), std::nullopt);
  EXPECT_EQ(section_material_key(scene.state, ready), "/game/t/ready");
}

TEST(MeshDraws, ByPath) {
  // A mesh of four sections: ready, invisible, then the material under test, then none.
  struct Case {
    const char* what;
    std::string path;         // asked for
    uint8_t mesh_state;
    std::string third;        // "ready", "loading", "unresolved" or "plain"
    bool resident_answers;
    uint32_t third_tag;       // of resident_mesh_draws
    bool material_answers;
  };
  // The two calls part ways over a material that is not ready: resident_mesh_draws falls back to
  // tag 0 and still answers, while material_mesh_draws gives no answer for the whole mesh. A
  // resolved material without textures stops neither. Both need a resident mesh and the exact
  // path.
  const Case cases[] = {
      {"all ready", "/game/bus", asset_resident, "ready", true, 1, true},
      {"a loading material", "/game/bus", asset_resident, "loading", true, 0, false},
      {"an unresolved material", "/game/bus", asset_resident, "unresolved", true, 0, false},
      {"a material without textures", "/game/bus", asset_resident, "plain", true, 0, true},
      {"not resident", "/game/bus", asset_requested, "ready", false, 0, false},
      {"unknown", "/game/car", asset_resident, "ready", false, 0, false},
      {"the path's case is kept", "/game/BUS", asset_resident, "ready", false, 0, false},
  };
  for (const auto& c : cases) {
    Scene scene;
    const std::string ready = scene.material("ready");
    const std::string loading = scene.material("loading", asset_requested, 0);
    scene.state.resolved_materials.emplace("/game/materials/plain", ResolvedMaterial{});
    // An invisible section is skipped by its own name, even with a ready repaint.
    const std::string third = c.third == "ready" ? ready : c.third == "loading" ? loading : "/game/materials/" + c.third;
    // The invisible section's material is not resolved either, so it must be skipped before that
    // is checked, or material_mesh_draws would not answer in any row.
    const int32_t mesh = scene.mesh("/game/bus", 50,
                                    {section(0, ready), section(1, "/game/materials/invisible_hull", 0),
                                     section(2, third), section(3, std::nullopt)},
                                    c.mesh_state);
    // 7 and 2 are the first instance and the instance count, which reach each batch unchanged.
    const auto drawn = resident_mesh_draws(scene.state, c.path, 7, 2);
    ASSERT_EQ(drawn.has_value(), c.resident_answers) << c.what;
    const auto material = material_mesh_draws(scene.state, c.path, 7, 2);
    ASSERT_EQ(material.has_value(), c.material_answers) << c.what;
    if (!drawn) continue;
    const std::vector<DrawBatch> expected = {
        {1, scene.slot_of(ready), mesh, 0, 300, 7, 2},
        {c.third_tag, c.third_tag ? scene.slot_of(ready) : 0, mesh, 2000, 300, 7, 2},
        {0, 0, mesh, 3000, 300, 7, 2},
    };
    EXPECT_EQ(*drawn, expected) << c.what;
    if (material) {
      EXPECT_EQ(*material, expected) << c.what;
    }
  }
}

TEST(MeshDraws, AResidentMeshWithoutSectionsDrawsNothing) {
  Scene scene;
  scene.mesh("/game/empty", 50, {});
  // An empty list is still an answer: the mesh is resident with nothing to draw, which a caller
  // must tell apart from no answer at all.
  EXPECT_EQ(resident_mesh_draws(scene.state, "/game/empty", 0, 1), std::vector<DrawBatch>{});
  EXPECT_EQ(material_mesh_draws(scene.state, "/game/empty", 0, 1), std::vector<DrawBatch>{});
}

}  // namespace
}  // namespace tavorin::stream
