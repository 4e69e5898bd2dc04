// Levels, blueprint templates and the import of packages into the caches.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fixtures/mesh_writer.hpp"
#include "fixtures/package_writer.hpp"
#include "fixtures/scene_writer.hpp"
#include "fixtures/texture_writer.hpp"
#include "fixtures/world_writer.hpp"
#include "import/object_reads.hpp"
#include "import/levels.hpp"
#include "import/templates.hpp"
#include "import/cache_import.hpp"
#include "parse_written.hpp"

namespace tavorin::import {
namespace {

using archive::identity_transform;
using archive::Package;
using fixtures::ActorSpec;
using fixtures::BlueprintClassSpec;
using fixtures::FoliageSpec;
using fixtures::PackageWriter;
using fixtures::SceneComponentSpec;
using fixtures::WorldSpec;
using Vec3 = std::array<float, 3>;
using Slots = std::vector<std::optional<std::string>>;

// Writes the package to bytes and reads it back, so the tests work on what the reader makes of a
// file and not on the writer's own structures. The internal name is always "Game/Package"; cache
// keys in the tests come from the path given to the import instead.
Package parse(const PackageWriter& writer, bool map = false) {
  return testing::parse_written(writer.write("Game/Package", map));
}

Package world_of(const WorldSpec& spec) { return parse(fixtures::world_package(spec), true); }

// Uses the non-fatal check, so one call can report several wrong components. The tolerance is
// there for rotated vectors, where a component meant to be 0 comes out as a tiny remainder of the
// sine or cosine.
void expect_near(const Vec3& actual, const Vec3& expected, float tolerance = 1e-3f) {
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

// Sets only the offset and leaves the rest of a default Transform as it is. The level tests count
// on that being no turn and no scale, since they expect axes to pass through such a level
// unchanged.
Transform translation(Vec3 t) {
  Transform out;
  out.set_translation(t);
  return out;
}

// An actor showing `mesh` on its root component at `location`.
ActorSpec mesh_actor(std::string name, std::optional<std::string> mesh, Vec3 location = {0, 0, 0}) {
  ActorSpec actor;
  actor.name = std::move(name);
  // The component has to stay at index 0: callers edit `components[0]` and attach others to it by
  // that index. The actor's root is left at its default, which the importer resolves to this
  // component. Without a mesh the component still exists, so a root can be present and show
  // nothing.
  actor.components.push_back({.name = "StaticMeshComponent0", .transform = {.location = location}, .mesh = mesh});
  return actor;
}

// Starts from an empty cache on each call, so the returned records come from this world alone.
// Sub-level placements and pending paths are dropped with the cache; tests that look at those call
// `import_actor_components` themselves.
std::vector<LevelObject> import_actors(const WorldSpec& spec, const Transform& level = identity_transform) {
  AssetCache cache;
  import_actor_components(cache, world_of(spec), level);
  return cache.level_objects;
}

// ---------------------------------------------------------------------------------
// Levels

TEST(LevelImport, ActorsByClass) {
  struct Case {
    const char* what;
    ActorSpec actor;
    bool recorded;
    std::optional<std::string> class_path;
  };
  // With `local` set, `class_path` is the bare name of a class inside the level package, so it
  // must also be listed in the world's `local_classes`, as the loop below does with BP_Local_C.
  auto of_class = [](std::string class_path, std::optional<std::string> mesh, bool local = false) {
    ActorSpec actor = mesh_actor("Actor", std::move(mesh));
    actor.class_path = std::move(class_path);
    actor.local_class = local;
    return actor;
  };
  const std::string rock = "/Game/Rocks/SM_Rock";
  // A script class or a class of the level gives a record only through a mesh, and the record then
  // has no class path. A blueprint from another package is recorded even without a mesh, because
  // its class path still says what it is. The light shows that a mesh alone is not enough.
  const Case cases[] = {
      {"a light", of_class("/Script/Engine.PointLight", rock), false, std::nullopt},
      {"a static mesh actor", of_class("/Script/Engine.StaticMeshActor", rock), true, std::nullopt},
      {"a static mesh actor without a mesh", of_class("/Script/Engine.StaticMeshActor", std::nullopt), false,
       std::nullopt},
      {"another script module", of_class("/Script/FortniteGame.BuildingWall", rock), true, std::nullopt},
      {"a blueprint without a mesh", of_class("/Game/Props/BP_Tree.BP_Tree_C", std::nullopt), true,
       "/Game/Props/BP_Tree.BP_Tree_C"},
      {"a class of the level with a mesh", of_class("BP_Local_C", rock, true), true, std::nullopt},
      {"a class of the level without a mesh", of_class("BP_Local_C", std::nullopt, true), false, std::nullopt},
  };
  for (const auto& c : cases) {
    WorldSpec world;
    world.local_classes = {"BP_Local_C"};
    world.actors = {c.actor};
    auto records = import_actors(world);
    // Fatal on purpose: the checks below index `records[0]`, which must exist. A failure here ends
    // the whole test, so later cases do not run.
    ASSERT_EQ(records.size(), c.recorded ? 1u : 0u) << c.what;
    if (!c.recorded) continue;
    EXPECT_EQ(records[0].class_path, c.class_path) << c.what;
    // Mesh references are written as a package path and come back with the object name appended,
    // which repeats the last segment: /Game/Rocks/SM_Rock becomes /Game/Rocks/SM_Rock.SM_Rock.
    EXPECT_EQ(records[0].mesh_path, c.actor.components[0].mesh ? std::optional(rock + ".SM_Rock") : std::nullopt)
        << c.what;
    EXPECT_EQ(records[0].name, "Actor") << c.what;
  }
}

TEST(LevelImport, HiddenActorsAndRootComponents) {
  const std::string rock = "/Game/Rocks/SM_Rock", crate = "/Game/Props/SM_Crate";
  struct Case {
    const char* what;
    ActorSpec actor;
    std::optional<std::string> mesh;  // none: no record
  };
  // The cases that follow start again from a fresh actor and change only what their label says, so
  // a failure points at a single rule. Hiding works from either side: a flag on the actor or one
  // on its root is enough to drop the record.
  std::vector<Case> cases;
  cases.push_back({"shown", mesh_actor("A", rock), rock + ".SM_Rock"});
  {
    auto a = mesh_actor("A", rock);
    a.visibility.hidden = true;
    cases.push_back({"hidden actor", a, std::nullopt});
  }
  {
    auto a = mesh_actor("A", rock);
    a.components[0].visibility.visible = false;
    cases.push_back({"invisible root", a, std::nullopt});
  }
  {
    auto a = mesh_actor("A", rock);
    a.components[0].visibility.hidden_in_game = true;
    cases.push_back({"root hidden in game", a, std::nullopt});
  }
  {
    auto a = mesh_actor("A", rock);
    // Clearing the root differs from pointing it at nothing. Here no record comes out although the
    // actor names a mesh itself; in the last case the root is set but resolves to no component,
    // and the actor's mesh is recorded.
    a.root.reset();
    a.mesh = rock;
    cases.push_back({"no root component, a mesh of its own", a, std::nullopt});
  }
  {
    // A second mesh component below the root is not imported.
    auto a = mesh_actor("A", rock);
    a.components.push_back({.name = "Second", .attach_to = 0, .mesh = crate});
    cases.push_back({"root and a second component", a, rock + ".SM_Rock"});
  }
  {
    auto a = mesh_actor("A", rock);
    // Both the actor and its root name a mesh now, and the expected crate shows that the root's
    // rock is only used when the actor has none.
    a.mesh = crate;
    cases.push_back({"the actor's own mesh first", a, crate + ".SM_Crate"});
  }
  {
    auto a = mesh_actor("A", std::nullopt);
    a.root = 1;  // names no export of the actor: the identity, no root properties
    a.mesh = crate;
    cases.push_back({"a root naming nothing", a, crate + ".SM_Crate"});
  }
  for (const auto& c : cases) {
    WorldSpec world;
    world.actors = {c.actor};
    auto records = import_actors(world);
    ASSERT_EQ(records.size(), c.mesh ? 1u : 0u) << c.what;
    if (c.mesh) {
      EXPECT_EQ(records[0].mesh_path, c.mesh) << c.what;
    }
  }
}

TEST(LevelImport, RecordFields) {
  ActorSpec actor = mesh_actor("Crate_7", "/Game/Props/SM_Crate", {5, 6, 7});
  // Root component materials win per slot over the actor's.
  actor.components[0].overrides = {"/Game/M/M0", std::nullopt};
  // Slot 0 comes from the root. Slot 1 is empty there and falls through to the actor's M1, and
  // slot 2 lies past the end of the root's two entries, so M2 is taken from the actor. The merged
  // list is therefore three long, the longer of the two.
  actor.overrides = {std::nullopt, "/Game/M/M1", "/Game/M/M2"};
  actor.texture_data = "/Game/Building/BTD_Wall";
  actor.attributes = {.category = "Athena", .subcategory = "Crate", .resource_type = "EFortResourceType::Wood"};
  actor.components[0].attributes = {.can_be_damaged = true};  // the component's attributes are not read
  WorldSpec world;
  world.actors = {actor};
  auto records = import_actors(world);
  ASSERT_EQ(records.size(), 1u);
  const LevelObject& r = records[0];
  EXPECT_EQ(r.overrides, (Slots{"/Game/M/M0.M0", "/Game/M/M1.M1", "/Game/M/M2.M2"}));
  EXPECT_EQ(r.texture_data_path, "/Game/Building/BTD_Wall.BTD_Wall");
  // The key is the category and subcategory in lower case with a fixed ending. It has the shape of
  // the folded row names in an imported curve table, such as athena.rock.forthealthset.maxhealth
  // in the cache tests.
  EXPECT_EQ(r.attributes.attribute_key, "athena.crate.forthealthset.maxhealth");
  EXPECT_EQ(r.attributes.resource_state, PropAttributes::resource_set);
  EXPECT_EQ(r.attributes.resource_kind, uint8_t(ResourceKind::wood));
  // Damage has three states, and unset must stay distinct from false. The component said true and
  // the actor said nothing, so a wrong read of the component would show up here as `damage_true`.
  EXPECT_EQ(r.attributes.can_be_damaged, PropAttributes::damage_unset);
  EXPECT_EQ(r.name, "Crate_7");
  expect_near(r.transform.translation(), {5, 6, 7});
}

TEST(LevelImport, FoundationsPlaceSubLevels) {
  AssetCache cache;
  // Stored in lower case because known paths are compared folded; the entry /Game/Sub/Known.Known
  // below has to match it.
  cache.known_paths.insert("/game/sub/known");
  ActorSpec foundation = mesh_actor("LF_0", "/Game/Props/SM_Slab", {10, 0, 0});
  foundation.class_path = "/Game/Building/LF_Athena_16x16.LF_Athena_16x16_C";
  // Of the five entries, the empty one and the one with no package path are skipped. The two
  // naming Level give two places but a single pending path, and Known is placed without being
  // asked for again.
  foundation.additional_worlds = {"/Game/Sub/Level.Level", "", ".Nameless", "/Game/Sub/Known.Known",
                                  "/Game/Sub/Level.Level"};
  ActorSpec named = mesh_actor("Plate", "/Game/Props/SM_Plate", {0, 20, 0});
  // Has a mesh and would otherwise be recorded like any blueprint actor. The class name alone
  // makes it a foundation, so the missing list of sub-levels does not turn it back into an
  // ordinary prop.
  named.class_path = "/Game/Props/Sm_Foundation_Plate.Sm_Foundation_Plate_C";  // no sub-levels, no record
  WorldSpec world;
  world.actors = {foundation, named};
  import_actor_components(cache, world_of(world), translation({100, 0, 0}));
  EXPECT_TRUE(cache.level_objects.empty()) << "foundations give no records";
  ASSERT_EQ(cache.world_placements.size(), 2u);
  // Placements are keyed by the folded package path without the object name, so
  // /Game/Sub/Level.Level is found under /game/sub/level. Pending paths also lose the object name
  // but keep their case.
  const auto& placed = cache.world_placements.at("/game/sub/level");
  ASSERT_EQ(placed.size(), 2u) << "one place per entry naming it";
  // The level's offset of 100 is added to the foundation's own 10. The sub-level thus gets a place
  // in the world, not one relative to the level that names it.
  expect_near(placed[0].translation(), {110, 0, 0});
  EXPECT_EQ(cache.world_placements.at("/game/sub/known").size(), 1u);
  EXPECT_EQ(cache.pending_paths, (std::unordered_set<std::string>{"/Game/Sub/Level"}))
      << "asked for as written, unless already imported";
}

// One foliage component, varied by `change`.
template <class Change>
std::vector<LevelObject> foliage_records(Change change, const Transform& level = identity_transform) {
  FoliageSpec foliage;
  foliage.mesh = "/Game/Foliage/SM_Bush";
  foliage.overrides = {"/Game/M/MI_Autumn"};
  foliage.attributes = {.can_be_damaged = false};
  // One plain instance, and one turned by 90 degrees and scaled by 2, so that a reader which kept
  // only positions would be caught by the axis check.
  foliage.instances = {fixtures::instance_matrix(0, 1, {1, 2, 3}), fixtures::instance_matrix(90, 2, {4, 5, 6})};
  // Runs after the defaults are filled in, so a case can replace or clear any of them and
  // otherwise starts from a component that reads as two records.
  change(foliage);
  WorldSpec world;
  world.foliage = {foliage};
  return import_actors(world, level);
}

TEST(LevelImport, FoliageInstances) {
  auto records = foliage_records([](FoliageSpec&) {});
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    EXPECT_EQ(r.mesh_path, "/Game/Foliage/SM_Bush.SM_Bush");
    EXPECT_EQ(r.overrides, (Slots{"/Game/M/MI_Autumn.MI_Autumn"}));
    EXPECT_EQ(r.attributes.can_be_damaged, PropAttributes::damage_false);
    EXPECT_FALSE(r.class_path || r.name || r.texture_data_path);
  }
  expect_near(records[0].transform.translation(), {1, 2, 3});
  expect_near(records[1].transform.translation(), {4, 5, 6});
  // The X axis (1, 0, 0) turns to (0, 1, 0) and is then doubled. The instance's scale stays in the
  // length of the axes.
  expect_near(records[1].transform.axis(0), {0, 2, 0});

  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    // A `std::function` and not a plain function pointer, because the NaN case captures a value
    // and such a lambda does not convert to a pointer.
    std::function<void(FoliageSpec&)> change;
    size_t records;
  };
  // A matrix is 16 floats in rows of four, so indices 3, 7, 11 and 15 are the last column, which
  // must read 0, 0, 0, 1. Negative zero passes because it compares equal to 0. One bad instance
  // drops the whole component: the NaN sits in the second instance only, yet 0 records are
  // expected and not 1. The last two cases pin the count limit exactly, and going past it gives
  // nothing instead of a shortened list.
  const Case cases[] = {
      {"a GUID first", [](FoliageSpec& f) { f.guid = true; }, 2},
      {"hidden, which foliage does not look at", [](FoliageSpec& f) { f.visibility.hidden = true; }, 2},
      {"not visible", [](FoliageSpec& f) { f.visibility.visible = false; }, 0},
      {"hidden in game", [](FoliageSpec& f) { f.visibility.hidden_in_game = true; }, 0},
      {"no mesh", [](FoliageSpec& f) { f.mesh.reset(); }, 0},
      {"no instances", [](FoliageSpec& f) { f.instances.clear(); }, 0},
      {"records of 84 bytes", [](FoliageSpec& f) { f.element_size = 84; }, 0},
      {"a nonzero reserved field", [](FoliageSpec& f) { f.reserved = 1; }, 0},
      {"more instances claimed than stored", [](FoliageSpec& f) { f.stored_count = 3; }, 0},
      {"a last column ending in 0.5", [](FoliageSpec& f) { f.instances[1][15] = 0.5f; }, 0},
      {"a last column not 0", [](FoliageSpec& f) { f.instances[0][7] = 1; }, 0},
      {"a last column of -0", [](FoliageSpec& f) { f.instances[0][3] = -0.0f; }, 2},
      {"a NaN", [nan](FoliageSpec& f) { f.instances[1][13] = nan; }, 0},
      {"an infinity", [](FoliageSpec& f) { f.instances[0][0] = std::numeric_limits<float>::infinity(); }, 0},
      {"3276 instances", [](FoliageSpec& f) { f.instances.resize(3276, f.instances[0]); }, 3276},
      {"3277 instances", [](FoliageSpec& f) { f.instances.resize(3277, f.instances[0]); }, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(foliage_records(c.change).size(), c.records) << c.what;
}

TEST(LevelImport, OverlappingFoliageExportsReserveNoMoreThanThePackageHolds) {
  // Export ranges come from the package: a thousand foliage components may all claim the
  // same 64 KiB. None of them reads, so only the real component's records come out, and
  // the room made for records stays within what the bytes could hold.
  WorldSpec world;
  world.foliage = {FoliageSpec{.mesh = "/Game/Foliage/SM_Bush",
                               .instances = {fixtures::instance_matrix(0, 1, {1, 2, 3})}}};
  Package package = world_of(world);
  const archive::PackageExport* foliage = nullptr;
  for (const auto& entry : package.exports) {
    if (archive::export_class_name(package, entry) == "FoliageInstancedStaticMeshComponent") foliage = &entry;
  }
  ASSERT_NE(foliage, nullptr);
  // A copy, not the pointer, because inserting into `package.exports` below may move the entries
  // and leave `foliage` dangling.
  archive::PackageExport shared = *foliage;
  // Export offsets count from the start of the file, so the header size is added to the position
  // within the export bytes. This has to be computed before those bytes grow: the current end is
  // exactly where the appended block will begin.
  shared.serial_offset = package.total_header_size + int64_t(package.export_bytes.size());
  // Must equal the number of bytes appended next, so that the claimed range lies inside the
  // package and the exports are not turned away merely for running past its end.
  shared.serial_size = 65536;
  package.export_bytes.resize(package.export_bytes.size() + 65536, 0xFF);  // no name index reads
  package.exports.insert(package.exports.end(), 1000, shared);

  AssetCache cache;
  import_actor_components(cache, package, identity_transform);
  EXPECT_EQ(cache.level_objects.size(), 1u);
  // Summing the claimed sizes at 80 bytes a record would make room for 1000 * 65536 / 80 = 819200
  // records. The shared block really holds 819 at most, and the bound adds only what the original
  // exports account for, plus one.
  EXPECT_LE(cache.level_objects.capacity(), package.export_bytes.size() / 80 + 1);
}

TEST(LevelImport, ReplayedSubLevelGrowsItsRecordsGeometrically) {
  // A foliage sub-level replayed once per placement: each replay makes room for its own
  // records, and the room must grow by a factor rather than by one sub-level, or every
  // replay moves all records made so far.
  WorldSpec world;
  FoliageSpec foliage{.mesh = "/Game/Foliage/SM_Bush"};
  // The instances stand at X = 0 to 39 while the replays shift along Y, so a record's position
  // tells both which instance and which replay it came from.
  for (int i = 0; i < 40; ++i) foliage.instances.push_back(fixtures::instance_matrix(0, 1, {float(i), 0, 0}));
  world.foliage = {foliage};
  const Package package = world_of(world);

  AssetCache cache;
  size_t growths = 0;
  // Being `constexpr` also lets `placements - 1` stand in the braced list of floats at the end of
  // the test; a run-time int there would be a narrowing error.
  constexpr int placements = 200;
  for (int i = 0; i < placements; ++i) {
    const size_t before = cache.level_objects.capacity();
    import_actor_components(cache, package, translation({0, float(i), 0}));
    // Only a changed capacity counts, which is when the vector moved its records. Replays that fit
    // into the existing room leave the count alone.
    if (cache.level_objects.capacity() != before) ++growths;
  }
  EXPECT_EQ(cache.level_objects.size(), size_t(placements) * 40);
  // The limit leaves space for different growth factors. From 40 records to 8000, doubling takes 9
  // steps and growing by half takes about 15, while making room for just one more sub-level each
  // time would take 200.
  EXPECT_LE(growths, 16u) << "the room for records grew " << growths << " times in " << placements << " replays";
  expect_near(cache.level_objects.back().transform.translation(), {39, placements - 1, 0});
}

TEST(LevelImport, TransformsCarryTheLevelTransform) {
  const Transform level = translation({100, 0, 0});
  // A root component at (0, 10, 0).
  WorldSpec world;
  world.actors = {mesh_actor("A", "/Game/Props/SM_Crate", {0, 10, 0})};
  auto records = import_actors(world, level);
  ASSERT_EQ(records.size(), 1u);
  expect_near(records[0].transform.translation(), {100, 10, 0});

  // A foliage instance at (1, 0, 0) inside a component scaled by 2.
  auto foliage = foliage_records(
      [](FoliageSpec& f) {
        f.transform.scale = Vec3{2, 2, 2};
        f.instances = {fixtures::instance_matrix(0, 1, {1, 0, 0})};
      },
      level);
  ASSERT_EQ(foliage.size(), 1u);
  // The component's scale acts first, then the level's offset: 1 * 2 + 100 = 102. Applying the
  // level before the scale would give 202.
  expect_near(foliage[0].transform.translation(), {102, 0, 0});
  expect_near(foliage[0].transform.axis(0), {2, 0, 0});

  // A root attached to a parent turned a quarter about Z: the root's offset turns with it.
  ActorSpec attached = mesh_actor("B", "/Game/Props/SM_Crate", {10, 0, 0});
  attached.components.push_back({.name = "Parent",
                                 .class_name = "SceneComponent",
                                 .transform = {.location = Vec3{0, 0, 5}, .rotation = Vec3{0, 90, 0}}});
  // The index names a position in the component list. The parent comes after its child here, so
  // the importer cannot rely on having met parents first.
  attached.components[0].attach_to = 1;
  world.actors = {attached};
  records = import_actors(world, level);
  ASSERT_EQ(records.size(), 1u);
  // The root's offset (10, 0, 0) turns to (0, 10, 0), the parent adds (0, 0, 5) and the level adds
  // (100, 0, 0). Without the parent's turn the result would be (110, 0, 5).
  expect_near(records[0].transform.translation(), {100, 10, 5});
  expect_near(records[0].transform.axis(0), {0, 1, 0});
}

TEST(LevelImport, NoLevelExportImportsNothing) {
  WorldSpec world;
  // The actor and the foliage are still described and would each give a record in a world with a
  // level export, so the empty result comes from this switch alone.
  world.level = false;
  world.actors = {mesh_actor("A", "/Game/Props/SM_Crate")};
  world.foliage = {FoliageSpec{.mesh = "/Game/Foliage/SM_Bush", .instances = {fixtures::instance_matrix(0, 1, {})}}};
  EXPECT_TRUE(import_actors(world).empty());
}

TEST(UnseenPaths, KnownPathsAreComparedLowerCased) {
  std::unordered_set<std::string> known{"/game/props/crate"};
  std::unordered_set<std::string> pending;
  note_unseen_path(known, pending, "/Game/Props/Crate");
  note_unseen_path(known, pending, "/Game/Props/Barrel");
  note_unseen_path(known, pending, "/Game/Props/Barrel");
  // Crate is dropped although its case differs from the known entry. Barrel keeps its spelling,
  // since a pending path is used as written, and noting it twice leaves one entry because pending
  // is a set.
  EXPECT_EQ(pending, (std::unordered_set<std::string>{"/Game/Props/Barrel"}));
}


TEST(WorldImport, StreamingEntriesPlaceLaterLevels) {
  // The persistent level streams B twice (the first entry wins) and C.
  WorldSpec persistent;
  persistent.streaming = {{.world_asset = "/Game/Maps/B.B", .translation = Vec3{1000, 0, 0}},
                          {.world_asset = "/Game/Maps/B.B", .translation = Vec3{5, 5, 5}},
                          {.world_asset = "/Game/Maps/C.C", .translation = Vec3{0, 2000, 0}}};
  persistent.actors = {mesh_actor("Root_Rock", "/Game/Rocks/SM_Rock", {1, 1, 1})};
  WorldSpec level;
  level.actors = {mesh_actor("A", "/Game/Props/SM_Crate", {0, 10, 0})};
  // The same level package is imported as both B and C. Any difference between their records
  // therefore comes from the path and from what the cache held at that moment, not from the
  // contents.
  const Package persistent_package = world_of(persistent), level_package = world_of(level);

  AssetCache cache;
  import_world(cache, "/Game/Maps/C", level_package);  // before the level that streams it
  import_world(cache, "/Game/Maps/Persistent", persistent_package);
  import_world(cache, "/Game/Maps/B", level_package);
  EXPECT_EQ(cache.known_paths,
            (std::unordered_set<std::string>{"/game/maps/c", "/game/maps/persistent", "/game/maps/b"}));
  // Records follow the order of the imports: C, then the persistent level, then B. The index
  // checks below depend on that order.
  ASSERT_EQ(cache.level_objects.size(), 3u);
  expect_near(cache.level_objects[0].transform.translation(), {0, 10, 0});  // C keeps the origin
  expect_near(cache.level_objects[1].transform.translation(), {1, 1, 1});
  expect_near(cache.level_objects[2].transform.translation(), {1000, 10, 0});
  expect_near(cache.level_transforms.at("/game/maps/b").translation(), {1000, 0, 0});
  // C's transform is noted even though C was imported earlier. Noting it does not move the record
  // already made, so a streamed level has to be imported after the level that streams it to land
  // in its place.
  expect_near(cache.level_transforms.at("/game/maps/c").translation(), {0, 2000, 0});

  // Importing a level again appends its records again.
  import_world(cache, "/game/maps/b", level_package);
  EXPECT_EQ(cache.level_objects.size(), 4u);
}

// ---------------------------------------------------------------------------------
// Blueprint templates

Package blueprints(std::vector<BlueprintClassSpec> classes) { return parse(fixtures::blueprint_package(classes)); }

// Templates are keyed by the folded package path, a dot and the folded class name. With the
// default path, a class BP_Crate_C is therefore looked up as /game/props/bp_test.bp_crate_c.
AssetCache templates_of(const Package& package, std::string_view path = "/Game/Props/BP_Test") {
  AssetCache cache;
  import_package_into_cache(cache, path, &package);
  return cache;
}

TEST(BlueprintTemplates, MeshFromTheDefaultObject) {
  BlueprintClassSpec c{.name = "BP_Crate_C", .parent = "/Game/Props/Base.Base_C"};
  c.mesh = "/Game/Props/SM_Crate";
  c.overrides = {"/Game/M/M_Crate"};
  c.attributes = {.category = "Athena", .subcategory = "Crate", .can_be_damaged = true};
  // A subobject with a mesh of its own neither replaces the mesh nor becomes a part.
  c.components = {{.name = "StaticMeshComponent0", .mesh = "/Game/Props/SM_Other"}};
  // Has a native parent and no mesh, and must still get a template, so that looking up the class
  // finds an entry with nothing in it.
  BlueprintClassSpec second{.name = "BP_Other_C", .parent = "/Script/FortniteGame.BuildingProp"};
  auto cache = templates_of(blueprints({c, second}));
  ASSERT_EQ(cache.actor_templates.size(), 2u) << "one template per class";
  const ActorTemplate& t = cache.actor_templates.at("/game/props/bp_test.bp_crate_c");
  EXPECT_EQ(t.mesh, "/Game/Props/SM_Crate.SM_Crate");
  EXPECT_EQ(t.overrides, (Slots{"/Game/M/M_Crate.M_Crate"}));
  EXPECT_TRUE(t.parts.empty());
  EXPECT_EQ(t.parent, "/game/props/base.base_c");
  EXPECT_EQ(t.attributes.attribute_key, "athena.crate.forthealthset.maxhealth");
  EXPECT_EQ(t.attributes.can_be_damaged, PropAttributes::damage_true);
  const ActorTemplate& other = cache.actor_templates.at("/game/props/bp_test.bp_other_c");
  EXPECT_FALSE(other.parent) << "a native parent ends the chain";
  EXPECT_FALSE(other.mesh);
}

TEST(BlueprintTemplates, MeshAndPartsFromConstructionComponents) {
  BlueprintClassSpec c{.name = "BP_Table_C"};
  c.components = {
      {.name = "Hidden_GEN_VARIABLE", .mesh = "/Game/P/SM_Hidden", .visibility = {.hidden = true}},
      {.name = "Body_GEN_VARIABLE",
       .transform = {.location = Vec3{0, 0, 10}},
       .mesh = "/Game/P/SM_Body",
       .overrides = {"/Game/M/M_Body"}},
      {.name = "Leg_GEN_VARIABLE",
       .transform = {.location = Vec3{30, 0, 0}, .rotation = Vec3{0, 90, 0}},
       .mesh = "/Game/P/SM_Leg",
       .overrides = {std::nullopt, "/Game/M/M_Leg"}},
      {.name = "Foot_GEN_VARIABLE", .transform = {.location = Vec3{5, 0, 0}}, .mesh = "/Game/P/SM_Foot"},
      {.name = "Bare_GEN_VARIABLE", .transform = {.location = Vec3{0, 0, 1}}},
  };
  // Node 2 (the leg) is a child of node 1 (the body), node 3 (the foot) of the leg.
  c.nodes = {{0, {}}, {1, {2}}, {2, {3}}, {3, {}}, {4, {}}, {std::nullopt, {0}}};
  // A node pairs a component index with the indices of its child nodes. The hidden component is
  // passed over when the main mesh is picked, which makes the body the main mesh. The bare
  // component has no mesh and becomes no part, and the final node has no component at all and must
  // not upset the walk.
  auto cache = templates_of(blueprints({c}));
  const ActorTemplate& t = cache.actor_templates.at("/game/props/bp_test.bp_table_c");
  EXPECT_EQ(t.mesh, "/Game/P/SM_Body.SM_Body") << "the first component with a visible mesh";
  EXPECT_EQ(t.overrides, (Slots{"/Game/M/M_Body.M_Body"}));
  ASSERT_EQ(t.parts.size(), 2u);
  EXPECT_EQ(t.parts[0].mesh, "/Game/P/SM_Leg.SM_Leg");
  // The empty first slot has to be kept: dropping it would move M_Leg from slot 1 to slot 0 and
  // onto the wrong part of the mesh.
  EXPECT_EQ(t.parts[0].overrides, (Slots{std::nullopt, "/Game/M/M_Leg.M_Leg"}));
  expect_near(t.parts[0].transform.translation(), {30, 0, 10});  // its place, then the body's
  EXPECT_EQ(t.parts[1].mesh, "/Game/P/SM_Foot.SM_Foot");
  // The foot's offset (5, 0, 0) turns with the leg to (0, 5, 0). The leg's (30, 0, 0) and the
  // body's (0, 0, 10) are then added, giving (30, 5, 10).
  expect_near(t.parts[1].transform.translation(), {30, 5, 10});  // turned with the leg
  expect_near(t.parts[1].transform.axis(0), {0, 1, 0});
}

TEST(BlueprintTemplates, EachClassTakesOnlyItsOwnParts) {
  // Two classes in one package, each with construction components: a class's parts are
  // the components that belong to it, never its neighbour's.
  BlueprintClassSpec chair{.name = "BP_Chair_C", .mesh = "/Game/P/SM_Seat"};
  chair.components = {{.name = "Back_GEN_VARIABLE", .mesh = "/Game/P/SM_Back"}};
  BlueprintClassSpec lamp{.name = "BP_Lamp_C", .mesh = "/Game/P/SM_Pole"};
  lamp.components = {{.name = "Shade_GEN_VARIABLE", .mesh = "/Game/P/SM_Shade"},
                     {.name = "Bulb_GEN_VARIABLE", .mesh = "/Game/P/SM_Bulb"}};
  BlueprintClassSpec bare{.name = "BP_Bare_C"};
  auto cache = templates_of(blueprints({chair, lamp, bare}));
  // Looks the template up with `at`, which throws on a missing key, so a class without a template
  // fails the test and is not mistaken for one without parts.
  auto meshes_of = [&](std::string_view key) {
    std::vector<std::string> meshes;
    for (const auto& part : cache.actor_templates.at(std::string(key)).parts) meshes.push_back(part.mesh);
    return meshes;
  };
  EXPECT_EQ(meshes_of("/game/props/bp_test.bp_chair_c"), (std::vector<std::string>{"/Game/P/SM_Back.SM_Back"}));
  EXPECT_EQ(meshes_of("/game/props/bp_test.bp_lamp_c"),
            (std::vector<std::string>{"/Game/P/SM_Shade.SM_Shade", "/Game/P/SM_Bulb.SM_Bulb"}));
  EXPECT_EQ(meshes_of("/game/props/bp_test.bp_bare_c"), (std::vector<std::string>{}));
  EXPECT_FALSE(cache.actor_templates.at("/game/props/bp_test.bp_bare_c").mesh) << "no neighbour's main mesh either";
}

TEST(BlueprintTemplates, Parents) {
  struct Case {
    const char* what;
    BlueprintClassSpec c;
    std::optional<std::string> parent;
  };
  // Parent keys are folded like template keys, so a parent can be looked up directly. A class that
  // names itself gets no parent, because following such a link would never end. A parent in the
  // same package is written as a bare name and completed with the path the package is imported
  // under.
  const Case cases[] = {
      {"a /Game/ class", {.name = "BP_C", .parent = "/Game/Props/Base.Base_C"}, "/game/props/base.base_c"},
      {"a native class", {.name = "BP_C", .parent = "/Script/FortniteGame.BuildingProp"}, std::nullopt},
      {"a class of the same package",
       {.name = "BP_C", .parent = "BP_Base_C", .local_parent = true},
       "/game/props/bp_test.bp_base_c"},
      {"itself", {.name = "BP_C", .parent_is_self = true}, std::nullopt},
      {"none", {.name = "BP_C"}, std::nullopt},
      {"without a default object",
       {.name = "BP_C", .parent = "/Game/Props/Base.Base_C", .default_object = false, .mesh = "/Game/P/SM_Never"},
       "/game/props/base.base_c"},
  };
  for (const auto& c : cases) {
    // BP_Base_C is present in every case so that the local parent has something to refer to; the
    // other cases ignore it.
    std::vector<BlueprintClassSpec> classes{{.name = "BP_Base_C"}, c.c};
    auto cache = templates_of(blueprints(classes), "/Game/Props/BP_Test");
    const ActorTemplate& t = cache.actor_templates.at("/game/props/bp_test.bp_c");
    EXPECT_EQ(t.parent, c.parent) << c.what;
    // Only the case without a default object can fail here, as the condition is false for the
    // others. That class keeps its parent but must not show SM_Never.
    EXPECT_FALSE(t.mesh && !c.c.default_object) << c.what;
  }
}

TEST(BlueprintTemplates, Helpers) {
  BlueprintClassSpec c{.name = "BP_C"};
  c.components = {{.name = "StaticMeshComponent0", .mesh = "/Game/P/SM_A", .visibility = {.visible = false}},
                  {.name = "Arm_GEN_VARIABLE", .mesh = "/Game/P/SM_B"},
                  {.name = "Plain", .class_name = "SceneComponent"}};
  c.nodes = {{1, {1}}, {std::nullopt, {}}};
  auto package = blueprints({c});
  // Exports: class, default object, three components, two nodes.
  ASSERT_EQ(package.exports.size(), 7u);
  // The class and default object are passed as numbers counted from 1, while the result holds
  // indices counted from 0. Index 2 belongs to the default object and disappears when that number
  // is 99; index 3 belongs to the class. Index 4 is a plain scene component and is not returned.
  EXPECT_EQ(collect_mesh_component_exports(package, 1, 2), (std::vector<size_t>{2, 3}));
  EXPECT_EQ(collect_mesh_component_exports(package, 1, 99), (std::vector<size_t>{3}));
  EXPECT_EQ(collect_mesh_component_exports(package, 98, 99), (std::vector<size_t>{})) << "another class's";
  const std::vector<size_t> components{2, 3};
  // The component at index 2 names a mesh but is not visible, so the search moves on to index 3.
  // With only index 2 to look at, the next check gets nothing.
  EXPECT_EQ(first_static_mesh_export(components, package), 3u);
  EXPECT_EQ(first_static_mesh_export(std::span(components).first(1), package), std::nullopt);
  auto nodes = collect_construction_nodes(package);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].first, 6);
  // Both numbers count from 1: node 6 is the export at index 5, and 4 is the Arm component at
  // index 3. The second node has no component and so no entry in the map.
  EXPECT_EQ(collect_component_templates(nodes), (std::unordered_map<int32_t, int32_t>{{6, 4}}));
  EXPECT_TRUE(export_properties(package, 6));
  // Indices here count from 0, so 6 is the last of the seven exports and 7 is the first one past
  // the end, which must give an empty result instead of reading out of range.
  EXPECT_FALSE(export_properties(package, 7));
}

// ---------------------------------------------------------------------------------
// The caches

Package mesh_package(std::string_view path = "Props/SM_Crate") {
  return testing::parse_written(fixtures::static_mesh_package(path, fixtures::box_mesh(10, 10, 10)));
}

TEST(CacheImport, KeysFoldCaseAndMeshesKeepTheirPath) {
  AssetCache cache;
  // ROCK differs in case from the path imported below and must still be crossed off, so pending
  // paths are matched folded although they are stored as written.
  cache.pending_paths = {"/Game/Props/ROCK", "/Game/Props/Other"};
  auto package = mesh_package();
  import_package_into_cache(cache, "/Game/Props/Rock", &package);
  import_package_into_cache(cache, "/game/props/rock", &package);
  EXPECT_EQ(cache.known_paths, (std::unordered_set<std::string>{"/game/props/rock"}));
  EXPECT_EQ(cache.pending_paths, (std::unordered_set<std::string>{"/Game/Props/Other"}));
  ASSERT_EQ(cache.meshes.size(), 2u);
  EXPECT_EQ(cache.meshes[0].first, "/Game/Props/Rock");
  EXPECT_EQ(cache.meshes[1].first, "/game/props/rock");
  // The mesh lists grow together with `meshes`, one per import, while `mesh_cache` holds a single
  // number per folded path. The first import's mesh stays in place, so numbers handed out earlier
  // remain valid.
  EXPECT_EQ(cache.mesh_lists.size(), 2u);
  EXPECT_EQ(cache.mesh_cache.size(), 1u);
  EXPECT_EQ(cache.mesh_cache.at("/game/props/rock"), 1u) << "a later import replaces the number";
}

TEST(CacheImport, FailedLoadsNeverOverwrite) {
  AssetCache cache;
  auto package = mesh_package();
  import_package_into_cache(cache, "/Game/Props/Crate", &package);
  // A null package stands for a load that failed. The mesh number from the import before it has to
  // survive.
  import_package_into_cache(cache, "/Game/Props/Crate", nullptr);
  EXPECT_EQ(cache.mesh_cache.at("/game/props/crate"), 0u);
  // An entry that is present but empty records that the path was tried and gave nothing, which
  // differs from having no entry. The texture cache is checked separately because it maps to
  // numbers and not to paths, so its type does not fit this list.
  for (const auto* map : {&cache.material_cache, &cache.building_texture_cache}) {
    ASSERT_TRUE(map->contains("/game/props/crate"));
    EXPECT_FALSE(map->at("/game/props/crate"));
  }
  EXPECT_FALSE(cache.texture_cache.at("/game/props/crate"));

  import_package_into_cache(cache, "/Game/Props/Late", nullptr);
  EXPECT_FALSE(cache.mesh_cache.at("/game/props/late"));
  import_package_into_cache(cache, "/Game/Props/Late", &package);
  // The number is 1 because the crate's mesh already took 0, and the failed load in between used
  // up none.
  EXPECT_EQ(cache.mesh_cache.at("/game/props/late"), 1u) << "a load after a failed one replaces the absence";
  EXPECT_TRUE(cache.known_paths.contains("/game/props/late"));
}

TEST(CacheImport, WhatAPackageIsFollowsItsClasses) {
  // The blocks below use one path but a new cache each, so nothing carries over. Together they fix
  // which class decides when a package holds several: a mesh goes before a curve table, building
  // texture data before blueprint classes, and blueprint classes before a material.
  const std::string path = "/Game/Things/Thing";
  const std::string key = "/game/things/thing";
  // A mesh package that also holds a curve table is cached as a mesh only.
  {
    auto writer = fixtures::static_mesh_writer(fixtures::box_mesh(1, 1, 1));
    // A table of one row after its own (empty) properties and no GUID.
    fixtures::ByteWriter table;
    auto own = writer.properties();
    table.raw(own.end().bytes());
    table.i32(0);
    table.i32(1);
    writer.names().write(table, "Row");
    const fixtures::CurveKeyBytes keys[] = {{.value = 5}};
    auto row = writer.properties();
    table.raw(row.curve_keys("Keys", keys).end().bytes());
    writer.add_export(
        {.class_index = fixtures::add_engine_class(writer, "CurveTable"), .object_name = "Table", .data = table.bytes});
    auto package = parse(writer);
    // Shows first that the table can be read. Without this, an empty `curve_tables` further down
    // could just as well come from badly written bytes.
    ASSERT_TRUE(archive::read_curve_table(package));
    AssetCache cache;
    import_package_into_cache(cache, path, &package);
    EXPECT_EQ(cache.mesh_cache.at(key), 0u);
    EXPECT_TRUE(cache.curve_tables.empty());

    // A mesh that does not import: absent, and nothing else is read.
    package.export_bytes.resize(package.export_bytes.size() / 2);
    AssetCache broken;
    import_package_into_cache(broken, path, &package);
    // The entry exists but holds no number. The package still counts as a mesh by its class, so
    // the failed import does not fall back to the curve table.
    EXPECT_FALSE(broken.mesh_cache.at(key));
    EXPECT_TRUE(broken.meshes.empty());
    EXPECT_TRUE(broken.curve_tables.empty());
  }
  // A curve table.
  {
    fixtures::CurveTableSpec table;
    table.rows = {{"Athena.Rock.FortHealthSet.MaxHealth", {fixtures::CurveKeyBytes{.value = 5}}}};
    auto package = parse(fixtures::curve_table_package(table));
    AssetCache cache;
    import_package_into_cache(cache, path, &package);
    // Found by package key, then by the row name in lower case, then by position among the row's
    // curve keys.
    EXPECT_EQ(cache.curve_tables.at(key).at("athena.rock.forthealthset.maxhealth").at(0).value, 5);
  }
  // Blueprint classes with a material of their own: templates, no material.
  BlueprintClassSpec c{.name = "BP_Thing_C", .mesh = "/Game/P/SM_Thing"};
  {
    auto writer = fixtures::blueprint_package(std::span(&c, 1));
    writer.add_export({.class_index = fixtures::add_engine_class(writer, "MaterialInstanceConstant"),
                       .object_name = "MI_Own",
                       .data = {}});
    auto package = parse(writer);
    AssetCache cache;
    import_package_into_cache(cache, path, &package);
    EXPECT_TRUE(cache.actor_templates.contains("/game/things/thing.bp_thing_c"));
    // Checks for an empty cache and not for an empty entry: the material is never looked at, so
    // its path is not marked as absent either.
    EXPECT_TRUE(cache.material_cache.empty());
  }
  // Blueprint classes with building texture data: only the texture data.
  {
    auto writer = fixtures::blueprint_package(std::span(&c, 1));
    fixtures::ImportSet imports(writer);
    auto properties = writer.properties();
    properties.object("Diffuse", imports.asset("Texture2D", "/Game/T/T_Wall_D")).end();
    writer.add_export({.class_index = fixtures::add_engine_class(writer, "BuildingTextureData"),
                       .object_name = "BTD",
                       .data = properties.bytes()});
    auto package = parse(writer);
    AssetCache cache;
    import_package_into_cache(cache, path, &package);
    EXPECT_TRUE(cache.actor_templates.empty());
    EXPECT_EQ(cache.building_texture_cache.at(key), "/Game/T/T_Wall_D.T_Wall_D");
  }
  // A material, building texture data alone, a texture, and a package of none of these.
  {
    fixtures::MaterialSpec material;
    material.textures = {"T_Rock_N", "T_Rock_D"};
    auto package = parse(fixtures::material_package(material, "M_Rock"));
    AssetCache cache;
    import_package_into_cache(cache, path, &package);
    // The texture ending in _D is chosen although it is listed second, so the pick does not simply
    // follow the order of the list.
    EXPECT_EQ(cache.material_cache.at(key), "/Game/Textures/T_Rock_D.T_Rock_D");
  }
  {
    auto package = parse(fixtures::building_texture_data_package("/Game/T/T_Brick_D", std::nullopt));
    AssetCache cache;
    import_package_into_cache(cache, path, &package);
    EXPECT_EQ(cache.building_texture_cache.at(key), "/Game/T/T_Brick_D.T_Brick_D");
  }
  {
    fixtures::TextureSpec spec;
    spec.image = fixtures::pattern_image(256, 256, 1);
    auto package = testing::parse_written(fixtures::texture_package("Textures/T_Big", spec));
    AssetCache cache;
    import_package_into_cache(cache, path, &package);
    ASSERT_EQ(cache.texture_cache.at(key), 0u);
    EXPECT_EQ(cache.small_textures.at(0).width, 128u) << "kept at most 128 on a side";
    spec.image = fixtures::pattern_image(2, 2, 1);
    auto tiny = testing::parse_written(fixtures::texture_package("Textures/T_Tiny", spec));
    import_package_into_cache(cache, path, &tiny);
    // Unlike a null package, which leaves an earlier number alone, a package that loads as a
    // texture but cannot be decoded overwrites it with an absence.
    EXPECT_FALSE(cache.texture_cache.at(key)) << "a texture that does not decode replaces the number";
  }
  {
    auto package = parse(fixtures::component_package(std::vector<fixtures::ComponentTransformSpec>(1)));
    AssetCache cache;
    import_package_into_cache(cache, path, &package);
    // The path still becomes known, which keeps it from being asked for again even though nothing
    // was cached for it.
    EXPECT_EQ(cache.known_paths.size(), 1u);
    EXPECT_TRUE(cache.mesh_cache.empty() && cache.material_cache.empty() && cache.texture_cache.empty() &&
                cache.building_texture_cache.empty() && cache.actor_templates.empty());
  }
}

TEST(CacheImport, TextureDataNamingItsOwnExportIsAbsent) {
  PackageWriter writer;
  int32_t type = fixtures::add_engine_class(writer, "BuildingTextureData");
  auto properties = writer.properties();
  // Export references count from 1, so 2 is the second export added, the texture below. It lies in
  // this same package, so there is no path to another asset to store.
  properties.object("Diffuse", 2).end();
  writer.add_export({.class_index = type, .object_name = "BTD", .data = properties.bytes()});
  // Has to be added after the texture data, or the reference to export 2 would name something
  // else.
  writer.add_export({.class_index = fixtures::add_engine_class(writer, "Texture2D"), .object_name = "T", .data = {}});
  auto package = parse(writer);
  AssetCache cache;
  import_package_into_cache(cache, "/Game/B/BTD", &package);
  ASSERT_TRUE(cache.building_texture_cache.contains("/game/b/btd"));
  EXPECT_FALSE(cache.building_texture_cache.at("/game/b/btd"));
}

TEST(CacheImport, SubLevelsPlacedByFoundations) {
  WorldSpec sub;
  sub.actors = {mesh_actor("Wall", "/Game/Walls/SM_Wall", {0, 10, 0})};
  // A sub-level that places a sub-level of its own.
  ActorSpec nested = mesh_actor("LF_Inner", std::nullopt);
  nested.class_path = "/Game/B/LF_Inner.LF_Inner_C";
  nested.additional_worlds = {"/Game/Sub/Inner.Inner"};
  sub.actors.push_back(nested);
  sub.streaming = {{.world_asset = "/Game/Sub/Never.Never", .translation = Vec3{1, 2, 3}}};
  auto package = world_of(sub);

  AssetCache cache;
  // The placements must be in the cache before the import, because their presence is what makes
  // the package replay as a placed sub-level. The path is folded here to match the key made from
  // /Game/Sub/House.
  cache.world_placements["/game/sub/house"] = {translation({100, 0, 0}), translation({0, 200, 0}),
                                               translation({0, 0, 300})};
  import_package_into_cache(cache, "/Game/Sub/House", &package);
  ASSERT_EQ(cache.level_objects.size(), 3u);
  // Each placement is applied to the wall's own (0, 10, 0), in list order: the first gives (100,
  // 10, 0), the second (0, 210, 0) and the third (0, 10, 300). The inner foundation adds no record
  // of its own.
  expect_near(cache.level_objects[0].transform.translation(), {100, 10, 0});
  expect_near(cache.level_objects[1].transform.translation(), {0, 210, 0});
  expect_near(cache.level_objects[2].transform.translation(), {0, 10, 300});
  EXPECT_EQ(cache.world_placements.at("/game/sub/house").size(), 3u) << "the list stays";
  // The inner foundation is replayed along with the house, so three houses give three places for
  // it. They go into the same map that holds the house's own list.
  EXPECT_EQ(cache.world_placements.at("/game/sub/inner").size(), 3u);
  EXPECT_TRUE(cache.level_transforms.empty()) << "a placed sub-level's streaming entries are not read";
  EXPECT_TRUE(cache.known_paths.contains("/game/sub/house"));

  AssetCache empty;
  // An entry with an empty list is not the same as no entry: the package is still treated as a
  // sub-level, just with nowhere to put it. The map keeping its size of 1 shows that the inner
  // foundation was not replayed either.
  empty.world_placements["/game/sub/house"] = {};
  import_package_into_cache(empty, "/Game/Sub/House", &package);
  EXPECT_TRUE(empty.level_objects.empty());
  EXPECT_TRUE(empty.world_placements.size() == 1 && empty.actor_templates.empty());
}

}  // namespace
}  // namespace tavorin::import
