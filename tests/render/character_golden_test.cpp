// A skinned character on the native back end, held against PNG images in
// tests/render/golden: the fixture build's default body and head, both skinned to the
// player skeleton, in two frames of the jog, drawn standing on the island with the
// default material. The pose code runs as the engine runs it: the sequence sampled into
// a pose, each mesh skinned in it, the result packed and uploaded as a scene mesh.
//
// To make the images again after a deliberate change of posing or shading, run
//   TAVORIN_REMAKE_GOLDEN=1 build/debug/tests/render/test_render --gtest_filter='CharacterGolden*'
// and look at both images before committing them.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/package.hpp"
#include "characters/pose.hpp"
#include "characters/skinning.hpp"
#include "common/clock.hpp"
#include "common/draw_list.hpp"
#include "fixtures/character_writer.hpp"
#include "fixtures/golden_scene.hpp"
#include "frame-png/frame_png.hpp"
#include "import/anim.hpp"
#include "import/skeletal.hpp"
#include "render/frame_passes.hpp"
#include "render/golden_compare.hpp"
#include "render/golden_scene.hpp"
#include "render/renderer.hpp"
#include "world/terrain.hpp"

namespace tavorin::render {
namespace {

constexpr uint32_t character_width = 320;
constexpr uint32_t character_height = 180;
constexpr double character_pinned_ms = 75000.0;
constexpr int32_t body_mesh_id = 9100;
constexpr int32_t head_mesh_id = 9101;
constexpr std::string_view jog_path =
    "/game/animation/game/mainplayer/locomotion/medium/male/jog/noweapon/m_jog_nowep_n_core";

const fixtures::WrittenPackage& character_files(std::string_view path) {
  for (const auto& asset : fixtures::character_assets()) {
    if (asset.path == path) return asset.files;
  }
  throw std::invalid_argument("no fixture character asset " + std::string(path));
}

archive::Package character_package(std::string_view path) {
  const auto& files = character_files(path);
  auto package = archive::parse_package_summary(files.header, files.exports, files.bulk);
  if (!package) throw std::runtime_error("the fixture package did not parse: " + std::string(path));
  return std::move(*package);
}

struct CharacterAssets {
  import::SkeletonData skeleton;
  import::SkeletalMeshData body;
  import::SkeletalMeshData head;
  import::AnimSequenceData jog;
};

CharacterAssets load_character() {
  CharacterAssets assets;
  auto skeleton = import::import_skeleton(character_package(fixtures::player_skeleton_path));
  auto body = import::import_skeletal_mesh(character_package(fixtures::default_body_mesh_path));
  auto head = import::import_skeletal_mesh(character_package(fixtures::default_head_mesh_path));
  auto jog = import::import_anim_sequence(character_package(jog_path));
  if (!skeleton || !body || !head || !jog) throw std::runtime_error("the fixture character did not import");
  assets.skeleton = std::move(*skeleton);
  assets.body = std::move(*body);
  assets.head = std::move(*head);
  assets.jog = std::move(*jog);
  return assets;
}

class CharacterGolden : public ::testing::Test {
 protected:
  void SetUp() override {
    image_.assign(size_t(character_width) * character_height * 4, 0);
    panel_ = {TAVORIN_GPU_PANEL_MAGIC, TAVORIN_GPU_PANEL_VERSION, image_.data(), image_.size()};
    const auto bytes = fixtures::height_map_file(fixtures::golden_island());
    auto made = create_gpu(&panel_, character_width, character_height, bytes, "dawn-opengles");
    ASSERT_TRUE(made) << made.error();
    renderer_ = made->first;
    if (renderer_.borrow()->backend_name == "headless") {
      GTEST_SKIP() << "golden frames need the native back end: " << renderer_.borrow()->gpu_warning;
    }
    ASSERT_TRUE(golden::install_golden_scene(*renderer_.borrow_mut()));
  }

  void TearDown() override {
    if (renderer_) drop_renderer(renderer_);
  }

  // Skins body and head in the jog at `time`, uploads both and stands them on the
  // island's middle, seen from above, behind and to the right. (A camera down at the
  // character's height makes the software rasteriser crawl over the near ground.)
  void pose_character(const CharacterAssets& assets, float time) {
    const characters::PoseMap pose = characters::sample_animation_pose(assets.jog, assets.skeleton.bones, time);
    auto r = renderer_.borrow_mut();
    DrawList list;
    int32_t part = 0;
    for (const import::SkeletalMeshData* mesh : {&assets.body, &assets.head}) {
      const import::MeshArrays posed = characters::skin_mesh_in_pose(*mesh, pose);
      const std::vector<uint8_t> vertices = pack_mesh_vertices({posed.positions, posed.normals, posed.uvs, {}});
      const int32_t id = part == 0 ? body_mesh_id : head_mesh_id;
      ASSERT_TRUE(upload_mesh(r->scene.meshes, r->scene.mesh_bytes, r->device, id, vertices, posed.indices));
      list.batches.push_back({0, 0, id, 0, uint32_t(posed.indices.size()), 0, 1});
      ++part;
    }
    const world::HeightMap& map = r->height_map;
    const float x = map.origin_x + map.step * float(map.columns - 1) * 0.5f;
    const float y = map.origin_y + map.step * float(map.rows - 1) * 0.5f;
    const float ground = world::sample_height(map, x, y, 0).value();
    append_instance(list.instances, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {x, y, ground}, {1, 1, 1, 1}, 0});
    clear_instances(r->scene.world);
    clear_instances(r->scene.shadow_world);
    ASSERT_TRUE(upload_instances(r->scene.actors, r->device, r->queue, "actor instances", std::move(list)));
    r->camera.x = x - 270;
    r->camera.y = y - 250;
    r->camera.z = ground + 320;
    r->camera.yaw = 43;
    r->camera.pitch = -30;
  }

  void expect_golden(const std::string& name) {
    PinnedEngineClock pinned(character_pinned_ms);
    for (int i = 0; i < 2; ++i) {
      auto drawn = draw_frame(*renderer_.borrow_mut(), 1.0f / 60);
      ASSERT_TRUE(drawn) << drawn.error();
    }
    ASSERT_EQ(panel_.pixel_bytes, image_.size());
    const std::string path = std::string(TAVORIN_GOLDEN_DIR) + "/" + name + ".png";
    if (std::getenv("TAVORIN_REMAKE_GOLDEN")) {
      ASSERT_TRUE(tools::write_png(path, character_width, character_height, image_));
      std::printf("golden %s: wrote %s\n", name.c_str(), path.c_str());
      return;
    }
    auto want = tools::read_png(path);
    ASSERT_TRUE(want) << want.error();
    ASSERT_EQ(want->width, character_width);
    ASSERT_EQ(want->height, character_height);
    const golden::Difference d = golden::compare(image_, want->pixels);
    EXPECT_GE(d.within, 0.995) << name << ": largest difference " << d.largest << "/255";
    EXPECT_LT(d.mean, 0.5) << name;
    if (::testing::Test::HasFailure()) {
      const std::string got = ::testing::TempDir() + "golden-" + name + "-got.png";
      if (tools::write_png(got, character_width, character_height, image_)) {
        std::printf("golden %s: this run's frame is %s\n", name.c_str(), got.c_str());
      }
    }
  }

  std::vector<uint8_t> image_;
  tavorin_gpu_panel panel_{};
  Shared<Renderer> renderer_;
};

// The jog's first frame, then a quarter of the way through, where the legs are apart.
TEST_F(CharacterGolden, SkinnedCharacterInTwoFramesOfTheJog) {
  const CharacterAssets assets = load_character();
  ASSERT_GT(assets.jog.sequence_length, 0);
  pose_character(assets, 0);
  expect_golden("character-jog-0");
  pose_character(assets, assets.jog.sequence_length * 0.25f);
  expect_golden("character-jog-1");
}

}  // namespace
}  // namespace tavorin::render
