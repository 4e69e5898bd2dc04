// Characters on the native back end, held against PNG images in tests/render/golden:
// the fixture build's default body and head skinned to the player skeleton in two
// frames of the jog; and three characters baked and assembled as the engine does it
// (every pose mesh baked from the character store, the actors turned into instances by
// the actor instance assembly) in three poses: one mid-swing with a pickaxe, one at a
// jog with a rifle, one hanging from its glider.
//
// To make the images again after a deliberate change of posing or shading, run
//   TAVORIN_REMAKE_GOLDEN=1 build/debug/tests/render/test_render --gtest_filter='CharacterGolden*'
// and look at every image before committing them.
#include <array>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/package.hpp"
#include "characters/character_assembly.hpp"
#include "characters/character_assets.hpp"
#include "characters/pose.hpp"
#include "characters/pose_table.hpp"
#include "characters/skinning.hpp"
#include "common/draw_list.hpp"
#include "fixtures/character_writer.hpp"
#include "import/anim.hpp"
#include "import/skeletal.hpp"
#include "player/weapons.hpp"
#include "render/actor_instances.hpp"
#include "render/fixture_characters.hpp"
#include "render/golden_scene.hpp"
#include "render/renderer.hpp"
#include "world/terrain.hpp"

namespace tavorin::render {
namespace {

using golden::character_mesh;
using golden::character_package;
using golden::fixture_store;

constexpr int32_t body_mesh_id = 9100;
constexpr int32_t head_mesh_id = 9101;
// The baked meshes of the held-items frame are numbered from here.
constexpr int32_t first_baked_mesh_id = 9200;
constexpr std::string_view jog_path =
    "/game/animation/game/mainplayer/locomotion/medium/male/jog/noweapon/m_jog_nowep_n_core";

struct CharacterAssets {
  import::SkeletonData skeleton;
  import::SkeletalMeshData body;
  import::SkeletalMeshData head;
  import::AnimSequenceData jog;
};

CharacterAssets load_character() {
  CharacterAssets assets;
  auto skeleton = import::import_skeleton(character_package(fixtures::player_skeleton_path));
  auto jog = import::import_anim_sequence(character_package(jog_path));
  if (!skeleton || !jog) throw std::runtime_error("the fixture character did not import");
  assets.skeleton = std::move(*skeleton);
  assets.body = character_mesh(fixtures::default_body_mesh_path);
  assets.head = character_mesh(fixtures::default_head_mesh_path);
  assets.jog = std::move(*jog);
  return assets;
}

class CharacterGolden : public golden::GoldenSceneTest {
 protected:
  // The island's middle, where the characters stand.
  std::array<float, 3> stand_point() {
    const world::HeightMap& map = renderer_.borrow()->height_map;
    const float x = map.origin_x + map.step * float(map.columns - 1) * 0.5f;
    const float y = map.origin_y + map.step * float(map.rows - 1) * 0.5f;
    return {x, y, world::sample_height(map, x, y, 0).value()};
  }

  // Only `list` in the frame, seen from above, behind and to the right of `at`. (A
  // camera down at the characters' height makes the software rasteriser crawl over
  // the near ground.)
  void show(DrawList list, const std::array<float, 3>& at, float back, float side, float up, float pitch = -30) {
    auto r = renderer_.borrow_mut();
    clear_instances(r->scene.world);
    clear_instances(r->scene.shadow_world);
    ASSERT_TRUE(upload_instances(r->scene.actors, r->device, r->queue, "actor instances", std::move(list)));
    r->camera.x = at[0] - back;
    r->camera.y = at[1] - side;
    r->camera.z = at[2] + up;
    r->camera.yaw = 43;
    r->camera.pitch = pitch;
  }

  // Skins body and head in the jog at `time`, uploads both and stands them on the
  // island's middle. The pose code runs as the engine runs it: the sequence sampled
  // into a pose, each mesh skinned in it, the result packed and uploaded as a scene mesh.
  void pose_character(const CharacterAssets& assets, float time) {
    const characters::PoseMap pose = characters::sample_animation_pose(assets.jog, assets.skeleton.bones, time);
    const auto at = stand_point();
    DrawList list;
    {
      auto r = renderer_.borrow_mut();
      int32_t part = 0;
      for (const import::SkeletalMeshData* mesh : {&assets.body, &assets.head}) {
        const import::MeshArrays posed = characters::skin_mesh_in_pose(*mesh, pose);
        const std::vector<uint8_t> vertices = pack_mesh_vertices({posed.positions, posed.normals, posed.uvs, {}});
        const int32_t id = part == 0 ? body_mesh_id : head_mesh_id;
        ASSERT_TRUE(upload_mesh(r->scene.meshes, r->scene.mesh_bytes, r->device, id, vertices, posed.indices));
        list.batches.push_back({0, 0, id, 0, uint32_t(posed.indices.size()), 0, 1});
        ++part;
      }
    }
    append_instance(list.instances, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, at, {1, 1, 1, 1}, 0});
    show(std::move(list), at, 270, 250, 320);
  }
};

// The jog's first frame, then a quarter of the way through, where the legs are apart.
TEST_F(CharacterGolden, SkinnedCharacterInTwoFramesOfTheJog) {
  const CharacterAssets assets = load_character();
  ASSERT_GT(assets.jog.sequence_length, 0);
  pose_character(assets, 0);
  expect_golden("character-jog-0", 2);
  pose_character(assets, assets.jog.sequence_length * 0.25f);
  expect_golden("character-jog-1", 2);
}

// Pose 20 is the pickaxe swing's fifth frame (code 14), pose 1 with a rifle in hand
// the rifle jog (code 30), pose 3 the glide.
TEST_F(CharacterGolden, ThreeCharactersHoldingAPickaxeARifleAndAGlider) {
  characters::CharacterAssetStore store = fixture_store({0, 3, 14, 30});
  const std::vector<characters::PosedMesh> baked = characters::assemble_cosmetic_character(store);
  ASSERT_TRUE(store.assembled);

  golden::ResidentMeshes resident(first_baked_mesh_id);
  {
    auto r = renderer_.borrow_mut();
    for (const characters::PosedMesh& posed : baked) {
      const Status uploaded = resident.upload(*r, posed.key, posed.mesh);
      ASSERT_TRUE(uploaded) << uploaded.error();
    }
  }
  for (const char* key : {"pose/14/4/held/game/weapons/fort_melee/meshes/sk_pick",
                          "pose/30/0/held/game/weapons/fort_rifles/mesh/sk_scar",
                          "pose/3/0/glider/game/gadgets/assets/vindertech_gliderchute/meshes/sk_m_vindertech_gliderchute"}) {
    ASSERT_TRUE(resident.contains(key)) << key;
  }

  const auto [x, y, ground] = stand_point();
  auto actor = [&, x = x, y = y, ground = ground](uint32_t id, uint8_t pose, float dx, float dz) {
    protocol::Actor a;
    a.id = id;
    a.kind = protocol::ActorKind::bot;
    a.alive = true;
    a.pose = pose;
    a.yaw = 20;
    a.pos = {x + dx, y - dx * 0.6f, ground + 90 + dz};
    return a;
  };
  std::vector<protocol::Actor> actors = {actor(1, 20, -100, 0), actor(2, 1, 0, 0), actor(3, 3, 110, 10)};
  actors[0].held = "WID_Harvest_Pickaxe_Athena_C_T01";
  actors[0].pickaxe = "AthenaPickaxe:DefaultPickaxe";
  actors[1].held = "WID_Assault_AutoHigh_Athena_SR_Ore_T03";
  actors[2].glider = "AthenaGlider:DefaultGlider";

  WorldInstanceInputs inputs;
  inputs.actors = actors;
  inputs.draws = resident.draws();
  inputs.time = 0;
  inputs.pose_frame = [&store](uint8_t pose, float elapsed, uint32_t id) {
    return characters::pose_frame_index(pose, elapsed, id, store.pose_lengths);
  };
  inputs.weapon_kind = [](std::string_view id) -> uint8_t { return player::weapon_kind(id); };
  DrawList list = build_world_instances(inputs);
  // Three characters (body and head share an instance), the pickaxe, the rifle and the
  // glider.
  ASSERT_EQ(list.instance_count(), 6u);
  show(std::move(list), {x, y, ground}, 390, 360, 260, -12);
  expect_golden("characters-held", 2);
}

}  // namespace
}  // namespace tavorin::render
