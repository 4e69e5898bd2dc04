// Building props: level objects joined with class templates and the health table.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "import/building_props.hpp"

namespace tavorin::import {
namespace {

using archive::CurveKey;
using Slots = std::vector<std::optional<std::string>>;
using Vec3 = std::array<float, 3>;

// The row name has the form read_prop_attributes builds: lower case, with category and subcategory
// in front, so Athena and Rock give this text. cache_with_health files its row under it and the
// tests put it in attribute_key, so both sides must keep the same text for a lookup to succeed.
constexpr const char* health_key = "athena.rock.forthealthset.maxhealth";

// Sets the translation and leaves the rest of the transform at its default. Name, overrides and
// attributes stay empty, so a test that needs them sets them on the returned object before it goes
// into a cache.
LevelObject object_at(Vec3 position, std::optional<std::string> mesh, std::optional<std::string> class_path = {}) {
  LevelObject o;
  o.mesh_path = std::move(mesh);
  o.class_path = std::move(class_path);
  o.transform.set_translation(position);
  return o;
}

// The tests pass parent in the lower-case form that also keys actor_templates, while mesh paths
// and an object's class_path keep their mixed case.
ActorTemplate template_of(std::optional<std::string> mesh, std::optional<std::string> parent = {}) {
  ActorTemplate t;
  t.mesh = std::move(mesh);
  t.parent = std::move(parent);
  return t;
}

// A cache holding the health table with one row.
AssetCache cache_with_health(std::vector<CurveKey> row) {
  AssetCache cache;
  cache.curve_tables[std::string(health_table_path)][health_key] = std::move(row);
  // This mark says the package has arrived. WaitForTheHealthTable sets it without any table, and
  // the waiting objects resolve all the same.
  cache.known_paths.insert(std::string(health_table_path));
  return cache;
}

// The absolute tolerance leaves room for float rounding in composed transforms, such as the turned
// part in PartsFollowTheObject.
void expect_at(const Vec3& actual, const Vec3& expected) {
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-3f) << "component " << i;
}

TEST(BuildingProps, AnObjectWithItsOwnMesh) {
  AssetCache cache;
  LevelObject barrel = object_at({1, 2, 3}, "/Game/Props/Barrel.Barrel");
  barrel.name = "Barrel_1";
  barrel.texture_data_path = "/Game/Building/BTD_Metal.BTD_Metal";
  // Slot 1 is empty on purpose: slots are matched by index, so an absent entry has to survive as
  // absent and not be squeezed out. Slot 0 shows that the object name and the part after the colon
  // are both cut off.
  barrel.overrides = {"/Game/M/MI_Rust.MI_Rust:Inner", std::nullopt};
  cache.level_objects = {barrel};
  auto props = import_building_props(cache);
  EXPECT_TRUE(props.needed.empty());
  // The import takes resolved objects out of the cache, so a second call would not place them
  // again.
  EXPECT_TRUE(cache.level_objects.empty());
  ASSERT_EQ(props.resolved.size(), 1u);
  const ResolvedPlacement& p = props.resolved[0];
  EXPECT_EQ(p.mesh_package, "/game/props/barrel");
  EXPECT_EQ(p.overrides, (Slots{"/game/m/mi_rust", std::nullopt}));
  EXPECT_EQ(p.texture_data_package, "/game/building/btd_metal");
  EXPECT_EQ(p.name, "Barrel_1");
  // The object has no attribute key, so it resolves even though the health table never arrived in
  // this cache.
  EXPECT_EQ(p.attributes_state, ResolvedPlacement::no_attributes);
  EXPECT_EQ(p.resource_state, PropAttributes::resource_unset);
  EXPECT_EQ(p.can_be_damaged, PropAttributes::damage_unset);
  EXPECT_EQ(p.time_offset, 0);
  expect_at(p.transform.translation(), {1, 2, 3});
}

TEST(BuildingProps, WaitForAClassPackageUntilItHasArrived) {
  AssetCache cache;
  // Both objects name the same class at different positions, which shows that requests are not
  // merged by package: each one carries the position of its own object.
  cache.level_objects = {object_at({5, 6, 7}, std::nullopt, "/Game/Props/Tree.Tree_C"),
                         object_at({8, 9, 10}, std::nullopt, "/Game/Props/Tree.Tree_C")};
  // Every call asks again, once per waiting object.
  for (int call = 0; call < 2; ++call) {
    auto props = import_building_props(cache);
    EXPECT_TRUE(props.resolved.empty());
    ASSERT_EQ(props.needed.size(), 2u);
    EXPECT_EQ(props.needed[0].package_path, "/game/props/tree");
    expect_at(props.needed[0].position, {5, 6, 7});
    expect_at(props.needed[1].position, {8, 9, 10});
    // Waiting objects stay in the cache in their order, so the caller can simply call again once
    // packages have arrived.
    ASSERT_EQ(cache.level_objects.size(), 2u);
  }
  // The copy lets the same waiting state go on in two ways: here the class arrives, and further
  // down its load fails.
  AssetCache loaded = cache;
  loaded.known_paths.insert("/game/props/tree");
  // Templates are keyed by the whole lower-case class path, but known_paths holds just the package
  // part. An arrived class needs both entries.
  loaded.actor_templates["/game/props/tree.tree_c"] = template_of("/Game/Props/SM_Tree.SM_Tree");
  auto props = import_building_props(loaded);
  ASSERT_EQ(props.resolved.size(), 2u);
  EXPECT_EQ(props.resolved[0].mesh_package, "/game/props/sm_tree");
  EXPECT_TRUE(loaded.level_objects.empty());

  // The load failed: objects without a mesh of their own are dropped.
  cache.known_paths.insert("/game/props/tree");
  // With no template to supply a mesh, the second object falls back on its own and the first has
  // none. The first is then neither resolved nor requested nor kept, so a failed load is not asked
  // for forever.
  cache.level_objects[1].mesh_path = "/Game/Props/SM_Stump.SM_Stump";
  props = import_building_props(cache);
  ASSERT_EQ(props.resolved.size(), 1u);
  EXPECT_EQ(props.resolved[0].mesh_package, "/game/props/sm_stump");
  EXPECT_TRUE(props.needed.empty());
  EXPECT_TRUE(cache.level_objects.empty());
}

TEST(BuildingProps, AttributesAlongTheClassChain) {
  // A -> B -> C: the object's own values first, then the nearest class's.
  AssetCache cache = cache_with_health({{0, 100, 0, 0, 0, 0}, {2, 300, 0, 0, 0, 0}});
  // Each field is looked up separately along the chain. A gives the damage flag and hides B's, B
  // gives the mesh and the stone that hides C's metal, and C gives the health key that neither of
  // the others has.
  auto a = template_of(std::nullopt, "/game/p/b.b_c");
  a.attributes.can_be_damaged = PropAttributes::damage_false;
  auto b = template_of("/Game/P/SM_B.SM_B", "/game/p/c.c_c");
  b.attributes.resource_state = PropAttributes::resource_set;
  b.attributes.resource_kind = uint8_t(ResourceKind::stone);
  b.attributes.can_be_damaged = PropAttributes::damage_true;
  auto c = template_of(std::nullopt);
  c.attributes.attribute_key = health_key;
  c.attributes.resource_state = PropAttributes::resource_set;
  c.attributes.resource_kind = uint8_t(ResourceKind::metal);
  cache.actor_templates = {{"/game/p/a.a_c", a}, {"/game/p/b.b_c", b}, {"/game/p/c.c_c", c}};
  LevelObject o = object_at({}, std::nullopt, "/Game/P/A.A_C");
  // A copy goes in, because the import empties the list and o is used again for the second half.
  cache.level_objects = {o};
  auto props = import_building_props(cache);
  ASSERT_EQ(props.resolved.size(), 1u);
  const ResolvedPlacement& p = props.resolved[0];
  EXPECT_EQ(p.mesh_package, "/game/p/sm_b");
  EXPECT_EQ(p.attributes_state, ResolvedPlacement::attributes_with_health);
  EXPECT_EQ(p.health, 200);
  EXPECT_EQ(p.resource_state, PropAttributes::resource_set);
  EXPECT_EQ(p.resource_kind, uint8_t(ResourceKind::stone));
  EXPECT_EQ(p.can_be_damaged, PropAttributes::damage_false);

  // The walk goes to the end of the chain: a missing ancestor package makes it wait.
  cache.actor_templates["/game/p/c.c_c"].parent = "/game/p/d.d_c";
  cache.level_objects = {o};
  props = import_building_props(cache);
  ASSERT_EQ(props.needed.size(), 1u);
  EXPECT_EQ(props.needed[0].package_path, "/game/p/d");
  cache.known_paths.insert("/game/p/d");  // arrived without that class: the chain ends there
  // The object is still in the cache from the waiting call, so it needs no second insertion.
  props = import_building_props(cache);
  EXPECT_EQ(props.resolved.size(), 1u);
}

TEST(BuildingProps, HealthStates) {
  struct Case {
    const char* what;
    std::vector<CurveKey> row;
    PropAttributes own;
    uint32_t state;
    float health;
  };
  // The variants below are copies of this one with a single field changed, so a different state
  // can be traced to that field.
  PropAttributes keyed;
  keyed.attribute_key = health_key;
  PropAttributes keyed_damageable = keyed;
  keyed_damageable.can_be_damaged = PropAttributes::damage_true;
  PropAttributes keyed_resource = keyed;
  // An explicit "none" still counts as a resource that was set, which is why its case expects
  // state 0 and not 2.
  keyed_resource.resource_state = PropAttributes::resource_none;
  PropAttributes other_row;
  other_row.attribute_key = "athena.other.forthealthset.maxhealth";
  other_row.can_be_damaged = PropAttributes::damage_false;
  // State 1 goes with a health above zero. Without such health, the state is 0 if damage or
  // resource is set and 2 if neither is. The curve is read at time 1, so the linear row gives 200
  // and the constant one keeps the first key's 100. The weighted cubic has no value and ends like
  // a zero: state 2, health 0.
  const Case cases[] = {
      {"linear", {{0, 100, 0, 0, 0, 0}, {2, 300, 0, 0, 0, 0}}, keyed, 1, 200},
      {"constant", {{0, 100, 0, 0, 1, 0}, {2, 300, 0, 0, 1, 0}}, keyed, 1, 100},
      {"zero, nothing else set", {{0, 0, 0, 0, 0, 0}}, keyed, 2, 0},
      {"negative, can be damaged", {{0, -5, 0, 0, 0, 0}}, keyed_damageable, 0, 0},
      {"zero, resource none", {{0, 0, 0, 0, 0, 0}}, keyed_resource, 0, 0},
      {"a row the table lacks", {{0, 50, 0, 0, 0, 0}}, other_row, 0, 0},
      {"weighted cubic", {{0, 1, 0, 0, 2, 1}, {2, 3, 0, 0, 2, 0}}, keyed, 2, 0},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh cache, since the import consumes the object.
    AssetCache cache = cache_with_health(c.row);
    LevelObject o = object_at({}, "/Game/Rocks/SM_Rock.SM_Rock");
    o.attributes = c.own;
    cache.level_objects = {o};
    auto props = import_building_props(cache);
    ASSERT_EQ(props.resolved.size(), 1u) << c.what;
    EXPECT_EQ(props.resolved[0].attributes_state, c.state) << c.what;
    EXPECT_EQ(props.resolved[0].health, c.health) << c.what;
  }
}

TEST(BuildingProps, WaitForTheHealthTable) {
  AssetCache cache;
  LevelObject keyed = object_at({1, 1, 1}, "/Game/Rocks/SM_Rock.SM_Rock");
  keyed.attributes.attribute_key = health_key;
  // The object without a key sits between two keyed ones, so a wait by the first must not stop the
  // loop from reaching the next.
  cache.level_objects = {keyed, object_at({2, 2, 2}, "/Game/Rocks/SM_Rock.SM_Rock"), keyed};
  auto props = import_building_props(cache);
  EXPECT_EQ(props.resolved.size(), 1u) << "an object without a key does not wait";
  ASSERT_EQ(props.needed.size(), 2u);
  // The path is written out here and not taken from health_table_path, so a change to that
  // constant shows up as a failure.
  EXPECT_EQ(props.needed[0].package_path, "/game/balance/datatables/attributesbuildingprops");
  EXPECT_EQ(cache.level_objects.size(), 2u);
  // A table that failed to load ends the wait without health.
  cache.known_paths.insert(std::string(health_table_path));
  props = import_building_props(cache);
  ASSERT_EQ(props.resolved.size(), 2u);
  // A key whose table cannot be read does not count as an attribute by itself.
  EXPECT_EQ(props.resolved[0].attributes_state, ResolvedPlacement::no_attributes);
}

TEST(BuildingProps, ClassChainsAreBounded) {
  // A -> B -> A: the attribute walk stops at the repeated class.
  AssetCache cycle;
  auto a = template_of(std::nullopt, "/game/p/b.b_c");
  auto b = template_of("/Game/P/SM_B.SM_B", "/game/p/a.a_c");
  cycle.actor_templates = {{"/game/p/a.a_c", a}, {"/game/p/b.b_c", b}};
  // The walk reads A, then B, and B's parent is A again. B has already supplied the mesh, so the
  // object resolves instead of looping or waiting.
  cycle.level_objects = {object_at({}, std::nullopt, "/Game/P/A.A_C")};
  auto props = import_building_props(cycle);
  ASSERT_EQ(props.resolved.size(), 1u);
  EXPECT_EQ(props.resolved[0].mesh_package, "/game/p/sm_b");

  // A chain of 13 classes: only the 13th has a mesh and an attribute key.
  AssetCache chain = cache_with_health({{0, 100, 0, 0, 0, 0}});
  // Both walks read at most 12 classes. Started at C1 the last class is the 13th and out of reach,
  // and started at C2 it is the 12th and is read.
  for (int i = 1; i <= 13; ++i) {
    std::string key = "/game/c/c" + std::to_string(i) + ".c_c";
    auto t =
        template_of(std::nullopt, i < 13 ? std::optional("/game/c/c" + std::to_string(i + 1) + ".c_c") : std::nullopt);
    if (i == 13) {
      t.mesh = "/Game/C/SM_Last.SM_Last";
      t.attributes.attribute_key = health_key;
    }
    chain.actor_templates[key] = t;
  }
  // A default ClassMesh means that no mesh was found and nothing is missing, so the limit looks
  // the same to the caller as a chain that simply ends.
  EXPECT_EQ(mesh_of_class(chain, "/Game/C/C1.C_C"), ClassMesh{});
  EXPECT_EQ(mesh_of_class(chain, "/Game/C/C2.C_C"), (ClassMesh{ClassMesh::Kind::found, "/Game/C/SM_Last.SM_Last"}));
  // The object brings its own mesh, so it resolves although the class chain gives none, and the
  // check below depends on the attribute walk alone.
  LevelObject o = object_at({}, "/Game/C/SM_Own.SM_Own", "/Game/C/C1.C_C");
  chain.level_objects = {o};
  props = import_building_props(chain);
  ASSERT_EQ(props.resolved.size(), 1u);
  EXPECT_EQ(props.resolved[0].attributes_state, ResolvedPlacement::no_attributes) << "the 13th class is not read";
  o.class_path = "/Game/C/C2.C_C";
  chain.level_objects = {o};
  // Here at(0) throws if nothing resolved, which fails the test, where plain indexing into an
  // empty list would be undefined behaviour.
  EXPECT_EQ(import_building_props(chain).resolved.at(0).attributes_state, ResolvedPlacement::attributes_with_health);
}

TEST(BuildingProps, MeshOfClass) {
  AssetCache cache;
  cache.actor_templates["/game/p/a.a_c"] = template_of(std::nullopt, "/game/p/b.b_c");
  cache.actor_templates["/game/p/b.b_c"] = template_of("/Game/P/SM_B.SM_B");
  cache.actor_templates["/game/p/lone.lone_c"] = template_of(std::nullopt);
  // The parent has no template and its package is not known, so the walk cannot tell yet whether a
  // mesh exists further up.
  cache.actor_templates["/game/p/up.up_c"] = template_of(std::nullopt, "/game/q/missing.missing_c");
  // The mesh path comes back as the template wrote it, case included. import_building_props gives
  // the lower-case package form instead.
  EXPECT_EQ(mesh_of_class(cache, "/Game/P/A.A_C"), (ClassMesh{ClassMesh::Kind::found, "/Game/P/SM_B.SM_B"}));
  EXPECT_EQ(mesh_of_class(cache, "/Game/P/Lone.Lone_C"), ClassMesh{});
  EXPECT_EQ(mesh_of_class(cache, "/Game/P/Up.Up_C"), (ClassMesh{ClassMesh::Kind::needs, "/game/q/missing"}));
  cache.known_paths.insert("/game/q/missing");
  // Once the package is known but still lacks the class, the same chain counts as ended and the
  // request is not repeated.
  EXPECT_EQ(mesh_of_class(cache, "/Game/P/Up.Up_C"), ClassMesh{});
}

TEST(BuildingProps, OverridesMergeOverTheClassChain) {
  AssetCache cache;
  auto leaf = template_of("/Game/P/SM_Leaf.SM_Leaf", "/game/p/base.base_c");  // no materials of its own
  auto base = template_of(std::nullopt);
  base.overrides = {"/Game/M/C0.C0", "/Game/M/C1.C1", "/Game/M/C2.C2"};
  cache.actor_templates = {{"/game/p/leaf.leaf_c", leaf}, {"/game/p/base.base_c", base}};
  LevelObject o = object_at({}, std::nullopt, "/Game/P/Leaf.Leaf_C");
  // Slot 0 is absent, so the class's C0 shows through. Slot 1 is the object's own and wins. Slot 2
  // lies past the object's list, so C2 is kept and the result has the longer length.
  o.overrides = {std::nullopt, "/Game/M/M1.M1:Sub"};
  cache.level_objects = {o};
  auto props = import_building_props(cache);
  ASSERT_EQ(props.resolved.size(), 1u);
  EXPECT_EQ(props.resolved[0].overrides, (Slots{"/game/m/c0", "/game/m/m1", "/game/m/c2"}));
}

TEST(BuildingProps, PartsFollowTheObject) {
  AssetCache cache;
  auto t = template_of("/Game/P/SM_Body.SM_Body");
  TemplatePart part;
  part.mesh = "/Game/P/SM_Arm.SM_Arm:Inner";
  // The offset is in the object's space. The object's X axis points along world Y, so 10 along X
  // becomes (0, 10, 0), and adding the object's position gives (100, 10, 0).
  part.transform.set_translation({10, 0, 0});
  part.overrides = {"/Game/M/MI_Arm.MI_Arm"};
  t.parts = {part};
  cache.actor_templates["/game/p/bp.bp_c"] = t;
  LevelObject o = object_at({100, 0, 0}, std::nullopt, "/Game/P/BP.BP_C");
  o.overrides = {"/Game/M/M_Own.M_Own"};  // the object's materials are not the part's
  o.name = "Object";
  // Turned a quarter about Z.
  o.transform.set_axis(0, {0, 1, 0});
  o.transform.set_axis(1, {-1, 0, 0});
  cache.level_objects = {o};
  auto props = import_building_props(cache);
  ASSERT_EQ(props.resolved.size(), 2u);
  // The object itself comes first in the result and its parts follow.
  const ResolvedPlacement& arm = props.resolved[1];
  EXPECT_EQ(arm.mesh_package, "/game/p/sm_arm");
  EXPECT_EQ(arm.overrides, (Slots{"/game/m/mi_arm"}));
  EXPECT_FALSE(arm.name || arm.texture_data_package);
  EXPECT_EQ(arm.attributes_state, ResolvedPlacement::no_attributes);
  expect_at(arm.transform.translation(), {100, 10, 0});
  // A part gets a time offset, while the object in AnObjectWithItsOwnMesh has exactly 0.
  EXPECT_NEAR(arm.time_offset, 0.5f, 1e-5f);
  expect_at(arm.transform.axis(0), {0, 1, 0});
}

TEST(BuildingProps, PartsOfClassesThatNameEachOtherArePlacedOnce) {
  // A and B name each other as parents: each class's parts are placed once, not again
  // on every turn round the loop.
  AssetCache cache;
  auto a = template_of("/Game/P/SM_A.SM_A", "/game/p/b.b_c");
  auto b = template_of(std::nullopt, "/game/p/a.a_c");
  a.parts = {TemplatePart{"/Game/P/SM_PartA.SM_PartA", {}, {}}};
  b.parts = {TemplatePart{"/Game/P/SM_PartB.SM_PartB", {}, {}}};
  cache.actor_templates = {{"/game/p/a.a_c", a}, {"/game/p/b.b_c", b}};
  cache.level_objects = {object_at({}, std::nullopt, "/Game/P/A.A_C")};
  auto props = import_building_props(cache);
  std::vector<std::string> meshes;
  for (const auto& p : props.resolved) meshes.push_back(p.mesh_package);
  // The order is the object's mesh, then the parts of its own class, then those of the parent. B's
  // part is placed although B has no mesh.
  EXPECT_EQ(meshes, (std::vector<std::string>{"/game/p/sm_a", "/game/p/sm_parta", "/game/p/sm_partb"}));
}

TEST(RichCurves, Evaluation) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  using Keys = std::vector<CurveKey>;
  struct Case {
    const char* what;
    // A key is written as time, value, arriving tangent, leaving tangent, mode, weight mode. Modes
    // 0, 1 and 2 are linear, constant and cubic.
    Keys keys;
    float time;
    std::optional<float> value;
  };
  // The whole key list is checked before any value is taken: the NaN value in the second key
  // spoils a read at time 0, where the first key is sound. A segment follows the mode of the key
  // at its start, and past the last key no mode is consulted, so an unknown one does no harm
  // there. In the overflowing cubic, a tangent times the step of 2 is 6e38, beyond the float limit
  // of about 3.4e38, and the answer must be absent, not infinite.
  const Case cases[] = {
      {"one key, before", {{5, 7, 0, 0, 0, 0}}, 1, 7},
      {"one key, after", {{5, 7, 0, 0, 0, 0}}, 9, 7},
      {"no keys", {}, 1, std::nullopt},
      {"equal times", {{1, 1, 0, 0, 0, 0}, {1, 2, 0, 0, 0, 0}}, 1, std::nullopt},
      {"decreasing times", {{2, 1, 0, 0, 0, 0}, {1, 2, 0, 0, 0, 0}}, 1, std::nullopt},
      {"a NaN time", {{0, 1, 0, 0, 0, 0}}, nan, std::nullopt},
      {"an infinite time", {{0, 1, 0, 0, 0, 0}}, inf, std::nullopt},
      {"a NaN value", {{0, 1, 0, 0, 0, 0}, {1, nan, 0, 0, 0, 0}}, 0, std::nullopt},
      {"linear", {{0, 100, 0, 0, 0, 0}, {2, 300, 0, 0, 0, 0}}, 1, 200},
      {"on a key", {{0, 100, 0, 0, 0, 0}, {2, 300, 0, 0, 0, 0}, {4, 0, 0, 0, 0, 0}}, 2, 300},
      {"past the last key", {{0, 100, 0, 0, 0, 0}, {2, 300, 0, 0, 0, 0}}, 3, 300},
      {"constant", {{0, 100, 0, 0, 1, 0}, {2, 300, 0, 0, 0, 0}}, 1.5f, 100},
      // Hermite at u = 0.5 with d = 2: 0.5 * 0 + 0.125 * 2 * 4 + 0.5 * 10 - 0.125 * 2 * 8.
      {"cubic", {{0, 0, 0, 4, 2, 0}, {2, 10, 8, 0, 2, 0}}, 1, 4},
      {"cubic, weighted", {{0, 0, 0, 4, 2, 0}, {2, 10, 8, 0, 2, 3}}, 1, std::nullopt},
      {"an unknown mode", {{0, 0, 0, 0, 3, 0}, {2, 10, 0, 0, 0, 0}}, 1, std::nullopt},
      {"an unknown mode past the last key", {{0, 0, 0, 0, 3, 0}}, 2, 0},
      {"an overflowing cubic", {{0, 3e38f, 0, 3e38f, 2, 0}, {2, 3e38f, 3e38f, 0, 2, 0}}, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    auto value = evaluate_rich_curve(c.keys, c.time);
    // This has to be an ASSERT, because the comparison below reads c.value and would otherwise do
    // so when it is absent.
    ASSERT_EQ(value.has_value(), c.value.has_value()) << c.what;
    if (value) {
      EXPECT_NEAR(*value, *c.value, 1e-4f) << c.what;
    }
  }
}

}  // namespace
}  // namespace tavorin::import
