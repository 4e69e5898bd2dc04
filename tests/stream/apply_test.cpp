// Applying loaded packages: the calling order of a reply, each asset kind with and
// without a package, failed loads and their retries, and the small-level helpers.

#include "stream/apply.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "../import/parse_written.hpp"
#include "../test_folder.hpp"
#include "archive/remote.hpp"
#include "base/text.hpp"
#include "characters/equipment_catalog.hpp"
#include "characters/sequence_playback.hpp"
#include "fixtures/build_writer.hpp"
#include "fixtures/character_writer.hpp"
#include "fixtures/golden_build.hpp"
#include "fixtures/lobby_writer.hpp"
#include "fixtures/mesh_writer.hpp"
#include "fixtures/scene_writer.hpp"
#include "fixtures/sequence_writer.hpp"
#include "fixtures/skeletal_writer.hpp"
#include "fixtures/texture_writer.hpp"
#include "fixtures/world_writer.hpp"
#include "import/texture.hpp"
#include "stream/budget.hpp"
#include "stream/planning.hpp"
#include "stream/request_paths.hpp"
#include "streamer_setup.hpp"

namespace {

using namespace tavorin;
using namespace tavorin::stream;
using namespace tavorin::stream::testing;
using archive::LoadRequest;
using archive::Package;
using import::testing::parse_written;

// The uint64_t type keeps products such as 1024 * mib (1073741824) in 64-bit arithmetic.
constexpr uint64_t mib = 1 << 20;

// The aggregate takes with_bulk before kind, the reverse of this helper's parameters. Both are
// uint8_t, so swapping them would still compile and would only show up as wrong test results.
LoadRequest request(std::string path, uint8_t kind, uint8_t with_bulk = 0) {
  return LoadRequest{std::move(path), 0, with_bulk, kind};
}

// A streamer with a roomy budget and nothing of its own.
StreamState roomy_streamer() { return bare_streamer(1024 * mib, 20000); }

// A texture slot near the camera, so the budget's reach leaves it alone.
uint64_t near_texture(StreamState& state, const std::string& key) {
  // Callers get an index rather than a reference, so they can look the slot up again after an
  // apply or after further keys are interned.
  const uint64_t index = intern_asset(state, key);
  state.textures[index].distance = 0;
  // A slot is in this state while its load is under way. Starting from it lets a test tell a
  // settled slot from one that the apply never touched.
  state.textures[index].state = asset_requested;
  return index;
}

// Looks only at the newest job: the result is null when the queue is empty and also when the
// newest job is of another kind. The pointer leads into pending_jobs, so use it before the queue
// is cleared or changed, and check it for null first.
const CreateMaterialJob* last_material_job(const StreamState& state) {
  if (state.pending_jobs.empty()) return nullptr;
  return std::get_if<CreateMaterialJob>(&state.pending_jobs.back());
}

// Reduces levels to their dimensions, in order, so that a test can compare a whole mip chain
// without spelling out pixel bytes.
std::vector<std::pair<uint32_t, uint32_t>> sizes(const std::vector<MipLevel>& levels) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const MipLevel& level : levels) out.emplace_back(level.width, level.height);
  return out;
}

// Writes a square test image as a package and parses it back, so the tests work on what the parser
// yields and not on the writer's structures. Entries in places set the storage of single levels,
// largest first; levels without an entry use place.
Package texture_of(fixtures::TextureFormat format, uint32_t size, fixtures::MipPlace place = fixtures::MipPlace::inline_payload,
                   std::vector<fixtures::MipPlace> places = {}) {
  fixtures::TextureSpec spec;
  spec.image = fixtures::pattern_image(size, size, 7);
  spec.format = format;
  spec.place = place;
  spec.places = std::move(places);
  return parse_written(fixtures::texture_package("Game/Textures/T_Test", spec));
}

// ---------------------------------------------------------------------------------
// A reply's calling order

TEST(ApplyLoadReply, ErrorTextIsKeptAndInFlightNeverGoesBelowZero) {
  // Twenty-two failed replies arrive for a single counted request. The first takes in_flight from
  // 1 to 0 and the other 21 must leave it there.
  WorldStreamer streamer;
  streamer.state = roomy_streamer();
  const uint64_t index = near_texture(streamer.state, "/game/t/a");
  streamer.in_flight = 1;
  for (int i = 0; i < 22; ++i) {
    // The number makes each text different, which is what lets the checks below tell the first and
    // last kept messages apart.
    archive::LoadReply reply{request("/game/t/a", archive::load_texture), fail("read failed " + std::to_string(i)), {}};
    apply_load_reply(streamer, std::move(reply));
  }
  EXPECT_EQ(streamer.in_flight, 0u);
  // The list stops growing at 20 and keeps the oldest entries: messages 0 to 19 stay, while 20 and
  // 21 are dropped.
  ASSERT_EQ(streamer.errors.size(), 20u);
  EXPECT_EQ(streamer.errors.front(), "read failed 0");
  EXPECT_EQ(streamer.errors.back(), "read failed 19");
  // Settled on the third error as absent: no bytes, so failed.
  EXPECT_EQ(streamer.state.textures[index].state, asset_failed);
}

TEST(ApplyLoadReply, AbsentPackageSettlesWithoutAnError) {
  WorldStreamer streamer;
  streamer.state = roomy_streamer();
  streamer.state.material_records["/game/m/a"] = MaterialRequested{};
  streamer.in_flight = 3;
  // The result here is a success holding an empty optional, which means the package does not
  // exist. That differs from fail(): nothing is added to errors and the record settles on the
  // first reply, without the retries a failed read gets.
  apply_load_reply(streamer, {request("/game/m/a", archive::load_material), std::optional<Package>{}, {}});
  EXPECT_EQ(streamer.in_flight, 2u);
  EXPECT_TRUE(streamer.errors.empty());
  EXPECT_EQ(streamer.state.material_records.at("/game/m/a"), MaterialEntry{NoMaterial{}});
}

// ---------------------------------------------------------------------------------
// Failed loads

TEST(NoteFailedLoad, TwoErrorsAskAgainTheThirdSettles) {
  // One row per registry. The entry function turns that registry's own way of recording progress
  // into an optional int, so that a single loop can check all seven kinds.
  struct Case {
    uint8_t kind;
    std::string path;
    // State of the registry entry after the first two errors, and after the third.
    std::function<std::optional<int>(const StreamState&)> entry;
    // Both expectations are compared after value_or(-1), so -1 means that the registry holds no
    // entry for the path.
    int retried;
    int settled;
  };
  // The lookups use at(), which throws on an unknown path. With operator[] the check itself could
  // add the entry it is looking for.
  auto mesh = [](const StreamState& s) -> std::optional<int> { return s.meshes[s.mesh_index.at("/game/mesh")].state; };
  auto texture = [](const StreamState& s) -> std::optional<int> { return s.textures[s.texture_index.at("/game/tex")].state; };
  auto level = [](const StreamState& s) -> std::optional<int> { return s.map_levels[0].state; };
  auto animation = [](const StreamState& s) -> std::optional<int> { return s.wanted_assets[0].state; };
  auto part = [](const StreamState& s) -> std::optional<int> { return s.character_parts.at("/game/part"); };
  // Material records are a variant without a state number, so this maps them to local codes: 3 for
  // the settled NoMaterial, 1 for anything else, and nullopt once the record is erased.
  auto material = [](const StreamState& s) -> std::optional<int> {
    auto found = s.material_records.find("/game/mat");
    if (found == s.material_records.end()) return std::nullopt;
    return std::holds_alternative<NoMaterial>(found->second) ? 3 : 1;
  };
  auto building = [](const StreamState& s) -> std::optional<int> {
    auto found = s.building_textures.find("/game/btd");
    if (found == s.building_textures.end()) return std::nullopt;
    return std::holds_alternative<NoBuildingTexture>(found->second) ? 3 : 1;
  };
  // Kinds with a state field go back to asset_not_loaded to be asked for again. Materials and
  // building textures have no such state, so for them asking again means that the record is
  // removed, hence -1.
  const Case cases[] = {
      {archive::load_map, "/game/level", level, asset_not_loaded, asset_failed},
      {archive::load_mesh, "/game/mesh", mesh, asset_not_loaded, asset_failed},
      {archive::load_texture, "/game/tex", texture, asset_not_loaded, asset_failed},
      {archive::load_animation, "/game/anim", animation, asset_not_loaded, asset_failed},
      {archive::load_character_part, "/game/part", part, asset_not_loaded, asset_failed},
      {archive::load_material, "/game/mat", material, -1, 3},
      {archive::load_building_texture, "/game/btd", building, -1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A fresh state for each row starts the failure counts at zero. All seven entries are
    // registered every time, so the rows differ only in the request that fails.
    StreamState state = roomy_streamer();
    state.map_levels.push_back({"/game/level", asset_requested});
    state.levels_in_flight.insert("/game/level");
    add_mesh(state, "/game/mesh", {}, asset_requested);
    near_texture(state, "/game/tex");
    state.wanted_assets.push_back({"/game/anim", asset_requested});
    state.character_parts["/game/part"] = asset_requested;
    state.material_records["/game/mat"] = MaterialRequested{};
    state.building_textures["/game/btd"] = BuildingTextureRequested{};
    // The entry is not put back to requested between attempts. The second error therefore meets an
    // entry that is already not loaded, or already erased, and must still count without changing
    // the outcome.
    for (int attempt = 0; attempt < 2; ++attempt) {
      note_failed_load(state, request(c.path, c.kind));
      EXPECT_EQ(c.entry(state).value_or(-1), c.retried);
    }
    // A level is also tracked in levels_in_flight. A failure has to release it there too, or the
    // set would still claim that a load is under way.
    if (c.kind == archive::load_map) {
      EXPECT_FALSE(state.levels_in_flight.contains("/game/level"));
    }
    note_failed_load(state, request(c.path, c.kind, 1));  // counted apart: asks again
    EXPECT_EQ(c.entry(state).value_or(-1), c.retried);
    // This is the fourth error for the path but the third with with_bulk 0: the separate counts
    // stood at 2 and 1, and this call makes the first one 3. For materials and building textures
    // the record is gone by now, so settling has to insert the marker anew.
    note_failed_load(state, request(c.path, c.kind));
    EXPECT_EQ(c.entry(state).value_or(-1), c.settled);
  }
}

// Checks the counter at its upper limit, then checks that a successful load forgets the failures
// altogether.
TEST(NoteFailedLoad, CountSaturatesAndAPackageClearsIt) {
  StreamState state = roomy_streamer();
  state.material_records["/game/mat"] = MaterialRequested{};
  // Failures are counted per path, kind and with_bulk. The casts give the tuple exactly the
  // element types needed to match the map's key.
  const auto key = std::tuple{std::string("/game/mat"), uint8_t(archive::load_material), uint8_t(0)};
  // The count fits in eight bits. If it wrapped, 300 errors would read as 300 - 256 = 44, and at
  // 256 errors it would pass through zero, making a given-up asset look as if it had never failed.
  for (int i = 0; i < 300; ++i) note_failed_load(state, request("/game/mat", archive::load_material));
  EXPECT_EQ(state.failure_counts.at(key), 255);
  const Package material = parse_written(fixtures::material_package({}, "M_Plain").write("Game/Materials/M_Plain"));
  apply_loaded_package(state, request("/game/mat", archive::load_material), &material);
  // The entry is erased rather than set to zero, so a later failure of the same request starts
  // again from the first of its three tries.
  EXPECT_FALSE(state.failure_counts.contains(key));
}

// A reply can name a path that its registry does not hold. The lookup must not create a slot for
// it, which is why the texture list has to stay empty, and must not fall back on another slot.
TEST(NoteFailedLoad, PathsNotInTheirRegistryAreLeftAlone) {
  StreamState state = roomy_streamer();
  add_mesh(state, "/game/other", {}, asset_requested);
  note_failed_load(state, request("/game/unknown", archive::load_mesh));
  note_failed_load(state, request("/game/unknown", archive::load_texture));
  EXPECT_EQ(state.meshes[0].state, asset_requested);
  EXPECT_TRUE(state.textures.empty());
}

// ---------------------------------------------------------------------------------
// Every kind

TEST(ApplyLoadedPackage, EveryKindEndsByEnforcingTheBudget) {
  // Kinds are walked by number and not by name, so a kind numbered 8 or higher is covered only if
  // this bound is raised.
  for (uint8_t kind = 0; kind < 8; ++kind) {
    SCOPED_TRACE(int(kind));
    StreamState state = roomy_streamer();
    // Far beyond the reach of the radius: the budget lets it go.
    const uint64_t far = add_texture(state, "/game/far", 1000, 1e9f);
    // The path is unknown and there is no package, so no kind has anything of its own to store.
    // The eviction seen below can then only come from the budget pass that follows. The slot holds
    // just 1000 bytes, so it goes for its distance and not for lack of room.
    apply_loaded_package(state, request("/game/not-known", kind), nullptr);
    EXPECT_EQ(state.textures[far].state, asset_not_loaded);
    EXPECT_EQ(state.evictions, 1u);
  }
}

// Four requests cover a listed level with a package, a listed level without one, a sublevel known
// only to levels_in_flight, and a cache package.
TEST(ApplyLoadedPackage, MapLevelsAndCachePackages) {
  StreamState state = roomy_streamer();
  state.map_levels.push_back({"/game/maps/known", asset_requested});
  state.map_levels.push_back({"/game/maps/missing", asset_requested});
  state.levels_in_flight.insert("/game/maps/sub");
  state.cache_packages_in_flight.insert("/game/props/bp_crate");

  // The smallest world that shows placement: one actor whose mesh component sits 10 units along x
  // from the level's origin.
  fixtures::WorldSpec world;
  fixtures::ActorSpec actor;
  actor.name = "Rock";
  actor.components.push_back({.name = "StaticMeshComponent0", .transform = {.location = std::array<float, 3>{10, 0, 0}},
                              .mesh = "/Game/Props/SM_Rock"});
  world.actors.push_back(actor);
  const Package level = parse_written(fixtures::world_package(world).write("Game/Maps/Known", true));
  // Gives the level its place in the world. This has to come before the apply, because the actors
  // get their world positions while the package is being applied.
  add_map_level(state, "/game/maps/known", placed_at(0, 300000, 0));

  apply_loaded_package(state, request("/game/maps/known", archive::load_map), &level);
  apply_loaded_package(state, request("/game/maps/missing", archive::load_map), nullptr);
  apply_loaded_package(state, request("/game/maps/sub", archive::load_map), nullptr);
  apply_loaded_package(state, request("/game/props/bp_crate", archive::load_cache_package), nullptr);

  EXPECT_EQ(state.map_levels[0].state, asset_resident);
  // An absent level fails at once: only failed reads are tried again.
  EXPECT_EQ(state.map_levels[1].state, asset_failed);
  EXPECT_TRUE(state.levels_in_flight.empty());
  EXPECT_TRUE(state.cache_packages_in_flight.empty());
  // An absent package is recorded as known as well, so the cache can tell a path that was answered
  // with nothing from one that was never asked for.
  EXPECT_TRUE(state.asset_cache.known_paths.contains("/game/maps/sub"));
  EXPECT_TRUE(state.asset_cache.known_paths.contains("/game/props/bp_crate"));
  // The level's actor was placed where the engine put the level.
  ASSERT_TRUE(state.mesh_index.contains("/game/props/sm_rock"));
  // Registry keys are lowercase, so the actor's /Game/Props/SM_Rock is found as
  // /game/props/sm_rock. Applying the level is what registered this mesh.
  const MeshSlot& rock = state.meshes[state.mesh_index.at("/game/props/sm_rock")];
  ASSERT_EQ(rock.placements.size(), 1u);
  // Level offset plus component location: (0, 300000, 0) + (10, 0, 0).
  EXPECT_EQ(rock.placements[0].translation(), (std::array<float, 3>{10, 300000, 0}));
}

// The requested path, not the content of the package, decides where a skeletal mesh is stored. The
// same package is applied under a weapon path and under the default body path and ends in two
// different stores.
TEST(ApplyLoadedPackage, Meshes) {
  StreamState state = roomy_streamer();
  const Package box = parse_written(fixtures::static_mesh_package("Game/Props/SM_Box", fixtures::box_mesh(50, 50, 50)));
  const Package skeletal =
      parse_written(fixtures::skeletal_mesh_package("Game/Weapons/SK_Scar", fixtures::bone_strip_mesh(2, 4)));
  // A readable package that holds no mesh. It must settle as failed, just like an absent one, and
  // not stay requested.
  const Package not_a_mesh = parse_written(fixtures::material_package({}, "M_Plain").write("Game/Materials/M_Plain"));
  const std::string scar = "/game/weapons/fort_rifles/mesh/sk_scar";
  const std::string body(characters::default_body_mesh_path);
  for (const std::string& path : {std::string("/game/box"), std::string("/game/none"), std::string("/game/material"), scar, body}) {
    add_mesh(state, path, {}, asset_requested);
  }
  // A registered mesh that no reply mentions. It shows that settling one path leaves its
  // neighbours alone.
  const uint64_t unrelated = add_mesh(state, "/game/unrelated", {}, asset_requested);

  apply_loaded_package(state, request("/game/box", archive::load_mesh), &box);
  apply_loaded_package(state, request("/game/none", archive::load_mesh), nullptr);
  apply_loaded_package(state, request("/game/material", archive::load_mesh), &not_a_mesh);
  apply_loaded_package(state, request(scar, archive::load_mesh), &skeletal);
  apply_loaded_package(state, request(body, archive::load_mesh), &skeletal);
  // A good mesh for a path that nobody registered: it is dropped and no slot is made for it.
  apply_loaded_package(state, request("/game/not-registered", archive::load_mesh), &box);

  auto state_of = [&](const std::string& path) { return state.meshes[state.mesh_index.at(path)].state; };
  EXPECT_EQ(state_of("/game/box"), asset_resident);
  EXPECT_EQ(state_of("/game/none"), asset_failed);
  EXPECT_EQ(state_of("/game/material"), asset_failed);
  EXPECT_EQ(state_of(scar), asset_resident);
  EXPECT_EQ(state_of(body), asset_resident);
  EXPECT_EQ(state.meshes[unrelated].state, asset_requested);
  EXPECT_FALSE(state.mesh_index.contains("/game/not-registered"));
  // A held weapon is kept as a weapon without asking the cosmetics; the default body
  // as the default body.
  const auto& store = state.character_assets;
  EXPECT_TRUE(store.held_meshes.contains(scar));
  EXPECT_TRUE(store.default_body.has_value());
  EXPECT_FALSE(store.default_head.has_value());
  EXPECT_TRUE(store.part_meshes.empty());
  EXPECT_TRUE(store.glider_meshes.empty());
}

// Equipment brings its own list of slot materials. A mesh with too few slots to take them is
// refused as a whole, and is not stored with part of the overrides applied.
TEST(ApplyLoadedPackage, EquipmentOverridingASlotTheMeshLacksFails) {
  const characters::EquipmentItem* item = nullptr;
  for (const characters::EquipmentItem& candidate : characters::equipment_catalog()) {
    // There is no break, so the last glider with materials is used. The list must not be empty, or
    // a mesh with zero slots would lack nothing and the failing case would prove nothing.
    if (candidate.kind == "glider" && !candidate.materials.empty()) item = &candidate;
  }
  ASSERT_NE(item, nullptr);
  const std::string path = characters::equipment_mesh_path(*item);
  // Compares addresses: the path has to lead back to this very catalogue entry and not to another
  // one with equal contents.
  ASSERT_EQ(characters::find_virtual_equipment(path), item);

  struct Case {
    size_t slots;
    uint8_t expected;
  };
  // Zero slots cannot take even the first override. As many slots as the item has materials is
  // just enough.
  for (const Case c : {Case{0, asset_failed}, Case{item->materials.size(), asset_resident}}) {
    SCOPED_TRACE(c.slots);
    fixtures::SkeletalMeshSpec spec = fixtures::bone_strip_mesh(2, 4);
    spec.slots.resize(c.slots);
    // Resizing the slots may cut off the one a section refers to. Index 0 exists in the passing
    // case because the item has at least one material.
    for (auto& section : spec.sections) section.material_index = 0;
    StreamState state = roomy_streamer();
    const uint64_t id = add_mesh(state, path, {}, asset_requested);
    const Package package = parse_written(fixtures::skeletal_mesh_package("Game/SK_Glider", spec));
    apply_loaded_package(state, request(path, archive::load_mesh), &package);
    EXPECT_EQ(state.meshes[id].state, c.expected);
    // The store and the slot state must agree: a refused mesh leaves nothing behind in
    // glider_meshes.
    EXPECT_EQ(state.character_assets.glider_meshes.contains(path), c.expected == asset_resident);
    if (c.expected == asset_resident) {
      // The catalogue's material replaces the name that the mesh itself gave to slot 0.
      EXPECT_EQ(state.character_assets.glider_meshes.at(path).slot_names[0], item->materials[0]);
    }
  }
}

TEST(ApplyLoadedPackage, MaterialsAndBuildingTextureData) {
  StreamState state = roomy_streamer();
  state.material_records["/game/m/a"] = NoMaterial{};  // an older value is replaced
  fixtures::MaterialSpec spec;
  spec.textures = {"T_Rock_D"};
  const Package material = parse_written(fixtures::material_package(spec, "M_Rock").write("Game/Materials/M_Rock"));
  apply_loaded_package(state, request("/game/m/a", archive::load_material), &material);
  // This path had no record beforehand. An absent package still writes NoMaterial, so the answer
  // is remembered and not lost.
  apply_loaded_package(state, request("/game/m/b", archive::load_material), nullptr);
  EXPECT_TRUE(std::holds_alternative<MaterialRecord>(state.material_records.at("/game/m/a")));
  EXPECT_TRUE(std::holds_alternative<NoMaterial>(state.material_records.at("/game/m/b")));

  const Package data = parse_written(
      fixtures::building_texture_data_package("/Game/Building/T_Wall_D", std::nullopt).write("Game/Building/BTD_Wall"));
  apply_loaded_package(state, request("/game/btd/a", archive::load_building_texture), &data);
  // A readable package of the wrong type gives the same settled marker as an absent one.
  apply_loaded_package(state, request("/game/btd/b", archive::load_building_texture), &material);
  apply_loaded_package(state, request("/game/btd/c", archive::load_building_texture), nullptr);
  ASSERT_TRUE(std::holds_alternative<std::string>(state.building_textures.at("/game/btd/a")));
  // The reference is stored as the lowercase path, the form used for texture keys, so it can be
  // looked up in texture_index directly.
  EXPECT_EQ(std::get<std::string>(state.building_textures.at("/game/btd/a")), "/game/building/t_wall_d");
  // Reading the data also registers the texture it points to, which gives that texture a slot of
  // its own to be loaded through.
  EXPECT_TRUE(state.texture_index.contains("/game/building/t_wall_d"));
  EXPECT_TRUE(std::holds_alternative<NoBuildingTexture>(state.building_textures.at("/game/btd/b")));
  EXPECT_TRUE(std::holds_alternative<NoBuildingTexture>(state.building_textures.at("/game/btd/c")));
}

// ---------------------------------------------------------------------------------
// Textures

TEST(ApplyTexture, BuiltInImages) {
  // These keys are drawn by the program itself. Each is applied with a null package, which would
  // settle an ordinary key as failed, and must still end with an uploaded image.
  struct Case {
    std::string key;
    uint32_t width;
    std::array<uint8_t, 3> centre;  // the colour of level 0's centre pixel
  };
  // Colours in a key are hexadecimal: #102030 gives 16, 32, 48, and solid-ff8000 gives 255, 128,
  // 0. The part after the exclamation mark is not part of the colour.
  const Case cases[] = {
      {"/tavorin/glow", 64, {255, 200, 120}},
      {"/tavorin/glow#102030", 64, {16, 32, 48}},
      {"/tavorin/flame", 1, {255, 255, 255}},
      {"/tavorin/solid-ff8000!3", 1, {255, 128, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    StreamState state = roomy_streamer();
    const uint64_t index = near_texture(state, c.key);
    apply_loaded_package(state, request(c.key, archive::load_texture), nullptr);
    const TextureSlot& slot = state.textures[index];
    EXPECT_EQ(slot.state, asset_resident);
    const CreateMaterialJob* job = last_material_job(state);
    ASSERT_NE(job, nullptr);
    ASSERT_FALSE(job->albedo.empty());
    const MipLevel& top = job->albedo[0];
    EXPECT_EQ(top.width, c.width);
    // Byte offset of the pixel at four bytes each. For the 64 by 64 glow it is (32 * 64 + 32) * 4
    // = 8320, and for a 1 by 1 image it is 0.
    const size_t centre = (size_t(top.height / 2) * top.width + top.width / 2) * 4;
    EXPECT_EQ((std::array<uint8_t, 3>{top.bytes[centre], top.bytes[centre + 1], top.bytes[centre + 2]}), c.centre);
    EXPECT_EQ(job->encoding, encoding_rgba8);
    // The job is addressed by the slot's index, so the uploaded image can be matched to its
    // texture.
    EXPECT_EQ(job->material_id, index);
    EXPECT_EQ(slot.bytes, mip_levels_bytes(job->albedo));
    // Wanted and held bytes are equal once the whole image is up, which means that no larger
    // version is still to come.
    EXPECT_EQ(slot.bytes_wanted, slot.bytes);
  }
}

TEST(ApplyTexture, DecodedImageIsUploadedWithItsSmallLevels) {
  StreamState state = roomy_streamer();
  const std::string key = "/game/textures/t_test!5";
  const uint64_t index = near_texture(state, key);
  const Package package = texture_of(fixtures::TextureFormat::b8g8r8a8, 64);
  apply_loaded_package(state, request(key, archive::load_texture), &package);
  const TextureSlot& slot = state.textures[index];
  const CreateMaterialJob* job = last_material_job(state);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(slot.state, asset_resident);
  // The number after the exclamation mark in the key becomes the kind of the job.
  EXPECT_EQ(job->kind, 5);
  EXPECT_EQ(job->encoding, encoding_rgba8);
  EXPECT_EQ(job->albedo.front().width, 64u);
  EXPECT_EQ(slot.bytes, mip_levels_bytes(job->albedo));
  EXPECT_EQ(slot.bytes_wanted, slot.bytes);
  // The slot keeps a copy of each level whose sides are both at most 32. For a 64 by 64 image that
  // leaves out only the top level. These copies are what the texture can later be reduced to
  // without reading the package again.
  EXPECT_EQ(sizes(slot.small_mips), (std::vector<std::pair<uint32_t, uint32_t>>{{32, 32}, {16, 16}, {8, 8}, {4, 4}, {2, 2}, {1, 1}}));
}

TEST(ApplyTexture, BlockLevelsGoUpAsStoredWhenTheDeviceTakesThem) {
  StreamState state = roomy_streamer();
  // With this flag set the compressed blocks are uploaded unchanged. It is set by hand here, since
  // the test has no device to ask.
  state.bc_textures = true;
  const std::string key = "/game/textures/t_test";
  const uint64_t index = near_texture(state, key);
  const Package package = texture_of(fixtures::TextureFormat::dxt1, 64);
  apply_loaded_package(state, request(key, archive::load_texture), &package);
  const TextureSlot& slot = state.textures[index];
  const CreateMaterialJob* job = last_material_job(state);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->encoding, encoding_bc1);
  // BC1 stores each 4 by 4 pixel block in 8 bytes, so the 64 by 64 level is 16 by 16 blocks, 2048
  // bytes in all. Decoded it would be 16384 bytes.
  EXPECT_EQ(job->albedo.front().bytes.size(), 16u * 16 * 8);
  EXPECT_EQ(slot.bytes, mip_levels_bytes(job->albedo));
  EXPECT_EQ(slot.state, asset_resident);
  // The stored small levels, decoded.
  ASSERT_FALSE(slot.small_mips.empty());
  EXPECT_EQ(slot.small_mips.front().width, 32u);
  // The kept copies are RGBA even though the upload is not: 32 by 32 takes 4096 bytes here,
  // against 512 as blocks.
  for (const MipLevel& level : slot.small_mips) EXPECT_EQ(level.bytes.size(), size_t(level.width) * level.height * 4);

  // A tinted key is decoded instead, so the tint can colour it.
  const uint64_t tinted = near_texture(state, key + "#ff0000");
  apply_loaded_package(state, request(key + "#ff0000", archive::load_texture), &package);
  // The device flag is still set, so the tint alone forces the decoded form.
  EXPECT_EQ(last_material_job(state)->encoding, encoding_rgba8);
  EXPECT_EQ(state.textures[tinted].state, asset_resident);
}

// When the budget is nearly used up, a first load shows a small version straight away and notes
// how much the full one would need.
TEST(ApplyTexture, FirstLoadBeyondTheRoomIsDecodedSmallAndAskedForAgain) {
  StreamState state = bare_streamer(1024 * mib, 20000);
  add_texture(state, "/game/big", 900 * mib, 0);  // 88% of the budget
  const std::string key = "/game/textures/t_test^/game/textures/t_normal";
  const uint64_t index = near_texture(state, key);
  const Package package = texture_of(fixtures::TextureFormat::b8g8r8a8, 128);
  apply_loaded_package(state, request(key, archive::load_texture), &package);
  const TextureSlot& slot = state.textures[index];
  const CreateMaterialJob* job = last_material_job(state);
  ASSERT_NE(job, nullptr);
  // Only the small levels are decoded, although the package holds the full 128 by 128 image.
  EXPECT_EQ(job->albedo.front().width, 32u);
  // Not resident, although an image is showing: this state is what lets planning ask for the
  // texture again.
  EXPECT_EQ(slot.state, asset_not_loaded);
  const uint64_t limit = 1024;
  // The estimate assumes images of 1024 by 1024, not the 128 of this package. Four bytes per
  // pixel, plus a third for the smaller levels, makes 16 * 1024 * 1024 / 3 = 5592405 bytes,
  // doubled for the normal map named after the caret. That is under 11 MiB while 124 MiB of the
  // budget are unused, so the cut comes well before the budget is full.
  EXPECT_EQ(slot.bytes_wanted, 2 * (16 * limit * limit / 3));  // one companion besides the mask
  EXPECT_EQ(slot.bytes, mip_levels_bytes(job->albedo));
}

TEST(ApplyLoadReply, CompanionsNeverWriteIntoASlotTheBudgetLetGo) {
  // A texture and its normal map arrive in one reply, and the budget lets the texture go
  // at once: dropped when it is far, reduced to its small levels when it is near and the
  // room is short. Either way the slot ends as the budget left it, the whole chain is
  // never queued for upload, and a later enforcement finds nothing more to do.
  const std::string key = "/game/textures/t_test^/game/textures/t_normal";
  // The streamer's reach is 20000 units, so 40000 lies outside it whatever the memory use. The
  // second case is in reach and is limited by memory alone.
  const struct {
    const char* what;
    float distance;
    bool tight;
  } cases[] = {{"dropped, far", 40000, false}, {"reduced, near", 0, true}};
  for (const auto& c : cases) {
    WorldStreamer streamer;
    streamer.state = roomy_streamer();
    StreamState& state = streamer.state;
    const uint64_t index = near_texture(state, key);
    state.textures[index].distance = c.distance;
    // Leaves room for 40000 more bytes. The 128 by 128 level alone needs 65536, so the full chain
    // cannot stay, while the levels from 32 by 32 down need only 5460.
    if (c.tight) state.budget_bytes = stream_memory_use(state).total() + 40000;
    // Goes through apply_load_reply because companions travel in the reply; apply_loaded_package
    // takes only the main package.
    archive::LoadReply reply{request(key, archive::load_texture),
                             std::optional<Package>{texture_of(fixtures::TextureFormat::b8g8r8a8, 128)},
                             {}};
    // Entry 1 carries the normal map. It is filled in before the reply is moved from.
    reply.companions[1] = texture_of(fixtures::TextureFormat::b8g8r8a8, 64);
    apply_load_reply(streamer, std::move(reply));

    const TextureSlot& slot = state.textures[index];
    EXPECT_EQ(state.evictions, 1u) << c.what;
    EXPECT_EQ(slot.state, asset_not_loaded) << c.what;
    // The whole queue is searched, not just its last job, because a full-size upload queued before
    // the eviction would be just as wrong.
    std::vector<const CreateMaterialJob*> creates;
    for (const GpuJob& job : state.pending_jobs) {
      if (const auto* create = std::get_if<CreateMaterialJob>(&job)) creates.push_back(create);
    }
    if (c.tight) {
      ASSERT_EQ(creates.size(), 1u) << c.what;
      EXPECT_EQ(creates[0]->albedo.front().width, 32u) << c.what << ": the small levels only";
      EXPECT_FALSE(creates[0]->normal) << c.what << ": a reduced texture gives up its normal map";
      // The byte count has to match what is really kept. If the normal map were still added to it
      // after the reduction, the memory total would be too high from then on.
      EXPECT_EQ(slot.bytes, mip_levels_bytes(slot.small_mips)) << c.what;
    } else {
      EXPECT_TRUE(creates.empty()) << c.what;
      EXPECT_EQ(slot.bytes, 0u) << c.what;
    }
    // Running the budget pass again on an unchanged state must queue nothing and evict nothing.
    // Otherwise each pass would repeat the same work.
    const size_t jobs = state.pending_jobs.size();
    enforce_memory_budget(state);
    EXPECT_EQ(state.evictions, 1u) << c.what << ": no second eviction";
    EXPECT_EQ(state.pending_jobs.size(), jobs) << c.what;
  }
}

TEST(ApplyTexture, MissingBulkDataAsksAgainWithIt) {
  using fixtures::MipPlace;
  StreamState state = roomy_streamer();
  const std::string key = "/game/textures/t_test";
  const uint64_t index = near_texture(state, key);
  // The largest level lives in the bulk file that was not read; the rest inline.
  const Package package = texture_of(fixtures::TextureFormat::b8g8r8a8, 64, MipPlace::inline_payload,
                                     {MipPlace::bulk_missing});
  apply_loaded_package(state, request(key, archive::load_texture), &package);
  const TextureSlot& slot = state.textures[index];
  const CreateMaterialJob* job = last_material_job(state);
  ASSERT_NE(job, nullptr);  // the smaller level shows meanwhile
  EXPECT_EQ(job->albedo.front().width, 32u);
  EXPECT_EQ(slot.state, asset_not_loaded);
  // Tells planning to include the bulk file next time. Without the flag the same request would be
  // repeated and would lack the largest level again.
  EXPECT_TRUE(slot.needs_bulk);
}

// When a reply yields no image, the outcome depends on what the slot already shows and on whether
// the bulk data was part of the request.
TEST(ApplyTexture, NoImageSettlesByWhatTheSlotHolds) {
  struct Case {
    const char* what;
    bool package;
    uint8_t with_bulk;
    uint64_t bytes_before;
    uint8_t expected;
    bool needs_bulk;
  };
  // An older image is kept and counts as resident, since it is still usable. A package without an
  // image gets one more chance with bulk data; if that was already included, the texture has
  // failed.
  const Case cases[] = {
      {"absent", false, 0, 0, asset_failed, false},
      {"absent, older bytes", false, 0, 500, asset_resident, false},
      {"no image without bulk data", true, 0, 0, asset_not_loaded, true},
      {"no image with bulk data", true, 1, 0, asset_failed, false},
  };
  const Package not_a_texture = parse_written(fixtures::material_package({}, "M_Plain").write("Game/Materials/M_Plain"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamState state = roomy_streamer();
    const uint64_t index = near_texture(state, "/game/t");
    // Setting the count alone marks the slot as holding an earlier image; no pixels are needed for
    // this decision.
    state.textures[index].bytes = c.bytes_before;
    apply_loaded_package(state, request("/game/t", archive::load_texture, c.with_bulk), c.package ? &not_a_texture : nullptr);
    EXPECT_EQ(state.textures[index].state, c.expected);
    EXPECT_EQ(state.textures[index].needs_bulk, c.needs_bulk);
    // None of these outcomes may queue an upload, not even the one that stays resident: its image
    // is already there.
    EXPECT_TRUE(state.pending_jobs.empty());
  }
}

TEST(ApplyTexture, UnknownKeyChangesNothing) {
  StreamState state = roomy_streamer();
  near_texture(state, "/game/known");
  // A failed lookup must neither add a slot nor settle the one that happens to be first.
  apply_loaded_package(state, request("/game/unknown", archive::load_texture), nullptr);
  EXPECT_EQ(state.textures.size(), 1u);
  EXPECT_EQ(state.textures[0].state, asset_requested);
  EXPECT_TRUE(state.pending_jobs.empty());
}

// ---------------------------------------------------------------------------------
// Animations and custom character parts

TEST(ApplyLoadedPackage, AnimationsSettleTheirWantedEntry) {
  StreamState state = roomy_streamer();
  state.wanted_assets = {{"/game/anim/a", asset_requested}, {"/game/anim/b", asset_requested}};
  // This package holds no animation at all, yet the entry below becomes resident: the entry
  // records that the package arrived, not what could be read from it.
  const Package package = parse_written(fixtures::material_package({}, "M_Plain").write("Game/Materials/M_Plain"));
  apply_loaded_package(state, request("/game/anim/a", archive::load_animation), &package);
  apply_loaded_package(state, request("/game/anim/b", archive::load_animation), nullptr);
  EXPECT_EQ(state.wanted_assets[0].state, asset_resident);
  EXPECT_EQ(state.wanted_assets[1].state, asset_failed);
}

// A part definition is taken whole or not at all. One bad element makes the part fail, even if the
// others are sound.
TEST(ApplyCharacterPart, DefinitionsAndMalformedParts) {
  using fixtures::CustomPartSpec;
  using List = std::vector<std::optional<std::string>>;
  // An object path names the package and then the object after a dot. The stored form drops the
  // object name and is lowercase: /game/tavorin/custom/hats/sk_hat.
  const std::string mesh = "/Game/Tavorin/Custom/Hats/SK_Hat.SK_Hat";
  struct Case {
    const char* what;
    CustomPartSpec spec;
    // An empty value means that the part must be refused.
    std::optional<characters::CharacterPartDefinition> stored;
  };
  // In the first row the overrides name slots 2, 0 and 2. The stored list reaches up to the
  // highest slot, so it has three entries: slot 0 was given no material, slot 1 was never named,
  // and slot 2 keeps the later of its two values, the blue one.
  const Case cases[] = {
      {"good",
       {mesh,
        {{2, "/Game/M/MI_Red.MI_Red"}, {0, std::nullopt}, {2, "/Game/M/MI_Blue.MI_Blue"}},
        "Hat_Socket"},
       characters::CharacterPartDefinition{"/game/tavorin/custom/hats/sk_hat", List{std::nullopt, std::nullopt, "/game/m/mi_blue"},
                                           "hat_socket"}},
      {"no overrides, no socket", {mesh, {}, std::nullopt},
       characters::CharacterPartDefinition{"/game/tavorin/custom/hats/sk_hat", {}, std::nullopt}},
      {"slot 63", {mesh, {{63, "/Game/M/A.A"}}, std::nullopt},
       [&] {
         // Slot 63 is the highest one accepted and needs a list of 64 entries, empty except for
         // the last. The next row asks for slot 64 and is refused, although its first element is
         // fine.
         characters::CharacterPartDefinition d{"/game/tavorin/custom/hats/sk_hat", List(64), std::nullopt};
         d.material_overrides[63] = "/game/m/a";
         return d;
       }()},
      {"slot 64", {mesh, {{0, "/Game/M/A.A"}, {64, "/Game/M/B.B"}}, "Hat_Socket"}, std::nullopt},
      {"negative slot", {mesh, {{-1, "/Game/M/A.A"}}, std::nullopt}, std::nullopt},
      {"element without an index", {mesh, {{std::nullopt, "/Game/M/A.A"}}, std::nullopt}, std::nullopt},
      {"no mesh", {std::nullopt, {{0, "/Game/M/A.A"}}, std::nullopt}, std::nullopt},
  };
  const std::string part = "/game/tavorin/custom/hats/cp_hat";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamState state = roomy_streamer();
    state.character_parts[part] = asset_requested;
    const Package package = parse_written(fixtures::custom_part_package(part, c.spec));
    apply_loaded_package(state, request(part, archive::load_character_part), &package);
    const auto& definitions = state.character_assets.part_definitions;
    if (c.stored) {
      EXPECT_EQ(state.character_parts.at(part), asset_resident);
      ASSERT_TRUE(definitions.contains(part));
      EXPECT_EQ(definitions.at(part), *c.stored);
      ASSERT_TRUE(state.mesh_index.contains(c.stored->mesh_path));
      // Storing the definition also marks its mesh as wanted, which is what gets the mesh streamed
      // in afterwards.
      EXPECT_TRUE(state.meshes[state.mesh_index.at(c.stored->mesh_path)].wanted);
    } else {
      // Nothing usable: settled as failed, not reported loaded.
      EXPECT_EQ(state.character_parts.at(part), asset_failed);
      EXPECT_TRUE(definitions.empty());
      // A refused part must not leave a mesh behind, or that mesh would be loaded for nothing.
      EXPECT_TRUE(state.meshes.empty());
    }
  }
}

TEST(ApplyCharacterPart, AbsentPartFailsAndAnUnlistedPartIsStillRead) {
  StreamState state = roomy_streamer();
  state.character_parts["/game/part/a"] = asset_requested;
  apply_loaded_package(state, request("/game/part/a", archive::load_character_part), nullptr);
  EXPECT_EQ(state.character_parts.at("/game/part/a"), asset_failed);

  const Package package = parse_written(fixtures::custom_part_package("/game/part/b", {"/Game/SK_B.SK_B", {}, std::nullopt}));
  apply_loaded_package(state, request("/game/part/b", archive::load_character_part), &package);
  // The status map lists the parts that were asked for through it. A part outside it has its
  // definition stored, but no status entry is made up for it.
  EXPECT_FALSE(state.character_parts.contains("/game/part/b"));
  EXPECT_TRUE(state.character_assets.part_definitions.contains("/game/part/b"));
}

// ---------------------------------------------------------------------------------
// Helpers

TEST(AttachSocketName, OnlyANameCounts) {
  // A property of kind name is accepted and its text is lowercased, as paths are.
  archive::PropertyMap named;
  named.set("AttachSocketName", archive::PropertyValue::of<archive::PropertyKind::name>("Back_Socket_R"));
  EXPECT_EQ(attach_socket_name(named), "back_socket_r");
  // The property has the right name but is of kind string. It is ignored, just as if it were not
  // there.
  archive::PropertyMap text;
  text.set("AttachSocketName", archive::PropertyValue::of<archive::PropertyKind::string>("Back"));
  EXPECT_EQ(attach_socket_name(text), std::nullopt);
  EXPECT_EQ(attach_socket_name({}), std::nullopt);
}

TEST(KeepSmallMips, ThirtyTwoCountsThirtyThreeDoesNot) {
  // Both sides have to be within 32. The levels 33 by 8 and 8 by 33 are dropped for one side only,
  // although each has far fewer pixels than the 32 by 32 level that stays. The order is kept.
  const std::vector<MipLevel> levels = {grey_level(64, 32), grey_level(33, 8), grey_level(32, 32), grey_level(8, 33),
                                        grey_level(1, 1)};
  EXPECT_EQ(sizes(keep_small_mips(levels)), (std::vector<std::pair<uint32_t, uint32_t>>{{32, 32}, {1, 1}}));
}

TEST(DecodeSmallMips, DecodesTheSmallLevelsByEncoding) {
  const auto image = fixtures::pattern_image(8, 8, 3);
  for (const auto& [format, encoding] : {std::pair{fixtures::TextureFormat::dxt1, encoding_bc1},
                                         std::pair{fixtures::TextureFormat::dxt5, encoding_bc3}}) {
    // An 8 by 8 image is four blocks: 32 bytes as DXT1 and 64 as DXT5.
    const std::vector<uint8_t> blocks = fixtures::encode_pixels(image, format);
    // The 9000 wide level has no bytes at all, so it has to be skipped on its size before its data
    // is looked at. The 4 by 4 level needs one block and is handed four, so surplus bytes must be
    // accepted.
    const std::vector<MipLevel> levels = {MipLevel{64, 64, std::vector<uint8_t>(64 * 64)}, MipLevel{8, 8, blocks},
                                          MipLevel{9000, 4, {}}, MipLevel{4, 4, blocks}};
    const std::vector<MipLevel> decoded = decode_small_mips(levels, encoding);
    ASSERT_EQ(decoded.size(), 2u);  // 64 is too large to keep; 9000 is skipped as large
    const auto expected = encoding == encoding_bc1 ? import::decode_dxt1(blocks, 8, 8) : import::decode_dxt5(blocks, 8, 8);
    EXPECT_EQ(decoded[0].bytes, expected);
    EXPECT_EQ(decoded[1].width, 4u);
  }
}

// ---------------------------------------------------------------------------------
// The lobby of the sample build through the archive readers

namespace lobby {

// Requests, replies and application as planning ticks make them, without the GPU
// jobs, until planning finds nothing left to ask for; the number of ticks taken.
size_t stream_until_settled(WorldStreamer& streamer, const Position& camera, size_t tick_limit) {
  // Replies are applied before planning, so that what they reveal, such as the meshes placed by a
  // level, can be requested in the same tick, and so that the places they free under the limit of
  // 24 are available again.
  for (size_t tick = 0; tick < tick_limit; ++tick) {
    for (archive::LoadReply& reply : archive::take_loaded_packages(streamer.loader)) {
      apply_load_reply(streamer, std::move(reply));
    }
    // Nothing uploads these jobs here, so they are thrown away each tick to keep the queue from
    // growing.
    streamer.state.pending_jobs.clear();
    std::vector<LoadRequest> planned;
    // At most 24 requests are under way at once. The check comes before the subtraction, so the
    // room passed on is at least 1.
    if (streamer.in_flight < 24) planned = plan_stream_requests(streamer.state, camera, 24 - streamer.in_flight);
    streamer.in_flight += planned.size();
    // An empty plan alone does not mean the end: the limit may be reached, or a reply still on its
    // way may name new assets. Only an empty plan with nothing in flight is settled.
    if (planned.empty() && streamer.in_flight == 0) return tick;
    for (LoadRequest& request : planned) archive::request_package(streamer.loader, std::move(request));
    // Gives the loader time to work. With a limit of 3000 ticks the wait before giving up is at
    // least six seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A settled run returns at most tick_limit - 1, so callers compare with less-than to tell
  // settling from giving up.
  return tick_limit;
}

// The sample build written and mounted, with a streamer whose requests go to its
// readers.
class LobbyFromTheSampleBuild : public ::testing::Test {
 protected:
  // The archives have to be written before they can be mounted. A failed mount is a fatal failure
  // in SetUp, and googletest then skips the test body, so no test runs without a loader.
  void SetUp() override {
    fixtures::write_sample_build_archives(folder_.path());
    auto loader = archive::mount_build_paks(folder_.string(), "1.8.1", reader_services());
    ASSERT_TRUE(loader) << loader.error();
    streamer.loader = *loader;
    streamer.state = roomy_streamer();
  }

  // Declared before the streamer and therefore destroyed after it: the folder is still there while
  // the streamer goes.
  tavorin::testing::TestFolder folder_;
  WorldStreamer streamer;
};

TEST_F(LobbyFromTheSampleBuild, StreamsThroughTheReadersAndSettles) {
  // Replaces the bare state from SetUp with one made as for a real world, with the same budget and
  // reach. The loader is kept.
  streamer.state = new_world_streamer(1024 * mib, 20000);
  StreamState& state = streamer.state;
  set_lobby_streaming(state, true);
  // Set up as the engine does: the map 300000 units along y, seen from the lobby camera.
  const Position lobby_at{0, 300000, 0};
  add_map_level(state, std::string(fixtures::lobby_map_object_path), placed_at(lobby_at[0], lobby_at[1], lobby_at[2]));
  for (std::string_view mesh : {fixtures::default_body_mesh_path, fixtures::default_head_mesh_path, fixtures::lobby_pad_mesh,
                                fixtures::lobby_ring_mesh}) {
    want_mesh(state, mesh);
  }
  // The y value is 300000 for the level's offset plus 125992.5 within the map. The pad stands at
  // 425413, which is 579.5 units nearer the origin.
  const Position camera{-10, 425992.5f, 90.45f};
  // The camera is stored in the state and also passed to each planning call below. The two must
  // agree.
  state.camera = camera;

  const size_t ticks = stream_until_settled(streamer, camera, 3000);
  ASSERT_LT(ticks, 3000u) << "the lobby did not settle";

  const fixtures::LobbyContent& lobby = fixtures::lobby_content();
  // Paths are held in lowercase, so each mixed-case fixture name has to be lowered before it is
  // compared.
  const std::string lobby_path = lowercase_ascii(fixtures::lobby_map_object_path);
  auto level = std::find_if(state.map_levels.begin(), state.map_levels.end(),
                            [&](const MapLevel& l) { return l.path == lobby_path; });
  ASSERT_NE(level, state.map_levels.end());
  EXPECT_EQ(level->state, asset_resident);
  // The lobby's mesh actors and the golden row that a foundation of the map places.
  size_t placements = 0;
  // Counts placements and not slots, because one mesh can be placed many times; the pad alone has
  // four.
  for (const MeshSlot& slot : state.meshes) placements += slot.placements.size();
  EXPECT_EQ(placements, lobby.actor_count + fixtures::golden_content().expected.size());
  const MeshSlot& pad = state.meshes[state.mesh_index.at(lowercase_ascii(fixtures::lobby_pad_mesh))];
  ASSERT_EQ(pad.placements.size(), 4u);
  EXPECT_FLOAT_EQ(pad.placements[0].translation()[1], 300000 + 125413);  // where the engine put the lobby
  EXPECT_EQ(pad.state, asset_resident);
  // Every placed mesh loaded, within sight of the camera, and so did the character content.
  for (const MeshSlot& slot : state.meshes) {
    // Meshes without a placement, such as a character's, have no position to check.
    if (slot.placements.empty()) continue;
    EXPECT_EQ(slot.state, asset_resident) << slot.path;
    for (const LevelPlacement& placement : slot.placements) {
      const auto at = placement.translation();
      // Distance on the ground only; height is left out.
      EXPECT_LT(std::hypot(at[0] - camera[0], at[1] - camera[1]), 3000) << slot.path;
      // The camera looks towards smaller y, so anything in front of it has a lower y than the
      // camera.
      EXPECT_LT(at[1], camera[1]) << slot.path << " stands behind the camera";
    }
  }
  EXPECT_TRUE(state.character_assets.default_body.has_value());
  EXPECT_TRUE(state.character_assets.default_head.has_value());
  for (const WantedAsset& asset : state.wanted_assets) EXPECT_EQ(asset.state, asset_resident) << asset.path;
  // The map's three figures came with it, and all they are posed from has arrived,
  // whichever store (theirs or the characters') each animation reached first.
  ASSERT_TRUE(state.lobby_sequence);
  EXPECT_EQ(state.lobby_sequence->actors.size(), 3u);
  EXPECT_TRUE(state.lobby_sequence->meshes.contains(lowercase_ascii(fixtures::lobby_figure_mesh_path)));
  EXPECT_EQ(characters::bake_lobby_sequence_poses(*state.lobby_sequence, 0.5f, &state.character_assets).size(), 3u);
  // The one broken entry is asked for by a prop's material, fails each of its three
  // tries (told once) and is given up; nothing else fails.
  ASSERT_EQ(streamer.errors.size(), 1u);
  for (const std::string& error : streamer.errors) {
    EXPECT_NE(lowercase_ascii(error).find("t_lobby_broken_d"), std::string::npos) << error;
  }
  const std::string broken = lowercase_ascii(fixtures::lobby_broken_texture);
  bool broken_given_up = false;
  for (const TextureSlot& slot : state.textures) {
    // A key may carry a tint, a kind or companion names after the path, so it is matched by its
    // beginning. One failed slot among the matches is enough.
    if (slot.key.starts_with(broken)) broken_given_up |= slot.state == asset_failed;
  }
  EXPECT_TRUE(broken_given_up);
}

// Sends one request and applies its reply once it arrives.
void request_and_apply(WorldStreamer& streamer, LoadRequest request) {
  archive::request_package(streamer.loader, std::move(request));
  ++streamer.in_flight;
  for (int wait = 0; wait < 5000 && streamer.in_flight > 0; ++wait) {
    for (archive::LoadReply& reply : archive::take_loaded_packages(streamer.loader)) {
      apply_load_reply(streamer, std::move(reply));
    }
    if (streamer.in_flight > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A fatal failure here ends only this helper; the calling test goes on and may report further
  // failures that follow from this one.
  ASSERT_EQ(streamer.in_flight, 0u) << "no reply";
}

TEST_F(LobbyFromTheSampleBuild, TexturesDecodeAndTheBrokenEntryIsGivenUp) {
  streamer.state.bc_textures = true;
  struct Case {
    std::string key;
    uint8_t encoding;
  };
  // With block textures allowed, only plain BC1 and BC3 images go up as stored. The other formats,
  // and the tinted key, end as RGBA.
  const Case cases[] = {
      {"/game/athena/lobby/textures/t_lobby_00_d", encoding_rgba8},  // B8G8R8A8
      {"/game/athena/lobby/textures/t_lobby_01_d", encoding_bc1},
      {"/game/athena/lobby/textures/t_lobby_02_d", encoding_bc3},
      {"/game/athena/lobby/textures/t_lobby_n", encoding_rgba8},  // BC5 is decoded
      {"/game/athena/lobby/textures/t_lobby_00_d#ff8000", encoding_rgba8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const uint64_t index = near_texture(streamer.state, c.key);
    // The largest levels wait in the bulk file: without it the texture asks again.
    request_and_apply(streamer, request(c.key, archive::load_texture, 1));
    const TextureSlot& slot = streamer.state.textures[index];
    EXPECT_EQ(slot.state, asset_resident);
    const CreateMaterialJob* job = last_material_job(streamer.state);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->encoding, c.encoding);
    // The normal map is the one 64 wide image among these. It is recognised by _n anywhere in the
    // key, so a new case with those characters elsewhere in its path would be expected to be 64
    // wide as well.
    EXPECT_EQ(job->albedo.front().width, c.key.find("_n") != std::string::npos ? 64u : 128u);
  }

  const std::string broken = lowercase_ascii(fixtures::lobby_broken_texture);
  const uint64_t index = near_texture(streamer.state, broken);
  for (int attempt = 0; attempt < 3; ++attempt) {
    // A failure puts the slot back to not loaded. Setting it to requested again does what planning
    // would do before the next try.
    streamer.state.textures[index].state = asset_requested;
    // Each try uses the same with_bulk value. Mixing them would spread the failures over two
    // counts, and neither would reach three.
    request_and_apply(streamer, request(broken, archive::load_texture));
  }
  EXPECT_EQ(streamer.state.textures[index].state, asset_failed);
  ASSERT_EQ(streamer.errors.size(), 1u) << "three failures of one entry, told once";
  EXPECT_NE(lowercase_ascii(streamer.errors[0]).find("t_lobby_broken_d"), std::string::npos) << streamer.errors[0];
}

TEST_F(LobbyFromTheSampleBuild, CustomPartsFromTheBuild) {
  for (std::string_view part : {fixtures::lobby_good_part, fixtures::lobby_slot_64_part, fixtures::lobby_meshless_part}) {
    // Listing a part as not loaded is all it takes for planning to ask for it.
    streamer.state.character_parts[std::string(part)] = asset_not_loaded;
  }
  ASSERT_LT(stream_until_settled(streamer, {0, 0, 0}, 3000), 3000u);
  const auto& parts = streamer.state.character_parts;
  EXPECT_EQ(parts.at(std::string(fixtures::lobby_good_part)), asset_resident);
  EXPECT_EQ(parts.at(std::string(fixtures::lobby_slot_64_part)), asset_failed);
  EXPECT_EQ(parts.at(std::string(fixtures::lobby_meshless_part)), asset_failed);
  const auto& definitions = streamer.state.character_assets.part_definitions;
  // The two refused parts must leave no definition behind.
  ASSERT_EQ(definitions.size(), 1u);
  const auto& good = definitions.at(std::string(fixtures::lobby_good_part));
  EXPECT_EQ(good.mesh_path, "/game/tavorin/custom/meshes/sk_lobby_hat");
  EXPECT_EQ(good.attach_socket, "hat_socket");
  // The part's mesh was wanted and streamed.
  EXPECT_EQ(streamer.state.meshes[streamer.state.mesh_index.at(good.mesh_path)].state, asset_resident);
}

}  // namespace lobby

}  // namespace
